// terrain-render's scene: what the options mean on the loaded map (metres
// into height steps with its terrain.json, --camera-geo placed on it, the
// point to look at), and the checks of the camera against the ground.
#include "render.h"

#include "aim.h"
#include "fine_map.h"
#include "map.h"
#include "map_info.h"
#include "renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A number in the fewest digits that say it (up to nine).
std::string ShortNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// --look-at, resolved: the point every camera turns to.
struct Target {
    bool on = false;
    double x = 0, y = 0, z = 0;  // map samples, height units
};
Target LookTarget;

}  // namespace

// Whether the camera's eye lies under the ground beneath it (on the map):
// the frame would show nothing but the ground's underside.
bool UnderGround(const Camera& c, double* eye, double* ground) {
    const bool onMap = c.x >= 0 && c.y >= 0 && c.x <= float(MapWidth - 1) && c.y <= float(MapHeight - 1);
    *ground = GroundHeight(c.x, c.y);
    *eye = FramePicture.eyeAbsolute ? double(c.eye) : *ground + double(c.eye);
    return onMap && *eye < *ground;
}

// A still's camera under the ground is refused: nothing can be seen from
// there. Returns -1 to go on, else the status.
int RefuseUnderGround(const Camera& c) {
    double eye = 0, ground = 0;
    if (!UnderGround(c, &eye, &ground))
        return -1;
    char text[256];
    std::snprintf(text, sizeof text,
                  "the camera at (%.1f, %.1f) is under the ground: its eye at height %.1f, the ground there at %.1f "
                  "(height steps): nothing can be seen from there; raise it",
                  double(c.x), double(c.y), eye, ground);
    return Failure(TerrainRender, text);
}

// The camera turned toward its own point to look at (path keyframes), or
// LookTarget (as it is without either).
Camera Aimed(Camera c) {
    if (!LookTarget.on && !c.look)
        return c;
    const double eye = FramePicture.eyeAbsolute ? c.eye : GroundHeight(c.x, c.y) + c.eye;
    const double x = c.look ? c.lookX : LookTarget.x, y = c.look ? c.lookY : LookTarget.y;
    const double z = !c.look ? LookTarget.z : std::isnan(c.lookZ) ? GroundHeight(float(x), float(y)) : c.lookZ;
    AimAt(c.x, c.y, eye, x, y, z, Canvas->w, Canvas->h, &c.heading, &c.pitch);
    return c;
}

namespace {

// The map's real units, when its terrain.json describes it.
struct Units {
    MapInfo info;
    bool known = false, another = false;
    std::string path;
};

// A place in degrees as a map position, or false with the reason in
// *error, `what` naming the option or path line. A camera may stand off
// the map (within twice its size, as PlaceOnMap finds); a point it looks at
// or circles must lie on the map itself.
bool PlaceOnThisMap(const Units& u, const std::string& what, double latitude, double longitude, bool onMap, double* x,
                    double* y, std::string* error) {
    if (!u.known || !u.info.hasCorners) {
        *error = what + " needs the map's place on the Earth: " + u.path +
                 (u.known     ? " gives no corners"
                  : u.another ? " describes another map"
                              : " is missing (terrain-import writes it)");
        return false;
    }
    if (u.info.unplaceable) {
        *error = what + ": " + u.path +
                 " says places cannot be found on this map within half a sample (its projection is too far from "
                 "linear, a pole on the map?): give map samples";
        return false;
    }
    const bool found = PlaceOnMap(u.info, latitude, longitude, x, y);
    if (!found || (onMap && !(*x >= 0 && *y >= 0 && *x <= MapWidth - 1 && *y <= MapHeight - 1))) {
        *error = what + ": " + ShortNumber(latitude) + "," + ShortNumber(longitude) +
                 (found ? " lies off the map" : " lies far beyond the map") + " (its corners: " +
                 ShortNumber(u.info.corners[0][0]) + "," + ShortNumber(u.info.corners[0][1]) + " to " +
                 ShortNumber(u.info.corners[3][0]) + "," + ShortNumber(u.info.corners[3][1]) + ")";
        return false;
    }
    return true;
}

// Places the forms in degrees on the map: path lines and their points to
// look at, --orbit-geo's centre (its radius in metres) and --look-at-geo's
// point (its altitude in metres above the sea, as the points of path lines).
// The eyes' altitudes stay metres, turned into steps with every other
// height. Returns -1 to go on, else the status.
int PlaceGeoForms(const Units& u, Options* o, std::vector<Keyframe>* keys) {
    std::string error;
    double x = 0, y = 0;
    for (Keyframe& k : *keys) {
        const std::string line = o->pathFile + ":" + std::to_string(k.line);
        if (k.geo) {
            if (!PlaceOnThisMap(u, line, k.x, k.y, false, &x, &y, &error))
                return Failure(TerrainRender, error);
            k.x = x;
            k.y = y;
            k.heading = HeadingOfBearing(k.heading);
        }
        if (k.lookGeo) {
            if (!PlaceOnThisMap(u, line + ": the point to look at", k.lookX, k.lookY, true, &x, &y, &error))
                return Failure(TerrainRender, error);
            k.lookX = x;
            k.lookY = y;
            if (!std::isnan(k.lookZ))
                k.lookZ = StepsOfMetres(u.info, k.lookZ);
        }
    }
    if (o->orbitGeo) {
        if (!PlaceOnThisMap(u, "--orbit-geo", o->orbit[0], o->orbit[1], true, &x, &y, &error))
            return Failure(TerrainRender, error);
        o->orbit[0] = x;
        o->orbit[1] = y;
        o->orbit[2] /= u.info.metresPerSample;
    }
    if (o->lookGeo) {
        if (!PlaceOnThisMap(u, "--look-at-geo", o->lookAt[0], o->lookAt[1], true, &x, &y, &error))
            return Failure(TerrainRender, error);
        o->lookAt[0] = x;
        o->lookAt[1] = y;
    }
    return -1;
}

// The eyes' heights in height steps: metres above the sea with --altitude
// and the map's units, checked once turned into steps. Returns -1 to go on,
// else the status.
int ResolveHeights(const Units& u, Options* o, std::vector<Keyframe>* keys) {
    if (o->altitude && ((o->cameraGiven && !o->cameraHeightGiven) || (o->orbitGiven && !o->orbitHeightGiven) ||
                        std::any_of(keys->begin(), keys->end(), [](const Keyframe& k) { return !k.eyeGiven; })))
        return UsageError(TerrainRender, "--altitude needs the eye's height: the fifth number of --camera, the sixth "
                                         "of --orbit, the sixth of every path line");
    const bool known = u.known;
    const auto height = [&](double value) { return o->altitude && known ? StepsOfMetres(u.info, value) : value; };
    const auto beyond = [&](double steps) { return o->altitude && !(steps >= 0 && steps <= MostEyeHeight); };
    const std::string units = known ? " m above the sea" : " height units above 0";
    const auto range = [&]() {
        return " is beyond what the eye reaches (" + ShortNumber(known ? u.info.metresAtStep0 : 0) + ".." +
               ShortNumber(known ? u.info.metresAtStep0 + MostEyeHeight * u.info.metresPerStep : MostEyeHeight) +
               units + ")";
    };
    for (Keyframe& k : *keys) {
        const double given = k.eye;
        k.eye = height(k.eye);
        if (beyond(k.eye))
            return UsageError(TerrainRender, o->pathFile + ":" + std::to_string(k.line) + ": the altitude " +
                                                 ShortNumber(given) + range());
        if (k.look && !k.lookGeo && !std::isnan(k.lookZ))
            k.lookZ = height(k.lookZ);
    }
    if (o->cameraGiven && beyond(height(o->camera[4])))
        return UsageError(TerrainRender, "--camera's altitude " + ShortNumber(o->camera[4]) + range());
    if (o->orbitGiven && beyond(height(o->orbit[5])))
        return UsageError(TerrainRender, std::string(o->orbitGeo ? "--orbit-geo" : "--orbit") + "'s altitude " +
                                             ShortNumber(o->orbit[5]) + range());
    o->camera[4] = height(o->camera[4]);
    o->orbit[5] = height(o->orbit[5]);
    if (o->lookZGiven)
        o->lookAt[2] = o->lookGeo ? StepsOfMetres(u.info, o->lookAt[2]) : height(o->lookAt[2]);
    return -1;
}

}  // namespace

// What the options mean on this map, once it is loaded: places in degrees
// put on it, heights in metres turned to height steps (with its
// terrain.json), --camera-geo placed on it, the --look-at point's height.
// Returns -1 to go on, else the status.
int ResolveScene(Options* o, std::vector<Keyframe>* keys, Camera* still) {
    std::string error;
    Units u;
    u.path = MapInfoPath(o->heightPath);
    u.known = ReadMapInfo(u.path, &u.info, &error);
    if (!u.known && !error.empty())
        return Failure(TerrainRender, error);
    u.another = u.known && (u.info.width != MapWidth || u.info.height != MapHeight);
    if (u.another) {
        std::fprintf(stderr, "terrain-render: warning: %s describes a %d x %d map, not this %d x %d one: its units "
                     "are not used\n", u.path.c_str(), u.info.width, u.info.height, MapWidth, MapHeight);
        u.known = false;
    }
    if (o->fine) {
        FineMap fine;
        if (!ReadFineMap(u.path, u.info, MapWidth, MapHeight, &fine, &error)) {
            if (!error.empty())
                return Failure(TerrainRender, error);
            return Failure(TerrainRender, "--fine needs the fine heights: " + u.path +
                                              (!u.known ? " is missing or describes another map"
                                                        : " names none (terrain-import writes them beside the pair)"));
        }
        if (!InstallFineHeights(fine, o->exaggeration, &error))
            return Failure(TerrainRender, o->heightPath + ": " + error);
        u.info = FineUnits(u.info, fine, o->exaggeration);  // metres given are the fine heights'
    }
    // A camera in degrees has its eye in metres above the sea: every height
    // is then an altitude, as with --altitude.
    if (std::any_of(keys->begin(), keys->end(), [](const Keyframe& k) { return k.geo; }))
        o->altitude = true;
    FramePicture.eyeAbsolute = o->altitude || o->geoGiven;
    int status = PlaceGeoForms(u, o, keys);
    if (status < 0)
        status = ResolveHeights(u, o, keys);
    if (status >= 0)
        return status;
    if (o->lookGiven && !keys->empty() && keys->front().look)
        return UsageError(TerrainRender, "give the point to look at either with --look-at or on the path's lines");
    if (o->geoGiven) {
        double x = 0, y = 0;
        if (!PlaceOnThisMap(u, "--camera-geo", o->geo[0], o->geo[1], false, &x, &y, &error))
            return Failure(TerrainRender, error);
        still->x = float(x);
        still->y = float(y);
        still->eye = float(StepsOfMetres(u.info, o->geo[2]));
        still->heading = float(HeadingOfBearing(o->geo[3]));
        still->pitch = float(o->geo[4]);
    }
    if (o->lookGiven) {
        LookTarget.on = true;
        LookTarget.x = o->lookAt[0];
        LookTarget.y = o->lookAt[1];
        LookTarget.z = o->lookZGiven ? o->lookAt[2] : GroundHeight(float(o->lookAt[0]), float(o->lookAt[1]));
    }
    return -1;
}
