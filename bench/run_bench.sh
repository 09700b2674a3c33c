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
#   CW_BENCH_SIZES    flat tree sizes of mixed small files (default "1000 10000 100000")
#   CW_BENCH_MILLION  1: add the 1,000,000-entry trees (needs a few GB free and an hour)
#   CW_BENCH_REPS     repetitions per measurement, median reported (default 3, at least 3)
#   CW_BENCH_NESTED   0: leave out the tree of 1,000 subdirectories of 10 files each
#   CW_BENCH_FLAT     0: leave out the flat trees of empty and of 4 KiB files (10^4, 10^5)
#   CW_BENCH_FLAT_KINDS  those trees instead, as "empty:N" and "4k:N" words (the
#                     1,000,000-entry ones are added by CW_BENCH_MILLION unless this is set)
#   CW_BENCH_SUBDIRS  0: leave out the trees of 10^2 to 10^4 subdirectories, alone and
#                     among 20 times as many files
#   CW_BENCH_SUBDIR_COUNTS  the numbers of subdirectories (default "100 1000 10000")
#   CW_BENCH_SUBDIRS_BIG 1: add 10^5 subdirectories to those (a few minutes each)
#   CW_BENCH_START    0: leave out the interpreter's start against a static no-op
#   CW_BENCH_TMUX     1: also time the 100,000-entry run drawn on a tmux pane
#   CW_BENCH_WORK     where the trees are built (default BUILD_DIR/bench-trees); removed at
#                     the end
#
# Each flat tree of the first rows holds half valid 8.3 names and half long names that need
# aliases, files of 0 to 64 bytes; "empty:N" and "4k:N" trees hold N such names, empty or of
# 4 KiB each. "subdirs:N:R" is N subdirectories (half of them long names) of 2 empty files
# each beside R*N empty files. The program's time is that of its second run: the first run
# (untimed) records the tree, the second deletes every recorded entry and records the empty
# folder. Both tools run without a controlling terminal and with standard output
# redirected. Beside them: `find DIR -mindepth 1 -delete`; the floor, a small C program
# built here that reads each directory once and makes one unlinkat per entry; and the floor
# with one statx per file before its unlinkat (floor+st), the status call that the program
# needs to tell a newcomer from an entry that its index recorded.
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
flat_kinds=""
[[ ${CW_BENCH_FLAT:-1} == 1 ]] &&
  flat_kinds="${CW_BENCH_FLAT_KINDS:-empty:10000 empty:100000 4k:10000 4k:100000}"
[[ ${CW_BENCH_FLAT:-1} == 1 && ${CW_BENCH_MILLION:-0} == 1 && -z ${CW_BENCH_FLAT_KINDS:-} ]] &&
  flat_kinds="$flat_kinds empty:1000000 4k:1000000"
subdir_counts=${CW_BENCH_SUBDIR_COUNTS:-"100 1000 10000"}
[[ ${CW_BENCH_SUBDIRS_BIG:-0} == 1 ]] && subdir_counts="$subdir_counts 100000"
subdir_kinds=""
if [[ ${CW_BENCH_SUBDIRS:-1} == 1 ]]; then
  for ratio in 0 20; do
    for count in $subdir_counts; do subdir_kinds="$subdir_kinds subdirs:$count:$ratio"; done
  done
fi
time_tool=/usr/bin/time

for tool in "$program" "$interpreter" "$time_tool" perl setsid find cc; do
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

# make_sized DIR COUNT BYTES: COUNT files of BYTES bytes each, names as make_flat.
make_sized() {
  mkdir -p "$1"
  perl -e '
    my ($dir, $count, $bytes) = @ARGV;
    my $data = "x" x $bytes;
    for my $i (0 .. $count - 1) {
      my $name = $i % 2 ? sprintf("F%07d.DAT", $i) : sprintf("Scratch file %07d.tmp", $i);
      open(my $f, ">", "$dir/$name") or die "$dir/$name: $!";
      print $f $data;
      close($f);
    }' "$1" "$2" "$3"
}

# make_subdirs DIR COUNT RATIO: COUNT subdirectories of 2 empty files, RATIO*COUNT files.
make_subdirs() {
  make_sized "$1" $(($2 * $3)) 0
  perl -e '
    my ($dir, $count) = @ARGV;
    for my $d (0 .. $count - 1) {
      my $sub = $d % 2 ? sprintf("D%07d", $d) : sprintf("Work folder %06d", $d);
      mkdir("$dir/$sub") or die "$dir/$sub: $!";
      for my $i (0 .. 1) {
        open(my $f, ">", "$dir/$sub/f$i") or die "$dir/$sub/f$i: $!";
        close($f);
      }
    }' "$1" "$2"
}

make_tree() { # make_tree KIND DIR
  local count ratio
  case $1 in
    nested) make_nested "$2" ;;
    empty:*) make_sized "$2" "${1#empty:}" 0 ;;
    4k:*) make_sized "$2" "${1#4k:}" 4096 ;;
    subdirs:*)
      IFS=: read -r _ count ratio <<<"$1"
      make_subdirs "$2" "$count" "$ratio"
      ;;
    *) make_flat "$2" "$1" ;;
  esac
}

# entries_of KIND: how many entries the tree holds; subdirs_of KIND: its subdirectories.
entries_of() {
  local count ratio
  case $1 in
    nested) echo 11000 ;;
    empty:* | 4k:*) echo "${1#*:}" ;;
    subdirs:*)
      IFS=: read -r _ count ratio <<<"$1"
      echo $((count * 3 + count * ratio))
      ;;
    *) echo "$1" ;;
  esac
}
subdirs_of() {
  case $1 in
    nested) echo 1000 ;;
    subdirs:*) cut -d: -f2 <<<"$1" ;;
    *) echo 0 ;;
  esac
}

# The floor: one read of each directory, one unlinkat per entry, depth first.
floor=$work/floor
cat >"$work/floor.c" <<'C'
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
static void empty_tree(int fd) {
  DIR *dir = fdopendir(fd);
  if (!dir) return;
  struct dirent *e;
  while ((e = readdir(dir))) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    if (e->d_type == DT_DIR) {
      int sub = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (sub >= 0) empty_tree(sub);
      unlinkat(dirfd(dir), e->d_name, AT_REMOVEDIR);
    } else {
#ifdef WITH_STATUS
      struct statx status;
      statx(dirfd(dir), e->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
            STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_MTIME |
                STATX_CTIME | STATX_BTIME,
            &status);
#endif
      unlinkat(dirfd(dir), e->d_name, 0);
    }
  }
  closedir(dir);
}
int main(int argc, char **argv) {
  int fd = argc > 1 ? open(argv[1], O_RDONLY | O_DIRECTORY) : -1;
  if (fd < 0) return 1;
  empty_tree(fd);
  return 0;
}
C
cc -O2 -o "$floor" "$work/floor.c"
# The floor with the one status call per file that the program needs to tell a newcomer.
floor_status=$work/floor-status
cc -O2 -DWITH_STATUS -o "$floor_status" "$work/floor.c"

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
  # An entry born in the clock tick in which a listing begins is a newcomer, which the next
  # run keeps: let the tick of the last entry made pass before the first run lists them.
  sleep 0.05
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

time_floor() { # time_floor KIND [FLOOR]
  local dir
  dir=$(mktemp -d "$work/floor.XXXXXX")
  make_tree "$1" "$dir/tree"
  sync
  seconds_of "${2:-$floor}" "$dir/tree"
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
printf '%-16s %10s %10s %10s %10s %6s %6s %7s %9s %9s %6s %11s %9s %8s\n' entries program_s \
  find_s floor_s floor+st_s p/find p/floor p/fl+st us/entry ms/subdir left program_MB DIR_MB \
  DIR_B/ent
kinds="$sizes $flat_kinds"
[[ ${CW_BENCH_NESTED:-1} == 1 ]] && kinds="$kinds nested"
kinds="$kinds $subdir_kinds"
declare -A per_subdir
for kind in $kinds; do
  program_times=() find_times=() floor_times=() floor_status_times=() left=0
  for _ in $(seq "$reps"); do
    read -r t left < <(time_program "$kind")
    program_times+=("$t")
    find_times+=("$(time_find "$kind")")
    floor_times+=("$(time_floor "$kind")")
    floor_status_times+=("$(time_floor "$kind" "$floor_status")")
  done
  p=$(printf '%s\n' "${program_times[@]}" | median)
  f=$(printf '%s\n' "${find_times[@]}" | median)
  fl=$(printf '%s\n' "${floor_times[@]}" | median)
  fs=$(printf '%s\n' "${floor_status_times[@]}" | median)
  read -r program_kb dir_kb < <(memory "$kind")
  n=$(entries_of "$kind")
  subdirs=$(subdirs_of "$kind")
  label=$kind
  [[ $kind == nested ]] && label=1000x10
  row=$(awk -v label="$label" -v n="$n" -v s="$subdirs" -v p="$p" -v f="$f" -v fl="$fl" \
    -v fs="$fs" -v left="$left" -v pk="$program_kb" -v dk="$dir_kb" -v ek="$empty_kb" 'BEGIN {
      ms = s > 0 ? sprintf("%9.3f", p / s * 1e3) : sprintf("%9s", "-")
      printf "%-16s %10.4f %10.4f %10.4f %10.4f %6.2f %6.2f %7.2f %9.2f %s %6d %11.1f %9.1f %8.1f\n",
        label, p, f, fl, fs, p / f, p / fl, p / fs, p / n * 1e6, ms, left, pk / 1024, dk / 1024,
        (dk - ek) * 1024 / n }')
  echo "$row"
  [[ $kind == subdirs:* ]] && per_subdir[$kind]=$(awk -v p="$p" -v s="$subdirs" 'BEGIN { print p / s * 1e3 }')
done
echo
for ratio in 0 20; do
  first="" last=""
  for count in $subdir_counts; do
    value=${per_subdir[subdirs:$count:$ratio]:-}
    [[ -z $value ]] && continue
    [[ -z $first ]] && first=$count
    last=$count
  done
  [[ -z $first || $first == "$last" ]] && continue
  awk -v a="${per_subdir[subdirs:$first:$ratio]}" -v b="${per_subdir[subdirs:$last:$ratio]}" \
    -v first="$first" -v last="$last" -v ratio="$ratio" 'BEGIN {
      printf "per subdirectory, %s files each: %.3f ms at %s, %.3f ms at %s: %.2fx\n",
        ratio, a, first, b, last, b / a }'
done
if [[ ${CW_BENCH_START:-1} == 1 && -x $build/bench/process_start_probe && -x $build/bench/noop_program ]]; then
  echo
  echo "starts as the program starts a command (mean of 500 interleaved):"
  "$build/bench/process_start_probe" "$interpreter" "$build/bench/noop_program" \
    "$(mktemp -d "$work/start.XXXXXX")" 500
fi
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
