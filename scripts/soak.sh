#!/usr/bin/env bash
# An hour (SOAK_SECONDS) of logged polling at 100 ms against the simulator with
# random faults; prints the figures and whether the program survived.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null || exit 1
build/bench/bench_soak --seconds "${SOAK_SECONDS:-3600}" --seed "${SOAK_SEED:-1}"
rc=$?
case $rc in
  0) echo "crashes: none" ;;
  2) echo "crashes: none; torn log lines found" ;;
  *) echo "the run ended abnormally (exit $rc)" ;;
esac
exit $rc
