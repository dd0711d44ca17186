#!/usr/bin/env bash
# Builds the Debian package build/tq7140k_<version>_<arch>.deb (set-up and
# build first, as scripts/setup.sh does) and checks it: the desktop entry, the
# AppStream metadata and, with lintian, the package.
#   BUILD_DIR=dir   build and package in dir instead of ./build
#   TQ_LINTIAN=0    skip lintian
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR
scripts/setup.sh
rm -f "$BUILD_DIR"/tq7140k_*.deb
(cd "$BUILD_DIR" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
deb=$(ls "$BUILD_DIR"/tq7140k_*.deb)
echo "Built $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb -f "$deb" Package Version Architecture Installed-Size Depends
echo "desktop-file-validate packaging/tq7140k.desktop:"
desktop-file-validate packaging/tq7140k.desktop && echo "  no errors"
echo "appstreamcli validate packaging/io.github.tq7140k.tq7140k.metainfo.xml:"
appstreamcli validate --no-net --pedantic packaging/io.github.tq7140k.tq7140k.metainfo.xml
if [ "${TQ_LINTIAN:-1}" != 0 ]; then
  echo "lintian $deb:"
  # Fails on errors; warnings and notes are shown.
  lintian --fail-on error --display-info "$deb" && echo "lintian: no errors"
fi
