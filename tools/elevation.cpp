// Elevation data through GDAL: open, check, join, resample, fill, map to 8 bits.
#include "elevation.h"

#include "gdal_support.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <gdal_utils.h>
#include <gdalwarper.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr double DegreesToRadians = 3.14159265358979323846 / 180;
constexpr double EarthRadius = 6371008.8;  // metres, the mean radius

// An empty wkt means the input names no coordinate system, which is separate from georeferenced: a
// file can have a geotransform and still no system.
struct Input {
    std::string path;
    Dataset data;
    bool georeferenced = false;
    std::string wkt;
};

// Fills *input and returns true only when band 1 can serve as elevation. The checks run from cheap
// to specific, so the message names the first thing that rules the file out.
bool OpenInput(const std::string& path, Input* input, std::string* error) {
    VSIStatBufL info;
    if (VSIStatL(path.c_str(), &info) != 0) {
        *error = path + ": no such file";
        return false;
    }
    // GDAL can open some folders as datasets, so a folder is refused here before GDALOpenEx gets
    // the path.
    if (VSI_ISDIR(info.st_mode)) {
        *error = path + ": a folder, not elevation data";
        return false;
    }
    // Clears an error left by an earlier call, so that the reason read after a failed open belongs
    // to this file.
    CPLErrorReset();
    input->path = path;
    input->data.handle = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (input->data.handle == nullptr) {
        const char* reason = CPLGetLastErrorMsg();
        *error = path + ": not elevation data that GDAL can read (" +
                 (reason != nullptr && *reason != '\0' ? std::string(reason) : "no raster format it knows") + ")";
        return false;
    }
    GDALDatasetH ds = input->data.handle;
    const int bands = GDALGetRasterCount(ds);
    if (bands == 0) {
        *error = path + ": holds no raster band, so no elevation";
        return false;
    }
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    const GDALDataType type = GDALGetRasterDataType(band);
    const GDALColorInterp colour = GDALGetRasterColorInterpretation(band);
    if (GDALDataTypeIsComplex(type)) {
        *error = path + ": complex values, not elevation";
        return false;
    }
    if (colour == GCI_PaletteIndex) {
        *error = path + ": a palette image (colours), not elevation data";
        return false;
    }
    // Three or more bands count as colour when band 1 is marked red or holds bytes. A single byte
    // band passes, and so do three Float32 bands not marked red.
    if (bands >= 3 && (colour == GCI_RedBand || type == GDT_Byte)) {
        *error = path + ": a colour image, not elevation data (give it with --imagery to drape it)";
        return false;
    }
    if (GDALGetRasterXSize(ds) < 2 || GDALGetRasterYSize(ds) < 2) {
        *error = path + ": fewer than 2 x 2 cells";
        return false;
    }
    double transform[6];
    // Only the result is kept here. The six numbers are dropped, and Extent reads them again from
    // whichever dataset ends up as the source.
    input->georeferenced = GDALGetGeoTransform(ds, transform) == CE_None;
    OGRSpatialReferenceH srs = GDALGetSpatialRef(ds);
    if (srs != nullptr) {
        // OSRExportToWkt allocates the text and the caller must release it with CPLFree, which
        // accepts null, so one call covers success and failure alike.
        char* wkt = nullptr;
        if (OSRExportToWkt(srs, &wkt) == OGRERR_NONE && wkt != nullptr)
            input->wkt = wkt;
        CPLFree(wkt);
    }
    return true;
}

// Compares the text first, then the parsed systems, because two files can spell one system
// differently. A text that cannot be parsed counts as different, which sends the input on to the
// reprojection attempt in ReadElevation.
bool SameSystem(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    OGRSpatialReferenceH sa = OSRNewSpatialReference(a.c_str());
    OGRSpatialReferenceH sb = OSRNewSpatialReference(b.c_str());
    const bool same = sa != nullptr && sb != nullptr && OSRIsSame(sa, sb);
    OSRDestroySpatialReference(sa);
    OSRDestroySpatialReference(sb);
    return same;
}

// The extent of a georeferenced dataset in its own coordinates, north up,
// and its cell size along each axis.
bool Extent(GDALDatasetH ds, double* minX, double* minY, double* maxX, double* maxY, double* cellX, double* cellY) {
    // GDAL's order: t[0] and t[3] are the outer corner of the first cell, t[1] and t[5] the steps
    // along a row and down a column, t[2] and t[4] the rotation terms.
    double t[6];
    if (GDALGetGeoTransform(ds, t) != CE_None)
        return false;
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    // Unrotated: the far edge is the corner plus size times step. With t[3] = 50, h = 100 and t[5]
    // = -0.01 the rows run from 50 down to 49; min and max also accept grids stored south to
    // north, whose t[5] is positive.
    if (t[2] == 0 && t[4] == 0) {
        *minX = std::min(t[0], t[0] + w * t[1]);
        *maxX = std::max(t[0], t[0] + w * t[1]);
        *minY = std::min(t[3], t[3] + h * t[5]);
        *maxY = std::max(t[3], t[3] + h * t[5]);
        *cellX = std::fabs(t[1]);
        *cellY = std::fabs(t[5]);
        return true;
    }
    // Rotated grid: GDAL's suggestion for a north-up one.
    void* transformer = GDALCreateGenImgProjTransformer2(ds, nullptr, nullptr);
    if (transformer == nullptr)
        return false;
    double suggested[6], extent[4];
    int pixels = 0, lines = 0;
    const CPLErr err = GDALSuggestedWarpOutput2(ds, GDALGenImgProjTransform, transformer, suggested, &pixels, &lines,
                                                extent, 0);
    // Released before the result is checked, so that the failing return does not leak it.
    GDALDestroyGenImgProjTransformer(transformer);
    if (err != CE_None)
        return false;
    *minX = extent[0];
    *minY = extent[1];
    *maxX = extent[2];
    *maxY = extent[3];
    *cellX = *cellY = std::fabs(suggested[1]);
    return true;
}

// The sign becomes the letter: -12.3456 with 'N' and 'S' gives 12.346 degrees S, and exactly 0
// takes the positive letter.
std::string Degrees(double value, char positive, char negative) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f\u00b0%c", std::fabs(value), value < 0 ? negative : positive);
    return text;
}

// The longest side: asked for, or the data's own resolution within 1024..4096.
int LongestSide(const GridRequest& request, double own) {
    if (request.size > 0)
        return request.size;
    // The 1e-6 absorbs rounding in the division that made `own`: 3600.0000001 stays 3600 instead
    // of becoming 3601. The result is then clamped, so 500 gives 1024 and 10000 gives 4096.
    return int(std::min(4096.0, std::max(1024.0, std::ceil(own - 1e-6))));
}

// Reads band 1 of a dataset of the grid's size into grid->metres, with its
// no-data value (if any) as NaN.
bool ReadGrid(GDALDatasetH ds, ElevationGrid* grid, GDALRasterIOExtraArg* resample, std::string* error,
              const std::string& what) {
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    // The buffer must have its full size before the read, since GDAL writes straight into it. The
    // whole raster is requested at width x height, so GDALRasterIOEx does the resampling with the
    // method in `resample`.
    grid->metres.assign(size_t(grid->width) * size_t(grid->height), 0.0f);
    const int xs = GDALGetRasterXSize(ds), ys = GDALGetRasterYSize(ds);
    if (GDALRasterIOEx(band, GF_Read, 0, 0, xs, ys, grid->metres.data(), grid->width, grid->height, GDT_Float32, 0, 0,
                       resample) != CE_None) {
        *error = what + ": cannot read the elevation (" + GDALReason() + ")";
        return false;
    }
    int hasNoData = 0;
    // The no-data value is a double but the samples were read as 32-bit floats, so it is narrowed
    // before comparing; otherwise a value with no exact float form would never match. Infinite
    // samples become NaN too, leaving later steps a single mark for a void.
    const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
    for (float& m : grid->metres)
        if ((hasNoData && (m == float(noData) || (std::isnan(noData) && std::isnan(m)))) || !std::isfinite(m))
            m = NAN;
    return true;
}

}  // namespace

void StartGDAL() {
    static bool started = false;
    if (started)
        return;
    started = true;
    GDALAllRegister();
#ifdef _WIN32
    // PROJ's database (proj.db) ships beside the program on Windows: look
    // there, not in the folder PROJ was built for.
    char program[MAX_PATH];
    // A length equal to MAX_PATH means the path was cut off, and 0 means failure; in both cases
    // PROJ keeps its own search path.
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        std::string folder(program, length);
        folder.erase(folder.find_last_of("\\/"));
        const char* paths[] = {folder.c_str(), nullptr};
        OSRSetPROJSearchPaths(paths);
    }
#endif
    // CPLSetErrorHandler applies to the whole process, unlike a pushed handler, which belongs to
    // one thread; the warp below runs several. The last message stays readable through
    // CPLGetLastErrorMsg.
    CPLSetErrorHandler(CPLQuietErrorHandler);  // every thread's messages, not only this one's
    GDALSetCacheMax64(GIntBig(256) << 20);  // blocks of the inputs kept in memory: bounded whatever their size
}

bool ReadElevation(const std::vector<std::string>& paths, const GridRequest& request, ElevationGrid* grid,
                   std::string* error) {
    StartGDAL();
    // Sized once and never grown, so the reference `first` and the handles collected below stay
    // valid until the function returns. There must be at least one path, because front() is taken
    // from it.
    std::vector<Input> inputs(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        if (!OpenInput(paths[i], &inputs[i], error))
            return false;

    // Inputs without georeference: one alone, stretched as it is.
    const Input& first = inputs.front();
    for (const Input& input : inputs)
        if (input.georeferenced != first.georeferenced) {
            const Input& lacking = input.georeferenced ? first : input;
            *error = lacking.path + ": has no georeference, so it cannot be joined with the other inputs";
            return false;
        }
    if (!first.georeferenced) {
        if (inputs.size() > 1) {
            *error = inputs[1].path + ": inputs without georeference cannot be joined (import them one at a time)";
            return false;
        }
        GDALDatasetH ds = first.data.handle;
        const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
        const int longest = LongestSide(request, std::max(w, h));
        // Source cells per sample, the same on both axes so that samples stay square. A 2000 x
        // 1000 input at size 1024 gives 1.953, hence 1024 x 512; a very thin input is raised to 2
        // samples on its short side.
        const double cell = double(std::max(w, h)) / longest;
        grid->width = std::max(2, int(std::lround(w / cell)));
        grid->height = std::max(2, int(std::lround(h / cell)));
        GDALRasterIOExtraArg resample;
        INIT_RASTERIO_EXTRA_ARG(resample);
        // Averaging is for shrinking only. At equal size, or within 0.1 % of it, cubic is used.
        resample.eResampleAlg = cell > 1.001 ? GRIORA_Average : GRIORA_Cubic;
        grid->georeferenced = false;
        grid->metresPerSample = 0;
        grid->place = "a grid without georeference";
        return ReadGrid(ds, grid, &resample, error, first.path);
    }

    // Georeferenced inputs: one coordinate system (the first's), or none at all.
    std::vector<Dataset> warped;  // inputs reprojected to the first's system
    // Handles borrowed from inputs, warped and, through the mosaic, both of them. The two vectors
    // are declared before the mosaic and so are destroyed after it, as a virtual raster reads from
    // its sources.
    std::vector<GDALDatasetH> sources;
    for (Input& input : inputs) {
        // Either each input has a coordinate system or none has. Coordinates without a system
        // cannot be placed among those that have one, so a mixture is refused, naming the input
        // that lacks it.
        if (input.wkt.empty() != first.wkt.empty()) {
            const Input& lacking = input.wkt.empty() ? input : first;
            *error = lacking.path + ": has no coordinate system, so it cannot be joined with inputs that have one";
            return false;
        }
        if (input.wkt.empty() || SameSystem(input.wkt, first.wkt)) {
            sources.push_back(input.data.handle);
            continue;
        }
        OGRSpatialReferenceH from = OSRNewSpatialReference(input.wkt.c_str());
        OGRSpatialReferenceH to = OSRNewSpatialReference(first.wkt.c_str());
        // Keeps x as longitude or easting and y as latitude or northing. Without it, systems whose
        // authority lists latitude first would expect swapped coordinates.
        OSRSetAxisMappingStrategy(from, OAMS_TRADITIONAL_GIS_ORDER);
        OSRSetAxisMappingStrategy(to, OAMS_TRADITIONAL_GIS_ORDER);
        // Made only to learn whether a conversion exists, so that its absence gets its own
        // message; the warped raster below builds its own from the two WKT texts.
        OGRCoordinateTransformationH transform = OCTNewCoordinateTransformation(from, to);
        OSRDestroySpatialReference(from);
        OSRDestroySpatialReference(to);
        if (transform == nullptr) {
            *error = input.path + ": its coordinate system cannot be reprojected to that of " + first.path;
            return false;
        }
        OCTDestroyCoordinateTransformation(transform);
        // A virtual raster: its pixels are computed when the warp at the end reads them. 0.125 is
        // the error, in pixels, allowed to the approximated transformation.
        warped.emplace_back(GDALAutoCreateWarpedVRT(input.data.handle, input.wkt.c_str(), first.wkt.c_str(),
                                                    GRA_Bilinear, 0.125, nullptr));
        if (warped.back().handle == nullptr) {
            *error = input.path + ": cannot be reprojected to the coordinate system of " + first.path + " (" +
                     GDALReason() + ")";
            return false;
        }
        sources.push_back(warped.back().handle);
    }
    // Several inputs: one mosaic (a virtual raster), so that resampling sees
    // across the seams as if the data were one file.
    Dataset mosaic;
    GDALDatasetH source = sources.front();
    if (sources.size() > 1) {
        // The mosaic takes the finest cell among its inputs; GDALBuildVRT's default, the average,
        // would throw away detail from the sharpest one.
        Arguments args{"-resolution", "highest"};
        GDALBuildVRTOptions* options = GDALBuildVRTOptionsNew(args.get(), nullptr);
        int usage = 0;
        mosaic.handle = GDALBuildVRT("", int(sources.size()), sources.data(), nullptr, options, &usage);
        GDALBuildVRTOptionsFree(options);
        if (mosaic.handle == nullptr) {
            *error = first.path + ": the inputs cannot be joined (" + GDALReason() + ")";
            return false;
        }
        source = mosaic.handle;
    }

    double minX, minY, maxX, maxY, cellX, cellY;
    // Written as !(a > b) rather than a <= b so that a NaN extent is refused as well.
    if (!Extent(source, &minX, &minY, &maxX, &maxY, &cellX, &cellY) || !(maxX > minX) || !(maxY > minY)) {
        *error = first.path + ": cannot work out where the data lies (" + GDALReason() + ")";
        return false;
    }
    // Owned here: each way out from this point to its last use has to destroy it. Null stands for
    // data without a coordinate system.
    OGRSpatialReferenceH srs = first.wkt.empty() ? nullptr : OSRNewSpatialReference(first.wkt.c_str());
    const bool geographic = srs != nullptr && OSRIsGeographic(srs);
    // Sizes on the ground, in the units of latitude (geographic) or of the grid.
    const double latitude = (minY + maxY) / 2;
    // A degree of longitude shrinks with the cosine of latitude. For 2 degrees by 1 centred on
    // latitude 60 the factor is 0.5, so the ground sizes are 1 by 1 and the map comes out square.
    const double shrink = geographic ? std::cos(latitude * DegreesToRadians) : 1.0;
    // The limit is reached at about 89.4 degrees. The test also stops a NaN, or a negative cosine
    // from latitudes beyond 90.
    if (!(shrink > 0.01)) {
        *error = first.path + ": lies too near a pole to be mapped with square samples";
        OSRDestroySpatialReference(srs);
        return false;
    }
    const double groundWidth = (maxX - minX) * shrink, groundHeight = maxY - minY;
    // The finer of the two axes sets the data's own resolution. Cells of 1/3600 degree at latitude
    // 60 count as 1/7200 across, so one ground degree asks for 7200 samples and LongestSide holds
    // that to 4096.
    const double ownCell = std::min(cellX * shrink, cellY);
    const int longest = LongestSide(request, std::max(groundWidth, groundHeight) / ownCell);
    const double cell = std::max(groundWidth, groundHeight) / longest;
    grid->width = std::max(2, int(std::lround(groundWidth / cell)));
    grid->height = std::max(2, int(std::lround(groundHeight / cell)));
    grid->georeferenced = true;
    grid->geographic = geographic;
    grid->wkt = first.wkt;
    // Divides the full extent by the rounded sizes, so the grid's edges meet the data's edges
    // exactly; the rounding goes into a slightly different step per axis. The negative t[5] puts
    // row 0 in the north.
    const double t[6] = {minX, (maxX - minX) / grid->width, 0, maxY, 0, -(maxY - minY) / grid->height};
    std::copy(t, t + 6, grid->transform);
    if (geographic) {
        // Degrees per row turned into metres along a meridian: 1/3600 degree gives about 30.9 m.
        grid->metresPerSample = -t[5] * DegreesToRadians * EarthRadius;
        grid->place = Degrees(minY, 'N', 'S') + " to " + Degrees(maxY, 'N', 'S') + ", " + Degrees(minX, 'E', 'W') +
                      " to " + Degrees(maxX, 'E', 'W');
    } else if (srs != nullptr) {
        // OSRGetLinearUnits gives metres per unit, so rows 10 international feet apart become
        // 3.048 m.
        grid->metresPerSample = -t[5] * OSRGetLinearUnits(srs, nullptr);
        // The name belongs to srs, so it is copied into grid->place before srs is destroyed.
        const char* name = OSRGetName(srs);
        grid->place = std::string(name != nullptr ? name : "a projected coordinate system");
    } else {
        grid->metresPerSample = -t[5];
        grid->unitsAssumed = true;
        grid->place = "a grid without a coordinate system";
    }
    OSRDestroySpatialReference(srs);

    // Resample the mosaic onto the grid, straight into grid->metres: cubic
    // where the grid is finer than the data, the average of the covered
    // cells where it is coarser; NaN where no input has data.
    try {
        grid->metres.assign(size_t(grid->width) * size_t(grid->height), NAN);
    } catch (const std::bad_alloc&) {
        *error = first.path + ": not enough memory for a " + std::to_string(grid->width) + " x " +
                 std::to_string(grid->height) + " map";
        return false;
    }
    // The target writes into grid->metres itself, so the vector must not be resized while the
    // target is in use.
    Dataset target(WrapBuffer(grid->metres.data(), grid->width, grid->height, GDT_Float32));
    if (target.handle == nullptr) {
        *error = first.path + ": cannot hold the map (" + GDALReason() + ")";
        return false;
    }
    GDALSetGeoTransform(target.handle, grid->transform);
    if (!grid->wkt.empty())
        GDALSetProjection(target.handle, grid->wkt.c_str());
    GDALSetRasterNoDataValue(GDALGetRasterBand(target.handle, 1), NAN);
    // The grid counts as finer or equal until its cells are 0.1 % larger than the data's: with 30
    // m data, 30.02 m still gets cubic and 31 m gets the average.
    const bool finer = cell < ownCell * 0.999;
    // INIT_DEST=NO_DATA together with the NaN no-data value makes samples that no input covers
    // come out as NaN, which is what FillVoids looks for. The -wm value limits the warp's working
    // memory to 256 MB.
    Arguments args{"-r", finer || cell < ownCell * 1.001 ? "cubic" : "average", "-dstnodata", "nan", "-wm", "256",
                   "-wo", "INIT_DEST=NO_DATA", "-multi", "-wo", "NUM_THREADS=ALL_CPUS"};
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(args.get(), nullptr);
    int usage = 0;
    // Given a destination dataset, GDALWarp returns that same handle, so `done` only tells success
    // from failure and is not closed separately.
    GDALDatasetH done = GDALWarp(nullptr, target.handle, 1, &source, options, &usage);
    GDALWarpAppOptionsFree(options);
    if (done == nullptr) {
        *error = first.path + ": cannot resample the elevation (" + GDALReason() + ")";
        return false;
    }
    return true;
}

bool ChooseHeightRange(const ElevationGrid& grid, double* low, double* high) {
    // A sample of at most about four million valid cells is plenty for the
    // two percentiles.
    std::vector<float> values;
    const auto collect = [&](size_t stride) {
        for (size_t i = 0; i < grid.metres.size(); i += stride)
            if (!std::isnan(grid.metres[i]))
                values.push_back(grid.metres[i]);
    };
    // A 4096 x 4096 grid has 16777216 cells, giving a stride of 4 and at most 4194304 values.
    collect(std::max<size_t>(1, grid.metres.size() / 4000000));
    if (values.empty())
        collect(1);  // sparse data can fall between the strided cells
    if (values.empty())
        return false;
    const auto at = [&](double fraction) {
        // The nearest rank: for 1000000 values the low point is index 100 and the high one 999899.
        // nth_element reorders the values, which does not matter to the second call, as it accepts
        // them in whatever order.
        const size_t k = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
        std::nth_element(values.begin(), values.begin() + long(k), values.end());
        return double(values[k]);
    };
    *low = at(0.0001);
    *high = at(0.9999);
    // Also keeps high above low, which EightBitHeights needs for its division.
    if (!(*high > *low))
        *high = *low + 1;  // flat land: one metre per step
    return true;
}

long long FillVoids(ElevationGrid* grid, long long smallCells, double lowFill) {
    const int w = grid->width, h = grid->height;
    std::vector<float>& m = grid->metres;
    std::vector<uint8_t> mask(m.size(), 255);  // 0: a small void to interpolate
    std::vector<int> component;
    // Needed because cells of a small void stay NaN throughout the scan; without it the void would
    // be found again from its next cell and counted twice.
    std::vector<uint8_t> seen(m.size(), 0);
    long long filled = 0, small = 0;
    for (size_t start = 0; start < m.size(); ++start) {
        if (!std::isnan(m[start]) || seen[start])
            continue;
        // One void: its cells, found by a flood fill over its four neighbours.
        component.clear();
        component.push_back(int(start));
        seen[start] = 1;
        bool edge = false;
        // The list doubles as the queue: cells found are appended while earlier ones are being
        // read. It is walked by index because push_back may move the storage.
        for (size_t next = 0; next < component.size(); ++next) {
            const int i = component[next], x = i % w, y = i / w;
            edge = edge || x == 0 || y == 0 || x == w - 1 || y == h - 1;
            const int around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& p : around) {
                if (p[0] < 0 || p[1] < 0 || p[0] >= w || p[1] >= h)
                    continue;
                const size_t j = size_t(p[1]) * size_t(w) + size_t(p[0]);
                if (std::isnan(m[j]) && !seen[j]) {
                    seen[j] = 1;
                    component.push_back(int(j));
                }
            }
        }
        filled += static_cast<long long>(component.size());
        if (!edge && static_cast<long long>(component.size()) <= smallCells) {
            for (int i : component)
                mask[size_t(i)] = 0;
            small += static_cast<long long>(component.size());
        } else {
            // Written at once, with the mask left at 255, so GDAL treats these cells as valid
            // heights when it fills a small void nearby.
            for (int i : component)
                m[size_t(i)] = float(lowFill);
        }
    }
    if (small > 0) {
        for (size_t i = 0; i < m.size(); ++i)
            if (mask[i] == 0)
                m[i] = 0;  // a value GDAL overwrites
        // GDAL fills the grid in place from the mask beside it.
        Dataset data(WrapBuffer(m.data(), w, h, GDT_Float32));
        Dataset maskData(WrapBuffer(mask.data(), w, h, GDT_Byte));
        // The search distance in cells, growing with the side of a square void of the largest size
        // allowed: 100 cells give 10 + 4 = 14.
        const double reach = std::sqrt(double(smallCells)) + 4;
        // If a wrapper cannot be made or the fill fails, the marked cells go back to NaN, and the
        // last loop then gives them lowFill, so the caller gets a grid without voids either way.
        if (data.handle == nullptr || maskData.handle == nullptr ||
            GDALFillNodata(GDALGetRasterBand(data.handle, 1), GDALGetRasterBand(maskData.handle, 1), reach, 0, 2,
                           nullptr, nullptr, nullptr) != CE_None)
            for (size_t i = 0; i < m.size(); ++i)
                if (mask[i] == 0)
                    m[i] = NAN;  // set low below
        // Anything the fill could not reach is set low: never leave a hole.
        for (size_t i = 0; i < m.size(); ++i)
            if (!std::isfinite(m[i]))
                m[i] = float(lowFill);
    }
    return filled;
}

std::vector<uint8_t> EightBitHeights(const ElevationGrid& grid, double low, double high) {
    std::vector<uint8_t> heights(grid.metres.size());
    // The caller must pass high greater than low; ChooseHeightRange guarantees that for the range
    // it picks.
    const double scale = 255 / (high - low);
    for (size_t i = 0; i < heights.size(); ++i) {
        const double v = std::round((double(grid.metres[i]) - low) * scale);
        // Clipped before the cast, because converting a double outside 0..255 to uint8_t is
        // undefined. With low 0 and high 510, 101 m gives 50.5, rounded to 51; 600 m gives 255 and
        // NaN gives 0.
        heights[i] = uint8_t(v <= 0 || std::isnan(v) ? 0 : v >= 255 ? 255 : v);
    }
    return heights;
}
