#!/usr/bin/env bash
# Runs the README's runnable examples against a built tree, the way a new user types
# them: prepares a fresh root as ./run does, starts the simulator headless, drives the
# emulators, the front panel, the remote client and the station port, and ends the
# program with F12. Each step checks that the README still shows the command it runs
# and that the command does what the README says. Exits non-zero on the first
# failure, with the step and the simulator's last trace lines.
#
#   tools/readme_check.sh [BUILD_DIR]        (default build/release)
set -uo pipefail
cd "$(dirname "$0")/.."
REPO=$PWD
BUILD=$(realpath -m "${1:-build/release}")
SIM=$BUILD/sim/front/paxion-sim
REMOTE=$BUILD/tools/remote_client/paxion-remote
for b in "$BUILD/paxion" "$SIM" "$REMOTE" "$BUILD/sim/amp/paxion-amp-emu" "$BUILD/sim/panel/paxion-panel-emu"; do
  [[ -x $b ]] || { echo "readme_check: no $b: build first (./run or ./test)" >&2; exit 2; }
done
command -v socat >/dev/null || { echo "readme_check: socat is missing" >&2; exit 2; }

R=$(mktemp -d /tmp/paxion-readme.XXXXXX)
simpid=""
cleanup() {
  [[ -n $simpid ]] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
  rm -rf "$R"
}
trap cleanup EXIT
start=$(date +%s)
step=""

fail() {
  echo "readme_check: FAILED at \"$step\": $*" >&2
  [[ -f $R/sim.log ]] && { echo "--- last trace lines:" >&2; tail -15 "$R/sim.log" >&2; }
  exit 1
}
# The README must still show this text (the commands below are its examples).
shown() { grep -qF -- "$1" README.md || fail "the README no longer shows: $1"; }
# Waits up to $2 s for a trace line matching $1.
wait_trace() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -qE -- "$1" "$R/sim.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
ctl() {  # socket line -> answer
  echo "$2" | socat -t2 - "UNIX-CONNECT:$R/sim/$1.sock"
}
setup_value() { sed -n "s/^$1: *//p" "$R/opt/set/setup.txt" | tail -1; }

step="paxion-sim prepare DIR"
shown "paxion-sim prepare DIR"
"$SIM" prepare "$R" >/dev/null 2>&1 || fail "prepare failed"
for f in opt/set/config.txt etc/network/interfaces opt/fonts/PTS55F_W.ttf; do
  [[ -e $R/$f ]] || fail "no $f after prepare"
done

step="./run's fresh root"
shown "sim/sample/run-setup.txt"
cp sim/sample/antenna.txt "$R/opt/set/antenna.txt"
cp sim/sample/run-setup.txt "$R/opt/set/setup.txt"
# The station port on (README "Station programs"), on its port when it is free.
amp_port=4531 ws_port=6666
free_port() { ! ss -ltnH "sport = :$1" 2>/dev/null | grep -q .; }
free_port $amp_port || amp_port=45310
free_port $ws_port || { ws_port=16666; echo "TcpPort: $ws_port" >>"$R/opt/set/setup.txt"; }
shown "EnableAmpCtl: 1"
printf 'EnableAmpCtl: 1\nAmpCtlPort: %d\nAmpCtlAddress: 127.0.0.1\n' $amp_port >>"$R/opt/set/setup.txt"
# The web panel as ./run switches it on (README "The web panel"), on its port when free.
web_port=8080
free_port $web_port || web_port=18080
shown "== web panel: http://127.0.0.1:8080/ (open it in a browser)"
printf 'EnableWebPanel: 1\nWebPanelPort: %d\n' $web_port >>"$R/opt/set/setup.txt"

step="paxion-sim --headless"
shown "paxion-sim [--headless] [--period S] [--countdown-ms N] [DIR]"
# The start-up countdown shortened (the README's option for tests): the walk checks
# the commands, not the 10 s wait.
(cd "$R" && exec "$SIM" --headless --period 0 --countdown-ms 500 "$R" >"$R/sim.log" 2>&1) &
simpid=$!
wait_trace "station port: listening on 127.0.0.1:$amp_port" 60 || fail "the station port never said it listens"
wait_trace "remote: listening on port $ws_port" 30 || fail "the remote server never said it listens"

step="the web panel opens at once on 127.0.0.1"
wait_trace "web panel: listening on http://127.0.0.1:$web_port/" 30 || fail "the web panel never said it listens"
page=$(printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n' $web_port |
  socat -t2 - TCP:127.0.0.1:$web_port 2>/dev/null)
[[ $page == "HTTP/1.1 200"* && $page == *'<canvas id="screen"'* ]] || fail "GET / is not the panel: ${page:0:300}"

step="the emulated amplifier starts on the matched antenna"
shown "starts on 40 m"
for ((i = 0; i < 100; i++)); do [[ $(ctl amp state) == *"rf=7100000"*"ant=1 "* ]] && break; sleep 0.1; done
[[ $(ctl amp state) == *"rf=7100000"*"ant=1 "* ]] || fail "not on 40 m, antenna 1: $(ctl amp state)"

step="switch the view with hold 6 100"
shown 'echo "hold 6 100" \| socat - UNIX-CONNECT:DIR/sim/panel.sock'
before=$(setup_value ViewType)
shots=$(grep -c "(new screen)" "$R/sim.log")
[[ $(ctl panel "hold 6 100") == OK* ]] || fail "panel did not take the hold"
for ((i = 0; i < 50; i++)); do [[ $(setup_value ViewType) != "$before" ]] && break; sleep 0.1; done
[[ $(setup_value ViewType) != "$before" ]] || fail "ViewType stayed $before"
shown "at each new screen"
for ((i = 0; i < 50; i++)); do (($(grep -c "(new screen)" "$R/sim.log") > shots)) && break; sleep 0.1; done
(($(grep -c "(new screen)" "$R/sim.log") > shots)) || fail "no snapshot of the new view"

step="key the transmitter on 40 m"
shown 'echo "freq 7100000" \| socat - UNIX-CONNECT:DIR/sim/amp.sock'
shown 'echo "tx on" \| socat - UNIX-CONNECT:DIR/sim/amp.sock'
shown '`drive 5`'
[[ $(ctl amp "freq 7100000") == OK* ]] || fail "freq refused"
wait_trace "7100000" 20 || fail "the controller did not follow to 40 m"
[[ $(ctl amp "tx on") == OK* ]] || fail "tx on refused"
[[ $(ctl amp "drive 5") == OK* ]] || fail "drive 5 refused"

step="the station port"
shown "printf 'l SWR\nl PWRFORWARD\nl FAULT\n' |"
answer=""
for ((i = 0; i < 30; i++)); do
  answer=$(printf 'l SWR\nl PWRFORWARD\nl FAULT\n' | socat -t1 - TCP:127.0.0.1:$amp_port 2>/dev/null)
  fwd=$(sed -n 2p <<<"$answer")
  [[ $fwd =~ ^[0-9.]+$ ]] && awk -v f="$fwd" 'BEGIN { exit !(f > 1) }' && break
  sleep 0.2
done
[[ $(wc -l <<<"$answer") -eq 3 ]] || fail "expected three lines, got: $answer"
awk -v f="$(sed -n 2p <<<"$answer")" 'BEGIN { exit !(f > 1) }' || fail "no forward power with drive 5: $answer"
[[ $(sed -n 3p <<<"$answer") == "No Fault" ]] || fail "an error on the matched antenna: $answer"

step="the remote client"
shown "build/release/tools/remote_client/paxion-remote --seconds 3 -k TARQFT01"
out=$("$REMOTE" --port $ws_port --seconds 3 -k TARQFT01 2>&1) || fail "paxion-remote failed: $out"
grep -qE "^received: [1-9][0-9]* status" <<<"$out" || fail "no status frames: $out"

step="a snapshot"
shown "paxion-sim snapshot DIR [FILE]"
"$SIM" snapshot "$R" "$R/shot.png" || fail "snapshot failed"
[[ $(head -c 4 "$R/shot.png" | od -An -c | tr -d ' ') == "211PNG" ]] || fail "not a PNG"
kill -USR1 "$simpid"
wait_trace "snapshot .*/screen-[0-9]+.png \(on request\)" 5 || fail "no snapshot after kill -USR1"
[[ -s $R/snapshots/latest.png ]] || fail "no snapshots/latest.png"

step="see what the tuner could reach"
shown 'echo best \| socat - UNIX-CONNECT:DIR/sim/amp.sock'
[[ $(ctl amp best) == OK*swr=* ]] || fail "best: $(ctl amp best)"
[[ $(ctl amp "tx off") == OK* ]] || fail "tx off refused"

step="a reboot restarts the controller"
shown "TARQRB"
shown "a reboot restarts the controller"
"$REMOTE" --port $ws_port --seconds 1 -k TARQRB >/dev/null 2>&1
wait_trace "paxion-sim: controller started again" 20 || fail "the controller was not restarted"
listening=$(grep -c "station port: listening on 127.0.0.1:$amp_port" "$R/sim.log")
for ((i = 0; i < 300; i++)); do
  (($(grep -c "station port: listening on 127.0.0.1:$amp_port" "$R/sim.log") > listening)) && break
  sleep 0.1
done
(($(grep -c "station port: listening on 127.0.0.1:$amp_port" "$R/sim.log") > listening)) ||
  fail "the restarted controller never listened on the station port"

step="F12 ends the program"
shown 'echo "key F12" | socat - UNIX-CONNECT:DIR/sim/panel.sock'
[[ $(ctl panel "key F12") == OK* ]] || fail "panel did not take the key"
for ((i = 0; i < 300; i++)); do kill -0 "$simpid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$simpid" 2>/dev/null && fail "still running 30 s after F12"
wait "$simpid"; rc=$?
simpid=""
[[ $rc -eq 0 ]] || fail "paxion-sim ended with status $rc"
grep -q "^Closed!" "$R/sim.log" || fail "no Closed! in the trace"

step="the tools say when they cannot work"
if out=$(tools/fault_matrix.sh "$R/no-such-build" 2>&1); then fail "fault_matrix.sh succeeded without a build"; fi
grep -q "^|" <<<"$out" && fail "fault_matrix.sh printed a table without a build"

echo "readme_check: every step as the README says ($(($(date +%s) - start)) s)"
