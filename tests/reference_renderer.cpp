// Reference renderer: the plain version of colour sampling, the column march
// and the strip renderer.
#include "reference_renderer.h"

#include "map.h"

#include <cmath>

namespace {

// Truncates each channel on its own and drops the top byte: 0xFF8000 at 0.5 gives 127 and 64, so
// 0x7F4000. Weights must lie in 0..1, or a channel would spill into its neighbour.
uint32_t RefScale(uint32_t c, double w) {
    uint32_t r = (uint32_t)((double)((c >> 16) & 255) * w);
    uint32_t g = (uint32_t)((double)((c >> 8) & 255) * w);
    uint32_t b = (uint32_t)((double)(c & 255) * w);
    return (r << 16) | (g << 8) | b;
}

// Blends along x, then along y, truncating at each step. Paired weights add up to 1, so the sums
// cannot carry between channels, but they may lose a little: white halfway between two white
// samples gives 127 + 127 = 254. Reads ix + 1 and iy + 1, so the point must satisfy RefOnMap.
uint32_t RefLerp(float x, float y) {
    int ix = (int)x, iy = (int)y;
    double fx = (double)x - (double)ix, fy = (double)y - (double)iy;
    uint32_t c00 = TerrainColor[ix + iy * MapWidth];
    uint32_t c10 = TerrainColor[ix + 1 + iy * MapWidth];
    uint32_t c01 = TerrainColor[ix + (iy + 1) * MapWidth];
    uint32_t c11 = TerrainColor[ix + 1 + (iy + 1) * MapWidth];
    uint32_t top = RefScale(c00, 1.0 - fx) + RefScale(c10, fx);
    uint32_t bottom = RefScale(c01, 1.0 - fx) + RefScale(c11, fx);
    return RefScale(top, 1.0 - fy) + RefScale(bottom, fy);
}

// Bilinear height in cell (ix, iy), in double, rounded to float.
float RefCell(int ix, int iy, double fx, double fy) {
    double h00 = Height[ix + iy * MapWidth];
    double h10 = Height[ix + 1 + iy * MapWidth];
    double h01 = Height[ix + (iy + 1) * MapWidth];
    double h11 = Height[ix + 1 + (iy + 1) * MapWidth];
    return (float)((h00 * (1.0 - fx) + h10 * fx) * (1.0 - fy) + (h01 * (1.0 - fx) + h11 * fx) * fy);
}

// The casts cut toward zero, which finds the right cell only for coordinates that are not
// negative.
float RefHeight(float x, float y) {
    int ix = (int)x, iy = (int)y;
    return RefCell(ix, iy, (double)x - (double)ix, (double)y - (double)iy);
}

// The bound is MapWidth - 2 because sampling also reads the next column: at exactly that x it
// reads MapWidth - 1, the last one. The same holds for rows.
bool RefOnMap(float x, float y) {
    return x >= 0 && y >= 0 && x <= (float)(MapWidth - 2) && y <= (float)(MapHeight - 2);
}

// Eye height off the map: the height at the nearest point of the map.
float RefEye(float x, float y) {
    float cx = x < 0 ? 0 : (x > (float)(MapWidth - 1) ? (float)(MapWidth - 1) : x);
    float cy = y < 0 ? 0 : (y > (float)(MapHeight - 1) ? (float)(MapHeight - 1) : y);
    if (cx < (float)(MapWidth - 1) && cy < (float)(MapHeight - 1))
        return RefHeight(cx, cy);
    // On the last row or column: interpolate from the cell before it.
    int ix = (int)cx < MapWidth - 2 ? (int)cx : MapWidth - 2;
    int iy = (int)cy < MapHeight - 2 ? (int)cy : MapHeight - 2;
    // At cx = MapWidth - 1 the cell is MapWidth - 2 with fraction 1, which gives the last column
    // full weight without reading past it.
    return RefCell(ix, iy, (double)cx - ix, (double)cy - iy);
}

// Walks one column's ray from near to far and fills the column from the bottom up. filled counts
// the rows already covered, so farther ground shows only where it rises above nearer ground.
void RefMarch(std::vector<uint32_t>& frame, float sx, float sy, float dx, float dy, int column, float eye,
              float slope, int width, int height, bool arriving) {
    // Rows filled are j < n <= last, so the top row of the frame keeps what it held.
    const int last = height - 1;
    const double projection = 0.003 * (800.0 / width);
    float px = sx + dx, py = sy + dy;
    float ray = eye - slope;
    float step = 0.2f, distance = 0.2f;
    int filled = 0;
    bool entered = !arriving;
    for (;;) {
        if (!(distance < 1000.0f))
            return;
        bool skip = false;
        if (!RefOnMap(px, py)) {
            // The map is a rectangle, so a ray that has left it cannot come back. One that has not
            // entered yet goes on until the distance limit.
            if (entered)
                return;
            skip = true;  // arriving from off the map: not there yet
        }
        float s = skip ? 0.0f : RefHeight(px, py);
        // Rows above the bottom: ground 3 above the ray at distance 100 in an 800-wide frame gives
        // 3 / (100 * 0.003) = 10.
        double q = (double)(s - ray) / ((double)distance * projection);
        int n;
        // The range is tested before the cast, since converting a double that does not fit an int
        // is undefined.
        if (q >= (double)last) n = last;
        else if (q > -1.0) n = (int)q;
        else n = -1;
        if (!skip && !entered) {
            entered = true;  // the map's side below its edge stays undrawn
            filled = n > 0 ? n : 0;
        }
        if (!skip && n > filled) {
            uint32_t c = RefLerp(px, py);
            for (int j = filled; j < n; j++)
                frame[(size_t)(last - j) * (size_t)width + (size_t)column] = c;
            filled = n;
        }
        float grown = (float)((double)step + 0.001);
        px = px + dx * grown;
        py = py + dy * grown;
        // Distance grows by the old step, while position and ray use the grown one: the first pass
        // moves by 0.201 but adds 0.2. The order affects the pixels, so keep it.
        distance = distance + step;
        ray = ray - slope * grown;
        step = grown;
    }
}

}  // namespace

void ReferenceRender(std::vector<uint32_t>& frame, float x, float y, float angle, float pitch, int start, int end,
                     float above, int width, int height, bool arriving, bool byDepth) {
    float eye = RefEye(x, y) + above;
    float slope = (float)(3.0 * std::sin((double)(pitch * 0.01745329f)));
    for (int i = start; i < end; i++) {
        // Column 0 looks 30 degrees to one side of the heading; at width 800, column 400 gives 400
        // * 0.075 - 30 = 0, the heading itself.
        float a = ((float)i * (60.0f / (float)width) - 30.0f + angle) * 0.01745329f;
        float dx = (float)std::cos((double)a);
        float dy = (float)std::sin((double)a);
        if (byDepth) {
            double h = (double)(angle * 0.01745329f);
            double t = 0.57735026918962576 * (2.0 * i - width) / width;
            // The heading's share of this vector is 1 whatever t is, so equal steps mean equal
            // depth in all columns.
            dx = (float)(std::cos(h) - t * std::sin(h));
            dy = (float)(std::sin(h) + t * std::cos(h));
        }
        // The flag matters only for an eye off the map; from on the map, a ray ends as soon as it
        // leaves.
        RefMarch(frame, x, y, dx, dy, i, eye, slope, width, height, arriving && !RefOnMap(x, y));
    }
}

std::vector<uint32_t> ReferenceFrame(float x, float y, float angle, float pitch, float eye, int width, int height,
                                     bool arriving, bool byDepth) {
    std::vector<uint32_t> frame((size_t)width * (size_t)height, 0);
    ReferenceRender(frame, x, y, angle, pitch, 0, width, eye, width, height, arriving, byDepth);
    return frame;
}
