#!/usr/bin/env bash
# The tools' peak memory by map size: for each size (default 4096 and 8192),
# makes a map with terrain-gen (kept in build/memory-maps/SIZE) and prints
# the peak resident memory of a terrain-render still, of a one-second orbit
# to H.264 (the larger of terrain-render's and its ffmpeg's), and of
# terrain-fly for 15 seconds under Xvfb, each in KB and in bytes a sample.
# Usage: bench/map_memory.sh [SIZE...]; BUILD=DIR picks the build (default
# build). Needs GNU time, ffmpeg and xvfb-run (terrain-fly is skipped
# without the last).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(4096 8192)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints "WHAT SIZE: KB KB, B bytes a sample" from GNU time's report in FILE.
report() {
    local what=$1 size=$2 kb
    kb=$(tail -1 "$3")
    awk -v w="$what" -v n="$size" -v kb="$kb" \
        'BEGIN { printf "%-22s %5d^2: %9d KB, %5.2f bytes a sample\n", w, n, kb, kb * 1024 / (n * n) }'
}

for size in "${sizes[@]}"; do
    maps=build/memory-maps/$size
    [[ -f $maps/Albedo.png ]] || "$build/terrain-gen" --size "$size" --out "$maps" >/dev/null
    centre=$((size / 2))
    /usr/bin/time -f %M -o "$work/still" "$build/terrain-render" --heightmap "$maps/Heightmap.png" \
        --albedo "$maps/Albedo.png" --out "$work/still.png" >/dev/null 2>&1
    report "terrain-render still" "$size" "$work/still"
    /usr/bin/time -f %M -o "$work/flight" "$build/terrain-render" --heightmap "$maps/Heightmap.png" \
        --albedo "$maps/Albedo.png" --orbit "$centre,$centre,300,1" --fps 10 --video "$work/flight.mp4" \
        >/dev/null 2>&1
    report "terrain-render flight" "$size" "$work/flight"
    if command -v xvfb-run >/dev/null; then
        # terrain-fly runs until it is stopped: 15 seconds of its start view.
        xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/time -f %M -o "$work/fly" \
            timeout 15 "$build/terrain-fly" "$maps" >/dev/null 2>&1 || true
        report "terrain-fly" "$size" "$work/fly"
    fi
done
