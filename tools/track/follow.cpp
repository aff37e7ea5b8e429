// The track on the map and the follow camera (see follow.h). Everything is
// worked out from the way's length: the marker's place along it, the way
// averaged either side of the marker (a triangular window, so GPS noise
// averages out and stops leave the direction defined), the direction of
// travel as the chord of that average, and a camera heading that eases
// toward it within the turning rate. The camera's height is the marker's
// plus `above`, lifted where the ground around the camera would come
// nearer than the clearance; the lift is spread before and after at the
// climbing rate (the upper envelope of cones over the ground), so the
// camera rises smoothly ahead of a ridge instead of jumping at it.
#include "follow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double ToRadians = Pi / 180;

// The points either side of each point averaged for its smoothed place.
constexpr size_t SmoothedPoints = 4;

// The way: the points, each one's distance along the way, and where
// segments start. The distances are measured along the points averaged
// with SmoothedPoints either side (fewer near a segment's ends, as many
// before as after, so the ends stay where they are and evenly spaced
// points on a line stay on it): a receiver's noise would otherwise add
// length where the walker only stood or went straight.
struct Way {
    const MapTrack& track;
    std::vector<MapTrackPoint> smooth;
    std::vector<double> along;
    std::vector<char> starts;
    double length = 0;

    explicit Way(const MapTrack& t)
        : track(t), smooth(t.points), along(t.points.size(), 0), starts(t.points.size(), 0) {
        for (size_t s : t.segments)
            if (s < starts.size())
                starts[s] = 1;
        Smooth();
        for (size_t i = 1; i < t.points.size(); ++i) {
            const MapTrackPoint &a = smooth[i - 1], &b = smooth[i];
            along[i] = along[i - 1] + (starts[i] ? 0 : std::hypot(b.x - a.x, b.y - a.y));
        }
        length = along.empty() ? 0 : along.back();
    }

    void Smooth() {
        const size_t n = track.points.size();
        for (size_t first = 0; first < n;) {
            size_t end = first + 1;
            while (end < n && !starts[end])
                ++end;
            for (size_t i = first; i < end; ++i) {
                const size_t reach = std::min({SmoothedPoints, i - first, end - 1 - i});
                MapTrackPoint sum;
                sum.x = sum.y = sum.z = 0;
                for (size_t j = i - reach; j <= i + reach; ++j) {
                    sum.x += track.points[j].x;
                    sum.y += track.points[j].y;
                    sum.z += track.points[j].z;
                }
                smooth[i].x = sum.x / double(2 * reach + 1);
                smooth[i].y = sum.y / double(2 * reach + 1);
                smooth[i].z = sum.z / double(2 * reach + 1);
            }
            first = end;
        }
    }

    // Whether points i and i + 1 are joined by a line.
    bool Joined(size_t i) const { return i + 1 < starts.size() && !starts[i + 1]; }

    // The point at `distance` along the way (clamped to it): as recorded,
    // or on the smoothed way.
    MapTrackPoint At(double distance, size_t* passed = nullptr, bool smoothed = false) const {
        const std::vector<MapTrackPoint>& points = smoothed ? smooth : track.points;
        const size_t n = along.size();
        size_t i = size_t(std::upper_bound(along.begin(), along.end(), distance) - along.begin());
        i = i == 0 ? 0 : i - 1;
        MapTrackPoint p = points[i];
        if (passed != nullptr)
            *passed = i + 1;
        if (i + 1 < n && Joined(i) && along[i + 1] > along[i]) {
            const double f = std::min(1.0, (distance - along[i]) / (along[i + 1] - along[i]));
            const MapTrackPoint& q = points[i + 1];
            p.x += (q.x - p.x) * f;
            p.y += (q.y - p.y) * f;
            p.z += (q.z - p.z) * f;
            p.time += (q.time - p.time) * f;
        }
        return p;
    }
};

Marker MakeMarker(const Way& way, const GroundHeights& ground, const MapTrackPoint& p, double along, size_t passed) {
    Marker m;
    m.x = p.x;
    m.y = p.y;
    const double floor = ground(p.x, p.y);
    m.z = way.track.flight ? std::max(p.z, floor) : floor;
    m.trackTime = p.time;
    m.along = along;
    m.passed = passed;
    return m;
}

Marker MarkerAlong(const Way& way, const GroundHeights& ground, double distance) {
    distance = std::min(way.length, std::max(0.0, distance));
    size_t passed = 0;
    const MapTrackPoint p = way.At(distance, &passed);
    return MakeMarker(way, ground, p, distance, passed);
}

Marker MarkerWhen(const Way& way, const GroundHeights& ground, double seconds) {
    const std::vector<MapTrackPoint>& points = way.track.points;
    const double end = points.back().time;
    seconds = std::min(end, std::max(0.0, seconds));
    size_t i = size_t(std::upper_bound(points.begin(), points.end(), seconds,
                                       [](double t, const MapTrackPoint& p) { return t < p.time; }) -
                      points.begin());
    i = i == 0 ? 0 : i - 1;
    MapTrackPoint p = points[i];
    double along = way.along[i];
    if (way.Joined(i) && points[i + 1].time > points[i].time) {
        const double f = (seconds - points[i].time) / (points[i + 1].time - points[i].time);
        const MapTrackPoint& q = points[i + 1];
        p.x += (q.x - p.x) * f;
        p.y += (q.y - p.y) * f;
        p.z += (q.z - p.z) * f;
        along += (way.along[i + 1] - along) * f;
    }
    p.time = seconds;  // waiting between segments: the moment, not the point's
    return MakeMarker(way, ground, p, along, i + 1);
}

// The way averaged over `reach` either side of `distance`, with weights
// falling linearly to 0 at the ends.
MapTrackPoint Averaged(const Way& way, double distance, double reach) {
    constexpr int Steps = 16;
    MapTrackPoint sum;
    sum.x = sum.y = sum.z = 0;
    double weights = 0;
    for (int j = -Steps; j <= Steps; ++j) {
        const double w = Steps + 1 - std::abs(j);
        const MapTrackPoint p = way.At(std::min(way.length, std::max(0.0, distance + reach * j / Steps)), nullptr, true);
        sum.x += w * p.x;
        sum.y += w * p.y;
        sum.z += w * p.z;
        weights += w;
    }
    sum.x /= weights;
    sum.y /= weights;
    sum.z /= weights;
    return sum;
}

// The direction of travel at `distance` (degrees, the viewer's heading),
// from the chord of the averaged way; false where the way has no length
// there.
bool TravelHeading(const Way& way, double distance, double reach, double* heading) {
    const MapTrackPoint a = Averaged(way, distance - reach / 2, reach), b = Averaged(way, distance + reach / 2, reach);
    const double dx = b.x - a.x, dy = b.y - a.y;
    if (!(std::hypot(dx, dy) > 1e-6 * std::max(1.0, reach)))
        return false;
    *heading = std::atan2(dy, dx) / ToRadians;
    return true;
}

double Wrap180(double degrees) {
    degrees = std::fmod(degrees, 360.0);
    if (degrees > 180)
        degrees -= 360;
    if (degrees <= -180)
        degrees += 360;
    return degrees;
}

bool Within(double v, double lo, double hi) {
    return std::isfinite(v) && v >= lo && v <= hi;
}

std::string CheckOptions(const FollowOptions& o, const MapTrack& track) {
    if (!Within(o.behind, 0.01, 1e6) || !Within(o.above, 0, 1e6))
        return "the camera's distance behind wants 0.01 to a million samples and its height 0 to a million";
    if (!Within(o.side, -360, 360) || !Within(o.smoothing, 0, 1e6) || !Within(o.clearance, 0, 1e4) ||
        !Within(o.climbRate, 0, 1e6) || !Within(o.settle, 0, 3600))
        return "the camera's side, smoothing, clearance, climbing rate or settling time is out of range";
    if (!Within(o.turnRate, 0.01, 3600))
        return "the turning rate wants 0.01 to 3600 degrees a second";
    if (!Within(o.fps, 0.01, 1000))
        return "the frame rate wants 0.01 to 1000 frames a second";
    if (o.speedup != 0) {
        if (!track.hasTimes)
            return "the track has no times: give the film's duration instead of a speed";
        if (!Within(o.speedup, 1e-3, 1e6))
            return "the speed wants 0.001 to a million times real time";
    } else if (!Within(o.duration, 1e-3, 1e7)) {
        return "the film's duration wants 0.001 to 10 million seconds";
    }
    return "";
}

// The highest ground near the camera (its position, a ring round it, and
// the way from the camera of the frame before), so that the eye keeps its
// clearance between frames too.
double GroundNear(const GroundHeights& ground, double x, double y, double lastX, double lastY) {
    constexpr double Ring = 2;  // samples
    double high = std::max(ground(x, y), ground((x + lastX) / 2, (y + lastY) / 2));
    for (int k = 0; k < 8; ++k)
        high = std::max(high, ground(x + Ring * std::cos(k * Pi / 4), y + Ring * std::sin(k * Pi / 4)));
    return high;
}

}  // namespace

bool PlaceTrack(const GpsTrack& track, const MapInfo& info, const GroundHeights& ground, MapTrack* placed,
                std::string* error) {
    *placed = MapTrack();
    if (!info.hasCorners || info.unplaceable || !(info.metresPerStep > 0)) {
        *error = "the map does not say where it lies on the Earth (no terrain.json from terrain-import): "
                 "a track cannot be placed on it";
        return false;
    }
    placed->segments = track.segments;
    placed->hasTimes = track.hasTimes;
    bool flight = track.kind == TrackKind::Flight;
    size_t onMap = 0;
    std::vector<double> above;  // metres above the ground, points with elevations
    for (size_t i = 0; i < track.points.size(); ++i) {
        const TrackPoint& p = track.points[i];
        MapTrackPoint q;
        if (!PlaceOnMap(info, p.latitude, p.longitude, &q.x, &q.y)) {
            char text[160];
            std::snprintf(text, sizeof text, " of the track (%.5f, %.5f) lies far off the map", p.latitude,
                          p.longitude);
            *error = "point " + std::to_string(i + 1) + text;
            return false;
        }
        onMap += q.x >= 0 && q.y >= 0 && q.x <= info.width - 1 && q.y <= info.height - 1;
        q.time = track.hasTimes ? p.time - track.points.front().time : 0;
        const double floor = ground(q.x, q.y);
        q.z = track.hasElevations ? StepsOfMetres(info, p.elevation) : floor;
        if (track.hasElevations)
            above.push_back((q.z - floor) * info.metresPerStep);
        placed->points.push_back(q);
    }
    if (onMap == 0) {
        *error = "no point of the track lies on the map";
        return false;
    }
    if (onMap < track.points.size())
        placed->notes.push_back(std::to_string(track.points.size() - onMap) + " points of the track lie off the map");
    if (!above.empty()) {
        std::nth_element(above.begin(), above.begin() + above.size() / 2, above.end());
        const double median = above[above.size() / 2];
        if (!flight && median >= FlightAboveGround) {
            flight = true;
            char text[160];
            std::snprintf(text, sizeof text, "its points lie %.0f m above the ground on the median: drawn as a flight",
                          median);
            placed->notes.push_back(text);
        }
    } else if (flight) {
        placed->notes.push_back("a flight without altitudes: drawn on the ground");
        flight = false;
    }
    placed->flight = flight;
    size_t lifted = 0;
    for (MapTrackPoint& q : placed->points) {
        const double floor = ground(q.x, q.y);
        if (!flight)
            q.z = floor;
        else if (q.z < floor) {
            q.z = floor;
            ++lifted;
        }
    }
    if (lifted > 0)
        placed->notes.push_back(std::to_string(lifted) + " points recorded under the ground lifted onto it");
    return true;
}

FollowOptions DefaultFollow(const MapInfo& info, bool flight) {
    FollowOptions o;
    if (info.metresPerSample > 0 && info.metresPerStep > 0) {
        o.behind = std::max(8.0, (flight ? 250 : 200) / info.metresPerSample);
        o.above = (flight ? 60 : 100) / info.metresPerStep;
    }
    return o;
}

Marker MarkerAt(const MapTrack& track, const GroundHeights& ground, double fraction) {
    const Way way(track);
    fraction = std::min(1.0, std::max(0.0, fraction));
    return track.hasTimes ? MarkerWhen(way, ground, fraction * track.points.back().time)
                          : MarkerAlong(way, ground, fraction * way.length);
}

Marker MarkerAtTime(const MapTrack& track, const GroundHeights& ground, double seconds) {
    return MarkerWhen(Way(track), ground, seconds);
}

bool FollowTrack(const MapTrack& track, const GroundHeights& ground, const FollowOptions& o,
                 std::vector<FollowFrame>* frames, std::string* error) {
    frames->clear();
    if (track.points.size() < 2) {
        *error = "a track of fewer than two points cannot be followed";
        return false;
    }
    const std::string wrong = CheckOptions(o, track);
    if (!wrong.empty()) {
        *error = wrong;
        return false;
    }
    const double span = track.hasTimes ? track.points.back().time : 0;
    const double count = o.speedup > 0 ? std::floor(span * o.fps / o.speedup) + 1 : std::round(o.duration * o.fps);
    if (!(count <= double(MostFollowFrames))) {
        *error = "the film would have more than " + std::to_string(MostFollowFrames) + " frames";
        return false;
    }
    const size_t n = std::max<size_t>(2, size_t(count));
    const Way way(track);
    const double reach = o.smoothing > 0 ? o.smoothing : std::max(2.0, o.behind / 2);
    const double dt = 1 / o.fps, turnStep = o.turnRate * dt;
    const double ease = o.settle > 0 ? 1 - std::exp(-dt / o.settle) : 1;
    const double climb = o.climbRate > 0 ? o.climbRate : std::max(10.0, o.above);
    frames->resize(n);
    // The marker and the smoothed way at each frame.
    for (size_t k = 0; k < n; ++k) {
        FollowFrame& f = (*frames)[k];
        f.marker = o.speedup > 0 ? MarkerWhen(way, ground, k * o.speedup / o.fps)
                                 : track.hasTimes ? MarkerWhen(way, ground, span * k / (n - 1))
                                                  : MarkerAlong(way, ground, way.length * k / (n - 1));
        const MapTrackPoint look = Averaged(way, f.marker.along, reach);
        f.lookX = look.x;
        f.lookY = look.y;
        f.lookZ = track.flight ? look.z : ground(look.x, look.y);
    }
    // The camera's heading: the first direction the way has (north where
    // it has none), then eased toward the direction of travel, within the
    // turning rate.
    double travel = 270;
    for (size_t k = 0; k < n && !TravelHeading(way, (*frames)[k].marker.along, reach, &travel); ++k) {
    }
    double heading = travel - o.side;
    for (size_t k = 0; k < n; ++k) {
        FollowFrame& f = (*frames)[k];
        if (TravelHeading(way, f.marker.along, reach, &travel)) {
            const double turn = Wrap180(travel - o.side - heading) * ease;
            heading += std::max(-turnStep, std::min(turnStep, turn));
        }
        heading = Wrap180(heading);
        f.heading = heading < 0 ? heading + 360 : heading;
        f.cameraX = f.lookX - o.behind * std::cos(heading * ToRadians);
        f.cameraY = f.lookY - o.behind * std::sin(heading * ToRadians);
    }
    // Heights: the smoothed way's plus `above`, and at least the envelope of
    // the ground near the camera spread at the climbing rate.
    std::vector<double> floor(n);
    for (size_t k = 0; k < n; ++k) {
        const FollowFrame& f = (*frames)[k];
        const FollowFrame& last = (*frames)[k == 0 ? 0 : k - 1];
        floor[k] = GroundNear(ground, f.cameraX, f.cameraY, last.cameraX, last.cameraY) + o.clearance;
    }
    const double fall = climb * dt;
    for (size_t k = 1; k < n; ++k)
        floor[k] = std::max(floor[k], floor[k - 1] - fall);
    for (size_t k = n - 1; k-- > 0;)
        floor[k] = std::max(floor[k], floor[k + 1] - fall);
    for (size_t k = 0; k < n; ++k) {
        FollowFrame& f = (*frames)[k];
        f.cameraZ = std::max(f.lookZ + o.above, floor[k]);
    }
    return true;
}
