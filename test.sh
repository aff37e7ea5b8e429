#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with ctest:
#   1. the Release build, every test (the window tests on a virtual X server),
#      and the .deb package's dependencies and contents;
#   2. every test again built with AddressSanitizer and UndefinedBehaviorSanitizer
#      (clang; any report fails the test), with LeakSanitizer at every exit;
#   3. the rendering and frame-loop tests built with ThreadSanitizer;
#   4. the PNG loader fuzzed for a minute (libFuzzer) from a seed corpus;
#   5. with TERRAIN_WINDOWS=1 (as CI runs it): the Windows build and its tests
#      under wine (./build-windows.sh --test);
#   6. with TERRAIN_WEB=1 (as CI runs it): the browser build and the page's
#      tests in headless Chromium (./build-web.sh --test).
# ./test.sh --quick runs step 1 only.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
# On a machine where nothing is built yet, a word on how long this takes
# (measured on two cores from empty caches, packages installed; see
# docs/building.md).
cold_start_note() {
    local windows=${TERRAIN_WINDOWS_CACHE:-$HOME/.cache/terrain-windows}/prefix/.gdal-versions
    local web=${TERRAIN_WEB_CACHE:-$HOME/.cache/terrain-web}/gdal/.versions
    if [[ ${1:-} == --quick ]]; then
        [[ -d build ]] ||
            echo "test.sh: a first run here builds the Release build: about 15 minutes on two cores ($(nproc) here)"
    elif [[ (${TERRAIN_WINDOWS:-0} == 1 && ! -f $windows) || (${TERRAIN_WEB:-0} == 1 && ! -f $web) ]]; then
        echo "test.sh: a first run here takes about 40 minutes on two cores ($(nproc) here): besides the"
        echo "  four Linux builds, the Windows and browser builds' static SDL, libpng, zlib, GDAL, PROJ,"
        echo "  libtiff, SQLite and libcurl are built from Debian's sources once (then kept in ~/.cache)"
    elif [[ ! -d build-asan ]]; then
        echo "test.sh: a first run here makes the four Linux builds: about 35 minutes on two cores ($(nproc) here)"
    fi
}
cold_start_note "${1:-}"
install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
# The Windows and browser suites run in the background, beside the Linux
# ones: first their static dependencies (built once and cached), started now
# (their packages and Debian's source packages first, as apt runs one at a
# time); then, once the Release build is there (they use its terrain-gen,
# terrain-render and frame-diff), the builds and their tests, which spend
# most of their time waiting on one program at a time (wine, Chromium).
# One after the other after the Linux suites, they left a core idle for a
# quarter of an hour on a fresh two-core machine.
background=()
rm -f build/.release-built
if [[ ${1:-} != --quick && (${TERRAIN_WINDOWS:-0} == 1 || ${TERRAIN_WEB:-0} == 1) ]]; then
    [[ ${TERRAIN_WINDOWS:-0} == 1 ]] && install_missing "${WINDOWS_PACKAGES[@]}"
    [[ ${TERRAIN_WEB:-0} == 1 ]] && install_missing "${WEB_PACKAGES[@]}"
    add_source_packages
    mkdir -p build
    rm -f build/{windows,web}-{deps,test}.log
    for kind in windows web; do
        variable=TERRAIN_${kind^^}
        [[ ${!variable:-0} == 1 ]] || continue
        # A process group of its own (setsid), so that it can be stopped whole.
        setsid bash -c './build-$1.sh --deps >"build/$1-deps.log" 2>&1 || exit 1
            until [[ -e build/.release-built ]]; do sleep 2; done
            ./build-$1.sh --test >"build/$1-test.log" 2>&1' - "$kind" &
        background+=("$kind:$!")
    done
    # A run that stops early stops them too (their caches count only once whole).
    trap 'for entry in "${background[@]}"; do kill -- "-${entry#*:}" 2>/dev/null || true; done' EXIT
fi
# Waits for a background suite (windows or web) and shows its output; a
# failure fails the run.
wait_for_suite() {
    local entry
    for entry in "${background[@]}"; do
        [[ ${entry%%:*} == "$1" ]] || continue
        if ! wait "${entry#*:}"; then
            if [[ -f build/$1-test.log ]]; then
                cat "build/$1-test.log"
                echo "the $1 build or its tests failed (build/$1-test.log)" >&2
            else
                tail -n 40 "build/$1-deps.log"
                echo "the $1 dependencies did not build (build/$1-deps.log)" >&2
            fi
            exit 1
        fi
        tail -n 1 "build/$1-deps.log"
        cat "build/$1-test.log"
    done
}
jobs=$(nproc)
quick=0
[[ ${1:-} == --quick ]] && quick=1

# Every test run gets its own virtual X server (a free display number).
xrun() { xvfb-run -a -s "-screen 0 1024x768x24" "$@"; }

echo "== Release build and tests"
# The benchmarks are built too: the guides' commands run them, and so they
# keep building.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERRAIN_TESTS=ON -DTERRAIN_BENCH=ON
cmake --build build
xrun ctest --test-dir build --output-on-failure -j "$jobs"
echo "== The .deb package"
rm -f build/terrain-viewer_*.deb
(cd build && cpack -G DEB >/dev/null)
bash tests/deb_test.sh build/terrain-viewer_*.deb
((quick)) && exit 0
touch build/.release-built  # the Windows and browser suites may start

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTERRAIN_SANITIZE=address,undefined -DTERRAIN_FUZZ=ON -DTERRAIN_TESTS=ON
cmake --build build-asan
xrun ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer build, rendering and frame-loop tests"
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTERRAIN_SANITIZE=thread -DTERRAIN_TESTS=ON
cmake --build build-tsan --target renderer_test soak_test camera_test render_pool_test
ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
    -R '^(ColourSampling|HeightSampling|Renderer|StripRenderer|Soak|Camera|RenderPoolFrames|RenderPoolTest)\.'

echo "== Fuzzing the PNG loader for 60 seconds"
mkdir -p build-asan/fuzz-corpus build-asan/fuzz-seeds
build-asan/tests/make-fuzz-corpus build-asan/fuzz-seeds
(cd build-asan && ./fuzz-png-loader -max_total_time=60 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    fuzz-corpus fuzz-seeds 2>&1 | tail -n 15)
echo "fuzzing found no crash"

if [[ ${TERRAIN_WINDOWS:-0} == 1 ]]; then
    echo "== Windows build and tests under wine (beside the Linux suites: build/windows-test.log)"
    wait_for_suite windows
fi

if [[ ${TERRAIN_WEB:-0} == 1 ]]; then
    echo "== The browser build and the page's tests in headless Chromium (beside them: build/web-test.log)"
    wait_for_suite web
fi
