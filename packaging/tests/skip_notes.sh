#!/usr/bin/env bash
# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): prints why each packaging test that
# skipped did, from the notes they left in NOTES_DIR (lib.sh's skip). Prints nothing when
# none skipped. Usage: skip_notes.sh NOTES_DIR.
shopt -s nullglob
notes=("$1"/*)
((${#notes[@]})) || exit 0
echo "Skipped, and why:"
for note in "${notes[@]}"; do
  printf '\t%s: %s\n' "$(basename "$note")" "$(tr '\n' ' ' <"$note" | sed 's/ *$//')"
done
exit 0
