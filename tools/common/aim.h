// Where terrain-render's camera looks: the heading and pitch that put a
// point at the middle of the frame (--look-at), worked out from the
// renderer's own projection.
#pragma once

// The heading and pitch (degrees) that show the point (tx, ty) at height tz
// (height units) in the middle column and middle row of a frame width x
// height, from the eye at (x, y) and height eyeZ. The pitch is held within -90..90; false when
// the point is where the eye is, or too steeply below or above it for any
// pitch to bring it to the middle row (the pitch is then the nearest one).
bool AimAt(double x, double y, double eyeZ, double tx, double ty, double tz, int width, int height, float* heading,
           float* pitch);
