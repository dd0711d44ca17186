#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan on) into
# ./build-fuzz and runs each for FUZZ_SECONDS (default 30), as the CTest label
# "fuzz". A long run: FUZZ_SECONDS=3600 scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null # the packages the project needs anyway
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTQ_FUZZ=ON -DBUILD_TESTING=OFF \
      -DTQ_FUZZ_SECONDS="${FUZZ_SECONDS:-30}" >/dev/null
# Every registered fuzzer: one fuzz/fuzz_<name>.cpp each.
mapfile -t targets < <(ls fuzz/fuzz_*.cpp | xargs -n1 basename | sed "s/\.cpp$//")
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"
ctest --test-dir build-fuzz -L fuzz --output-on-failure
