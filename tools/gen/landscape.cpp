// Landscape generator: domain-warped fractal noise with ridged octaves, a
// few passes of slope-limiting erosion, then colours by height and slope
// with hill-shading from a fixed sun and ambient occlusion in the valleys.
//
// Every value is a pure function of the seed and the sample's position,
// computed with + - * / and sqrt only, so the result does not depend on the
// machine, the compiler's maths library or the number of threads.
#include "landscape.h"

#include "frame.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// A 32-bit integer hash (xorshift-multiply rounds) of a lattice point and seed.
uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = seed * 0x9E3779B9u ^ uint32_t(x) * 0x85EBCA6Bu ^ uint32_t(y) * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// Sixteen gradient directions, written out so that no trigonometry runs.
const double GradX[16] = {1, 0.9238795325, 0.7071067812, 0.3826834324, 0, -0.3826834324, -0.7071067812, -0.9238795325,
                          -1, -0.9238795325, -0.7071067812, -0.3826834324, 0, 0.3826834324, 0.7071067812, 0.9238795325};
const double GradY[16] = {0, 0.3826834324, 0.7071067812, 0.9238795325, 1, 0.9238795325, 0.7071067812, 0.3826834324,
                          0, -0.3826834324, -0.7071067812, -0.9238795325, -1, -0.9238795325, -0.7071067812, -0.3826834324};

double Fade(double t) {
    return t * t * t * (t * (t * 6 - 15) + 10);
}

// Gradient noise, roughly -1..1.
double Noise(double x, double y, uint32_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = int32_t(fx), iy = int32_t(fy);
    const double dx = x - fx, dy = y - fy;
    auto corner = [&](int32_t cx, int32_t cy, double ox, double oy) {
        const uint32_t g = Hash(ix + cx, iy + cy, seed) & 15u;
        return GradX[g] * ox + GradY[g] * oy;
    };
    const double n00 = corner(0, 0, dx, dy), n10 = corner(1, 0, dx - 1, dy);
    const double n01 = corner(0, 1, dx, dy - 1), n11 = corner(1, 1, dx - 1, dy - 1);
    const double u = Fade(dx), v = Fade(dy);
    const double top = n00 + (n10 - n00) * u, bottom = n01 + (n11 - n01) * u;
    return (top + (bottom - top) * v) * 1.4;
}

double Fractal(double x, double y, int octaves, uint32_t seed) {
    double sum = 0, amplitude = 0.5;
    for (int i = 0; i < octaves; ++i) {
        sum += Noise(x, y, seed + uint32_t(i) * 101u) * amplitude;
        // Each octave rotated a little so lattice lines do not line up.
        const double rx = x * 1.6 - y * 1.2, ry = x * 1.2 + y * 1.6;
        x = rx + 17.3;
        y = ry - 9.1;
        amplitude *= 0.5;
    }
    return sum;
}

// Ridged octaves: sharp crests where the noise crosses zero, each octave
// weighted by the one before so detail gathers on the ridges.
double Ridged(double x, double y, int octaves, uint32_t seed) {
    double sum = 0, amplitude = 0.6, weight = 1;
    for (int i = 0; i < octaves; ++i) {
        double r = 1 - std::fabs(Noise(x, y, seed + 7000u + uint32_t(i) * 131u));
        r = r * r * weight;
        weight = std::min(1.0, r * 1.8);
        sum += r * amplitude;
        const double rx = x * 1.7 - y * 1.1, ry = x * 1.1 + y * 1.7;
        x = rx - 5.9;
        y = ry + 3.7;
        amplitude *= 0.5;
    }
    return sum;
}

double SmoothStep(double a, double b, double t) {
    t = std::clamp((t - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

double Mix(double a, double b, double t) {
    return a + (b - a) * t;
}

// Runs body(y) for every row, rows spread over the machine's cores. With a
// progress callback, the first thread reports its share of the rows as the
// fraction from..to (only it calls back, so the callback needs no lock).
template <typename Body>
void ForRows(int rows, Body body, void (*progress)(double) = nullptr, double from = 0, double to = 0) {
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([=] {
            for (int y = t; y < rows; y += threads) {
                body(y);
                if (t == 0 && progress != nullptr && (y / threads) % 16 == 0)
                    progress(from + (to - from) * y / rows);
            }
        });
    for (auto& thread : pool)
        thread.join();
}

// One erosion pass over the whole map, in place: each sample moves toward
// its four neighbours' old heights where the slope exceeds the talus. Rows
// are done in bands, one per core; a band keeps the old copies of the rows
// it still needs (the one above it, the one it is on, the one below it)
// instead of a second map.
void ErodeInPlace(std::vector<double>* heights, int width, int height, void (*progress)(double), double from,
                  double to) {
    std::vector<double>& h = *heights;
    const size_t w = size_t(width);
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    const int rowsPer = (height + threads - 1) / threads;
    // The old rows just outside each band, copied before any band changes.
    std::vector<std::vector<double>> above(static_cast<size_t>(threads)), below(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        const int y0 = t * rowsPer, y1 = std::min(height, y0 + rowsPer);
        if (y0 >= y1)
            continue;
        if (y0 > 0)
            above[size_t(t)].assign(h.begin() + long(size_t(y0 - 1) * w), h.begin() + long(size_t(y0) * w));
        if (y1 < height)
            below[size_t(t)].assign(h.begin() + long(size_t(y1) * w), h.begin() + long(size_t(y1 + 1) * w));
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            const int y0 = t * rowsPer, y1 = std::min(height, y0 + rowsPer);
            std::vector<double> up = above[size_t(t)], same(w), next(w);
            for (int y = y0; y < y1; ++y) {
                double* row = &h[size_t(y) * w];
                std::copy(row, row + w, same.begin());
                const double* down = y + 1 < y1 ? &h[size_t(y + 1) * w] : below[size_t(t)].data();
                for (int x = 0; x < width; ++x) {
                    // The neighbours in the order of the whole-map pass: left, right, above, below.
                    const double centre = same[size_t(x)];
                    const double around[4] = {x > 0 ? same[size_t(x - 1)] : 0, x + 1 < width ? same[size_t(x + 1)] : 0,
                                              y > 0 ? up[size_t(x)] : 0, y + 1 < height ? down[size_t(x)] : 0};
                    const bool inside[4] = {x > 0, x + 1 < width, y > 0, y + 1 < height};
                    double change = 0;
                    for (int k = 0; k < 4; ++k) {
                        if (!inside[k])
                            continue;
                        const double d = around[k] - centre;
                        const double talus = 0.004;
                        if (d > talus) change += (d - talus) * 0.12;
                        if (d < -talus) change += (d + talus) * 0.12;
                    }
                    next[size_t(x)] = centre + change;
                }
                std::copy(next.begin(), next.end(), row);
                up.swap(same);  // this row's old heights are the next row's "above"
                same.resize(w);
                if (t == 0 && progress != nullptr && (y - y0) % 64 == 0)
                    progress(from + (to - from) * (y - y0) / std::max(1, y1 - y0));
            }
        });
    for (auto& thread : pool)
        thread.join();
}

// The rows of a summed-area table of the ground heights, made in order and
// kept in a ring: row k holds the sums over rows 0..k-1 and columns 0..x-1.
class AreaRows {
public:
    AreaRows(int width, int rows) : width_(width), rows_(rows), table_(size_t(rows) * (size_t(width) + 1), 0.0) {}
    double at(int row, int column) const {
        return table_[size_t(row % rows_) * (size_t(width_) + 1) + size_t(column)];
    }
    // Makes the rows up to `last` (the first, all zeros, is there already).
    template <typename Ground>
    void Extend(int last, Ground ground) {
        const size_t aw = size_t(width_) + 1;
        for (; made_ < last; ++made_) {
            const int y = made_;  // row y + 1 from row y and the ground of map row y
            double* next = &table_[size_t((y + 1) % rows_) * aw];
            const double* previous = &table_[size_t(y % rows_) * aw];
            next[0] = 0;
            for (int x = 0; x < width_; ++x)
                next[x + 1] = ground(size_t(y) * size_t(width_) + size_t(x)) + previous[x + 1] + next[x] - previous[x];
        }
    }

private:
    int width_, rows_;
    int made_ = 0;  // rows 0..made_ exist
    std::vector<double> table_;
};

}  // namespace

Landscape GenerateLandscape(int width, int height, uint32_t seed, void (*progress)(double)) {
    const size_t count = size_t(width) * size_t(height);
    std::vector<double> h(count);
    // Where the viewer starts on this map.
    float startXf, startYf;
    StartPosition(width, height, &startXf, &startYf);
    const double startX = startXf, startY = startYf;
    // Noise coordinates are offset by the seed so different seeds do not
    // share a lattice origin.
    const double ox = double(Hash(1, 2, seed) % 10000u), oy = double(Hash(3, 4, seed) % 10000u);

    // 1. Relief: warped fractal hills plus ridged mountains. The start lies on
    //    the floor of a valley that runs along +x, the viewer's first heading,
    //    so the first view looks up the valley between mountain sides.
    ForRows(height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            const double px = (x + ox) / 420.0, py = (y + oy) / 420.0;
            const double wx = Fractal(px * 1.3 + 3.1, py * 1.3 + 7.7, 3, seed + 11u);
            const double wy = Fractal(px * 1.3 - 5.3, py * 1.3 + 2.9, 3, seed + 23u);
            const double qx = px + wx * 0.3, qy = py + wy * 0.3;
            const double hills = Fractal(qx, qy, 6, seed + 37u);
            const double mountains = Ridged(qx * 1.4 + 0.5, qy * 1.4 - 0.3, 6, seed + 53u);
            const double mask = SmoothStep(-0.3, 0.3, Fractal(px * 0.6 - 8.1, py * 0.6 + 4.4, 3, seed + 71u));
            double v = 0.3 + hills * 0.4 + mountains * (0.3 + 0.6 * mask);
            v = std::max(0.0, v);
            v = v * std::sqrt(v);  // broad lowlands, sharper peaks
            // The valley: its floor rises gently ahead of the start, its sides
            // open out with distance, and it fades out after a few hundred samples.
            const double along = x - startX;
            const double across = std::fabs(y - startY + Fractal(px * 2, 0.5, 2, seed + 83u) * 40);
            const double halfWidth = 30 + std::max(0.0, along) * 0.2;
            const double inside = (1 - SmoothStep(halfWidth, halfWidth * 2.5, across)) *
                                  SmoothStep(-220, -100, along) * (1 - SmoothStep(140, 300, along));
            const double floor = 0.2 + std::max(0.0, along) * 0.0008 + hills * 0.06;
            v = Mix(v, std::min(v, floor), inside);
            h[size_t(y) * size_t(width) + size_t(x)] = v;
        }
    }, progress, 0, 0.5);
    if (progress) progress(0.5);

    // 2. Erosion-like smoothing: material slides down where a slope is steeper
    //    than the talus, which rounds crests and fills the valley floors.
    for (int pass = 0; pass < 4; ++pass)
        ErodeInPlace(&h, width, height, progress, 0.5 + 0.05 * pass, 0.55 + 0.05 * pass);
    if (progress) progress(0.7);

    // 3. Heights over the whole 0..255 range; a flat lake below the water line.
    double lo = h[0], hi = h[0];
    for (double v : h) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const double scale = hi > lo ? 255.0 / (hi - lo) : 0.0;
    const double water = 22;
    // The ground height of a sample, 0..255 (computed where needed, not stored).
    const auto ground = [&](size_t i) { return (h[i] - lo) * scale; };

    // Ambient occlusion: how far a sample lies below the mean of its
    // surroundings (a box of 2r + 1 samples, from a summed-area table of
    // which only the rows the current band of output rows needs are kept).
    const int r = 24;
    const int band = 256;
    AreaRows area(width, band + 2 * r + 2);

    Landscape out;
    out.width = width;
    out.height = height;
    out.heights.resize(count);
    out.colours.resize(count * 3);
    // Sun from the south-east and fairly high (normalised below).
    const double sunLength = std::sqrt(0.55 * 0.55 + 0.35 * 0.35 + 0.75 * 0.75);
    const double sunX = -0.55 / sunLength, sunY = -0.35 / sunLength, sunZ = 0.75 / sunLength;

    const auto colourRow = [&](int y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const double g = ground(i);
            const bool lake = g < water;
            out.heights[i] = uint8_t(lake ? water : g);

            // Slope from central differences, the lake's surface flat.
            auto at = [&](int sx, int sy) {
                sx = std::clamp(sx, 0, width - 1);
                sy = std::clamp(sy, 0, height - 1);
                return std::max(water, ground(size_t(sy) * size_t(width) + size_t(sx)));
            };
            const double gx = (at(x + 1, y) - at(x - 1, y)) * 0.5, gy = (at(x, y + 1) - at(x, y - 1)) * 0.5;
            const double nLength = std::sqrt(gx * gx + gy * gy + 1);
            const double steep = std::sqrt(gx * gx + gy * gy);  // rise per sample
            const double light = std::max(0.0, (-gx * sunX - gy * sunY + sunZ) / nLength);

            const int x0 = std::max(0, x - r), x1 = std::min(width, x + r + 1);
            const int y0 = std::max(0, y - r), y1 = std::min(height, y + r + 1);
            const double sum = area.at(y1, x1) - area.at(y0, x1) - area.at(y1, x0) + area.at(y0, x0);
            const double mean = sum / double((x1 - x0) * (y1 - y0));
            const double occlusion = 1 - 0.45 * SmoothStep(0, 40, mean - g);

            // Small variation so no area is flat-filled.
            const double px = (x + ox) / 37.0, py = (y + oy) / 37.0;
            const double grain = Fractal(px, py, 3, seed + 97u);
            const double patch = Fractal(px * 0.2, py * 0.2, 2, seed + 131u);

            double cr, cg, cb;
            if (lake) {
                const double depth = SmoothStep(0, water, water - g);
                cr = Mix(46, 14, depth);
                cg = Mix(102, 48, depth);
                cb = Mix(128, 92, depth);
            } else {
                const double t = g + grain * 10;
                // Sand on the shore, meadow, forest, alpine grass, rock, snow.
                cr = 188; cg = 170; cb = 124;
                const double meadow = SmoothStep(water + 2, water + 10, t);
                cr = Mix(cr, 92 + patch * 30, meadow); cg = Mix(cg, 132 + patch * 25, meadow); cb = Mix(cb, 52, meadow);
                const double forest = SmoothStep(60, 85, t + patch * 35) * (1 - SmoothStep(150, 175, t));
                cr = Mix(cr, 38, forest * 0.85); cg = Mix(cg, 76, forest * 0.85); cb = Mix(cb, 36, forest * 0.85);
                const double alpine = SmoothStep(150, 180, t);
                cr = Mix(cr, 120, alpine); cg = Mix(cg, 122, alpine); cb = Mix(cb, 84, alpine);
                const double rock = SmoothStep(1.6, 2.6, steep + grain * 0.4) + SmoothStep(195, 220, t) * 0.6;
                const double rockTone = 118 + grain * 30 + patch * 12;
                cr = Mix(cr, rockTone, std::min(1.0, rock)); cg = Mix(cg, rockTone * 0.9, std::min(1.0, rock));
                cb = Mix(cb, rockTone * 0.78, std::min(1.0, rock));
                const double snow = SmoothStep(200, 225, t) * (1 - SmoothStep(2.2, 3.4, steep));
                cr = Mix(cr, 240, snow); cg = Mix(cg, 244, snow); cb = Mix(cb, 250, snow);
            }
            const double shade = (0.35 + 0.85 * light) * occlusion;
            out.colours[i * 3 + 0] = uint8_t(std::clamp(cr * shade, 0.0, 255.0));
            out.colours[i * 3 + 1] = uint8_t(std::clamp(cg * shade, 0.0, 255.0));
            out.colours[i * 3 + 2] = uint8_t(std::clamp(cb * shade, 0.0, 255.0));
        }
    };
    // Bands of output rows: the table's rows they reach (r above, r + 1
    // below) made first, in order, then the band's rows on every core.
    for (int b0 = 0; b0 < height; b0 += band) {
        const int b1 = std::min(height, b0 + band);
        area.Extend(std::min(height, b1 + r), [&](size_t i) { return ground(i); });
        ForRows(b1 - b0, [&](int k) { colourRow(b0 + k); });
        if (progress) progress(0.7 + 0.3 * b1 / height);
    }
    if (progress) progress(1.0);
    return out;
}

size_t LandscapeBytes(int width, int height) {
    // The relief in doubles and the four bytes of the result per sample;
    // besides them, rows: the summed-area table's ring and the erosion's
    // copies (a few per core).
    const size_t samples = size_t(width) * size_t(height);
    const size_t rows = (256 + 2 * 24 + 2) + 16 * 5;
    return samples * (sizeof(double) + 4) + rows * (size_t(width) + 1) * sizeof(double);
}
