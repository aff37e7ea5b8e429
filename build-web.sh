#!/usr/bin/env bash
# Builds the viewer for web browsers (WebAssembly) into build-web/site/:
# index.html and the page's modules (js/), the module with threads
# (terrain-viewer.js, .wasm and its worker) and without
# (terrain-viewer-single.js, .wasm), each also
# without WebAssembly SIMD for browsers that lack it (-plain), the sample
# landscape in maps/, and the licences of what the module carries. SDL 1.2,
# zlib and libpng come from Debian's own source packages, built with
# Debian's emscripten once per flavour (threads, single) and kept in a cache
# while their versions stay the same.
#
#   ./build-web.sh          build
#   ./build-web.sh --test   build, then run the page's tests in headless
#                           Chromium (web/test_page.py, web/test_place_cache.py)
#   ./build-web.sh --deps   only the cached dependencies (SDL, zlib, libpng;
#                           GDAL, PROJ, libtiff, SQLite, expat)
# The cache lives in $TERRAIN_WEB_CACHE (default ~/.cache/terrain-web).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
run_tests=0 deps_only=0
[[ ${1:-} == --test ]] && run_tests=1
[[ ${1:-} == --deps ]] && deps_only=1  # only the cached dependencies (test.sh builds them early)
started=$SECONDS

install_missing "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}"
# emcc's JavaScript tools find Debian's node modules (acorn) here.
export NODE_PATH=/usr/share/nodejs
cache=${TERRAIN_WEB_CACHE:-$HOME/.cache/terrain-web}
mkdir -p "$cache"

sources=(libsdl1.2 zlib libpng1.6)
add_source_packages
key="emcc $(emcc -dumpversion)"
for package in "${sources[@]}"; do
    key+=" $package=$(apt-cache showsrc "$package" | awk '/^Version:/ {print $2}' | sort | tr '\n' ',')"
done

# zlib and libpng compiled file by file (their configure scripts take
# minutes under emcc and decide nothing the module needs); SDL through its
# configure, with only the dummy video driver (the page draws the frames)
# and POSIX threads or none; its configure's checks answered from
# cmake/answers/wasm-sdl.cache when that was recorded for this SDL and
# emcc (scripts/record-answers.sh), and its answers kept in the prefix for
# recording. Arguments: the prefix, then the C flags.
build_dependencies() {
    local prefix=$1 flags=$2 work answers sdl_key
    answers=$PWD/cmake/answers/wasm-sdl.cache
    sdl_key="wasm libsdl1.2 $(apt-cache showsrc libsdl1.2 | awk '/^Version:/ {print $2}' | sort | tr '\n' ',') emcc $(emcc -dumpversion)"
    if [[ ! -f $answers || $(head -n 1 "$answers") != "# key: $sdl_key" ]]; then
        echo "no recorded answers for '$sdl_key': SDL's configure runs its checks"
        answers=""
    fi
    work=$(mktemp -d "$cache/build.XXXXXX")
    mkdir -p "$prefix/include" "$prefix/lib"
    (
        set -e
        cd "$work"
        cp -r "$cache"/src/zlib-*/ zlib && cp -r "$cache"/src/libpng1.6-*/ png && cp -r "$cache"/src/libsdl1.2-*/ sdl
        (cd zlib && for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
            inftrees trees uncompr zutil; do emcc $flags -O2 -c $c.c; done && emar rcs "$prefix/lib/libz.a" ./*.o &&
            cp zlib.h zconf.h "$prefix/include/")
        (cd png && cp scripts/pnglibconf.h.prebuilt pnglibconf.h && for c in png pngerror pngget pngmem pngpread \
            pngread pngrio pngrtran pngrutil pngset pngtrans pngwio pngwrite pngwtran pngwutil; do
                emcc $flags -O2 -I"$prefix/include" -c $c.c
            done && emar rcs "$prefix/lib/libpng.a" ./*.o && cp png.h pngconf.h pnglibconf.h "$prefix/include/")
        local threads=(--disable-threads)
        [[ $flags == *-pthread* ]] && threads=(--enable-threads --enable-pthreads)
        if [[ -n $answers ]]; then cp "$answers" sdl/config.cache; else : >sdl/config.cache; fi
        (cd sdl && cp /usr/share/misc/config.sub /usr/share/misc/config.guess build-scripts/ &&
            emconfigure ./configure --cache-file=config.cache --host=wasm32-unknown-linux-gnu --prefix="$prefix" \
                --disable-shared \
                --enable-static CFLAGS="-O2 $flags" "${threads[@]}" --enable-video-dummy --disable-audio \
                --disable-joystick --disable-cdrom --disable-loadso --disable-assembly --disable-stdio-redirect \
                --disable-input-tslib --disable-video-x11 --disable-video-fbcon --disable-video-directfb \
                --disable-video-opengl --disable-video-svga --disable-video-ps3 --disable-video-caca \
                --disable-video-ggi --disable-video-aalib &&
            emmake make -j"$(nproc)" && emmake make install && cp config.cache "$prefix/sdl-config.cache")
    ) >"$work.log" 2>&1 || { tail -30 "$work.log"; exit 1; }
    rm -rf "$work" "$work.log"
}

if [[ -f $cache/.versions && $(cat "$cache/.versions") == "$key" ]]; then
    echo "SDL, zlib and libpng for WebAssembly: cached ($key)"
else
    echo "Building SDL, zlib and libpng for WebAssembly, with and without threads ($key)"
    rm -rf "$cache/src" "$cache/threads" "$cache/single" "$cache/.versions"
    mkdir -p "$cache/src"
    (cd "$cache/src" && apt-get source -qq "${sources[@]/%//bookworm}" >/dev/null 2>&1)
    build_dependencies "$cache/threads" "-pthread" &
    threaded=$!
    build_dependencies "$cache/single" ""
    wait "$threaded"
    echo "$key" >"$cache/.versions"
fi

# terrain-import for the page's places: a static GDAL, PROJ, libtiff, SQLite
# and expat (GPX and KML tracks) for WebAssembly (scripts/gdal-chain.sh), from Debian's sources too,
# cached under its own key, beside the zlib built above.
source scripts/gdal-chain.sh
gdal_key="$key"
for package in $(gdal_chain_sources wasm); do
    gdal_key+=" $package=$(apt-cache showsrc "$package" | awk '/^Version:/ {print $2}' | sort | tr '\n' ',')"
done
gdal=$cache/gdal
if [[ -f $gdal/.versions && $(cat "$gdal/.versions") == "$gdal_key" ]]; then
    echo "GDAL, PROJ, libtiff, SQLite and expat for WebAssembly: cached"
else
    echo "Building GDAL, PROJ, libtiff, SQLite and expat for WebAssembly (once: about 11 minutes on two cores of its own)"
    gdal_started=$SECONDS
    rm -rf "$gdal" "$cache/gdal-src"
    mkdir -p "$gdal/include" "$gdal/lib"
    cp "$cache/single/lib/libz.a" "$gdal/lib/" && cp "$cache/single/include/"{zlib.h,zconf.h} "$gdal/include/"
    build_gdal_chain wasm "$gdal" "$cache/gdal-src"
    echo "$gdal_key" >"$gdal/.versions"
    echo "GDAL chain for WebAssembly built in $((SECONDS - gdal_started)) s"
fi
((deps_only)) && { echo "$(basename "$0"): dependencies ready in $((SECONDS - started)) s"; exit 0; }

# The page's own files, as the site holds them: index.html, the place
# worker and the page's ES modules (web/js).
mapfile -t page_files < <(cd web && printf '%s\n' index.html place-worker.js js/*.js)

# The site holds the page, both modules, the sample maps, the project's
# licence and the notices of every library the modules carry.
check_site() {
    local file
    for file in "${page_files[@]}" terrain-place.js terrain-place.wasm terrain-viewer.js terrain-viewer.wasm terrain-viewer.worker.js \
        terrain-viewer-single.js terrain-viewer-single.wasm terrain-viewer-plain.js terrain-viewer-plain.wasm \
        terrain-viewer-plain.worker.js terrain-viewer-single-plain.js terrain-viewer-single-plain.wasm \
        maps/Heightmap.png maps/Albedo.png LICENSE.txt \
        THIRD-PARTY.txt licences/SDL-1.2-licence.txt licences/zlib-licence.txt licences/libpng-licence.txt \
        licences/emscripten-debian-copyright.txt licences/GDAL-licence.txt licences/PROJ-licence.txt \
        licences/libtiff-licence.txt licences/SQLite-licence.txt licences/expat-licence.txt; do
        [[ -s $1/$file ]] || { echo "build-web.sh: the site lacks $file" >&2; exit 1; }
    done
    grep -q "section 6" "$1/THIRD-PARTY.txt" && grep -q "libsdl1.2, version" "$1/THIRD-PARTY.txt" ||
        { echo "build-web.sh: THIRD-PARTY.txt does not say where SDL's source is" >&2; exit 1; }
}

# The module, with threads and without, with WebAssembly SIMD and without.
for flavour in threads single threads-plain single-plain; do
    threads=ON simd=ON
    [[ $flavour == single* ]] && threads=OFF
    [[ $flavour == *-plain ]] && simd=OFF
    # The place module once, beside the single-thread viewer.
    places=""
    [[ $flavour == single ]] && places=$gdal
    emcmake cmake -S . -B "build-web/$flavour" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERRAIN_TESTS=OFF \
        -DTERRAIN_WEB_DEPS="$cache/${flavour%-plain}" -DTERRAIN_WEB_THREADS=$threads -DTERRAIN_WEB_SIMD=$simd \
        -DTERRAIN_WEB_GDAL="$places" >/dev/null
    cmake --build "build-web/$flavour"
done

# The sample landscape, made by the native terrain-gen.
if [[ ! -x build/terrain-gen ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build --target terrain-gen
fi
version=$(sed -n 's/^project(TerrainViewer VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# The site: a new folder filled, then put in place of the old one.
site=build-web/site
rm -rf "$site.new"
mkdir -p "$site.new/maps" "$site.new/licences"
(cd web && cp --parents "${page_files[@]}" "../$site.new/")
cp build-web/single/web/terrain-place.{js,wasm} "$site.new/"
cp build-web/threads/web/terrain-viewer.{js,wasm,worker.js} "$site.new/"
cp build-web/single/web/terrain-viewer-single.{js,wasm} "$site.new/"
cp build-web/threads-plain/web/terrain-viewer-plain.{js,wasm,worker.js} "$site.new/"
cp build-web/single-plain/web/terrain-viewer-single-plain.{js,wasm} "$site.new/"
build/terrain-gen --out "$site.new/maps" >/dev/null

# The notices of what the module carries, from the very sources built.
cp LICENSE "$site.new/LICENSE.txt"
{
    echo "Third-party software in terrain-viewer $version for the web"
    echo
    echo "The WebAssembly module links these libraries statically, compiled with emscripten"
    echo "(whose own runtime is under the MIT and University of Illinois/NCSA licences)."
    echo "Each one's licence and Debian's copyright file for its source are in licences/."
    echo
    for entry in "SDL-1.2|libsdl1.2|COPYING|GNU LGPL 2.1" "zlib|zlib|LICENSE|zlib licence" \
                 "libpng|libpng1.6|LICENSE|libpng licence (PNG Reference Library License v2)"; do
        IFS='|' read -r name package file licence <<<"$entry"
        copy_notices "$site.new/licences" "$name" "$(echo "$cache"/src/"$package"-*/)" "$file" "$licence"
    done
    echo
    echo "terrain-place.wasm (the page's places: terrain-import for the browser) also links:"
    for entry in "GDAL|gdal|LICENSE.TXT|MIT/X and others (see its Debian copyright)" "PROJ|proj|COPYING|MIT/X" \
                 "libtiff|tiff|LICENSE.md|libtiff licence (BSD-like)" "SQLite|sqlite3|LICENSE.md|public domain" \
                 "expat|expat|COPYING|MIT/X" "zlib|zlib|LICENSE|zlib licence"; do
        IFS='|' read -r name package file licence <<<"$entry"
        folder=$cache/gdal-src
        [[ $package == zlib ]] && folder=$cache/src
        copy_notices "$site.new/licences" "$name" "$(echo "$folder"/"$package"-*/)" "$file" "$licence"
    done
    echo "and it holds a part of PROJ's database (proj.db: the coordinate systems a place needs),"
    echo "under PROJ's licence; the EPSG dataset in it is used under the EPSG terms of use"
    echo "(https://epsg.org/terms-of-use.html)."
    cp /usr/share/doc/emscripten/copyright "$site.new/licences/emscripten-debian-copyright.txt"
    echo
    sdl_relinking "$(echo "$cache"/src/libsdl1.2_*.dsc)" "the module" build-web.sh
} >"$site.new/THIRD-PARTY.txt"
copy_common_licences "$site.new/licences"
check_site "$site.new"
rm -rf "$site"
mv "$site.new" "$site"
wasm=$(stat -c %s "$site/terrain-viewer.wasm")
echo "Site: $site ($((wasm / 1024)) KB of WebAssembly with threads; $(du -sh "$site" | cut -f1) in all)"
echo "Serve it: scripts/serve-web.py (http://127.0.0.1:8000/)"

if ((run_tests)); then
    echo "== The page's tests in headless Chromium"
    install_missing "${TEST_PACKAGES[@]}"
    if [[ ! -x build/terrain-render || ! -x build/tests/frame-diff ]]; then
        cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERRAIN_TESTS=ON >/dev/null
        cmake --build build --target terrain-render terrain-gen frame-diff
    fi
    # Debian's python3, which has python3-selenium (not another one first on PATH).
    /usr/bin/python3 web/test_page.py --site "$site" --build build
    /usr/bin/python3 web/test_place_cache.py --site "$site" --build build
    echo "== The page's march over fine heights against the reference, in node"
    [[ -x build/terrain-gen ]] || cmake --build build --target terrain-gen
    bench/web_fine_march.sh --frames 2
fi
echo "build-web.sh: done in $((SECONDS - started)) s"
