#!/usr/bin/env bash
# Builds the Windows (x86-64) programs from Linux, into build-windows/:
# static SDL 1.2, zlib and libpng from Debian's own source packages, built
# with mingw-w64 and kept in a cache while their versions stay the same; then
# terrain-viewer.exe, terrain-fly.exe, terrain-render.exe, terrain-gen.exe, terrain-import.exe
# (with a static GDAL, PROJ, libtiff, SQLite and expat, also from Debian's
# sources)
# and the Windows test programs; then terrain-viewer-windows.zip with the
# five programs, PROJ's proj.db, sample maps and a short README.
#
#   ./build-windows.sh          build
#   ./build-windows.sh --test   build, then test under wine: the unit tests, the
#                               DLLs each program imports, frames and maps equal
#                               to the Linux build's, and the viewer's first
#                               frame in a window on Xvfb, terrain-fly.exe in one
#   ./build-windows.sh --deps   only the cached static dependencies
# The cache lives in $TERRAIN_WINDOWS_CACHE (default ~/.cache/terrain-windows).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
run_tests=0 deps_only=0
[[ ${1:-} == --test ]] && run_tests=1
[[ ${1:-} == --deps ]] && deps_only=1  # only the cached dependencies (test.sh builds them early)
started=$SECONDS

install_missing "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
host=x86_64-w64-mingw32
cache=${TERRAIN_WINDOWS_CACHE:-$HOME/.cache/terrain-windows}
prefix=$cache/prefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=${WINEPREFIX:-$cache/wine}
mkdir -p "$cache"

# Debian's source packages of the libraries linked statically.
sources=(libsdl1.2 zlib libpng1.6)
add_source_packages

# The cache key: the source versions and the compiler.
key="$($host-gcc-posix -dumpversion)"
for package in "${sources[@]}"; do
    key+=" $package=$(apt-cache showsrc "$package" | awk '/^Version:/ {print $2}' | sort | tr '\n' ',')"
done
if [[ -f $prefix/.versions && $(cat "$prefix/.versions") == "$key" ]]; then
    echo "Static SDL, zlib and libpng: cached ($key)"
else
    echo "Building static SDL, zlib and libpng for $host ($key)"
    rm -rf "$cache/src" "$prefix"
    mkdir -p "$cache/src" "$prefix"
    (cd "$cache/src" && apt-get source -qq "${sources[@]/%//bookworm}" >/dev/null 2>&1)
    log=$cache/src/build.log
    (cd "$cache/src"/zlib-*/ &&
        CHOST=$host CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib ./configure --static --prefix="$prefix" &&
        make -j"$(nproc)" libz.a && make install) >"$log" 2>&1 || { tail -20 "$log"; exit 1; }
    (cd "$cache/src"/libpng1.6-*/ &&
        ./configure --host=$host CC=$host-gcc-posix --prefix="$prefix" --enable-static --disable-shared \
            --disable-tests --disable-tools CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" &&
        make -j"$(nproc)" && make install) >>"$log" 2>&1 || { tail -20 "$log"; exit 1; }
    # No stdio redirection: the Windows programs must not write stdout.txt and
    # stderr.txt next to themselves.
    (cd "$cache/src"/libsdl1.2-*/ &&
        ./configure --host=$host CC=$host-gcc-posix --prefix="$prefix" --enable-static --disable-shared \
            --disable-stdio-redirect &&
        make -j"$(nproc)" && make install) >>"$log" 2>&1 || { tail -20 "$log"; exit 1; }
    echo "$key" >"$prefix/.versions"
fi

# terrain-import's GDAL, static and minimal, with PROJ, libtiff, SQLite,
# libcurl (for --place: GDAL's network layer, /vsicurl/) and expat (for
# --track's GPX and KML), from Debian's sources too (scripts/gdal-chain.sh);
# cached under its own key. GDAL keeps only the drivers terrain-import
# documents for Windows (GTiff, VRT and MEM always; AAIGrid, SRTMHGT and PNG;
# GPX and KML) and no optional library but curl and expat.
source scripts/gdal-chain.sh
gdal_key="$key"
for package in $(gdal_chain_sources mingw); do
    gdal_key+=" $package=$(apt-cache showsrc "$package" | awk '/^Version:/ {print $2}' | sort | tr '\n' ',')"
done
if [[ -f $prefix/.gdal-versions && $(cat "$prefix/.gdal-versions") == "$gdal_key" ]]; then
    echo "Static GDAL, PROJ, libtiff, SQLite, libcurl and expat: cached"
else
    echo "Building static GDAL, PROJ, libtiff, SQLite, libcurl and expat for $host (once: about 11 minutes on two cores of its own)"
    gdal_started=$SECONDS
    rm -rf "$cache/gdal-src"
    build_gdal_chain mingw "$prefix" "$cache/gdal-src"
    echo "$gdal_key" >"$prefix/.gdal-versions"
    echo "Static GDAL chain built in $((SECONDS - gdal_started)) s"
fi
((deps_only)) && { echo "$(basename "$0"): dependencies ready in $((SECONDS - started)) s"; exit 0; }

# The notices of what the programs link statically, from the very Debian
# source packages built above (so they never go stale): each one's upstream
# licence and Debian's copyright file (which covers every part of the
# source), the common licence texts those refer to, and THIRD-PARTY.txt with
# versions. SDL is under the LGPL 2.1: THIRD-PARTY.txt says where its
# corresponding source is and how to relink against a modified SDL.
pack_licences() {
    local dir=$package/licences
    mkdir -p "$dir"
    cp LICENSE "$package/LICENSE.txt"
    local entries=(
        # name  source folder  upstream licence file  licence
        "SDL-1.2|$cache/src/libsdl1.2-*|COPYING|GNU LGPL 2.1"
        "zlib|$cache/src/zlib-*|LICENSE|zlib licence"
        "libpng|$cache/src/libpng1.6-*|LICENSE|libpng licence (PNG Reference Library License v2)"
        "GDAL|$cache/gdal-src/gdal-*|LICENSE.TXT|MIT/X and others (see its Debian copyright)"
        "PROJ|$cache/gdal-src/proj-*|COPYING|MIT/X"
        "libtiff|$cache/gdal-src/tiff-*|LICENSE.md|libtiff licence (BSD-like)"
        "SQLite|$cache/gdal-src/sqlite3-*|LICENSE.md|public domain"
        "curl|$cache/gdal-src/curl-*|COPYING|curl licence (MIT/X-like)"
        "expat|$cache/gdal-src/expat-*|COPYING|MIT/X"
    )
    {
        echo "Third-party software in terrain-viewer $version for Windows"
        echo
        echo "The programs link these libraries statically. Each one's licence and"
        echo "Debian's copyright file for its source are in the licences folder."
        echo
        local entry name folder file licence
        for entry in "${entries[@]}"; do
            IFS='|' read -r name folder file licence <<<"$entry"
            copy_notices "$dir" "$name" "$(echo $folder)" "$file" "$licence"  # the one folder matching
        done
        cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$dir/MinGW-w64-runtime-copyright.txt"
        cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$dir/GCC-runtime-copyright.txt"
        printf '%-10s %-22s %s\n' MinGW-w64 "$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)" \
            "winpthreads and the C runtime startup (MIT/X, ZPL 2.1, public domain)"
        printf '%-10s %-22s %s\n' GCC "$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix-runtime)" \
            "libgcc and libstdc++ (GPL 3 with the GCC Runtime Library Exception)"
        echo
        sdl_relinking "$(echo "$cache"/src/libsdl1.2_*.dsc)" "the programs" build-windows.sh
    } >"$package/THIRD-PARTY.txt"
    # The common licence texts Debian's copyright files refer to.
    copy_common_licences "$dir"
    # Windows line ends, as for README.txt.
    local text
    for text in "$package"/*.txt "$dir"/*.txt; do
        sed -i 's/\r*$/\r/' "$text"
    done
}
# The zip holds the project's licence, THIRD-PARTY.txt naming every library
# and SDL's source, and the licence texts themselves.
check_notices() {
    local zip=$1 listing missing=0
    listing=$(unzip -Z1 "$zip")
    for file in LICENSE.txt THIRD-PARTY.txt licences/SDL-1.2-licence.txt licences/zlib-licence.txt \
                licences/libpng-licence.txt licences/GDAL-licence.txt licences/PROJ-licence.txt \
                licences/libtiff-licence.txt licences/SQLite-licence.txt licences/curl-licence.txt licences/expat-licence.txt \
                licences/SDL-1.2-debian-copyright.txt \
                licences/MinGW-w64-runtime-copyright.txt licences/common-licence-LGPL-2.1.txt; do
        grep -qx "$file" <<<"$listing" || { echo "$zip lacks $file"; missing=1; }
    done
    unzip -p "$zip" licences/SDL-1.2-licence.txt | grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' ||
        { echo "$zip: SDL's licence is not the LGPL text"; missing=1; }
    unzip -p "$zip" THIRD-PARTY.txt | grep -q "source package libsdl1.2, version" ||
        { echo "$zip: THIRD-PARTY.txt does not say where SDL's source is"; missing=1; }
    unzip -p "$zip" LICENSE.txt | grep -q 'MIT License' || { echo "$zip: LICENSE.txt is not the MIT licence"; missing=1; }
    ((missing == 0)) || exit 1
    echo "$zip holds the licence, the third-party notices and their texts"
}

echo "Building the programs"
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DTERRAIN_DEPS="$prefix" >/dev/null
cmake --build build-windows

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
zipfile=build-windows/terrain-viewer-$version-windows.zip
echo "Packing $zipfile"
package=build-windows/package
rm -rf "$package" build-windows/terrain-viewer-*windows.zip
mkdir -p "$package"
cp build-windows/terrain-viewer.exe build-windows/terrain-fly.exe build-windows/terrain-render.exe \
    build-windows/terrain-gen.exe build-windows/terrain-import.exe "$prefix/share/proj/proj.db" "$package/"
$host-strip "$package"/*.exe  # symbols are no use to users: terrain-import.exe shrinks by a third
(cd "$package" && wine ./terrain-gen.exe --out . >/dev/null)
# Text files in the zip have Windows line ends (Notepad and friends expect them).
sed 's/$/\r/' >"$package/README.txt" <<'README'
Terrain raymarching
===================
Version @VERSION@

terrain-viewer.exe shows the landscape in Heightmap.png and Albedo.png from
the folder it is started in. Mouse: turn and tilt. Up and down arrows: walk.
Escape or closing the window: quit.

Your own maps: put a Heightmap.png (height in the blue channel, 0-255) and an
Albedo.png (colours, at least as large) beside the program.

Another landscape, in a new folder (the sample maps stay as they are):
  terrain-gen.exe --seed 7 --out seven
  cd seven
  ..\terrain-viewer.exe

terrain-fly.exe flies over a folder's maps like a drone, with a sky and haze:
drop a folder holding Heightmap.png and Albedo.png on it (or start it beside
them). Mouse: turn and tilt. Arrows or W A S D: move (Shift: faster). Page Up,
Page Down, the wheel: climb and descend. F12: save the frame. K: append the
view to flight.txt for terrain-render. Escape: quit.

terrain-render.exe --help     renders a camera's view into a PNG without a window

Real places: terrain-import.exe makes a Heightmap.png and Albedo.png pair of
any place on Earth from free global data read over the internet (heights from
Copernicus DEM, colours from ESA WorldCover's Sentinel-2 imagery; their notice
goes into ATTRIBUTION.txt beside the pair; what was read is kept under
%LOCALAPPDATA%\terrain-viewer, so the same place again needs no network):
  terrain-import.exe --place 46.56,7.97 --out jungfrau
  cd jungfrau
  ..\terrain-viewer.exe
It also turns elevation files (GeoTIFF, SRTM .hgt tiles, ESRI ASCII grids, ...)
into a pair. Keep proj.db beside it (it holds the coordinate systems):
  terrain-import.exe N45E007.hgt N46E007.hgt --out alps
And the ground around a GPS track (GPX, KML or an IGC flight log), the track
kept beside the map:
  terrain-import.exe --track walk.gpx --out walk

Every program takes --help and --version.

Licences: the programs are under the MIT licence (LICENSE.txt). They carry
SDL 1.2, zlib, libpng, GDAL, PROJ, libtiff, SQLite, libcurl, expat and the
MinGW-w64 runtime linked in; THIRD-PARTY.txt says which version of each, under which licence,
and where its source is. The full licence texts are in the licences folder.
README
sed -i "s/@VERSION@/$version/" "$package/README.txt"
pack_licences
(cd "$package" && zip -q -X -r "../$(basename "$zipfile")" terrain-viewer.exe terrain-fly.exe terrain-render.exe \
    terrain-gen.exe terrain-import.exe proj.db Heightmap.png Albedo.png README.txt LICENSE.txt THIRD-PARTY.txt licences)
check_notices "$zipfile"

if grep -qv $'\r$' "$package/README.txt"; then
    echo "README.txt has lines without CRLF"
    exit 1
fi

echo "Programs and the DLLs they import:"
status=0
for exe in build-windows/*.exe build-windows/tests/*.exe; do
    dlls=$($host-objdump -p "$exe" | awk '/DLL Name:/ {print $3}' | tr '\n' ' ')
    printf '  %-40s %8d bytes  %s\n' "$exe" "$(stat -c %s "$exe")" "$dlls"
    for dll in $dlls; do
        case ${dll,,} in
            kernel32.dll|msvcrt.dll|user32.dll|gdi32.dll|winmm.dll|advapi32.dll|shell32.dll|ole32.dll) ;;
            ws2_32.dll|crypt32.dll|bcrypt.dll) ;;  # sockets and Schannel's certificates, for --place
            *) echo "  $exe imports $dll, which is not a Windows system DLL"; status=1 ;;
        esac
    done
done
((status == 0)) || exit 1
echo "Built in $((SECONDS - started)) s"
((run_tests)) || exit 0

echo "== Windows unit tests under wine"
# One wine server for the unit tests: each wine start otherwise races the
# previous program's server as it shuts down, and that test then fails at
# once with no output. Wine's own services are started first, away from the
# tests' output (a service holding a test's pipe would keep ctest waiting),
# and the server is stopped after them.
wineserver -k 2>/dev/null || true
wineserver -p600 </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
ctest --test-dir build-windows --output-on-failure
wineserver -k 2>/dev/null || true

echo "== Windows and Linux builds: same maps, same frames"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERRAIN_TESTS=ON >/dev/null
cmake --build build --target terrain-gen terrain-render terrain-import frame-diff viewer_window_test
compare=build-windows/compare
rm -rf "$compare"
mkdir -p "$compare/linux" "$compare/windows"
build/terrain-gen --size 700 --seed 11 --out "$compare/linux" >/dev/null
(cd "$compare/windows" && wine ../../terrain-gen.exe --size 700 --seed 11 --out . >/dev/null)
for map in Heightmap.png Albedo.png; do
    cmp "$compare/linux/$map" "$compare/windows/$map"
done
echo "terrain-gen: identical files"
for camera in 500,500,0,0 120,300,200,30 690,5,95,-60 350,650,135,0 -40,900,45,89 333.25,123.5,1000,-17.5; do
    build/terrain-render --heightmap "$compare/linux/Heightmap.png" --albedo "$compare/linux/Albedo.png" \
        --camera "$camera" --out "$compare/linux.png"
    (cd "$compare/windows" && wine ../../terrain-render.exe --camera "$camera" --out ../windows.png)
    result=$(build/tests/frame-diff "$compare/linux.png" "$compare/windows.png") || {
        echo "camera $camera: $result"
        exit 1
    }
    echo "camera $camera: $result"
done

echo "== terrain-import: Windows and Linux builds, same maps"
imports=build-windows/imports
rm -rf "$imports"
mkdir -p "$imports/linux" "$imports/windows" "$imports/alone"
# Fixtures from the compare landscape: a projected GeoTIFF, an SRTM3 tile
# placed by its name, and an ESRI ASCII grid.
gdal_translate -q -ot Float32 -a_srs EPSG:32632 -a_ullr 400000 5030000 421000 5009000 -scale 0 255 200 2750 \
    "$compare/linux/Heightmap.png" "$imports/dem.tif"
gdal_translate -q -of SRTMHGT -ot Int16 -outsize 1201 1201 -a_srs EPSG:4326 \
    -a_ullr 6.999583333333333 46.00041666666667 8.000416666666667 44.99958333333333 -scale 0 255 400 3200 \
    "$compare/linux/Heightmap.png" "$imports/N45E007.hgt"
gdal_translate -q -of AAIGrid -ot Int16 -a_ullr 0 7000 7000 0 -scale 0 255 0 900 \
    "$compare/linux/Heightmap.png" "$imports/grid.asc"
echo "not elevation" >"$imports/notes.txt"
# Channels may differ by a step where GDAL's arithmetic (or the C library's
# maths under it) rounds differently on the two platforms: at most 2.
for input in dem.tif N45E007.hgt grid.asc; do
    (cd "$imports" && ../../build/terrain-import "$input" --size 800 --out "linux/$input" >/dev/null)
    (cd "$imports" && wine ../terrain-import.exe "$input" --size 800 --out "windows/$input" >/dev/null)
    for map in Heightmap.png Albedo.png; do
        result=$(build/tests/frame-diff --within 2 "$imports/linux/$input/$map" "$imports/windows/$input/$map") || {
            echo "$input $map: $result"
            exit 1
        }
        echo "$input $map: $result"
    done
done
for bad in missing.tif notes.txt; do
    linux=$(cd "$imports" && ../../build/terrain-import "$bad" --out bad 2>&1 >/dev/null || true)
    windows=$(cd "$imports" && wine ../terrain-import.exe "$bad" --out bad 2>&1 >/dev/null | tr -d '\r' || true)
    [[ $linux == "$windows" && -n $linux ]] || { echo "messages differ: '$linux' and '$windows'"; exit 1; }
    echo "same message: $windows"
done
# --place through the static GDAL's network layer, against lighttpd on
# 127.0.0.1 serving tiles in the buckets' layout: the same maps as Linux's,
# the cache used with the server stopped, a dead server refused.
echo "== terrain-import.exe --place against a local server"
/usr/bin/python3 tests/place_test.py build/terrain-import --windows "$package/terrain-import.exe"  # proj.db beside it
# proj.db: from another folder, with the folder PROJ was built for out of
# reach (under wine it is reachable through drive Z:), joining a Swiss LV95
# grid with an SRTM tile needs PROJ's database for the datum shift. Without
# proj.db beside the program that join fails; with it the maps are Linux's.
gdal_translate -q -ot Float32 -a_srs EPSG:2056 -a_ullr 2600000 1221000 2621000 1200000 -scale 0 255 200 2750 \
    "$compare/linux/Heightmap.png" "$imports/swiss.tif"
gdal_translate -q -of SRTMHGT -ot Int16 -outsize 1201 1201 -a_srs EPSG:4326 \
    -a_ullr 6.999583333333333 47.00041666666667 8.000416666666667 45.99958333333333 -scale 0 255 400 3200 \
    "$compare/linux/Heightmap.png" "$imports/N46E007.hgt"
(cd "$imports" && ../../build/terrain-import N46E007.hgt swiss.tif --size 600 --out linux/joined >/dev/null)
cp build-windows/terrain-import.exe "$imports/alone/"
mv "$prefix/share/proj" "$prefix/share/proj.away"
trap 'mv "$prefix/share/proj.away" "$prefix/share/proj"' EXIT
if (cd "$imports/alone" && wine ./terrain-import.exe ../N46E007.hgt ../swiss.tif --size 600 --out without \
        >/dev/null 2>&1); then
    echo "terrain-import.exe joined LV95 and WGS 84 without proj.db: the test cannot tell"
    exit 1
fi
cp "$prefix/share/proj.away/proj.db" "$imports/alone/"
(cd "$imports/alone" && wine ./terrain-import.exe ../N46E007.hgt ../swiss.tif --size 600 --out with >/dev/null) || {
    echo "terrain-import.exe failed with proj.db beside it"
    exit 1
}
mv "$prefix/share/proj.away" "$prefix/share/proj"
trap - EXIT
for map in Heightmap.png Albedo.png; do
    build/tests/frame-diff --within 2 "$imports/linux/joined/$map" "$imports/alone/with/$map" >/dev/null || {
        echo "joined $map differs from Linux's"
        exit 1
    }
done
echo "terrain-import.exe finds proj.db beside itself"

echo "== The Windows viewer under wine on Xvfb"
# A wine server left from the runs above has no display; start afresh.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
TERRAIN_WINDOWS_VIEWER="$PWD/build-windows/terrain-viewer.exe" xvfb-run -a -s "-screen 0 1024x768x24" \
    build/tests/viewer_window_test --gtest_filter='*StartFrame*'
if compgen -G "build-windows/std*.txt" >/dev/null; then
    echo "the Windows viewer wrote $(ls build-windows/std*.txt)"
    exit 1
fi

echo "== terrain-fly.exe under wine on Xvfb"
# The window test itself: it opens a folder, F12 saves the frame, the
# command C prints (Windows paths) drawn by terrain-render.exe equals it,
# Page Up climbs, K appends keyframes, F11 goes full screen.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
xvfb-run -a -s "-screen 0 1024x768x24" /usr/bin/python3 tests/fly_window_test.py build --windows "$PWD/build-windows"
echo "Windows build and tests done in $((SECONDS - started)) s"
