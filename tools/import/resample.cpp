// Reading the inputs and resampling them onto the map's grid: inputs on
// one grid read into one buffer (averaged by a whole factor when the map is
// much coarser), each cleaned (no-data, masks, values no terrain has, units
// to metres), spikes set aside at its own resolution, then warped onto the
// map, the finest first; a coarser source borrows the finer ones' heights
// around its edge so that the seam does not show.
#include "import_steps.h"

#include "heights.h"
#include "output.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_multiproc.h>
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

namespace {

// A buffer's memory given back (assigning {} would empty it and keep it).
template <typename T>
void Release(std::vector<T>* buffer) {
    std::vector<T>().swap(*buffer);
}

// Inputs that share one grid (a set of tiles), read into one buffer of
// metres at their resolution, or coarser by a whole factor when the map is
// much coarser than they are.
struct Source {
    std::vector<Input*> inputs;
    int factor = 1;
    int margin = 0;  // samples around the inputs, lent heights by the finer sources beside them
    int width = 0, height = 0;
    double transform[6] = {};
    std::vector<float> metres;     // NaN where no valid height
    std::vector<uint8_t> covered;  // 1 where an input reaches
    double cell = 0;               // its sample size on the ground, for the order of joining
};

std::vector<Source> GroupInputs(std::vector<Input>& inputs, const ElevationGrid& grid, double shrink) {
    // Two samples (the reach of the cubic kernel) around each source when
    // there are several: the finer sources' heights fill them, so that a
    // coarser source is resampled up to the seam as if the data went on.
    std::vector<Source> sources;
    for (Input& in : inputs) {
        Source* home = nullptr;
        for (Source& s : sources)
            if (OnOneGrid(*s.inputs.front(), in))
                home = &s;
        if (home == nullptr) {
            sources.emplace_back();
            home = &sources.back();
        }
        home->inputs.push_back(&in);
    }
    const double mapCell = std::fabs(grid.transform[5]);
    for (Source& s : sources) {
        const Input& first = *s.inputs.front();
        s.cell = std::max(first.cellX * shrink, first.cellY);
        s.factor = std::max(1, int(std::floor(mapCell / s.cell + 1e-9)));
        // The buffer's samples over the tiles' joined extent.
        long long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (size_t i = 0; i < s.inputs.size(); ++i) {
            // Tiles on one grid are north up; a lone input may be rotated.
            const double* t = s.inputs[i]->transform;
            const long long ox = i == 0 ? 0 : std::llround((t[0] - first.transform[0]) / first.transform[1]);
            const long long oy = i == 0 ? 0 : std::llround((t[3] - first.transform[3]) / first.transform[5]);
            x0 = i == 0 ? ox : std::min(x0, ox);
            y0 = i == 0 ? oy : std::min(y0, oy);
            x1 = i == 0 ? ox + s.inputs[i]->width : std::max(x1, ox + s.inputs[i]->width);
            y1 = i == 0 ? oy + s.inputs[i]->height : std::max(y1, oy + s.inputs[i]->height);
        }
        const double* t = first.transform;
        s.margin = sources.size() > 1 && first.sameSystem && t[2] == 0 && t[4] == 0 ? 2 : 0;
        x0 -= s.margin * s.factor;
        y0 -= s.margin * s.factor;
        s.width = int((x1 - x0 + s.factor - 1) / s.factor) + s.margin;
        s.height = int((y1 - y0 + s.factor - 1) / s.factor) + s.margin;
        s.transform[0] = t[0] + double(x0) * t[1] + double(y0) * t[2];
        s.transform[3] = t[3] + double(x0) * t[4] + double(y0) * t[5];
        for (int k : {1, 2, 4, 5})
            s.transform[k] = t[k] * s.factor;
    }
    std::stable_sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.cell < b.cell; });
    return sources;
}

// One input's heights into its source's buffer: raw values through the
// band's scale and offset and the unit to metres; no-data, masked samples,
// non-finite values and heights no terrain has become NaN. Rows are read in
// strips; with a factor above 1 the valid heights of each block are averaged.
bool ReadInto(const Input& in, Source* source, std::vector<double>* sums, std::vector<uint32_t>* counts,
              const std::function<void(double)>& progress, std::string* error) {
    const Input& first = *source->inputs.front();
    const double* t = first.transform;
    // The input's first sample in the source's samples (before the factor);
    // a lone input (perhaps rotated) is the whole source.
    const bool alone = source->inputs.size() == 1 && source->margin == 0;
    const long long ox = alone ? 0 : std::llround((in.transform[0] - source->transform[0]) / t[1]);
    const long long oy = alone ? 0 : std::llround((in.transform[3] - source->transform[3]) / t[5]);
    const int f = source->factor;
    const int w = in.width;
    const int strip = std::max(1, 256 / f) * f;
    const int maskFlags = GDALGetMaskFlags(in.band);
    const bool masked = (maskFlags & (GMF_ALL_VALID | GMF_NODATA)) == 0;
    std::vector<double> raw;
    std::vector<uint8_t> mask;
    try {
        raw.resize(size_t(w) * size_t(strip));
        if (masked)
            mask.resize(raw.size());
    } catch (const std::bad_alloc&) {
        *error = in.path + ": not enough memory to read it";
        return false;
    }
    const double factor = in.toMetres;
    for (int y0 = 0; y0 < in.height; y0 += strip) {
        const int rows = std::min(strip, in.height - y0);
        ResetGDALReason();
        if (GDALRasterIO(in.band, GF_Read, 0, y0, w, rows, raw.data(), w, rows, GDT_Float64, 0, 0) != CE_None ||
            (masked && GDALRasterIO(GDALGetMaskBand(in.band), GF_Read, 0, y0, w, rows, mask.data(), w, rows,
                                    GDT_Byte, 0, 0) != CE_None)) {
            *error = in.path + ": cannot read the elevation (" + Explain(GDALReason()) + ")";
            return false;
        }
        for (int r = 0; r < rows; ++r) {
            const long long sy = (oy + y0 + r) / f;
            for (int x = 0; x < w; ++x) {
                const size_t k = size_t(r) * size_t(w) + size_t(x);
                if (masked && mask[k] == 0)
                    continue;  // masked out: not part of the data
                const size_t at = size_t(sy) * size_t(source->width) + size_t((ox + x) / f);
                source->covered[at] = 1;
                const double v = raw[k];
                if (std::isnan(v) || (in.hasNoData && (v == in.noData || float(v) == float(in.noData))))
                    continue;
                const double m = (v * in.scale + in.offset) * factor;
                if (!std::isfinite(m) || (in.onEarth && (m < LowestTerrain || m > HighestTerrain)))
                    continue;
                if (f == 1) {
                    if (std::isnan(source->metres[at]))  // the first input given wins where tiles overlap
                        source->metres[at] = float(m);
                } else {
                    (*sums)[at] += m;
                    ++(*counts)[at];
                }
            }
        }
        if (progress)
            progress(double(y0 + rows) / in.height);
    }
    return true;
}

// A coarser source's samples that no input of its own reaches (its margin,
// gaps between its tiles) take the heights the finer sources already put on
// the map there, bilinearly: the cubic kernel then sees across the seam.
void LendHeights(const ElevationGrid& grid, Source* s) {
    const double* g = grid.transform;
    const double* t = s->transform;
    for (int j = 0; j < s->height; ++j)
        for (int i = 0; i < s->width; ++i) {
            const size_t at = size_t(j) * size_t(s->width) + size_t(i);
            if (s->covered[at] || !std::isnan(s->metres[at]))
                continue;
            const double x = t[0] + (i + 0.5) * t[1], y = t[3] + (j + 0.5) * t[5];
            const double mx = (x - g[0]) / g[1] - 0.5, my = (y - g[3]) / g[5] - 0.5;
            if (!(mx >= 0 && my >= 0 && mx <= grid.width - 1 && my <= grid.height - 1))
                continue;
            const int x0 = std::min(int(mx), grid.width - 2), y0 = std::min(int(my), grid.height - 2);
            const double fx = mx - x0, fy = my - y0;
            const auto at2 = [&](int x, int y) { return double(grid.metres[size_t(y) * size_t(grid.width) + size_t(x)]); };
            const double v = (at2(x0, y0) * (1 - fx) + at2(x0 + 1, y0) * fx) * (1 - fy) +
                             (at2(x0, y0 + 1) * (1 - fx) + at2(x0 + 1, y0 + 1) * fx) * fy;
            if (std::isfinite(v))  // NaN where any of the four has no height
                s->metres[at] = float(v);
        }
}

int Progress(double done, const char*, void* data) {
    const auto* report = static_cast<const std::function<void(double)>*>(data);
    if (*report)
        (*report)(done);
    return TRUE;
}

// GDAL's warper from a buffer of ours onto another (both wrapped in place).
bool Warp(void* from, int fromWidth, int fromHeight, const double fromTransform[6], const std::string& fromWkt,
          void* to, const ElevationGrid& grid, GDALDataType type, const char* resampling,
          const std::function<void(double)>& progress) {
    Dataset source(WrapBuffer(from, fromWidth, fromHeight, type));
    Dataset target(WrapBuffer(to, grid.width, grid.height, type));
    if (source.handle == nullptr || target.handle == nullptr)
        return false;
    GDALSetGeoTransform(source.handle, const_cast<double*>(fromTransform));
    GDALSetGeoTransform(target.handle, const_cast<double*>(grid.transform));
    if (!fromWkt.empty())
        GDALSetProjection(source.handle, fromWkt.c_str());
    if (!grid.wkt.empty())
        GDALSetProjection(target.handle, grid.wkt.c_str());
    // The warper's own buffers (a chunk of the source and of the target at a
    // time) kept small: the whole source and map are in memory already, and
    // chunks this size warp as fast as one large one.
    Arguments args{"-r", resampling, "-wm", "32"};
    // Warped on every core where there are several and their threads fit;
    // the page's import runs where no thread can be started (the same
    // samples either way).
    if (CPLGetNumCPUs() > 1 && WarpThreadsFit())
        for (const char* a : {"-multi", "-wo", "NUM_THREADS=ALL_CPUS"})
            args.Add(a);
    if (type == GDT_Float32) {
        // NaN is no data on both sides: it is never blended into a height.
        // The warper works in the buffers' own type: a NaN no-data value
        // would otherwise make it hold the source and target in doubles
        // (twice the memory, the same samples: it computes in double and
        // writes floats either way).
        for (const char* a : {"-srcnodata", "nan", "-dstnodata", "nan", "-wo", "INIT_DEST=NO_DATA", "-wt", "Float32"})
            args.Add(a);
    }
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(args.get(), nullptr);
    GDALWarpAppOptionsSetProgress(options, Progress, const_cast<std::function<void(double)>*>(&progress));
    int usage = 0;
    GDALDatasetH done = GDALWarp(nullptr, target.handle, 1, &source.handle, options, &usage);
    GDALWarpAppOptionsFree(options);
    return done != nullptr;
}

// Each source read and resampled onto the map's grid on its own (cubic where
// the map is finer than it, averaging where coarser), the finest first:
// a sample takes the first height a source gives it.
bool ResampleSources(std::vector<Source>& sources, ElevationGrid* grid, const std::function<void(double)>& progress,
                     std::string* error) {
    const size_t cells = size_t(grid->width) * size_t(grid->height);
    const double mapCell = std::fabs(grid->transform[5]);
    const std::string& name = sources.front().inputs.front()->path;
    SetWork("a " + std::to_string(grid->width) + " x " + std::to_string(grid->height) + " map from " + name);
    double done = 0, total = 0;
    for (const Source& s : sources)
        for (const Input* in : s.inputs)
            total += double(in->width) * in->height + double(cells);
    const auto report = [&](double share) {
        return [&, share](double f) {
            if (progress)
                progress((done + f * share) / total);
        };
    };
    // Memory running out is RunTool's message, saying what was being made.
    grid->metres.assign(cells, NAN);
    grid->covered.assign(cells, 0);
    std::vector<float> metres;
    std::vector<uint8_t> covered;
    for (size_t k = 0; k < sources.size(); ++k) {
        Source& s = sources[k];
        const size_t size = size_t(s.width) * size_t(s.height);
        s.metres.assign(size, NAN);
        s.covered.assign(size, 0);
        std::vector<double> sums;
        std::vector<uint32_t> counts;
        if (s.factor > 1) {
            sums.assign(size, 0);
            counts.assign(size, 0);
        }
        for (const Input* in : s.inputs) {
            const double share = double(in->width) * in->height;
            if (!ReadInto(*in, &s, &sums, &counts, report(share), error))
                return false;
            // Its blocks are in the buffer now: GDAL's cache of them is let go.
            GDALFlushCache(in->data.handle);
            done += share;
        }
        for (size_t i = 0; i < sums.size(); ++i)
            if (counts[i] > 0)
                s.metres[i] = float(sums[i] / counts[i]);
        Release(&sums);
        Release(&counts);
        // Spikes are judged at the source's own resolution: resampling
        // would spread one into a hill that no rule can tell from a peak.
        const double sampleMetres = s.cell * s.factor * grid->metresPerSample / mapCell;
        const Spikes spikes = SetAsideSpikes(&s.metres, s.width, s.height,
                                             SpikeThreshold(s.metres, sampleMetres, grid->ownUnits));
        grid->spikes.count += spikes.count;
        grid->spikes.threshold = std::max(grid->spikes.threshold, spikes.threshold);
        if (k > 0 && s.margin > 0)
            LendHeights(*grid, &s);
        // The first source lands in the map's own buffers; later ones beside them, then joined.
        if (k > 0) {
            metres.assign(cells, NAN);
            covered.assign(cells, 0);
        }
        float* toMetres = k == 0 ? grid->metres.data() : metres.data();
        uint8_t* toCovered = k == 0 ? grid->covered.data() : covered.data();
        const double cell = s.cell * s.factor;
        const char* rule = mapCell < cell * 1.001 ? "cubic" : "average";
        const std::string& wkt = s.inputs.front()->wkt;
        // A lone north-up source that reaches every one of its samples
        // covers the whole map (the map is its extent): no coverage to warp.
        const bool whole = sources.size() == 1 && s.inputs.front()->sameSystem && s.transform[2] == 0 &&
                           s.transform[4] == 0 &&
                           std::all_of(s.covered.begin(), s.covered.end(), [](uint8_t c) { return c != 0; });
        if (whole) {
            std::fill(toCovered, toCovered + cells, uint8_t(1));
            Release(&s.covered);
        }
        // The source's own range: the cubic kernel overshoots at sharp
        // changes, and no resampled height may lie beyond what the
        // source holds (a summit a metre higher, a floor below the data).
        float lowest = INFINITY, highest = -INFINITY;
        for (float m : s.metres)
            if (!std::isnan(m)) {
                lowest = std::min(lowest, m);
                highest = std::max(highest, m);
            }
        ResetGDALReason();
        if (!Warp(s.metres.data(), s.width, s.height, s.transform, wkt, toMetres, *grid, GDT_Float32, rule,
                  report(double(cells) * 0.8)) ||
            (!whole && !Warp(s.covered.data(), s.width, s.height, s.transform, wkt, toCovered, *grid, GDT_Byte,
                             "near", {}))) {
            ThrowIfGDALRanOutOfMemory();
            *error = s.inputs.front()->path + ": cannot resample the elevation (" + Explain(GDALReason()) + ")";
            return false;
        }
        if (lowest <= highest)
            for (size_t i = 0; i < cells; ++i)
                if (!std::isnan(toMetres[i]))
                    toMetres[i] = std::min(highest, std::max(lowest, toMetres[i]));
        done += double(cells);
        Release(&s.metres);
        Release(&s.covered);
        if (k > 0)
            for (size_t i = 0; i < cells; ++i) {
                grid->covered[i] |= covered[i];
                if (std::isnan(grid->metres[i]))
                    grid->metres[i] = metres[i];
            }
    }
    return true;
}

}  // namespace

bool ResampleInputs(std::vector<Input>& inputs, ElevationGrid* grid, double shrink,
                    const std::function<void(double)>& progress, std::string* error) {
    std::vector<Source> sources = GroupInputs(inputs, *grid, shrink);
    return ResampleSources(sources, grid, progress, error);
}

}  // namespace importing
