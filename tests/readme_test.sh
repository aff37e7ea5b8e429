#!/usr/bin/env bash
# Runs the shell commands of the README and of the guides under docs/ as
# written, from a fresh folder beside a
# built tree (build/ and scripts/ linked in) with HOME in a temporary folder:
# every ```sh block, line by line with its continuations, in one shell per
# block so that a cd holds for the lines after it. Commands that cannot run
# headless or here are left out, each by a pattern with its reason below.
# Usage: tests/readme_test.sh SOURCE_DIR   (its build/ must be built)
set -euo pipefail
source=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home" "$work/here"
ln -s "$source/build" "$work/here/build"
ln -s "$source/scripts" "$work/here/scripts"

# pattern|reason
skips='^\./run\.sh|starts the viewer
^\./test\.sh|is the test suite itself
build-windows\.sh|the Windows build (./build-windows.sh --test in CI)
build-web\.sh|the browser build (./build-web.sh --test in CI)
web_fine_march\.sh|needs the libraries of the browser build (./build-web.sh --test runs it)
serve-web\.py|serves until stopped (tests/serve_web_test.py runs it)
cmake --install|installs (tests/install_test.sh does, into a temporary prefix)
cpack|makes and installs the .deb (tests/deb_test.sh checks it)
--place|reads the global data over the internet (tests/place_test.py serves it from 127.0.0.1)
--track|reads the global data over the internet (tests/place_test.py serves it from 127.0.0.1)
N45E006\.hgt|needs SRTM tiles the user downloads
dtm\.tif|needs the user'"'"'s own elevation and imagery
^cmake |rebuilds the tree the tests run from
^ctest|is the test suite itself
fuzz-png-loader|fuzzes for an hour
terrain-viewer|opens a window (the window tests drive it under Xvfb)
terrain-fly|opens a window (tests/fly_window_test.py drives it under Xvfb)'

# The blocks of the README and of every guide under docs/, continuation
# lines joined, one command a line; block k written to block-k.sh.
awk -v dir="$work" '
    /^```sh/ { inside = 1; n++; file = dir "/block-" n ".sh"; printf "" > file; next }
    /^```/   { inside = 0; next }
    inside {
        line = $0
        if (pending != "") { line = pending " " line; pending = "" }
        if (line ~ /\\$/) { pending = substr(line, 1, length(line) - 1); next }
        print line >> file
    }' "$source/README.md" "$source"/docs/*.md

ran=0 skipped=0 failed=0
for block in $(ls "$work"/block-*.sh | sort -V); do
    script="$work/run.sh"
    echo "set -e" > "$script"
    while IFS= read -r line; do
        # A comment after the command (a # that starts a word) is not part of it.
        command=$(sed -E 's/(^|[[:space:]])#.*$//' <<< "$line")
        [[ $command =~ ^[[:space:]]*$ ]] && continue
        skip=""
        while IFS='|' read -r pattern reason; do
            if [[ $command =~ $pattern ]]; then skip=$reason; break; fi
        done <<< "$skips"
        if [[ -n $skip ]]; then
            echo "skipped: $command  ($skip)"
            skipped=$((skipped + 1))
            # A cd into a place a skipped command made would fail: keep the shell where it is.
            continue
        fi
        printf 'echo "+ %s"\n%s\n' "${command//\"/\\\"}" "$command" >> "$script"
        ran=$((ran + 1))
    done < "$block"
    if ! (cd "$work/here" && HOME="$work/home" bash "$script") > "$work/log" 2>&1; then
        echo "FAILED in $(basename "$block"):"
        tail -n 20 "$work/log"
        failed=$((failed + 1))
    fi
done
echo "README and guides' commands: $ran run, $skipped left out, $failed blocks failed"
((failed == 0 && ran > 0))
