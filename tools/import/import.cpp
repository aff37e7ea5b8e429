// Import (import.h): the pipeline from a request to the map pair and its
// report. The heights are read onto the map's grid, checked against what
// the request asked, mapped to 0..255 with the voids filled and the sea
// marked, the colours baked, and the pair written with its side files
// (terrain.json, ATTRIBUTION.txt, the kept track) in one all-or-nothing
// step.
#include "import.h"

#include "cli.h"
#include "fine_heights.h"
#include "import_run.h"
#include "map_info.h"
#include "message_text.h"
#include "output.h"
#include "png_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace importing {

bool Fail(ImportReport* report, int status, const std::string& failure) {
    report->status = status;
    report->failure = failure;
    return false;
}

}  // namespace importing

namespace {

using importing::Fail;

// The progress bars' name.
const Tool Bars = {ImportName, ""};

bool InTerrainRange(double v) {
    return std::isfinite(v) && v >= LowestTerrain && v <= HighestTerrain;
}

// Values given in metres must be heights some terrain has when the data is
// in metres on the Earth.
bool CheckHeightsGiven(const ImportRequest& o, const ElevationGrid& grid, ImportReport* report) {
    if (grid.ownUnits)
        return true;  // a height field in its own units: any values
    if (o.heightsGiven && !(InTerrainRange(o.low) && InTerrainRange(o.high) && o.high - o.low >= 0.01))
        return Fail(report, 2, "--heights wants LO:HI in metres, both within -12000..9000 and HI at least 0.01 "
                               "above LO");
    if (o.seaLevelGiven && !InTerrainRange(o.relief.seaLevel))
        return Fail(report, 2, "--sea-level wants metres within -12000..9000");
    return true;
}

// The metres mapped to 0..255: given, from an exaggeration, or the default
// (a usage error found once the data's sample width is known).
bool ChooseMapping(const ImportRequest& o, const ElevationGrid& grid, double dataLow, double dataHigh,
                   HeightMapping* mapping, ImportReport* report) {
    const double metres = grid.metresPerSample;
    if (o.exaggeration > 0 && !(metres > 0 && !grid.ownUnits))
        return Fail(report, 2, "--exaggeration needs data whose sample width is known (a georeferenced grid); "
                               "give --heights LO:HI instead");
    if (o.heightsGiven) {
        mapping->low = o.low;
        mapping->high = o.high;
        const double implied = DrawnExaggeration(metres, (o.high - o.low) / 255);
        if (o.exaggeration > 0 && std::fabs(implied - o.exaggeration) > 0.005 * o.exaggeration)
            return Fail(report, 2, "--heights " + Number(o.low) + ":" + Number(o.high) + " draws this data at " +
                                       Fixed(implied, 2) + "x, --exaggeration asks for " + Number(o.exaggeration) +
                                       "x: give one of them");
        return true;
    }
    *mapping = o.exaggeration > 0 ? ExaggeratedMapping(dataLow, dataHigh, metres, o.exaggeration)
                                  : DefaultMapping(dataLow, dataHigh, metres);
    return true;
}

// What the mapping does to the data, said and never hidden: a mapping that
// would draw most of the map flat at one end is refused; a smaller clip,
// and too few height levels for slopes to read as slopes, are warnings.
bool CheckMapping(const ImportRequest& o, const ElevationGrid& grid, double dataLow, double dataHigh,
                  const HeightMapping& mapping, ImportReport* report) {
    if (mapping.flat)
        return true;
    const std::string unit = grid.ownUnits ? "" : " m";
    const Clipping clip = CountClipped(grid, mapping.low, mapping.high);
    const double share = clip.valid > 0 ? double(clip.below + clip.above) / double(clip.valid) : 0;
    if (share > 0.5) {
        const std::string asked = o.heightsGiven ? "--heights " + Number(o.low) + ":" + Number(o.high)
                                                 : "--exaggeration " + Number(o.exaggeration);
        const std::string range = Metres(dataLow) + unit + " to " + Metres(dataHigh) + unit;
        const std::string flat = clip.above >= clip.below
                                     ? "height 255 (everything above " + Metres(mapping.high) + unit + ")"
                                     : "height 0 (everything below " + Metres(mapping.low) + unit + ")";
        std::string hint = "give --heights LO:HI within the data's " + range;
        if (!o.heightsGiven) {
            const double whole = DrawnExaggeration(grid.metresPerSample, (dataHigh - dataLow) / 255);
            hint = "give a lower exaggeration (at most " + Fixed(std::floor(100 * whole) / 100, 2) +
                   " keeps the whole range) or --heights LO:HI within the data's " + range;
        }
        return Fail(report, 2, asked + " would draw " + Percent(share) + " of the map flat at " + flat + ": " + hint);
    }
    std::vector<std::string>* warnings = &report->warnings;
    const auto clipped = [&](long long count, const char* where, double at, int level) {
        if (count > 0)
            warnings->push_back(Percent(double(count) / double(clip.valid)) + " of the map (" +
                                Count(count, "sample") + ") lies " + where + " " + Metres(at) + unit +
                                " and is drawn flat at height " + std::to_string(level));
    };
    clipped(clip.above, "above", mapping.high, 255);
    clipped(clip.below, "below", mapping.low, 0);
    const double step = (mapping.high - mapping.low) / 255;
    const double levels = (std::min(dataHigh, mapping.high) - std::max(dataLow, mapping.low)) / step;
    if (levels < FewestLevels)
        warnings->push_back("the data spans only " + std::to_string(std::lround(levels)) + " height steps (" +
                            Metres(step) + unit + " each): gentle slopes will look terraced" +
                            (grid.metresPerSample > 0 && !grid.ownUnits ? "; a higher --exaggeration gives more"
                                                                         : ""));
    return true;
}

// DIR/terrain.json beside the pair: the map's real units and corners, for
// terrain-render. It is written with the pair in one all-or-nothing step
// (SavePNGSet checks all three places before writing any), so a
// terrain.json that cannot be written never leaves a new pair beside an old
// description. Returns false for a map without metres (no georeference, a
// height field in its own units), which has none.
bool MapInfoFile(const ElevationGrid& grid, const HeightMapping& mapping, const FineHeights& fine, bool raw,
                 const std::string& out, TextFile* file) {
    if (!(grid.metresPerSample > 0) || grid.ownUnits)
        return false;
    MapInfo info;
    info.width = grid.width;
    info.height = grid.height;
    info.metresPerSample = grid.metresPerSample;
    info.metresPerStep = (mapping.high - mapping.low) / 255;
    info.metresAtStep0 = mapping.low;
    info.fineHeights = FineHeightsName;
    info.fineRaw = raw ? FineRawName : "";
    info.fineLowest = fine.lowest;
    info.fineHighest = fine.highest;
    info.fineMetresPerLevel = fine.metresPerLevel;
    info.hasCorners = CornerDegrees(grid, info.corners);
    info.unplaceable = info.hasCorners && !GeographicLattice(grid, &info.latticeSize, &info.lattice);
    *file = {out + "/terrain.json", MapInfoText(info)};
    return true;
}

// A terrain.json an earlier import left beside a pair now without metres
// describes another map: removed once the new pair is in place. Only a file
// (or a link) is removed, never a folder of that name. True when removed.
bool RemoveOldMapInfo(const std::string& out) {
    return RemoveStaleFile(out + "/terrain.json");
}

// An ATTRIBUTION.txt an earlier --place import left beside a pair describes
// another map: removed when a file import replaces the pair (a notice of
// the user's own, which does not start with ours, is left alone). True
// when removed.
bool RemoveOldAttribution(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char start[32] = {};
    const size_t n = std::fread(start, 1, sizeof start - 1, file);
    std::fclose(file);
    const std::string ours = AttributionText(CopernicusDem30, false).substr(0, 20);
    return std::string(start, n).compare(0, ours.size(), ours) == 0 && std::remove(path.c_str()) == 0;
}

// The grid's figures, for the report.
void ReportGrid(const ElevationGrid& grid, ImportReport* report) {
    report->width = grid.width;
    report->height = grid.height;
    report->place = grid.place;
    report->metresPerSample = grid.metresPerSample;
    report->unitsAssumed = grid.unitsAssumed;
    report->ownUnits = grid.ownUnits;
    report->notes = grid.notes;
    report->spikes = grid.spikes;
    report->between = grid.between;
}

// The heights mapped, the colours baked and the files written, from the
// request's inputs (an area's already fetched into `place`, a --track's
// file read into `track`).
bool MakeMap(ImportRequest& o, const PlaceData& place, const GpsTrack& track, ImportReport* report) {
    // One bar across the stages, each its share of a typical run's time:
    // reading and resampling, voids, colours, files.
    const bool fromPlace = report->fromArea;
    ProgressBar bar(Bars, "importing");
    const auto stage = [&bar](double from, double to) {
        return [&bar, from, to](double f) { bar.Update(from + (to - from) * f); };
    };
    ElevationGrid grid;
    std::string error;
    report->inputs = o.inputs;
    SetWork(fromPlace ? "the map of the area" : "the map from " + o.inputs.front());
    if (!ReadElevation(o.inputs, o.grid, &grid, &error, stage(0, 0.4)))
        return Fail(report, 1, error);
    if (fromPlace) {
        MarkSeaTiles(&grid, place.sea);
        grid.notes = {"height units: metres above the EGM2008 geoid (the source's own)"};
    }
    grid.between = FindGaps(&grid);
    ReportGrid(grid, report);
    if (!CheckHeightsGiven(o, grid, report))
        return false;
    double dataLow = 0, dataHigh = 0;
    if (!DataRange(grid, &dataLow, &dataHigh))
        return Fail(report, 1, o.inputs.front() + (o.inputs.size() > 1 ? " and the other inputs" : "") +
                                   ": no valid elevation cell");
    report->dataLow = dataLow;
    report->dataHigh = dataHigh;
    // Voids within the data are filled; those larger than a two-thousandth
    // of the map (at least 64 samples) that open onto the outside are outside.
    // With a sea level (the global data's open sea lies at 0 m), what lies
    // outside the data is filled at it before the heights' range is chosen,
    // and the range reaches it: the water lies at the height the summary
    // states, never clamped up to the lowest land. Without one, the outside
    // lies at the range's low end, so the range comes first.
    const long long small = std::max(64ll, static_cast<long long>(grid.width) * grid.height / 2000);
    VoidCounts voids;
    double rangeLow = dataLow, rangeHigh = dataHigh;
    if (o.seaLevelGiven) {
        voids = FillVoids(&grid, small, o.relief.seaLevel);
        if (voids.outside > 0) {
            rangeLow = std::min(rangeLow, o.relief.seaLevel);
            rangeHigh = std::max(rangeHigh, o.relief.seaLevel);
        }
    }
    HeightMapping mapping;
    if (!ChooseMapping(o, grid, rangeLow, rangeHigh, &mapping, report) ||
        !CheckMapping(o, grid, rangeLow, rangeHigh, mapping, report))
        return false;
    if (!o.seaLevelGiven)
        voids = FillVoids(&grid, small, mapping.low);
    const long long sea = o.seaLevelGiven ? MarkSea(&grid) : 0;
    report->mapping = mapping;
    report->metresPerStep = (mapping.high - mapping.low) / 255;
    if (grid.metresPerSample > 0 && !grid.ownUnits)
        report->exaggeration = DrawnExaggeration(grid.metresPerSample, report->metresPerStep);
    report->voids = voids;
    report->sea = sea;
    bar.Update(0.45);
    const std::vector<uint8_t> heights = EightBitHeights(grid, mapping.low, mapping.high, o.dither);
    std::vector<uint8_t> colours;
    // The colours follow the ground's real heights (a height field in its
    // own units: the data's range), whatever steepness draws them.
    o.relief.byRange = grid.ownUnits;
    o.relief.rampLow = mapping.flat ? mapping.low : dataLow;
    o.relief.rampHigh = mapping.flat ? mapping.high : dataHigh;
    if (!BakeColours(grid, mapping.low, mapping.high, o.relief, &colours, &report->warnings, &error))
        return Fail(report, 1, error);
    bar.Update(0.75);

    if (!MakeFolders(o.out, &error))
        return Fail(report, 1, error);
    const std::string heightPath = o.out + "/Heightmap.png", colourPath = o.out + "/Albedo.png";
    const std::string attributionPath = o.out + "/ATTRIBUTION.txt";
    std::vector<TextFile> notices;
    if (fromPlace)
        notices.push_back({attributionPath, AttributionText(*o.dem, !place.imagery.empty(), place.coarserTiles > 0)});
    // The fine heights go with terrain.json, which gives their metres: a
    // map without metres has neither.
    TextFile mapInfo;
    const FineHeights fine = grid.metresPerSample > 0 && !grid.ownUnits ? MakeFineHeights(grid) : FineHeights();
    const bool hasMapInfo = MapInfoFile(grid, mapping, fine, o.raw, o.out, &mapInfo);
    if (hasMapInfo)
        notices.push_back(mapInfo);
    // --track's file is kept beside the map, where the other tools look.
    const std::string keptTrack = o.trackPath.empty() ? "" : KeptTrackName(track);
    if (!keptTrack.empty())
        notices.push_back({o.out + "/" + keptTrack, track.bytes});
    std::vector<PNGImage> images = {{heightPath, grid.width, grid.height, 1, heights.data()},
                                    {colourPath, grid.width, grid.height, 3, colours.data()}};
    const size_t sideFiles = notices.size();  // the fine heights' come after them
    if (hasMapInfo)
        AddFineHeightFiles(grid, fine, o.out, o.raw, &images, &notices);
    if (!SavePNGSet(images, &error, stage(0.75, 1.0), notices))
        return Fail(report, 1, error);
    report->files.clear();
    for (size_t k = 0; k < 2; ++k)
        report->files.push_back(images[k].path);
    for (size_t k = 0; k < sideFiles; ++k)
        report->files.push_back(notices[k].path);
    for (size_t k = 2; k < images.size(); ++k)
        report->files.push_back(images[k].path);
    for (size_t k = sideFiles; k < notices.size(); ++k)
        report->files.push_back(notices[k].path);
    if (hasMapInfo) {
        report->fine = true;
        report->fineLowest = fine.lowest;
        report->fineHighest = fine.highest;
        report->fineMetresPerLevel = fine.metresPerLevel;
        report->fineLines = FineHeightsSummary(fine, grid.metresPerSample, o.raw);
    }
    for (const std::string& removed : RemoveOldFineHeightFiles(o.out, hasMapInfo, hasMapInfo && o.raw))
        report->removed.push_back(removed);
    if (!fromPlace && RemoveOldAttribution(attributionPath))
        report->removed.push_back(attributionPath);
    if (!hasMapInfo && RemoveOldMapInfo(o.out))
        report->removed.push_back(o.out + "/terrain.json");
    // A track an earlier import kept belongs to the map this one replaced.
    for (const std::string& name : RemoveOtherKeptTracks(o.out, keptTrack))
        report->removed.push_back(o.out + "/" + name);
    if (!keptTrack.empty())
        report->track.kept = o.out + "/" + keptTrack;
    bar.Update(1.0);
    bar.Finish();
    return true;
}

}  // namespace

ImportReport Import(const ImportRequest& request) {
    ImportRequest o = request;  // an area's import sets its inputs, size and imagery
    ImportReport report;
    PlaceData place;
    GpsTrack track;
    struct Release {
        const PlaceData& data;
        ~Release() { ReleasePlaceImagery(data); }
    } release{place};
    report.fromArea = o.placeGiven || o.boxGiven || !o.trackPath.empty();
    const bool made = importing::CheckRequest(&o, &track, &report) &&
                      (!report.fromArea || importing::FetchArea(&o, &place, &report)) &&
                      MakeMap(o, place, track, &report);
    if (!made) {
        if (report.status == 1)
            RemoveUnfinished();  // a failed run leaves nothing half-made behind
        return report;
    }
    KeepOutputs();  // what this run made is kept whatever a later run in this process does
    importing::Summarise(o, &report);
    return report;
}
