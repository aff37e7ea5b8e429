#!/usr/bin/env bash
# Export rate of flights: a 10 s orbit at 30 fps (300 frames) over the sample
# landscape, to an MP4 through ffmpeg and to numbered PNG frames, three runs
# each. Usage: bench/export_bench.sh [BUILD_DIR]   (default build)
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/terrain-gen" --out "$work/maps" >/dev/null
cd "$work/maps"
for run in 1 2 3; do
    for out in orbit.mp4 frames/; do
        rm -rf "$work/$out"
        start=$(date +%s.%N)
        "$build/terrain-render" --orbit 512,512,260,10 --fps 30 --video "$work/$out" >/dev/null
        end=$(date +%s.%N)
        awk -v s="$start" -v e="$end" -v o="$out" -v r="$run" \
            'BEGIN { printf "run %d  %-8s 300 frames in %6.2f s: %6.1f frames/s\n", r, o, e - s, 300 / (e - s) }'
    done
done
