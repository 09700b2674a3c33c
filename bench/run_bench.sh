#!/usr/bin/env bash
# Clearwarden against `find -delete` on the same trees, in one run on one file system.
#
#   bench/run_bench.sh [BUILD_DIR]
#
# BUILD_DIR holds the `clearwarden` and `command` programs (default: build-bench next to
# this folder; build it with
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCLEARWARDEN_BENCH=ON
#   cmake --build build-bench --target clearwarden command).
# Environment:
#   CW_BENCH_SIZES    flat tree sizes (default "1000 10000 100000")
#   CW_BENCH_MILLION  1: add the 1,000,000-entry tree (needs ~1 GB free and a few minutes)
#   CW_BENCH_REPS     repetitions per measurement, median reported (default 3, at least 3)
#   CW_BENCH_NESTED   0: leave out the tree of 1,000 subdirectories of 10 files each
#   CW_BENCH_TMUX     1: also time the 100,000-entry run drawn on a tmux pane
#   CW_BENCH_WORK     where the trees are built (default BUILD_DIR/bench-trees); removed at
#                     the end
#
# Each flat tree holds half valid 8.3 names and half long names that need aliases, files of
# 0 to 64 bytes. The program's time is that of its second run: the first run (untimed)
# records the tree, the second deletes every recorded entry and records the empty folder.
# Both tools run without a controlling terminal and with standard output redirected.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build-bench}" && pwd)
program=$build/clearwarden
interpreter=$build/command
work=${CW_BENCH_WORK:-$build/bench-trees}
reps=${CW_BENCH_REPS:-3}
((reps >= 3)) || reps=3
sizes=${CW_BENCH_SIZES:-"1000 10000 100000"}
[[ ${CW_BENCH_MILLION:-0} == 1 ]] && sizes="$sizes 1000000"
time_tool=/usr/bin/time

for tool in "$program" "$interpreter" "$time_tool" perl setsid find; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

mkdir -p "$work"
work=$(cd "$work" && pwd)
trap 'rm -rf "$work"' EXIT

# --- trees -------------------------------------------------------------------------------

# make_flat DIR COUNT: COUNT files in DIR, even ones with long names, odd ones 8.3.
make_flat() {
  mkdir -p "$1"
  perl -e '
    my ($dir, $count) = @ARGV;
    for my $i (0 .. $count - 1) {
      my $name = $i % 2 ? sprintf("F%07d.DAT", $i) : sprintf("Scratch file %07d.tmp", $i);
      open(my $f, ">", "$dir/$name") or die "$dir/$name: $!";
      print $f "x" x ($i % 65);
      close($f);
    }' "$1" "$2"
}

# make_nested DIR: 1,000 subdirectories of 10 files each.
make_nested() {
  mkdir -p "$1"
  perl -e '
    my ($dir) = @ARGV;
    for my $d (0 .. 999) {
      my $sub = $d % 2 ? sprintf("D%07d", $d) : sprintf("Work folder %04d", $d);
      mkdir("$dir/$sub") or die "$dir/$sub: $!";
      for my $i (0 .. 9) {
        my $name = $i % 2 ? sprintf("F%07d.DAT", $i) : sprintf("Scratch file %07d.tmp", $i);
        open(my $f, ">", "$dir/$sub/$name") or die "$dir/$sub/$name: $!";
        print $f "x" x (($d + $i) % 65);
        close($f);
      }
    }' "$1"
}

make_tree() { # make_tree KIND DIR
  if [[ $1 == nested ]]; then make_nested "$2"; else make_flat "$2" "$1"; fi
}

entry_count() { # entries below DIR, recursively
  find "$1" -mindepth 1 | wc -l
}

# --- drives ------------------------------------------------------------------------------

# new_drive KIND: a fresh drive folder whose C:\WINDOWS\TEMP holds the tree; prints it.
new_drive() {
  local drive
  drive=$(mktemp -d "$work/drive.XXXXXX")
  mkdir -p "$drive/WINDOWS"
  make_tree "$1" "$drive/WINDOWS/TEMP"
  ln -s "$interpreter" "$drive/COMMAND.COM"
  echo "$drive"
}

run_program() { # run_program DRIVE: one run, no terminal, output discarded
  CLEARWARDEN_DRIVE_C=$1 setsid -w "$program" </dev/null >/dev/null 2>&1
}

now_ns() { date +%s%N; }

# Seconds of a command, printed with 6 decimals.
seconds_of() {
  local start end
  start=$(now_ns)
  "$@"
  end=$(now_ns)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.6f", ns / 1e9 }'
}

# Peak resident memory in kB of a command.
peak_kb_of() {
  local out
  out=$(mktemp "$work/time.XXXXXX")
  "$time_tool" -f %M -o "$out" "$@" </dev/null >/dev/null 2>&1
  tail -n 1 "$out"
  rm -f "$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# --- measurements ------------------------------------------------------------------------

time_program() { # time_program KIND: seconds of the second run; checks what it left
  local drive left
  drive=$(new_drive "$1")
  run_program "$drive"
  sync
  seconds_of run_program "$drive"
  left=$(entry_count "$drive/WINDOWS/TEMP")
  echo " $left"
  rm -rf "$drive"
}

time_find() { # time_find KIND
  local dir
  dir=$(mktemp -d "$work/find.XXXXXX")
  make_tree "$1" "$dir/tree"
  sync
  seconds_of find "$dir/tree" -mindepth 1 -delete
  echo
  rm -rf "$dir"
}

# memory KIND: peak kB of the program's second run, and of DIR over the full tree.
memory() {
  local drive dir_kb program_kb
  drive=$(new_drive "$1")
  dir_kb=$(CLEARWARDEN_DRIVE_C=$drive peak_kb_of setsid -w "$interpreter" /C 'DIR C:\WINDOWS\TEMP\ > NUL')
  run_program "$drive"
  program_kb=$(CLEARWARDEN_DRIVE_C=$drive peak_kb_of setsid -w "$program")
  rm -rf "$drive"
  echo "$program_kb $dir_kb"
}

# Peak kB of DIR over an empty directory: the part of DIR's peak that is not per entry.
empty_dir_kb() {
  local drive kb
  drive=$(mktemp -d "$work/drive.XXXXXX")
  mkdir -p "$drive/EMPTY"
  kb=$(CLEARWARDEN_DRIVE_C=$drive peak_kb_of "$interpreter" /C 'DIR C:\EMPTY\ > NUL')
  rm -rf "$drive"
  echo "$kb"
}

# Milliseconds of one interpreter start that lists an empty directory (mean of 200).
startup_ms() {
  local drive start end
  drive=$(mktemp -d "$work/drive.XXXXXX")
  mkdir -p "$drive/EMPTY"
  start=$(now_ns)
  for _ in $(seq 200); do
    CLEARWARDEN_DRIVE_C=$drive "$interpreter" /C 'DIR C:\EMPTY\ > NUL' </dev/null >/dev/null
  done
  end=$(now_ns)
  rm -rf "$drive"
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 200 / 1e6 }'
}

# Seconds of the second run drawn on a tmux pane of 80x30 (the program's own terminal).
time_on_tmux() { # time_on_tmux KIND
  local drive result session
  drive=$(new_drive "$1")
  run_program "$drive"
  sync
  result=$work/tmux.result
  session=cwbench$$
  rm -f "$result"
  tmux new-session -d -s "$session" -x 80 -y 30 \
    "s=\$(date +%s%N); CLEARWARDEN_DRIVE_C='$drive' '$program'; e=\$(date +%s%N);
     echo \$((e - s)) > '$result.tmp'; mv '$result.tmp' '$result'"
  while [[ ! -s $result ]]; do sleep 0.2; done
  tmux kill-session -t "$session" 2>/dev/null || true
  awk -v ns="$(cat "$result")" 'BEGIN { printf "%.6f", ns / 1e9 }'
  rm -rf "$drive" "$result"
}

# --- the run -----------------------------------------------------------------------------

echo "machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p' | head -1)," \
  "file system $(stat -f -c %T "$work") ($(findmnt -no FSTYPE -T "$work" 2>/dev/null || echo ?))"
echo "repetitions: $reps (medians)"
echo

empty_kb=$(empty_dir_kb)
printf '%-9s %10s %10s %6s %9s %6s %11s %9s %8s\n' entries program_s find_s ratio us/entry left \
  program_MB DIR_MB DIR_B/ent
kinds=$sizes
[[ ${CW_BENCH_NESTED:-1} == 1 ]] && kinds="$kinds nested"
for kind in $kinds; do
  program_times=() find_times=() left=0
  for _ in $(seq "$reps"); do
    read -r t left < <(time_program "$kind")
    program_times+=("$t")
    find_times+=("$(time_find "$kind")")
  done
  p=$(printf '%s\n' "${program_times[@]}" | median)
  f=$(printf '%s\n' "${find_times[@]}" | median)
  read -r program_kb dir_kb < <(memory "$kind")
  if [[ $kind == nested ]]; then n=11000 label=1000x10; else n=$kind label=$kind; fi
  awk -v label="$label" -v n="$n" -v p="$p" -v f="$f" -v left="$left" -v pk="$program_kb" \
    -v dk="$dir_kb" -v ek="$empty_kb" 'BEGIN {
      printf "%-9s %10.4f %10.4f %6.2f %9.2f %6d %11.1f %9.1f %8.1f\n", label, p, f, p / f,
        p / n * 1e6, left, pk / 1024, dk / 1024, (dk - ek) * 1024 / n }'
done
echo
echo "startup: $(startup_ms) ms per interpreter start listing an empty directory (mean of 200)"
echo "DIR of an empty directory: $((empty_kb)) kB peak; DIR_B/ent is (DIR peak - that) / entries"

if [[ ${CW_BENCH_TMUX:-0} == 1 ]] && command -v tmux >/dev/null; then
  tmux_times=() redirected_times=()
  for _ in $(seq "$reps"); do
    tmux_times+=("$(time_on_tmux 100000)")
    read -r t _ < <(time_program 100000)
    redirected_times+=("$t")
  done
  on=$(printf '%s\n' "${tmux_times[@]}" | median)
  off=$(printf '%s\n' "${redirected_times[@]}" | median)
  awk -v on="$on" -v off="$off" 'BEGIN {
    printf "100000 on a tmux pane: %.4f s, redirected: %.4f s, ratio %.2f\n", on, off, on / off }'
fi
