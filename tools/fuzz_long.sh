#!/usr/bin/env bash
# Long fuzzing campaign: every fuzz target (or the ones named) for a set time or a
# set number of runs, one after another (or --parallel 2 at once), under nice.
#
#   tools/fuzz_long.sh [--seconds N | --runs N] [--parallel J] [--build DIR] [target...]
#
# Each target starts from its seed corpus tests/fuzz/seeds/<target>/ (read only) and
# a working corpus in <build>/corpus/<target>/ that grows between campaigns. Findings
# go to <build>/findings/<target>-crash-*; logs to <build>/long/<target>.log.
# Prints one table: runs, exec/s, cov, ft, corpus size, findings. Exits non-zero on
# any finding. Builds the targets with clang + libFuzzer first (build/fuzz).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

SECONDS_PER=""
RUNS=""
PARALLEL=1
BUILD=build/fuzz
MAX_LEN_DEFAULT=4096
targets=()
while (($#)); do
  case $1 in
    --seconds) SECONDS_PER=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --parallel) PARALLEL=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [[ -z $SECONDS_PER && -z $RUNS ]]; then SECONDS_PER=60; fi

if ! command -v clang++ >/dev/null; then echo "clang++ is needed for the fuzz targets" >&2; exit 2; fi
if [[ ! -f $BUILD/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPAXION_FUZZ=ON -DPAXION_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null || exit 2
fi
nice -n 10 cmake --build "$BUILD" -j 2 --target fuzz_all >"$BUILD/fuzz_build.log" 2>&1 ||
  { tail -30 "$BUILD/fuzz_build.log"; exit 2; }

declare -A bin
while read -r f; do bin[$(basename "$f")]=$f; done < <(find "$BUILD/tests/fuzz" -maxdepth 2 -type f -name 'fuzz_*' -perm -u+x)
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(printf '%s\n' "${!bin[@]}" | sort)
fi
for t in "${targets[@]}"; do
  [[ -n ${bin[$t]:-} ]] || { echo "no fuzz target $t (have: ${!bin[*]})" >&2; exit 2; }
done

mkdir -p "$BUILD/long" "$BUILD/findings"

# Inputs longer than a real peer ever sends only slow the search down: the
# largest input worth trying per target (a PNG picture may be big; the amplifier
# reply is a short line).
max_len() {
  case $1 in
    fuzz_png) echo 65536 ;;
    fuzz_amp_reply|fuzz_ft817_reply|fuzz_lan_address|fuzz_utf8|fuzz_connection_check) echo 1024 ;;
    *) echo "$MAX_LEN_DEFAULT" ;;
  esac
}

run_one() {
  local t=$1 corpus=$BUILD/corpus/$1 seeds=()
  mkdir -p "$corpus"
  [[ -d tests/fuzz/seeds/$t ]] && seeds=("tests/fuzz/seeds/$t")
  local limit=()
  [[ -n $RUNS ]] && limit+=(-runs="$RUNS")
  [[ -n $SECONDS_PER ]] && limit+=(-max_total_time="$SECONDS_PER")
  local start=$(date +%s)
  touch "$BUILD/long/$t.start"
  nice -n 10 /usr/bin/time -f '%U %S' -o "$BUILD/long/$t.cpu" "${bin[$t]}" "${limit[@]}" -max_len="$(max_len "$t")" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$BUILD/findings/$t-" "$corpus" "${seeds[@]}" \
    >"$BUILD/long/$t.log" 2>&1
  echo $? >"$BUILD/long/$t.rc"
  echo $(($(date +%s) - start)) >"$BUILD/long/$t.secs"
}

for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= PARALLEL)); do wait -n; done
  echo "fuzzing $t ..." >&2
  run_one "$t" &
done
wait

failed=0
# exec/s is per second of wall time; runs/cpu-s per second of processor time (the
# machine is shared, so the second says more about the target's own speed).
printf '%-22s %12s %8s %10s %6s %6s %6s %6s %6s %s\n' target runs exec/s runs/cpu-s cov ft corpus wall-s cpu-s findings
for t in "${targets[@]}"; do
  log=$BUILD/long/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  eps=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  # The last status line carries the final coverage: "#N DONE cov: C ft: F corp: K/..."
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
  rc=$(cat "$BUILD/long/$t.rc" 2>/dev/null || echo 1)
  cpu=$(awk '/^[0-9.]+ [0-9.]+$/ {printf "%.0f", $1 + $2}' "$BUILD/long/$t.cpu" 2>/dev/null)
  per_cpu=?
  [[ -n $runs && -n $cpu && $cpu != 0 ]] && per_cpu=$((runs / cpu))
  finds=$(find "$BUILD/findings" -name "$t-*" -newer "$BUILD/long/$t.start" 2>/dev/null | wc -l)
  status=none
  if [[ $rc != 0 ]]; then
    status="rc=$rc: $(grep -m1 -E 'ERROR|deadly|Test unit written' "$log" | cut -c1-60)"
    failed=$((failed + 1))
  fi
  ((finds > 0)) && [[ $status == none ]] && status="$finds artifact(s)"
  printf '%-22s %12s %8s %10s %6s %6s %6s %6s %6s %s\n' "$t" "${runs:-?}" "${eps:-?}" "$per_cpu" "${cov:-?}" \
    "${ft:-?}" "${corp:-?}" "$(cat "$BUILD/long/$t.secs" 2>/dev/null)" "${cpu:-?}" "$status"
done
((failed == 0))
