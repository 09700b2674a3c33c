#!/usr/bin/env bash
# Builds the Debian package from the build folder with CPack and checks it: name, version
# (the project's), computed dependencies, the files it installs, its units (the same as
# the source's), its maintainer scripts; then runs the packaged program, unpacked under
# this test's folder, through its two-run cycle with the boot unit's environment.
# Usage: deb.sh BUILD_DIR SOURCE_DIR VERSION WORK_DIR.
# Skipped (77) without cpack, dpkg-deb or dpkg-shlibdeps (package dpkg-dev).
set -uo pipefail
build=$1
source_dir=$2
version=$3
work=$(realpath -m "$4")
source "$(dirname "$0")/lib.sh"
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v $tool >/dev/null || skip "$tool not installed"
done

rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
shopt -s nullglob
debs=("$work"/clearwarden_*.deb)
((${#debs[@]} == 1)) || fail "expected one clearwarden_*.deb in $work, found ${#debs[@]}"
deb=${debs[0]}

field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == clearwarden ]] || fail "package name $(field Package)"
[[ $(field Version) == "$version" ]] || fail "package version $(field Version), project $version"
[[ $(basename "$deb") == "clearwarden_${version}_$(field Architecture).deb" ]] ||
  fail "file name $(basename "$deb")"
depends=$(field Depends)
# Computed from the executables: libc always; the C++ runtime only when it is not linked in.
libs=libc6
grep -q 'CLEARWARDEN_STATIC_RUNTIME:BOOL=OFF' "$build/CMakeCache.txt" 2>/dev/null && libs="$libs libstdc++6"
for lib in $libs; do
  [[ $depends == *"$lib "* || $depends == *"$lib," || $depends == *"$lib" ]] ||
    fail "Depends lacks $lib: $depends"
done

dpkg-deb --contents "$deb" | awk '{print $NF}' >"$work/contents"
for file in ./usr/bin/clearwarden ./usr/libexec/clearwarden/command \
    ./usr/libexec/clearwarden/clearwarden-unit-run \
    ./usr/share/man/man1/clearwarden.1.gz ./usr/lib/systemd/user/clearwarden.service \
    ./usr/lib/systemd/user/clearwarden.timer ./usr/lib/systemd/system/clearwarden-boot.service \
    ./usr/lib/systemd/system/clearwarden@.service ./usr/lib/systemd/system/clearwarden@.timer \
    ./usr/share/doc/clearwarden/README.md.gz ./usr/share/doc/clearwarden/changelog.gz \
    ./usr/share/doc/clearwarden/departures.md.gz \
    ./usr/share/doc/clearwarden/copyright ./usr/share/doc/clearwarden/README.Debian; do
  grep -qx -- "$file" "$work/contents" || fail "package lacks $file"
done
grep -q '^\./usr/local/\|/_CPack_Packages/\|/build' "$work/contents" &&
  fail "package holds a path of the build machine: $(grep '^\./usr/local/\|/_CPack_Packages/\|/build' "$work/contents")"

root=$work/root
dpkg-deb --extract "$deb" "$root"
for unit in user/clearwarden.service user/clearwarden.timer system/clearwarden-boot.service \
    system/clearwarden@.service system/clearwarden@.timer; do
  cmp -s "$root/usr/lib/systemd/$unit" "$source_dir/packaging/systemd/$(basename "$unit")" ||
    fail "packaged $unit differs from the source's"
done
# The man page is the source's with the version filled in.
sed "s/@PROJECT_VERSION@/$version/g" "$source_dir/docs/clearwarden.1" >"$work/clearwarden.1"
grep -q "\"Clearwarden $version\"" "$work/clearwarden.1" || fail "man page does not name $version"
gzip -dc "$root/usr/share/man/man1/clearwarden.1.gz" | cmp -s - "$work/clearwarden.1" ||
  fail "packaged man page differs from docs/clearwarden.1"
gzip -dc "$root/usr/share/doc/clearwarden/README.md.gz" | cmp -s - "$source_dir/README.md" ||
  fail "packaged README.md differs from the source's"

dpkg-deb --control "$deb" "$work/control"
for script in postinst prerm postrm; do
  [[ -x $work/control/$script ]] || fail "package lacks an executable $script"
done

# The packaged program, unpacked: /usr stands at $root/usr, /var/lib at $work/var/lib.
boot_unit=$root/usr/lib/systemd/system/clearwarden-boot.service
mapfile -t unit_env < <(unit_environment "$boot_unit" /root) || exit 1
env_args=()
for assignment in "${unit_env[@]}"; do
  name=${assignment%%=*}
  value=${assignment#*=}
  case $value in
    /usr/*) value=$root$value ;;
    /var/lib/*) value=$work$value ;;
  esac
  env_args+=("$name=$value")
done
for state_dir in $(unit_value "$boot_unit" StateDirectory); do
  mkdir -p "$work/var/lib/$state_dir"
done
state=$work/var/lib/clearwarden
mkdir -p "$work/run"
# Started the way the unit starts it: through the packaged clearwarden-unit-run.
words=$(unit_command "$boot_unit" ExecStart /var/lib) || exit 1
[[ $words == /usr/libexec/clearwarden/clearwarden-unit-run$'\n'/usr/bin/clearwarden ]] ||
  fail "boot unit: ExecStart= is not clearwarden-unit-run and the program: $words"
[[ $(stat -c %a "$root/usr/libexec/clearwarden/clearwarden-unit-run") == 755 ]] ||
  fail "clearwarden-unit-run is not mode 755 in the package"
launcher=("$root/usr/libexec/clearwarden/clearwarden-unit-run")
check_cycle "$root/usr/bin/clearwarden" "$state" "$state/WINDOWS/TEMP" "$work/outside" \
  "$work/run" "${env_args[@]}"

dpkg-deb --field "$deb"
echo "package $(basename "$deb") checked"
