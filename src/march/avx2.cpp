// Column march, AVX2 path: eight neighbouring columns advance together in the
// eight float lanes of an AVX2 register (the march itself is in
// lanes.h). Masks are vectors of all-ones or all-zeros lanes.
//
// Only the functions marked with the avx2 target use wider instructions, so
// the program still runs on any x86-64 machine: the renderer calls them only
// after VectorMarchAvailable() said yes.
#include "paths.h"
#include "sample.h"

#if defined(__x86_64__) || defined(_M_X64)
#define MARCH_TARGET __attribute__((target("avx2")))
#include "lanes.h"

namespace {

// a * (1 - w) + b * w in double, for four lanes.
MARCH_TARGET inline __m256d Blend(__m256d a, __m256d b, __m256d w) {
    return _mm256_add_pd(_mm256_mul_pd(a, _mm256_sub_pd(_mm256_set1_pd(1), w)), _mm256_mul_pd(b, w));
}

// The bilinear height of four lanes, in double and rounded to float, exactly
// as the scalar CellHeight.
MARCH_TARGET inline __m128 Bilinear4(__m128 h00, __m128 h10, __m128 h01, __m128 h11, __m128 fx, __m128 fy) {
    const __m256d wx = _mm256_cvtps_pd(fx), wy = _mm256_cvtps_pd(fy);
    const __m256d top = Blend(_mm256_cvtps_pd(h00), _mm256_cvtps_pd(h10), wx);
    const __m256d bottom = Blend(_mm256_cvtps_pd(h01), _mm256_cvtps_pd(h11), wx);
    return _mm256_cvtpd_ps(Blend(top, bottom, wy));
}

// The rows four lanes' terrain covers: the height above the ray divided by
// distance * 0.003 in double, truncated toward zero, capped at the last row; counts
// below 1 (and NaN) are 0, as in the scalar march.
MARCH_TARGET inline __m128i RowsCovered4(__m128 above, double scale, double lastRow) {
    const __m256d rows = _mm256_div_pd(_mm256_cvtps_pd(above), _mm256_set1_pd(scale));
    // max returns its second operand when the first is NaN.
    const __m256d capped = _mm256_min_pd(_mm256_max_pd(rows, _mm256_setzero_pd()), _mm256_set1_pd(lastRow));
    return _mm256_cvttpd_epi32(capped);
}

// Four lanes' channel values (0..255, whole) moved toward h by the weight w,
// in double and truncated: c + (h - c) * w, exactly as the scalar Hazed.
MARCH_TARGET inline __m128i TowardHaze4(__m128i c, __m256d h, __m256d w) {
    const __m256d cd = _mm256_cvtepi32_pd(c);
    return _mm256_cvttpd_epi32(_mm256_add_pd(cd, _mm256_mul_pd(_mm256_sub_pd(h, cd), w)));
}

struct EightLanes {
    static constexpr int Width = 8;
    using Float = __m256;
    using Int = __m256i;
    using Mask = __m256;  // all ones or all zeros per lane

    MARCH_TARGET static Float Splat(float v) { return _mm256_set1_ps(v); }
    MARCH_TARGET static Int SplatInt(int v) { return _mm256_set1_epi32(v); }
    MARCH_TARGET static Float Load(const float* p) { return _mm256_loadu_ps(p); }
    MARCH_TARGET static Float Add(Float a, Float b) { return _mm256_add_ps(a, b); }
    MARCH_TARGET static Float Sub(Float a, Float b) { return _mm256_sub_ps(a, b); }
    MARCH_TARGET static Float Mul(Float a, Float b) { return _mm256_mul_ps(a, b); }
    MARCH_TARGET static Float Max(Float a, Float b) { return _mm256_max_ps(a, b); }
    MARCH_TARGET static Mask AtLeast(Float a, Float b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    MARCH_TARGET static Mask AtMost(Float a, Float b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    MARCH_TARGET static Mask Below(Float a, Float b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    MARCH_TARGET static Mask Both(Mask a, Mask b) { return _mm256_and_ps(a, b); }
    MARCH_TARGET static Mask Either(Mask a, Mask b) { return _mm256_or_ps(a, b); }
    MARCH_TARGET static Mask Except(Mask a, Mask b) { return _mm256_andnot_ps(b, a); }
    MARCH_TARGET static unsigned Bits(Mask m) { return static_cast<unsigned>(_mm256_movemask_ps(m)); }
    MARCH_TARGET static Mask FirstLanes(int n) {
        return _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    }
    MARCH_TARGET static Int Truncate(Float a) { return _mm256_cvttps_epi32(a); }
    MARCH_TARGET static Float ToFloat(Int a) { return _mm256_cvtepi32_ps(a); }
    MARCH_TARGET static Int AddInt(Int a, Int b) { return _mm256_add_epi32(a, b); }
    MARCH_TARGET static Int SubInt(Int a, Int b) { return _mm256_sub_epi32(a, b); }
    MARCH_TARGET static Int MulInt(Int a, Int b) { return _mm256_mullo_epi32(a, b); }
    MARCH_TARGET static Int AndInt(Int a, Int b) { return _mm256_and_si256(a, b); }
    MARCH_TARGET static Int OrInt(Int a, Int b) { return _mm256_or_si256(a, b); }
    MARCH_TARGET static Int ShiftLeft(Int a, int n) { return _mm256_slli_epi32(a, n); }
    MARCH_TARGET static Int ShiftRight(Int a, int n) { return _mm256_srli_epi32(a, n); }
    MARCH_TARGET static Float Gather(const float* base, Int index, Mask lanes) {
        return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), base, index, lanes, 4);
    }
    MARCH_TARGET static void GatherPairs(const int* base, Int index, Mask lanes, Int* first, Int* second) {
        *first = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, index, _mm256_castps_si256(lanes), 4);
        *second = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base + 1, index, _mm256_castps_si256(lanes), 4);
    }
    MARCH_TARGET static Int GatherWords(const uint8_t* base, Int index, Mask lanes) {
        return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(base), index,
                                           _mm256_castps_si256(lanes), 2);
    }
    MARCH_TARGET static void GatherWordPairs(const uint8_t* first, const uint8_t* second, Int index, Mask lanes,
                                             Int* fromFirst, Int* fromSecond) {
        *fromFirst = GatherWords(first, index, lanes);
        *fromSecond = GatherWords(second, index, lanes);
    }
    MARCH_TARGET static Mask Greater(Int a, Int b, Mask lanes) {
        return _mm256_and_ps(lanes, _mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b)));
    }
    MARCH_TARGET static Int MulHigh16(Int a, Int b) { return _mm256_mulhi_epu16(a, b); }
    MARCH_TARGET static Mask Differ(Int a, Int b) {
        return _mm256_castsi256_ps(_mm256_xor_si256(_mm256_cmpeq_epi32(a, b), _mm256_set1_epi32(-1)));
    }
    MARCH_TARGET static Int RaiseWhere(Int a, Mask lanes, Int b) {
        return _mm256_max_epi32(a, _mm256_and_si256(b, _mm256_castps_si256(lanes)));
    }
    MARCH_TARGET static Float Bilinear(Float h00, Float h10, Float h01, Float h11, Float fx, Float fy) {
        const __m128 low = Bilinear4(_mm256_castps256_ps128(h00), _mm256_castps256_ps128(h10),
                                     _mm256_castps256_ps128(h01), _mm256_castps256_ps128(h11),
                                     _mm256_castps256_ps128(fx), _mm256_castps256_ps128(fy));
        const __m128 high = Bilinear4(_mm256_extractf128_ps(h00, 1), _mm256_extractf128_ps(h10, 1),
                                      _mm256_extractf128_ps(h01, 1), _mm256_extractf128_ps(h11, 1),
                                      _mm256_extractf128_ps(fx, 1), _mm256_extractf128_ps(fy, 1));
        return _mm256_set_m128(high, low);
    }
    MARCH_TARGET static Int RowsCovered(Float above, double scale, double lastRow) {
        return _mm256_set_m128i(RowsCovered4(_mm256_extractf128_ps(above, 1), scale, lastRow),
                                RowsCovered4(_mm256_castps256_ps128(above), scale, lastRow));
    }
    MARCH_TARGET static Int TowardHaze(Int c, double h, double w) {
        const __m256d hd = _mm256_set1_pd(h), wd = _mm256_set1_pd(w);
        return _mm256_set_m128i(TowardHaze4(_mm256_extracti128_si256(c, 1), hd, wd),
                                TowardHaze4(_mm256_castsi256_si128(c), hd, wd));
    }
    MARCH_TARGET static void Store(float* p, Float a) { _mm256_storeu_ps(p, a); }
    MARCH_TARGET static void StoreInt(int* p, Int a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a); }
};

}  // namespace

bool VectorMarchAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

MARCH_TARGET int MarchEightColumns(const MarchPlan& plan, float startX, float startY, const float* dirX,
                                    const float* dirY, int firstColumn, int columns, ColumnBuffer& buffer) {
    alignas(32) int counts[TileColumns] = {}, sides[TileColumns] = {};
    MarchTileColumns<EightLanes>(plan, startX, startY, dirX, dirY, columns, buffer, counts, sides);
    return WriteTile(buffer, columns, counts, sides, firstColumn, plan.pixels, plan.pitch, plan.lastRow, plan.sky);
}

#elif !defined(__wasm_simd128__)  // (WebAssembly SIMD has its own eight-column march: wasm128.cpp)

bool VectorMarchAvailable() {
    return false;
}

int MarchEightColumns(const MarchPlan&, float, float, const float*, const float*, int, int, ColumnBuffer&) {
    return 0;
}

#endif
