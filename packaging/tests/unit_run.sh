#!/usr/bin/env bash
# clearwarden-unit-run, as installed under PREFIX by packaging.install_and_run: a run whose
# result says cleaning was stopped (its fatal screen, a configuration it cannot work with)
# fails the unit although the program exits 0; an ordinary run succeeds; the screen's
# lines are dropped and the log passed on; another exit status or a signal is passed on; a
# stop request lets the run finish and its result count; --due keeps runs at least an
# hour apart; --stamp marks the start or refuses the run.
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
  # Every line of the log, which these tests read (a file gets only warnings by default).
  setsid -w env -i PATH=/usr/bin:/bin CLEARWARDEN_LOG_LEVEL=info "${assignments[@]}" "$@" \
    </dev/null >"$out" 2>"$err"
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
  grep -q "stopped on the fatal screen" "$work/fatal-$how.err" ||
    fail "$how: the run did not reach the fatal screen: $(cat "$work/fatal-$how.err")"
  if [[ $how == direct ]]; then
    ((status == 0)) || fail "the program itself exited $status on the fatal screen, not 0"
    grep -qx "$fatal"$'\r' "$work/fatal-$how.out" || fail "direct: no fatal screen on standard output"
  else
    ((status == 1)) || fail "wrapped: exit status $status on the fatal screen, not 1"
    grep -q "cleaning was stopped (fatal-screen)" "$work/fatal-$how.err" ||
      fail "wrapped: no word of the stop on stderr: $(cat "$work/fatal-$how.err")"
    [[ -s $work/fatal-$how.out ]] && fail "wrapped: the screen's lines were passed on"
  fi
done

# 2. A configuration the run cannot work with (drive T: unmapped): the program exits 0, the
# wrapper 1, and the log's error line and summary reach standard error either way.
for how in direct wrapped; do
  c=$work/config-$how/c
  mkdir -p "$c/WINDOWS/TEMP"
  printf 'T:\\\r\n' >"$c/CLWARDEN.DIR"
  command=("$program")
  [[ $how == wrapped ]] && command=("$wrapper" "$program")
  start "$work/config-$how.out" "$work/config-$how.err" "$c" "${command[@]}"
  status=$?
  want=0
  [[ $how == wrapped ]] && want=1
  ((status == want)) || fail "$how: unmapped drive T:: exit status $status, want $want"
  grep -q "^clearwarden: drive T: is not mapped" "$work/config-$how.err" ||
    fail "$how: no error line for drive T:: $(cat "$work/config-$how.err")"
  grep -q "^clearwarden: summary: .*cleaning stopped: " "$work/config-$how.err" ||
    fail "$how: no summary of a stopped run: $(cat "$work/config-$how.err")"
done

# 3. An ordinary run (two, so that the second deletes): exit status 0, the log's deletion
# and summary on standard error, nothing on standard output.
c=$work/plain/c
mkdir -p "$c/WINDOWS/TEMP"
echo x >"$c/WINDOWS/TEMP/a.txt"
# Freed is the blocks that a.txt takes on its file system, not its 2 bytes.
freed=$(($(stat -c %b "$c/WINDOWS/TEMP/a.txt") * 512))
if ((freed < 1024)); then freed="$freed B"; else freed=$(awk -v b="$freed" 'BEGIN { printf "%.1f KiB", b / 1024 }'); fi
for n in 1 2; do
  start "$work/plain-$n.out" "$work/plain-$n.err" "$c" "$wrapper" "$program" ||
    fail "run $n exited $?: $(cat "$work/plain-$n.err")"
  [[ -s $work/plain-$n.out ]] && fail "run $n: the screen's lines were passed on"
done
[[ -e $c/WINDOWS/TEMP/a.txt ]] && fail "run 2 did not delete a.txt"
grep -qx "clearwarden: deleted $c/WINDOWS/TEMP/a.txt" "$work/plain-2.err" ||
  fail "run 2's log lacks its deletion: $(cat "$work/plain-2.err")"
grep -qF "clearwarden: summary: deleted 1 file and 0 trees ($freed freed); " "$work/plain-2.err" &&
  grep -q "cleaning done$" "$work/plain-2.err" || fail "run 2's summary: $(cat "$work/plain-2.err")"

# 3a. In the journal (JOURNAL_STREAM names standard error) every line of the wrapper starts
# with its priority, as the program's own do: the line that fails the unit is an error.
c=$work/journal/c
mkdir -p "$c/WINDOWS/TEMP"
printf 'T:\\\r\n' >"$c/CLWARDEN.DIR"
: >"$work/journal.err"
start "$work/journal.out" "$work/journal.err" "$c" \
  JOURNAL_STREAM="$(stat -c '%d:%i' "$work/journal.err")" "$wrapper" "$program"
status=$?
((status == 1)) || fail "journal: exit status $status for a stopped run, not 1"
grep -qx "<3>clearwarden-unit-run: the run says cleaning was stopped (configuration): see its error lines above" \
  "$work/journal.err" || fail "journal: the wrapper's line has no priority 3: $(cat "$work/journal.err")"
grep -q "^<3>clearwarden: summary: " "$work/journal.err" ||
  fail "journal: the summary has no priority 3: $(cat "$work/journal.err")"
grep -qv '^<[3-6]>' "$work/journal.err" && fail "journal: a line without its priority: $(cat "$work/journal.err")"

# 4. Stand-ins for the program: the result each writes (or what else it does), and the
# wrapper's exit status. Words for people, on either output, decide nothing.
cases=(
  "0|printf 'cleaning=done\n' >&3"
  "0|printf 'cleaning=held\nreason=doubt\n' >&3"
  "0|printf 'cleaning=held\nreason=busy\n' >&3"
  "0|printf 'cleaning=interrupted\nreason=terminated\n' >&3"
  "0|printf '%s\r\n' '$fatal'; printf 'cleaning=done\n' >&3"
  "1|printf 'cleaning=stopped\nreason=drive-c-full\n' >&3"
  "1|printf 'cleaning=stopped\nreason=configuration\n' >&3; echo 'cleaning done' >&2"
  "1|printf '%s\r\n' '$fatal'"
  "1|:"
  "3|printf 'cleaning=done\n' >&3; exit 3"
  "137|kill -KILL \$\$"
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
  "$wrapper" "$fake" </dev/null >"$work/fakes/$n.out" 2>"$work/fakes/$n.err"
  got=$?
  ((got == want)) || fail "stand-in [$body]: exit status $got, want $want: $(cat "$work/fakes/$n.err")"
  [[ -s $work/fakes/$n.out ]] && fail "stand-in [$body]: standard output passed on"
done

# 5. A stop request goes to every process of the service at once. The stand-in finishes
# its step and writes its result after the request; the wrapper must wait for it and
# read that result: a stopped one fails the unit.
for result in done stopped; do
  fake=$work/fakes/stoppable-$result
  cat >"$fake" <<EOF
#!/bin/bash
trap 'stop=1' TERM
stop=0
: >"$work/fakes/ready-$result"
while ((!stop)); do sleep 0.05; done
printf 'cleaning=$result\nreason=terminated\n' >&3
EOF
  chmod +x "$fake"
  setsid "$wrapper" "$fake" </dev/null >/dev/null 2>"$work/fakes/stop-$result.err" &
  pid=$!
  for _ in $(seq 100); do [[ -e $work/fakes/ready-$result ]] && break; sleep 0.05; done
  [[ -e $work/fakes/ready-$result ]] || fail "the stoppable stand-in never started"
  sleep 0.1
  kill -TERM -- "-$pid"
  wait "$pid"
  status=$?
  want=0
  [[ $result == stopped ]] && want=1
  ((status == want)) ||
    fail "stopped run ($result): exit status $status, not $want: $(cat "$work/fakes/stop-$result.err")"
done

# 6. --due: runs at least an hour apart, either way of the clock.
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

# 7. --stamp marks the start; a mark that cannot be written starts no run.
fake=$work/fakes/marker
printf '#!/bin/bash\n: >"%s"\nprintf "cleaning=done\\n" >&3\n' "$work/fakes/ran" >"$fake"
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

# 8. Usage errors are errors.
for args in "" "--due" "--stamp $stamp" "--bogus x" "$fake extra"; do
  # shellcheck disable=SC2086
  "$wrapper" $args </dev/null >/dev/null 2>&1
  (($? == 2)) || fail "arguments [$args] were not a usage error"
done
echo "clearwarden-unit-run: a stopped run fails, its log passed on, runs an hour apart: ok"
