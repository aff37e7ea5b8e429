// Placing the inputs in the map's coordinates: each one's footprint, the
// antimeridian and the poles, tiles of one grid snapped together, inputs that
// miss each other refused, and the map's grid of square samples chosen.
#include "import_steps.h"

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
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

namespace importing {

std::string Degrees(double value, char positive, char negative) {
    if (positive == 'E') {  // longitudes beyond 180 (joined across the antimeridian) as usually written
        while (value > 180)
            value -= 360;
        while (value < -180)
            value += 360;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.3f\u00b0%c", std::fabs(value), value < 0 ? negative : positive);
    return text;
}

// The input's bounding box and sample size in the map's coordinates: from its
// corners when it shares the map's system, else through GDAL's suggestion for
// a warp into that system.
bool Footprint(Input* input, const std::string& mapWkt, const std::string& firstPath, std::string* error) {
    const double* t = input->transform;
    if (input->sameSystem) {
        const double corners[4][2] = {{0, 0}, {double(input->width), 0}, {0, double(input->height)},
                                      {double(input->width), double(input->height)}};
        input->minX = input->minY = HUGE_VAL;
        input->maxX = input->maxY = -HUGE_VAL;
        for (const auto& c : corners) {
            const double x = t[0] + c[0] * t[1] + c[1] * t[2], y = t[3] + c[0] * t[4] + c[1] * t[5];
            input->minX = std::min(input->minX, x);
            input->maxX = std::max(input->maxX, x);
            input->minY = std::min(input->minY, y);
            input->maxY = std::max(input->maxY, y);
        }
        input->cellX = std::hypot(t[1], t[4]);
        input->cellY = std::hypot(t[2], t[5]);
    } else {
        const std::string option = "DST_SRS=" + mapWkt;
        const char* options[] = {option.c_str(), nullptr};
        void* transformer = GDALCreateGenImgProjTransformer2(input->data.handle, nullptr, const_cast<char**>(options));
        double suggested[6], extent[4];
        int pixels = 0, lines = 0;
        const bool placed = transformer != nullptr &&
                            GDALSuggestedWarpOutput2(input->data.handle, GDALGenImgProjTransform, transformer,
                                                     suggested, &pixels, &lines, extent, 0) == CE_None;
        if (transformer != nullptr)
            GDALDestroyGenImgProjTransformer(transformer);
        if (!placed) {
            *error = input->path + ": cannot be reprojected to the coordinate system of " + firstPath + " (" +
                     GDALReason() + ")";
            return false;
        }
        input->minX = extent[0];
        input->minY = extent[1];
        input->maxX = extent[2];
        input->maxY = extent[3];
        input->cellX = input->cellY = std::fabs(suggested[1]);
    }
    if (!std::isfinite(input->minX) || !std::isfinite(input->maxX) || !std::isfinite(input->minY) ||
        !std::isfinite(input->maxY) || !(input->maxX > input->minX) || !(input->maxY > input->minY) ||
        !(input->cellX > 0) || !(input->cellY > 0)) {
        *error = input->path + ": cannot work out where the data lies (its georeference is degenerate)";
        return false;
    }
    return true;
}

// Geographic maps: every input must lie on Earth (a latitude beyond a pole
// means the coordinate system is not what the file says), and tiles either
// side of the antimeridian are moved beside each other (the western ones by
// 360 degrees) when that makes the map narrower.
bool PlaceOnEarth(std::vector<Input>& inputs, std::string* error) {
    for (const Input& in : inputs) {
        const double slackY = in.cellY * 1.01, slackX = in.cellX * 1.01;  // half-sample overshoot of point grids
        if (in.minY < -90 - slackY || in.maxY > 90 + slackY) {
            *error = in.path + ": lies at latitudes " + Degrees(in.minY, 'N', 'S') + " to " +
                     Degrees(in.maxY, 'N', 'S') + ", beyond the poles: not a place on Earth (is its coordinate "
                     "system right?)";
            return false;
        }
        if (in.minX < -360 - slackX || in.maxX > 360 + slackX) {
            char text[160];
            std::snprintf(text, sizeof text, "%.3f to %.3f", in.minX, in.maxX);
            *error = in.path + ": lies at longitudes " + text + " degrees, beyond a full turn of the Earth (is its "
                     "coordinate system right?)";
            return false;
        }
    }
    const auto width = [&](const std::vector<double>& shifts) {
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (size_t i = 0; i < inputs.size(); ++i) {
            lo = std::min(lo, inputs[i].minX + shifts[i]);
            hi = std::max(hi, inputs[i].maxX + shifts[i]);
        }
        return hi - lo;
    };
    std::vector<double> none(inputs.size(), 0), across(inputs.size(), 0);
    for (size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i].sameSystem && inputs[i].maxX <= 0)
            across[i] = 360;
    if (width(none) > 180 && width(across) < width(none))
        for (size_t i = 0; i < inputs.size(); ++i) {
            inputs[i].minX += across[i];
            inputs[i].maxX += across[i];
            inputs[i].transform[0] += across[i];
        }
    return true;
}

bool OnOneGrid(const Input& a, const Input& b) {
    const double* s = a.transform;
    const double* t = b.transform;
    if (!a.georeferenced || !b.georeferenced || s[2] != 0 || s[4] != 0 || t[2] != 0 || t[4] != 0 ||
        a.sameSystem != b.sameSystem || !SameSystem(a.wkt, b.wkt))
        return false;
    const auto alike = [](double u, double v) { return std::fabs(u - v) <= 1e-9 * std::max(std::fabs(u), std::fabs(v)); };
    if (!alike(s[1], t[1]) || !alike(s[5], t[5]))
        return false;
    const double dx = (t[0] - s[0]) / s[1], dy = (t[3] - s[3]) / s[5];
    return std::fabs(dx - std::round(dx)) < 1e-6 && std::fabs(dy - std::round(dy)) < 1e-6;
}

// Tiles on the first input's grid have their edges counted in its samples
// from its origin, so that tiles cut from one file join into the extent of
// that file to the last bit (20.1 + 0.1 is not 20 + 0.2 in binary).
void SnapToFirstGrid(std::vector<Input>& inputs) {
    const Input& first = inputs.front();
    const double* t = first.transform;
    for (size_t i = 1; i < inputs.size(); ++i) {
        Input& in = inputs[i];
        if (!OnOneGrid(first, in))
            continue;
        const double ox = std::round((in.transform[0] - t[0]) / t[1]);
        const double oy = std::round((in.transform[3] - t[3]) / t[5]);
        const double x0 = t[0] + ox * t[1], x1 = t[0] + (ox + in.width) * t[1];
        const double y0 = t[3] + oy * t[5], y1 = t[3] + (oy + in.height) * t[5];
        in.minX = std::min(x0, x1);
        in.maxX = std::max(x0, x1);
        in.minY = std::min(y0, y1);
        in.maxY = std::max(y0, y1);
    }
}

// Inputs that mostly miss each other would make a map of emptiness (and take
// minutes to warp): refused before any data is read.
bool CheckJoined(const std::vector<Input>& inputs, const OGRSpatialReferenceH srs, bool geographic,
                 std::string* error) {
    if (inputs.size() < 2)
        return true;
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL, area = 0;
    for (const Input& in : inputs) {
        minX = std::min(minX, in.minX);
        minY = std::min(minY, in.minY);
        maxX = std::max(maxX, in.maxX);
        maxY = std::max(maxY, in.maxY);
        area += (in.maxX - in.minX) * (in.maxY - in.minY);
    }
    const double covered = std::min(1.0, area / ((maxX - minX) * (maxY - minY)));
    if (covered >= 0.1)
        return true;
    // The input farthest from the first, and the gap between them on the ground.
    const double unit = geographic ? DegreesToRadians * EarthRadius
                        : srs != nullptr ? OSRGetLinearUnits(srs, nullptr) : 1.0;
    const double shrink = geographic ? std::cos((minY + maxY) / 2 * DegreesToRadians) : 1.0;
    const Input& a = inputs.front();
    size_t farthest = 1;
    double gap = -1;
    for (size_t i = 1; i < inputs.size(); ++i) {
        const Input& b = inputs[i];
        const double dx = std::max({0.0, b.minX - a.maxX, a.minX - b.maxX}) * shrink;
        const double dy = std::max({0.0, b.minY - a.maxY, a.minY - b.maxY});
        const double d = std::hypot(dx, dy) * unit;
        if (d > gap) {
            gap = d;
            farthest = i;
        }
    }
    char text[200];
    std::snprintf(text, sizeof text, " lie %.0f km apart: a map joining them would be %.0f %% empty (import them "
                  "one at a time)", gap / 1000, 100 * (1 - covered));
    *error = a.path + " and " + inputs[farthest].path + text;
    return false;
}

// The longest side: asked for, or the data's own resolution within 1024..4096.
int LongestSide(const GridRequest& request, double own) {
    if (request.size > 0)
        return request.size;
    return int(std::min(4096.0, std::max(1024.0, std::ceil(own - 1e-6))));
}

// The map's grid over the inputs' joined extent, samples square on the
// ground, as fine as the finest input (within the size asked for).
bool ChooseGrid(const std::vector<Input>& inputs, const GridRequest& request, OGRSpatialReferenceH srs,
                ElevationGrid* grid, std::string* error) {
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    for (const Input& in : inputs) {
        minX = std::min(minX, in.minX);
        minY = std::min(minY, in.minY);
        maxX = std::max(maxX, in.maxX);
        maxY = std::max(maxY, in.maxY);
    }
    if (request.bounded) {
        minX = request.bounds[0];
        minY = request.bounds[1];
        maxX = request.bounds[2];
        maxY = request.bounds[3];
    }
    const bool georeferenced = inputs.front().georeferenced;
    const bool geographic = srs != nullptr && OSRIsGeographic(srs);
    // Sizes on the ground, in the units of latitude (geographic) or of the grid.
    const double latitude = (std::max(-90.0, minY) + std::min(90.0, maxY)) / 2;
    const double shrink = geographic ? std::cos(latitude * DegreesToRadians) : 1.0;
    if (!(shrink > 0.01)) {
        *error = inputs.front().path + ": lies too near a pole to be mapped with square samples";
        return false;
    }
    double ownCell = HUGE_VAL;
    for (const Input& in : inputs)
        ownCell = std::min({ownCell, in.cellX * shrink, in.cellY});
    const double groundWidth = (maxX - minX) * shrink, groundHeight = maxY - minY;
    const int longest = LongestSide(request, std::max(groundWidth, groundHeight) / ownCell);
    const double cell = std::max(groundWidth, groundHeight) / longest;
    grid->width = std::max(2, int(std::lround(groundWidth / cell)));
    grid->height = std::max(2, int(std::lround(groundHeight / cell)));
    grid->georeferenced = georeferenced;
    grid->geographic = geographic;
    grid->wkt = inputs.front().wkt;
    // Without georeference the input's rows run down, as its samples do.
    const double t[6] = {minX, (maxX - minX) / grid->width, 0, georeferenced ? maxY : minY, 0,
                         (georeferenced ? -1 : 1) * (maxY - minY) / grid->height};
    std::copy(t, t + 6, grid->transform);
    if (!georeferenced) {
        grid->metresPerSample = 0;
        grid->place = "a grid without georeference";
    } else if (geographic) {
        grid->metresPerSample = -t[5] * DegreesToRadians * EarthRadius;
        grid->place = Degrees(minY, 'N', 'S') + " to " + Degrees(maxY, 'N', 'S') + ", " + Degrees(minX, 'E', 'W') +
                      " to " + Degrees(maxX, 'E', 'W');
    } else if (srs != nullptr) {
        grid->metresPerSample = -t[5] * OSRGetLinearUnits(srs, nullptr);  // feet grids: their unit in metres
        const char* name = OSRGetName(srs);
        grid->place = std::string(name != nullptr ? name : "a projected coordinate system");
    } else {
        grid->metresPerSample = -t[5];
        grid->unitsAssumed = true;
        grid->place = "a grid without a coordinate system";
    }
    // Samples no elevation data has: finer than a millimetre, or a map wider
    // than the Earth is round. The georeference is wrong (or in other units).
    const double across = grid->metresPerSample * std::max(grid->width, grid->height);
    if (grid->metresPerSample > 0 && (grid->metresPerSample < MostPreciseSample || across > EarthCircumference)) {
        char text[200];
        std::snprintf(text, sizeof text, ": its samples come out %.3g m wide (a map %.3g km across): no terrain has "
                      "that size (is its georeference right?)", grid->metresPerSample, across / 1000);
        *error = inputs.front().path + text;
        return false;
    }
    return true;
}

}  // namespace importing
