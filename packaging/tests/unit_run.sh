#!/usr/bin/env bash
# clearwarden-unit-run, as installed under PREFIX by packaging.install_and_run: a run that
# ends on the fatal screen fails the unit although the program exits 0; an ordinary run
# passes its output on byte for byte and succeeds; another exit status or a signal is
# passed on; a stop request lets the run finish and keeps its lines; --due keeps runs at
# least an hour apart; --stamp marks the start or refuses the run.
# Usage: unit_run.sh PREFIX WORK_DIR
set -uo pipefail
prefix=$(realpath -m "$1")
work=$(realpath -m "$2")
source "$(dirname "$0")/lib.sh"
wrapper=$prefix/libexec/clearwarden/clearwarden-unit-run
program=$prefix/bin/clearwarden
[[ -x $wrapper && -x $program ]] || fail "not installed under $prefix"
rm -rf "$work"
mkdir -p "$work"
fatal='Something has gone terribly awry!'

# A drive C: of its own with the interpreter on drive Z:, as the boot unit sets them.
drive_env() {
  printf '%s\n' "CLEARWARDEN_DRIVE_C=$1" "CLEARWARDEN_DRIVE_Z=$prefix/libexec/clearwarden" \
    'COMSPEC=Z:\COMMAND'
}
# start OUT ERR DRIVE_C COMMAND...: COMMAND with that drive C:, no terminal, no input.
start() {
  local out=$1 err=$2 drive=$3
  shift 3
  local assignments
  mapfile -t assignments < <(drive_env "$drive")
  # Entries made in the clock tick in which a listing begins are newcomers: let it pass.
  sleep 0.02
  setsid -w env -i PATH=/usr/bin:/bin "${assignments[@]}" "$@" </dev/null >"$out" 2>"$err"
}

# 1. The fatal screen: the index names X.IDX in the temp folder, a hard link to the index
# itself. The program shows the fatal screen and exits 0; through the wrapper, 1.
for how in direct wrapped; do
  c=$work/fatal-$how/c
  mkdir -p "$c/WINDOWS/TEMP"
  # A first run leaves the record of its listing, without which the next deletes nothing.
  start /dev/null /dev/null "$c" "$program"
  printf 'X.IDX\r\n' >"$c/CLWARDEN.IDX"
  ln "$c/CLWARDEN.IDX" "$c/WINDOWS/TEMP/X.IDX"
  command=("$program")
  [[ $how == wrapped ]] && command=("$wrapper" "$program")
  start "$work/fatal-$how.out" "$work/fatal-$how.err" "$c" "${command[@]}"
  status=$?
  grep -qx "$fatal"$'\r' "$work/fatal-$how.out" ||
    fail "$how: the run did not reach the fatal screen: $(cat -A "$work/fatal-$how.out")"
  if [[ $how == direct ]]; then
    ((status == 0)) || fail "the program itself exited $status on the fatal screen, not 0"
  else
    ((status == 1)) || fail "wrapped: exit status $status on the fatal screen, not 1"
    grep -q "fatal screen" "$work/fatal-$how.err" || fail "wrapped: no word of the fatal screen on stderr"
  fi
done
cmp -s "$work/fatal-direct.out" "$work/fatal-wrapped.out" ||
  fail "the wrapper changed the fatal run's output"

# 2. An ordinary run (two, so that the second deletes): the same bytes as the program's own,
# exit status 0.
for how in direct wrapped; do
  c=$work/plain-$how/c
  mkdir -p "$c/WINDOWS/TEMP"
  echo x >"$c/WINDOWS/TEMP/a.txt"
  command=("$program")
  [[ $how == wrapped ]] && command=("$wrapper" "$program")
  for n in 1 2; do
    start "$work/plain-$how-$n.out" "$work/plain-$how-$n.err" "$c" "${command[@]}" ||
      fail "$how: run $n exited $?"
  done
  [[ -e $c/WINDOWS/TEMP/a.txt ]] && fail "$how: run 2 did not delete a.txt"
done
for n in 1 2; do
  cmp -s "$work/plain-direct-$n.out" "$work/plain-wrapped-$n.out" ||
    fail "the wrapper changed run $n's output"
done
grep -q "Deleting: A.TXT" "$work/plain-wrapped-2.out" || fail "run 2's output lacks its deletion"

# 3. Stand-ins for the program: what each prints or does, and the wrapper's exit status.
cases=(
  "0|printf 'Deleting: A.TXT\r\n'"
  "0|printf '  %s\r\n' '$fatal'"
  "0|printf 'Deleting: %s\r\n' '$fatal'"
  "1|printf '%s\r\nI gotta get outta here!\r\n' '$fatal'"
  "1|printf '%s\n' '$fatal'"
  "1|printf '%s' '$fatal'"
  "3|printf 'Setting up...\r\n'; exit 3"
  "137|printf 'Setting up...\r\n'; kill -KILL \$\$"
)
mkdir -p "$work/fakes"
n=0
for case in "${cases[@]}"; do
  want=${case%%|*}
  body=${case#*|}
  n=$((n + 1))
  fake=$work/fakes/fake-$n
  printf '#!/bin/bash\n%s\n' "$body" >"$fake"
  chmod +x "$fake"
  "$fake" >"$work/fakes/$n.direct" 2>/dev/null
  "$wrapper" "$fake" </dev/null >"$work/fakes/$n.out" 2>"$work/fakes/$n.err"
  got=$?
  ((got == want)) || fail "stand-in [$body]: exit status $got, want $want"
  cmp -s "$work/fakes/$n.direct" "$work/fakes/$n.out" ||
    [[ $(cat "$work/fakes/$n.direct") == "$(cat "$work/fakes/$n.out")" && -n $(tail -c 1 "$work/fakes/$n.direct") ]] ||
    fail "stand-in [$body]: output changed: $(cat -A "$work/fakes/$n.out")"
done

# 4. A stop request goes to every process of the service at once. The stand-in finishes
# its step and prints once more after the request; the wrapper must keep that line and
# pass on the stand-in's status, 0.
fake=$work/fakes/stoppable
cat >"$fake" <<EOF
#!/bin/bash
trap 'stop=1' TERM
stop=0
printf 'Setting up...\r\n'
: >"$work/fakes/ready"
while ((!stop)); do sleep 0.05; done
printf 'Resetting index...\r\n'
EOF
chmod +x "$fake"
setsid "$wrapper" "$fake" </dev/null >"$work/fakes/stop.out" 2>"$work/fakes/stop.err" &
pid=$!
for _ in $(seq 100); do [[ -e $work/fakes/ready ]] && break; sleep 0.05; done
[[ -e $work/fakes/ready ]] || fail "the stoppable stand-in never started"
# The filter starts beside the stand-in and ignores stop requests from its first
# command on: leave it that moment before the request comes.
sleep 0.3
kill -TERM -- "-$pid"
wait "$pid"
status=$?
((status == 0)) || fail "stopped run: exit status $status, not 0: $(cat "$work/fakes/stop.err")"
grep -q "Resetting index" "$work/fakes/stop.out" ||
  fail "stopped run: the line after the stop request was lost: $(cat -A "$work/fakes/stop.out")"

# 5. --due: runs at least an hour apart, either way of the clock.
stamp=$work/due/last-run
mkdir -p "$work/due"
now=$(date +%s)
due_cases=(
  "missing|0"
  "0|1"
  "-3540|1"
  "-3660|0"
  "+1800|1"
  "+7200|0"
)
for case in "${due_cases[@]}"; do
  offset=${case%%|*}
  want=${case#*|}
  rm -f "$stamp"
  [[ $offset == missing ]] || touch -d "@$((now + offset))" "$stamp"
  "$wrapper" --due "$stamp" 2>"$work/due/err"
  got=$?
  ((got == want)) || fail "--due with the mark at $offset s: exit status $got, want $want"
  ((want == 0)) || grep -q skipped "$work/due/err" || fail "--due skipped without a word"
done

# 6. --stamp marks the start; a mark that cannot be written starts no run.
fake=$work/fakes/marker
printf '#!/bin/bash\n: >"%s"\n' "$work/fakes/ran" >"$fake"
chmod +x "$fake"
rm -f "$stamp" "$work/fakes/ran"
"$wrapper" --stamp "$stamp" "$fake" </dev/null >/dev/null 2>&1 || fail "--stamp: the run failed"
[[ -f $stamp && -f $work/fakes/ran ]] || fail "--stamp: no mark or no run"
(($(stat -c %Y "$stamp") >= now)) || fail "--stamp: the mark is older than the run"
"$wrapper" --due "$stamp" 2>/dev/null && fail "--due: a run right after a marked one is due"
rm -f "$work/fakes/ran"
"$wrapper" --stamp "$work/due/missing-folder/last-run" "$fake" </dev/null >/dev/null 2>&1 &&
  fail "--stamp: a mark that cannot be written did not fail"
[[ -e $work/fakes/ran ]] && fail "--stamp: the run started without its mark"

# 7. Usage errors are errors.
for args in "" "--due" "--stamp $stamp" "--bogus x" "$fake extra"; do
  # shellcheck disable=SC2086
  "$wrapper" $args </dev/null >/dev/null 2>&1
  (($? == 2)) || fail "arguments [$args] were not a usage error"
done
echo "clearwarden-unit-run: fatal screen fails, output passed on, runs an hour apart: ok"
