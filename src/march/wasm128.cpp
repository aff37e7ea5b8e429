// Column march, WebAssembly SIMD path: four neighbouring columns advance
// together in the four float lanes of a 128-bit vector (the march itself is
// in lanes.h); a tile of sixteen columns is four such marches. Masks are
// vectors of all-ones or all-zeros lanes.
//
// WebAssembly has no gather: each lane's load is its own, which is what the
// scalar march does too; the vectors save the arithmetic. Its float min and
// max propagate NaN (x86's return the second operand), so the two places
// where that matters use the pseudo-min and pseudo-max, which compare as
// the scalar code does. Compiled only for the page's module, built with
// -msimd128.
#include "paths.h"
#include "sample.h"

#if defined(__wasm_simd128__)
#define MARCH_TARGET
#include "lanes.h"

#include <cstring>

namespace {

// a * (1 - w) + b * w in double, for two lanes.
inline v128_t Blend(v128_t a, v128_t b, v128_t w) {
    return wasm_f64x2_add(wasm_f64x2_mul(a, wasm_f64x2_sub(wasm_f64x2_splat(1), w)), wasm_f64x2_mul(b, w));
}

// Lanes 2 and 3 of a float vector moved to lanes 0 and 1.
inline v128_t High(v128_t a) {
    return wasm_i32x4_shuffle(a, a, 2, 3, 2, 3);
}

// The bilinear height of two lanes (0 and 1 of the vectors), in double and
// rounded to float, exactly as the scalar CellHeight; the result in lanes 0
// and 1, zeros above.
inline v128_t Bilinear2(v128_t h00, v128_t h10, v128_t h01, v128_t h11, v128_t fx, v128_t fy) {
    const v128_t wx = wasm_f64x2_promote_low_f32x4(fx), wy = wasm_f64x2_promote_low_f32x4(fy);
    const v128_t top = Blend(wasm_f64x2_promote_low_f32x4(h00), wasm_f64x2_promote_low_f32x4(h10), wx);
    const v128_t bottom = Blend(wasm_f64x2_promote_low_f32x4(h01), wasm_f64x2_promote_low_f32x4(h11), wx);
    return wasm_f32x4_demote_f64x2_zero(Blend(top, bottom, wy));
}

// The rows two lanes' terrain covers (lanes 0 and 1 of `above`): the height
// above the ray divided by distance * 0.003 in double, truncated toward
// zero, capped at the last row; counts below 1 (and NaN) are 0, as in the
// scalar march. pmax(0, rows) is rows only when 0 < rows: NaN gives 0.
inline v128_t RowsCovered2(v128_t above, double scale, double lastRow) {
    const v128_t rows = wasm_f64x2_div(wasm_f64x2_promote_low_f32x4(above), wasm_f64x2_splat(scale));
    const v128_t capped = wasm_f64x2_pmin(wasm_f64x2_pmax(wasm_f64x2_splat(0), rows), wasm_f64x2_splat(lastRow));
    return wasm_i32x4_trunc_sat_f64x2_zero(capped);
}

// Two lanes' channel values (lanes 0 and 1 of c, 0..255, whole) moved
// toward h by the weight w, in double and truncated: c + (h - c) * w,
// exactly as the scalar Hazed; the result in lanes 0 and 1, zeros above.
inline v128_t TowardHaze2(v128_t c, v128_t h, v128_t w) {
    const v128_t cd = wasm_f64x2_convert_low_i32x4(c);
    return wasm_i32x4_trunc_sat_f64x2_zero(wasm_f64x2_add(cd, wasm_f64x2_mul(wasm_f64x2_sub(h, cd), w)));
}

// A gather, lane by lane (WebAssembly has none): load(index) for the lanes
// in the mask, 0 in the others.
template <typename T, typename Load>
inline v128_t GatherLanes(v128_t index, v128_t lanes, Load load) {
    alignas(16) int at[4], on[4];
    alignas(16) T v[4] = {};
    wasm_v128_store(at, index);
    wasm_v128_store(on, lanes);
    for (int k = 0; k < 4; ++k)
        if (on[k] != 0)
            v[k] = load(at[k]);
    return wasm_v128_load(v);
}

struct FourLanes {
    static constexpr int Width = 4;
    using Float = v128_t;
    using Int = v128_t;
    using Mask = v128_t;  // all ones or all zeros per lane

    static Float Splat(float v) { return wasm_f32x4_splat(v); }
    static Int SplatInt(int v) { return wasm_i32x4_splat(v); }
    static Float Load(const float* p) { return wasm_v128_load(p); }
    static Float Add(Float a, Float b) { return wasm_f32x4_add(a, b); }
    static Float Sub(Float a, Float b) { return wasm_f32x4_sub(a, b); }
    static Float Mul(Float a, Float b) { return wasm_f32x4_mul(a, b); }
    static Float Max(Float a, Float b) { return wasm_f32x4_pmax(b, a); }  // numbers: either order
    static Mask AtLeast(Float a, Float b) { return wasm_f32x4_ge(a, b); }
    static Mask AtMost(Float a, Float b) { return wasm_f32x4_le(a, b); }
    static Mask Below(Float a, Float b) { return wasm_f32x4_lt(a, b); }
    static Mask Both(Mask a, Mask b) { return wasm_v128_and(a, b); }
    static Mask Either(Mask a, Mask b) { return wasm_v128_or(a, b); }
    static Mask Except(Mask a, Mask b) { return wasm_v128_andnot(a, b); }  // a and not b
    static unsigned Bits(Mask m) { return static_cast<unsigned>(wasm_i32x4_bitmask(m)); }
    static Mask FirstLanes(int n) { return wasm_i32x4_gt(wasm_i32x4_splat(n), wasm_i32x4_make(0, 1, 2, 3)); }
    // Saturating: equal to x86's truncation wherever the march uses the result.
    static Int Truncate(Float a) { return wasm_i32x4_trunc_sat_f32x4(a); }
    static Float ToFloat(Int a) { return wasm_f32x4_convert_i32x4(a); }
    static Int AddInt(Int a, Int b) { return wasm_i32x4_add(a, b); }
    static Int SubInt(Int a, Int b) { return wasm_i32x4_sub(a, b); }
    static Int MulInt(Int a, Int b) { return wasm_i32x4_mul(a, b); }
    static Int AndInt(Int a, Int b) { return wasm_v128_and(a, b); }
    static Int OrInt(Int a, Int b) { return wasm_v128_or(a, b); }
    static Int ShiftLeft(Int a, int n) { return wasm_i32x4_shl(a, n); }
    static Int ShiftRight(Int a, int n) { return wasm_u32x4_shr(a, n); }
    static Float Gather(const float* base, Int index, Mask lanes) {
        return GatherLanes<float>(index, lanes, [base](int at) { return base[at]; });
    }
    static void GatherPairs(const int* base, Int index, Mask lanes, Int* first, Int* second) {
        *first = GatherLanes<int>(index, lanes, [base](int at) { return base[at]; });
        *second = GatherLanes<int>(index, lanes, [base](int at) { return base[at + 1]; });
    }
    static Int GatherWords(const uint8_t* base, Int index, Mask lanes) {
        return GatherLanes<uint32_t>(index, lanes, [base](int at) {
            uint32_t word;
            std::memcpy(&word, base + 2 * size_t(at), 4);  // little-endian, as on x86
            return word;
        });
    }
    // Both arrays' words in one pass over the lanes.
    static void GatherWordPairs(const uint8_t* first, const uint8_t* second, Int index, Mask lanes, Int* fromFirst,
                                Int* fromSecond) {
        alignas(16) int at[4], on[4];
        alignas(16) uint32_t a[4] = {}, b[4] = {};
        wasm_v128_store(at, index);
        wasm_v128_store(on, lanes);
        for (int k = 0; k < 4; ++k)
            if (on[k] != 0) {
                std::memcpy(&a[k], first + 2 * size_t(at[k]), 4);
                std::memcpy(&b[k], second + 2 * size_t(at[k]), 4);
            }
        *fromFirst = wasm_v128_load(a);
        *fromSecond = wasm_v128_load(b);
    }
    static Mask Greater(Int a, Int b, Mask lanes) { return wasm_v128_and(lanes, wasm_i32x4_gt(a, b)); }
    // The high halves of the unsigned 16-bit products: the odd 16-bit
    // halves of the 32-bit products of the low and the high four halves.
    static Int MulHigh16(Int a, Int b) {
        const v128_t low = wasm_u32x4_extmul_low_u16x8(a, b), high = wasm_u32x4_extmul_high_u16x8(a, b);
        return wasm_i16x8_shuffle(low, high, 1, 3, 5, 7, 9, 11, 13, 15);
    }
    static Mask Differ(Int a, Int b) { return wasm_i32x4_ne(a, b); }
    static Int RaiseWhere(Int a, Mask lanes, Int b) { return wasm_i32x4_max(a, wasm_v128_and(b, lanes)); }
    static Float Bilinear(Float h00, Float h10, Float h01, Float h11, Float fx, Float fy) {
        const v128_t low = Bilinear2(h00, h10, h01, h11, fx, fy);
        const v128_t high = Bilinear2(High(h00), High(h10), High(h01), High(h11), High(fx), High(fy));
        return wasm_i32x4_shuffle(low, high, 0, 1, 4, 5);
    }
    static Int RowsCovered(Float above, double scale, double lastRow) {
        const v128_t low = RowsCovered2(above, scale, lastRow), high = RowsCovered2(High(above), scale, lastRow);
        return wasm_i32x4_shuffle(low, high, 0, 1, 4, 5);
    }
    static Int TowardHaze(Int c, double h, double w) {
        const v128_t hd = wasm_f64x2_splat(h), wd = wasm_f64x2_splat(w);
        const v128_t low = TowardHaze2(c, hd, wd), high = TowardHaze2(High(c), hd, wd);
        return wasm_i32x4_shuffle(low, high, 0, 1, 4, 5);
    }
    static void Store(float* p, Float a) { wasm_v128_store(p, a); }
    static void StoreInt(int* p, Int a) { wasm_v128_store(p, a); }
};

}  // namespace

bool VectorMarchAvailable() {
    return true;  // a module built with -msimd128 runs only where SIMD does
}

int MarchEightColumns(const MarchPlan& plan, float startX, float startY, const float* dirX, const float* dirY,
                       int firstColumn, int columns, ColumnBuffer& buffer) {
    alignas(16) int counts[TileColumns] = {}, sides[TileColumns] = {};
    MarchTileColumns<FourLanes>(plan, startX, startY, dirX, dirY, columns, buffer, counts, sides);
    return WriteTile(buffer, columns, counts, sides, firstColumn, plan.pixels, plan.pitch, plan.lastRow, plan.sky);
}

#endif
