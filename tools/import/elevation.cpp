// Elevation data through GDAL, in named steps: open and check each input
// (units, scale, band), place the inputs in the map's coordinates (the
// antimeridian, the poles, inputs that miss each other), choose the grid,
// then read each input through our own cleaning (no-data, values no terrain
// has, units to metres) and resample it onto the grid. Then voids and 8 bits.
#include "elevation.h"

#include "gdal_support.h"
#include "geometry.h"
#include "heights.h"
#include "import_steps.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_alg.h>

#include <array>
#include <gdal_utils.h>
#include <gdalwarper.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace importing;

namespace {

// The summary's lines on units and bands: one line when every input agrees.
void NoteUnits(const std::vector<Input>& inputs, ElevationGrid* grid) {
    bool same = true;
    for (const Input& in : inputs)
        same = same && in.units == inputs.front().units;
    if (same) {
        grid->notes.push_back("height units: " + inputs.front().units);
        return;
    }
    for (const Input& in : inputs)
        grid->notes.push_back("height units of " + in.path + ": " + in.units);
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
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        std::string folder(program, length);
        folder.erase(folder.find_last_of("\\/"));
        const char* paths[] = {folder.c_str(), nullptr};
        OSRSetPROJSearchPaths(paths);
    }
#endif
    CaptureGDALErrors();
    // GeoTIFF's vertical coordinate system (its height unit) is reported
    // only when asked for.
    CPLSetConfigOption("GTIFF_REPORT_COMPD_CS", "YES");
    GDALSetCacheMax64(GIntBig(256) << 20);  // blocks of the inputs kept in memory: bounded whatever their size
}

bool ReadElevation(const std::vector<std::string>& paths, const GridRequest& request, ElevationGrid* grid,
                   std::string* error, const std::function<void(double)>& progress) {
    StartGDAL();
    std::vector<Input> inputs(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        if (!OpenInput(paths[i], request.band, &inputs[i], error, request.geotiffOnly ? GeoTIFFOnly : nullptr))
            return false;

    // One coordinate system (the first's), or none at all; inputs without
    // georeference only alone, stretched as they are.
    const Input& first = inputs.front();
    for (Input& in : inputs) {
        if (in.georeferenced != first.georeferenced) {
            const Input& lacking = in.georeferenced ? first : in;
            *error = lacking.path + ": has no georeference, so it cannot be joined with the other inputs";
            return false;
        }
        if (in.wkt.empty() != first.wkt.empty()) {
            const Input& lacking = in.wkt.empty() ? in : first;
            *error = lacking.path + ": has no coordinate system, so it cannot be joined with inputs that have one";
            return false;
        }
        in.sameSystem = in.wkt.empty() || SameSystem(in.wkt, first.wkt);
    }
    if (!first.georeferenced && inputs.size() > 1) {
        *error = inputs[1].path + ": inputs without georeference cannot be joined (import them one at a time)";
        return false;
    }
    // A raster with neither a place nor a unit (a 16-bit PNG, say) is a
    // height field in its own units: its values are mapped as they are, with
    // no bounds of terrain on Earth.
    const char* bandUnit = GDALGetRasterUnitType(first.band);
    grid->ownUnits = !first.georeferenced && first.wkt.empty() && !first.unitKnown &&
                     (bandUnit == nullptr || *bandUnit == '\0');
    if (grid->ownUnits) {
        inputs.front().onEarth = false;
        inputs.front().units = "the file's own (no georeference and no unit: its values are mapped as they are)" +
                               inputs.front().units.substr(inputs.front().units.find(')') + 1);
    }
    for (Input& in : inputs)
        if (!Footprint(&in, first.wkt, first.path, error))
            return false;

    std::unique_ptr<void, void (*)(void*)> srsHold(
        first.wkt.empty() ? nullptr : OSRNewSpatialReference(first.wkt.c_str()),
        [](void* s) { OSRDestroySpatialReference(static_cast<OGRSpatialReferenceH>(s)); });
    OGRSpatialReferenceH srs = static_cast<OGRSpatialReferenceH>(srsHold.get());
    const bool geographic = srs != nullptr && OSRIsGeographic(srs);
    if (geographic && !PlaceOnEarth(inputs, error))
        return false;
    SnapToFirstGrid(inputs);
    if (!CheckJoined(inputs, srs, geographic, error))
        return false;
    if (!ChooseGrid(inputs, request, srs, grid, error))
        return false;
    const double shrink =
        geographic ? std::cos((grid->transform[3] + grid->transform[5] * grid->height / 2) * DegreesToRadians) : 1.0;
    if (!ResampleInputs(inputs, grid, shrink, progress, error))
        return false;
    NoteUnits(inputs, grid);
    return true;
}

Between FindGaps(ElevationGrid* grid) {
    const int w = grid->width, h = grid->height;
    std::vector<uint8_t>& covered = grid->covered;
    Between counts;
    if (covered.size() != size_t(w) * size_t(h))
        return counts;
    // For each sample no input reaches, the length of the run of such
    // samples it lies in along its row (and its column) when that run has
    // data at both ends; 0 when it does not lie between data that way.
    std::vector<int> across(covered.size(), 0), down(covered.size(), 0);
    const auto runs = [&](int count, int length, size_t stride, size_t lineStride, std::vector<int>* out) {
        for (int line = 0; line < count; ++line) {
            const size_t base = size_t(line) * lineStride;
            int k = 0;
            while (k < length) {
                if (covered[base + size_t(k) * stride] != Outside) {
                    ++k;
                    continue;
                }
                int end = k;
                while (end < length && covered[base + size_t(end) * stride] == Outside)
                    ++end;
                if (k > 0 && end < length)  // data on both sides
                    for (int j = k; j < end; ++j)
                        (*out)[base + size_t(j) * stride] = end - k;
                k = end;
            }
        }
    };
    runs(h, w, 1, size_t(w), &across);
    runs(w, h, size_t(w), 1, &down);
    for (size_t i = 0; i < covered.size(); ++i) {
        if (covered[i] != Outside || (across[i] == 0 && down[i] == 0))
            continue;
        const int a = across[i] > 0 ? across[i] : h + w, d = down[i] > 0 ? down[i] : h + w;
        const bool thin = std::min(a, d) <= WidestSeam;
        covered[i] = thin ? Seam : Gap;
        ++(thin ? counts.seam : counts.gap);
    }
    return counts;
}

namespace {

// The transformation from a grid's coordinate system (its WKT) to latitude
// and longitude on WGS 84, longitude first; null when there is none.
struct ToDegrees {
    OGRSpatialReferenceH from = nullptr, to = nullptr;
    OGRCoordinateTransformationH transform = nullptr;
    explicit ToDegrees(const std::string& wkt)
        : from(OSRNewSpatialReference(wkt.c_str())), to(OSRNewSpatialReference(nullptr)) {
        if (from == nullptr || to == nullptr || OSRImportFromEPSG(to, 4326) != OGRERR_NONE)
            return;
        OSRSetAxisMappingStrategy(from, OAMS_TRADITIONAL_GIS_ORDER);
        OSRSetAxisMappingStrategy(to, OAMS_TRADITIONAL_GIS_ORDER);
        transform = OCTNewCoordinateTransformation(from, to);
    }
    ~ToDegrees() {
        if (transform != nullptr)
            OCTDestroyCoordinateTransformation(transform);
        OSRDestroySpatialReference(from);
        OSRDestroySpatialReference(to);
    }
    ToDegrees(const ToDegrees&) = delete;
    ToDegrees& operator=(const ToDegrees&) = delete;
};

}  // namespace

bool GeographicLattice(const ElevationGrid& grid, int* size, std::vector<double>* lattice) {
    *size = 0;
    lattice->clear();
    if (!grid.georeferenced || grid.wkt.empty() || !(grid.metresPerSample > 0))
        return true;
    const ToDegrees degrees(grid.wkt);
    OGRCoordinateTransformationH transform = degrees.transform;
    // Latitude and longitude at map position (x, y) (sample centres: the
    // grid's pixel x + 0.5), the longitude nearest `beside`.
    const double* t = grid.transform;
    const auto exact = [&](double x, double y, double beside, double* lat, double* lon) {
        double gx = t[0] + (x + 0.5) * t[1] + (y + 0.5) * t[2];
        double gy = t[3] + (x + 0.5) * t[4] + (y + 0.5) * t[5];
        if (!OCTTransform(transform, 1, &gx, &gy, nullptr) || !std::isfinite(gx) || !std::isfinite(gy))
            return false;
        *lat = gy;
        *lon = gx + 360 * std::round((beside - gx) / 360);
        return true;
    };
    const double w = grid.width - 1, h = grid.height - 1;
    const double metresPerDegree = 111194.9;
    bool placeable = false;
    for (int n = 2; n <= 65 && transform != nullptr && !placeable; n = 2 * n - 1) {
        // The lattice, each longitude beside its neighbour's.
        std::vector<double> points(size_t(2 * n * n));
        bool ok = true;
        double beside = 0;
        for (int j = 0; j < n && ok; ++j)
            for (int i = 0; i < n && ok; ++i) {
                const size_t k = size_t(2 * (j * n + i));
                beside = i > 0 ? points[k - 1] : j > 0 ? points[k - 2 * n + 1] : 0;
                ok = exact(i * w / (n - 1), j * h / (n - 1), beside, &points[k], &points[k + 1]);
                if (i == 0 && j == 0)
                    points[1] = std::remainder(points[1], 360.0);
            }
        if (!ok)
            break;
        // Each cell's bilinear blend against the exact place at its middle
        // and the middles of its edges, in samples on the ground.
        double worst = 0;
        for (int j = 0; j + 1 < n && ok; ++j)
            for (int i = 0; i + 1 < n && ok; ++i)
                for (const auto& f : {std::array<double, 2>{0.5, 0.5}, std::array<double, 2>{0.5, 0},
                                      std::array<double, 2>{0, 0.5}, std::array<double, 2>{0.5, 1},
                                      std::array<double, 2>{1, 0.5}}) {
                    const auto at = [&](int a, int b, int c) { return points[size_t(2 * (b * n + a) + c)]; };
                    double blend[2];
                    for (int c = 0; c < 2; ++c)
                        blend[c] = (at(i, j, c) * (1 - f[0]) + at(i + 1, j, c) * f[0]) * (1 - f[1]) +
                                   (at(i, j + 1, c) * (1 - f[0]) + at(i + 1, j + 1, c) * f[0]) * f[1];
                    double lat = 0, lon = 0;
                    ok = exact((i + f[0]) * w / (n - 1), (j + f[1]) * h / (n - 1), blend[1], &lat, &lon);
                    const double north = (lat - blend[0]) * metresPerDegree;
                    const double east = (lon - blend[1]) * metresPerDegree * std::cos(Radians(lat));
                    worst = std::max(worst, std::hypot(north, east) / grid.metresPerSample);
                }
        if (ok && worst <= 0.5) {
            placeable = true;
            if (n > 2) {
                *size = n;
                *lattice = points;
            }
        }
    }
    return placeable;
}

bool CornerDegrees(const ElevationGrid& grid, double corners[4][2]) {
    if (!grid.georeferenced || grid.wkt.empty())
        return false;
    const ToDegrees degrees(grid.wkt);
    if (degrees.transform == nullptr)
        return false;
    const double* t = grid.transform;
    const double samples[4][2] = {
        {0.5, 0.5}, {grid.width - 0.5, 0.5}, {0.5, grid.height - 0.5}, {grid.width - 0.5, grid.height - 0.5}};
    bool done = true;
    for (int k = 0; k < 4; ++k) {
        double x = t[0] + samples[k][0] * t[1] + samples[k][1] * t[2];
        double y = t[3] + samples[k][0] * t[4] + samples[k][1] * t[5];
        done = done && OCTTransform(degrees.transform, 1, &x, &y, nullptr) && std::isfinite(x) && std::isfinite(y);
        corners[k][0] = y;  // latitude
        corners[k][1] = x;  // longitude
    }
    return done;
}
