#!/usr/bin/env bash
# Set-up, build, and the whole test suite (offscreen; no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" -LE 'fuzz|bench' "$@"
