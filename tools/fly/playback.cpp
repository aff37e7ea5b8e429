// P: the path file's flight played in the window, as terrain-render flies
// it (the same curve through the same keyframes), before it is rendered.
#include "fly.h"

#include "aim.h"
#include "map.h"
#include "renderer.h"

#include <cmath>
#include <cstdio>

namespace {

// The keyframes in the window's units: places in degrees put on the map,
// altitudes in metres (with terrain.json) in height steps. False with the
// reason.
bool ToWindowUnits(const Scene& s, std::vector<Keyframe>* keys, std::string* error) {
    const std::string& path = s.options.pathFile;
    for (Keyframe& k : *keys) {
        const std::string line = path + ":" + std::to_string(k.line);
        if (!k.eyeGiven) {
            *error = line + ": gives no altitude (K writes one on every line)";
            return false;
        }
        if ((k.geo || k.lookGeo) && (!s.known || !s.info.hasCorners)) {
            *error = line + ": a place in degrees, and the map has no terrain.json giving its place on the Earth";
            return false;
        }
        double x = 0, y = 0;
        if (k.geo) {
            if (!PlaceOnMap(s.info, k.x, k.y, &x, &y)) {
                *error = line + ": the place lies far beyond the map";
                return false;
            }
            k.x = x;
            k.y = y;
            k.heading = HeadingOfBearing(k.heading);
        }
        if (k.lookGeo) {
            if (!PlaceOnMap(s.info, k.lookX, k.lookY, &x, &y)) {
                *error = line + ": the point to look at lies far beyond the map";
                return false;
            }
            k.lookX = x;
            k.lookY = y;
        }
        if (s.known) {
            k.eye = StepsOfMetres(s.info, k.eye);
            if (k.look && !std::isnan(k.lookZ))
                k.lookZ = StepsOfMetres(s.info, k.lookZ);
        }
    }
    return true;
}

}  // namespace

// Reads the path file and starts playing it from its first keyframe; says
// why on standard error when it cannot.
bool StartPlayback(const Scene& s, const Drone& d, Playback* p) {
    std::string error;
    bool unreadable = false;
    if (!ReadPath(s.options.pathFile, &p->keys, &error, &unreadable, true) || !ToWindowUnits(s, &p->keys, &error)) {
        std::fprintf(stderr, "terrain-fly: %s; nothing to play\n", error.c_str());
        return false;
    }
    p->on = true;
    p->time = 0;
    p->before = d;
    std::printf("terrain-fly: playing %s (%g s); P stops\n", s.options.pathFile.c_str(), p->keys.back().time);
    std::fflush(stdout);
    return true;
}

// The drone at the playback's time, turned to its keyframes' point to look
// at as terrain-render turns it, for a frame width x height.
Drone PlaybackDrone(const Playback& p, int width, int height) {
    const Camera c = CameraOnPath(p.keys, p.time);
    Drone d;
    d.x = c.x;
    d.y = c.y;
    d.heading = c.heading;
    d.pitch = c.pitch;
    d.eye = c.eye;
    if (c.look) {
        const double z = std::isnan(c.lookZ) ? GroundHeight(float(c.lookX), float(c.lookY)) : c.lookZ;
        AimAt(c.x, c.y, c.eye, c.lookX, c.lookY, z, width, height, &d.heading, &d.pitch);
    }
    return d;
}
