// The flying camera, terrain-fly's and the page's: a drone that turns and
// tilts as the viewer's camera does, moves forward, back and sideways at a
// speed per second that grows with its height above the ground, climbs and
// descends, and never goes under the ground. Its altitude is absolute
// (height units above 0, as terrain-render's --altitude takes it), so the
// horizon holds still over uneven ground. Reads the map arrays (map.h): call once they are loaded.
#pragma once

struct Drone {
    float x = 0, y = 0;            // map samples
    float heading = 0, pitch = 0;  // degrees, as the viewer's (0 along the rows; positive pitch looks down)
    float eye = 0;                 // its altitude: height units above 0
    // Height units the terrain is drawn with per unit at 1x: the fine
    // heights' exaggeration (1 over a pair). The clearance, the speeds'
    // growth with height and the climb scale with it, so that they stay the
    // same in metres at every exaggeration.
    double vertical = 1;
};

// What the keys ask for while a frame lasts: each -1, 0 or +1.
struct DroneControls {
    int forward = 0;   // +1 forward, -1 back
    int sideways = 0;  // +1 right, -1 left
    int climb = 0;     // +1 up, -1 down
    bool fast = false; // Shift: five times the speed
};

// The least the eye keeps above the ground, and the most it climbs to (the
// highest eye terrain-render takes), in height units.
constexpr float DroneClearance = 2;
constexpr float DroneCeiling = 10000;

// The start: over the middle of the map's southern edge, a quarter of the
// map's size above its highest ground (or as high as still lets it look at
// the middle), looking north at the map's middle in a frame width x height.
Drone StartingDrone(int width, int height);

// Samples (or height units, climbing) a second at the drone's height above
// the ground: a tenth of a map width a second low over the ground, faster
// higher up; five times that with `fast`.
double DroneSpeed(const Drone& drone, bool fast);

// Moves the drone as the controls ask for `seconds` (a frame's time), in
// steps of at most a fiftieth of a second so that the distance covered in
// a second does not depend on the frame rate; then keeps its eye at least
// DroneClearance above the ground and within DroneCeiling, and its
// position within a map's size of the map.
void FlyDrone(Drone* drone, const DroneControls& controls, double seconds);

// Keeps the drone's eye at least DroneClearance above the ground and within
// DroneCeiling, and its position within a map's size of the map: what
// FlyDrone keeps after every step, for a drone placed from outside (a link).
void KeepDrone(Drone* drone);

// The reach that shows the whole map from anywhere near it: 1.5 times its
// diagonal, at least the viewer's and at most the renderer's longest.
float WholeMapReach();

// Turns and tilts by whole degrees as the viewer does (mouse motion), the
// pitch held within -90..90.
void TurnDrone(Drone* drone, int dx, int dy);

// The drone's height above the ground beneath it (the nearest point of the
// map when it is off the map).
double HeightAboveGround(const Drone& drone);

// Changes the drone's vertical scale to `vertical` (after the terrain's
// heights were installed at it): its altitude scales with the terrain's, so
// that it stays where it was in metres (height 0 holds still), then the
// clearance and the ceiling are kept.
void RescaleDrone(Drone* drone, double vertical);
