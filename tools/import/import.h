// terrain-import as a library call: Import(request) reads elevation files,
// or an area of the free global sources (a place by its coordinates or its
// name, a box of degrees, or the ground around a GPS track), makes the map pair and its side files in the
// request's folder, and returns a report of what it read, the grid, the
// mapping of metres to 0..255, the voids and the sea, the sources, the
// warnings and the files written, or the failure and its reason. It prints
// nothing: terrain-import (main.cpp) prints the report, the page's place
// worker (web/place.cpp) hands it over as JSON.
//
// A new option is a field of ImportRequest (and its parsing in main.cpp); a
// new figure is a field of ImportReport, written by ReportJson.
#pragma once

#include "elevation.h"
#include "geocode.h"
#include "heights.h"
#include "place.h"
#include "place_import.h"
#include "relief.h"
#include "track.h"

#include <functional>
#include <string>
#include <vector>

// The program's name, the first word of its messages and progress bars.
constexpr const char* ImportName = "terrain-import";

// --margin's default: the ground around a track's extent, km.
constexpr double DefaultTrackMargin = 3;

struct ImportReport;

// What to import, as terrain-import's options say it.
struct ImportRequest {
    std::vector<std::string> inputs;  // elevation files (none for an area)
    std::string out;                  // the folder written into (made when missing)
    GridRequest grid;                 // --size and --band (an area's bounds are set by the import)
    ReliefOptions relief;             // --sun, --colours FILE, --imagery, --sea-level's metres
    bool reliefColours = false;       // --colours relief
    bool heightsGiven = false;        // --heights LO:HI
    double low = 0, high = 0;
    bool seaLevelGiven = false;       // --sea-level (its metres in relief.seaLevel)
    double exaggeration = 0;          // --exaggeration; 0: the default mapping
    bool dither = true;               // false: --no-dither
    bool raw = false;                 // --raw: the fine heights as RAW too
    // An area of the global sources instead of files: --place (coordinates,
    // or a name for the geocoder) with --radius, or --bbox.
    bool placeGiven = false, radiusGiven = false, boxGiven = false;
    double latitude = 0, longitude = 0, radius = DefaultRadius;
    std::string placeName;  // --place NAME: found by the geocoder first
    Area area;              // --bbox's
    // --track FILE: the area around a GPS track, its extent with `margin`
    // km on every side (--margin), the track kept beside the map.
    std::string trackPath;
    double margin = DefaultTrackMargin;
    bool marginGiven = false;
    const TileSource* dem = &CopernicusDem30;
    // Told once the geocoder has found a named place, before anything is
    // downloaded (terrain-import says what it found at once).
    std::function<void(const ImportReport&)> placeFound;
};

// One line of the summary: a name for it ("size", "the data", "heights",
// "sources", ...) and the line as terrain-import prints it.
struct SummaryLine {
    std::string name, text;
};

// --track: what was read, and where its copy is kept beside the map.
struct TrackSummary {
    std::string path;                      // the file read ("" without --track)
    std::string format;                    // "GPX", "KML" or "IGC"
    long long points = 0, segments = 0;
    double metres = 0, seconds = 0;        // along the way; first point to last (0 without times)
    bool flight = false;                   // at its recorded altitudes, not on the ground
    std::string description;               // DescribeTrack's words
    std::string kept;                      // the copy written with the map
    std::vector<std::string> notes;        // what the reader set aside
};

// What an import did.
struct ImportReport {
    // 0 done; 1 the data, the network or the output failed; 2 the request is
    // wrong (terrain-import's usage errors, some found only once the data is
    // read). Nothing is left written when it is not 0.
    int status = 0;
    std::string failure;  // why, when status is not 0, without the program's name
    // What was read: the inputs (for an area the cache's parts of its
    // tiles), and for an area where it lies.
    std::vector<std::string> inputs;
    bool fromArea = false;                 // --place, --bbox or --track
    std::string placeName;                 // --place NAME: the name asked for
    std::vector<PlaceMatch> matches;       // a named place: the geocoder's, the first used
    double latitude = 0, longitude = 0;    // --place: the place
    double radius = 0;                     // --place: half the square's side, km
    Area area;                             // the area read
    TrackSummary track;                    // --track's
    // The grid.
    int width = 0, height = 0;
    std::string place;                     // where it lies, in words
    double metresPerSample = 0;            // 0: unknown (no georeference)
    bool unitsAssumed = false;             // the grid's units taken as metres
    bool ownUnits = false;                 // heights in the data's own units, not metres
    std::vector<std::string> notes;        // the heights' units, the band used
    // The heights and their mapping to 0..255.
    double dataLow = 0, dataHigh = 0;      // the data's range (spikes set aside)
    HeightMapping mapping;
    double metresPerStep = 0;
    double exaggeration = 0;               // as the viewer draws it; 0: unknown
    Spikes spikes;                         // set aside as damaged data
    VoidCounts voids;                      // filled, and outside the data
    Between between;                       // seams and gaps between the inputs
    long long sea = 0;                     // samples outside the data drawn as water
    // The fine heights (fine_heights.h), written for a map in metres: level
    // 0 at fineLowest metres, 65535 at fineHighest, fineMetresPerLevel apart
    // (0: a flat map, or none written).
    bool fine = false;
    double fineLowest = 0, fineHighest = 0, fineMetresPerLevel = 0;
    std::vector<std::string> fineLines;    // the summary's lines on them and the engines' figures
    // An area's sources and what reading them took.
    std::string elevationSource;           // "Copernicus DEM GLO-30"
    int tiles = 0, coarserTiles = 0, seaTiles = 0, imageryTiles = 0;
    bool imagery = false;                  // colours from the global imagery
    FetchTotals network;
    std::string cache;                     // the cache's folder
    std::vector<std::string> attribution;  // the notice the sources' licences ask for
    std::vector<std::string> warnings;
    std::vector<std::string> files;        // written: the pair first, then the side files
    std::vector<std::string> removed;      // side files of an earlier import removed
    std::vector<SummaryLine> summary;      // the summary, line by line
};

// --track's area: the track's extent with `marginKm` on every side (at
// least that at its latitude farthest from the equator), west within
// -180..180 and east beyond 180 across the antimeridian, as --bbox takes it.
Area AreaAroundTrack(const GpsTrack& track, double marginKm);

// Makes the map the request asks for. Throws only what the libraries
// throw unasked (std::bad_alloc, GDAL's and PROJ's C++ exceptions).
ImportReport Import(const ImportRequest& request);

// What terrain-import prints on stdout once a named place is found (the
// geocoder's best match, and the others when there are more), and after a
// successful import (the files written, the summary, the notice), line by
// line.
std::vector<std::string> FoundLines(const ImportReport& report);
std::vector<std::string> WrittenLines(const ImportReport& report);

// The report as one JSON object, for the page: the status and failure,
// inputs, place, track, grid, mapping, voids, sources, warnings, files, and
// the summary as an object of its lines by name.
std::string ReportJson(const ImportReport& report);
