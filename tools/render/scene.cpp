// terrain-render's scene: what the options mean on the loaded map (metres
// into height steps with its terrain.json, --camera-geo placed on it, the
// point to look at), and the checks of the camera against the ground.
#include "render.h"

#include "aim.h"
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

// What the options mean on this map, once it is loaded: heights in metres
// turned to height steps (with its terrain.json), --camera-geo placed on it,
// the --look-at point's height. Returns -1 to go on, else the
// status.
int ResolveScene(Options* o, std::vector<Keyframe>* keys, Camera* still) {
    std::string error;
    MapInfo info;
    const std::string infoPath = MapInfoPath(o->heightPath);
    bool known = ReadMapInfo(infoPath, &info, &error);
    if (!known && !error.empty())
        return Failure(TerrainRender, error);
    const bool another = known && (info.width != MapWidth || info.height != MapHeight);
    if (another) {
        std::fprintf(stderr, "terrain-render: warning: %s describes a %d x %d map, not this %d x %d one: its units "
                     "are not used\n", infoPath.c_str(), info.width, info.height, MapWidth, MapHeight);
        known = false;
    }
    FramePicture.eyeAbsolute = o->altitude || o->geoGiven;
    if (o->altitude && ((o->cameraGiven && !o->cameraHeightGiven) || (o->orbitGiven && !o->orbitHeightGiven) ||
                        std::any_of(keys->begin(), keys->end(), [](const Keyframe& k) { return !k.eyeGiven; })))
        return UsageError(TerrainRender, "--altitude needs the eye's height: the fifth number of --camera, the sixth "
                                         "of --orbit, the sixth of every path line");
    // With the map's units, heights above 0 are metres.
    const auto height = [&](double value) { return o->altitude && known ? StepsOfMetres(info, value) : value; };
    // Altitudes are checked in height steps, once turned into them.
    const auto beyond = [&](double steps) { return o->altitude && !(steps >= 0 && steps <= MostEyeHeight); };
    const std::string units = known ? " m above the sea" : " height units above 0";
    const auto range = [&]() {
        return " is beyond what the eye reaches (" + ShortNumber(known ? info.metresAtStep0 : 0) + ".." +
               ShortNumber(known ? info.metresAtStep0 + MostEyeHeight * info.metresPerStep : MostEyeHeight) + units +
               ")";
    };
    for (Keyframe& k : *keys) {
        const double given = k.eye;
        k.eye = height(k.eye);
        if (beyond(k.eye))
            return UsageError(TerrainRender, o->pathFile + ":" + std::to_string(k.line) + ": the altitude " +
                                                 ShortNumber(given) + range());
        if (k.look && !std::isnan(k.lookZ))
            k.lookZ = height(k.lookZ);
    }
    if (o->cameraGiven && beyond(height(o->camera[4])))
        return UsageError(TerrainRender, "--camera's altitude " + ShortNumber(o->camera[4]) + range());
    if (o->orbitGiven && beyond(height(o->orbit[5])))
        return UsageError(TerrainRender, "--orbit's altitude " + ShortNumber(o->orbit[5]) + range());
    o->camera[4] = height(o->camera[4]);
    o->orbit[5] = height(o->orbit[5]);
    if (o->lookGiven && !keys->empty() && keys->front().look)
        return UsageError(TerrainRender, "give the point to look at either with --look-at or on the path's lines");
    if (o->geoGiven) {
        double x = 0, y = 0;
        if (!known || !info.hasCorners)
            return Failure(TerrainRender, "--camera-geo needs the map's place on the Earth: " + infoPath +
                                              (known     ? " gives no corners"
                                               : another ? " describes another map"
                                                         : " is missing (terrain-import writes it)"));
        if (info.unplaceable)
            return Failure(TerrainRender, "--camera-geo: " + infoPath +
                                              " says places cannot be found on this map within half a sample (its "
                                              "projection is too far from linear, a pole on the map?): give --camera");
        if (!PlaceOnMap(info, o->geo[0], o->geo[1], &x, &y))
            return Failure(TerrainRender, "--camera-geo: the place lies far beyond the map");
        still->x = float(x);
        still->y = float(y);
        still->eye = float(StepsOfMetres(info, o->geo[2]));
        still->heading = float(HeadingOfBearing(o->geo[3]));
        still->pitch = float(o->geo[4]);
    }
    if (o->lookGiven) {
        LookTarget.on = true;
        LookTarget.x = o->lookAt[0];
        LookTarget.y = o->lookAt[1];
        LookTarget.z = o->lookZGiven ? height(o->lookAt[2]) : GroundHeight(float(o->lookAt[0]), float(o->lookAt[1]));
    }
    return -1;
}
