#!/usr/bin/env bash
# The installed units on a full disk, run step by step as systemd runs them: the state
# folders of StateDirectory=, the environment of Environment= (and, for the template, of
# its EnvironmentFile=), then ExecCondition=, ExecStartPre= and ExecStart= in turn, each
# of which must succeed for the next to run. Drive C: and the folder kept clean share one
# small tmpfs, which is full when the second run starts: the check before the run lets it
# start, and the run deletes the entries that the first run recorded. The tmpfs is mounted
# in a mount namespace of this test's own (unshare -m), which needs root.
# Usage: full_disk_units.sh PREFIX WORK_DIR
set -uo pipefail
source "$(dirname "$0")/lib.sh"
if [[ ${1-} != --inside ]]; then
  ((EUID == 0)) || skip "a tmpfs needs root to be mounted"
  command -v unshare >/dev/null || skip "unshare not installed"
  unshare -m --propagation private true 2>/dev/null || skip "no mount namespace can be made here"
  exec unshare -m --propagation private bash "$0" --inside "$@"
fi
shift
prefix=$(realpath -m "$1")
work=$(realpath -m "$2")
rm -rf "$work"
mkdir -p "$work"

# expand TEXT STATE HOME INSTANCE: a unit's words with the specifiers %S, %h, %i and %%,
# the escape \\, and the system state folder /var/lib moved to STATE.
expand() {
  local text=$1 state=$2 home=$3 instance=$4
  [[ $text == *%[^Shi%]* ]] && fail "a specifier this test does not expand: $text"
  text=${text//\\\\/\\}
  text=${text//%S/$state}
  text=${text//%h/$home}
  text=${text//%i/$instance}
  text=${text//%%/%}
  text=${text//\/var\/lib\//$state/}
  printf '%s\n' "$text"
}

# step UNIT KEY STATE HOME INSTANCE: runs the unit's KEY= command with the environment in
# the array `environment`, standard output and error into $work/KEY.out; returns its status.
step() {
  local unit=$1 key=$2 line
  line=$(unit_value "$unit" "$key")
  [[ -n $line ]] || return 0
  local words
  read -r -a words <<<"$(expand "$line" "$3" "$4" "$5")"
  env -i PATH=/usr/bin:/bin "${environment[@]}" "${words[@]}" </dev/null >"$work/$key.out" 2>&1
}

# unit_run UNIT STATE HOME INSTANCE: one start of the unit, step by step. Prints the step
# that failed, if one did, and returns 1 then.
unit_run() {
  local unit=$1 state=$2 home=$3 instance=$4 dir key
  for dir in $(expand "$(unit_value "$unit" StateDirectory)" "" "" "$instance"); do
    mkdir -p -m 0700 "$state/$dir"
  done
  for key in ExecCondition ExecStartPre ExecStart; do
    step "$unit" "$key" "$state" "$home" "$instance" || { echo "$key"; return 1; }
  done
}

# One unit on a tmpfs of its own: STATE (the %S of the unit) and HOME both on it. With
# METRICS, the conf file names a metrics file in a folder on the same tmpfs too: written
# after the deletions, which made room for it.
#   try_unit NAME UNIT INSTANCE TEMP_FOLDER(relative to the tmpfs) [CONF_LINE [METRICS]]
try_unit() {
  local name=$1 unit=$2 instance=$3 temp_relative=$4 conf=${5-} metrics=${6-}
  local disk=$work/$name
  mkdir -p "$disk"
  mount -t tmpfs -o size=512k tmpfs "$disk" || fail "$name: tmpfs cannot be mounted"
  local state=$disk/state home=$disk/home
  mkdir -p "$state" "$home"
  environment=()
  local line value
  while IFS= read -r line; do
    case $line in Environment=*) ;; *) continue ;; esac
    value=${line#Environment=}
    environment+=("$(expand "$value" "$state" "$home" "$instance")")
  done <"$unit"
  # The user unit leaves drive C: on its default under HOME.
  # Every line of the log, which this test reads (a file gets only warnings by default).
  environment+=("HOME=$home" "CLEARWARDEN_DRIVE_Z=$prefix/libexec/clearwarden"
    CLEARWARDEN_LOG_LEVEL=info)
  if [[ -n $conf ]]; then
    # The template's EnvironmentFile=, one assignment a line.
    [[ $(unit_value "$unit" EnvironmentFile) == /etc/clearwarden/%i.conf ]] ||
      fail "$name: EnvironmentFile= is not /etc/clearwarden/%i.conf"
    environment+=("$(expand "$conf" "$state" "$home" "$instance")")
  fi
  local metrics_file=''
  if [[ -n $metrics ]]; then
    metrics_file=$disk/metrics/clearwarden-$instance.prom
    mkdir -p "$disk/metrics"
    environment+=("CLEARWARDEN_METRICS=$metrics_file")
  fi
  for dir in $(expand "$(unit_value "$unit" StateDirectory)" "" "" "$instance"); do mkdir -p -m 0700 "$state/$dir"; done
  # The template's settings file names S:, written once by the administrator.
  [[ -n $conf ]] && printf 'S:\\\r\n' >"$state/clearwarden-instances/$instance/CLWARDEN.DIR"
  local temp=$disk/$temp_relative
  mkdir -p "$temp/TREE/SUB"
  for i in $(seq 1 20); do head -c 4096 /dev/zero >"$temp/FILE$i.BIN"; done
  head -c 8192 /dev/zero >"$temp/TREE/SUB/INNER.BIN"
  # The first start records them (and creates the default drive C: of the user unit).
  failed=$(unit_run "$unit" "$state" "$home" "$instance") ||
    fail "$name: the first start failed at $failed: $(cat "$work/$failed.out")"
  [[ -e $temp/FILE1.BIN ]] || fail "$name: the first start deleted what it had not recorded"
  if [[ -n $metrics_file ]]; then
    # Labelled with the instance by the template itself.
    grep -qxF "clearwarden_run_cleaning{instance=\"$instance\",state=\"done\"} 1" "$metrics_file" ||
      fail "$name: the first start wrote no metrics of instance $instance: $(cat "$metrics_file" 2>&1)"
  fi
  # A day later, as the timer would start it: the mark of the last start lies in the past.
  find "$state" -name '*last-run' -exec touch -d '2 hours ago' {} +
  sleep 1
  # The disk is full: a filler outside the folder kept clean takes every free block.
  head -c $((1024 * 1024)) /dev/zero >"$disk/filler" 2>/dev/null
  (($(stat -f -c %a "$disk") == 0)) || fail "$name: the tmpfs is not full"
  # Asked as a person asks it, the check says that it does not work: the disk is full.
  out=$(env -i PATH=/usr/bin:/bin "${environment[@]}" "$prefix/bin/clearwarden-check" --quiet 2>&1)
  (($? == 1)) && [[ $out == *") is full: "* ]] ||
    fail "$name: the check for people does not say the drive is full: $out"
  failed=$(unit_run "$unit" "$state" "$home" "$instance")
  local status=$?
  ((status == 0)) || [[ $failed == ExecStart ]] ||
    fail "$name: the start on a full disk failed at $failed: $(cat "$work/$failed.out")"
  for i in $(seq 1 20); do
    [[ -e $temp/FILE$i.BIN ]] && fail "$name: FILE$i.BIN, recorded, was not deleted: $(cat "$work/ExecStart.out")"
  done
  [[ -e $temp/TREE ]] && fail "$name: TREE, recorded, was not deleted: $(cat "$work/ExecStart.out")"
  grep -q "^clearwarden: summary: deleted 20 files and 1 tree " "$work/ExecStart.out" ||
    fail "$name: no summary of the deletions: $(cat "$work/ExecStart.out")"
  if [[ -n $metrics_file ]]; then
    # The deletions made room for the new metrics: they count them; nothing is left beside.
    grep -qxF "clearwarden_deleted_files_total{instance=\"$instance\"} 20" "$metrics_file" ||
      fail "$name: the metrics do not count the deletions: $(cat "$metrics_file" 2>&1)"
    [[ $(ls -A "$disk/metrics") == "clearwarden-$instance.prom" ]] ||
      fail "$name: more than the metrics file in its folder: $(ls -A "$disk/metrics")"
  fi
  echo "ok $name: a full disk, the recorded entries deleted ($(grep '^clearwarden: summary' "$work/ExecStart.out"))"
  umount "$disk"
}

system=$prefix/lib/systemd/system
try_unit boot "$system/clearwarden-boot.service" "" state/clearwarden/WINDOWS/TEMP
try_unit template "$system/clearwarden@.service" scratch scratch \
  "CLEARWARDEN_DRIVE_S=%h/../scratch" metrics
try_unit user "$prefix/lib/systemd/user/clearwarden.service" "" \
  home/.local/share/clearwarden/drive_c/WINDOWS/TEMP
