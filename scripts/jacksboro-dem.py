#!/usr/bin/env python3
"""Writes the small real elevation model that Debian's python-matplotlib-data
ships (USGS 3 arc-second data around the Jacksboro fault, Tennessee, stored
as a NumPy archive) as an ESRI ASCII grid with its coordinate system beside
it, which terrain-import reads:

    scripts/jacksboro-dem.py ~/jacksboro.asc     # also writes ~/jacksboro.prj
    terrain-import ~/jacksboro.asc --out ~/terrain/jacksboro

Needs only Python's standard library (the archive is read by hand)."""
import ast
import array
import os
import struct
import sys
import zipfile

SOURCE = "/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz"
WGS84 = ('GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],'
         'PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]]')


def read_array(archive, name):
    """One .npy member: its header (a Python literal) and its raw bytes."""
    data = archive.read(name)
    if data[:6] != b"\x93NUMPY":
        sys.exit(f"{SOURCE}: {name} is not a NumPy array")
    if data[6] == 1:
        size, start = struct.unpack("<H", data[8:10])[0], 10
    else:
        size, start = struct.unpack("<I", data[8:12])[0], 12
    header = ast.literal_eval(data[start:start + size].decode("latin-1"))
    return header, data[start + size:]


def main():
    if len(sys.argv) != 2 or not sys.argv[1].endswith(".asc"):
        sys.exit("usage: jacksboro-dem.py OUT.asc")
    if not os.path.exists(SOURCE):
        sys.exit(f"{SOURCE}: missing (apt-get install python-matplotlib-data)")
    out = sys.argv[1]
    with zipfile.ZipFile(SOURCE) as archive:
        header, raw = read_array(archive, "elevation.npy")
        if header["descr"] != "<i2" or header["fortran_order"]:
            sys.exit(f"{SOURCE}: unexpected elevation layout {header}")
        rows, cols = header["shape"]
        bounds = {}
        for name in ("xmin", "ymin", "ymax", "dx"):
            _, value = read_array(archive, name + ".npy")
            bounds[name] = struct.unpack("<d", value)[0]
    heights = array.array("h")
    heights.frombytes(raw)
    south = min(bounds["ymin"], bounds["ymax"])  # the archive's first row is the northern one
    with open(out, "w") as grid:
        grid.write(f"ncols {cols}\nnrows {rows}\nxllcorner {bounds['xmin']!r}\nyllcorner {south!r}\n"
                   f"cellsize {bounds['dx']!r}\nNODATA_value -32768\n")
        for r in range(rows):
            grid.write(" ".join(map(str, heights[r * cols:(r + 1) * cols])) + "\n")
    with open(out[:-4] + ".prj", "w") as prj:
        prj.write(WGS84 + "\n")
    print(f"wrote {out} and {out[:-4]}.prj: {cols} x {rows} cells of {bounds['dx'] * 3600:.1f} arc-seconds")


if __name__ == "__main__":
    main()
