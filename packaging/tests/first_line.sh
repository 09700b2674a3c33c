#!/usr/bin/env bash
# Runs the README's first line as it stands there, in a clean copy of the source (the files
# git tracks, as the work tree has them; every file where the source is no git work tree),
# for a new user: a home folder of this test's own, and GoogleTest hidden from CMake:
#   - configuring says in one line that GoogleTest is missing, and leaves the tests out;
#   - the program is built and runs once on its default drive C:, which it makes under the
#     home folder with WINDOWS/TEMP and the link COMMAND.COM, and writes its index there.
# GoogleTest is hidden by a cmake ahead of the real one on PATH, which adds
# -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON to a configure from a preset. It also builds with
# two jobs rather than the preset's, as this build runs beside the other tests.
# Usage: first_line.sh SOURCE_DIR WORK_DIR
# Skipped (77) where tools/setup finds packages missing that it may not install (not root).
set -uo pipefail
source_dir=$(realpath "$1")
work=$(realpath -m "$2")
source "$(dirname "$0")/lib.sh"
real_cmake=$(command -v cmake) || fail "no cmake on PATH"

rm -rf "$work"
mkdir -p "$work/src" "$work/home" "$work/bin"
if [[ $(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null) == "$source_dir" ]]; then
  # A tracked file deleted in the work tree is not copied.
  git -C "$source_dir" ls-files -z | (cd "$source_dir" && while IFS= read -r -d '' file; do
    [[ -e $file || -L $file ]] && printf '%s\0' "$file"
  done) >"$work/files"
else
  (cd "$source_dir" && find . -path './build*' -prune -o -path ./.git -prune -o \
    \( -type f -o -type l \) -printf '%P\0') >"$work/files"
fi
tar -C "$source_dir" --null -T "$work/files" -cf - | tar -C "$work/src" -xf - ||
  fail "cannot copy the source to $work/src"

cat >"$work/bin/cmake" <<EOF
#!/usr/bin/env bash
printf '%s\n' "\$*" >>"$work/cmake-calls"
if [[ \${1-} == --build ]]; then
  exec "$real_cmake" "\$@" --parallel 2
elif [[ \${1-} == --preset ]]; then
  exec "$real_cmake" "\$@" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
fi
exec "$real_cmake" "\$@"
EOF
chmod +x "$work/bin/cmake"

line=$(sed -n 1p "$work/src/README.md")
[[ $line == *"./build/clearwarden"* ]] || fail "the README's first line runs no ./build/clearwarden: $line"
home=$work/home
(cd "$work/src" && setsid -w env -i HOME="$home" PATH="$work/bin:/usr/bin:/bin" \
  bash -c "$line" </dev/null >"$work/line.out" 2>"$work/line.err")
status=$?
if ((status != 0)) && grep -q '^tools/setup: .* as root, run:$' "$work/line.err"; then
  skip "the README's first line needs packages first: $(cat "$work/line.err")"
fi
((status == 0)) || fail "the README's first line exited with $status: $(tail -n 20 "$work/line.err")"

grep -q '^--preset default' "$work/cmake-calls" ||
  fail "the line configured without the cmake that hides GoogleTest: $(cat "$work/cmake-calls")"
# One line says why the tests are left out, and CMake warns of nothing.
[[ $(grep -c 'GoogleTest' "$work/line.out" "$work/line.err" | awk -F: '{n += $2} END {print n}') == 1 ]] ||
  fail "not one line on GoogleTest: $(grep -h 'GoogleTest' "$work/line.out" "$work/line.err")"
grep -q '^-- GoogleTest not found: the tests are left out' "$work/line.out" ||
  fail "configuring did not say that GoogleTest is missing"
grep -q 'CMake Warning\|CMake Error' "$work/line.out" "$work/line.err" &&
  fail "CMake warned: $(grep -h -A3 'CMake Warning\|CMake Error' "$work/line.out" "$work/line.err")"
[[ -e $work/src/build/tests || -e $work/src/build/CTestTestfile.cmake ]] &&
  fail "the tests were configured although GoogleTest is hidden"

# The run on the default drive C:.
drive_c=$home/.local/share/clearwarden/drive_c
grep -q "Clearwarden 1.0" "$work/line.out" || fail "no title bar in the line's output"
grep -q "Resetting index..." "$work/line.out" || fail "the run did not reach the index rebuild"
grep -q "Something has gone terribly awry" "$work/line.out" && fail "fatal screen in the run"
[[ -d $drive_c/WINDOWS/TEMP ]] || fail "the run made no default drive C: at $drive_c"
[[ -L $drive_c/COMMAND.COM && -x $drive_c/COMMAND.COM ]] ||
  fail "the default drive C: has no link COMMAND.COM to the interpreter"
[[ -f $drive_c/CLWARDEN.IDX ]] || fail "the run wrote no index file CLWARDEN.IDX"
echo "the README's first line, without GoogleTest, built and ran the program: ok"
