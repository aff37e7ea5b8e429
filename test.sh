#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with ctest,
# the window tests on a virtual X server (Xvfb).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERRAIN_TESTS=ON
cmake --build build
xvfb-run -a -s "-screen 0 1024x768x24" ctest --test-dir build --output-on-failure -j "$jobs"
