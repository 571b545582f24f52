#!/usr/bin/env bash
# Installs the Debian packages for building the program and its packages, for this
# machine (native) and for the board (armhf: the cross compiler, qemu-arm and the
# armhf libraries). Only what is missing; needs root when something is.
# Usage: tools/install_deps.sh native|armhf...
set -euo pipefail

NATIVE=(
  build-essential cmake ninja-build pkg-config dpkg-dev systemd
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libfreetype-dev libopus-dev libasound2-dev libusb-1.0-0-dev libglib2.0-dev libssl-dev libsystemd-dev
  libwebsockets-dev zlib1g-dev
  fonts-dejavu-core fonts-paratype
  libhamlib-utils  # Debian's rig-control daemon: the network rig's tests and ./run's dummy radio
)
# The armhf libraries of the same Debian release (multiarch needs the same
# versions as this machine's); libstdc++6:armhf brings the loader that qemu-arm
# starts the test programs with. libwebsockets17:armhf is the web panel's library;
# its -dev package cannot be installed beside this machine's (lws_config.h differs
# and dpkg refuses both), so its headers are unpacked into the build folder instead
# (lws_headers_armhf below). libcap-dev:armhf for its .pc's Requires, zlib1g-dev:armhf
# for the screen stream.
ARMHF=(
  crossbuild-essential-armhf qemu-user
  libc6:armhf libstdc++6:armhf
  libgtest-dev:armhf libgmock-dev:armhf
  libpng-dev:armhf libfreetype-dev:armhf libopus-dev:armhf libasound2-dev:armhf libusb-1.0-0-dev:armhf
  libglib2.0-dev:armhf libssl-dev:armhf libsystemd-dev:armhf zlib1g-dev:armhf
  libwebsockets17:armhf libcap-dev:armhf
)

# libwebsockets-dev:armhf of the installed library's version, unpacked (not installed)
# into build/armhf-sysroot: its headers, and a .pc that points at them and links the
# installed /usr/lib/arm-linux-gnueabihf/libwebsockets.so.17. cmake/armhf.cmake hands
# that .pc to pkg-config; the native build never sees it.
lws_headers_armhf() {
  local root dir version have work
  root=$(cd "$(dirname "$0")/.." && pwd)
  dir=$root/build/armhf-sysroot
  version=$(dpkg-query -W -f='${Version}' libwebsockets17:armhf)
  have=$(cat "$dir/libwebsockets.version" 2>/dev/null || true)
  [[ $have == "$version" && -f $dir/lib/pkgconfig/libwebsockets.pc ]] && return 0
  echo "== unpacking libwebsockets-dev:armhf $version into $dir"
  work=$(mktemp -d)
  (cd "$work" && apt-get -o APT::Sandbox::User=root download -qq "libwebsockets-dev:armhf=$version")
  rm -rf "$dir"
  mkdir -p "$dir/lib/pkgconfig"
  dpkg-deb -x "$work"/libwebsockets-dev_*_armhf.deb "$dir/deb"
  rm -rf "$work"
  ln -s /usr/lib/arm-linux-gnueabihf/libwebsockets.so.17 "$dir/lib/libwebsockets.so"
  sed -e "s#^includedir=.*#includedir=$dir/deb/usr/include#" -e "s#^libdir=.*#libdir=$dir/lib#" \
    "$dir/deb/usr/lib/arm-linux-gnueabihf/pkgconfig/libwebsockets.pc" >"$dir/lib/pkgconfig/libwebsockets.pc"
  echo "$version" >"$dir/libwebsockets.version"
}

want=()
armhf=0
for set in "$@"; do
  case $set in
    native) want+=("${NATIVE[@]}") ;;
    armhf)
      dpkg --print-foreign-architectures | grep -qx armhf || {
        echo "== adding the armhf architecture"
        dpkg --add-architecture armhf
      }
      want+=("${ARMHF[@]}")
      armhf=1
      ;;
    *) echo "usage: $0 native|armhf..." >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  # --no-remove: a version clash between the two architectures must fail here, never
  # take this machine's packages away.
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends --no-remove \
    "${missing[@]}" >/dev/null
fi
((armhf == 0)) || lws_headers_armhf
