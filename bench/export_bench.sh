#!/usr/bin/env bash
# Export rate of flights at 800x600 and 1920x1080: a 4 s orbit at 30 fps
# (120 frames) over the sample landscape, three runs of each measure:
#   draw     the frame alone (terrain-render --frames at the orbit's start)
#   frames   the flight into numbered PNG frames
#   mp4      the flight into an H.264 MP4 (frames piped to ffmpeg while the
#            next ones are drawn)
#   x264     libx264 alone, with terrain-render's settings (medium preset,
#            CRF 18), encoding the same frames from raw video in memory
# Usage: bench/export_bench.sh [BUILD_DIR]   (default build)
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/terrain-gen" --out "$work/maps" >/dev/null
cd "$work/maps"
frames=120
orbit=512,512,260,4,8
rate() { awk -v s="$1" -v e="$2" -v n="$frames" 'BEGIN { printf "%6.1f frames/s (%5.2f s)", n / (e - s), e - s }'; }
now() { date +%s.%N; }
for size in 800x600 1920x1080; do
    rm -rf "$work/frames" && "$build/terrain-render" --size "$size" --orbit "$orbit" --video "$work/frames/" >/dev/null
    ffmpeg -v error -i "$work/frames/frame-%05d.png" -f rawvideo -pix_fmt bgr0 "$work/raw"
    for run in 1 2 3; do
        ms=$("$build/terrain-render" --size "$size" --camera 772,512,180,8 --frames 100 | awk '{ print $3 }')
        draw=$(awk -v ms="$ms" 'BEGIN { printf "%6.1f frames/s (%.2f ms a frame)", 1000 / ms, ms }')
        rm -rf "$work/frames"
        s=$(now); "$build/terrain-render" --size "$size" --orbit "$orbit" --video "$work/frames/" >/dev/null; e=$(now)
        png=$(rate "$s" "$e")
        s=$(now); "$build/terrain-render" --size "$size" --orbit "$orbit" --video "$work/orbit.mp4" >/dev/null; e=$(now)
        mp4=$(rate "$s" "$e")
        s=$(now)
        ffmpeg -v error -y -f rawvideo -pix_fmt bgr0 -s "$size" -r 30 -i "$work/raw" -c:v libx264 -preset medium \
            -crf 18 -pix_fmt yuv420p -f mp4 "$work/x264.mp4"
        e=$(now)
        x264=$(rate "$s" "$e")
        printf "%-9s run %d  draw %s  frames %s  mp4 %s  x264 %s\n" "$size" "$run" "$draw" "$png" "$mp4" "$x264"
    done
    rm -f "$work/raw"
done

# terrain-render's own additions at 1920x1080 on a large map (4096 samples,
# terrain-gen's): the reach at 1, 4 and 16 times the viewer's 1000 samples,
# the reach of 4000 with haze (drawn by the vector marches too), and 2 x 2
# antialiasing, three runs of the frame time each.
"$build/terrain-gen" --size 4096 --out "$work/large" >/dev/null
cd "$work/large"
view=(--size 1920x1080 --camera 2048,4000,270,0,120 --altitude)
for run in 1 2 3; do
    line="1920x1080 run $run "
    for extra in "--far 1000" "--far 4000" "--far 16000" "--far 4000 --haze auto" "--antialias 2"; do
        # shellcheck disable=SC2086
        ms=$("$build/terrain-render" "${view[@]}" $extra --frames 20 | awk '{ print $3 }')
        line+=" | $extra: $ms ms"
    done
    echo "$line"
done
