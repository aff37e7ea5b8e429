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
install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
# The Windows and browser builds' static dependencies (built once and cached)
# are started now, in the background, while the Linux builds and tests run:
# their configure steps run one check at a time and would leave a core idle
# for most of half an hour on a fresh machine. Their packages and Debian's
# source packages come first, as apt runs one at a time.
background=()
if [[ ${1:-} != --quick && (${TERRAIN_WINDOWS:-0} == 1 || ${TERRAIN_WEB:-0} == 1) ]]; then
    [[ ${TERRAIN_WINDOWS:-0} == 1 ]] && install_missing "${WINDOWS_PACKAGES[@]}"
    [[ ${TERRAIN_WEB:-0} == 1 ]] && install_missing "${WEB_PACKAGES[@]}"
    add_source_packages
    mkdir -p build
    for kind in windows web; do
        variable=TERRAIN_${kind^^}
        [[ ${!variable:-0} == 1 ]] || continue
        # A process group of its own (setsid), so that it can be stopped whole.
        setsid ./build-$kind.sh --deps >"build/$kind-deps.log" 2>&1 &
        background+=("$kind:$!")
    done
    # A run that stops early stops them too (their caches count only once whole).
    trap 'for entry in "${background[@]}"; do kill -- "-${entry#*:}" 2>/dev/null || true; done' EXIT
fi
# Waits for a background dependency build (windows or web); its log if it failed.
wait_for_deps() {
    local entry
    for entry in "${background[@]}"; do
        [[ ${entry%%:*} == "$1" ]] || continue
        wait "${entry#*:}" || { tail -n 40 "build/$1-deps.log"; echo "the $1 dependencies did not build" >&2; exit 1; }
        tail -n 1 "build/$1-deps.log"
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
    echo "== Windows build and tests under wine"
    wait_for_deps windows
    ./build-windows.sh --test
fi

if [[ ${TERRAIN_WEB:-0} == 1 ]]; then
    echo "== The browser build and the page's tests in headless Chromium"
    wait_for_deps web
    ./build-web.sh --test
fi
