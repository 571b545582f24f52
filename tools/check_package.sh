#!/usr/bin/env bash
# Checks a built package: its contents, its dependencies, the service unit
# (systemd-analyze verify), and that the install script adds the default settings
# without ever overwriting a user's file. Usage: tools/check_package.sh FILE.deb
set -euo pipefail
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/paxion ./lib/systemd/system/paxion.service ./opt/paxion/img1.png ./opt/paxion/start.png \
  ./opt/paxion/statusB.png ./usr/share/paxion/defaults/config.txt ./usr/share/paxion/defaults/filter.txt; do
  grep -q " $path\$" <<<"$contents" || fail "$path missing"
done
grep -q "./opt/fonts/PTS55F_W.ttf -> /usr/share/fonts/truetype/paratype/PTS55F.ttf" <<<"$contents" ||
  fail "font link missing"
grep -q "^ \./opt/set" <<<"$contents" && fail "the package must not carry /opt/set"
depends=$(dpkg-deb -f "$deb" Depends)
# libwebsockets: a program built without the web panel must not ship.
for d in fonts-dejavu-core fonts-paratype libopus0 libpng16-16 libwebsockets; do
  grep -q "$d" <<<"$depends" || fail "does not depend on $d"
done

# The architecture: the file name's, the control field's and the program's own.
arch=$(dpkg-deb -f "$deb" Architecture)
[[ $(basename "$deb") == *_"$arch".deb ]] || fail "Architecture $arch does not match the file name"
dpkg-deb -x "$deb" "$work/root"
elf=$(readelf -h "$work/root/usr/bin/paxion") || fail "/usr/bin/paxion is not an ELF program"
case $arch in
  amd64) machine="X86-64" ;;
  armhf) machine="ARM" ;;
  *) machine="" ;;
esac
[[ -z $machine ]] || grep -Eq "Machine: +.*\b$machine\b" <<<"$elf" || fail "/usr/bin/paxion is not a $arch program"
[[ $arch != armhf ]] || grep -q "hard-float ABI" <<<"$elf" || fail "/usr/bin/paxion is not hard-float"

# The unit, pointed at the unpacked program.
sed -e "s#ExecStart=/usr/bin/paxion#ExecStart=$work/root/usr/bin/paxion#" \
  -e "s#WorkingDirectory=/opt/paxion#WorkingDirectory=$work/root/opt/paxion#" \
  "$work/root/lib/systemd/system/paxion.service" >"$work/paxion.service"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$work/paxion.service" || fail "systemd-analyze verify"
fi
for key in Type=notify WatchdogSec= Restart=on-failure KillSignal=SIGTERM StartLimitBurst=; do
  grep -q "^$key" "$work/paxion.service" || fail "unit lacks $key"
done

# The install script, with its paths moved under the scratch folder: defaults go
# where nothing is, a user's file stays as it is.
dpkg-deb -e "$deb" "$work/ctl"
sed -e "s#/opt/set#$work/optset#g" -e "s#/usr/share/paxion/defaults#$work/root/usr/share/paxion/defaults#g" \
  -e "s#/run/systemd/system#$work/nosystemd#g" "$work/ctl/postinst" >"$work/postinst"
mkdir -p "$work/optset"
echo "user's own" >"$work/optset/config.txt"
sh "$work/postinst" configure
[ "$(cat "$work/optset/config.txt")" = "user's own" ] || fail "postinst overwrote a user's config.txt"
cmp -s "$work/optset/filter.txt" "$work/root/usr/share/paxion/defaults/filter.txt" || fail "postinst did not add filter.txt"
echo "package check: $(basename "$deb") ok ($arch, $(grep -c . <<<"$contents") entries)"
