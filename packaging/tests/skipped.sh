#!/usr/bin/env bash
# A test that this build cannot run: skipped (77), saying why. Usage: skipped.sh REASON.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
skip "$1"
