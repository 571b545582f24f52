#!/usr/bin/env bash
# Runs the fault matrix (every emulated link x silence, line noise, vanishing and
# coming back, slow peer) in a built tree and prints its table.
#
#   tools/fault_matrix.sh [BUILD_DIR] [-jN]      (default build/dev, -j4: two cells at a time,
#                                                 each counts as two tests)
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/dev}
JOBS=${2:--j4}
rm -f "$BUILD/fault_matrix.txt"
start=$(date +%s)
(cd "$BUILD" && ctest -R 'FaultMatrix' "$JOBS" --timeout 180 --output-on-failure >fault_matrix.log 2>&1)
rc=$?
echo "| link         | fault         | errors     | cleared    | link back after | ticks*  | SIGTERM |"
echo "|--------------|---------------|------------|------------|-----------------|---------|---------|"
sort -t'|' -k2,2 -k3,3 "$BUILD/fault_matrix.txt" 2>/dev/null
echo "* watchdog pings from the timer loop during the fault (one every 0.5 s)"
echo "matrix: $(($(date +%s) - start)) s, ctest exit $rc (log: $BUILD/fault_matrix.log)"
exit $rc
