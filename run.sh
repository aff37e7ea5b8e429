#!/usr/bin/env bash
# Installs what is missing, builds in Release, makes the sample maps if they
# are missing, and starts the viewer on them.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
install_missing "${BUILD_PACKAGES[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERRAIN_TESTS=OFF
cmake --build build
mkdir -p build/maps
if [[ ! -f build/maps/Heightmap.png || ! -f build/maps/Albedo.png ]]; then
    build/terrain-gen --out build/maps
fi
cd build/maps
exec ../terrain-viewer
