// Flights: path files, the curve through keyframes, orbits.
#include "flight.h"

#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Parses one number token in full; false for anything else or a non-finite value.
bool Number(const std::string& token, double* value) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(token.c_str(), &end);
    if (end == token.c_str() || *end != '\0' || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// Cubic Hermite on [0, 1]: values p0, p1 and tangents (already scaled by the
// segment's length) m0, m1. At s = 0 it is p0 exactly.
double Hermite(double p0, double p1, double m0, double m1, double s) {
    const double s2 = s * s, s3 = s2 * s;
    return (2 * s3 - 3 * s2 + 1) * p0 + (s3 - 2 * s2 + s) * m0 + (-2 * s3 + 3 * s2) * p1 + (s3 - s2) * m1;
}

Camera FromKeyframe(const Keyframe& k) {
    Camera c;
    c.x = static_cast<float>(k.x);
    c.y = static_cast<float>(k.y);
    c.heading = static_cast<float>(k.heading);
    c.pitch = static_cast<float>(k.pitch);
    c.eye = static_cast<float>(k.eye);
    c.look = k.look;
    c.lookX = k.lookX;
    c.lookY = k.lookY;
    c.lookZ = k.lookZ;
    return c;
}

}  // namespace

// Lines of a path file are at most this long: a file of endless bytes is
// refused at its first line instead of read whole.
constexpr size_t MostLineLength = 4096;

bool ReadPath(const std::string& path, std::vector<Keyframe>* keys, std::string* error, bool* unreadable,
              bool altitudes) {
    *unreadable = false;
    // A FIFO or device would block or never end: refused before opening.
    if (!CheckRegularInput(path, error)) {
        *unreadable = true;
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = path + ": cannot read the path file: " + std::strerror(errno);
        *unreadable = true;
        return false;
    }
    keys->clear();
    std::string line;
    int number = 0;
    const char* names[6] = {"time", "x", "y", "heading", "pitch", "height"};
    bool anyGeo = false;
    for (;;) {
        line.clear();
        int c = 0;
        while ((c = file.get()) != EOF && c != '\n' && line.size() <= MostLineLength)
            line.push_back(char(c));
        if (c == EOF && line.empty())
            break;
        ++number;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (line.size() > MostLineLength) {
            *error = where + "a line longer than " + std::to_string(MostLineLength) + " bytes: not a path file";
            return false;
        }
        if (line.find('\0') != std::string::npos) {
            *error = where + "a NUL byte: not a path file";
            return false;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);  // a UTF-8 byte-order mark, as some editors write
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> tokens;
        std::string token;
        while (words >> token)
            tokens.push_back(token);
        if (tokens.empty())
            continue;
        // "at TX TY [TZ]" (or "at geo LAT LON [ALTITUDE]") after the
        // numbers: a point to look at.
        double look[3] = {0, 0, NAN};
        const auto at = std::find(tokens.begin(), tokens.end(), "at");
        const bool looks = at != tokens.end();
        const bool lookGeo = looks && at + 1 != tokens.end() && *(at + 1) == "geo";
        if (looks) {
            const auto first = at + (lookGeo ? 2 : 1);
            size_t given = size_t(tokens.end() - first);
            for (size_t i = 0; i < given && given >= 2 && given <= 3; ++i)
                if (!Number(*(first + long(i)), &look[i]) || std::fabs(look[i]) > 1e7)
                    given = 0;
            if (given < 2 || given > 3 || (lookGeo && !(std::fabs(look[0]) <= 90 && std::fabs(look[1]) <= 360))) {
                *error = where + (lookGeo ? "'at geo' wants the place to look at, LAT LON [ALTITUDE] (degrees, metres "
                                            "above the sea)"
                                          : "'at' wants the point to look at, TX TY [TZ]");
                return false;
            }
            tokens.erase(at, tokens.end());
        }
        // "SECONDS geo LAT LON BEARING PITCH ALTITUDE": the camera in degrees,
        // a compass bearing and metres above the sea.
        const bool geo = tokens.size() > 1 && tokens[1] == "geo";
        if (geo) {
            tokens.erase(tokens.begin() + 1);
            if (tokens.size() != 6) {
                *error = where + "a 'geo' line wants SECONDS geo LAT LON BEARING PITCH ALTITUDE (degrees, a compass "
                                 "bearing, metres above the sea), not " + std::to_string(tokens.size()) + " numbers";
                return false;
            }
        }
        if (!keys->empty() && keys->back().look != looks) {
            *error = where + "a point to look at ('at TX TY [TZ]') on every keyframe or on none";
            return false;
        }
        if (tokens.size() != 5 && tokens.size() != 6) {
            *error = where + "wants five or six numbers, SECONDS X Y HEADING PITCH [HEIGHT], not " +
                     std::to_string(tokens.size());
            return false;
        }
        double v[6] = {0, 0, 0, 0, 0, ViewerEye};
        for (int i = 0; i < int(tokens.size()); ++i)
            if (!Number(tokens[size_t(i)], &v[i])) {
                *error = where + "the " + names[i] + " '" + tokens[size_t(i)] + "' is not a finite number";
                return false;
            }
        if (std::fabs(v[1]) > 1e7 || std::fabs(v[2]) > 1e7 || std::fabs(v[3]) > 1e7 || v[0] > 1e6) {
            *error = where + "numbers out of range (positions and headings within 1e7, times within 1e6 s)";
            return false;
        }
        if (geo && !(std::fabs(v[1]) <= 90 && std::fabs(v[2]) <= 360)) {
            *error = where + "the latitude and longitude " + tokens[1] + " " + tokens[2] +
                     " are beyond -90..90 and -360..360";
            return false;
        }
        if (altitudes || geo || anyGeo ? !(std::fabs(v[5]) <= 1e7) : !(v[5] >= 0 && v[5] <= MostEyeHeight)) {
            *error = where + "the height " + tokens[5] + " is beyond 0.." + std::to_string(int(MostEyeHeight)) +
                     " (the eye above the ground, in height units)";
            return false;
        }
        if (std::fabs(v[4]) > 90) {
            *error = where + "the pitch " + tokens[4] + " is beyond -90..90 (positive looks down, as in the viewer)";
            return false;
        }
        if (keys->empty() && v[0] != 0) {
            *error = where + "the first keyframe's time must be 0, not " + tokens[0];
            return false;
        }
        if (!keys->empty() && !(v[0] > keys->back().time)) {
            *error = where + "time " + tokens[0] + " does not come after the previous keyframe's";
            return false;
        }
        keys->push_back(
            {v[0], v[1], v[2], v[3], v[4], v[5], tokens.size() == 6, looks, look[0], look[1], look[2], number});
        keys->back().geo = geo;
        keys->back().lookGeo = lookGeo;
        anyGeo = anyGeo || geo;
    }
    // A geo line makes every height an altitude: lines read before it that
    // were checked as heights above the ground were within 0..10000 anyway.
    if (file.bad()) {
        *error = path + ": cannot read the path file";
        *unreadable = true;
        return false;
    }
    if (keys->size() < 2) {
        *error = path + ": a path needs at least two keyframes, it has " + std::to_string(keys->size());
        return false;
    }
    return true;
}

Camera CameraOnPath(const std::vector<Keyframe>& keys, double t) {
    const size_t n = keys.size();
    if (!(t > keys.front().time))
        return FromKeyframe(keys.front());
    if (t >= keys.back().time)
        return FromKeyframe(keys.back());
    // The segment [k, k + 1] holding t.
    size_t k = 0;
    while (k + 2 < n && keys[k + 1].time <= t)
        ++k;
    if (keys[k].time == t)
        return FromKeyframe(keys[k]);
    const Keyframe& a = keys[k];
    const Keyframe& b = keys[k + 1];
    const double h = b.time - a.time;
    const double s = (t - a.time) / h;
    // Tangents per second at a and b, scaled to the segment.
    const auto tangent = [&](size_t i, double Keyframe::*field) {
        const size_t lo = i > 0 ? i - 1 : i, hi = i + 1 < n ? i + 1 : i;
        return (keys[hi].*field - keys[lo].*field) / (keys[hi].time - keys[lo].time) * h;
    };
    const auto value = [&](double Keyframe::*field) {
        return Hermite(a.*field, b.*field, tangent(k, field), tangent(k + 1, field), s);
    };
    Camera c;
    c.x = static_cast<float>(value(&Keyframe::x));
    c.y = static_cast<float>(value(&Keyframe::y));
    c.heading = static_cast<float>(value(&Keyframe::heading));
    c.pitch = static_cast<float>(std::min(90.0, std::max(-90.0, value(&Keyframe::pitch))));
    c.eye = static_cast<float>(std::min(MostEyeHeight, std::max(0.0, value(&Keyframe::eye))));
    // The point looked at follows the same curve (its height, where given,
    // too; NaN stays NaN: the ground under the point).
    c.look = a.look;
    if (c.look) {
        c.lookX = value(&Keyframe::lookX);
        c.lookY = value(&Keyframe::lookY);
        c.lookZ = value(&Keyframe::lookZ);
    }
    return c;
}

long long PathFrames(const std::vector<Keyframe>& keys, int fps) {
    return static_cast<long long>(std::floor(keys.back().time * fps + 1e-6)) + 1;
}

Camera PathCamera(const std::vector<Keyframe>& keys, int fps, long long frame) {
    // The first keyframe not before this frame; a frame that falls on it (up
    // to rounding of i / fps) shows it exactly.
    const double i = double(frame);
    const auto next = std::lower_bound(keys.begin(), keys.end(), i,
                                       [fps](const Keyframe& k, double at) { return k.time * fps < at - 1e-6; });
    if (next != keys.end() && std::fabs(next->time * fps - i) <= 1e-6)
        return FromKeyframe(*next);
    return CameraOnPath(keys, i / fps);
}

Camera OrbitCamera(double cx, double cy, double radius, double pitch, double height, long long frames,
                   long long frame) {
    const double degrees = 3.14159265358979323846 / 180;
    const double a = 360.0 * double(frame) / double(frames);
    Camera c;
    c.x = static_cast<float>(cx + radius * std::cos(a * degrees));
    c.y = static_cast<float>(cy + radius * std::sin(a * degrees));
    c.heading = static_cast<float>(180 + a);
    c.pitch = static_cast<float>(pitch);
    c.eye = static_cast<float>(height);
    return c;
}
