// The request checked before anything is read, and an area of the global
// sources (--place by coordinates or name, --bbox, the ground around a
// --track) turned into the files an import reads: the geocoder asked for a name, the map planned, the tiles
// fetched or found in the cache (see import_run.h).
#include "import_run.h"

#include "cli.h"
#include "fetch.h"
#include "geometry.h"
#include "message_text.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace importing {
namespace {

// The progress bar's name.
const Tool Bar = {ImportName, ""};

// Why no map can be made of an area ("" when one can): beyond the
// latitudes the global data and square samples reach, or under 100 m either
// way.
std::string AreaProblem(const Area& area) {
    if (area.south < -MostLatitude || area.north > MostLatitude)
        return "the area reaches beyond 85\xC2\xB0 of latitude (the global data and square samples end there): "
               "choose a place nearer the equator or a smaller --radius";
    const double middle = Radians((area.south + area.north) / 2);
    const double wide = (area.east - area.west) * std::cos(middle) * MetresPerDegree;
    const double high = (area.north - area.south) * MetresPerDegree;
    if (!(std::min(wide, high) >= LeastAreaSide)) {
        char text[160];
        std::snprintf(text, sizeof text, "the area is %.3g m by %.3g m: a map needs at least %.0f m either way", wide,
                      high, LeastAreaSide);
        return text;
    }
    return "";
}

// Values a caller other than terrain-import's parser (which refuses them
// with the option's own words) may hand over: beyond the Earth, a radius
// out of range, a size no map has.
std::string ValueProblem(const ImportRequest& o) {
    if (o.placeGiven && o.placeName.empty() && !(std::fabs(o.latitude) <= 90 && std::fabs(o.longitude) <= 180))
        return "the place " + Number(o.latitude) + ", " + Number(o.longitude) +
               " is beyond the Earth: latitudes from -90 to 90, longitudes from -180 to 180";
    if (o.placeGiven && !(o.radius > 0 && o.radius <= MostRadius))
        return "a radius of " + Number(o.radius) + " km: from above 0 to " + Number(MostRadius) + " km";
    if (!o.trackPath.empty() && !(o.margin >= 0 && o.margin <= MostRadius))
        return "a margin of " + Number(o.margin) + " km: from 0 to " + Number(MostRadius) + " km";
    if (o.grid.size != 0 && !(o.grid.size >= 2 && o.grid.size <= MostMapSide))
        return "a size of " + std::to_string(o.grid.size) + " samples: from 2 to " + std::to_string(MostMapSide);
    return "";
}

// --place NAME: the geocoder's best match becomes the place (and is told,
// with the others when the name is ambiguous).
bool FindPlace(ImportRequest* o, ImportReport* report) {
    std::vector<PlaceMatch> matches;
    std::string error;
    if (!Geocode(o->placeName, &matches, &error))
        return Fail(report, 1, error);
    if (matches.empty())
        return Fail(report, 1, "no place called '" + o->placeName + "' is known to the geocoder " +
                                   HostOf(GeocoderUrl()) + ": try another name, or its coordinates");
    report->matches = matches;
    if (o->placeFound)
        o->placeFound(*report);
    const PlaceMatch& found = matches.front();
    o->latitude = report->latitude = found.latitude;
    o->longitude = report->longitude = found.longitude;
    o->area = report->area = AreaAround(o->latitude, o->longitude, o->radius);
    const std::string wrong = AreaProblem(o->area);
    return wrong.empty() || Fail(report, 1, found.name + ": " + wrong);
}

// What was read of a track, for the report.
void ReportTrack(const std::string& path, const GpsTrack& track, ImportReport* report) {
    TrackSummary& t = report->track;
    t.path = path;
    t.format = track.format;
    t.points = static_cast<long long>(track.points.size());
    t.segments = static_cast<long long>(track.segments.size());
    t.metres = TrackLength(track);
    t.seconds = TrackDuration(track);
    t.flight = track.kind == TrackKind::Flight;
    t.description = DescribeTrack(track);
    t.notes = track.notes;
}

// --track: the file read first (a bad one fails before anything is
// downloaded), and its area made the request's --bbox.
bool AreaOfTrack(ImportRequest* o, GpsTrack* track, ImportReport* report) {
    if (o->placeGiven || o->boxGiven || !o->inputs.empty())
        return Fail(report, 2, "--track makes the area around the track: give no --place, --bbox or files");
    if (o->out.empty())
        return Fail(report, 2, "give the folder to write into with --out DIR");
    std::string error;
    if (!ReadTrack(o->trackPath, track, &error))
        return Fail(report, 1, error);
    ReportTrack(o->trackPath, *track, report);
    o->area = report->area = AreaAroundTrack(*track, o->margin);
    o->boxGiven = true;
    const std::string wrong = AreaProblem(o->area);
    return wrong.empty() || Fail(report, 1, o->trackPath + ": " + wrong);
}

// What the sources gave, for the report.
void ReportSources(const ImportRequest& o, const PlaceData& place, ImportReport* report) {
    report->elevationSource = o.dem == &CopernicusDem90 ? "Copernicus DEM GLO-90" : "Copernicus DEM GLO-30";
    report->tiles = place.tiles;
    report->coarserTiles = place.coarserTiles;
    report->seaTiles = int(place.sea.size());
    report->imagery = !place.imagery.empty();
    report->imageryTiles = place.imageryTiles;
    report->network = place.totals;
    report->cache = CacheFolder();
    report->attribution = {o.dem->attribution};
    if (place.coarserTiles > 0)
        report->attribution.push_back(CopernicusDem90.attribution);
    if (report->imagery)
        report->attribution.push_back(WorldCoverImagery.attribution);
}

}  // namespace

bool CheckRequest(ImportRequest* o, GpsTrack* track, ImportReport* report) {
    const std::string wrong = ValueProblem(*o);
    if (!wrong.empty())
        return Fail(report, 2, wrong);
    if (o->marginGiven && o->trackPath.empty())
        return Fail(report, 2, "--margin goes with --track");
    if (o->placeGiven && o->boxGiven)
        return Fail(report, 2, "give --place or --bbox, not both");
    if (o->radiusGiven && !o->placeGiven)
        return Fail(report, 2, "--radius goes with --place");
    if (!o->trackPath.empty())
        return AreaOfTrack(o, track, report);
    if ((o->placeGiven || o->boxGiven) && !o->inputs.empty())
        return Fail(report, 2, "--" + std::string(o->placeGiven ? "place" : "bbox") +
                                   " reads the global data: give no elevation files with it");
    if (o->placeGiven || o->boxGiven) {
        // Usage errors before anything is downloaded: no folder to write
        // into, or an area no map can be made of (a named place's area is
        // checked once the geocoder has placed it).
        if (o->out.empty())
            return Fail(report, 2, "give the folder to write into with --out DIR");
        report->radius = o->placeGiven ? o->radius : 0;
        report->placeName = o->placeName;
        if (o->placeGiven && !o->placeName.empty())
            return true;
        if (o->placeGiven)
            o->area = AreaAround(o->latitude, o->longitude, o->radius);
        report->latitude = o->latitude;
        report->longitude = o->longitude;
        report->area = o->area;
        const std::string problem = AreaProblem(o->area);
        return problem.empty() || Fail(report, 2, problem);
    }
    if (o->inputs.empty())
        return Fail(report, 2, "give at least one elevation file (or --place LAT,LON)");
    if (o->out.empty())
        return Fail(report, 2, "give the folder to write into with --out DIR");
    return true;
}

bool FetchArea(ImportRequest* o, PlaceData* place, ImportReport* report) {
    StartGDAL();
    std::string why;
    if (!NetworkLayerAvailable(&why))
        return Fail(report, 1, why);
    if (!o->placeName.empty() && !FindPlace(o, report))
        return false;
    int size = 0;
    double mapDegrees = 0;
    if (!PlanPlace(o->area, *o->dem, o->grid.size, &size, &mapDegrees, &why))
        return Fail(report, 2, why);
    o->grid.size = size;
    o->grid.bounded = true;
    o->grid.geotiffOnly = true;
    const double bounds[4] = {o->area.west, o->area.south, o->area.east, o->area.north};
    std::copy(bounds, bounds + 4, o->grid.bounds);
    const bool imagery = !o->reliefColours && o->relief.coloursFile.empty() && o->relief.imagery.empty();
    ProgressBar bar(Bar, "downloading");
    const double start = NowSeconds();
    std::string error;
    const bool fetched = FetchPlace(
        o->area, *o->dem, mapDegrees, imagery, place,
        [&](double f, const std::string& what) {
            const double bytes = NetworkBytes(), seconds = std::max(0.001, NowSeconds() - start);
            bar.Update(f, what + ", " + Bytes(bytes) + " at " + Bytes(bytes / seconds) + "/s");
        },
        &error);
    bar.Finish();
    if (!fetched)
        return Fail(report, 1, error);
    o->inputs = place->elevation;
    if (imagery) {
        o->relief.imagery = place->imagery;
        o->relief.imageryName = "the ESA WorldCover imagery";
    }
    // The global data's heights are above the sea: open sea lies at 0 m.
    if (!o->seaLevelGiven) {
        o->seaLevelGiven = true;
        o->relief.seaLevel = 0;
    }
    ReportSources(*o, *place, report);
    return true;
}

}  // namespace importing

Area AreaAroundTrack(const GpsTrack& track, double marginKm) {
    const TrackExtent e = ExtentOf(track);
    const double dLat = marginKm * 1000 / MetresPerDegree;
    const double farthest = std::min(89.0, std::max(std::fabs(e.south), std::fabs(e.north)) + dLat);
    const double dLon = dLat / std::max(0.01, CosDegrees(farthest));
    Area area{e.west - dLon, e.south - dLat, e.east + dLon, e.north + dLat};
    if (area.west < -180) {
        area.west += 360;
        area.east += 360;
    }
    if (area.east - area.west > 360)
        area = Area{-180, area.south, 180, area.north};
    return area;
}
