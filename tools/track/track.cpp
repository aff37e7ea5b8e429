// Reading a track (see track.h): the file read whole within the cap, its
// format found, its points read by the format's reader (track_formats.h),
// then the checks every format gets, its extent, its figures and the copy a
// map's folder keeps.
#include "track.h"

#include "output.h"
#include "text.h"
#include "track_formats.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace {

constexpr double Pi = 3.14159265358979323846;
// The elevations a track on or over the Earth may have: from below the
// Dead Sea's shore with room for a receiver's error, to a stratospheric
// balloon's.
constexpr double LowestElevation = -1000, HighestElevation = 50000;
// The order carries meaning: KeptTrackName picks by position, and FindKeptTrack tries the names
// from the left, so a folder holding both track.gpx and track.igc yields the GPX.
constexpr const char* KeptNames[] = {"track.gpx", "track.kml", "track.igc"};

// The format must take exactly one double, since it goes straight to snprintf; text past 63
// characters is cut.
std::string Number(double v, const char* format = "%g") {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// "2024-05-01 10:00:05 UTC", for messages.
std::string TimeText(double seconds) {
    const long long whole = static_cast<long long>(std::floor(seconds));
    // Integer division rounds toward zero, so a moment before 1970 leaves a negative rest. For -1
    // second, days is 0 and rest -1; the correction makes them -1 and 86399, which is 23:59:59 on
    // 1969-12-31.
    long long days = whole / 86400, rest = whole % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970 (Howard Hinnant's algorithm).
    days += 719468;
    // An era is 400 years, or 146097 days, counted from 1 March of year 0. Subtracting 146096
    // first makes the division round down for negative days as well.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    // The small terms take out the leap days before dividing by 365, so the last day of a leap
    // year does not spill into the next year.
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months run from March as 0 to February as 11, which puts the leap day at the year's end; 153
    // is the length of March to July. For 1 May dayOfYear is 61, so mp is 307 / 153 = 2, day is 61
    // - 61 + 1 = 1 and month is 5.
    const long long mp = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the year that began the March before, so they belong to the next
    // calendar year.
    const long long year = yearOfEra + era * 400 + (month <= 2);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", year, month, day, rest / 3600,
                  rest / 60 % 60, rest % 60);
    return text;
}

// Segments without points dropped; false when no line is left.
bool TidySegments(GpsTrack* track, std::string* why) {
    std::vector<size_t> kept;
    for (size_t s = 0; s < track->segments.size(); ++s) {
        const size_t end = s + 1 < track->segments.size() ? track->segments[s + 1] : track->points.size();
        // A segment that ends where it starts has no points. With 9 points, starts {0, 5, 5}
        // become {0, 5}: the first 5 ends at 5 and goes, the second runs to 9 and stays. The
        // points themselves are not touched.
        if (end > track->segments[s] && (kept.empty() || kept.back() != track->segments[s]))
            kept.push_back(track->segments[s]);
    }
    track->segments = kept;
    if (track->points.size() < 2) {
        *why = track->points.empty() ? "holds no track points" : "holds a single point: no line to follow";
        return false;
    }
    return true;
}

// Coordinates on the Earth and elevations it has.
bool CheckPoints(const GpsTrack& track, std::string* why) {
    for (size_t i = 0; i < track.points.size(); ++i) {
        const TrackPoint& p = track.points[i];
        const std::string at = "point " + std::to_string(i + 1);
        // This has to come before the range tests: comparisons with NaN are false, so a NaN
        // coordinate would pass them.
        if (!std::isfinite(p.latitude) || !std::isfinite(p.longitude)) {
            *why = at + " has coordinates that are not numbers";
            return false;
        }
        if (std::fabs(p.latitude) > 90) {
            *why = at + " lies beyond the poles (latitude " + Number(p.latitude) + ")";
            return false;
        }
        if (std::fabs(p.longitude) > 180) {
            *why = at + " has longitude " + Number(p.longitude) + ", beyond -180..180";
            return false;
        }
        // NaN stands for a missing elevation and is accepted while hasElevations is false, as it
        // still is here for GPX and KML, whose flags CheckSeries sets later. Infinity is refused
        // either way.
        if (std::isinf(p.elevation) || (std::isnan(p.elevation) && track.hasElevations)) {
            *why = at + " has an elevation that is not a number";
            return false;
        }
        // A missing elevation gets through, since both comparisons are false for NaN.
        if (p.elevation < LowestElevation || p.elevation > HighestElevation) {
            *why = at + "'s elevation " + Number(p.elevation) + " m is beyond any on or over the Earth";
            return false;
        }
        // NaN is let through as a missing time; CheckSeries decides what becomes of it.
        if (std::isinf(p.time)) {
            *why = at + " has a time that is not a time";
            return false;
        }
    }
    return true;
}

// Elevations and times are used only where every point has them; times must
// never go back.
bool CheckSeries(GpsTrack* track, std::string* why) {
    size_t elevations = 0, times = 0;
    for (const TrackPoint& p : track->points) {
        elevations += !std::isnan(p.elevation);
        times += !std::isnan(p.time);
    }
    const size_t n = track->points.size();
    const auto partly = [&](size_t count, const char* what) {
        track->notes.push_back(std::string(what) + " set aside: only " + std::to_string(count) + " of the " +
                               std::to_string(n) + " points have one");
    };
    // A count of 0 needs no note, as the file simply has none; the note is for a series that some
    // points have and others lack.
    if (elevations > 0 && elevations < n)
        partly(elevations, "elevations");
    if (times > 0 && times < n)
        partly(times, "times");
    // The IGC reader has set its own flags; the others get theirs here. TidySegments has already
    // required two points, so a count of 0 cannot equal n.
    if (track->format != "IGC") {
        track->hasElevations = elevations == n;
        track->hasTimes = times == n;
    }
    // Clears the leftovers of a partial series, so that a false flag means NaN in every point.
    for (TrackPoint& p : track->points) {
        if (!track->hasElevations)
            p.elevation = NAN;
        if (!track->hasTimes)
            p.time = NAN;
    }
    if (!track->hasTimes)
        return true;
    // Equal times pass, and the comparison runs across segment boundaries too.
    for (size_t i = 1; i < n; ++i)
        if (track->points[i].time < track->points[i - 1].time) {
            *why = "times go back at point " + std::to_string(i + 1) + " (" + TimeText(track->points[i].time) +
                   " after " + TimeText(track->points[i - 1].time) + ")";
            return false;
        }
    return true;
}

// The name alone is enough, so a file named .igc with other content goes to the IGC reader and
// gets that reader's message.
bool LooksLikeIgc(const std::string& name, const std::string& bytes) {
    if (EndsWith(Lower(name), ".igc"))
        return true;
    // An A record (the recorder's maker and serial) and a fix somewhere.
    return bytes.size() >= 4 && bytes[0] == 'A' && bytes.find("\nB") != std::string::npos;
}

std::string ExtensionOf(const std::string& name) {
    const size_t slash = name.find_last_of("/\\"), dot = name.rfind('.');
    // A dot before the last slash belongs to a folder: "maps.v2/track" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return Lower(name.substr(dot));
}

// Great-circle metres between two points (on a sphere of the Earth's mean
// radius): for figures, never for a map's edges.
double Metres(const TrackPoint& a, const TrackPoint& b) {
    const double toRadians = Pi / 180;
    const double dLat = (b.latitude - a.latitude) * toRadians, dLon = (b.longitude - a.longitude) * toRadians;
    // The haversine formula, which keeps its precision for points close together. The antimeridian
    // needs no special case: from 179.95 to -179.95 dLon is -359.9 degrees, and the squared sine
    // of its half equals that for 0.1 degrees.
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(a.latitude * toRadians) * std::cos(b.latitude * toRadians) * std::sin(dLon / 2) *
                         std::sin(dLon / 2);
    // Rounding can lift the root a hair above 1 for points on opposite sides of the Earth, where
    // asin would give NaN.
    return 2 * 6371008.8 * std::asin(std::min(1.0, std::sqrt(h)));
}

bool IsFileOrLink(const std::string& path) {
#ifdef _WIN32
    struct _stat64 info;
    return _stat64(path.c_str(), &info) == 0 && (info.st_mode & _S_IFREG) != 0;
#else
    struct stat info;
    // lstat looks at the link itself, so a link whose target is gone still counts.
    return lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
#endif
}

}  // namespace

double SecondsOfDate(int year, int month, int day, int hour, int minute, double second) {
    // Days since 1970 of a civil date (Howard Hinnant's algorithm).
    const long long y = year - (month <= 2);
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yearOfEra = y - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const long long days = era * 146097 + dayOfEra - 719468;
    return days * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

bool ReadTrackBytes(const std::string& name, const std::string& bytes, GpsTrack* track, std::string* error,
                    const TrackLimits& limits) {
    *track = GpsTrack();
    std::string why;
    // The size is tested first, so no parser sees bytes over the cap. The comma expression stores
    // the reason and yields false.
    const bool read = bytes.size() > limits.mostBytes
                          ? (why = "larger than " + std::to_string(limits.mostBytes >> 20) +
                                   " MB, the most a track file may be", false)
                      : LooksLikeIgc(name, bytes) ? ReadIgcTrack(bytes, track, limits, &why)
                                                  : ReadVectorTrack(bytes, ExtensionOf(name), track, limits, &why);
    // The order matters: CheckSeries relies on the two points TidySegments demands. The chain
    // stops at the first failure, so why holds that one's reason, and the track is emptied so that
    // a caller gets no half-read one.
    if (!read || !TidySegments(track, &why) || !CheckPoints(*track, &why) || !CheckSeries(track, &why)) {
        *error = name + ": " + PrintableText(why, 300);
        *track = GpsTrack();
        return false;
    }
    track->bytes = bytes;
    return true;
}

bool ReadTrack(const std::string& path, GpsTrack* track, std::string* error, const TrackLimits& limits) {
    if (!CheckRegularInput(path, error))
        return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    // Read in pieces up to one byte beyond the cap: a file of gigabytes is
    // refused after the cap, never read whole (and one that grows while it
    // is read is refused too).
    std::string bytes;
    char piece[1 << 16];
    bool failed = false;
    // The loop ends once the size passes the cap, by at most one piece; ReadTrackBytes then
    // refuses the bytes for their size.
    while (bytes.size() <= limits.mostBytes) {
        const size_t n = std::fread(piece, 1, sizeof piece, file);
        bytes.append(piece, n);
        // A short read means either the end of the file or an error, and ferror tells them apart.
        if (n < sizeof piece) {
            failed = std::ferror(file) != 0;
            break;
        }
    }
    std::fclose(file);
    if (failed) {
        *error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    return ReadTrackBytes(path, bytes, track, error, limits);
}

TrackExtent ExtentOf(const GpsTrack& track) {
    TrackExtent e;
    if (track.points.empty())
        return e;
    e.south = e.north = track.points[0].latitude;
    std::vector<double> longitudes;
    longitudes.reserve(track.points.size());
    for (const TrackPoint& p : track.points) {
        e.south = std::min(e.south, p.latitude);
        e.north = std::max(e.north, p.latitude);
        longitudes.push_back(p.longitude);
    }
    std::sort(longitudes.begin(), longitudes.end());
    // The widest gap between neighbouring longitudes, the one round the back
    // of the Earth (from the last to the first) among them, is left out.
    double widest = longitudes.front() + 360 - longitudes.back();
    e.west = longitudes.front();
    e.east = longitudes.back();
    // With longitudes -179, 178 and 179 the gap round the back is 2 degrees, but the one from -179
    // to 178 is 357. West becomes 178 and east -179 + 360 = 181. On a tie the plain range from
    // least to greatest stays.
    for (size_t i = 1; i < longitudes.size(); ++i)
        if (longitudes[i] - longitudes[i - 1] > widest) {
            widest = longitudes[i] - longitudes[i - 1];
            e.west = longitudes[i];
            e.east = longitudes[i - 1] + 360;
        }
    return e;
}

double TrackLength(const GpsTrack& track) {
    double metres = 0;
    for (size_t s = 0; s < track.segments.size(); ++s) {
        const size_t end = s + 1 < track.segments.size() ? track.segments[s + 1] : track.points.size();
        // Starting one past the segment's first point leaves out the jump from the segment before:
        // starts {0, 3} with 5 points sum the steps 0-1, 1-2 and 3-4.
        for (size_t i = track.segments[s] + 1; i < end; ++i)
            metres += Metres(track.points[i - 1], track.points[i]);
    }
    return metres;
}

double TrackDuration(const GpsTrack& track) {
    // Pauses between segments count, unlike in TrackLength.
    return track.hasTimes && !track.points.empty() ? track.points.back().time - track.points.front().time : 0;
}

std::string DescribeTrack(const GpsTrack& track) {
    const size_t segments = track.segments.size();
    std::string text = (track.format == "IGC" ? "an " : "a ") + track.format + " track: " + std::to_string(track.points.size()) + " points";
    if (segments > 1)
        text += " in " + std::to_string(segments) + " segments";
    const double length = TrackLength(track);
    text += ", " + (length >= 1000 ? Number(length / 1000, "%.1f") + " km" : Number(length, "%.0f") + " m");
    if (track.hasTimes) {
        // Rounded to whole seconds before being split, so the parts agree: 3599.6 s becomes 3600
        // and reads "1 h 00 min", not "59 min 60 s".
        const long long seconds = static_cast<long long>(std::llround(TrackDuration(track)));
        char time[64];
        if (seconds >= 3600)
            std::snprintf(time, sizeof time, "%lld h %02lld min", seconds / 3600, seconds / 60 % 60);
        else
            std::snprintf(time, sizeof time, "%lld min %02lld s", seconds / 60, seconds % 60);
        text += std::string(", ") + time + " from " + TimeText(track.points.front().time);
    } else {
        text += ", no times";
    }
    if (track.hasElevations) {
        // Needs at least one point, which any track accepted by ReadTrackBytes has.
        double low = track.points[0].elevation, high = low;
        for (const TrackPoint& p : track.points) {
            low = std::min(low, p.elevation);
            high = std::max(high, p.elevation);
        }
        text += ", elevations " + Number(low, "%.0f") + " to " + Number(high, "%.0f") + " m";
    } else {
        text += ", no elevations";
    }
    text += track.kind == TrackKind::Flight ? "; a flight" : "; a ground track";
    return text;
}

std::string KeptTrackName(const GpsTrack& track) {
    return track.format == "IGC" ? KeptNames[2] : track.format == "KML" ? KeptNames[1] : KeptNames[0];
}

std::string FindKeptTrack(const std::string& folder) {
    for (const char* name : KeptNames) {
        const std::string path = folder + "/" + name;
        std::string error;
        // The error text is dropped, because a name that is absent just means trying the next.
        if (CheckRegularInput(path, &error))
            return path;
    }
    return "";
}

std::vector<std::string> RemoveOtherKeptTracks(const std::string& folder, const std::string& keep) {
    std::vector<std::string> removed;
    for (const char* name : KeptNames) {
        const std::string path = folder + "/" + name;
        // The type is checked first because remove can also delete an empty directory on POSIX
        // systems. A file that could not be removed is left out of the result.
        if (name != keep && IsFileOrLink(path) && std::remove(path.c_str()) == 0)
            removed.push_back(name);
    }
    return removed;
}
