# Shared by the packaging tests: reading a unit's environment and checking the program's
# two-run cycle on a folder.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# skip REASON: ends the test as skipped (status 77), saying why. ctest shows nothing that a
# skipped test prints, so the reason also goes to the file CLEARWARDEN_SKIP_NOTE names (set
# for each test in packaging/CMakeLists.txt), which ctest prints once the tests have run.
skip() {
  echo "$*: skipped"
  if [[ -n ${CLEARWARDEN_SKIP_NOTE-} ]]; then
    mkdir -p "$(dirname "$CLEARWARDEN_SKIP_NOTE")"
    printf '%s\n' "$*" >"$CLEARWARDEN_SKIP_NOTE"
  fi
  exit 77
}

# unit_environment FILE HOME: prints the unit's Environment= assignments, one a line, as
# systemd would pass them: one assignment per line, optionally in double quotes, with the
# escape \\ for a backslash and the specifier %h for the home folder. Any other form fails,
# so that a unit this reader does not understand cannot pass unnoticed.
unit_environment() {
  local file=$1 home=$2 line value
  while IFS= read -r line; do
    case $line in
      Environment=*) value=${line#Environment=} ;;
      *) continue ;;
    esac
    if [[ $value == \"*\" ]]; then
      value=${value#\"}
      value=${value%\"}
    elif [[ $value == *[[:space:]]* ]]; then
      fail "$file: more than one assignment on a line: $line"
    fi
    [[ $value =~ ^[A-Z_][A-Z0-9_]*= ]] || fail "$file: not an assignment: $line"
    [[ $value == *%[^h%]* ]] && fail "$file: a specifier this test does not expand: $line"
    # No other escape than \\ may appear: systemd ignores a line with an unknown one.
    local rest=${value//\\\\/}
    [[ $rest == *\\* ]] && fail "$file: an escape other than \\\\: $line"
    value=${value//\\\\/\\}
    value=${value//%h/$home}
    value=${value//%%/%}
    printf '%s\n' "$value"
  done <"$file"
}

# unit_value FILE KEY: the value of the last KEY= line of the unit.
unit_value() {
  sed -n "s/^$2=//p" "$1" | tail -n 1
}

# unit_command FILE KEY STATE: the words of the unit's last KEY= command line, one a line,
# with the specifier %S (the state folder root) as STATE. Fails on any other specifier,
# on quotes or escapes and on a command prefix (such as "-"), which it does not read.
unit_command() {
  local file=$1 key=$2 state=$3 line word
  line=$(unit_value "$file" "$key")
  [[ -n $line ]] || fail "$file: no $key="
  [[ $line == *[\\\"\']* ]] && fail "$file: $key= with quotes or escapes: $line"
  [[ $line == [/]* ]] || fail "$file: $key= does not start with an absolute path: $line"
  local words
  read -r -a words <<<"$line"
  for word in "${words[@]}"; do
    [[ $word == *%[^S]* ]] && fail "$file: a specifier this test does not expand: $line"
    printf '%s\n' "${word//%S/$state}"
  done
}

# The words that come before PROGRAM on the command line of run_program: empty for the
# program itself, or a unit's ExecStart= up to the program, such as clearwarden-unit-run.
launcher=()

# run_program PROGRAM OUTPUT ASSIGNMENT...: one run with exactly the given environment
# (plus PATH), no standard input, standard output into OUTPUT, its log into OUTPUT.err,
# and no controlling terminal, as under systemd, started through "${launcher[@]}". Its
# exit status must be 0 and its log must end with a summary that says no stop. A
# launcher drops the screen's lines; without one, they must show the whole run.
run_program() {
  local program=$1 output=$2
  shift 2
  local detach=()
  command -v setsid >/dev/null && detach=(setsid -w)
  # An entry born in the clock tick in which a listing begins counts as a newcomer, kept for
  # one more run: let the tick of the entries made just before pass first.
  sleep 0.02
  # Every line of the log, which these tests read (a file gets only warnings by default).
  "${detach[@]}" env -i PATH=/usr/bin:/bin CLEARWARDEN_LOG_LEVEL=info "$@" "${launcher[@]}" \
    "$program" </dev/null \
    >"$output" 2>"$output.err"
  local status=$?
  ((status == 0)) || fail "$program exited with status $status: $(cat "$output.err")"
  local summary
  summary=$(grep '^clearwarden: summary: ' "$output.err" | tail -n 1)
  [[ -n $summary && $summary != *"cleaning stopped: "* ]] ||
    fail "the run's log ends with no summary, or says cleaning was stopped: $(cat "$output.err")"
  if ((${#launcher[@]} == 0)); then
    grep -q "Clearwarden 1.0" "$output" || fail "no title bar in $output"
    grep -q "Resetting index..." "$output" || fail "run did not reach the index rebuild: $output"
    grep -q "Something has gone terribly awry" "$output" && fail "fatal screen in $output"
  else
    [[ -s $output ]] && fail "the launcher passed the screen's lines on: $output"
  fi
  return 0
}

# fill_folder DIR OUTSIDE: puts one entry of every kind into DIR; OUTSIDE is a file that
# a symbolic link in DIR points to.
fill_folder() {
  local dir=$1 outside=$2
  mkdir -p "$dir/sub/deeper/deepest"
  echo one >"$dir/plain.txt"
  echo two >"$dir/A long name with blanks.data"
  echo three >"$dir/sub/deeper/deepest/file"
  echo four >"$dir/sub/.hidden-inside"
  echo five >"$dir/sub/deeper/read-only-inside"
  chmod a-w "$dir/sub/deeper/read-only-inside"
  echo six >"$dir/kept-read-only.txt"
  chmod a-w "$dir/kept-read-only.txt"
  echo seven >"$dir/.hidden"
  echo outside >"$outside"
  ln -s "$outside" "$dir/link-out"
  mkfifo "$dir/fifo"
}

# check_cycle PROGRAM STATE DIR OUTSIDE WORK ASSIGNMENT...: DIR must be what the settings
# file in STATE (drive C:) names. Checks that the first run deletes nothing, the second
# deletes what the first saw (and only that), and the third what appeared in between.
check_cycle() {
  local program=$1 state=$2 dir=$3 outside=$4 work=$5
  shift 5
  fill_folder "$dir" "$outside"

  run_program "$program" "$work/run1.out" "$@"
  for entry in plain.txt "A long name with blanks.data" sub kept-read-only.txt .hidden \
      link-out fifo; do
    [[ -e $dir/$entry || -L $dir/$entry ]] || fail "run 1 deleted $entry"
  done
  [[ -f $state/CLWARDEN.IDX ]] || fail "run 1 wrote no index file"
  grep -q $'^PLAIN.TXT\r$' "$state/CLWARDEN.IDX" || fail "index of run 1 lacks PLAIN.TXT"
  grep -q $'^SUB\\\\\r$' "$state/CLWARDEN.IDX" || fail "index of run 1 lacks SUB\\"
  grep -q $'^LINK-OUT\r$' "$state/CLWARDEN.IDX" || fail "index of run 1 lacks LINK-OUT"
  grep -q $'^FIFO\r$' "$state/CLWARDEN.IDX" && fail "index of run 1 names the FIFO"
  [[ -e $state/CLWARDEN.\$\$\$ ]] && fail "the listing file was left behind"

  echo late >"$dir/late.txt"
  run_program "$program" "$work/run2.out" "$@"
  for entry in plain.txt "A long name with blanks.data" sub link-out; do
    [[ -e $dir/$entry || -L $dir/$entry ]] && fail "run 2 left $entry, which run 1 saw"
  done
  grep -qx "clearwarden: deleted $dir/plain.txt" "$work/run2.out.err" ||
    fail "run 2's log does not say it deleted plain.txt: $(cat "$work/run2.out.err")"
  [[ -f $dir/kept-read-only.txt ]] || fail "run 2 deleted a read-only file"
  [[ -f $dir/.hidden ]] || fail "run 2 deleted a hidden file"
  [[ -p $dir/fifo ]] || fail "run 2 deleted the FIFO"
  [[ -f $dir/late.txt ]] || fail "run 2 deleted late.txt, which appeared after run 1"
  [[ $(cat "$outside") == outside ]] || fail "run 2 touched the target of a link"
  grep -q $'^LATE.TXT\r$' "$state/CLWARDEN.IDX" || fail "index of run 2 lacks LATE.TXT"

  run_program "$program" "$work/run3.out" "$@"
  [[ -e $dir/late.txt ]] && fail "run 3 left late.txt, which run 2 saw"
  [[ -f $dir/kept-read-only.txt && -f $dir/.hidden && -p $dir/fifo ]] ||
    fail "run 3 deleted what it must keep"
  [[ -f $outside ]] || fail "run 3 deleted the target of a link"
  return 0
}

# check_dep5 FILE WORK: checks that FILE is a machine-readable copyright file (DEP-5): a
# header paragraph with the format's URL in Format:, then Files paragraphs each with
# Files:, Copyright: and License:, and stand-alone License paragraphs giving the text of
# every licence that a Files paragraph only names. Each line is a "Field: value" line or
# a continuation line starting with a blank; fields appear once per paragraph. The
# licence names of the Files paragraphs go to WORK/licences, one a line. Fails on the
# first fault, naming it; the only licence accepted is Expat, this format's name for MIT.
check_dep5() {
  local file=$1 work=$2
  mkdir -p "$work"
  awk -v out="$work/licences" '
    function fault(msg) { printf "FAIL: %s:%d: %s\n", FILENAME, FNR, msg > "/dev/stderr"; bad = 1; exit 1 }
    function end_paragraph() {
      if (!n) return
      paragraphs++
      if (paragraphs == 1) {
        if (field["Format"] != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
          fault("header paragraph: Format: is not the DEP-5 URL: [" field["Format"] "]")
        if ("Files" in field) fault("header paragraph holds Files:")
      } else if ("Files" in field) {
        if (!("Copyright" in field) || !("License" in field))
          fault("Files paragraph without Copyright: or License:")
        if (field["Copyright"] == "" && lines["Copyright"] == 0) fault("empty Copyright:")
        files++
        if (files == 1 && field["Files"] != "*") fault("the first Files paragraph is not Files: *")
        named[field["License"]] = 1
        if (lines["License"] > 0) texts[field["License"]] = 1
        print field["License"] > out
      } else if ("License" in field) {
        for (f in field) if (f != "License" && f != "Comment") fault("stand-alone License paragraph holds " f ":")
        if (lines["License"] == 0) fault("stand-alone License paragraph without text")
        texts[field["License"]] = 1
      } else {
        fault("paragraph is neither Files nor License")
      }
      delete field; delete lines; n = 0; last = ""
    }
    /^[ \t]*$/ { end_paragraph(); next }
    /^[ \t]/ {
      if (last == "") fault("continuation line outside a field")
      lines[last]++
      next
    }
    /^[A-Za-z][A-Za-z0-9-]*:/ {
      name = $0; sub(/:.*/, "", name)
      value = $0; sub(/^[^:]*:[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
      if (name in field) fault("field " name ": twice in a paragraph")
      field[name] = value; lines[name] = 0; last = name; n++
      next
    }
    { fault("neither a field nor a continuation line: " $0) }
    END {
      if (bad) exit 1
      end_paragraph()
      if (paragraphs < 2 || files < 1) fault("no Files paragraph")
      for (l in named) if (!(l in texts)) fault("licence " l " has no text")
    }' "$file" || return 1
  [[ $(sort -u "$work/licences") == Expat ]] ||
    fail "$file: licences $(sort -u "$work/licences" | tr '\n' ' ')rather than Expat (MIT)"
}
