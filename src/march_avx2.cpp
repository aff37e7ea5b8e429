// Column march, vector path: eight neighbouring columns advance together in
// the eight float lanes of an AVX2 register. Each lane performs exactly the
// scalar march's IEEE operations (a multiply, then an add, no fused
// multiply-add), so every position is bit for bit the scalar one; the lanes
// only decide quickly, from the block maxima, which samples cannot show.
// Those that might are handed to the scalar MarchSample one lane at a time.
//
// Only the functions marked with the avx2 target use wider instructions, so
// the program still runs on any x86-64 machine: the renderer calls them only
// after VectorMarchAvailable() said yes.
#include "march.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

namespace {

// a * (1 - w) + b * w in double, for four lanes.
__attribute__((target("avx2"))) inline __m256d Blend(__m256d a, __m256d b, __m256d w) {
    return _mm256_add_pd(_mm256_mul_pd(a, _mm256_sub_pd(_mm256_set1_pd(1), w)), _mm256_mul_pd(b, w));
}

// The bilinear height of four lanes (the heights already in double), in
// double and rounded to float, exactly as the scalar CellHeight.
__attribute__((target("avx2"))) inline __m128 Bilinear(__m128 h00, __m128 h10, __m128 h01, __m128 h11, __m128 fx,
                                                      __m128 fy) {
    const __m256d wx = _mm256_cvtps_pd(fx), wy = _mm256_cvtps_pd(fy);
    const __m256d top = Blend(_mm256_cvtps_pd(h00), _mm256_cvtps_pd(h10), wx);
    const __m256d bottom = Blend(_mm256_cvtps_pd(h01), _mm256_cvtps_pd(h11), wx);
    return _mm256_cvtpd_ps(Blend(top, bottom, wy));
}

// The rows each lane's terrain covers, for four lanes: its height above the
// ray divided by distance * 0.003 in double, truncated toward zero, capped at
// 599; counts below 1 (and NaN) are 0, as in the scalar march.
__attribute__((target("avx2"))) inline __m128i RowsCovered(__m128 above, double scale) {
    const __m256d rows = _mm256_div_pd(_mm256_cvtps_pd(above), _mm256_set1_pd(scale));
    // max returns its second operand when the first is NaN.
    const __m256d capped = _mm256_min_pd(_mm256_max_pd(rows, _mm256_setzero_pd()), _mm256_set1_pd(599));
    return _mm256_cvttpd_epi32(capped);
}

// Eight colours scaled by eight weights given as whole multiples of 2^-23
// (0 .. 2^23): each channel times the weight's numerator stays below 2^31,
// so shifting the product right by 23 is exactly the truncated product.
__attribute__((target("avx2"))) inline __m256i ScaleColours(__m256i colours, __m256i weight) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i r = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(colours, 16), byte), weight), 23);
    const __m256i g = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(colours, 8), byte), weight), 23);
    const __m256i b = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_and_si256(colours, byte), weight), 23);
    return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(g, 8)), b);
}

// The bilinear colour of eight lanes, exactly SampleColour's, for lanes whose
// position is 1 or more in both axes: there the fraction x - ix (exact in
// float) is a whole multiple of 2^-23, so the weights are exact integers
// over 2^23. Lanes below 1 need the double weights of SampleColour.
__attribute__((target("avx2"))) inline __m256i SampleColours(__m256 fx, __m256 fy, __m256i cell, __m256i lanes) {
    const __m256 one = _mm256_set1_ps(8388608.0f);  // 2^23
    const __m256i wx1 = _mm256_cvttps_epi32(_mm256_mul_ps(fx, one));
    const __m256i wy1 = _mm256_cvttps_epi32(_mm256_mul_ps(fy, one));
    const __m256i wx0 = _mm256_sub_epi32(_mm256_set1_epi32(1 << 23), wx1);
    const __m256i wy0 = _mm256_sub_epi32(_mm256_set1_epi32(1 << 23), wy1);
    const int* map = reinterpret_cast<const int*>(TerrainColor);
    const __m256i none = _mm256_setzero_si256();
    const __m256i c00 = _mm256_mask_i32gather_epi32(none, map, cell, lanes, 4);
    const __m256i c10 = _mm256_mask_i32gather_epi32(none, map + 1, cell, lanes, 4);
    const __m256i c01 = _mm256_mask_i32gather_epi32(none, map + MapWidth, cell, lanes, 4);
    const __m256i c11 = _mm256_mask_i32gather_epi32(none, map + MapWidth + 1, cell, lanes, 4);
    // Along x within both rows, then between the rows; no sum carries.
    const __m256i top = _mm256_add_epi32(ScaleColours(c00, wx0), ScaleColours(c10, wx1));
    const __m256i bottom = _mm256_add_epi32(ScaleColours(c01, wx0), ScaleColours(c11, wx1));
    return _mm256_add_epi32(ScaleColours(top, wy0), ScaleColours(bottom, wy1));
}

// Fills rows from .. to - 1 of each lane with its colour, for every lane:
// one 8-row store each, and more only for runs longer than 8 (rare). Lanes
// that are not drawing have to == from, and their store lands on rows at or
// above their filled count, which later samples overwrite or nobody reads.
__attribute__((target("avx2"))) inline void FillRuns(ColumnBuffer& buffer, __m256i colours, __m256i from,
                                                    __m256i to) {
    alignas(32) uint32_t colour[8];
    alignas(32) int first[8], end[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(colour), colours);
    _mm256_store_si256(reinterpret_cast<__m256i*>(first), from);
    for (int lane = 0; lane < 8; ++lane)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&buffer.rows[lane][first[lane]]), _mm256_set1_epi32(colour[lane]));
    int longer = _mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_sub_epi32(to, from), _mm256_set1_epi32(8))));
    if (longer == 0)
        return;
    _mm256_store_si256(reinterpret_cast<__m256i*>(end), to);
    for (; longer != 0; longer &= longer - 1) {
        const int lane = __builtin_ctz(static_cast<unsigned>(longer));
        for (int j = first[lane] + 8; j < end[lane]; j += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(&buffer.rows[lane][j]), _mm256_set1_epi32(colour[lane]));
    }
}

// Writes each lane's filled rows to its column of BackBuffer (screen row
// 599 - j for row j): eight rows at a time are transposed so that one masked
// store covers a screen row of all eight columns; a lane whose column ends
// below that row is masked off and its pixel is not touched.
__attribute__((target("avx2"))) inline void WriteColumns(const ColumnBuffer& buffer, __m256i filled, int firstColumn) {
    alignas(32) int counts[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(counts), filled);
    int most = 0;
    for (int lane = 0; lane < 8; ++lane)
        most = counts[lane] > most ? counts[lane] : most;
    uint8_t* column = static_cast<uint8_t*>(BackBuffer->pixels) + 4 * firstColumn;
    const size_t pitch = static_cast<uint16_t>(BackBuffer->pitch);
    for (int j = 0; j < most; j += 8) {
        __m256i r[8];
        for (int lane = 0; lane < 8; ++lane)
            r[lane] = _mm256_load_si256(reinterpret_cast<const __m256i*>(&buffer.rows[lane][j]));
        // 8 x 8 transpose: afterwards r[t] holds row j + t of lanes 0 .. 7.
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
        for (int t = 0; t < 8 && j + t < most; ++t) {
            const __m256i written = _mm256_cmpgt_epi32(filled, _mm256_set1_epi32(j + t));
            _mm256_maskstore_epi32(reinterpret_cast<int*>(column + size_t(599 - j - t) * pitch), written, r[t]);
        }
    }
}

}  // namespace

bool VectorMarchAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

__attribute__((target("avx2"))) void MarchEightColumns(const MarchPlan& plan, float startX, float startY,
                                                      const float* dirX, const float* dirY, int firstColumn,
                                                      int columns, ColumnBuffer& buffer) {
    const __m256 dx = _mm256_loadu_ps(dirX);
    const __m256 dy = _mm256_loadu_ps(dirY);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 lastX = _mm256_set1_ps(static_cast<float>(MapWidth - 2));
    const __m256 lastY = _mm256_set1_ps(static_cast<float>(MapHeight - 2));
    const __m256 oneF = _mm256_set1_ps(1);
    const __m256i blockColumns = _mm256_set1_epi32(HeightBlockColumns);
    const __m256i mapWidth = _mm256_set1_epi32(MapWidth);
    const size_t samples = plan.grown.size();

    __m256 px = _mm256_add_ps(_mm256_set1_ps(startX), dx);
    __m256 py = _mm256_add_ps(_mm256_set1_ps(startY), dy);
    __m256i filled = _mm256_setzero_si256();  // rows filled per column
    __m256 need = oneF;                       // filled + 1 per lane, in float
    __m256 live = _mm256_castsi256_ps(
        _mm256_cmpgt_epi32(_mm256_set1_epi32(columns), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));

    for (size_t k = 0; k < samples; ++k) {
        // A lane stops for good once its position leaves the map (ordered
        // compares: NaN leaves too), its column is full (599 rows: need is
        // 600) or nothing further can rise above what it has drawn.
        const __m256 inside = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(px, zero, _CMP_GE_OQ), _mm256_cmp_ps(py, zero, _CMP_GE_OQ)),
            _mm256_and_ps(_mm256_cmp_ps(px, lastX, _CMP_LE_OQ), _mm256_cmp_ps(py, lastY, _CMP_LE_OQ)));
        const __m256 hope = _mm256_and_ps(_mm256_cmp_ps(need, _mm256_set1_ps(plan.giveUpF[k]), _CMP_LE_OQ),
                                          _mm256_cmp_ps(need, _mm256_set1_ps(599.5f), _CMP_LT_OQ));
        live = _mm256_and_ps(live, _mm256_and_ps(inside, hope));
        if (_mm256_movemask_ps(live) == 0)
            break;

        // The highest the terrain gets in each lane's block of cells, above
        // the ray, against the least it must rise to cover one more row.
        const __m256i ix = _mm256_cvttps_epi32(px), iy = _mm256_cvttps_epi32(py);  // each lane's cell
        const __m256i block = _mm256_add_epi32(_mm256_srli_epi32(ix, HeightBlockShift),
                                               _mm256_mullo_epi32(_mm256_srli_epi32(iy, HeightBlockShift), blockColumns));
        const __m256 top = _mm256_mask_i32gather_ps(zero, HeightBlockMax, block, live, 4);
        const __m256 ray = _mm256_set1_ps(plan.rayHeight[k]);
        const __m256 least = _mm256_mul_ps(need, _mm256_set1_ps(plan.belowF[k]));
        const __m256 mask = _mm256_and_ps(live, _mm256_cmp_ps(_mm256_sub_ps(top, ray), least, _CMP_GE_OQ));

        if (_mm256_movemask_ps(mask) != 0) {
            // The height samples of those lanes: the fraction in the cell (the
            // float difference is exact), the four corners, the blend in double.
            const __m256 fx = _mm256_sub_ps(px, _mm256_cvtepi32_ps(ix));
            const __m256 fy = _mm256_sub_ps(py, _mm256_cvtepi32_ps(iy));
            const __m256i cell = _mm256_add_epi32(ix, _mm256_mullo_epi32(iy, mapWidth));
            const __m256 h00 = _mm256_mask_i32gather_ps(zero, Height, cell, mask, 4);
            const __m256 h10 = _mm256_mask_i32gather_ps(zero, Height + 1, cell, mask, 4);
            const __m256 h01 = _mm256_mask_i32gather_ps(zero, Height + MapWidth, cell, mask, 4);
            const __m256 h11 = _mm256_mask_i32gather_ps(zero, Height + MapWidth + 1, cell, mask, 4);
            const __m128 low = Bilinear(_mm256_castps256_ps128(h00), _mm256_castps256_ps128(h10),
                                        _mm256_castps256_ps128(h01), _mm256_castps256_ps128(h11),
                                        _mm256_castps256_ps128(fx), _mm256_castps256_ps128(fy));
            const __m128 high = Bilinear(_mm256_extractf128_ps(h00, 1), _mm256_extractf128_ps(h10, 1),
                                         _mm256_extractf128_ps(h01, 1), _mm256_extractf128_ps(h11, 1),
                                         _mm256_extractf128_ps(fx, 1), _mm256_extractf128_ps(fy, 1));
            const __m256 above = _mm256_sub_ps(_mm256_set_m128(high, low), ray);
            const __m256i rows = _mm256_set_m128i(RowsCovered(_mm256_extractf128_ps(above, 1), plan.scale[k]),
                                                  RowsCovered(_mm256_castps256_ps128(above), plan.scale[k]));
            // Lanes whose terrain covers rows above what they have drawn.
            const __m256i hits = _mm256_and_si256(_mm256_castps_si256(mask), _mm256_cmpgt_epi32(rows, filled));
            int drawing = _mm256_movemask_ps(_mm256_castsi256_ps(hits));
            if (drawing != 0) {
                __m256i colours = SampleColours(fx, fy, cell, hits);
                // Positions below 1 have finer fractions: their lanes take
                // the double weights.
                int fine = drawing & _mm256_movemask_ps(_mm256_or_ps(_mm256_cmp_ps(px, oneF, _CMP_LT_OQ),
                                                                     _mm256_cmp_ps(py, oneF, _CMP_LT_OQ)));
                if (fine != 0) {
                    alignas(32) float x[8], y[8];
                    alignas(32) uint32_t colour[8];
                    _mm256_store_ps(x, px);
                    _mm256_store_ps(y, py);
                    _mm256_store_si256(reinterpret_cast<__m256i*>(colour), colours);
                    for (; fine != 0; fine &= fine - 1) {
                        const int lane = __builtin_ctz(static_cast<unsigned>(fine));
                        colour[lane] = SampleColour(x[lane], y[lane], TerrainColor);
                    }
                    colours = _mm256_load_si256(reinterpret_cast<const __m256i*>(colour));
                }
                const __m256i raised = _mm256_max_epi32(filled, _mm256_and_si256(rows, hits));
                FillRuns(buffer, colours, filled, raised);
                filled = raised;
                need = _mm256_add_ps(_mm256_cvtepi32_ps(filled), oneF);
            }
        }

        // Advance every lane by its direction times the grown step.
        const __m256 grown = _mm256_set1_ps(plan.grown[k]);
        px = _mm256_add_ps(px, _mm256_mul_ps(dx, grown));
        py = _mm256_add_ps(py, _mm256_mul_ps(dy, grown));
    }
    WriteColumns(buffer, filled, firstColumn);
}

#else

bool VectorMarchAvailable() {
    return false;
}

void MarchEightColumns(const MarchPlan&, float, float, const float*, const float*, int, int, ColumnBuffer&) {}

#endif
