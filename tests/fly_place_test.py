#!/usr/bin/python3
"""terrain-fly --place against the place tests' servers on 127.0.0.1: the
place is made through the import into CACHE/places/LAT_LON_KM before the
window opens, a place made before is flown again without the network, the
import's failure is one line with status 1 and nothing left, and --place
with a folder (or --last, or --radius alone) is a usage error. Without a
display the window then cannot open, which ends each run after the place.

usage: fly_place_test.py BUILD_DIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.argv = [sys.argv[0], os.path.join(sys.argv[1], "terrain-import")] + sys.argv[2:]
from place_test import Fixture, check, free_port, run, verdict  # noqa: E402

FLY = [os.path.join(os.path.dirname(sys.argv[1]), "terrain-fly")]
NO_WINDOW = "terrain-fly: cannot open a window"


def fly(args, env):
    """terrain-fly with no display: status, and stderr's lines."""
    env = dict(env, DISPLAY="", SDL_VIDEODRIVER="")
    status, output, _ = run(args, env, timeout=120, program=FLY)
    return status, output


def pair(folder):
    return all(os.path.isfile(os.path.join(folder, name)) for name in ("Heightmap.png", "Albedo.png", "terrain.json"))


def made_and_reused():
    f = Fixture(dem=[(50, 8)])
    try:
        folder = os.path.join(f.cache, "places", "50.5_8.5_2")
        status, output = fly(["--place", "50.5,8.5", "--radius", "2"], f.env())
        check(status == 1 and NO_WINDOW in output.splitlines()[-1], "the place made, then no window", output)
        check(pair(folder) and "making the place in " + folder in output, "the place's folder holds the pair", output)
        if not pair(folder):
            return
        made = os.path.getmtime(os.path.join(folder, "Heightmap.png"))
        # Again, with the sources gone: the folder flown as it is.
        status, output = fly(["--place=50.5,8.5", "--radius=2"],
                             f.env(TERRAIN_DEM_URL="http://127.0.0.1:%d/dem/" % free_port()))
        check(status == 1 and "flying %s, made before" % folder in output and NO_WINDOW in output,
              "a place made before is reused", output)
        check(os.path.getmtime(os.path.join(folder, "Heightmap.png")) == made, "the reused pair is left as it was")
        # Another radius is another place.
        status, output = fly(["--place", "50.5,8.5", "--radius", "1.5"], f.env())
        check(status == 1 and pair(os.path.join(f.cache, "places", "50.5_8.5_1.5")), "a radius of its own", output)
        # No --radius: terrain-import's default, 10 km.
        status, output = fly(["--place", "50.5N,8.5E"], f.env())
        check(status == 1 and pair(os.path.join(f.cache, "places", "50.5_8.5_10")), "the default radius", output)
    finally:
        f.close()


def failure():
    f = Fixture(dem=[(50, 8)])
    try:
        refused = "http://127.0.0.1:%d/dem/" % free_port()
        status, output = fly(["--place", "50.5,8.5", "--radius", "2"], f.env(TERRAIN_DEM_URL=refused))
        said = [line for line in output.splitlines() if line.startswith("terrain-fly: ") and "making" not in line]
        check(status == 1 and len(said) == 1 and NO_WINDOW not in output, "the import's failure, one line", output)
        check(not os.path.exists(os.path.join(f.cache, "places", "50.5_8.5_2", "Heightmap.png")),
              "nothing is left of a failed place", output)
    finally:
        f.close()


def usage():
    f = Fixture()
    try:
        os.makedirs(f.out)
        for args, words in ((["--place", "50.5,8.5", f.out], "--place makes its own folder"),
                            (["--place", "50.5,8.5", "--last"], "--last"),
                            (["--radius", "2", f.out], "--radius is --place's"),
                            (["--place", "95,8"], "beyond the poles"),
                            (["--place", "50.5,8.5", "--radius", "0"], "--radius wants")):
            status, output = fly(args, f.env())
            check(status == 2 and words in output, "usage error: %s" % args, output)
        check(not os.path.exists(os.path.join(f.cache, "places")), "a usage error makes no place")
    finally:
        f.close()


def main():
    made_and_reused()
    failure()
    usage()
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
