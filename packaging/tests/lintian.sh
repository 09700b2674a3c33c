#!/usr/bin/env bash
# lintian --pedantic on the package that packaging.deb_policy built: no error, no warning,
# no unneeded .comment section, no override that matches nothing (each override in
# packaging/debian/lintian-overrides says why it is there). Other information tags are
# printed, and pass.
# Usage: lintian.sh DEB_DIR. Skipped (77) without lintian (package lintian).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
command -v lintian >/dev/null || skip "lintian not installed"
shopt -s nullglob
debs=("$1"/clearwarden_*.deb)
((${#debs[@]} == 1)) || fail "expected one clearwarden_*.deb in $1, found ${#debs[@]}"
# Run as root (CI), lintian says that it would rather not be; that line is no finding.
output=$(lintian --pedantic --display-info --show-overrides "${debs[0]}" 2>&1 |
  grep -v '^running with root privileges is not recommended!$')
status=${PIPESTATUS[0]}
printf '%s\n' "$output"
((status == 0 || status == 2)) || fail "lintian itself failed (status $status)"
findings=$(printf '%s\n' "$output" | grep -E '^[EW]: |unused-override|binary-has-unneeded-section')
[[ -z $findings ]] || fail "lintian: $findings"
echo "lintian --pedantic: no error, no warning, no unused override"
