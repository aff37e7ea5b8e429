#!/usr/bin/env bash
# terrain-import's static GDAL chain (SQLite, libtiff, PROJ, expat, for
# Windows also libcurl, then GDAL) cross-compiled from Debian's source
# packages, for either target: WebAssembly (build-web.sh) or Windows
# (build-windows.sh).
# Sourced after scripts/setup.sh; the caller supplies the compilers.
#
# Each library is configured with only what terrain-import uses. CMake's
# checks of the target (hundreds of small programs compiled, linked and,
# for some, run under node or wine, one at a time) are answered from
# cmake/answers/TARGET-PACKAGE.cmake when that file was recorded for the
# very compiler and source version being built; otherwise they run as usual
# and the script says so. scripts/record-answers.sh records new files from
# such a build.

# The source packages of the chain for a target (wasm or mingw), in build order.
gdal_chain_sources() {
    case $1 in
        wasm) echo sqlite3 tiff proj expat gdal ;;
        mingw) echo sqlite3 tiff proj curl expat gdal ;;
    esac
}

# The answers file of TARGET's PACKAGE and the key it must have been
# recorded under: the compiler's version and the source package's.
# Arguments: TARGET PACKAGE COMPILER-VERSION.
answers_file() { echo "$gdal_chain_root/cmake/answers/$1-$2.cmake"; }
answers_key() {
    echo "$1 $2 $(apt-cache showsrc "$2" | awk '/^Version:/ {print $2}' | sort | tr '\n' ',') $3"
}

# CMake's -C option for TARGET's PACKAGE when its answers hold for this
# compiler, nothing otherwise (with a note in the log: the checks then run).
# Arguments: TARGET PACKAGE COMPILER-VERSION.
answers_option() {
    local file key
    file=$(answers_file "$1" "$2")
    key=$(answers_key "$@")
    if [[ -f $file && $(head -n 1 "$file") == "# key: $key" ]]; then
        echo "-C$file"
    else
        echo "no recorded answers for '$key': CMake runs its checks" >&2
    fi
}

# Runs one step of the chain, its output in LOG, and prints how long it took.
# Arguments: NAME LOG COMMAND...
chain_step() {
    local name=$1 log=$2 start=$SECONDS
    shift 2
    "$@" >"$log" 2>&1 || { tail -n 30 "$log"; echo "$name failed (log: $log)" >&2; return 1; }
    echo "  $name: $((SECONDS - start)) s"
}

# Configures, builds and installs one CMake project of the chain.
# Arguments: TARGET PACKAGE SOURCE-FOLDER, then its own CMake options.
cmake_project() {
    local target=$1 package=$2 folder=$3
    shift 3
    local answers
    answers=$(answers_option "$target" "$package" "$chain_compiler")
    # shellcheck disable=SC2086 # answers is one word or none
    cmake -S "$folder" -B "$folder/build-$target" $answers "${chain_cross[@]}" "$@" &&
        cmake --build "$folder/build-$target" -j "$(nproc)" && cmake --install "$folder/build-$target"
}

# SQLite: Debian's source has no amalgamation; sqlite3.c is made natively,
# then that one file is compiled for the target.
# Arguments: FOLDER PREFIX, then the compile command and its flags.
build_sqlite() {
    local folder=$1 prefix=$2
    shift 2
    (cd "$folder" && mkdir -p native && cd native && ../configure --disable-tcl >/dev/null &&
        make sqlite3.c >/dev/null && "$@" -DSQLITE_OMIT_LOAD_EXTENSION -c sqlite3.c -o sqlite3.o &&
        "$chain_ar" rcs "$prefix/lib/libsqlite3.a" sqlite3.o && cp sqlite3.h sqlite3ext.h "$prefix/include/")
}

# expat, whose CMake project lies in the source's expat folder. Debian
# builds it with its configure script, which defines XML_DTD as 1, and
# Debian's fixes test that value; CMake's template defines it empty, so it is
# given the same value first.
# Arguments: TARGET SOURCE-FOLDER, then its own CMake options.
build_expat() {
    local target=$1 folder=$2/expat
    shift 2
    sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$folder/expat_config.h.cmake" &&
        cmake_project "$target" expat "$folder" "$@"
}

# Builds the chain for TARGET into PREFIX (which holds zlib already, and for
# Windows libpng), from sources unpacked under SRC; logs there too.
# Arguments: TARGET PREFIX SRC.
build_gdal_chain() {
    local target=$1 prefix=$2 src=$3 package
    local -a packages
    read -ra packages <<<"$(gdal_chain_sources "$target")"
    gdal_chain_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    mkdir -p "$prefix/include" "$prefix/lib" "$src"
    (cd "$src" && apt-get source -qq "${packages[@]/%//bookworm}" >/dev/null 2>&1) ||
        { echo "apt-get source ${packages[*]} failed" >&2; return 1; }
    local -A dir
    for package in "${packages[@]}"; do
        dir[$package]=$(echo "$src/$package"-*/)
    done
    chain_cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix"
                 -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
    local sqlite_compile proj_tiff gdal_extra=()
    case $target in
        wasm)
            # CMake runs its checks' programs under node, which must not use its
            # own fetch to load them (emscripten's loader then fails). The C++
            # throws and catches exceptions: -fexceptions. No threads: the
            # import runs in a worker of its own.
            chain_compiler="emcc $(emcc -dumpversion)" chain_ar=emar
            chain_cross+=(-DCMAKE_FIND_ROOT_PATH="$prefix" -DZLIB_INCLUDE_DIR="$prefix/include"
                          -DZLIB_LIBRARY="$prefix/lib/libz.a" -DCMAKE_CXX_FLAGS=-fexceptions
                          -DCMAKE_EXE_LINKER_FLAGS=-fexceptions
                          -DCMAKE_TOOLCHAIN_FILE=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
                          "-DCMAKE_CROSSCOMPILING_EMULATOR=$(command -v node);--no-experimental-fetch")
            sqlite_compile=(emcc -O2 -DSQLITE_THREADSAFE=0)
            # No grids in the page: PROJ without libtiff. No network layer:
            # the page gives GDAL the browser's (web/place.cpp).
            proj_tiff=OFF
            gdal_extra=(-DGDAL_USE_CURL=OFF -DPROJ_INCLUDE_DIR="$prefix/include"
                        -DPROJ_LIBRARY_RELEASE="$prefix/lib/libproj.a" -DSQLite3_INCLUDE_DIR="$prefix/include"
                        -DSQLite3_LIBRARY="$prefix/lib/libsqlite3.a")
            ;;
        mingw)
            local host=x86_64-w64-mingw32
            chain_compiler="$host-gcc-posix $($host-gcc-posix -dumpversion)" chain_ar=$host-ar
            chain_cross+=(-DCMAKE_TOOLCHAIN_FILE="$gdal_chain_root/cmake/mingw-w64-x86_64.cmake"
                          -DTERRAIN_DEPS="$prefix")
            sqlite_compile=("$host-gcc-posix" -O2 -Wa,-muse-unaligned-vector-move -DSQLITE_THREADSAFE=1)
            proj_tiff=ON
            # The drivers terrain-import documents for Windows beyond GTiff, VRT
            # and MEM; the network layer (/vsicurl/) for --place.
            gdal_extra=(-DGDAL_USE_PNG=ON -DGDAL_USE_CURL=ON -DGDAL_ENABLE_DRIVER_AAIGRID=ON
                        -DGDAL_ENABLE_DRIVER_SRTMHGT=ON -DGDAL_ENABLE_DRIVER_PNG=ON)
            ;;
        *) echo "unknown target $target" >&2; return 1 ;;
    esac
    # libtiff: C only, every optional codec off but zlib's.
    local tiff=(-Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF -Djpeg=OFF
                -Dold-jpeg=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF
                -Dpixarlog=OFF -Dzlib=ON)
    # PROJ: no network, tests or programs; proj.db made with the host's sqlite3.
    local proj=(-DENABLE_CURL=OFF -DBUILD_APPS=OFF -DBUILD_PROJSYNC=OFF -DENABLE_TIFF=$proj_tiff
                -DNLOHMANN_JSON_ORIGIN=internal -DEXE_SQLITE3=/usr/bin/sqlite3
                -DSQLITE3_INCLUDE_DIR="$prefix/include" -DSQLITE3_LIBRARY="$prefix/lib/libsqlite3.a")
    # expat: the library alone (no xmlwf, examples, tests or docs), for the
    # GPX and KML drivers, which read GPS tracks.
    local expat=(-DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF
                 -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF
                 -DEXPAT_BUILD_PKGCONFIG=OFF)
    # libcurl: HTTP and HTTPS only, with Windows' own TLS (Schannel, which
    # checks certificates against the system's store: no OpenSSL and no CA
    # bundle to ship) and zlib; proxies from the usual variables.
    local curl=(-DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF
                -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=ON
                -DCURL_DISABLE_LDAP=ON -DENABLE_UNICODE=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none)
    # Side by side, as SQLite's one big file and each configure keep only one
    # core busy: libcurl, libtiff and expat beside SQLite, then PROJ (which
    # needs SQLite, and libtiff for Windows' grids); GDAL needs them all.
    local curl_job="" tiff_job expat_job job
    if [[ $target == mingw ]]; then
        chain_step "libcurl" "$src/curl.log" cmake_project "$target" curl "${dir[curl]}" "${curl[@]}" &
        curl_job=$!
    fi
    chain_step "libtiff" "$src/tiff.log" cmake_project "$target" tiff "${dir[tiff]}" "${tiff[@]}" &
    tiff_job=$!
    chain_step "expat" "$src/expat.log" build_expat "$target" "${dir[expat]}" "${expat[@]}" &
    expat_job=$!
    chain_step "SQLite" "$src/sqlite3.log" build_sqlite "${dir[sqlite3]}" "$prefix" "${sqlite_compile[@]}" || return 1
    if [[ $proj_tiff == ON ]]; then wait "$tiff_job" || return 1; tiff_job=""; fi
    chain_step "PROJ" "$src/proj.log" cmake_project "$target" proj "${dir[proj]}" "${proj[@]}" || return 1
    for job in $tiff_job $curl_job $expat_job; do wait "$job" || return 1; done
    # GDAL: nothing external or internal unless asked for; no programs. GPS
    # tracks: the GPX driver, and the KML driver (always built) reading
    # through expat.
    chain_step "GDAL" "$src/gdal.log" cmake_project "$target" gdal "${dir[gdal]}" -DGDAL_USE_EXTERNAL_LIBS=OFF \
        -DGDAL_USE_INTERNAL_LIBS=OFF -DGDAL_USE_ZLIB=ON -DGDAL_USE_TIFF=ON -DGDAL_USE_GEOTIFF_INTERNAL=ON \
        -DGDAL_USE_JSONC_INTERNAL=ON -DGDAL_BUILD_OPTIONAL_DRIVERS=OFF -DOGR_BUILD_OPTIONAL_DRIVERS=OFF \
        -DBUILD_APPS=OFF -DBUILD_DOCS=OFF -DBUILD_PYTHON_BINDINGS=OFF -DBUILD_JAVA_BINDINGS=OFF \
        -DBUILD_CSHARP_BINDINGS=OFF -DGDAL_USE_EXPAT=ON -DOGR_ENABLE_DRIVER_GPX=ON -DOGR_ENABLE_DRIVER_KML=ON \
        "${gdal_extra[@]}" || return 1
}
