#!/bin/sh
# Idle cost of the controller: runs the simulator headless, lets the start-up finish,
# then reads each thread's processor time and context switches from /proc over a
# window and prints them per thread and in all.
#
#   bench/idle_cpu.sh [BUILD_DIR] [WINDOW_SECONDS] [WARMUP_SECONDS]
# PAXION_CONTROLLER=PATH runs another build of the controller (a program named
# paxion) against the same simulator, to compare two builds side by side.
set -eu
build=${1:-build/release}
window=${2:-30}
warmup=${3:-20}
sim="$build/sim/front/paxion-sim"
[ -x "$sim" ] || { echo "no $sim: build first" >&2; exit 2; }
root=$(mktemp -d /tmp/paxion-idle.XXXXXX)
"$sim" --headless --period 0 ${PAXION_CONTROLLER:+--controller "$PAXION_CONTROLLER"} "$root" >"$root/sim.log" 2>&1 &
simpid=$!
trap 'kill $simpid 2>/dev/null; wait $simpid 2>/dev/null; rm -rf "$root"' EXIT INT TERM
pid=""
for _ in $(seq 1 100); do
  pid=$(pgrep -n -f "paxion --root $root" || true)
  [ -n "$pid" ] && break
  sleep 0.1
done
[ -n "$pid" ] || { echo "controller did not start" >&2; exit 1; }
sleep "$warmup"
hz=$(getconf CLK_TCK)
snap() {  # tid name ticks switches
  for t in /proc/$pid/task/*; do
    tid=${t##*/}
    name=$(cat "$t/comm" 2>/dev/null) || continue
    ticks=$(awk '{ s = $0; sub(/.*\) /, "", s); split(s, f, " "); print f[12] + f[13] }' "$t/stat" 2>/dev/null) || continue
    sw=$(awk '/ctxt_switches/ { n += $2 } END { print n }' "$t/status" 2>/dev/null) || continue
    echo "$tid $name $ticks $sw"
  done
}
snap >"$root/a"
sleep "$window"
snap >"$root/b"
echo "controller pid $pid, ${window} s window, after ${warmup} s start-up"
printf '%-8s %-16s %8s %10s\n' tid thread "cpu %" "wakeups/s"
awk -v hz="$hz" -v win="$window" '
  NR == FNR { t0[$1] = $3; s0[$1] = $4; next }
  { dt = $3 - ($1 in t0 ? t0[$1] : 0); ds = $4 - ($1 in s0 ? s0[$1] : 0)
    cpu = 100 * dt / hz / win; w = ds / win; tc += cpu; tw += w
    printf "%-8s %-16s %8.2f %10.1f\n", $1, $2, cpu, w }
  END { printf "%-8s %-16s %8.2f %10.1f\n", "", "all", tc, tw }' "$root/a" "$root/b"
