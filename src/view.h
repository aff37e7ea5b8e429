// The viewer's view, as numbers the renderer and the tools share: 60 degrees
// across 800 columns, heights projected by distance * 0.003, and what follows
// from them for how steep the terrain looks. No SDL here: the import tool
// reads these too.
#pragma once

// ViewDegrees across ViewerColumns columns, heights projected by distance *
// ViewerProjection.
constexpr double ViewDegrees = 60;
constexpr int ViewerColumns = 800;
constexpr double ViewerProjection = 0.003;

// How tall one height unit is drawn against how wide one map sample is drawn
// at the same distance, in any frame: the radians of a column over the
// projection, about 0.436. A block as wide as N samples and N height units
// tall looks that much taller than wide; terrain-import states its
// exaggeration as drawn through this factor.
constexpr double StepOnScreen = (ViewDegrees / ViewerColumns * 3.14159265358979323846 / 180) / ViewerProjection;
