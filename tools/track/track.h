// GPS tracks: reading a walk's, a ride's or a flight's recorded points from
// GPX (tracks and routes, through GDAL's GPX driver), KML (line strings,
// through GDAL's LIBKML or KML driver) and IGC (a flight recorder's B
// records, by a parser of our own: GDAL has no IGC driver); checking them
// (coordinates on the Earth, finite heights, times that never go back, caps
// on the file's size and the points' count); the area they cover; and the
// copy of the file that terrain-import keeps beside a map, where the other
// tools find it.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

// One recorded point. Elevations are metres above the sea (a GPX's <ele>, a
// KML's absolute altitude, an IGC's GNSS or else pressure altitude); times
// are seconds since 1970-01-01 00:00 UTC. Either is NaN where the file has
// none (GpsTrack says whether every point has one).
struct TrackPoint {
    double latitude = 0, longitude = 0;  // degrees, WGS 84
    double elevation = std::numeric_limits<double>::quiet_NaN();
    double time = std::numeric_limits<double>::quiet_NaN();
};

// How the track moved: over the ground (a walk, a ride: drawn on the
// ground) or through the air at its recorded altitudes (a flight).
enum class TrackKind { Ground, Flight };

struct GpsTrack {
    std::string format;               // "GPX", "KML" or "IGC"
    std::vector<TrackPoint> points;   // every segment's, in the file's order
    std::vector<size_t> segments;     // each segment's first point: ascending, the first 0
    TrackKind kind = TrackKind::Ground;
    bool hasElevations = false;       // every point has an elevation
    bool hasTimes = false;            // every point has a time (never decreasing)
    std::vector<std::string> notes;   // what the reader set aside, for the user
    std::string bytes;                // the file as it was read, for keeping a copy
};

// The caps: a file of at most 64 MiB (a day of points every second in GPX
// takes about 15 MB) and at most a million points. Beyond them a file is
// refused unread.
constexpr size_t MostTrackBytes = size_t(64) << 20;
constexpr size_t MostTrackPoints = 1000000;

struct TrackLimits {
    size_t mostBytes = MostTrackBytes;
    size_t mostPoints = MostTrackPoints;
};

// Reads a track file (its format found from its content, and for IGC from
// its name too). False with one line "PATH: reason" in *error for a file
// that is missing or not a regular file, too large, not a track, holds no
// line of points, has points beyond the poles or not numbers, elevations
// beyond the Earth's, or times that go back.
bool ReadTrack(const std::string& path, GpsTrack* track, std::string* error, const TrackLimits& limits = {});
// The same from bytes already in memory; `name` stands for the file in
// messages and gives its extension.
bool ReadTrackBytes(const std::string& name, const std::string& bytes, GpsTrack* track, std::string* error,
                    const TrackLimits& limits = {});

// The least area in degrees that holds every point: west within -180..180,
// east above west, beyond 180 when the track crosses the antimeridian (the
// way round with the widest gap left out).
struct TrackExtent {
    double west = 0, south = 0, east = 0, north = 0;
};
TrackExtent ExtentOf(const GpsTrack& track);

// Length along the segments (metres, on a sphere; the jumps between
// segments not counted) and time from the first point to the last
// (seconds, 0 without times).
double TrackLength(const GpsTrack& track);
double TrackDuration(const GpsTrack& track);

// "a GPX track: 1234 points in 2 segments, 12.3 km, 2 h 05 min from
// 2024-05-01 10:00:00 UTC, elevations 420 to 1210 m; a ground track": what
// was read, for a tool's summary.
std::string DescribeTrack(const GpsTrack& track);

// The copy of the track kept in a map's folder: "track.gpx", "track.kml"
// or "track.igc" by its format, beside Heightmap.png.
std::string KeptTrackName(const GpsTrack& track);
// The track kept in `folder` (its path), or "" when there is none.
std::string FindKeptTrack(const std::string& folder);
// Removes every kept track in `folder` but the one named `keep` ("" for
// all): a track an earlier import kept belongs to the map it replaced. Only
// files and links are removed. Returns the names removed.
std::vector<std::string> RemoveOtherKeptTracks(const std::string& folder, const std::string& keep);
