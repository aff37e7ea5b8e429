#!/usr/bin/env bash
# terrain-import against GDAL's own programs on one 3601 x 3601 SRTM1 tile
# (N45E007.hgt, made from a generated landscape): the same work done both
# ways, three runs each, with the wall time, the peak resident memory (the
# chain's: the largest of its programs') and the CPU time of each.
#   terrain-import: join, square samples, 8-bit heights, hill shade, colour
#                   ramp with steep slopes as rock, combining, two PNGs;
#   GDAL's programs: gdalwarp (square samples, cubic), gdal_translate -scale
#                   (8-bit PNG), gdaldem hillshade and color-relief,
#                   gdal_calc.py (shade times colour), gdal_translate (PNG).
# Then --place over the same tile as a Cloud Optimized GeoTIFF in the
# elevation bucket's layout, served by lighttpd on 127.0.0.1: a 20 km radius
# fetched cold (an empty cache) and again from the cache.
# Usage: bench/import_bench.sh [BUILD_DIR]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
install_missing gdal-bin python3-gdal python3-numpy lighttpd time
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "Making N45E007.hgt (3601 x 3601, 16-bit big-endian)"
"$build/terrain-gen" --size 3601 --seed 3 --out gen >/dev/null
gdal_translate -q -of SRTMHGT -ot Int16 -a_srs EPSG:4326 \
    -a_ullr 6.99986111 46.00013889 8.00013889 44.99986111 -scale 0 255 200 2750 gen/Heightmap.png N45E007.hgt

# The same ramp for both: the one terrain-import builds (by real height).
cat >ramp.txt <<'RAMP'
-200 18 46 92
0 52 96 140
0.5 92 126 62
300 104 134 66
800 128 138 80
1400 146 132 92
2000 140 124 100
2600 128 124 120
3000 132 128 126
3300 232 232 236
5000 250 250 252
RAMP

seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.2f", e - s }'; }
# Each command's peak resident memory (KB) and CPU seconds, one line each
# in usage.txt; the chain's peak is the largest of its programs' (they run
# one after another), its CPU time their sum.
measured() { /usr/bin/time -a -o "$work/usage.txt" -f "%M %U %S" "$@"; }
usage() { awk '{ if ($1 > m) m = $1; c += $2 + $3 } END { printf "peak %.0f MB, CPU %.2f s", m / 1024, c }' "$work/usage.txt"; }
for run in 1 2 3; do
    rm -rf ours gdal && mkdir gdal
    start=$(date +%s.%N)
    # The same 2524 x 3601 grid as gdalwarp below: 3601 samples down.
    : >usage.txt
    measured "$build/terrain-import" N45E007.hgt --size 3601 --heights 200:2750 --out ours >/dev/null
    ours=$(usage)
    middle=$(date +%s.%N)
    : >usage.txt
    (
        cd gdal
        # 1 arc-second of latitude is 30.9 m; of longitude at 45.5 N, cos(45.5) as much.
        measured gdalwarp -q -r cubic -tr 0.000396 0.000277778 -ot Float32 ../N45E007.hgt dem.tif
        measured gdal_translate -q -of PNG -ot Byte -scale 200 2750 0 255 dem.tif Heightmap.png
        measured gdaldem hillshade -q -compute_edges -az 315 -alt 45 -s 111120 dem.tif shade.tif
        measured gdaldem color-relief -q dem.tif ../ramp.txt colour.tif
        measured gdal_calc.py --quiet -A colour.tif --allBands=A -B shade.tif \
            --calc="minimum(A*(0.35+0.65*(B-1)/180.0),255)" --type Byte --outfile lit.tif
        measured gdal_translate -q -of PNG lit.tif Albedo.png
    )
    end=$(date +%s.%N)
    echo "run $run: terrain-import $(seconds "$start" "$middle") s ($ours)," \
        "GDAL's programs $(seconds "$middle" "$end") s ($(usage))"
done

echo "--place 45.5,7.5 --radius 20 against lighttpd on 127.0.0.1"
name=Copernicus_DSM_COG_10_N45_00_E007_00_DEM
mkdir -p "bucket/$name"
gdal_translate -q -of COG -ot Float32 -co COMPRESS=DEFLATE -co BLOCKSIZE=1024 N45E007.hgt "bucket/$name/$name.tif"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >lighttpd.conf <<CONF
server.document-root = "$work/bucket"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$work/lighttpd.log"
CONF
lighttpd -D -f lighttpd.conf &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
sleep 0.5
for run in cold warm; do
    rm -rf place
    start=$(date +%s.%N)
    : >usage.txt
    TERRAIN_DEM_URL=http://127.0.0.1:$port/ TERRAIN_CACHE=$work/cache measured "$build/terrain-import" \
        --place 45.5,7.5 --radius 20 --colours relief --out place >place.txt
    end=$(date +%s.%N)
    echo "--place $run: $(seconds "$start" "$end") s ($(usage)); $(grep -o 'network: .*' place.txt)"
done
echo "(the tile's file: $(du -h "bucket/$name/$name.tif" | cut -f1))"
