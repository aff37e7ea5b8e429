// Heights on the map's grid: spikes, range, mapping, clipping, voids, sea
// and 8 bits, in the order an import walks through them.
#include "heights.h"

#include "gdal_support.h"
#include "geometry.h"

#include <gdal_alg.h>

#include <algorithm>
#include <cmath>

namespace {

// The 0.01 % and 99.99 % points of the valid samples (from a sample of at
// most about four million): a range that a few damaged samples cannot
// stretch, for judging spikes in data of unknown units.
bool RobustRange(const std::vector<float>& metres, double* low, double* high) {
    std::vector<float> values;
    const auto collect = [&](size_t stride) {
        for (size_t i = 0; i < metres.size(); i += stride)
            if (!std::isnan(metres[i]))
                values.push_back(metres[i]);
    };
    collect(std::max<size_t>(1, metres.size() / 4000000));
    if (values.empty())
        collect(1);  // sparse data can fall between the strided samples
    if (values.empty())
        return false;
    const auto at = [&](double fraction) {
        const size_t k = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
        std::nth_element(values.begin(), values.begin() + long(k), values.end());
        return double(values[k]);
    };
    *low = at(0.0001);
    *high = at(0.9999);
    return true;
}

// The smoothest surface through a void's rim: each void sample the mean of
// its four neighbours (Laplace's equation; a plane stays a plane), with the
// data around the void held. Solved by over-relaxed Gauss-Seidel sweeps from
// the first guess in `m`, the relaxation tuned to the widest void (`reach`
// samples), until no sample moves by a millimetre, or until the sweeps have
// visited some 400 million samples: a gap a thousand samples wide between
// two tiles would otherwise take minutes, and by then the first guess has
// long been smoothed into a surface level with its rim. Samples outside the
// data and the map's edge are no neighbours: the surface meets them level.
void SettleMembrane(ElevationGrid* grid, const std::vector<uint8_t>& mask, int reach) {
    const int w = grid->width, h = grid->height;
    std::vector<float>& m = grid->metres;
    std::vector<size_t> voids;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i] == 0)
            voids.push_back(i);
    const double omega = 2 / (1 + std::sin(Pi / (reach + 1)));
    const long long budget = std::max(300ll, 400000000ll / std::max<long long>(1, static_cast<long long>(voids.size())));
    const int most = int(std::min<long long>(20ll * (reach + 1) + 100, budget));
    for (int sweep = 0; sweep < most; ++sweep) {
        double moved = 0;
        for (size_t i : voids) {
            const int x = int(i % size_t(w)), y = int(i / size_t(w));
            double sum = 0;
            int count = 0;
            const auto add = [&](size_t j) {
                if (grid->covered[j] != Outside) {
                    sum += m[j];
                    ++count;
                }
            };
            if (x > 0)
                add(i - 1);
            if (x < w - 1)
                add(i + 1);
            if (y > 0)
                add(i - size_t(w));
            if (y < h - 1)
                add(i + size_t(w));
            if (count == 0)
                continue;
            const double change = omega * (sum / count - m[i]);
            m[i] = float(m[i] + change);
            moved = std::max(moved, std::fabs(change));
        }
        if (moved < 0.001)
            break;
    }
}

}  // namespace

double SpikeThreshold(const std::vector<float>& metres, double metresPerSample, bool ownUnits) {
    if (metresPerSample > 0 && !ownUnits)
        return std::max(100.0, 4 * metresPerSample);
    double low = 0, high = 0;
    if (!RobustRange(metres, &low, &high) || !(high > low))
        return 0;
    return 0.25 * (high - low);
}

Spikes SetAsideSpikes(std::vector<float>* metres, int w, int h, double threshold) {
    Spikes spikes;
    spikes.threshold = threshold;
    if (!(threshold > 0))
        return spikes;
    const std::vector<float>& m = *metres;
    std::vector<size_t> found;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const float v = m[i];
            if (std::isnan(v))
                continue;
            // The highest and lowest of the valid neighbours; a sample with
            // fewer than three is not judged.
            float top = -INFINITY, bottom = INFINITY;
            int valid = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= w || ny >= h)
                        continue;
                    const float n = m[size_t(ny) * size_t(w) + size_t(nx)];
                    if (std::isnan(n))
                        continue;
                    top = std::max(top, n);
                    bottom = std::min(bottom, n);
                    ++valid;
                }
            if (valid >= 3 && (double(v) - top > threshold || double(bottom) - v > threshold))
                found.push_back(i);
        }
    // Judged against the data as it was, then set aside together.
    for (size_t i : found)
        (*metres)[i] = NAN;
    spikes.count = static_cast<long long>(found.size());
    return spikes;
}

bool DataRange(const ElevationGrid& grid, double* low, double* high) {
    float lo = INFINITY, hi = -INFINITY;
    for (float v : grid.metres)
        if (!std::isnan(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    if (!(lo <= hi))
        return false;
    *low = lo;
    *high = hi;
    return true;
}

HeightMapping DefaultMapping(double dataLow, double dataHigh, double metresPerSample) {
    HeightMapping mapping;
    // The shortest step: one that draws at MostExaggeration. Without a known
    // width: a unit a step for flat data.
    const double shortest = metresPerSample > 0 ? StepForExaggeration(metresPerSample, MostExaggeration) : 0;
    double step = (dataHigh - dataLow) / 255;
    if (!(dataHigh > dataLow)) {
        mapping.flat = true;
        step = shortest > 0 ? shortest : 1;
        mapping.low = dataLow - 128 * step;
        mapping.high = mapping.low + 255 * step;
        return mapping;
    }
    if (step < shortest) {
        step = shortest;
        mapping.bounded = true;
    }
    mapping.low = dataLow;
    mapping.high = dataLow + 255 * step;
    return mapping;
}

HeightMapping ExaggeratedMapping(double dataLow, double dataHigh, double metresPerSample, double exaggeration) {
    HeightMapping mapping;
    const double step = StepForExaggeration(metresPerSample, exaggeration);
    mapping.flat = !(dataHigh > dataLow);
    mapping.low = mapping.flat ? dataLow - 128 * step : dataLow;
    mapping.high = mapping.low + 255 * step;
    return mapping;
}

Clipping CountClipped(const ElevationGrid& grid, double low, double high) {
    // A sample clips when it rounds outside 0..255, as EightBitHeights does.
    const double scale = 255 / (high - low);
    Clipping clipping;
    for (float v : grid.metres) {
        if (std::isnan(v))
            continue;
        const double level = std::round((double(v) - low) * scale);
        clipping.below += level < 0;
        clipping.above += level > 255;
        ++clipping.valid;
    }
    return clipping;
}

VoidCounts FillVoids(ElevationGrid* grid, long long smallCells, double lowFill) {
    const int w = grid->width, h = grid->height;
    std::vector<float>& m = grid->metres;
    std::vector<uint8_t>& covered = grid->covered;
    if (covered.size() != m.size())
        covered.assign(m.size(), Data);
    VoidCounts counts;
    // Outside the data first: those samples are no void of it.
    for (size_t i = 0; i < m.size(); ++i)
        if (covered[i] == Outside) {
            m[i] = float(lowFill);
            ++counts.outside;
        }
    std::vector<uint8_t> mask(m.size(), 255);  // 0: a void to fill
    std::vector<int> component;
    std::vector<uint8_t> seen(m.size(), 0);
    int reach = 0;  // how far the fill must look: the widest void's extent
    for (size_t start = 0; start < m.size(); ++start) {
        if (!std::isnan(m[start]) || seen[start])
            continue;
        // One void: its samples, found by a flood fill over four neighbours.
        component.clear();
        component.push_back(int(start));
        seen[start] = 1;
        bool open = false;    // reaches the map's edge or the ground outside the data
        bool rimmed = false;  // has data beside it
        bool between = false; // lies (partly) between inputs: always filled, never outside
        int x0 = w, y0 = h, x1 = 0, y1 = 0;
        for (size_t next = 0; next < component.size(); ++next) {
            const int i = component[next], x = i % w, y = i / w;
            between = between || covered[size_t(i)] == Gap || covered[size_t(i)] == Seam;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
            open = open || x == 0 || y == 0 || x == w - 1 || y == h - 1;
            const int neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& p : neighbours) {
                if (p[0] < 0 || p[1] < 0 || p[0] >= w || p[1] >= h)
                    continue;
                const size_t j = size_t(p[1]) * size_t(w) + size_t(p[0]);
                if (covered[j] == Outside) {
                    open = true;
                } else if (std::isnan(m[j])) {
                    if (!seen[j]) {
                        seen[j] = 1;
                        component.push_back(int(j));
                    }
                } else {
                    rimmed = true;
                }
            }
        }
        const long long size = static_cast<long long>(component.size());
        if (rimmed && (size <= smallCells || !open || between)) {
            for (int i : component)
                mask[size_t(i)] = 0;
            counts.filled += size;
            counts.largest = std::max(counts.largest, size);
            reach = std::max({reach, x1 - x0 + 1, y1 - y0 + 1});
        } else {
            // A large void open to the outside (sea left as no-data, say), or
            // one with no data around it: outside the data.
            for (int i : component) {
                m[size_t(i)] = float(lowFill);
                covered[size_t(i)] = Outside;
            }
            counts.outside += size;
        }
    }
    if (counts.filled > 0) {
        for (size_t i = 0; i < m.size(); ++i)
            if (mask[i] == 0)
                m[i] = 0;  // a value GDAL overwrites
        // GDAL fills the grid in place from the mask beside it, each void
        // sample from the nearest data in every direction weighted by
        // inverse distance: a first guess, flat near the rim and steep in
        // the middle. The membrane through the rim then settles from it.
        Dataset data(WrapBuffer(m.data(), w, h, GDT_Float32));
        Dataset maskData(WrapBuffer(mask.data(), w, h, GDT_Byte));
        if (data.handle == nullptr || maskData.handle == nullptr ||
            GDALFillNodata(GDALGetRasterBand(data.handle, 1), GDALGetRasterBand(maskData.handle, 1), reach + 4, 0, 0,
                           nullptr, nullptr, nullptr) != CE_None) {
            for (size_t i = 0; i < m.size(); ++i)
                if (mask[i] == 0)
                    m[i] = NAN;  // set low below
        } else {
            SettleMembrane(grid, mask, reach);
        }
        // Anything the fill could not reach is set low: never leave a hole.
        // (Before that, a seam filled is ground like the ground around it.)
        for (uint8_t& c : covered)
            if (c == Seam)
                c = Data;
        for (size_t i = 0; i < m.size(); ++i)
            if (!std::isfinite(m[i]))
                m[i] = float(lowFill);
    }
    return counts;
}

long long MarkSea(ElevationGrid* grid) {
    const int w = grid->width, h = grid->height;
    std::vector<uint8_t>& covered = grid->covered;
    if (covered.size() != size_t(w) * size_t(h))
        return 0;
    std::vector<int> queue;
    const auto visit = [&](int x, int y) {
        const size_t i = size_t(y) * size_t(w) + size_t(x);
        if (covered[i] == Outside) {
            covered[i] = Sea;
            queue.push_back(int(i));
        }
    };
    for (int x = 0; x < w; ++x) {
        visit(x, 0);
        visit(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        visit(0, y);
        visit(w - 1, y);
    }
    for (size_t next = 0; next < queue.size(); ++next) {
        const int x = queue[next] % w, y = queue[next] / w;
        if (x > 0)
            visit(x - 1, y);
        if (x < w - 1)
            visit(x + 1, y);
        if (y > 0)
            visit(x, y - 1);
        if (y < h - 1)
            visit(x, y + 1);
    }
    return static_cast<long long>(queue.size());
}

std::vector<uint8_t> EightBitHeights(const ElevationGrid& grid, double low, double high, bool dither) {
    std::vector<uint8_t> heights(grid.metres.size());
    const double scale = 255 / (high - low);
    if (!dither) {
        for (size_t i = 0; i < heights.size(); ++i) {
            const double v = std::round((double(grid.metres[i]) - low) * scale);
            heights[i] = uint8_t(v <= 0 || std::isnan(v) ? 0 : v >= 255 ? 255 : v);
        }
        return heights;
    }
    // Floyd-Steinberg error diffusion, rows scanned in alternate directions
    // (a one-way scan leaves diagonal streaks): each sample's rounding error
    // is carried to the neighbours not yet rounded, 7/16 ahead, 3/16, 5/16
    // and 1/16 on the next row. Clipped heights carry no error (what lies
    // beyond 0..255 is not spread into the ground beside it), and neither do
    // samples outside the data or at sea, which stay flat.
    const int w = grid.width, h = grid.height;
    std::vector<double> carried(size_t(w) * size_t(h), 0.0);
    const bool known = grid.covered.size() == heights.size();
    for (int y = 0; y < h; ++y) {
        const bool forward = y % 2 == 0;
        const int step = forward ? 1 : -1;
        for (int k = 0; k < w; ++k) {
            const int x = forward ? k : w - 1 - k;
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const double v = (double(grid.metres[i]) - low) * scale;
            if (std::isnan(v)) {
                heights[i] = 0;
                continue;
            }
            const bool ground = !known || grid.covered[i] == Data || grid.covered[i] == Gap;
            const double target = std::min(255.0, std::max(0.0, v)) + (ground ? carried[i] : 0.0);
            const double q = std::min(255.0, std::max(0.0, std::round(target)));
            heights[i] = uint8_t(q);
            const double error = v < 0 || v > 255 || !ground ? 0.0 : target - q;
            if (error == 0)
                continue;
            const int ahead = x + step, behind = x - step;
            const auto at = [w](int col, int row) { return size_t(row) * size_t(w) + size_t(col); };
            if (ahead >= 0 && ahead < w)
                carried[at(ahead, y)] += error * 7 / 16;
            if (y + 1 < h) {
                if (behind >= 0 && behind < w)
                    carried[at(behind, y + 1)] += error * 3 / 16;
                carried[at(x, y + 1)] += error * 5 / 16;
                if (ahead >= 0 && ahead < w)
                    carried[at(ahead, y + 1)] += error * 1 / 16;
            }
        }
    }
    return heights;
}
