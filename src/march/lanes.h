// Column march over a group of neighbouring columns, one column per vector
// lane, written once for every vector width. Each lane performs exactly the
// scalar march's IEEE operations (a multiply, then an add, no fused
// multiply-add), so every position, height, row count and colour is bit for
// bit the scalar one; the lanes only decide quickly, from the block maxima,
// which samples cannot show.
//
// A vector path's source file defines MARCH_TARGET (the target attribute of
// its instruction set) and a lane-operations struct, includes this file and
// instantiates MarchLanes with that struct. Everything here has internal
// linkage, so each path gets its own copy compiled for its own instructions.
//
// The lane-operations struct L provides, for L::Width lanes:
//   Float, Int, Mask        float lanes, int lanes, a lane mask
//   Splat, SplatInt, Load   one value in every lane; Width floats from memory
//   Add, Sub, Mul, Max      float arithmetic, lane by lane (Max of numbers)
//   AtLeast, AtMost, Below  ordered compares (false for NaN): >=, <=, <
//   Both, Either, Except    mask and, mask or, the first mask without the second
//   Bits                    the mask as bits (lane i = bit i)
//   FirstLanes(n)           lanes 0 .. n - 1
//   Truncate, ToFloat       float to int toward zero, int to float
//   AddInt, SubInt, MulInt, AndInt, OrInt, ShiftLeft, ShiftRight   int lanes
//   Gather                  base[index] for lanes in the mask, 0 elsewhere
//   GatherPairs             base[index] and base[index + 1] likewise
//   GatherWords             the 32-bit word at byte 2 * index of a byte array
//                           (little-endian), for the lanes in the mask
//   GatherWordPairs         GatherWords from two byte arrays at once
//   MulHigh16(a, b)         16-bit halves: the high half of their products
//   Greater(a, b, lanes)    lanes where a > b
//   Differ(a, b)            lanes where a != b
//   RaiseWhere(a, lanes, b) max(a, b) in those lanes, a elsewhere (b >= 0)
//   Bilinear                the double-precision height blend, rounded to float
//   RowsCovered             the double-precision row count, truncated and capped
//   TowardHaze(c, h, w)     channel values c + (h - c) * w in double, truncated
//   Store, StoreInt          Width floats or ints to memory
#pragma once

#include "paths.h"
#include "sample.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#else
#include <immintrin.h>
#endif

#include <cstdint>

namespace {

// Colours scaled by weights given as whole multiples of 2^-23 (0 .. 2^23):
// each channel times the weight's numerator stays below 2^31, so shifting
// the product right by 23 is exactly the truncated product.
template <class L>
MARCH_TARGET inline typename L::Int ScaleColours(typename L::Int colours, typename L::Int weight) {
    const typename L::Int byte = L::SplatInt(0xFF);
    const typename L::Int r = L::MulInt(L::AndInt(L::ShiftRight(colours, 16), byte), weight);
    const typename L::Int g = L::MulInt(L::AndInt(L::ShiftRight(colours, 8), byte), weight);
    const typename L::Int b = L::MulInt(L::AndInt(colours, byte), weight);
    return L::OrInt(L::OrInt(L::ShiftLeft(L::ShiftRight(r, 23), 16), L::ShiftLeft(L::ShiftRight(g, 23), 8)),
                    L::ShiftRight(b, 23));
}

// The same products for weights that are whole multiples of 2^-16 below 1
// (numerators 0 .. 65535 over 2^16, given in both 16-bit halves of each
// lane): blue and red sit in separate 16-bit halves, so one 16-bit
// multiply-high scales both, and a second one scales green.
template <class L>
MARCH_TARGET inline typename L::Int ScaleColoursShort(typename L::Int colours, typename L::Int weight) {
    const typename L::Int blueRed = L::MulHigh16(L::AndInt(colours, L::SplatInt(0x00FF00FF)), weight);
    const typename L::Int green = L::MulHigh16(L::AndInt(L::ShiftRight(colours, 8), L::SplatInt(0xFF)), weight);
    return L::OrInt(blueRed, L::ShiftLeft(green, 8));
}

// The four colours around each lane's cell (row cell, then the row below),
// for the lanes in the mask.
template <class L>
struct Corners {
    typename L::Int c00, c10, c01, c11;
};

template <class L>
MARCH_TARGET inline Corners<L> GatherCorners(typename L::Int cell, typename L::Mask lanes) {
    const int* map = reinterpret_cast<const int*>(TerrainColor);
    Corners<L> c;
    L::GatherPairs(map, cell, lanes, &c.c00, &c.c10);
    L::GatherPairs(map + MapWidth, cell, lanes, &c.c01, &c.c11);
    return c;
}

// The bilinear colour of every lane in the mask, exactly SampleColour's, for
// lanes whose position is 1 or more in both axes: there the fraction x - ix
// (exact in float) is a whole multiple of 2^-23, so the weights are exact
// integers over 2^23. Lanes below 1 need the double weights of SampleColour.
// Where every lane lies at 128 or more in both axes the fractions are whole
// multiples of 2^-16, and unless a weight is exactly 1 the 16-bit products
// do the same work in fewer steps.
template <class L>
MARCH_TARGET inline typename L::Int BlendColours(typename L::Float px, typename L::Float py, typename L::Float fx,
                                                 typename L::Float fy, const Corners<L>& c, typename L::Mask lanes) {
    const typename L::Float unit = L::Splat(8388608.0f);  // 2^23
    const typename L::Int wx1 = L::Truncate(L::Mul(fx, unit));
    const typename L::Int wy1 = L::Truncate(L::Mul(fy, unit));
    const typename L::Float far = L::Splat(128);
    const typename L::Int none = L::SplatInt(0);
    const typename L::Mask coarse = L::Both(L::Both(L::AtLeast(px, far), L::AtLeast(py, far)),
                                            L::Both(L::Differ(wx1, none), L::Differ(wy1, none)));
    if (L::Bits(L::Both(lanes, coarse)) == L::Bits(lanes)) {
        // Numerators over 2^16, repeated in both halves of each lane.
        const typename L::Int x1 = L::ShiftRight(wx1, 7), y1 = L::ShiftRight(wy1, 7);
        const typename L::Int x0 = L::SubInt(L::SplatInt(1 << 16), x1), y0 = L::SubInt(L::SplatInt(1 << 16), y1);
        const typename L::Int wx0 = L::OrInt(x0, L::ShiftLeft(x0, 16)), wx1Short = L::OrInt(x1, L::ShiftLeft(x1, 16));
        const typename L::Int wy0 = L::OrInt(y0, L::ShiftLeft(y0, 16)), wy1Short = L::OrInt(y1, L::ShiftLeft(y1, 16));
        const typename L::Int top = L::AddInt(ScaleColoursShort<L>(c.c00, wx0), ScaleColoursShort<L>(c.c10, wx1Short));
        const typename L::Int bottom =
            L::AddInt(ScaleColoursShort<L>(c.c01, wx0), ScaleColoursShort<L>(c.c11, wx1Short));
        return L::AddInt(ScaleColoursShort<L>(top, wy0), ScaleColoursShort<L>(bottom, wy1Short));
    }
    const typename L::Int wx0 = L::SubInt(L::SplatInt(1 << 23), wx1);
    const typename L::Int wy0 = L::SubInt(L::SplatInt(1 << 23), wy1);
    // Along x within both rows, then between the rows; no sum carries.
    const typename L::Int top = L::AddInt(ScaleColours<L>(c.c00, wx0), ScaleColours<L>(c.c10, wx1));
    const typename L::Int bottom = L::AddInt(ScaleColours<L>(c.c01, wx0), ScaleColours<L>(c.c11, wx1));
    return L::AddInt(ScaleColours<L>(top, wy0), ScaleColours<L>(bottom, wy1));
}

// Colours moved toward `haze` by `weight`, channel by channel, exactly as
// the scalar Hazed: the products and sums in double, truncated.
template <class L>
MARCH_TARGET inline typename L::Int HazeColours(typename L::Int colours, uint32_t haze, float weight) {
    const typename L::Int byte = L::SplatInt(0xFF);
    const double w = weight;
    const typename L::Int r = L::TowardHaze(L::AndInt(L::ShiftRight(colours, 16), byte), double((haze >> 16) & 0xFF), w);
    const typename L::Int g = L::TowardHaze(L::AndInt(L::ShiftRight(colours, 8), byte), double((haze >> 8) & 0xFF), w);
    const typename L::Int b = L::TowardHaze(L::AndInt(colours, byte), double(haze & 0xFF), w);
    return L::OrInt(L::OrInt(L::ShiftLeft(r, 16), L::ShiftLeft(g, 8)), b);
}

#if defined(__wasm_simd128__)

// Fills rows from .. to - 1 of buffer columns firstLane .. firstLane +
// lanes - 1 with each lane's colour: eight rows (two 4-lane stores) each,
// and more for the lanes in `longer` (bit per lane), whose runs exceed 8
// rows. Lanes that are not drawing have to == from, and their stores land on
// rows at or above their filled count, which later samples overwrite or
// nobody reads.
MARCH_TARGET inline void FillRuns(ColumnBuffer& buffer, int firstLane, int lanes, const uint32_t* colour,
                                  const int* from, const int* to, unsigned longer) {
    for (int lane = 0; lane < lanes; ++lane) {
        const v128_t c = wasm_i32x4_splat(static_cast<int>(colour[lane]));
        uint32_t* rows = buffer.Column(firstLane + lane) + from[lane];
        wasm_v128_store(rows, c);
        wasm_v128_store(rows + 4, c);
    }
    for (; longer != 0; longer &= longer - 1) {
        const int lane = __builtin_ctz(longer);
        const v128_t c = wasm_i32x4_splat(static_cast<int>(colour[lane]));
        uint32_t* rows = buffer.Column(firstLane + lane);
        for (int j = from[lane] + 8; j < to[lane]; j += 8) {
            wasm_v128_store(rows + j, c);
            wasm_v128_store(rows + j + 4, c);
        }
    }
}

// Writes the filled rows of the buffer's first `columns` columns, from
// sides[lane] to filled[lane], to screen columns firstColumn on (screen row
// lastRow - j for row j), column by column, up to the tile's highest count,
// which it returns. Below that count the other pixels are the sky's row
// colours where there is a sky, else left untouched; above it they are the
// caller's to paint.
MARCH_TARGET inline int WriteTile(const ColumnBuffer& buffer, int columns, const int* filled, const int* sides,
                                  int firstColumn, uint8_t* frame, size_t pitch, int lastRow, const uint32_t* sky) {
    int most = 0;
    for (int lane = 0; lane < columns; ++lane)
        most = filled[lane] > most ? filled[lane] : most;
    uint8_t* pixels = frame;
    for (int lane = 0; lane < columns; ++lane) {
        const uint32_t* rows = buffer.Column(lane);
        uint8_t* column = pixels + 4 * size_t(firstColumn + lane) + size_t(lastRow) * pitch;
        for (int j = 0; j < (sky != nullptr ? most : filled[lane]); ++j, column -= pitch) {
            if (j >= sides[lane] && j < filled[lane])
                *reinterpret_cast<uint32_t*>(column) = rows[j];
            else if (sky != nullptr)
                *reinterpret_cast<uint32_t*>(column) = sky[lastRow - j];
        }
    }
    return most;
}

#else

// Fills rows from .. to - 1 of buffer columns firstLane .. firstLane +
// lanes - 1 with each lane's colour: one 8-row store each, and more for the
// lanes in `longer` (bit per lane), whose runs exceed 8 rows. Lanes that are
// not drawing have to == from, and their store lands on rows at or above
// their filled count, which later samples overwrite or nobody reads.
MARCH_TARGET inline void FillRuns(ColumnBuffer& buffer, int firstLane, int lanes, const uint32_t* colour,
                                  const int* from, const int* to, unsigned longer) {
    for (int lane = 0; lane < lanes; ++lane)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(buffer.Column(firstLane + lane) + from[lane]),
                            _mm256_set1_epi32(colour[lane]));
    for (; longer != 0; longer &= longer - 1) {
        const int lane = __builtin_ctz(longer);
        uint32_t* rows = buffer.Column(firstLane + lane);
        for (int j = from[lane] + 8; j < to[lane]; j += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + j), _mm256_set1_epi32(colour[lane]));
    }
}

// Rows j .. j + 7 of buffer columns firstLane .. firstLane + 7, turned so
// that r[t] holds row j + t of the eight columns (an 8 x 8 transpose).
MARCH_TARGET inline void TurnEightRows(const ColumnBuffer& buffer, int firstLane, int j, __m256i r[8]) {
    for (int lane = 0; lane < 8; ++lane)
        r[lane] = _mm256_load_si256(reinterpret_cast<const __m256i*>(buffer.Column(firstLane + lane) + j));
    const __m256i a0 = _mm256_unpacklo_epi32(r[0], r[1]), a1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi32(r[2], r[3]), a3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi32(r[4], r[5]), a5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi32(r[6], r[7]), a7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi64(a4, a6), b5 = _mm256_unpackhi_epi64(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi64(a5, a7), b7 = _mm256_unpackhi_epi64(a5, a7);
    r[0] = _mm256_permute2x128_si256(b0, b4, 0x20);
    r[1] = _mm256_permute2x128_si256(b1, b5, 0x20);
    r[2] = _mm256_permute2x128_si256(b2, b6, 0x20);
    r[3] = _mm256_permute2x128_si256(b3, b7, 0x20);
    r[4] = _mm256_permute2x128_si256(b0, b4, 0x31);
    r[5] = _mm256_permute2x128_si256(b1, b5, 0x31);
    r[6] = _mm256_permute2x128_si256(b2, b6, 0x31);
    r[7] = _mm256_permute2x128_si256(b3, b7, 0x31);
}

// A tile's row counts as vectors, eight columns to a group: rows j with
// sides <= j < counts are drawn (a lane's rows below sides see the map's
// side); columns past the tile are in no group's inTile.
struct TileCounts {
    int groups;
    __m256i counts[TileColumns / 8], sides[TileColumns / 8], inTile[TileColumns / 8];
    int most;  // the highest count

    MARCH_TARGET TileCounts(int columns, const int* filled, const int* side) : groups((columns + 7) / 8), most(0) {
        for (int lane = 0; lane < columns; ++lane)
            most = filled[lane] > most ? filled[lane] : most;
        for (int g = 0; g < groups; ++g) {
            counts[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(filled + 8 * g));
            sides[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(side + 8 * g));
            inTile[g] = _mm256_cmpgt_epi32(_mm256_set1_epi32(columns - 8 * g), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        }
    }
    // The lanes of group g that draw row j.
    MARCH_TARGET __m256i Drawn(int g, int j) const {
        const __m256i row = _mm256_set1_epi32(j);
        return _mm256_andnot_si256(_mm256_cmpgt_epi32(sides[g], row), _mm256_cmpgt_epi32(counts[g], row));
    }
};

// Writes the drawn rows of a tile of up to TileColumns columns from the
// buffer to screen columns firstColumn on (screen row lastRow - j for row
// j) where there is no sky, leaving every other pixel as it is: eight rows
// of eight columns are turned in registers, and each row of eight goes out
// as one 32-byte store of the terrain blended over the pixels already
// there. In the last group of a narrower tile a masked store leaves the
// columns past the tile alone (another strip's).
MARCH_TARGET inline void WriteTileOver(const ColumnBuffer& buffer, const TileCounts& tile, int columns,
                                       uint8_t* pixels, size_t pitch, int lastRow) {
    for (int j = 0; j < tile.most; j += 8) {
        for (int g = 0; g < tile.groups; ++g) {
            __m256i r[8];
            TurnEightRows(buffer, 8 * g, j, r);
            for (int t = 0; t < 8 && j + t < tile.most; ++t) {
                __m256i* const at = reinterpret_cast<__m256i*>(pixels + size_t(lastRow - j - t) * pitch) + g;
                const __m256i drawn = tile.Drawn(g, j + t);
                if (8 * g + 8 <= columns)
                    _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_loadu_si256(at), r[t], drawn));
                else
                    _mm256_maskstore_epi32(reinterpret_cast<int*>(at), drawn, r[t]);
            }
        }
    }
}

// Copies a run of n pixels into a frame row; with `stream`, the cache lines
// wholly inside the run by non-temporal stores, which need not fetch the
// lines first (the caller fences once it is done), and the pixels before
// and after them one by one (a line written both ways would be fetched and
// flushed again).
MARCH_TARGET inline void PutRow(uint32_t* to, const uint32_t* from, int n, bool stream) {
    int i = 0;
    if (stream) {
        for (; i < n && (reinterpret_cast<uintptr_t>(to + i) & 63) != 0; ++i)
            to[i] = from[i];
        for (; i + 16 <= n; i += 16) {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
            _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i + 8),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 8)));
        }
        for (; i < n; ++i)
            to[i] = from[i];
        return;
    }
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
    for (; i < n; ++i)
        to[i] = from[i];
}

// Writes a tile's rows below its highest count over the sky: the terrain
// where it is drawn, the sky's row colour elsewhere. Eight rows at a time
// are turned into a block of eight whole tile rows in cache (the terrain
// blended over the row's sky colour, eight columns at a time), and each row
// then goes out as one run: a frame's rows lie a page or more apart, so the
// fewer and longer the runs, the fewer address translations and partly
// written cache lines.
MARCH_TARGET inline void WriteTileOverSky(const ColumnBuffer& buffer, const TileCounts& tile, int columns,
                                          uint8_t* pixels, size_t pitch, int lastRow, const uint32_t* sky, bool stream) {
    alignas(64) uint32_t block[8][TileColumns];
    for (int j = 0; j < tile.most; j += 8) {
        const int rows = tile.most - j < 8 ? tile.most - j : 8;
        for (int g = 0; g < tile.groups; ++g) {
            __m256i r[8];
            TurnEightRows(buffer, 8 * g, j, r);
            for (int t = 0; t < rows; ++t) {
                const __m256i colour = _mm256_set1_epi32(static_cast<int>(sky[lastRow - j - t]));
                _mm256_store_si256(reinterpret_cast<__m256i*>(block[t] + 8 * g),
                                   _mm256_blendv_epi8(colour, r[t], tile.Drawn(g, j + t)));
            }
        }
        for (int t = 0; t < rows; ++t)
            PutRow(reinterpret_cast<uint32_t*>(pixels + size_t(lastRow - j - t) * pitch), block[t], columns, stream);
    }
    if (stream)
        _mm_sfence();  // the streamed lines reach memory before the frame is shown
}

// Writes a tile of up to TileColumns columns from the buffer (its first
// `columns` columns, filled[lane] rows each, of which the sides[lane] lowest
// see the map's side and are not drawn) to screen columns firstColumn on,
// each pixel once, up to the tile's highest count, which it returns: over
// the sky (streamed past the caches for frames far larger than them), or
// over the frame's own pixels. With a sky the rows above that count are the
// caller's to paint.
MARCH_TARGET inline int WriteTile(const ColumnBuffer& buffer, int columns, const int* filled, const int* sides,
                                  int firstColumn, uint8_t* frame, size_t pitch, int lastRow, const uint32_t* sky) {
    const TileCounts tile(columns, filled, sides);
    uint8_t* const pixels = frame + 4 * size_t(firstColumn);
    if (sky == nullptr)
        WriteTileOver(buffer, tile, columns, pixels, pitch, lastRow);
    else
        WriteTileOverSky(buffer, tile, columns, pixels, pitch, lastRow, sky, pitch * size_t(lastRow + 1) > StreamedFrameBytes);
    return tile.most;
}

#endif

// The rows a sample adds to the lanes in hits: each such lane's column
// (buffer column firstLane + lane) is filled from its count so far up to rows, in the terrain's colour there
// (moved toward `haze` by `hazeWeight` when that is 0 or more, exactly as
// the one-column hazed march does).
// Returns the new counts.
template <class L>
MARCH_TARGET inline typename L::Int FillHits(ColumnBuffer& buffer, int firstLane, typename L::Float px, typename L::Float py,
                                             typename L::Float fx, typename L::Float fy, const Corners<L>& corners,
                                             typename L::Mask hits, typename L::Int rows, typename L::Int filled,
                                             float hazeWeight, uint32_t haze) {
    constexpr int Width = L::Width;
    alignas(64) uint32_t colour[Width];
    alignas(64) int from[Width], to[Width];
    typename L::Int blended = BlendColours<L>(px, py, fx, fy, corners, hits);
    if (hazeWeight >= 0)
        blended = HazeColours<L>(blended, haze, hazeWeight);
    L::StoreInt(reinterpret_cast<int*>(colour), blended);
    // Positions below 1 have finer fractions: their lanes take the double
    // weights.
    const typename L::Float one = L::Splat(1);
    unsigned fine = L::Bits(L::Both(hits, L::Either(L::Below(px, one), L::Below(py, one))));
    if (fine != 0) {
        alignas(64) float x[Width], y[Width];
        L::Store(x, px);
        L::Store(y, py);
        for (; fine != 0; fine &= fine - 1) {
            const int lane = __builtin_ctz(fine);
            colour[lane] = SampleColour(x[lane], y[lane], TerrainColor);
            if (hazeWeight >= 0)
                colour[lane] = Hazed(colour[lane], haze, hazeWeight);
        }
    }
    const typename L::Int raised = L::RaiseWhere(filled, hits, rows);
    const unsigned longer = L::Bits(L::Greater(L::SubInt(raised, filled), L::SplatInt(8), hits));
    L::StoreInt(from, filled);
    L::StoreInt(to, raised);
    FillRuns(buffer, firstLane, Width, colour, from, to, longer);
    return raised;
}

// The four corner heights of each lane's cell, for the lanes in the mask,
// read by one of two height sources: ByteHeights for maps of whole heights
// 0..255, LevelHeights for maps of fine heights (map.h's two layouts).
template <class L>
struct CornerHeights {
    typename L::Float h00, h10, h01, h11;
};

// One 32-bit load per lane brings the corners as bytes (HeightPairs), and
// whole numbers 0..255 convert to float exactly.
template <class L>
struct ByteHeights {
    MARCH_TARGET CornerHeights<L> operator()(typename L::Int cell, typename L::Mask lanes) const {
        const typename L::Int corners = L::GatherWords(HeightPairs, cell, lanes);
        const typename L::Int byte = L::SplatInt(0xFF);
        CornerHeights<L> h;
        h.h00 = L::ToFloat(L::AndInt(corners, byte));
        h.h01 = L::ToFloat(L::AndInt(L::ShiftRight(corners, 8), byte));
        h.h10 = L::ToFloat(L::AndInt(L::ShiftRight(corners, 16), byte));
        h.h11 = L::ToFloat(L::ShiftRight(corners, 24));
        return h;
    }
};

// Two 32-bit loads per lane bring the corners as 16-bit levels
// (HeightLevels: the cell's two samples in its row, then the two in the row
// below). A level converts to float exactly, and the float product with the
// unit is the level times the unit rounded once: exactly Height's value.
template <class L>
struct LevelHeights {
    const uint8_t* row;   // the levels as bytes
    const uint8_t* next;  // the same one row on
    typename L::Float unit;

    MARCH_TARGET LevelHeights()
        : row(reinterpret_cast<const uint8_t*>(HeightLevels)),
          next(reinterpret_cast<const uint8_t*>(HeightLevels + MapWidth)),
          unit(L::Splat(HeightUnit)) {}
    MARCH_TARGET CornerHeights<L> operator()(typename L::Int cell, typename L::Mask lanes) const {
        typename L::Int top, bottom;
        L::GatherWordPairs(row, next, cell, lanes, &top, &bottom);
        const typename L::Int level = L::SplatInt(0xFFFF);
        CornerHeights<L> h;
        h.h00 = L::Mul(L::ToFloat(L::AndInt(top, level)), unit);
        h.h10 = L::Mul(L::ToFloat(L::ShiftRight(top, 16)), unit);
        h.h01 = L::Mul(L::ToFloat(L::AndInt(bottom, level)), unit);
        h.h11 = L::Mul(L::ToFloat(L::ShiftRight(bottom, 16)), unit);
        return h;
    }
};

// The rows each lane's terrain covers at its position (on the map), for the
// lanes in the mask, as the one-column march counts them for a ray arriving
// from off the map: at its first position on the map these rows look at the
// map's side, and the lane's column starts above them.
template <class L, class Heights>
MARCH_TARGET inline typename L::Int RowsOnArrival(const Heights& heights, typename L::Float px, typename L::Float py,
                                                  typename L::Int mapWidth, typename L::Float ray, double scale,
                                                  double lastRow, typename L::Mask lanes) {
    const typename L::Int ix = L::Truncate(px), iy = L::Truncate(py);
    const typename L::Float fx = L::Sub(px, L::ToFloat(ix)), fy = L::Sub(py, L::ToFloat(iy));
    const CornerHeights<L> h = heights(L::AddInt(ix, L::MulInt(iy, mapWidth)), lanes);
    return L::RowsCovered(L::Sub(L::Bilinear(h.h00, h.h10, h.h01, h.h11, fx, fy), ray), scale, lastRow);
}

// Sample k in the lanes whose block could show (maybe): the height in each
// lane's cell, the rows it covers, and for the lanes that rise above what
// they have drawn, those rows in the terrain's colour there. Lanes in reach
// (a superset of maybe that does not depend on the rows filled so far) fetch
// their heights and colours at once, so the loads start before the previous
// sample's rows are known. Updates the row counts and need (counts + 1).
template <class L, class Heights>
MARCH_TARGET inline __attribute__((always_inline)) void SampleLanes(
    const Heights& heights, ColumnBuffer& buffer, int firstLane, typename L::Float px, typename L::Float py,
    typename L::Int ix, typename L::Int iy,
    typename L::Int mapWidth, typename L::Float ray, typename L::Float least, typename L::Mask maybe,
    typename L::Mask reach, double scale, double lastRow, float hazeWeight, uint32_t haze, typename L::Int* filled,
    typename L::Float* need) {
    using Float = typename L::Float;
    using Int = typename L::Int;
    using Mask = typename L::Mask;
    // The fraction in the cell (the float difference is exact), the four
    // corners, the blend in double.
    const Float fx = L::Sub(px, L::ToFloat(ix));
    const Float fy = L::Sub(py, L::ToFloat(iy));
    const Int cell = L::AddInt(ix, L::MulInt(iy, mapWidth));
    const CornerHeights<L> h = heights(cell, reach);
    // A blend of the four corners is no higher than the highest of them (as
    // with the block maxima): lanes whose highest corner falls short need
    // nothing more.
    const Float highest = L::Max(L::Max(h.h00, h.h10), L::Max(h.h01, h.h11));
    const Mask close = L::Both(maybe, L::AtLeast(L::Sub(highest, ray), least));
    if (L::Bits(close) == 0)
        return;
    // The colours too, before it is known which lanes need them: the fetches
    // then overlap the height blend instead of waiting for the row count.
    const Corners<L> colours = GatherCorners<L>(cell, reach);
    const Float above = L::Sub(L::Bilinear(h.h00, h.h10, h.h01, h.h11, fx, fy), ray);
    const Int rows = L::RowsCovered(above, scale, lastRow);
    // Lanes whose terrain covers rows above what they have drawn.
    const Mask hits = L::Greater(rows, *filled, close);
    if (L::Bits(hits) == 0)
        return;
    *filled = FillHits<L>(buffer, firstLane, px, py, fx, fy, colours, hits, rows, *filled, hazeWeight, haze);
    *need = L::Add(L::ToFloat(*filled), L::Splat(1));
}

// Marches up to L::Width neighbouring columns (columns of them) at once,
// each along its own direction, into buffer columns firstLane on, and stores
// each lane's row count in counts[firstLane + lane]; as MarchEightColumns
// describes. With plan.arriving (a camera off the map) each lane passes over
// its positions before the map as the one-column march does, and
// sides[firstLane + lane] is the count of rows below the map's edge, where
// its column shows the map's side and nothing is drawn (0 otherwise).
template <class L, class Heights>
MARCH_TARGET void MarchLanes(const Heights& heights, const MarchPlan& plan, float startX, float startY,
                             const float* dirX, const float* dirY, int columns, ColumnBuffer& buffer, int firstLane,
                             int* counts, int* sides) {
    using Float = typename L::Float;
    using Int = typename L::Int;
    using Mask = typename L::Mask;
    const Float dx = L::Load(dirX), dy = L::Load(dirY);
    const Float zero = L::Splat(0), one = L::Splat(1);
    const int lastRow = plan.lastRow;
    const Float full = L::Splat(static_cast<float>(lastRow) + 0.5f);  // need that marks a full column
    const Float lastX = L::Splat(static_cast<float>(MapWidth - 2));
    const Float lastY = L::Splat(static_cast<float>(MapHeight - 2));
    const Int blockColumns = L::SplatInt(HeightBlockColumns), mapWidth = L::SplatInt(MapWidth);
    // The plan's tables as plain pointers: the stores below do not make the
    // compiler fetch them again.
    const float* grownSteps = plan.steps->grown.data();
    const double* scale = plan.steps->scale.data();
    const float* below = plan.steps->belowF.data();
    const float* rayHeight = plan.rayHeight.data();
    const float* giveUp = plan.giveUpF.data();
    const float* hazeWeights = plan.hazeWeights;
    const size_t samples = plan.steps->grown.size();
    // Samples before this one lie inside the map in every lane (none when a
    // camera off the map starts outside it).
    const size_t inside = plan.arriving ? 0 : SamplesInside(*plan.steps, startX, startY, dirX, dirY, columns);

    Float px = L::Add(L::Splat(startX), dx);
    Float py = L::Add(L::Splat(startY), dy);
    Int filled = L::SplatInt(0);  // rows filled per column
    Int side = filled;            // rows below them that look at the map's side
    Float need = one;             // filled + 1 per lane, in float
    // Lanes whose march is on the map (and has been since it reached it),
    // and lanes whose ray, arriving from off the map, has not reached it yet.
    const Mask none = L::FirstLanes(0);
    Mask onMap = plan.arriving ? none : L::FirstLanes(columns);
    Mask coming = plan.arriving ? L::FirstLanes(columns) : none;
    // Each lane's block of cells and its highest point; fetched again only
    // when some lane has moved into another block.
    Int block = L::SplatInt(-1);
    Float top = zero;

    for (size_t k = 0; k < samples; ++k) {
        // A lane stops for good once its position leaves the map (ordered
        // compares: NaN leaves too; tested from sample `inside` on, before
        // which every lane is known to be on it), its column is full (lastRow
        // rows: need is lastRow + 1) or nothing further can rise above what it has
        // drawn.
        if (k >= inside) {
            const Mask here = L::Both(L::Both(L::AtLeast(px, zero), L::AtLeast(py, zero)),
                                      L::Both(L::AtMost(px, lastX), L::AtMost(py, lastY)));
            onMap = L::Both(onMap, here);
            const Mask arrive = L::Both(coming, here);
            if (L::Bits(arrive) != 0) {
                // Rays reaching the map here start above the rows that see
                // its side; this sample then draws nothing more (its rows are
                // the count), the next ones go on as on any other column.
                filled = L::RaiseWhere(filled, arrive,
                                       RowsOnArrival<L>(heights, px, py, mapWidth, L::Splat(rayHeight[k]), scale[k],
                                                        lastRow, arrive));
                side = L::RaiseWhere(side, arrive, filled);
                need = L::Add(L::ToFloat(filled), one);
                onMap = L::Either(onMap, arrive);
                coming = L::Except(coming, arrive);
                // Their block entries were never fetched: fetch every lane's
                // again.
                block = L::SplatInt(-1);
            }
        }
        const Mask hope = L::Both(L::AtMost(need, L::Splat(giveUp[k])), L::Below(need, full));
        // need only grows and giveUp only falls along the march: a lane
        // without hope stays without it, and `coming` lanes leave only by
        // reaching the map.
        onMap = L::Both(onMap, hope);
        coming = L::Both(coming, hope);
        if (L::Bits(L::Either(onMap, coming)) == 0)
            break;
        const Mask live = onMap;

        // The highest the terrain gets in each lane's block of cells, above
        // the ray, against the least it must rise to cover one more row.
        const Int ix = L::Truncate(px), iy = L::Truncate(py);  // each lane's cell
        const Int blockNow = L::AddInt(L::ShiftRight(ix, HeightBlockShift),
                                       L::MulInt(L::ShiftRight(iy, HeightBlockShift), blockColumns));
        if (L::Bits(L::Both(onMap, L::Differ(blockNow, block))) != 0) {
            top = L::Gather(HeightBlockMax, blockNow, onMap);
            block = blockNow;
        }
        const Float ray = L::Splat(rayHeight[k]);
        const Float rise = L::Sub(top, ray);
        const Float least = L::Mul(need, L::Splat(below[k]));
        const Mask maybe = L::Both(live, L::AtLeast(rise, least));
        // The lanes whose block could cover a row at all: a superset of
        // maybe that does not depend on the rows filled so far. Fetching
        // for these lanes lets the loads start before the previous sample's
        // rows are known, instead of waiting for them.
        const Mask reach = L::Both(onMap, L::AtLeast(rise, L::Splat(below[k])));

        if (L::Bits(maybe) != 0)
            SampleLanes<L>(heights, buffer, firstLane, px, py, ix, iy, mapWidth, ray, least, maybe, reach, scale[k],
                           lastRow, hazeWeights != nullptr ? hazeWeights[k] : -1.0f, plan.hazeColour, &filled, &need);

        // Advance every lane by its direction times the grown step.
        const Float grown = L::Splat(grownSteps[k]);
        px = L::Add(px, L::Mul(dx, grown));
        py = L::Add(py, L::Mul(dy, grown));
    }
    L::StoreInt(counts + firstLane, filled);
    L::StoreInt(sides + firstLane, side);
}

// Marches a tile of up to TileColumns columns, L::Width at a time, reading
// the map's fine levels when it has them and its byte pairs otherwise, and
// stores each column's row count and side rows in counts and sides.
template <class L>
MARCH_TARGET void MarchTileColumns(const MarchPlan& plan, float startX, float startY, const float* dirX,
                                   const float* dirY, int columns, ColumnBuffer& buffer, int* counts, int* sides) {
    constexpr int Width = L::Width;
    if (HeightLevels != nullptr) {
        const LevelHeights<L> heights;
        for (int lane = 0; lane < columns; lane += Width)
            MarchLanes<L>(heights, plan, startX, startY, dirX + lane, dirY + lane, std::min(columns - lane, Width),
                          buffer, lane, counts, sides);
    } else {
        const ByteHeights<L> heights;
        for (int lane = 0; lane < columns; lane += Width)
            MarchLanes<L>(heights, plan, startX, startY, dirX + lane, dirY + lane, std::min(columns - lane, Width),
                          buffer, lane, counts, sides);
    }
}

}  // namespace
