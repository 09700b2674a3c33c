#!/usr/bin/env bash
# The alert of the README's "Metrics for monitoring" (its ```yaml block) is a rule file that
# promtool accepts, and it fires, with its summary, for an instance that has not cleaned
# for two days or never has, and not for one that cleaned an hour ago. Skipped (77)
# without promtool.
# Usage: alert_rule.sh README PROMTOOL WORK_DIR
set -uo pipefail
readme=$1
promtool=$2
work=$(realpath -m "$3")
source "$(dirname "$0")/lib.sh"
[[ -n $promtool && -x $promtool ]] ||
  skip "promtool not found (tools/setup ci takes it out of Debian's prometheus package)"
rm -rf "$work"
mkdir -p "$work"
awk '/^### Metrics for monitoring$/ { inside = 1; next }
  inside && /^#/ { exit }
  inside && /^```yaml$/ { block = 1; next }
  block && /^```$/ { exit }
  block { print }' "$readme" >"$work/rules.yml"
[[ -s $work/rules.yml ]] || fail "no yaml block in the README's Metrics for monitoring"
out=$("$promtool" check rules "$work/rules.yml" 2>&1) || fail "promtool check rules: $out"

# Three instances behind one scrape, scraped each minute (a sample older than five minutes
# is no sample at all): one cleans all the time, one cleaned an hour in and never again,
# one never cleaned (0). At 40 hours none has gone two days
# without a clean; at 72 hours the two that stopped have, for more than the rule's hour.
cat >"$work/tests.yml" <<'TESTS'
rule_files: [rules.yml]
evaluation_interval: 1m
tests:
  - interval: 1m
    input_series:
      - series: 'clearwarden_last_clean_timestamp_seconds{instance="host:9100",exported_instance="busy"}'
        values: '0+60x4320'
      - series: 'clearwarden_last_clean_timestamp_seconds{instance="host:9100",exported_instance="stopped"}'
        values: '3600x4320'
      - series: 'clearwarden_last_clean_timestamp_seconds{instance="host:9100",exported_instance="never"}'
        values: '0x4320'
    alert_rule_test:
      - eval_time: 40h
        alertname: ClearwardenNoCleanRun
        exp_alerts: []
      - eval_time: 72h
        alertname: ClearwardenNoCleanRun
        exp_alerts:
          - exp_labels: {instance: "host:9100", exported_instance: stopped}
            exp_annotations: {summary: "stopped on host:9100: no clean run for two days"}
          - exp_labels: {instance: "host:9100", exported_instance: never}
            exp_annotations: {summary: "never on host:9100: no clean run for two days"}
TESTS
out=$(cd "$work" && "$promtool" test rules tests.yml 2>&1) || fail "promtool test rules: $out"
echo "the README's alert rule fires as it says"
