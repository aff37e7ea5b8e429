#!/usr/bin/env bash
# Records the answers to the configure checks of the cross-compiled static
# dependencies for one target (wasm or mingw) into cmake/answers/, from the
# cache of a build that ran them (after a compiler or a source package
# changed, build-web.sh and build-windows.sh say "no recorded answers"):
#
#   scripts/record-answers.sh wasm ~/.cache/terrain-web
#   scripts/record-answers.sh mingw ~/.cache/terrain-windows
#   scripts/record-answers.sh mingw ~/.cache/terrain-windows expat
#
# Named packages alone are recorded (the others' files kept): a package
# configured with its answers ran no checks, and has none to record.
#
# CMake's (TARGET-PACKAGE.cmake, for the GDAL chain): only the checks' own
# results (includes, functions, symbols, sizes of types, test programs
# compiled and run), never paths found on this machine. For WebAssembly also
# SDL's configure cache (wasm-sdl.cache), without the environment it
# was made in. Each file starts with the key it holds for, and is used only
# under that key.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/gdal-chain.sh
(($# >= 2)) || { echo "usage: $0 wasm|mingw CACHE-FOLDER [PACKAGE...]" >&2; exit 2; }
target=$1 cache=$2
shift 2
only=("$@")
case $target in
    wasm) compiler="emcc $(emcc -dumpversion)" ;;
    mingw) compiler="x86_64-w64-mingw32-gcc-posix $(x86_64-w64-mingw32-gcc-posix -dumpversion)" ;;
    *) echo "$0: unknown target $target (wasm or mingw)" >&2; exit 2 ;;
esac
gdal_chain_root=$PWD
mkdir -p cmake/answers

# The entries of a CMakeCache.txt that are checks' results: those under the
# note CMake writes for a check ("Have include ...", "Test ...", "Result of
# try_run()", ...), without paths, as set() commands.
check_results() {
    awk '
        /^\/\// { note = $0; next }
        /^[A-Za-z0-9_]+:INTERNAL=/ {
            if (note ~ /^\/\/(Have (include|includes|function|symbol|library|variable) |Test |Curl test |Result of (TRY_COMPILE|TRY_RUN|try_run|try_compile)|CHECK_TYPE_SIZE: )/) {
                name = $0; sub(/:INTERNAL=.*/, "", name)
                value = $0; sub(/^[^=]*=/, "", value)
                if (value !~ /\//) {
                    gsub(/"/, "\\\"", value)
                    printf "set(%s \"%s\" CACHE INTERNAL \"\")\n", name, value
                }
            }
            note = ""
            next
        }
        { note = "" }
    ' "$1" | LC_ALL=C sort
}

for package in $(gdal_chain_sources "$target"); do
    [[ $package == sqlite3 ]] && continue  # compiled by hand, no checks
    [[ ${#only[@]} -eq 0 || " ${only[*]} " == *" $package "* ]] || continue
    # The build folder beside the CMake project (expat's lies in a folder
    # of its source).
    cmake_cache=$(echo "$cache/gdal-src/$package"-*/build-"$target"/CMakeCache.txt)
    [[ $package == expat ]] && cmake_cache=$(echo "$cache/gdal-src/$package"-*/expat/build-"$target"/CMakeCache.txt)
    # A configure that finished: its build.ninja was written after the checks.
    [[ -f $(dirname "$cmake_cache")/build.ninja ]] ||
        { echo "$0: no finished configure in $(dirname "$cmake_cache") (build the chain first)" >&2; exit 1; }
    file=$(answers_file "$target" "$package")
    {
        echo "# key: $(answers_key "$target" "$package" "$compiler")"
        echo "# The results of CMake's checks for $package built for $target with $compiler,"
        echo "# recorded by scripts/record-answers.sh from a build that ran them."
        check_results "$cmake_cache"
    } >"$file"
    echo "$file: $(grep -c '^set(' "$file") answers"
done

if [[ $target == wasm && ${#only[@]} -eq 0 ]]; then
    # The checks of SDL's configure come out the same with threads and
    # without: one file answers both flavours.
    for flavour in threads single; do
        config=$cache/$flavour/sdl-config.cache
        [[ -f $config ]] || { echo "$0: no $config (build the dependencies first)" >&2; exit 1; }
    done
    answers() { grep -v '^ac_cv_env_' "$cache/$1/sdl-config.cache" | grep -v '^#'; }
    cmp -s <(answers threads) <(answers single) ||
        { echo "$0: SDL's checks differ between its flavours: one file cannot answer both" >&2; exit 1; }
    file=cmake/answers/wasm-sdl.cache
    {
        echo "# key: wasm libsdl1.2 $(apt-cache showsrc libsdl1.2 | awk '/^Version:/ {print $2}' | sort |
            tr '\n' ',') $compiler"
        echo "# SDL's configure cache for WebAssembly, recorded by scripts/record-answers.sh."
        answers threads
    } >"$file"
    echo "$file: $(grep -c '^[a-z]' "$file") answers"
fi
