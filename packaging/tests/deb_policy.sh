#!/usr/bin/env bash
# Checks the Debian package against what Debian asks of a package, by hand where lintian
# is missing: the version is set in one place only; two builds with the same
# SOURCE_DATE_EPOCH are byte-identical; the copyright file is machine-readable (DEP-5)
# and carries the licence of LICENSE; the changelog is a Debian changelog of this
# version; every executable is hardened (PIE, BIND_NOW, RELRO, stack protector or
# fortified calls) and stripped, and each one in /usr/bin has a man page; the long
# description fits 80 columns; documentation is gzipped at the highest level without a
# time stamp; owners, permissions and md5sums are right. Where lintian is installed it
# runs too, and any error fails the test.
# Usage: deb_policy.sh BUILD_DIR SOURCE_DIR VERSION WORK_DIR PACKAGED=BUILT...
#   PACKAGED=BUILT: an executable's path in the package and the unstripped file in the
#   build folder that it was made from; every executable in the package must be listed.
# Skipped (77) without cpack, dpkg-deb, dpkg-shlibdeps, dpkg-parsechangelog or readelf.
set -uo pipefail
build=$1
source_dir=$(realpath "$2")
version=$3
work=$(realpath -m "$4")
shift 4
source "$(dirname "$0")/lib.sh"
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog readelf gzip md5sum; do
  command -v $tool >/dev/null || skip "$tool not installed"
done
declare -A built=()
for pair in "$@"; do
  [[ -n $pair ]] || continue  # an executable whose target this build does not have
  built[${pair%%=*}]=${pair#*=}
done
((${#built[@]})) || fail "no executables given"

rm -rf "$work"
mkdir -p "$work"

# The version is written once, in the project() line; CHANGELOG.md names each release
# as history, and its newest entry must be this version.
# Only a source tree that is itself the top of a git work tree has its files listed by git
# (a copy inside another work tree, ignored there, has none).
if [[ $(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null) == "$source_dir" ]]; then
  git -C "$source_dir" ls-files -z >"$work/files"
else
  (cd "$source_dir" && find . -path './build*' -prune -o -path ./.git -prune -o -type f \
    -printf '%P\0') >"$work/files"
fi
holders=$(cd "$source_dir" && xargs -0 grep -lF -- "$version" <"$work/files" | sort | tr '\n' ' ')
[[ $holders == "CHANGELOG.md CMakeLists.txt " ]] ||
  fail "version $version is written in: $holders(only CMakeLists.txt, and CHANGELOG.md as history)"
[[ $(grep -cF -- "$version" "$source_dir/CMakeLists.txt") == 1 ]] ||
  fail "CMakeLists.txt names $version more than once"
grep -q "^project(clearwarden VERSION $version " "$source_dir/CMakeLists.txt" ||
  fail "the project() line does not hold $version"
newest=$(grep -m1 '^## ' "$source_dir/CHANGELOG.md")
[[ $newest =~ ^"## $version - "([0-9]{4}-[0-9]{2}-[0-9]{2})$ ]] ||
  fail "CHANGELOG.md's newest entry is not $version: $newest"
release_date=${BASH_REMATCH[1]}

# The Debian changelog, as built: it dates the package, as dpkg-buildpackage would.
changelog=$build/packaging/changelog
[[ -f $changelog ]] || fail "no generated changelog at $changelog"
dpkg-parsechangelog -l "$changelog" >"$work/changelog.fields" 2>"$work/changelog.err" ||
  fail "dpkg-parsechangelog rejects the changelog: $(cat "$work/changelog.err")"
[[ -s $work/changelog.err ]] && fail "dpkg-parsechangelog warns: $(cat "$work/changelog.err")"
cl() { sed -n "s/^$1: //p" "$work/changelog.fields"; }
[[ $(cl Source) == clearwarden ]] || fail "changelog source $(cl Source)"
[[ $(cl Version) == "$version" ]] || fail "changelog version $(cl Version), project $version"
epoch=$(cl Timestamp)
[[ $(date -u -d "@$epoch" +%F) == "$release_date" ]] ||
  fail "changelog dated $(date -u -d "@$epoch" +%F), CHANGELOG.md $release_date"
# Lines of changes fit 80 columns (the sign-off line holds the address and may not).
awk '!/^ -- / && length > 80 { bad = 1; print "changelog line over 80 columns: " $0 } END { exit bad }' \
  "$changelog" >&2 || exit 1

# Two builds, the same SOURCE_DATE_EPOCH: the same bytes.
for n in 1 2; do
  SOURCE_DATE_EPOCH=$epoch cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg$n" \
    >"$work/cpack$n.log" 2>&1 || fail "cpack failed: $(cat "$work/cpack$n.log")"
done
shopt -s nullglob
debs=("$work"/pkg1/clearwarden_*.deb)
((${#debs[@]} == 1)) || fail "expected one package in $work/pkg1, found ${#debs[@]}"
deb=${debs[0]}
cmp "$deb" "$work/pkg2/$(basename "$deb")" ||
  fail "two builds with SOURCE_DATE_EPOCH=$epoch differ"

root=$work/root
dpkg-deb --extract "$deb" "$root"
dpkg-deb --control "$deb" "$work/control"
doc=$root/usr/share/doc/clearwarden

# The maintainer: "Name <address>", the same in the package and its changelog.
maintainer=$(dpkg-deb --field "$deb" Maintainer)
[[ $maintainer =~ ^[^\<\>@]+\ \<[^\<\>@\ ]+@[^\<\>@\ ]+\>$ ]] ||
  fail "Maintainer is not \"Name <e-mail>\": $maintainer"
[[ $(cl Maintainer) == "$maintainer" ]] ||
  fail "changelog maintainer $(cl Maintainer), package $maintainer"

# The description: a synopsis of at most 80 characters and extended lines, each starting
# with a space (dpkg-deb prints them so), that fit 80 columns.
dpkg-deb --field "$deb" Description >"$work/description"
synopsis=$(head -n 1 "$work/description")
((${#synopsis} <= 80)) || fail "synopsis over 80 characters: $synopsis"
(($(wc -l <"$work/description") >= 2)) || fail "no extended description"
awk 'NR > 1 && (length > 80 || !/^ /) { bad = 1; print "description line: [" $0 "]" }
     END { exit bad }' "$work/description" >&2 || fail "extended description lines too long"

# The copyright file: DEP-5, naming the MIT (Expat) licence with the text of LICENSE.
copyright=$doc/copyright
[[ -f $copyright ]] || fail "package lacks usr/share/doc/clearwarden/copyright"
[[ -f $doc/copyright.gz ]] && fail "the copyright file is compressed"
check_dep5 "$copyright" "$work/dep5" || exit 1
licence_text() {  # The licence's text without its title and copyright lines, one paragraph a line.
  awk 'NR > 4 { if ($0 == "") printf "\n"; else printf "%s ", $0 } END { printf "\n" }' "$1"
}
# The stand-alone paragraph that starts with "License: Expat": its continuation lines.
awk 'start && /^$/ { exit } start { sub(/^ /, ""); if ($0 == ".") printf "\n"; else printf "%s ", $0 }
     prev == "" && /^License: Expat$/ { start = 1 } { prev = $0 } END { printf "\n" }' \
  "$copyright" >"$work/licence.dep5"
licence_text "$source_dir/LICENSE" >"$work/licence.source"
[[ $(head -n 1 "$source_dir/LICENSE") == "MIT License" ]] || fail "LICENSE is not the MIT licence"
grep -q '^Copyright (c) 2026 Clearwarden developers$' "$source_dir/LICENSE" ||
  fail "LICENSE lacks its copyright line"
[[ -s $work/licence.source ]] && cmp -s "$work/licence.dep5" "$work/licence.source" ||
  fail "the copyright file's Expat text is not that of LICENSE"

# The changelog of a native package is changelog.gz, the Debian changelog as built.
[[ -e $doc/changelog.Debian.gz ]] && fail "a native package has changelog.gz only"
gzip -dc "$doc/changelog.gz" | cmp -s - "$changelog" ||
  fail "the packaged changelog.gz is not the Debian changelog"

# Compressed files: highest level, no name, no time stamp (lintian: timestamped gzip).
while IFS= read -r -d '' gz; do
  header=$(od -An -tu1 -N10 "$gz" | tr -s ' ')
  read -r -a b <<<"$header"
  ((b[3] == 0)) || fail "${gz#"$root"} holds a name or comment (gzip -n)"
  ((b[4] == 0 && b[5] == 0 && b[6] == 0 && b[7] == 0)) || fail "${gz#"$root"} holds a time stamp"
  ((b[8] == 2)) || fail "${gz#"$root"} is not compressed at the highest level"
done < <(find "$root" -name '*.gz' -print0)
# Documentation above 4 kB is compressed.
while IFS= read -r -d '' file; do
  fail "${file#"$root"} is over 4 kB and not compressed"
done < <(find "$doc" -type f ! -name '*.gz' ! -name copyright -size +4k -print0)

# Owners, permissions, paths, md5sums.
dpkg-deb --contents "$deb" >"$work/contents"
awk '$2 != "root/root" { print "not root/root: " $0; bad = 1 } END { exit bad }' \
  "$work/contents" >&2 || fail "files not owned by root"
awk '$NF !~ /^\.\/usr\// && $NF != "./" { print "outside /usr: " $NF; bad = 1 } END { exit bad }' \
  "$work/contents" >&2 || fail "files outside /usr"
awk '/^d/ && $1 != "drwxr-xr-x" { print; bad = 1 } END { exit bad }' "$work/contents" >&2 ||
  fail "directories not 0755"
[[ -f $work/control/md5sums ]] || fail "no md5sums control file"
(cd "$root" && md5sum --quiet -c "$work/control/md5sums") || fail "md5sums do not match"
[[ $(wc -l <"$work/control/md5sums") == $(find "$root" -type f | wc -l) ]] ||
  fail "md5sums do not list every file"

# Executables: every ELF file of the package is a listed executable, hardened, stripped.
elves=()
while IFS= read -r -d '' file; do
  readelf -h "$file" >/dev/null 2>&1 && elves+=("${file#"$root"/}")
done < <(find "$root" -type f -print0)
for path in "${!built[@]}"; do
  [[ -x $root/$path ]] || fail "package lacks the executable $path"
done
for path in "${elves[@]}"; do
  [[ -n ${built[$path]:-} ]] || fail "$path is an ELF file that this test was not told about"
  file=$root/$path
  perm=$(stat -c %a "$file")
  [[ $perm == 755 ]] || fail "$path has mode $perm"
  # Each readelf goes to a file first: grep -q ending a pipe early would fail it.
  readelf -hW "$file" >"$work/header"
  grep -q 'Type: *DYN' "$work/header" || fail "$path is not position-independent"
  readelf -dW "$file" >"$work/dynamic"
  grep -q 'FLAGS_1.*PIE' "$work/dynamic" || fail "$path lacks DF_1_PIE"
  grep -Eq '\(FLAGS\) +.*BIND_NOW|FLAGS_1.*\bNOW\b' "$work/dynamic" || fail "$path lacks BIND_NOW"
  readelf -lW "$file" >"$work/segments"
  grep -q GNU_RELRO "$work/segments" || fail "$path lacks RELRO"
  readelf -SW "$file" >"$work/sections"
  grep -q ' \.symtab ' "$work/sections" && fail "$path is not stripped"
  if grep -q '(NEEDED)' "$work/dynamic"; then
    # Dynamic: its imports show the checks that its own code calls.
    readelf -sW --dyn-syms "$file" | awk '{ print $8 }' >"$work/symbols"
    grep -Eq '^(__stack_chk_fail|__[a-z_]+_chk)(@|$)' "$work/symbols" ||
      fail "$path calls neither __stack_chk_fail nor a fortified function"
  else
    # Static: the C library brings __stack_chk_fail in any case, fortified functions only
    # when the program's code calls them, so look for those in the unstripped build.
    readelf -sW "${built[$path]}" | awk '{ print $8 }' >"$work/symbols"
    # Filtered into a file first: grep -q ending a pipe early would fail it (pipefail).
    grep -v '^__stack_chk_fail' "$work/symbols" >"$work/fortified" || true
    grep -Eq '^__[a-z_]+_chk$' "$work/fortified" ||
      fail "$path (static) calls no fortified function"
  fi
  if [[ $path == usr/bin/* ]]; then
    [[ -f $root/usr/share/man/man1/$(basename "$path").1.gz ]] ||
      fail "$path has no man page usr/share/man/man1/$(basename "$path").1.gz"
  fi
done

if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
    fail "lintian: $(cat "$work/lintian.log")"
  cat "$work/lintian.log"
else
  echo "lintian not installed: its checks above were made by hand"
fi
echo "package $(basename "$deb") follows the checks; built twice, identical"
