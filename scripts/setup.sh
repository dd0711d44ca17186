#!/usr/bin/env bash
# Installs what the project needs from Debian's packages (only what is missing)
# and builds everything into ./build. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

# libqcustomplot-dev draws the trend page (its Qt 6 build); libmodbus-dev and
# mbpoll are the peers the round-trip benchmark measures us against.
# The Debian package is built and checked with dpkg-dev and file (for its
# dependencies), librsvg2-bin (bitmap icons), lintian, desktop-file-utils and appstream.
# poppler-utils (pdftotext) reads the calibration certificate back in the tests.
# The logger publishes through libmosquitto-dev; its tests run a real broker
# (mosquitto, mosquitto-clients) and check its units with systemd-analyze (systemd).
PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-serialport-dev qt6-qpa-plugins
          fonts-noto-cjk xvfb xauth libqcustomplot-dev libmodbus-dev mbpoll
          dpkg-dev file librsvg2-bin lintian desktop-file-utils appstream
          poppler-utils libmosquitto-dev mosquitto mosquitto-clients systemd
          # the logger's metrics endpoint (Qt's HTTP server needs the WebSockets module's
          # CMake files), and a real Prometheus server that the logger's tests scrape it with
          qt6-httpserver-dev qt6-websockets-dev prometheus
          # network ports: ser2net serves the simulator's terminal over TCP, and pymodbus's
          # Modbus TCP server (with the serial modules it imports) is an independent peer
          ser2net python3-pymodbus python3-serial python3-serial-asyncio)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

BUILD_DIR=${BUILD_DIR:-build}
# A compiler cache, where one is installed, makes rebuilds of other checkouts cheap.
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "${LAUNCHER[@]}" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
