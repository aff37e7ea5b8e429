#!/usr/bin/python3
"""The page's reduced PROJ database (scripts/reduce-proj-db.sh with the list
scripts/place-crs.txt), made here from this machine's full proj.db: every
listed system resolves and converts as with the full database, systems not
listed are gone, the sources' fixture tiles (Copernicus DEM, ESA WorldCover,
as the page reads them) are found to be EPSG:4326, and terrain-import makes
the same map with the reduced database as with the full one, from a tile in
geographic WGS 84, from one in UTM and from one in web mercator. The script
refuses a list it cannot keep, writing nothing.

usage: tests/proj_db_test.py TERRAIN-IMPORT [--full PROJ.DB]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
SCRIPT = os.path.join(ROOT, "scripts", "reduce-proj-db.sh")
LIST = os.path.join(ROOT, "scripts", "place-crs.txt")

# Run in a child with PROJ_DATA set (PROJ reads it once, at its first use):
# each listed system's name and kind, a point of each projected one back
# and forth, and the systems of the fixture tiles.
PROBE = r"""
import json, sys
from osgeo import gdal, osr
osr.UseExceptions()
gdal.UseExceptions()
codes, tiles, absent = json.loads(sys.argv[1])
found = {}
wgs84 = osr.SpatialReference()
wgs84.ImportFromEPSG(4326)
wgs84.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
for code in codes:
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(code)
    entry = {"name": srs.GetName(), "geographic": srs.IsGeographic(), "projected": srs.IsProjected()}
    if srs.IsProjected():
        srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        zone = srs.GetUTMZone()
        lon = 3 + 6 * (abs(zone) - 1) - 180 if zone else 7.5
        lat = -33.5 if zone < 0 else 46.5
        there = osr.CoordinateTransformation(wgs84, srs).TransformPoint(lon, lat)
        back = osr.CoordinateTransformation(srs, wgs84).TransformPoint(there[0], there[1])
        entry["point"] = [round(v, 3) for v in there[:2]]
        entry["back"] = [round(v, 9) for v in back[:2]]
    found[str(code)] = entry
systems = {}
for tile in tiles:
    srs = gdal.Open(tile).GetSpatialRef()
    srs.AutoIdentifyEPSG()
    systems[tile] = srs.GetAuthorityName(None) + ":" + srs.GetAuthorityCode(None)
refused = {}
for code in absent:
    try:
        osr.SpatialReference().ImportFromEPSG(code)
        refused[str(code)] = False
    except RuntimeError:
        refused[str(code)] = True
print(json.dumps({"found": found, "tiles": systems, "refused": refused}))
"""


def listed_codes():
    codes = []
    for line in open(LIST):
        word = line.split("#", 1)[0].strip()
        if word:
            first, _, last = word.partition("-")
            codes.extend(range(int(first), int(last or first) + 1))
    return codes


def probe(proj_data, codes, tiles, absent):
    env = dict(os.environ, PROJ_DATA=proj_data, PROJ_LIB=proj_data)
    run = subprocess.run([sys.executable, "-c", PROBE, json.dumps([codes, tiles, absent])], env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def write_tiles(work):
    """The sources' fixture tiles, and the DEM tile warped to UTM zone 32N
    and to web mercator, as a mirror might hand them out."""
    from osgeo import gdal
    from place_fixtures import write_dem_tile, write_imagery_tile
    gdal.UseExceptions()
    buckets = os.path.join(work, "buckets")
    write_dem_tile(buckets, 46, 7)
    write_imagery_tile(buckets, 46, 7)
    tiles = []
    for folder, _, names in sorted(os.walk(buckets)):
        tiles.extend(os.path.join(folder, n) for n in sorted(names) if n.endswith(".tif"))
    dem = next(t for t in tiles if "Copernicus" in t)
    warped = []
    for code in (32632, 3857):
        out = os.path.join(work, "dem-%d.tif" % code)
        gdal.Warp(out, dem, dstSRS="EPSG:%d" % code, format="GTiff")
        warped.append(out)
    return dem, tiles, warped


def import_map(terrain_import, proj_data, dem, out):
    env = dict(os.environ, PROJ_DATA=proj_data, PROJ_LIB=proj_data)
    run = subprocess.run([terrain_import, dem, "--size", "256", "--out", out], env=env, capture_output=True,
                         text=True)
    assert run.returncode == 0, "terrain-import " + dem + ": " + run.stdout + run.stderr
    return {name: open(os.path.join(out, name), "rb").read() for name in sorted(os.listdir(out))}


def refused(list_text, work, why):
    path = os.path.join(work, "list.txt")
    with open(path, "w") as f:
        f.write(list_text)
    out = os.path.join(work, "refused.db")
    run = subprocess.run([SCRIPT, FULL, out, path], capture_output=True, text=True)
    assert run.returncode == 1, (list_text, run.returncode, run.stderr)
    assert run.stderr.startswith("reduce-proj-db.sh: ") and why in run.stderr, run.stderr
    assert not os.path.exists(out), "a refused list left " + out
    assert not [n for n in os.listdir(work) if n.startswith("refused.db")], os.listdir(work)


def main():
    global FULL
    parser = argparse.ArgumentParser(prog="proj_db_test")
    parser.add_argument("terrain_import")
    parser.add_argument("--full", default="/usr/share/proj/proj.db")
    args = parser.parse_args()
    FULL = args.full
    with tempfile.TemporaryDirectory() as work:
        reduced = os.path.join(work, "reduced")
        os.makedirs(reduced)
        subprocess.run([SCRIPT, FULL, os.path.join(reduced, "proj.db")], check=True)
        size, whole = os.path.getsize(os.path.join(reduced, "proj.db")), os.path.getsize(FULL)
        print("reduced proj.db: %d bytes (the full one: %d)" % (size, whole))
        assert size < whole / 5, (size, whole)

        codes = listed_codes()
        assert 4326 in codes and 32632 in codes and 32760 in codes and 3857 in codes, codes
        dem, tiles, warped = write_tiles(work)
        absent = [2056, 27700, 4269, 31467]  # Swiss, British, NAD83, German systems: not a place's
        full_dir = os.path.dirname(FULL)
        with_full, with_reduced = (probe(d, codes, tiles + warped, absent) for d in (full_dir, reduced))
        assert with_reduced["found"] == with_full["found"], [
            (c, with_full["found"][c], with_reduced["found"].get(c)) for c in with_full["found"]
            if with_reduced["found"].get(c) != with_full["found"][c]][:5]
        assert with_full["refused"] == {str(c): False for c in absent}, with_full["refused"]
        assert with_reduced["refused"] == {str(c): True for c in absent}, with_reduced["refused"]
        systems = with_reduced["tiles"]
        assert [systems[t] for t in tiles] == ["EPSG:4326"] * len(tiles), systems
        assert [systems[t] for t in warped] == ["EPSG:32632", "EPSG:3857"], systems
        assert systems == with_full["tiles"], (systems, with_full["tiles"])

        for source in [dem] + warped:
            name = os.path.basename(source)
            full_map = import_map(args.terrain_import, full_dir, source, os.path.join(work, "full-" + name))
            reduced_map = import_map(args.terrain_import, reduced, source, os.path.join(work, "reduced-" + name))
            assert sorted(full_map) == sorted(reduced_map), (sorted(full_map), sorted(reduced_map))
            for file in full_map:
                assert full_map[file] == reduced_map[file], name + ": " + file + " differs with the reduced database"
            # Its corners in degrees go through EPSG:4326: without it they are left out.
            assert "north_west" in json.loads(reduced_map["terrain.json"]), reduced_map["terrain.json"]
            print("same map from %s with either database (%s)" % (name, ", ".join(sorted(full_map))))

        refusals = os.path.join(work, "refusals")
        os.makedirs(refusals)
        refused("4326\n99999  # no such system\n", refusals, "EPSG:99999")
        refused("4326\n32601-32660 zones\n", refusals, "line 2")
        usage = subprocess.run([SCRIPT, FULL], capture_output=True, text=True)
        assert usage.returncode == 2 and "usage:" in usage.stderr, (usage.returncode, usage.stderr)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
