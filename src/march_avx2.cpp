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

// SampleColour with the channel products done four at a time: each colour's
// channels become doubles, are multiplied by the same double weight as in
// SampleColour and truncated, so every product is the scalar one.
__attribute__((target("avx2"))) inline __m128i ScaleChannels(uint32_t colour, __m256d weight) {
    const __m128i channels = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(colour & 0xFFFFFFu)));
    return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(channels), weight));
}

__attribute__((target("avx2"))) inline uint32_t SampleColourAVX2(float x, float y) {
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    const double fx = static_cast<double>(x) - ix;
    const double fy = static_cast<double>(y) - iy;
    const uint32_t* c = TerrainColor + ix + iy * MapWidth;
    const __m256d wx0 = _mm256_set1_pd(1 - fx), wx1 = _mm256_set1_pd(fx);
    const __m128i top = _mm_add_epi32(ScaleChannels(c[0], wx0), ScaleChannels(c[1], wx1));
    const __m128i bottom = _mm_add_epi32(ScaleChannels(c[MapWidth], wx0), ScaleChannels(c[MapWidth + 1], wx1));
    const __m128i mixed = _mm_add_epi32(
        _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(top), _mm256_set1_pd(1 - fy))),
        _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(bottom), _mm256_set1_pd(fy))));
    // Channels are 0..255: take the low byte of each 32-bit lane.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(mixed, _mm_setr_epi8(0, 4, 8, -1, -1, -1, -1, -1,
                                                                                          -1, -1, -1, -1, -1, -1,
                                                                                          -1, -1))));
}

}  // namespace

bool VectorMarchAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

__attribute__((target("avx2"))) void MarchEightColumns(const MarchPlan& plan, float startX, float startY,
                                                      const float* dirX, const float* dirY, int firstColumn) {
    const __m256 dx = _mm256_loadu_ps(dirX);
    const __m256 dy = _mm256_loadu_ps(dirY);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 lastX = _mm256_set1_ps(static_cast<float>(MapWidth - 2));
    const __m256 lastY = _mm256_set1_ps(static_cast<float>(MapHeight - 2));
    const __m256i blockColumns = _mm256_set1_epi32(HeightBlockColumns);
    const __m256i mapWidth = _mm256_set1_epi32(MapWidth);
    const size_t samples = plan.grown.size();

    __m256 px = _mm256_add_ps(_mm256_set1_ps(startX), dx);
    __m256 py = _mm256_add_ps(_mm256_set1_ps(startY), dy);
    alignas(32) int filled[8] = {};  // rows filled per column
    __m256 need = _mm256_set1_ps(1);  // filled + 1 per lane
    __m256 live = _mm256_castsi256_ps(_mm256_set1_epi32(-1));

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
            return;

        // The highest the terrain gets in each lane's block of cells, above
        // the ray, against the least it must rise to cover one more row.
        const __m256i ix = _mm256_cvttps_epi32(px), iy = _mm256_cvttps_epi32(py);  // each lane's cell
        const __m256i block = _mm256_add_epi32(_mm256_srli_epi32(ix, HeightBlockShift),
                                               _mm256_mullo_epi32(_mm256_srli_epi32(iy, HeightBlockShift), blockColumns));
        const __m256 top = _mm256_mask_i32gather_ps(zero, HeightBlockMax, block, live, 4);
        const __m256 rise = _mm256_sub_ps(top, _mm256_set1_ps(plan.rayHeight[k]));
        const __m256 least = _mm256_mul_ps(need, _mm256_set1_ps(plan.belowF[k]));
        const __m256 mask = _mm256_and_ps(live, _mm256_cmp_ps(rise, least, _CMP_GE_OQ));
        int maybe = _mm256_movemask_ps(mask);

        if (maybe != 0) {
            // The height samples of those lanes: the fraction in the cell (the
            // float difference is exact), the four corners, the blend in double.
            const __m256 fx = _mm256_sub_ps(px, _mm256_cvtepi32_ps(ix));
            const __m256 fy = _mm256_sub_ps(py, _mm256_cvtepi32_ps(iy));
            const __m256i cell = _mm256_add_epi32(ix, _mm256_mullo_epi32(iy, mapWidth));
            // Lanes that reach this far are often about to draw: start
            // fetching their colours now, while the heights are worked out.
            alignas(32) int cells[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(cells), cell);
            for (int bits = maybe; bits != 0; bits &= bits - 1) {
                const uint32_t* colour = TerrainColor + cells[__builtin_ctz(static_cast<unsigned>(bits))];
                _mm_prefetch(reinterpret_cast<const char*>(colour), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(colour + MapWidth), _MM_HINT_T0);
            }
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
            const __m256 above = _mm256_sub_ps(_mm256_set_m128(high, low), _mm256_set1_ps(plan.rayHeight[k]));
            // Only lanes whose terrain might cover another row go on, one by one.
            maybe = _mm256_movemask_ps(_mm256_and_ps(mask, _mm256_cmp_ps(above, least, _CMP_GE_OQ)));
            alignas(32) float x[8], y[8], a[8];
            _mm256_store_ps(x, px);
            _mm256_store_ps(y, py);
            _mm256_store_ps(a, above);
            for (; maybe != 0; maybe &= maybe - 1) {
                const int lane = __builtin_ctz(static_cast<unsigned>(maybe));
                MarchHit(plan, k, x[lane], y[lane], a[lane], firstColumn + lane, &filled[lane], SampleColourAVX2);
            }
            need = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(filled))),
                                 _mm256_set1_ps(1));
        }

        // Advance every lane by its direction times the grown step.
        const __m256 grown = _mm256_set1_ps(plan.grown[k]);
        px = _mm256_add_ps(px, _mm256_mul_ps(dx, grown));
        py = _mm256_add_ps(py, _mm256_mul_ps(dy, grown));
    }
}

#else

bool VectorMarchAvailable() {
    return false;
}

void MarchEightColumns(const MarchPlan&, float, float, const float*, const float*, int) {}

#endif
