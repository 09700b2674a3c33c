#!/usr/bin/env bash
# Installs the build under a prefix in the build tree and checks the installed layout,
# then runs the installed program through its two-run cycle with the environment of each
# installed unit, the way systemd would start it, but without root and without systemd:
#   - the boot service, with its state folder and the example drop-in's drive S:, both
#     moved into this test's folder;
#   - the user service, with drive C: on its default under a home folder of this test.
# Usage: install_and_run.sh BUILD_DIR WORK_DIR
set -uo pipefail
build=$1
work=$(realpath -m "$2")
source "$(dirname "$0")/lib.sh"
examples=$(cd "$(dirname "$0")/../examples" && pwd)

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  fail "cmake --install failed: $(cat "$work/install.log")"

for file in bin/clearwarden bin/clearwarden-check libexec/clearwarden/command libexec/clearwarden/clearwarden-unit-run; do
  [[ -x $prefix/$file ]] || fail "not installed: $file"
done
for file in lib/systemd/user/clearwarden.service lib/systemd/user/clearwarden.timer \
    lib/systemd/system/clearwarden-boot.service share/doc/clearwarden/README.Debian \
    share/doc/clearwarden/examples/clearwarden-boot-scratch.conf \
    share/doc/clearwarden/examples/clearwarden-user-scratch.conf; do
  [[ -f $prefix/$file ]] || fail "not installed: $file"
done
[[ -f $prefix/share/man/man1/clearwarden.1.gz || -f $prefix/share/man/man1/clearwarden.1 ]] ||
  fail "man page not installed"
[[ -f $prefix/share/doc/clearwarden/changelog.gz || -f $prefix/share/doc/clearwarden/changelog ]] ||
  fail "changelog not installed"
[[ -f $prefix/share/doc/clearwarden/README.md.gz || -f $prefix/share/doc/clearwarden/README.md ]] ||
  fail "README.md not installed"
[[ -f $prefix/share/doc/clearwarden/copyright ]] || fail "copyright file not installed"

user_unit=$prefix/lib/systemd/user/clearwarden.service
boot_unit=$prefix/lib/systemd/system/clearwarden-boot.service
wrapper=$prefix/libexec/clearwarden/clearwarden-unit-run
# Each unit starts the installed program through the installed clearwarden-unit-run; the
# user unit also marks each run's start in its state folder and checks it first.
words=$(unit_command "$boot_unit" ExecStart /var/lib) || exit 1
[[ $words == "$wrapper"$'\n'"$prefix/bin/clearwarden" ]] ||
  fail "boot unit: ExecStart= is not the installed wrapper and program: $words"
user_state=$work/user/state
words=$(unit_command "$user_unit" ExecStart "$user_state") || exit 1
[[ $words == "$wrapper"$'\n'--stamp$'\n'"$user_state/clearwarden/last-run"$'\n'"$prefix/bin/clearwarden" ]] ||
  fail "user unit: ExecStart= is not the installed wrapper with a stamp and program: $words"
mapfile -t user_start <<<"$words"
words=$(unit_command "$user_unit" ExecCondition "$user_state") || exit 1
[[ $words == "$wrapper"$'\n'--due$'\n'"$user_state/clearwarden/last-run" ]] ||
  fail "user unit: ExecCondition= does not check the stamp of ExecStart=: $words"
mapfile -t user_condition <<<"$words"
[[ $(unit_value "$user_unit" StateDirectory) == clearwarden ]] ||
  fail "user unit: no StateDirectory=clearwarden for its stamp"

# The boot service. Its drive C: is its StateDirectory= under /var/lib; here the state
# folders are created under this test's folder instead, as systemd would create them.
boot=$work/boot
varlib=$boot/var/lib
for state_dir in $(unit_value "$boot_unit" StateDirectory); do
  mkdir -p "$varlib/$state_dir"
done
mapfile -t boot_env < <(unit_environment "$boot_unit" /root; \
  unit_environment "$examples/clearwarden-boot-scratch.conf" /root) || exit 1
env_args=()
for assignment in "${boot_env[@]}"; do
  case $assignment in
    CLEARWARDEN_DRIVE_C=/var/lib/*) assignment=CLEARWARDEN_DRIVE_C=$varlib/${assignment#CLEARWARDEN_DRIVE_C=/var/lib/} ;;
    CLEARWARDEN_DRIVE_C=*) fail "boot unit: drive C: is not under /var/lib: $assignment" ;;
    CLEARWARDEN_DRIVE_S=*) assignment=CLEARWARDEN_DRIVE_S=$boot/scratch ;;
  esac
  env_args+=("$assignment")
done
printf '%s\n' "${env_args[@]}" >"$work/boot.env"
grep -q "^CLEARWARDEN_DRIVE_Z=$prefix/libexec/clearwarden$" "$work/boot.env" ||
  fail "boot unit: drive Z: is not the installed interpreter's folder"
grep -q '^COMSPEC=Z:\\COMMAND$' "$work/boot.env" || fail "boot unit: COMSPEC is not Z:\\COMMAND"
state=$varlib/clearwarden
[[ -d $state ]] || fail "boot unit: no StateDirectory=clearwarden"
grep -q "^CLEARWARDEN_DRIVE_C=$state$" "$work/boot.env" ||
  fail "boot unit: drive C: is not its state folder"

# Out of the box: the program's default folder C:\WINDOWS\TEMP in the state folder.
mkdir -p "$boot/default"
boot_default_env=()
for assignment in "${env_args[@]}"; do
  [[ $assignment == CLEARWARDEN_DRIVE_S=* ]] || boot_default_env+=("$assignment")
done
launcher=("$wrapper")
check_cycle "$prefix/bin/clearwarden" "$state" "$state/WINDOWS/TEMP" "$boot/outside-1" \
  "$boot/default" "${boot_default_env[@]}"
[[ $(cat "$state/CLWARDEN.DIR") == $'C:\\WINDOWS\\TEMP\r' ]] ||
  fail "boot unit: the settings file does not hold the default line"

# With the example drop-in: drive S: on a folder of its own, named in the settings file.
# The old index names entries of the old folder: it goes when the folder changes.
mkdir -p "$boot/scratch" "$boot/dropin"
printf 'S:\\\r\n' >"$state/CLWARDEN.DIR"
rm -f "$state/CLWARDEN.IDX"
check_cycle "$prefix/bin/clearwarden" "$state" "$boot/scratch" "$boot/outside-2" \
  "$boot/dropin" "${env_args[@]}"

# Each unit checks the configuration first with the installed clearwarden-check. With the
# boot unit's environment and the drop-in it passes and says nothing; with the settings
# line ended by LF alone it fails and says why, as the journal would show it.
for unit in "$boot_unit" "$user_unit"; do
  words=$(unit_command "$unit" ExecStartPre /var/lib) || exit 1
  [[ $words == "$prefix/bin/clearwarden-check"$'\n'--quiet$'\n'--before-run ]] ||
    fail "$unit: ExecStartPre= is not the installed clearwarden-check --quiet --before-run: $words"
done
out=$(env -i PATH=/usr/bin:/bin "${env_args[@]}" "$prefix/bin/clearwarden-check" --quiet 2>&1) ||
  fail "boot unit: clearwarden-check fails a working configuration: $out"
[[ -z $out ]] || fail "boot unit: clearwarden-check --quiet says something about a working configuration: $out"
printf 'S:\\\n' >"$state/CLWARDEN.DIR"
out=$(env -i PATH=/usr/bin:/bin "${env_args[@]}" "$prefix/bin/clearwarden-check" --quiet 2>&1)
status=$?
((status == 1)) && [[ $out == *"LF only"* ]] ||
  fail "boot unit: clearwarden-check does not fail a settings line ended by LF (status $status): $out"
printf 'S:\\\r\n' >"$state/CLWARDEN.DIR"

# The user service: drive C: on its default under XDG_DATA_HOME, created by the first run.
user=$work/user
mkdir -p "$user/home" "$user/data"
mapfile -t user_env < <(unit_environment "$user_unit" "$user/home") || exit 1
for assignment in "${user_env[@]}"; do
  [[ $assignment == CLEARWARDEN_DRIVE_C=* ]] && fail "user unit maps drive C:, README says it does not"
done
user_env+=("HOME=$user/home" "XDG_DATA_HOME=$user/data")
drive_c=$user/data/clearwarden/drive_c
# As systemd runs it: StateDirectory= made, then ExecCondition=, then ExecStart=. The
# runs of the cycle below follow each other within seconds, so they run without the
# condition, through ExecStart= alone; the condition itself is checked after them.
mkdir -p "$user_state/clearwarden"
env -i PATH=/usr/bin:/bin "${user_condition[@]}" || fail "user unit: the first run is not due"
launcher=("${user_start[@]:0:3}")
run_program "$prefix/bin/clearwarden" "$user/run0.out" "${user_env[@]}"
[[ -d $drive_c/WINDOWS/TEMP ]] || fail "user unit: the default drive C: was not set up"
[[ -f $user_state/clearwarden/last-run ]] || fail "user unit: the run left no stamp"
env -i PATH=/usr/bin:/bin "${user_condition[@]}" 2>"$user/condition.err" &&
  fail "user unit: a run right after the last one is due"
check_cycle "$prefix/bin/clearwarden" "$drive_c" "$drive_c/WINDOWS/TEMP" "$user/outside" \
  "$user" "${user_env[@]}"

echo "installed layout and two-run cycles under $prefix: ok"
