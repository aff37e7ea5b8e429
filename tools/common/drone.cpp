// The flying camera: see drone.h.
#include "drone.h"

#include "aim.h"
#include "frame.h"
#include "geometry.h"
#include "map.h"
#include "renderer.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double LongestStep = 1.0 / 50;  // seconds

// Keeps the eye between the ground (plus the clearance) and the ceiling.
void KeepAboveGround(Drone* drone) {
    const float least = GroundHeight(drone->x, drone->y) + float(DroneClearance * drone->vertical);
    drone->eye = std::min(DroneCeiling, std::max(drone->eye, least));
}

}  // namespace

Drone StartingDrone(int width, int height) {
    Drone drone;
    const double side = std::max(MapWidth, MapHeight);
    const double middleX = (MapWidth - 1) / 2.0, middleY = (MapHeight - 1) / 2.0;
    // Over the map's southern edge (on the map, where every frame draws on
    // the fastest march), high above the ground, the middle and the far half
    // of the map in view.
    const double back = MapHeight > 3 ? MapHeight - 2 - middleY : 0;
    drone.x = float(middleX);
    drone.y = float(middleY + back);
    // No higher than the renderer's steepest pitch can look down from at
    // the middle (a ray falls at most 3 height units a sample).
    const double middleGround = GroundHeight(float(middleX), float(middleY));
    drone.eye = float(std::min<double>({DroneCeiling, MaxHeight + 0.25 * side, middleGround + 2 * back}));
    KeepAboveGround(&drone);
    AimAt(drone.x, drone.y, drone.eye, middleX, middleY, GroundHeight(float(middleX), float(middleY)), width,
          height, &drone.heading, &drone.pitch);
    return drone;
}

double HeightAboveGround(const Drone& drone) {
    return drone.eye - GroundHeight(drone.x, drone.y);
}

double DroneSpeed(const Drone& drone, bool fast) {
    const double side = std::max(MapWidth, MapHeight);
    const double speed = 0.1 * side * (0.2 + std::max(0.0, HeightAboveGround(drone) / drone.vertical) / 200.0);
    return fast ? 5 * speed : speed;
}

void FlyDrone(Drone* drone, const DroneControls& controls, double seconds) {
    const double heading = Radians(drone->heading);
    const double forwardX = std::cos(heading), forwardY = std::sin(heading);
    const double rightX = -forwardY, rightY = forwardX;  // a quarter turn clockwise on the map
    for (double left = std::max(0.0, std::min(seconds, 1.0)); left > 0;) {
        const double step = std::min(left, LongestStep);
        left -= step;
        const double distance = DroneSpeed(*drone, controls.fast) * step;
        drone->x += float((controls.forward * forwardX + controls.sideways * rightX) * distance);
        drone->y += float((controls.forward * forwardY + controls.sideways * rightY) * distance);
        drone->eye += float(controls.climb * distance * drone->vertical);
        KeepDrone(drone);
    }
}

void KeepDrone(Drone* drone) {
    const float widthReach = float(MapWidth), heightReach = float(MapHeight);
    drone->x = std::min(2 * widthReach, std::max(-widthReach, drone->x));
    drone->y = std::min(2 * heightReach, std::max(-heightReach, drone->y));
    KeepAboveGround(drone);
}

float WholeMapReach() {
    return float(std::min(double(MostMarchReach), std::max(double(ViewerReach), 1.5 * std::hypot(MapWidth, MapHeight))));
}

void TurnDrone(Drone* drone, int dx, int dy) {
    TurnCamera(&drone->heading, &drone->pitch, dx, dy);
}

void RescaleDrone(Drone* drone, double vertical) {
    drone->eye = float(double(drone->eye) * vertical / drone->vertical);
    drone->vertical = vertical;
    KeepDrone(drone);
}
