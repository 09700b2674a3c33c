#!/usr/bin/env bash
# The man page renders without a single warning, and has the sections a user looks for.
# Usage: man_page.sh PAGE. Skipped (77) when neither groff nor man is installed.
set -uo pipefail
page=$1
source "$(dirname "$0")/lib.sh"

for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
  grep -q "^\.SH \"\?$section\"\?$" "$page" || fail "no section $section"
done

checked=0
if command -v groff >/dev/null; then
  out=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $out"
  [[ -z $out ]] || fail "groff warns: $out"
  checked=1
fi
if command -v man >/dev/null; then
  out=$(MANWIDTH=80 man -l --warnings "$page" 2>&1 >/dev/null) || fail "man failed: $out"
  [[ -z $out ]] || fail "man warns: $out"
  checked=1
fi
((checked)) || skip "neither groff nor man installed"
echo "man page renders without warnings"
