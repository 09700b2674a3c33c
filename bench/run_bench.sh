#!/usr/bin/env bash
# Clearwarden against the tools that check nothing, side by side on identical trees.
#
#   bench/run_bench.sh [BUILD_DIR]
#
# BUILD_DIR holds the `clearwarden` and `command` programs (default: build-bench next to
# this folder; build it with
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCLEARWARDEN_TESTS=OFF
#   cmake --build build-bench --target clearwarden command).
#
# Every row is a ratio: the program's time over the other side's, measured in pairs on
# identical fresh trees built the same way just before, the order of the tools rotated
# from one repetition to the next. Each row prints the median ratio and its range.
#
# Rows:
#   purge:N     the program's second run over N flat empty files (the first, untimed,
#               records them), against the best of `find -mindepth 1 -delete`, `rm -rf`
#               and `systemd-tmpfiles --remove` (a D line) on the same tree
#   list:N      the program's first run over N flat files (it lists them with DIR and
#               records the index), against `find -mindepth 1 -maxdepth 1 -printf
#               '%f %s %T@ %y\n'` into a file beside the tree
#   both:N      the first and the second run together, against `find -delete`
#   subdirs     the second run over 1,000 subdirectories of 10 files, against `find
#               -delete` plus 1,000 starts of `command /C REM` (one start per recorded
#               subdirectory is the design), and against `find -delete` alone
#   curve:N     the second run over N flat empty files for N in CW_BENCH_CURVE, against
#               the best of the purge row's tools, each tool's time also kept beside the
#               floor's (a C program that reads the folder once and makes one statx and
#               one unlinkat per entry: the least a deleter that checks births can do);
#               with gnuplot, bench/purge-per-entry.svg pictures the time per entry of
#               each against N (CW_BENCH_PICTURE names another file)
#   deltree:DxF `command /C "DELTREE /Y C:\TREE"` over D folders of F files, against
#               `rm -rf` of the same tree
#   old         with CW_BENCH_BASELINE set: this build against the build in that folder,
#               each on its own drives: old-purge:N and old-purge:DxF (the second run),
#               old-list:N and old-list:DxF (the first run, which lists and records)
#   old-purge   the same, the flat old-purge:N rows alone
# and the peak resident memory of the second run and of `DIR` over the largest flat tree.
#
# Environment:
#   CW_BENCH_SIZES   flat sizes (default "100000"; CW_BENCH_MILLION=1 adds 1000000)
#   CW_BENCH_CURVE   the sizes of the curve rows (default "1000 10000 100000";
#                    CW_BENCH_MILLION=1 adds 1000000)
#   CW_BENCH_PICTURE the picture of the curve rows (default bench/purge-per-entry.svg); the
#                    table it is drawn from is kept beside it (.dat)
#   CW_BENCH_DRAW    a table kept so: only draw it again, measure nothing
#   CW_BENCH_REPS    pairs per row (default 5, at least 3)
#   CW_BENCH_ROWS    which kinds of rows (default "purge list both subdirs deltree curve")
#   CW_BENCH_TREES   the DELTREE trees (default "20x5000 1000x100")
#   CW_BENCH_PURGE_AGAINST  the tools of the purge rows (default "find rm tmpfiles")
#   CW_BENCH_WORK    where the trees are built (default BUILD_DIR/bench-trees); removed
#   CW_BENCH_BASELINE  a build folder of another version, for the "old" rows
#   CW_BENCH_OLD_TREES the trees of the "old" rows (default "1000x10" and CW_BENCH_TREES)
#   CW_BENCH_SLEEPERS  this many idle processes (`sleep`, working in /, holding nothing in
#                    the trees) run during every row, so that a run reads as many more
#                    processes when it gathers what processes hold (default 0)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build-bench}" && pwd)
program=$build/clearwarden
interpreter=$build/command
work=${CW_BENCH_WORK:-$build/bench-trees}
reps=${CW_BENCH_REPS:-5}
((reps >= 3)) || reps=3
sizes=${CW_BENCH_SIZES:-100000}
[[ ${CW_BENCH_MILLION:-0} == 1 ]] && sizes="$sizes 1000000"
rows=${CW_BENCH_ROWS:-"purge list both subdirs deltree curve"}
curve=${CW_BENCH_CURVE:-"1000 10000 100000"}
[[ ${CW_BENCH_MILLION:-0} == 1 ]] && curve="$curve 1000000"
picture=${CW_BENCH_PICTURE:-$here/purge-per-entry.svg}
trees=${CW_BENCH_TREES:-"20x5000 1000x100"}

base_program="" base_interpreter=""
if [[ -n ${CW_BENCH_BASELINE:-} ]]; then
  base_program=$(cd "$CW_BENCH_BASELINE" && pwd)/clearwarden
  base_interpreter=$(cd "$CW_BENCH_BASELINE" && pwd)/command
  [[ $rows == *old* ]] || rows="$rows old"
fi

# draw_table TABLE: prints the table of times per entry ("entries" and a column per tool)
# and, with gnuplot, draws it as $picture.
draw_table() {
  local table=$1
  echo
  echo "time per entry in microseconds (medians of each tool's times in the curve rows):"
  column -t "$table"
  if ! command -v gnuplot >/dev/null; then
    echo "gnuplot is not installed (Debian: gnuplot-nox): no picture drawn"
    return 0
  fi
  local columns plots="" i=2 title
  columns=$(head -n 1 "$table")
  for title in ${columns#entries }; do
    case $title in
      run2) title="clearwarden (second run)" ;;
      find) title="find -delete" ;;
      rm) title="rm -rf" ;;
      tmpfiles) title="systemd-tmpfiles --remove" ;;
      floor) title="floor: one statx and one unlinkat per entry" ;;
    esac
    plots+="${plots:+, }'$table' using 1:$i with linespoints title '$title'"
    i=$((i + 1))
  done
  gnuplot <<G
set terminal svg size 720,520 font "sans,12" background "white"
set output "$picture"
set title "Deleting N empty files: time per entry (median of $reps pairs; $(nproc) CPUs, shared)"
set xlabel "entries"
set ylabel "microseconds per entry"
set logscale x
set xrange [500:2000000]
set yrange [0:*]
set key outside below
set grid
plot $plots
G
  echo "picture: $picture"
}

# Only the picture, from a table that an earlier run kept beside it.
if [[ -n ${CW_BENCH_DRAW:-} ]]; then
  draw_table "$CW_BENCH_DRAW"
  exit 0
fi

for tool in "$program" "$interpreter" ${base_program:+"$base_program" "$base_interpreter"} \
  /usr/bin/time setsid find cc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
tmpfiles=$(command -v systemd-tmpfiles || true)

mkdir -p "$work"
work=$(cd "$work" && pwd)
sleepers=()
end_sleepers() { ((${#sleepers[@]} == 0)) || kill "${sleepers[@]}" 2>/dev/null || true; }
trap 'end_sleepers; rm -rf "$work"' EXIT
for ((i = 0; i < ${CW_BENCH_SLEEPERS:-0}; ++i)); do
  (cd / && exec sleep 86400) </dev/null >/dev/null 2>&1 &
  sleepers+=("$!")
done

# --- helpers built here ------------------------------------------------------------------

# maketree DIR FOLDERS FILES: FILES empty files in DIR (FOLDERS 0), or FOLDERS folders of
# FILES files each. Half the names are 8.3 names, half long names that need aliases.
cat >"$work/maketree.c" <<'C'
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
static void files(int dir, long count) {
  char name[64];
  for (long i = 0; i < count; ++i) {
    if (i % 2) snprintf(name, sizeof name, "F%07ld.DAT", i);
    else snprintf(name, sizeof name, "Scratch file %07ld.tmp", i);
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) { perror(name); exit(1); }
    close(fd);
  }
}
int main(int argc, char **argv) {
  if (argc != 4) return 2;
  long folders = atol(argv[2]), count = atol(argv[3]);
  if (mkdir(argv[1], 0755) != 0) { perror(argv[1]); return 1; }
  int top = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (folders == 0) files(top, count);
  for (long d = 0; d < folders; ++d) {
    char name[64];
    if (d % 2) snprintf(name, sizeof name, "D%07ld", d);
    else snprintf(name, sizeof name, "Work folder %04ld", d);
    if (mkdirat(top, name, 0755) != 0) { perror(name); return 1; }
    int sub = openat(top, name, O_RDONLY | O_DIRECTORY);
    files(sub, count);
    close(sub);
  }
  return 0;
}
C
cc -O2 -o "$work/maketree" "$work/maketree.c"

# starts N INTERPRETER ARGS...: N starts of a program, one after another, by posix_spawn
# (a vfork and an execve, as the program starts its commands), output to /dev/null.
cat >"$work/starts.c" <<'C'
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
extern char **environ;
int main(int argc, char **argv) {
  if (argc < 3) return 2;
  long n = atol(argv[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (long i = 0; i < n; ++i) {
    pid_t pid;
    if (posix_spawn(&pid, argv[2], &actions, NULL, argv + 2, environ) != 0) return 1;
    int status;
    waitpid(pid, &status, 0);
  }
  return 0;
}
C
cc -O2 -o "$work/starts" "$work/starts.c"

# floor DIR: one reading of DIR, then per entry one statx (the birth and change times that
# the newcomer rule asks for) and one unlinkat.
cat >"$work/floor.c" <<'C'
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
struct entry { unsigned long long ino; long long off; unsigned short len; unsigned char type; char name[]; };
int main(int argc, char **argv) {
  if (argc != 2) return 2;
  int dir = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (dir < 0) { perror(argv[1]); return 1; }
  size_t size = 1 << 16, used = 0;
  char *names = malloc(size);
  char buffer[32768];
  for (;;) {
    long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      struct entry *e = (struct entry *)(buffer + at);
      at += e->len;
      if (!strcmp(e->name, ".") || !strcmp(e->name, "..")) continue;
      size_t length = strlen(e->name) + 1;
      if (used + length > size) names = realloc(names, size *= 2);
      memcpy(names + used, e->name, length);
      used += length;
    }
  }
  for (size_t at = 0; at < used; at += strlen(names + at) + 1) {
    struct statx st;
    if (statx(dir, names + at, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME | STATX_TYPE, &st) != 0) continue;
    unlinkat(dir, names + at, 0);
  }
  return 0;
}
C
cc -O2 -o "$work/floor" "$work/floor.c"

# --- drives and tools --------------------------------------------------------------------

# new_drive FOLDERS FILES [INTERPRETER]: a fresh drive folder whose C:\WINDOWS\TEMP holds
# the tree.
new_drive() {
  local drive
  drive=$(mktemp -d "$work/drive.XXXXXX")
  mkdir -p "$drive/WINDOWS"
  "$work/maketree" "$drive/WINDOWS/TEMP" "$1" "$2"
  ln -s "${3:-$interpreter}" "$drive/COMMAND.COM"
  # An entry born in the clock tick in which a listing begins is a newcomer, which the
  # next run keeps: let the tick of the last entry made pass before the first run.
  sleep 0.05
  echo "$drive"
}
# new_tree FOLDERS FILES: a fresh tree for the other tools; prints its folder.
new_tree() {
  local dir
  dir=$(mktemp -d "$work/tree.XXXXXX")
  "$work/maketree" "$dir/tree" "$1" "$2"
  echo "$dir/tree"
}

run_program() { # one run on drive $1: no terminal, output discarded
  CLEARWARDEN_DRIVE_C=$1 setsid -w "$program" </dev/null >/dev/null 2>&1
}
run_baseline() { # the same with the baseline's program
  CLEARWARDEN_DRIVE_C=$1 setsid -w "$base_program" </dev/null >/dev/null 2>&1
}

now_ns() { date +%s%N; }
# elapsed COMMAND...: nanoseconds the command took.
elapsed() {
  local start end
  start=$(now_ns)
  "$@"
  end=$(now_ns)
  echo $((end - start))
}

# Each side of a pair is a "kind" of measurement: prepare makes its fresh tree and
# prints a handle; measure prints the nanoseconds of the timed part; every handle's
# folder is removed after.
# prepare_SIDE FOLDERS FILES -> handle; measure_SIDE HANDLE FOLDERS FILES -> ns

prepare_run2() { local d; d=$(new_drive "$1" "$2"); run_program "$d"; sync; echo "$d"; }
measure_run2() { elapsed run_program "$1"; }
prepare_run1() { local d; d=$(new_drive "$1" "$2"); sync; echo "$d"; }
measure_run1() { elapsed run_program "$1"; }
both_runs() { run_program "$1" && run_program "$1"; }
prepare_base2() {
  local d
  d=$(new_drive "$1" "$2" "$base_interpreter")
  run_baseline "$d"
  sync
  echo "$d"
}
measure_base2() { elapsed run_baseline "$1"; }
prepare_base1() {
  local d
  d=$(new_drive "$1" "$2" "$base_interpreter")
  sync
  echo "$d"
}
measure_base1() { elapsed run_baseline "$1"; }
measure_both() { elapsed both_runs "$1"; }
prepare_tree() { local t; t=$(new_tree "$1" "$2"); sync; echo "$t"; }
measure_find() { elapsed find "$1" -mindepth 1 -delete; }
measure_floor() { elapsed "$work/floor" "$1"; }
# A side named ref=KIND is timed and kept like a tree=KIND side, and left out of the best.
prepare_ref() { prepare_tree "$@"; }
measure_rm() { elapsed rm -rf "$1"; }
measure_tmpfiles() {
  printf 'D %s - - - -\n' "$1" >"$1.conf"
  elapsed "$tmpfiles" --remove "$1.conf"
}
list_with_find() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f %s %T@ %y\n' >"$1.out"; }
measure_printf() { elapsed list_with_find "$1"; }
find_and_starts() {
  find "$1" -mindepth 1 -delete
  CLEARWARDEN_DRIVE_C=$(dirname "$1") "$work/starts" "$2" "$interpreter" /C REM
}
measure_find_starts() { elapsed find_and_starts "$1" "$2"; }
prepare_deltree() {
  local d
  d=$(mktemp -d "$work/drive.XXXXXX")
  "$work/maketree" "$d/TREE" "$1" "$2"
  sync
  echo "$d"
}
deltree_tree() {
  CLEARWARDEN_DRIVE_C=$1 "$interpreter" /C 'DELTREE /Y C:\TREE' </dev/null >/dev/null
}
measure_deltree() { elapsed deltree_tree "$1"; }
measure_rm_tree() { elapsed rm -rf "$1"; }

# What a timed side must have done, said when it did not: a ratio of a run that deleted
# nothing would mean nothing.
temp_left() { find "$1/WINDOWS/TEMP" -mindepth 1 | wc -l; }
verify_run2() { (($(temp_left "$1") == 0)) || echo "  ! ${2:-}: $(temp_left "$1") entries left" >&2; }
verify_both() { verify_run2 "$@"; }
verify_base2() { verify_run2 "$@"; }
verify_deltree() { [[ ! -e $1/TREE ]] || echo "  ! DELTREE left C:\TREE" >&2; }

# A tree's handle is the tree inside a folder of its own; a drive's, the drive folder.
remove_handle() { rm -rf "$(dirname "$1")" 2>/dev/null || true; }

# pair ROW FOLDERS FILES PROGRAM_SIDE OTHER_SIDE...: REPS repetitions; each prepares one
# fresh tree per side, then times the sides in an order rotated by the repetition, and
# records the program's time over the best of the other sides (ref= sides left out). Prints
# the median ratio and the range; every side's time goes to $times as "ROW SIDE NS".
times=$work/times
ratios_of() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%6.2fx   (%.2f - %.2f, %d pairs)", m, v[1], v[NR], NR }'
}
pair() {
  local row=$1 folders=$2 files=$3
  shift 3
  local sides=("$@") ratios=() rep
  for ((rep = 0; rep < reps; ++rep)); do
    local -A handle=() ns=()
    local side
    for side in "${sides[@]}"; do
      handle[$side]=$("prepare_${side%%=*}" "$folders" "$files")
    done
    local count=${#sides[@]} i
    for ((i = 0; i < count; ++i)); do
      side=${sides[$(((i + rep) % count))]}
      ns[$side]=$("measure_${side#*=}" "${handle[$side]}" "$folders" "$files")
      if declare -F "verify_${side#*=}" >/dev/null; then "verify_${side#*=}" "${handle[$side]}" "$side"; fi
    done
    local best=""
    for side in "${sides[@]}"; do echo "$row ${side#*=} ${ns[$side]}" >>"$times"; done
    for side in "${sides[@]:1}"; do
      [[ ${side%%=*} == ref ]] && continue
      [[ -z $best || ${ns[$side]} -lt $best ]] && best=${ns[$side]}
    done
    ratios+=("$(awk -v p="${ns[${sides[0]}]}" -v b="$best" 'BEGIN { printf "%.4f", p / b }')")
    for side in "${sides[@]}"; do
      case ${side%%=*} in
        tree | ref) remove_handle "${handle[$side]}" ;;
        *) rm -rf "${handle[$side]}" ;;
      esac
    done
    unset handle ns
  done
  printf '%-18s %s\n' "$row" "$(printf '%s\n' "${ratios[@]}" | ratios_of)"
}

# Peak resident memory in kB of a command.
peak_kb_of() {
  local out
  out=$(mktemp "$work/time.XXXXXX")
  /usr/bin/time -f %M -o "$out" "$@" </dev/null >/dev/null 2>&1
  tail -n 1 "$out"
  rm -f "$out"
}

# --- the run -----------------------------------------------------------------------------

echo "machine: $(nproc) CPUs ($(lscpu | sed -n 's/^Model name: *//p' | head -1))," \
  "$(findmnt -no FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work") under $work"
echo "each row: the program's time over the other side's, median of $reps pairs (range)"
((${#sleepers[@]} == 0)) || echo "with ${#sleepers[@]} idle processes running beside"

echo

# The tools that the purge and curve rows time the program against, as sides, in $others.
purge_tools() {
  others=()
  local tool
  for tool in ${CW_BENCH_PURGE_AGAINST:-find rm tmpfiles}; do
    [[ $tool == tmpfiles && -z $tmpfiles ]] && continue
    others+=("tree=$tool")
  done
}

for row in $rows; do
  case $row in
    purge)
      purge_tools
      for n in $sizes; do pair "purge:$n" 0 "$n" run2=run2 "${others[@]}"; done
      ;;
    list)
      for n in $sizes; do pair "list:$n" 0 "$n" run1=run1 tree=printf; done
      ;;
    both)
      for n in $sizes; do pair "both:$n" 0 "$n" run1=both tree=find; done
      ;;
    subdirs)
      # The baseline's starts need a drive: the tree's folder is mapped as drive C:.
      pair "subdirs:1000x10" 1000 10 run2=run2 tree=find_starts
      pair "subdirs-find:1000x10" 1000 10 run2=run2 tree=find
      ;;
    curve)
      purge_tools
      for n in $curve; do pair "curve:$n" 0 "$n" run2=run2 "${others[@]}" ref=floor; done
      ;;
    deltree)
      for t in $trees; do pair "deltree:$t" "${t%x*}" "${t#*x}" deltree=deltree tree=rm_tree; done
      ;;
    old-purge)
      [[ -n $base_program ]] || { echo "old-purge: CW_BENCH_BASELINE is not set" >&2; continue; }
      for n in $sizes; do pair "old-purge:$n" 0 "$n" run2=run2 base2=base2; done
      ;;
    old)
      [[ -n $base_program ]] || { echo "old: CW_BENCH_BASELINE is not set" >&2; continue; }
      for n in $sizes; do
        pair "old-purge:$n" 0 "$n" run2=run2 base2=base2
        pair "old-list:$n" 0 "$n" run1=run1 base1=base1
      done
      for t in ${CW_BENCH_OLD_TREES:-1000x10 $trees}; do
        pair "old-purge:$t" "${t%x*}" "${t#*x}" run2=run2 base2=base2
        pair "old-list:$t" "${t%x*}" "${t#*x}" run1=run1 base1=base1
      done
      ;;
  esac
done

# The curve rows as a picture: the median time per entry of each tool against the entries.
# The medians of each tool's own times, which the pairs took on identical fresh trees in
# rotated order; the ratios above are what to compare.
draw_curve() {
  grep -q '^curve:' "$times" 2>/dev/null || return 0
  local table=${picture%.svg}.dat
  awk '$1 ~ /^curve:/ { n = substr($1, 7); key = n " " $2; t[key] = t[key] " " $3; ns[n] = 1; tool[$2] = 1 }
    function median(list,   v, c, i, j, x) {
      c = split(list, v, " ")
      for (i = 2; i <= c; ++i) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; --j) v[j + 1] = v[j]; v[j + 1] = x }
      return (c % 2) ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
    }
    END {
      order = "run2 find rm tmpfiles floor"; count = split(order, names, " ")
      printf "entries"; for (i = 1; i <= count; ++i) if (names[i] in tool) printf " %s", names[i]; printf "\n"
      for (n in ns) {
        printf "%s", n
        for (i = 1; i <= count; ++i) if (names[i] in tool) printf " %.3f", median(t[n " " names[i]]) / n / 1000
        printf "\n"
      }
    }' "$times" | { read -r header; echo "$header"; sort -n; } >"$table"
  draw_table "$table"
}
draw_curve

largest=${sizes##* }
drive=$(new_drive 0 "$largest")
dir_kb=$(CLEARWARDEN_DRIVE_C=$drive peak_kb_of setsid -w "$interpreter" /C 'DIR C:\WINDOWS\TEMP\ > NUL')
run_program "$drive"
run2_kb=$(CLEARWARDEN_DRIVE_C=$drive peak_kb_of setsid -w "$program")
rm -rf "$drive"
echo
echo "peak memory at $largest entries: second run $((run2_kb / 1024)) MB, DIR $((dir_kb / 1024)) MB"
