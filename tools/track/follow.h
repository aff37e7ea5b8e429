// A track on a map and the camera that follows it: the track's points
// placed on the map (samples, height units), where the walker or pilot is
// at each moment of a film, and a camera behind and above them, smoothed
// so that GPS noise never shakes it, turning at a bounded rate and never
// under the ground. Pure functions of the track, the map's description and
// its ground: nothing here draws.
#pragma once

#include "map_info.h"
#include "track.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The ground's height (height units) at a map position; for a loaded map
// the renderer's GroundHeight.
using GroundHeights = std::function<double(double x, double y)>;

struct MapTrackPoint {
    double x = 0, y = 0;  // map samples
    double z = 0;         // height units above 0: the ground under a ground track, the recorded altitude of a flight
    double time = 0;      // seconds from the first point (0 without times)
};

struct MapTrack {
    std::vector<MapTrackPoint> points;
    std::vector<size_t> segments;  // each segment's first point, as GpsTrack's
    bool flight = false;
    bool hasTimes = false;
    std::vector<std::string> notes;  // what placing it changed, for the user
};

// A flight's recorded altitudes stand this far (metres) above the ground on
// the median at the least: a track that says it is a ground track but
// whose points are that high is a flight.
constexpr double FlightAboveGround = 30;

// Places a track on a map described by its terrain.json. A ground track
// lies on the ground; a flight at its recorded altitudes, never under the
// ground (points the receiver put beneath it are lifted to it, and
// counted in a note). A track marked as a ground track whose elevations
// stand FlightAboveGround above the ground on the median is taken for a
// flight (said in a note). False with the reason for a map without places
// (no terrain.json corners) or a track of which no point lies on the map.
bool PlaceTrack(const GpsTrack& track, const MapInfo& info, const GroundHeights& ground, MapTrack* placed,
                std::string* error);

struct FollowOptions {
    double behind = 30;     // samples behind the marker (along the smoothed way)
    double above = 15;      // height units above the marker
    double side = 0;        // degrees round from behind, clockwise seen from above: 90 watches from the right
    double smoothing = 0;   // samples of the way averaged either side (0: half of `behind`, at least 2)
    double turnRate = 30;   // the most degrees a second the camera turns
    double settle = 1;      // seconds in which the camera takes most of a turn
    double clearance = 4;   // height units the camera keeps above the ground around it
    double climbRate = 0;   // height units a second the ground may lift it (0: `above` a second, at least 10)
    double fps = 30;
    // Film time: `duration` seconds for the whole track (by its times, or
    // spread along its length without them), or with `speedup` (a track
    // with times) that many times real time.
    double duration = 20;
    double speedup = 0;
};

// Defaults for a map: 200 m behind and 100 m above a walker (250 m and 60 m
// for a flight) on a map with metres, else 30 samples and 15 height units;
// never nearer than 8 samples.
FollowOptions DefaultFollow(const MapInfo& info, bool flight);

// Where the walker or pilot is at one moment of the film.
struct Marker {
    double x = 0, y = 0, z = 0;  // map samples, height units
    double trackTime = 0;        // seconds from the first point (0 without times)
    double along = 0;            // samples along the way from the start (the jumps between segments not counted)
    size_t passed = 0;           // points at or behind the marker: the way done ends with point passed - 1
};

struct FollowFrame {
    Marker marker;
    double cameraX = 0, cameraY = 0, cameraZ = 0;  // the eye: samples and height units above 0
    double lookX = 0, lookY = 0, lookZ = 0;        // the point it looks at (the smoothed way)
    double heading = 0;  // degrees, the viewer's (0 along the rows, 90 down the columns)
};

// The film's frames: round(duration * fps) of them (at least 2), frame k
// at k / (frames - 1) of the way; with `speedup`, frame k at k / fps *
// speedup seconds of the track, as many as fit in its time. False with the
// reason for options out of range, a speedup for a track without times, or
// more than MostFollowFrames frames.
constexpr size_t MostFollowFrames = 1000000;
bool FollowTrack(const MapTrack& track, const GroundHeights& ground, const FollowOptions& options,
                 std::vector<FollowFrame>* frames, std::string* error);

// The marker `fraction` (0..1) of the way through the track: of its time
// with times, of its length without. Between two segments (the receiver
// off) it waits at the end of the first. A ground track's marker stands on
// the ground, a flight's at its altitude and never under the ground.
Marker MarkerAt(const MapTrack& track, const GroundHeights& ground, double fraction);
// The marker at `seconds` from the track's first point (a track with times).
Marker MarkerAtTime(const MapTrack& track, const GroundHeights& ground, double seconds);
