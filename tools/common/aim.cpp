// Aiming: the renderer draws a height z at a distance d along a ray that
// falls by 3 sin(pitch) a sample as (z - ray) / (d * projection) rows above
// the bottom row; solved here for the pitch that puts it at the middle row.
#include "aim.h"

#include "geometry.h"
#include "renderer.h"

#include <cmath>

bool AimAt(double x, double y, double eyeZ, double tx, double ty, double tz, int width, int height, float* heading,
           float* pitch) {
    const double dx = tx - x, dy = ty - y, along = std::hypot(dx, dy);
    if (!(along > 1e-6))
        return false;
    *heading = static_cast<float>(Degrees(std::atan2(dy, dx)));
    // The middle row, counted up from the bottom row (height - 1).
    const double rows = (height - 1) - height / 2;
    // The march's distance for the projection runs 0.8 behind the position
    // along the ray (it starts at the first step, 0.2, one sample out).
    const double distance = std::fmax(along - 0.8, 0.2);
    const double slope = (rows * distance * Projection(width) - (tz - eyeZ)) / along;
    const double sine = slope / 3;
    const bool reachable = std::fabs(sine) <= 1;
    *pitch = static_cast<float>(Degrees(std::asin(std::fmax(-1.0, std::fmin(1.0, sine)))));
    return reachable;
}
