// The march paths the strip renderer picks from: one column at a time
// (column.cpp), or eight or sixteen neighbouring columns in the lanes of an
// AVX2 or AVX-512 register (lanes.h, compiled per instruction set in avx2.cpp
// and avx512.cpp, chosen at run time). Every path draws the same pixels.
#pragma once

#include "plan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

// Marches one column front to back along a plan from (startX, startY) in the
// direction (dirX, dirY), writing its pixels to the plan's frame, column `column`
// (rows plan.lastRow down to 1):
// each sample either lies below the rows already filled (nothing to do) or
// fills rows up to its own count in the terrain's colour there.
// A position off the map ends the march; with `arriving` (a camera off the
// map) the positions before the first one on the map
// are passed over instead, so the ray reaches the map from outside, and the
// first position off it after that ends the march. With the plan's haze,
// sample k's colour is blended toward plan.hazeColour by plan.hazeWeights[k]
// (0..1), channel by channel, truncated.
void MarchColumn(const MarchPlan& plan, float startX, float startY, float dirX, float dirY, int column,
                 bool arriving = false);

// How many neighbouring columns the vector paths march before writing them
// to the frame together, a screen row of the tile at a time: the wider the
// tile, the longer each run of a frame row written at once (a large frame's
// rows lie a page or more apart, so each row a tile writes costs a fresh
// address translation), and the narrower, the likelier its rows stay in a
// core's cache while it marches: 32 columns of a 2160-row frame buffer in
// 277 KB (wider tiles measured no faster at 3840 x 2160).
constexpr int TileColumns = 32;

// Frames of more bytes than this are written past the caches (they would
// not stay in them anyway, and a line written whole need not be fetched
// first); the viewer's 1.9 MB frame is not.
constexpr size_t StreamedFrameBytes = size_t(16) << 20;

// Rows of a tile of up to TileColumns neighbouring columns, kept column by
// column while they march (each lane's rows are contiguous, so a run of rows
// is one or a few vector stores) and written to the frame a screen row at a
// time when the tile is done. Row j counts up from the bottom as in the
// march; a lane's entries at and above its filled count hold leftovers that
// are never written out. One buffer serves a whole strip, tile after tile.
// Each column holds the frame's rows (lastRow of them are drawn) and the
// overhang of one 8-row store, rounded up so that every column starts on a
// 64-byte boundary; all entries start at zero.
class ColumnBuffer {
public:
    explicit ColumnBuffer(int lastRow)
        : stride_((lastRow + 8 + 15) / 16 * 16),
          rows_(static_cast<uint32_t*>(
              ::operator new(sizeof(uint32_t) * TileColumns * stride_, std::align_val_t(64)))) {
        std::fill(rows_, rows_ + TileColumns * stride_, 0u);
    }
    ~ColumnBuffer() { ::operator delete(rows_, std::align_val_t(64)); }
    ColumnBuffer(const ColumnBuffer&) = delete;
    ColumnBuffer& operator=(const ColumnBuffer&) = delete;

    // Column `lane`'s rows (0 .. TileColumns - 1), row 0 first.
    uint32_t* Column(int lane) { return rows_ + size_t(lane) * stride_; }
    const uint32_t* Column(int lane) const { return rows_ + size_t(lane) * stride_; }

private:
    size_t stride_;
    uint32_t* rows_;
};

// True when this machine runs the eight-lane vector path (x86-64 with AVX2,
// or a WebAssembly module built with SIMD: two four-lane marches).
bool VectorMarchAvailable();

// Marches a tile of up to TileColumns neighbouring columns, firstColumn ..
// firstColumn + columns - 1 (columns from 1 to TileColumns), eight at a
// time, each along its own direction, and writes the tile to the plan's frame a
// screen row at a time (with the plan's sky under the terrain, if it has
// one): the same frame as that many scalar marches over that sky. Returns
// the tile's highest row count: with a sky, the rows from there up (screen
// rows lastRow - count down to 0) are left for the caller to paint with it,
// across the whole strip at once. dirX and dirY hold TileColumns entries;
// those past columns are not used. buffer must be built for the plan's
// lastRow. Only call when VectorMarchAvailable().
int MarchEightColumns(const MarchPlan& plan, float startX, float startY, const float* dirX, const float* dirY,
                       int firstColumn, int columns, ColumnBuffer& buffer);

// True when this machine runs the sixteen-lane path (AVX-512 F, DQ, VL, BW).
bool WideMarchAvailable();

// MarchEightColumns sixteen columns at a time. Only call when
// WideMarchAvailable().
int MarchSixteenColumns(const MarchPlan& plan, float startX, float startY, const float* dirX, const float* dirY,
                         int firstColumn, int columns, ColumnBuffer& buffer);
