#!/usr/bin/env bash
# systemd-analyze accepts the installed units, with and without the example drop-ins,
# without a single warning, and the boot service stays confined. The units are the ones
# installed under PREFIX by packaging.install_and_run, whose ExecStart= names the program
# installed there, so nothing needs to be installed in /usr.
# Usage: systemd_units.sh PREFIX EXAMPLES WORK_DIR. Skipped (77) without systemd-analyze.
set -uo pipefail
prefix=$(realpath -m "$1")
examples=$2
work=$(realpath -m "$3")
source "$(dirname "$0")/lib.sh"
command -v systemd-analyze >/dev/null || skip "systemd-analyze not installed"

rm -rf "$work"
mkdir -p "$work/runtime" "$work/system/clearwarden-boot.service.d" \
  "$work/user/clearwarden.service.d"
chmod 700 "$work/runtime"
system_unit=$prefix/lib/systemd/system/clearwarden-boot.service
user_units=("$prefix/lib/systemd/user/clearwarden.service" "$prefix/lib/systemd/user/clearwarden.timer")
template_units=("$prefix/lib/systemd/system/clearwarden@.service" "$prefix/lib/systemd/system/clearwarden@.timer")
[[ -f $system_unit && -f ${user_units[0]} && -f ${user_units[1]} && -f ${template_units[0]} &&
  -f ${template_units[1]} ]] || fail "units not installed under $prefix"

# Documentation=man:clearwarden(1) is checked against the installed page when man exists.
man_check=--man=no
command -v man >/dev/null && man_check=--man=yes
export MANPATH=$prefix/share/man
export XDG_RUNTIME_DIR=$work/runtime

verify() {
  local out
  out=$(systemd-analyze "$@" 2>&1) || fail "systemd-analyze $*: $out"
  [[ -z $out ]] || fail "systemd-analyze $* warns: $out"
}
verify verify "$man_check" "$system_unit"
verify --user verify "$man_check" "${user_units[@]}"
# The templates as two instances would load them, for two folders of a server.
mkdir -p "$work/template"
cp "${template_units[@]}" "$work/template/"
for name in scratch builds; do
  verify verify "$man_check" "$work/template/clearwarden@$name.service" \
    "$work/template/clearwarden@$name.timer"
done
grep -qx 'EnvironmentFile=/etc/clearwarden/%i.conf' "${template_units[0]}" ||
  fail "the template does not take its drives from /etc/clearwarden/%i.conf"
grep -qx 'Environment=CLEARWARDEN_METRICS_INSTANCE=%i' "${template_units[0]}" ||
  fail "the template does not label its metrics with its instance"
for setting in OnCalendar=daily Persistent=true; do
  grep -qx "$setting" "${template_units[1]}" || fail "the template timer lacks $setting"
done

# The same units with the example drop-ins beside them.
cp "$system_unit" "$work/system/"
cp "$examples/clearwarden-boot-scratch.conf" "$work/system/clearwarden-boot.service.d/scratch.conf"
verify verify "$man_check" "$work/system/clearwarden-boot.service"
cp "${user_units[@]}" "$work/user/"
cp "$examples/clearwarden-user-scratch.conf" "$work/user/clearwarden.service.d/scratch.conf"
verify --user verify "$man_check" "$work/user/clearwarden.service" "$work/user/clearwarden.timer"

# Both services check the configuration first with the companion installed beside the
# program, which changes nothing, so that a broken one fails the unit with its reason.
for unit in "$system_unit" "${user_units[0]}" "${template_units[0]}"; do
  grep -qx "ExecStartPre=$prefix/bin/clearwarden-check --quiet --before-run" "$unit" ||
    fail "$unit does not run $prefix/bin/clearwarden-check --quiet --before-run before the run"
done
[[ -x $prefix/bin/clearwarden-check ]] || fail "clearwarden-check not installed in $prefix/bin"

# The boot service runs as root: the settings that keep a mis-set drive mapping from
# emptying system folders must be there, and its overall exposure must stay at most 2.0
# ("OK") by systemd's own measure.
for setting in ProtectSystem=strict ProtectHome=yes PrivateTmp=yes NoNewPrivileges=yes; do
  grep -qx "$setting" "$system_unit" || fail "boot service lacks $setting"
done
grep -q '^ReadWritePaths=' "$system_unit" &&
  fail "boot service makes a folder writable out of the box; that belongs in a drop-in"
# Every shipped service by systemd's own measure of exposure, printed: the boot service at
# most 2.0, the template at most 5.0. The user service takes only what a user's manager
# applies without privileges and without a user namespace (see the comment in the unit):
# system-call filters and no new privileges, which bring it from 9.4 to 5.9; anything
# more fails the unit or makes the run refuse the user's home. It must stay at 5.9 or
# better.
if [[ $(systemd-analyze security --help 2>/dev/null) == *--offline* ]]; then
  score() {
    local limit=$1 what=$2
    shift 2
    local out
    out=$(systemd-analyze "$@" 2>&1)
    local status=$?
    echo "$what: $(tail -n 1 <<<"$out")"
    ((status == 0)) || fail "$what: exposure above $((limit / 10)).$((limit % 10)): $(tail -n 1 <<<"$out")"
  }
  score 20 "clearwarden-boot.service" security --offline=yes --threshold=20 "$system_unit"
  score 50 "clearwarden@scratch.service" security --offline=yes --threshold=50 \
    "$work/template/clearwarden@scratch.service"
  score 59 "clearwarden.service (user)" --user security --offline=yes --threshold=59 \
    "${user_units[0]}"
fi
echo "units verified"
