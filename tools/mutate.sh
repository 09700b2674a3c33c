#!/usr/bin/env bash
# Mutation check: puts each fault of a fault list into a scratch copy of the source tree,
# builds it, runs the tests and reports whether they caught the fault ("killed") or not
# ("SURVIVED"). The working tree is only read, never written.
#
#   tools/mutate.sh [options] [fault-list...]      (default: tools/mutations.txt)
#
#   -k TEXT     only the faults whose file or description contains TEXT
#   -R REGEX    run only the tests whose names match REGEX (ctest -R), to see whether
#               those tests alone catch the faults
#   -j N        build and test jobs (default: the number of processors)
#   -t SECONDS  time limit of one build and of one test run (default 600 and 300)
#   -d DIR      scratch folder (default: build-mutate in the top of the source tree);
#               kept between runs, so that each build after the first is incremental
#   -l          list the faults and check that each applies, without building
#
# The fault list holds blocks of "key: value" lines, one block per fault, separated by
# blank lines; a line that begins with "#" is a comment. Keys:
#   file:        path of the file from the top of the source tree
#   find:        the original text, the rest of the line after "find: ", byte for byte
#   replace:     the text that takes its place
#   why:         one line: what the fault breaks
#   occurrence:  (optional) which occurrence of `find` to replace, from 1; without it
#                `find` must occur exactly once in the file
#
# Each fault is reported as "killed" (a test failed), "SURVIVED" (every test passed),
# "NO-BUILD" (the fault does not compile, which proves nothing) or "BAD" (its text was
# not found as stated). The exit status is 0 when every fault was killed.
set -euo pipefail
export LC_ALL=C

top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
jobs=$(nproc)
build_limit=600
test_limit=300
scratch="$top/build-mutate"
only=""
tests=()
list_only=0
while getopts "k:R:j:t:d:lh" option; do
  case $option in
    k) only=$OPTARG ;;
    R) tests=(-R "$OPTARG") ;;
    j) jobs=$OPTARG ;;
    t) build_limit=$OPTARG test_limit=$OPTARG ;;
    d) scratch=$OPTARG ;;
    l) list_only=1 ;;
    h)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
lists=("$@")
((${#lists[@]})) || lists=("$top/tools/mutations.txt")
for list in "${lists[@]}"; do
  [[ -f $list && -r $list ]] || {
    echo "no fault list at $list" >&2
    exit 2
  }
done

mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
src="$scratch/src"
build="$scratch/build"
log="$scratch/log"
mkdir -p "$src" "$build" "$log"
# One run at a time per scratch folder: a second one would build over the first one's faults.
exec 9>"$scratch/lock"
if ! flock -n 9; then
  echo "another mutation run is using $scratch" >&2
  exit 2
fi

# The faults, as parallel arrays.
f_file=() f_find=() f_replace=() f_why=() f_occurrence=()
parse_lists() {
  local list line key value file="" find="" replace="" why="" occurrence="" have=0 number=0
  flush() {
    if ((have)); then
      if [[ -z $file || -z $find || -z $why ]]; then
        echo "$list: the fault ending at line $number lacks file, find or why" >&2
        exit 2
      fi
      f_file+=("$file") f_find+=("$find") f_replace+=("$replace") f_why+=("$why")
      f_occurrence+=("$occurrence")
    fi
    file="" find="" replace="" why="" occurrence="" have=0
  }
  for list in "${lists[@]}"; do
    number=0
    while IFS= read -r line || [[ -n $line ]]; do
      number=$((number + 1))
      [[ $line == \#* ]] && continue
      if [[ -z $line ]]; then
        flush
        continue
      fi
      key=${line%%:*}
      value=${line#*:}
      value=${value# }
      case $key in
        file) file=$value ;;
        find) find=$value ;;
        replace) replace=$value ;;
        why) why=$value ;;
        occurrence) occurrence=$value ;;
        *)
          echo "$list:$number: unknown key '$key'" >&2
          exit 2
          ;;
      esac
      have=1
    done <"$list"
    flush
  done
}
parse_lists

# Makes the scratch copy hold exactly the tracked and new files of the working tree as
# they are now. A file is written only when its content differs, so that the build after
# it recompiles only what changed.
# Files that are gone from the working tree go from the copy too.
sync_copy() {
  local path
  (cd "$top" && git ls-files -z --cached --others --exclude-standard) |
    while IFS= read -r -d '' path; do
      [[ -f $top/$path && ! -L $top/$path ]] || continue
      printf '%s\0' "$path"
      if ! cmp -s "$top/$path" "$src/$path"; then
        mkdir -p "$(dirname "$src/$path")"
        cp "$top/$path" "$src/$path"
      fi
    done | sort -z >"$log/tracked"
  (cd "$src" && find . -type f -printf '%P\0' | sort -z) >"$log/copied"
  comm -z -13 "$log/tracked" "$log/copied" | (cd "$src" && xargs -0 -r rm -f --)
}

# Writes the faulty version of file $1 to $2: $3 replaced by $4 at occurrence $5 (empty:
# the only one). Exit status 3 when the text does not occur as stated.
apply_fault() {
  FIND=$3 REPLACE=$4 OCCURRENCE=$5 perl -0777 -ne '
    my ($find, $replace, $nth) = ($ENV{FIND}, $ENV{REPLACE}, $ENV{OCCURRENCE});
    my @at;
    for (my $i = index($_, $find); $i >= 0; $i = index($_, $find, $i + 1)) { push @at, $i }
    my $pick;
    if ($nth eq "") { exit 3 unless @at == 1; $pick = $at[0] }
    else { exit 3 unless $nth =~ /^[1-9][0-9]*$/ && $nth <= @at; $pick = $at[$nth - 1] }
    substr($_, $pick, length $find) = $replace;
    print;
  ' "$1" >"$2"
}

build_and_test() {
  timeout "$build_limit" cmake --build "$build" -j "$jobs" >"$1.build" 2>&1 || return 2
  (cd "$build" && timeout "$test_limit" ctest -j "$jobs" --timeout 120 --stop-on-failure --repeat until-pass:2 --no-tests=error "${tests[@]}") \
    >"$1.test" 2>&1 || return 1
  return 0
}

if ((!list_only)); then
  sync_copy
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log/configure" 2>&1 || {
      echo "configuring the scratch copy failed: $log/configure" >&2
      exit 2
    }
  fi
  echo "baseline: building and testing the unchanged tree in $scratch"
  if ! build_and_test "$log/baseline"; then
    echo "the unchanged tree does not pass its tests: see $log/baseline.*" >&2
    exit 2
  fi
fi

# An interrupted run puts the original back too (the next run's copy would anyway).
faulty_file=""
put_back() {
  if [[ -n $faulty_file ]]; then
    cp "$top/$faulty_file" "$src/$faulty_file"
    faulty_file=""
  fi
}
trap put_back EXIT
trap 'put_back; exit 130' INT
trap 'put_back; exit 143' TERM

killed=0 survived=0 no_build=0 bad=0 tried=0
for i in "${!f_file[@]}"; do
  file=${f_file[$i]}
  [[ -z $only || $file == *"$only"* || ${f_why[$i]} == *"$only"* ]] || continue
  tried=$((tried + 1))
  label=$(printf '%2d %s: %s' "$((i + 1))" "$file" "${f_why[$i]}")
  faulty="$log/fault-$((i + 1)).src"
  if [[ ! -f $top/$file ]] ||
    ! apply_fault "$top/$file" "$faulty" "${f_find[$i]}" "${f_replace[$i]}" "${f_occurrence[$i]}"; then
    echo "BAD       $label (text not found as stated)"
    bad=$((bad + 1))
    continue
  fi
  if ((list_only)); then
    echo "ok        $label"
    continue
  fi
  faulty_file=$file
  cp "$faulty" "$src/$file"
  set +e
  build_and_test "$log/fault-$((i + 1))"
  outcome=$?
  set -e
  # Back to the original at once, with a fresh time stamp so that the next build sees it.
  put_back
  case $outcome in
    1)
      echo "killed    $label"
      killed=$((killed + 1))
      ;;
    0)
      echo "SURVIVED  $label"
      survived=$((survived + 1))
      ;;
    *)
      echo "NO-BUILD  $label (see $log/fault-$((i + 1)).build)"
      no_build=$((no_build + 1))
      ;;
  esac
done

echo
if ((tried == 0)); then
  echo "no fault matches" >&2
  exit 2
fi
if ((list_only)); then
  echo "$tried faults, $bad not applicable"
  ((bad == 0))
  exit
fi
echo "$tried faults: $killed killed, $survived survived, $no_build did not build, $bad not applicable"
((killed == tried))
