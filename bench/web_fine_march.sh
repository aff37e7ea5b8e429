#!/usr/bin/env bash
# Builds bench/web_fine_march.cpp for WebAssembly with SIMD (the page's
# single-thread module's flags, SDL and libpng from build-web.sh's cache)
# into build-web/fine-march/ and runs it in node: the page's four-lane march
# over fine heights against the reference, then its 1920 x 1080 frames over
# 16-bit levels and over the 8-bit pair, on the sample maps (build/maps,
# made by terrain-gen if missing). Arguments go to the program (--frames N,
# --heightmap PATH --albedo PATH). Exits with the program's status.
set -euo pipefail
export NODE_PATH=/usr/share/nodejs  # where emcc's JavaScript tools find Debian's acorn
cd "$(dirname "$0")/.."
cache=${TERRAIN_WEB_CACHE:-$HOME/.cache/terrain-web}/single
out=build-web/fine-march
mkdir -p "$out"
[[ -f build/maps/Heightmap.png ]] || build/terrain-gen --out build/maps >/dev/null
flags=(-O3 -msimd128 -ffp-contract=off -fno-fast-math -std=c++17 -Wall -Wextra -Isrc -Itests
       -I"$cache/include/SDL" -I"$cache/include")
objects=()
for source in src/graphics.cpp src/png_loader.cpp src/map.cpp src/renderer.cpp src/march/plan.cpp \
              src/march/column.cpp src/march/avx2.cpp src/march/avx512.cpp src/march/wasm128.cpp src/frame.cpp \
              tests/reference_renderer.cpp \
              bench/web_fine_march.cpp; do
    object=$out/$(basename "$source" .cpp).o
    extra=()
    # The loader throws and the map builder catches, as in the page's module.
    [[ $source == src/png_loader.cpp || $source == src/map.cpp ]] && extra=(-fexceptions)
    em++ "${flags[@]}" "${extra[@]}" -c "$source" -o "$object"
    objects+=("$object")
done
em++ -O3 -msimd128 -fexceptions "${objects[@]}" "$cache/lib/libSDL.a" "$cache/lib/libpng.a" "$cache/lib/libz.a" \
    -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1 -o "$out/web-fine-march.js"
# (this emscripten's loader fetches the module when node has fetch: it must read the file)
node --no-experimental-fetch "$out/web-fine-march.js" "$@"
