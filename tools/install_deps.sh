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
# starts the test programs with. Not libwebsockets-dev:armhf: its lws_config.h
# differs between the architectures and dpkg refuses to install both, so the armhf
# build leaves the web panel out. zlib1g-dev:armhf for its screen stream code.
ARMHF=(
  crossbuild-essential-armhf qemu-user
  libc6:armhf libstdc++6:armhf
  libgtest-dev:armhf libgmock-dev:armhf
  libpng-dev:armhf libfreetype-dev:armhf libopus-dev:armhf libasound2-dev:armhf libusb-1.0-0-dev:armhf
  libglib2.0-dev:armhf libssl-dev:armhf libsystemd-dev:armhf zlib1g-dev:armhf
)

want=()
for set in "$@"; do
  case $set in
    native) want+=("${NATIVE[@]}") ;;
    armhf)
      dpkg --print-foreign-architectures | grep -qx armhf || {
        echo "== adding the armhf architecture"
        dpkg --add-architecture armhf
      }
      want+=("${ARMHF[@]}")
      ;;
    *) echo "usage: $0 native|armhf..." >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
echo "== installing: ${missing[*]}"
apt-get -o DPkg::Lock::Timeout=900 update -qq
# --no-remove: a version clash between the two architectures must fail here, never
# take this machine's packages away.
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends --no-remove \
  "${missing[@]}" >/dev/null
