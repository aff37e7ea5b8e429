"""Fixture tiles in the two public buckets' key layout, written with GDAL:
Copernicus DEM GLO-30 and GLO-90 tiles and ESA WorldCover Sentinel-2 imagery,
as small Cloud Optimized GeoTIFFs over gentle hills and four kinds of land.
Shared by terrain-import's place tests and the page's."""
import os

import numpy
from osgeo import gdal

gdal.UseExceptions()

SAMPLES = 1200  # samples per degree of latitude in the fixture tiles

# Widths of a tile by latitude, as the real elevation tiles narrow north of 50 degrees.
def tile_width(lat):
    a = abs(lat + 0.5)
    return SAMPLES if a < 50 else SAMPLES * 2 // 3 if a < 60 else SAMPLES // 2


def ground(lat, lon):
    """The fixtures' ground in metres: gentle hills, smooth across every tile
    edge and across the antimeridian (whole turns per 360 degrees of longitude)."""
    turn = numpy.radians(lon)
    return 600 + 250 * numpy.sin(lat * 9.0) * numpy.cos(turn * 400) + 120 * numpy.cos(lat * 13.0 + turn * 750)


def key_name(lat, lon):
    ns = "N%02d" % lat if lat >= 0 else "S%02d" % -lat
    ew = "E%03d" % lon if lon >= 0 else "W%03d" % -lon
    return ns, ew


def write_cog(path, array, transform, descriptions=None, nodata=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    bands = 1 if array.ndim == 2 else array.shape[0]
    h, w = array.shape[-2:]
    kind = gdal.GDT_Float32 if array.dtype == numpy.float32 else gdal.GDT_UInt16
    mem = gdal.GetDriverByName("MEM").Create("", w, h, bands, kind)
    mem.SetGeoTransform(transform)
    mem.SetProjection("EPSG:4326")
    for b in range(bands):
        band = mem.GetRasterBand(b + 1)
        band.WriteArray(array if bands == 1 else array[b])
        if descriptions:
            band.SetDescription(descriptions[b])
        if nodata is not None:
            band.SetNoDataValue(nodata)
    gdal.Translate(path, mem, format="COG", creationOptions=["BLOCKSIZE=256", "COMPRESS=DEFLATE"])


def write_dem_tile(root, lat, lon, glo90=False, folder="dem", offset=0, void_east_of=None):
    """A GLO-30 tile, or with glo90 a GLO-90 one (a third of the samples),
    below `folder`, its ground raised by `offset` metres."""
    ns, ew = key_name(lat, lon)
    name = "Copernicus_DSM_COG_%s_%s_00_%s_00_DEM" % ("30" if glo90 else "10", ns, ew)
    w, h = tile_width(lat) // (3 if glo90 else 1), SAMPLES // (3 if glo90 else 1)
    # As the real tiles: the first sample's centre on the tile's corner.
    t = (lon - 0.5 / w, 1.0 / w, 0, lat + 1 + 0.5 / h, 0, -1.0 / h)
    lons = t[0] + (numpy.arange(w) + 0.5) * t[1]
    lats = t[3] + (numpy.arange(h) + 0.5) * t[5]
    heights = (ground(lats[:, None], lons[None, :]) + offset).astype(numpy.float32)
    if void_east_of is not None:  # no data east of that longitude (as a tile's edge over the sea can be)
        heights[:, lons > void_east_of] = -32767
    path = os.path.join(root, folder, name, name + ".tif")
    write_cog(path, heights, t, nodata=-32767 if void_east_of is not None else None)
    return path


# Reflectances (x 10000) of the kinds of land the imagery shows.
FOREST, FIELD, WATER, SNOW = (300, 520, 260, 2800), (950, 1050, 700, 3000), (160, 260, 420, 90), \
    (8800, 9000, 9300, 7000)


def write_imagery_tile(root, lat, lon, pixels=1200, empty=False):
    ns, ew = key_name(lat, lon)
    t = (lon, 1.0 / pixels, 0, lat + 1, 0, -1.0 / pixels)
    cols = numpy.arange(pixels)
    # Four stripes west to east: forest, field, water, snow.
    kind = numpy.minimum(cols * 4 // pixels, 3)
    table = numpy.array([FOREST, FIELD, WATER, SNOW], dtype=numpy.uint16)  # kind x band
    bands = numpy.empty((4, pixels, pixels), dtype=numpy.uint16)
    for b in range(4):
        bands[b] = 0 if empty else table[kind, b][None, :]
    path = os.path.join(root, "imagery", "rgbnir", "2021", ns, "ESA_WorldCover_10m_2021_v200_%s%s_S2RGBNIR.tif" % (ns, ew))
    write_cog(path, bands, t, descriptions=["red", "green", "blue", "nir"], nodata=0)
    return path
