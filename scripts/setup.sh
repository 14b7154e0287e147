#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the console needs.
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins
  libsqlite3-dev libpq-dev libssl-dev libtinyxml2-dev libsofia-sip-ua-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  libgstrtspserver-1.0-dev libswscale-dev libavutil-dev
  libgtest-dev libgmock-dev
  # run
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-x gstreamer1.0-alsa
  gstreamer1.0-pulseaudio gstreamer1.0-tools
  curl fonts-liberation libxcb-cursor0
  # tests
  xvfb xauth xdotool x11-utils x11-apps imagemagick openbox wmctrl python3 iproute2 util-linux
  dbus at-spi2-core python3-pyatspi
  sqlite3 openssl baresip postgresql-15 kamailio kamailio-postgres-modules faketime
  # the package: packing, computed dependencies, checks
  dpkg-dev lintian desktop-file-utils appstream
  # benchmarks
  mpv bc
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is installed"
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
# Kamailio's package enables its service on port 5060, the console's own port: on a desk PC the
# tests start their own server when they need one, so the service stays off.
if printf '%s\n' "${missing[@]}" | grep -qx kamailio && [ -d /run/systemd/system ]; then
  $SUDO systemctl disable --now kamailio.service || true
fi
