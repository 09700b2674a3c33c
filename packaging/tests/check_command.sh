#!/usr/bin/env bash
# The read-only companion clearwarden-check in the package unpacked by
# packaging.deb_policy: an executable in /usr/bin with its man page, which renders
# without a single warning. Usage: check_command.sh TARGET_EXISTS ROOT.
# Skipped (77) while the build has no target clearwarden-check, or without groff.
set -uo pipefail
exists=$1
root=$2
source "$(dirname "$0")/lib.sh"
((exists)) || skip "no target clearwarden-check in this build yet"
command -v groff >/dev/null || skip "groff not installed"
[[ -d $root ]] || fail "no unpacked package at $root (packaging.deb_policy did not run?)"
[[ -x $root/usr/bin/clearwarden-check ]] || fail "package lacks usr/bin/clearwarden-check"
page=$root/usr/share/man/man1/clearwarden-check.1.gz
[[ -f $page ]] || fail "package lacks usr/share/man/man1/clearwarden-check.1.gz"
out=$(gzip -dc "$page" | groff -man -ww -z 2>&1) || fail "groff failed: $out"
[[ -z $out ]] || fail "groff warns on clearwarden-check(1): $out"
echo "clearwarden-check and its man page are packaged"
