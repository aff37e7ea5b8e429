// Column march, AVX-512 path: sixteen neighbouring columns advance together
// in the sixteen float lanes of a 512-bit register (the march itself is in
// lanes.h). Masks are the instruction set's mask registers.
//
// Only the functions marked with the AVX-512 target use these instructions:
// the renderer calls them only after WideMarchAvailable() said yes.
#include "paths.h"
#include "sample.h"

#if defined(__x86_64__) || defined(_M_X64)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics start from deliberately undefined registers,
// which its own uninitialized-use warning reports at every inlined call.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define MARCH_TARGET __attribute__((target("avx2,avx512f,avx512dq,avx512vl,avx512bw")))
#include "lanes.h"

namespace {

// a * (1 - w) + b * w in double, for eight lanes.
MARCH_TARGET inline __m512d Blend(__m512d a, __m512d b, __m512d w) {
    return _mm512_add_pd(_mm512_mul_pd(a, _mm512_sub_pd(_mm512_set1_pd(1), w)), _mm512_mul_pd(b, w));
}

// The bilinear height of eight lanes, in double and rounded to float, exactly
// as the scalar CellHeight.
MARCH_TARGET inline __m256 Bilinear8(__m256 h00, __m256 h10, __m256 h01, __m256 h11, __m256 fx, __m256 fy) {
    const __m512d wx = _mm512_cvtps_pd(fx), wy = _mm512_cvtps_pd(fy);
    const __m512d top = Blend(_mm512_cvtps_pd(h00), _mm512_cvtps_pd(h10), wx);
    const __m512d bottom = Blend(_mm512_cvtps_pd(h01), _mm512_cvtps_pd(h11), wx);
    return _mm512_cvtpd_ps(Blend(top, bottom, wy));
}

// The rows eight lanes' terrain covers: the height above the ray divided by
// distance * 0.003 in double, truncated toward zero, capped at the last row; counts
// below 1 (and NaN) are 0, as in the scalar march.
MARCH_TARGET inline __m256i RowsCovered8(__m256 above, double scale, double lastRow) {
    const __m512d rows = _mm512_div_pd(_mm512_cvtps_pd(above), _mm512_set1_pd(scale));
    // max returns its second operand when the first is NaN.
    const __m512d capped = _mm512_min_pd(_mm512_max_pd(rows, _mm512_setzero_pd()), _mm512_set1_pd(lastRow));
    return _mm512_cvttpd_epi32(capped);
}

// Eight lanes' channel values (0..255, whole) moved toward h by the weight
// w, in double and truncated: c + (h - c) * w, exactly as the scalar Hazed.
MARCH_TARGET inline __m256i TowardHaze8(__m256i c, __m512d h, __m512d w) {
    const __m512d cd = _mm512_cvtepi32_pd(c);
    return _mm512_cvttpd_epi32(_mm512_add_pd(cd, _mm512_mul_pd(_mm512_sub_pd(h, cd), w)));
}

struct SixteenLanes {
    static constexpr int Width = 16;
    using Float = __m512;
    using Int = __m512i;
    using Mask = __mmask16;

    MARCH_TARGET static Float Splat(float v) { return _mm512_set1_ps(v); }
    MARCH_TARGET static Int SplatInt(int v) { return _mm512_set1_epi32(v); }
    MARCH_TARGET static Float Load(const float* p) { return _mm512_loadu_ps(p); }
    MARCH_TARGET static Float Add(Float a, Float b) { return _mm512_add_ps(a, b); }
    MARCH_TARGET static Float Sub(Float a, Float b) { return _mm512_sub_ps(a, b); }
    MARCH_TARGET static Float Mul(Float a, Float b) { return _mm512_mul_ps(a, b); }
    MARCH_TARGET static Float Max(Float a, Float b) { return _mm512_max_ps(a, b); }
    MARCH_TARGET static Mask AtLeast(Float a, Float b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
    MARCH_TARGET static Mask AtMost(Float a, Float b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
    MARCH_TARGET static Mask Below(Float a, Float b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    MARCH_TARGET static Mask Both(Mask a, Mask b) { return static_cast<Mask>(a & b); }
    MARCH_TARGET static Mask Either(Mask a, Mask b) { return static_cast<Mask>(a | b); }
    MARCH_TARGET static Mask Except(Mask a, Mask b) { return static_cast<Mask>(a & ~b); }
    MARCH_TARGET static unsigned Bits(Mask m) { return m; }
    MARCH_TARGET static Mask FirstLanes(int n) { return static_cast<Mask>((1u << n) - 1); }
    // The zero-masked form with every lane on: the same instruction, but
    // GCC 12 warns of the plain form's undefined pass-through operand once
    // it is inlined deep enough.
    MARCH_TARGET static Int Truncate(Float a) { return _mm512_maskz_cvttps_epi32(0xFFFF, a); }
    MARCH_TARGET static Float ToFloat(Int a) { return _mm512_cvtepi32_ps(a); }
    MARCH_TARGET static Int AddInt(Int a, Int b) { return _mm512_add_epi32(a, b); }
    MARCH_TARGET static Int SubInt(Int a, Int b) { return _mm512_sub_epi32(a, b); }
    MARCH_TARGET static Int MulInt(Int a, Int b) { return _mm512_mullo_epi32(a, b); }
    MARCH_TARGET static Int AndInt(Int a, Int b) { return _mm512_and_si512(a, b); }
    MARCH_TARGET static Int OrInt(Int a, Int b) { return _mm512_or_si512(a, b); }
    MARCH_TARGET static Int ShiftLeft(Int a, int n) { return _mm512_slli_epi32(a, static_cast<unsigned>(n)); }
    MARCH_TARGET static Int ShiftRight(Int a, int n) { return _mm512_srli_epi32(a, static_cast<unsigned>(n)); }
    MARCH_TARGET static Float Gather(const float* base, Int index, Mask lanes) {
        return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), lanes, index, base, 4);
    }
    // Both samples of each lane as one 64-bit element: half the elements of
    // two gathers, then the pairs are sorted back into two vectors.
    MARCH_TARGET static void GatherPairs(const int* base, Int index, Mask lanes, Int* first, Int* second) {
        const __m512i low = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), static_cast<__mmask8>(lanes),
                                                        _mm512_castsi512_si256(index), base, 4);
        const __m512i high = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), static_cast<__mmask8>(lanes >> 8),
                                                         _mm512_extracti64x4_epi64(index, 1), base, 4);
        const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
        *first = _mm512_permutex2var_epi32(low, evens, high);
        *second = _mm512_permutex2var_epi32(low, odds, high);
    }
    MARCH_TARGET static Int GatherWords(const uint8_t* base, Int index, Mask lanes) {
        return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, index, base, 2);
    }
    MARCH_TARGET static void GatherWordPairs(const uint8_t* first, const uint8_t* second, Int index, Mask lanes,
                                             Int* fromFirst, Int* fromSecond) {
        *fromFirst = GatherWords(first, index, lanes);
        *fromSecond = GatherWords(second, index, lanes);
    }
    MARCH_TARGET static Mask Greater(Int a, Int b, Mask lanes) { return _mm512_mask_cmpgt_epi32_mask(lanes, a, b); }
    MARCH_TARGET static Int MulHigh16(Int a, Int b) { return _mm512_mulhi_epu16(a, b); }
    MARCH_TARGET static Mask Differ(Int a, Int b) { return _mm512_cmpneq_epi32_mask(a, b); }
    MARCH_TARGET static Int RaiseWhere(Int a, Mask lanes, Int b) { return _mm512_mask_max_epi32(a, lanes, a, b); }
    MARCH_TARGET static Float Bilinear(Float h00, Float h10, Float h01, Float h11, Float fx, Float fy) {
        const __m256 low = Bilinear8(_mm512_castps512_ps256(h00), _mm512_castps512_ps256(h10),
                                     _mm512_castps512_ps256(h01), _mm512_castps512_ps256(h11),
                                     _mm512_castps512_ps256(fx), _mm512_castps512_ps256(fy));
        const __m256 high = Bilinear8(_mm512_extractf32x8_ps(h00, 1), _mm512_extractf32x8_ps(h10, 1),
                                      _mm512_extractf32x8_ps(h01, 1), _mm512_extractf32x8_ps(h11, 1),
                                      _mm512_extractf32x8_ps(fx, 1), _mm512_extractf32x8_ps(fy, 1));
        return _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
    }
    MARCH_TARGET static Int RowsCovered(Float above, double scale, double lastRow) {
        return _mm512_inserti64x4(_mm512_castsi256_si512(RowsCovered8(_mm512_castps512_ps256(above), scale, lastRow)),
                                  RowsCovered8(_mm512_extractf32x8_ps(above, 1), scale, lastRow), 1);
    }
    MARCH_TARGET static Int TowardHaze(Int c, double h, double w) {
        const __m512d hd = _mm512_set1_pd(h), wd = _mm512_set1_pd(w);
        return _mm512_inserti64x4(_mm512_castsi256_si512(TowardHaze8(_mm512_castsi512_si256(c), hd, wd)),
                                  TowardHaze8(_mm512_extracti64x4_epi64(c, 1), hd, wd), 1);
    }
    MARCH_TARGET static void Store(float* p, Float a) { _mm512_storeu_ps(p, a); }
    MARCH_TARGET static void StoreInt(int* p, Int a) { _mm512_storeu_si512(p, a); }
};

}  // namespace

bool WideMarchAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}

MARCH_TARGET int MarchSixteenColumns(const MarchPlan& plan, float startX, float startY, const float* dirX,
                                      const float* dirY, int firstColumn, int columns, ColumnBuffer& buffer) {
    alignas(64) int counts[TileColumns] = {}, sides[TileColumns] = {};
    MarchTileColumns<SixteenLanes>(plan, startX, startY, dirX, dirY, columns, buffer, counts, sides);
    return WriteTile(buffer, columns, counts, sides, firstColumn, plan.pixels, plan.pitch, plan.lastRow, plan.sky);
}

#else

bool WideMarchAvailable() {
    return false;
}

int MarchSixteenColumns(const MarchPlan&, float, float, const float*, const float*, int, int, ColumnBuffer&) {
    return 0;
}

#endif
