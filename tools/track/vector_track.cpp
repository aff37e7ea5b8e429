// GPX and KML tracks through GDAL's vector drivers, opened from a copy of
// the file's bytes in GDAL's memory file system (so that what is read is
// exactly what is kept), with only the GPX, LIBKML and KML drivers allowed:
// no other format is tried, so a file cannot turn out to be one that reads
// other files or URLs.
//
// GPX: the track_points layer (a segment for each track and segment) and,
// in a file without tracks, the route_points layer (a segment for each
// route); their ele and time fields are the elevations and times. KML: every
// line string (a multi-geometry's parts each a segment), its altitudes
// elevations when the placemark's altitudeMode is absolute (a flight) or,
// clamped to the ground, when they are not all 0; KML's line strings carry
// no times. GDAL's KML driver, unlike LIBKML, gives no altitudeMode: with
// it, the line strings' modes are read from the file's bytes.
#include "track_formats.h"

#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogr_api.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

namespace {

const char* const TrackDrivers[] = {"GPX", "LIBKML", "KML", nullptr};

// The bytes as a file of GDAL's memory file system, removed with it.
class MemoryFile {
public:
    MemoryFile(const std::string& bytes, const std::string& extension) {
        static std::atomic<unsigned> counter{0};
        path_ = "/vsimem/terrain-track-" + std::to_string(counter++) + "/track" + extension;
        VSILFILE* file = VSIFileFromMemBuffer(path_.c_str(), reinterpret_cast<GByte*>(const_cast<char*>(bytes.data())),
                                              vsi_l_offset(bytes.size()), FALSE);
        if (file != nullptr)
            VSIFCloseL(file);
    }
    ~MemoryFile() { VSIUnlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct OpenVector {
    GDALDatasetH handle = nullptr;
    ~OpenVector() {
        if (handle != nullptr)
            GDALClose(handle);
    }
};

struct Feature {
    OGRFeatureH handle;
    explicit Feature(OGRFeatureH h) : handle(h) {}
    ~Feature() {
        if (handle != nullptr)
            OGR_F_Destroy(handle);
    }
    Feature(const Feature&) = delete;
    Feature& operator=(const Feature&) = delete;
};

// GDAL's own messages kept off stderr while a track is read; the last one
// is the reason given when a file does not open.
struct QuietGDAL {
    QuietGDAL() {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    ~QuietGDAL() { CPLPopErrorHandler(); }
};

// The field's moment in seconds since 1970; false for a date or time no
// calendar has (GDAL takes 2024-13-45T99:99:99 as it is).
bool FieldTime(OGRFeatureH feature, int field, double* seconds) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, zone = 0;
    float second = 0;
    if (!OGR_F_GetFieldAsDateTimeEx(feature, field, &year, &month, &day, &hour, &minute, &second, &zone) ||
        month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        !(second >= 0 && second < 61))
        return false;
    double t = SecondsOfDate(year, month, day, hour, minute, second);
    // GDAL's zone flag: 100 is UTC, each step from it a quarter of an hour
    // east; 0 (unknown) and 1 (local) are taken as UTC.
    if (zone > 1)
        t -= (zone - 100) * 900.0;
    *seconds = t;
    return true;
}

bool FlightType(const char* type) {
    if (type == nullptr)
        return false;
    std::string text(type);
    for (char& c : text)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* word : {"fly", "flight", "glid", "hang", "balloon", "drone", "soar", "aviat"})
        if (text.find(word) != std::string::npos)
            return true;
    return false;
}

// A GPX layer of points (track_points or route_points): a segment each time
// the key fields change. Returns false on a point without coordinates or
// beyond the cap.
bool ReadPointLayer(OGRLayerH layer, const char* const keys[2], GpsTrack* track, const TrackLimits& limits,
                    std::string* why) {
    OGRFeatureDefnH definition = OGR_L_GetLayerDefn(layer);
    const int key0 = keys[0] ? OGR_FD_GetFieldIndex(definition, keys[0]) : -1;
    const int key1 = keys[1] ? OGR_FD_GetFieldIndex(definition, keys[1]) : -1;
    const int ele = OGR_FD_GetFieldIndex(definition, "ele"), time = OGR_FD_GetFieldIndex(definition, "time");
    long long last0 = -1, last1 = -1;
    OGR_L_ResetReading(layer);
    for (;;) {
        Feature feature(OGR_L_GetNextFeature(layer));
        if (feature.handle == nullptr)
            return true;
        const long long k0 = key0 >= 0 ? OGR_F_GetFieldAsInteger64(feature.handle, key0) : 0;
        const long long k1 = key1 >= 0 ? OGR_F_GetFieldAsInteger64(feature.handle, key1) : 0;
        if (track->points.empty() || k0 != last0 || k1 != last1)
            track->segments.push_back(track->points.size());
        last0 = k0;
        last1 = k1;
        if (track->points.size() >= limits.mostPoints) {
            *why = "more than " + std::to_string(limits.mostPoints) + " points (the most a track may have)";
            return false;
        }
        OGRGeometryH point = OGR_F_GetGeometryRef(feature.handle);
        if (point == nullptr || OGR_G_IsEmpty(point)) {
            *why = "point " + std::to_string(track->points.size() + 1) +
                   " has no coordinates that are numbers (lat and lon)";
            return false;
        }
        TrackPoint p;
        p.longitude = OGR_G_GetX(point, 0);
        p.latitude = OGR_G_GetY(point, 0);
        if (ele >= 0 && OGR_F_IsFieldSetAndNotNull(feature.handle, ele)) {
            p.elevation = OGR_F_GetFieldAsDouble(feature.handle, ele);
            if (std::isnan(p.elevation)) {
                *why = "point " + std::to_string(track->points.size() + 1) + " has an elevation that is not a number";
                return false;
            }
        }
        if (time >= 0 && OGR_F_IsFieldSetAndNotNull(feature.handle, time) &&
            !FieldTime(feature.handle, time, &p.time)) {
            *why = "point " + std::to_string(track->points.size() + 1) + " has a time that is no date and time (" +
                   OGR_F_GetFieldAsString(feature.handle, time) + ")";
            return false;
        }
        track->points.push_back(p);
    }
}

long long FeatureCount(GDALDatasetH dataset, const char* name) {
    OGRLayerH layer = GDALDatasetGetLayerByName(dataset, name);
    return layer == nullptr ? 0 : OGR_L_GetFeatureCount(layer, TRUE);
}

// Whether a layer has a feature: its first read (counting them would read
// the whole file once more).
bool HasFeature(GDALDatasetH dataset, const char* name) {
    OGRLayerH layer = GDALDatasetGetLayerByName(dataset, name);
    if (layer == nullptr)
        return false;
    OGR_L_ResetReading(layer);
    const Feature first(OGR_L_GetNextFeature(layer));
    return first.handle != nullptr;
}

// Whether a track's (or a route's) <type>, before its first point, names
// flying: read from the bytes, since the driver's tracks layer would parse
// the whole file once more to give it.
bool FlightTypeInGpx(const std::string& bytes, const std::string& element) {
    const std::string open = "<" + element, points = "<" + element + (element == "trk" ? "seg" : "pt");
    for (size_t at = bytes.find(open); at != std::string::npos; at = bytes.find(open, at + 1)) {
        const char after = at + open.size() < bytes.size() ? bytes[at + open.size()] : '\0';
        if (after != '>' && after != ' ' && after != '\n' && after != '\r' && after != '\t')
            continue;
        const size_t type = bytes.find("<type>", at), first = bytes.find(points, at);
        if (type == std::string::npos || type > first)
            continue;
        const size_t end = bytes.find("</type>", type);
        if (end != std::string::npos && end - type < 200 && FlightType(bytes.substr(type + 6, end - type - 6).c_str()))
            return true;
    }
    return false;
}

bool ReadGpx(GDALDatasetH dataset, const std::string& bytes, GpsTrack* track, const TrackLimits& limits,
             std::string* why) {
    track->format = "GPX";
    const bool tracks = HasFeature(dataset, "track_points"), routes = HasFeature(dataset, "route_points");
    if (!tracks && !routes) {
        const long long waypoints = FeatureCount(dataset, "waypoints");
        *why = waypoints > 0 ? "holds no track or route, only " + std::to_string(waypoints) + " waypoints"
                             : "holds no track or route points";
        return false;
    }
    if (tracks && routes)
        track->notes.push_back("its routes set aside (the recorded tracks are used)");
    static const char* const trackKeys[2] = {"track_fid", "track_seg_id"};
    static const char* const routeKeys[2] = {"route_fid", nullptr};
    OGRLayerH layer = GDALDatasetGetLayerByName(dataset, tracks ? "track_points" : "route_points");
    if (!ReadPointLayer(layer, tracks ? trackKeys : routeKeys, track, limits, why))
        return false;
    // A track whose type names flying (paragliding, gliding, a drone...)
    // is a flight.
    if (FlightTypeInGpx(bytes, tracks ? "trk" : "rte"))
        track->kind = TrackKind::Flight;
    return true;
}

// One KML line string's points, a segment; *anyHeight tells whether one
// altitude is not 0.
bool AddLine(OGRGeometryH line, bool heights, GpsTrack* track, const TrackLimits& limits, bool* anyHeight,
             std::string* why) {
    const int n = OGR_G_GetPointCount(line);
    if (n <= 0)
        return true;
    if (track->points.size() + size_t(n) > limits.mostPoints) {
        *why = "more than " + std::to_string(limits.mostPoints) + " points (the most a track may have)";
        return false;
    }
    track->segments.push_back(track->points.size());
    const bool threeD = OGR_G_GetCoordinateDimension(line) == 3;
    for (int i = 0; i < n; ++i) {
        TrackPoint p;
        p.longitude = OGR_G_GetX(line, i);
        p.latitude = OGR_G_GetY(line, i);
        if (heights && threeD) {
            p.elevation = OGR_G_GetZ(line, i);
            if (std::isnan(p.elevation)) {
                *why = "point " + std::to_string(track->points.size() + 1) + " has an altitude that is not a number";
                return false;
            }
            *anyHeight = *anyHeight || p.elevation != 0;
        }
        track->points.push_back(p);
    }
    return true;
}

// The altitude mode the line strings of a KML share, from its bytes: each
// <LineString>'s <altitudeMode> (or <gx:altitudeMode>; clampToGround, KML's
// default, where it names none or the file has no such element). "" when
// they differ.
std::string KmlLinesAltitudeMode(const std::string& bytes) {
    std::string common = "clampToGround";
    bool first = true;
    for (size_t at = bytes.find("<LineString"); at != std::string::npos; at = bytes.find("<LineString", at + 1)) {
        const size_t end = bytes.find("</LineString>", at);
        const std::string element = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::string mode = "clampToGround";
        for (const char* tag : {"<altitudeMode>", "<gx:altitudeMode>"}) {
            const size_t open = element.find(tag);
            if (open == std::string::npos)
                continue;
            const size_t from = open + std::strlen(tag), close = element.find('<', from);
            mode = element.substr(from, close == std::string::npos ? std::string::npos : close - from);
            const size_t a = mode.find_first_not_of(" \t\r\n"), b = mode.find_last_not_of(" \t\r\n");
            mode = a == std::string::npos ? "" : mode.substr(a, b - a + 1);
        }
        if (!first && mode != common)
            return "";
        common = mode;
        first = false;
    }
    return common;
}

bool ReadKml(GDALDatasetH dataset, const std::string& bytes, GpsTrack* track, const TrackLimits& limits,
             std::string* why) {
    track->format = "KML";
    bool absolute = false, clamped = false, relative = false, anyHeight = false;
    // Without the driver's altitudeMode field, the one mode the file's line
    // strings share; when they differ, which line has which cannot be told
    // from the driver's features, and the altitudes are set aside.
    bool modeField = false;
    for (int l = 0; l < GDALDatasetGetLayerCount(dataset); ++l)
        modeField = modeField || OGR_FD_GetFieldIndex(OGR_L_GetLayerDefn(GDALDatasetGetLayer(dataset, l)),
                                                      "altitudeMode") >= 0;
    const std::string fileMode = modeField ? "" : KmlLinesAltitudeMode(bytes);
    const bool modesApart = !modeField && fileMode.empty();
    for (int l = 0; l < GDALDatasetGetLayerCount(dataset); ++l) {
        OGRLayerH layer = GDALDatasetGetLayer(dataset, l);
        const int mode = OGR_FD_GetFieldIndex(OGR_L_GetLayerDefn(layer), "altitudeMode");
        OGR_L_ResetReading(layer);
        for (;;) {
            Feature feature(OGR_L_GetNextFeature(layer));
            if (feature.handle == nullptr)
                break;
            OGRGeometryH geometry = OGR_F_GetGeometryRef(feature.handle);
            if (geometry == nullptr)
                continue;
            const std::string altitudeMode = mode >= 0 ? OGR_F_GetFieldAsString(feature.handle, mode) : fileMode;
            // relativeToGround altitudes are heights above the ground, not
            // elevations: set aside.
            const bool heights =
                altitudeMode != "relativeToGround" && altitudeMode != "relativeToSeaFloor" && !modesApart;
            const OGRwkbGeometryType type = wkbFlatten(OGR_G_GetGeometryType(geometry));
            const int parts = type == wkbLineString ? 1 : type == wkbMultiLineString ? OGR_G_GetGeometryCount(geometry) : 0;
            for (int k = 0; k < parts; ++k) {
                OGRGeometryH line = type == wkbLineString ? geometry : OGR_G_GetGeometryRef(geometry, k);
                if (!AddLine(line, heights, track, limits, &anyHeight, why))
                    return false;
                if (OGR_G_GetPointCount(line) > 0) {
                    absolute = absolute || altitudeMode == "absolute";
                    relative = relative || (!heights && !modesApart);
                    clamped = clamped || (heights && altitudeMode != "absolute");
                }
            }
        }
    }
    if (track->points.empty()) {
        *why = "holds no line string (a path or a track): no track points";
        return false;
    }
    if (relative)
        track->notes.push_back("altitudes relative to the ground set aside");
    if (modesApart)
        track->notes.push_back("altitudes set aside: its line strings' altitude modes differ, and this build's KML "
                               "driver does not say which line has which");
    // Altitudes clamped to the ground that are all 0 are no elevations.
    if (!anyHeight)
        for (TrackPoint& p : track->points)
            p.elevation = NAN;
    if (absolute && !clamped && !relative)
        track->kind = TrackKind::Flight;
    return true;
}

}  // namespace

bool ReadVectorTrack(const std::string& bytes, const std::string& extension, GpsTrack* track,
                     const TrackLimits& limits, std::string* why) {
    if (GDALGetDriverCount() == 0)
        GDALAllRegister();
    const MemoryFile file(bytes, extension);
    const QuietGDAL quiet;
    OpenVector dataset;
    dataset.handle = GDALOpenEx(file.path().c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, TrackDrivers, nullptr, nullptr);
    if (dataset.handle == nullptr) {
        const bool gpx = bytes.find("<gpx") != std::string::npos, kml = bytes.find("<kml") != std::string::npos;
        // The KML driver reads only with the expat XML parser, which the
        // GPX driver needs too: without GPX, only LIBKML reads KML.
        const bool gpxDriver = GDALGetDriverByName("GPX") != nullptr;
        const bool kmlDriver = GDALGetDriverByName("LIBKML") != nullptr || (gpxDriver && GDALGetDriverByName("KML"));
        const char* missing = gpx && !gpxDriver ? "GPX" : kml && !kmlDriver ? "KML" : nullptr;
        if (missing != nullptr)
            *why = std::string("a ") + missing + " file, and this build's GDAL has no " + missing + " driver";
        else if (gpx || kml)
            *why = std::string("a damaged ") + (gpx ? "GPX" : "KML") + " file" +
                   (*CPLGetLastErrorMsg() ? std::string(" (") + CPLGetLastErrorMsg() + ")" : "");
        else
            *why = "not a track: neither GPX, KML nor an IGC flight log";
        return false;
    }
    const char* driver = GDALGetDriverShortName(GDALGetDatasetDriver(dataset.handle));
    const bool ok = std::strcmp(driver, "GPX") == 0 ? ReadGpx(dataset.handle, bytes, track, limits, why)
                                                    : ReadKml(dataset.handle, bytes, track, limits, why);
    // A GPX whose XML breaks off partway is read up to the break; GDAL then
    // reports the fault.
    if (ok && CPLGetLastErrorType() >= CE_Failure) {
        *why = std::string("a damaged ") + track->format + " file (" + CPLGetLastErrorMsg() + ")";
        return false;
    }
    return ok;
}
