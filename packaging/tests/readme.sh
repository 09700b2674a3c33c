#!/usr/bin/env bash
# Runs the commands of the README's "Putting it to work" as they stand there, between the
# markers <!-- putting-it-to-work:begin --> and <!-- putting-it-to-work:end -->, against
# the built program (the build folder first on PATH), in a home folder of this test's
# own, once with XDG_DATA_HOME unset (for a user who has run it on its default folder)
# and once with it set (for a user who never ran it):
#   - the user follows step 1 (a ```sh block): the settings file holds T:\ CR LF and the
#     old index is gone;
#   - step 2 (a ```sh block) runs it: the first run deletes nothing and records, even an
#     entry whose name the old index held; the second deletes what the first saw and
#     keeps what came after, hidden and read-only files included;
#   - every line of the ```crontab block runs as cron runs it (/bin/sh, HOME, LOGNAME,
#     SHELL and PATH only) and carries the cycle on on the same drives.
# Usage: readme.sh README BUILD_DIR WORK_DIR
set -uo pipefail
readme=$1
build=$(realpath "$2")
work=$(realpath -m "$3")
source "$(dirname "$0")/lib.sh"
[[ -x $build/clearwarden ]] || fail "no built program in $build"

rm -rf "$work"
mkdir -p "$work/blocks"

# Each fenced block between the markers goes to blocks/N.KIND, KIND its fence's word.
awk -v dir="$work/blocks" '
  /^<!-- putting-it-to-work:begin -->$/ { inside = 1; begins++; next }
  /^<!-- putting-it-to-work:end -->$/ { inside = 0; ends++; next }
  !inside { next }
  fence == "" && /^```[a-z]+$/ { fence = substr($0, 4); n++; file = dir "/" n "." fence; printf "" > file; next }
  fence != "" && /^```$/ { fence = ""; close(file); next }
  fence != "" { print > file }
  END {
    if (begins != 1 || ends != 1) { print "markers: " begins + 0 " begin, " ends + 0 " end" > "/dev/stderr"; exit 1 }
    if (fence != "") { print "a block is not closed" > "/dev/stderr"; exit 1 }
  }' "$readme" || fail "cannot read the blocks between the markers of $readme"
blocks=$(cd "$work/blocks" && ls | sort -n | tr '\n' ' ')
[[ $blocks == "1.sh 2.sh 3.crontab " ]] ||
  fail "expected the blocks sh (step 1), sh (step 2), crontab (step 3), found: $blocks"
setup=$(cat "$work/blocks/1.sh")
run=$(cat "$work/blocks/2.sh")

# in_env ENVFILE OUT COMMAND...: COMMAND with exactly the environment of ENVFILE (NUL
# separated), no standard input and no controlling terminal. Its status is returned.
in_env() {
  local envfile=$1 out=$2
  shift 2
  local assignments
  mapfile -d '' -t assignments <"$envfile"
  # Entries made in the clock tick in which a listing begins are newcomers, kept one run
  # longer: let the tick of those made just before pass.
  sleep 0.02
  setsid -w env -i "${assignments[@]}" "$@" </dev/null >"$out" 2>"$out.err"
}
# index_has DRIVE_C NAME: the index holds the line NAME CR LF.
index_has() { grep -qxF "$2"$'\r' "$1/CLWARDEN.IDX"; }

for variant in xdg-unset xdg-set; do
  root=$work/$variant
  home=$root/home
  mkdir -p "$home"
  printf '%s\0' "HOME=$home" "LOGNAME=tester" "PATH=$build:/usr/bin:/bin" >"$root/login.env"
  drive_c=$home/.local/share/clearwarden/drive_c
  if [[ $variant == xdg-set ]]; then
    printf '%s\0' "XDG_DATA_HOME=$root/data" >>"$root/login.env"
    drive_c=$root/data/clearwarden/drive_c
  fi

  # Without XDG_DATA_HOME, a user who has already run it twice on the default folder: the
  # index records SAME.TXT of C:\WINDOWS\TEMP. With it, a user who never ran it.
  if [[ $variant == xdg-unset ]]; then
    in_env "$root/login.env" "$root/default-1.out" clearwarden || fail "$variant: default run failed"
    [[ -d $drive_c/WINDOWS/TEMP ]] || fail "$variant: the default drive C: is not at $drive_c"
    echo old >"$drive_c/WINDOWS/TEMP/same.txt"
    in_env "$root/login.env" "$root/default-2.out" clearwarden || fail "$variant: default run failed"
    index_has "$drive_c" SAME.TXT || fail "$variant: the default run did not record SAME.TXT"
  fi

  # Step 1, then the environment it leaves for the runs of step 2.
  in_env "$root/login.env" "$root/setup.out" bash -e -c "$setup"$'\n'"env -0 >\"$root/steps.env\"" ||
    fail "$variant: step 1 failed: $(cat "$root/setup.out.err")"
  printf 'T:\\\r\n' >"$root/expected.dir"
  cmp -s "$drive_c/CLWARDEN.DIR" "$root/expected.dir" ||
    fail "$variant: the settings file holds $(od -c "$drive_c/CLWARDEN.DIR" | head -n 1), not T:\\ CR LF"
  [[ -e $drive_c/CLWARDEN.IDX ]] && fail "$variant: step 1 left the old index"
  [[ $variant == xdg-set && -e $home/.local/share/clearwarden ]] &&
    fail "$variant: step 1 wrote under ~/.local/share although XDG_DATA_HOME is set"
  scratch=$home/scratch
  [[ -d $scratch ]] || fail "$variant: step 1 made no ~/scratch"

  # Step 2, first run: deletes nothing, records.
  mkdir -p "$scratch/subdir"
  echo a >"$scratch/early.txt"
  echo b >"$scratch/subdir/inner.txt"
  echo c >"$scratch/same.txt"
  echo d >"$scratch/.hidden"
  echo e >"$scratch/readonly.txt"
  chmod u-w "$scratch/readonly.txt"
  in_env "$root/steps.env" "$root/run-1.out" bash -e -c "$run" || fail "$variant: run 1 failed"
  grep -q "Resetting index" "$root/run-1.out" || fail "$variant: run 1 did not reach the index"
  for entry in early.txt subdir/inner.txt same.txt .hidden readonly.txt; do
    [[ -e $scratch/$entry ]] || fail "$variant: run 1 deleted $entry"
  done
  for name in EARLY.TXT 'SUBDIR\' SAME.TXT READONLY.TXT; do
    index_has "$drive_c" "$name" || fail "$variant: run 1 did not record $name"
  done

  # Step 2 again: deletes what run 1 saw, keeps what came after, hidden and read-only.
  echo f >"$scratch/late.txt"
  in_env "$root/steps.env" "$root/run-2.out" bash -e -c "$run" || fail "$variant: run 2 failed"
  for entry in early.txt subdir same.txt; do
    [[ -e $scratch/$entry ]] && fail "$variant: run 2 kept $entry, which run 1 saw"
  done
  for entry in late.txt .hidden readonly.txt; do
    [[ -e $scratch/$entry ]] || fail "$variant: run 2 deleted $entry"
  done
  grep -q "Deleting: EARLY.TXT" "$root/run-2.out" || fail "$variant: run 2 did not show its deletion"

  # Step 3: each crontab line as cron runs it. An assignment line of the block is part of
  # cron's environment; where XDG_DATA_HOME is set, the README says to put it on each line.
  printf '%s\0' "HOME=$home" "LOGNAME=tester" "SHELL=/bin/sh" "PATH=$build:/usr/bin:/bin" \
    >"$root/cron.env"
  prefix=
  [[ $variant == xdg-set ]] && prefix="XDG_DATA_HOME=$root/data "
  schedules=()
  n=0
  previous=late.txt
  while IFS= read -r line; do
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    if [[ $line =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; then
      printf '%s\0' "$line" >>"$root/cron.env"
      continue
    fi
    if [[ $line =~ ^(@[a-z]+)[[:space:]]+(.*)$ ]]; then
      schedule=${BASH_REMATCH[1]}
      command=${BASH_REMATCH[2]}
    elif [[ $line =~ ^(([^[:space:]]+[[:space:]]+){5})(.*)$ ]]; then
      schedule=${BASH_REMATCH[1]}
      command=${BASH_REMATCH[3]}
    else
      fail "crontab line neither an assignment nor a schedule: $line"
    fi
    [[ $command == *%* ]] && fail "crontab line with %, which cron turns into a new line: $line"
    schedules+=("$schedule")
    n=$((n + 1))
    echo g >"$scratch/cron-$n.txt"
    in_env "$root/cron.env" "$root/cron-$n.out" /bin/sh -c "$prefix$command" ||
      fail "$variant: crontab line $n failed: $line"
    [[ -s $root/cron-$n.out ]] && fail "$variant: crontab line $n writes to standard output: cron mails it"
    [[ -e $scratch/$previous ]] && fail "$variant: crontab line $n kept $previous, which the run before saw"
    [[ -e $scratch/cron-$n.txt ]] || fail "$variant: crontab line $n deleted what came just before it"
    previous=cron-$n.txt
  done <"$work/blocks/3.crontab"
  [[ " ${schedules[*]} " == *" @reboot "* ]] || fail "the crontab block has no @reboot line"
  daily=0
  for schedule in "${schedules[@]}"; do
    [[ $schedule == @daily || $schedule =~ ^[0-9]+\ +[0-9]+\ +\*\ +\*\ +\*\ *$ ]] && daily=1
  done
  ((daily)) || fail "the crontab block has no daily line"
  [[ -e $scratch/.hidden && -e $scratch/readonly.txt ]] || fail "$variant: a cron run deleted what it must keep"
done

# The banner's third row names a command for help: it works, and starts no run.
hint=$(grep -o 'For help: clearwarden --help' "$work/xdg-unset/run-1.out") ||
  fail "the banner's help line is not in a run's output: $(head -n 4 "$work/xdg-unset/run-1.out")"
mkdir -p "$work/hint"
(cd "$work/hint" && env -i HOME="$work/hint" PATH="$build:/usr/bin:/bin" ${hint#For help: }) \
  >"$work/hint.out" || fail "the banner's help command failed"
grep -q '^Usage: clearwarden' "$work/hint.out" || fail "the banner's help command printed no usage"
[[ -z $(ls -A "$work/hint") ]] || fail "the banner's help command made files"
echo "the README's steps, by hand and from cron, with and without XDG_DATA_HOME: ok"
