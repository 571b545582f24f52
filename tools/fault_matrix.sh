#!/usr/bin/env bash
# Runs the fault matrix (every emulated link x silence, line noise, vanishing and
# coming back, slow peer) in a built tree and prints its table.
#
#   tools/fault_matrix.sh [BUILD_DIR] [-jN]      (default build/release, the tree ./run and
#                                                 ./test build; -j4: two cells at a time, each
#                                                 counts as two tests)
# Exits non-zero, with no table, when the tree has no test list or no cell reported.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
JOBS=${2:--j4}
[[ -f $BUILD/CTestTestfile.cmake ]] || { echo "fault_matrix: $BUILD is not a configured build tree (./test or ./run make build/release)" >&2; exit 2; }
rm -f "$BUILD/fault_matrix.txt"
start=$(date +%s)
(cd "$BUILD" && ctest -R 'FaultMatrix' "$JOBS" --timeout 180 --output-on-failure >fault_matrix.log 2>&1)
rc=$?
if [[ ! -s $BUILD/fault_matrix.txt ]]; then
  tail -20 "$BUILD/fault_matrix.log" >&2
  echo "fault_matrix: no cell reported (ctest exit $rc; log: $BUILD/fault_matrix.log)" >&2
  exit $((rc ? rc : 1))
fi
echo "| link         | fault         | errors     | cleared    | link back after | ticks*  | SIGTERM |"
echo "|--------------|---------------|------------|------------|-----------------|---------|---------|"
sort -t'|' -k2,2 -k3,3 "$BUILD/fault_matrix.txt" 2>/dev/null
echo "* watchdog pings from the timer loop during the fault (one every 0.5 s)"
echo "matrix: $(($(date +%s) - start)) s, ctest exit $rc (log: $BUILD/fault_matrix.log)"
exit $rc
