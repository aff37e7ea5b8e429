// The import's report in words and as data: the summary's lines (what was
// read, the grid, the mapping, voids, sea, sources), the lines terrain-import
// prints, and the JSON the page receives.
#include "import_run.h"

#include "fetch.h"
#include "message_text.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace importing {

// Builds the summary from figures the earlier steps left in the report, adding one name and text
// pair at a time. WrittenLines prints the texts in this order and ReportJson uses the names as
// keys, so a new line needs a name no other line has. It appends without clearing, so a second
// call on the same report would double every line.
void Summarise(const ImportRequest& o, ImportReport* r) {
    std::vector<SummaryLine>& lines = r->summary;
    // The text is stored exactly as given here, while say puts the name in front: say("size", "512
    // x 512 samples, ...") stores the text "size: 512 x 512 samples, ...". Use add where the text
    // already carries its own beginning.
    const auto add = [&lines](const std::string& name, const std::string& text) { lines.push_back({name, text}); };
    const auto say = [&add](const std::string& name, const std::string& value) { add(name, name + ": " + value); };
    // Heights in the data's own units are printed bare, since calling them metres would be false.
    const std::string unit = r->ownUnits ? "" : " m";
    const HeightMapping& mapping = r->mapping;
    say("size", Format("%d x %d samples, ", r->width, r->height) + r->place);
    // Zero or less means the ground spacing is unknown; the exaggeration further down makes the
    // same test.
    if (r->metresPerSample > 0)
        say("metres per sample",
            Fixed(r->metresPerSample, 2) + (r->unitsAssumed ? " (the grid's units, taken as metres)" : ""));
    else
        say("metres per sample", "unknown (no georeference)");
    // A note's name is what stands before its first ": ", so "units: feet" is filed under "units".
    // Without that separator find gives npos and the whole note becomes its name.
    for (const std::string& note : r->notes)
        add(note.substr(0, note.find(": ")), note);
    if (r->spikes.count > 0)
        say("isolated spikes set aside", Count(r->spikes.count, "sample") + " (each more than " +
                                             Metres(r->spikes.threshold) + unit +
                                             " above or below all its neighbours: taken as damaged data and "
                                             "filled as voids)");
    // Only the line on the data's own range changes for flat data; the mapped range below is
    // written either way.
    if (mapping.flat)
        add("flat", "the data is flat, at " + Metres(r->dataLow) + unit + ": drawn at height 128");
    else
        say("the data", Metres(r->dataLow) + unit + " to " + Metres(r->dataHigh) + unit);
    say("heights", Metres(mapping.low) + unit + " to " + Metres(mapping.high) + unit + " mapped to 0..255 (" +
                       Metres(r->metresPerStep) + unit + " per step)");
    // An exaggeration compares heights with widths, so it is given only when both are known in
    // metres.
    if (r->metresPerSample > 0 && !r->ownUnits) {
        say("vertical exaggeration",
            Fixed(r->exaggeration, 2) + "x in the viewer's pair (slopes look that much steeper in the viewer than "
                                        "on the ground" +
                (r->fine ? "; the fine heights file holds the true metres, which terrain-fly and the page fly "
                           "over at true scale)"
                         : ")"));
        // Worded as a parenthesis because it continues the exaggeration line just added, and it
        // has to stay directly after it.
        if (mapping.bounded)
            add("held", "(held at " + Number(MostExaggeration) +
                            "x, the most by default: for finer detail give a larger --size or a higher "
                            "--exaggeration)");
    } else {
        say("vertical exaggeration", "unknown (a sample's width on the ground is not known)");
    }
    // Split like the notes above: the part before the first ": " is the name, and the full line is
    // the text.
    for (const std::string& line : r->fineLines)
        add(line.substr(0, line.find(": ")), line);
    if (!r->fine)
        say("the fine heights", "none (the map's heights are not known in metres)");
    const VoidCounts& voids = r->voids;
    if (voids.filled > 0)
        say("voids filled", Count(voids.filled, "sample") + ", smoothly from the ground around them (the largest " +
                                std::to_string(voids.largest) + ")");
    if (r->between.seam > 0)
        say("seams between the inputs",
            Count(r->between.seam, "sample") + " that no input reaches, filled smoothly from the ground either side");
    if (r->between.gap > 0)
        say("gaps between the inputs", Count(r->between.gap, "sample") +
                                           ", filled level with the ground around them and drawn in plain grey "
                                           "(no data there)");
    // Samples outside the data are reported at the requested sea level, or at the low end of the
    // mapping when none was given. FetchArea marks the sea level as given, at 0 unless the request
    // had its own, so an area's line never falls back to the mapping.
    if (voids.outside > 0) {
        const std::string level = Metres(o.seaLevelGiven ? o.relief.seaLevel : mapping.low) + unit;
        const std::string count = Count(voids.outside, "sample");
        // Three wordings, by how much of the outside is sea. With 500 samples outside, sea 500
        // makes them all water, sea 200 gives 200 as water and the rest as grey, and sea 0 leaves
        // them all grey.
        if (r->sea > 0 && r->sea == voids.outside)
            say("outside the data", count + ", all open to the map's edge: drawn as water at " + level +
                                        " (--sea-level)");
        else if (r->sea > 0)
            say("outside the data", count + " (at " + level + "): " + std::to_string(r->sea) +
                                        " open to the map's edge drawn as water (--sea-level), the rest in plain "
                                        "grey");
        else
            say("outside the data", count + " (at " + level + ", in plain grey)");
    }
    // An import from the user's own files ends here; what follows is filled in by FetchArea and
    // its helpers. The place line gives the square's full side, so a radius of 5 reads as 10 km.
    if (!r->fromArea)
        return;
    // Where the data of an area came from and what reading it took.
    if (o.placeGiven)
        say("place", (o.placeName.empty() ? "" : "'" + o.placeName + "' at ") +
                         Format("%.5f, %.5f", o.latitude, o.longitude) + ", a square " + Number(2 * o.radius) +
                         " km on a side");
    const auto tiles = [](int n) { return std::to_string(n) + (n == 1 ? " tile" : " tiles"); };
    std::string sources = r->elevationSource + ", " + tiles(r->tiles);
    // The coarser and the open sea tiles are counted within the total just written, not on top of
    // it, hence "of them".
    if (r->coarserTiles > 0)
        sources += " (" + std::to_string(r->coarserTiles) + " of them from GLO-90 at 90 m: GLO-30 has none there)";
    if (r->seaTiles > 0)
        sources += " (" + std::to_string(r->seaTiles) + " of them open sea, at 0 m)";
    if (r->imagery)
        sources += "; colours: ESA WorldCover 2021 Sentinel-2 imagery, " + tiles(r->imageryTiles);
    say("sources", sources);
    const FetchTotals& t = r->network;
    say("network", Bytes(t.fetched) + " fetched (" + Count(t.parts, "new part") + "), " + Bytes(t.cached) +
                       " from the cache (" + Count(t.partsCached, "part") + ", in " + r->cache + ")");
    // ReportTrack sets the path, so an empty one means that no track was asked for.
    if (r->track.path.empty())
        return;
    say("track", r->track.description + "; kept as " + r->track.kept);
    // Each note a line of its own, named apart for the page's object of lines.
    for (size_t k = 0; k < r->track.notes.size(); ++k)
        add("track note " + std::to_string(k + 1), "track: " + r->track.notes[k]);
}

}  // namespace importing

namespace {

// Held as a std::string so that the lines below can be joined to it with +.
const std::string Name = ImportName;

// The length is compared first because the subtraction is unsigned: with a text shorter than the
// ending it would wrap round to a huge position and compare would throw.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A JSON object written field by field, in order.
class Json {
public:
    // Starts with the opening brace already in place; Key relies on this to tell whether a field
    // has gone before.
    std::string text = "{";

    Json& Field(const char* name, const std::string& value) { return Key(name).String(value); }
    // Without this overload a string literal would pick the bool one, since pointer to bool is a
    // built-in conversion and ranks above making a std::string; the field would then read true.
    Json& Field(const char* name, const char* value) { return Field(name, std::string(value)); }
    Json& Field(const char* name, double value) { return Key(name).Number(value); }
    // Written as whole digits rather than through Number, so large counts keep every digit.
    Json& Field(const char* name, long long value) { return Key(name).Raw(std::to_string(value)); }
    // An int would otherwise be ambiguous between the double, long long and bool overloads.
    Json& Field(const char* name, int value) { return Field(name, static_cast<long long>(value)); }
    Json& Field(const char* name, bool value) { return Key(name).Raw(value ? "true" : "false"); }
    // Commas go before every value but the first, and an empty list comes out as [].
    Json& Field(const char* name, const std::vector<std::string>& values) {
        Key(name).Raw("[");
        for (size_t k = 0; k < values.size(); ++k)
            Raw(k > 0 ? "," : "").String(values[k]);
        return Raw("]");
    }
    // Closes the inner object and copies its text, so it must be complete by now: a field added to
    // it afterwards would not reach the outer one. It is taken by non-const reference because
    // closing changes it.
    Json& Field(const char* name, Json& inner) { return Key(name).Raw(inner.Close()); }
    // The flag lets Close be called again without a second brace. The result refers to this
    // object's own text, so copy it if it must outlive the object.
    const std::string& Close() {
        if (!closed_)
            text += "}";
        closed_ = true;
        return text;
    }

    // A string with JSON's escapes; UTF-8 passes as it is.
    Json& String(const std::string& value) {
        text += '"';
        for (const char c : value) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\')
                text += std::string("\\") + c;
            else if (c == '\n')
                text += "\\n";
            else if (u < 0x20)
                text += Format("\\u%04x", u);
            else
                text += c;
        }
        text += '"';
        return *this;
    }
    // The shortest of 15 or 17 digits that reads back as the same double;
    // null for what JSON has no number for.
    Json& Number(double value) {
        // Infinities and NaN would print as words that are not valid JSON.
        if (!std::isfinite(value))
            return Raw("null");
        // 0.1 survives 15 digits and stays 0.1, while 1.0 / 3 reads back differently from
        // 0.333333333333333 and is written as 0.33333333333333331.
        std::string digits = Format("%.15g", value);
        if (std::strtod(digits.c_str(), nullptr) != value)
            digits = Format("%.17g", value);
        return Raw(digits);
    }
    // Nothing is escaped or checked here: pass only punctuation or text that is already valid
    // JSON.
    Json& Raw(const std::string& raw) {
        text += raw;
        return *this;
    }
    // More than the opening brace in the text means an earlier field, which needs a comma after
    // it. The name goes through String, so summary names holding quotes stay valid keys.
    Json& Key(const char* name) {
        if (text.size() > 1)
            text += ',';
        return String(name).Raw(":");
    }

private:
    bool closed_ = false;
};

}  // namespace

// Empty unless the geocoder gave matches. It reads only the matches and the place name, both of
// which are set before FindPlace calls placeFound, so it can already be used from that callback.
std::vector<std::string> FoundLines(const ImportReport& report) {
    if (report.matches.empty())
        return {};
    std::vector<std::string> lines = {Name + ": found " + DescribeMatch(report.matches.front()) +
                                      " (search \xC2\xA9 OpenStreetMap contributors)"};
    // The list repeats the chosen match as number 1, so the numbering follows the geocoder's
    // order.
    if (report.matches.size() > 1) {
        lines.push_back(Name + ": '" + report.placeName + "' has " + std::to_string(report.matches.size()) +
                        " matches; the first is used (give its coordinates to choose another):");
        for (size_t k = 0; k < report.matches.size(); ++k)
            lines.push_back("  " + std::to_string(k + 1) + ". " + DescribeMatch(report.matches[k]));
    }
    return lines;
}

// Gives nothing for a failed import, or when fewer than two files are listed, since the first line
// names files[0] and files[1].
std::vector<std::string> WrittenLines(const ImportReport& report) {
    if (report.status != 0 || report.files.size() < 2)
        return {};
    std::vector<std::string> lines = {Name + ": wrote " + report.files[0] + " and " + report.files[1]};
    for (const SummaryLine& line : report.summary)
        lines.push_back("  " + line.text);
    if (report.attribution.empty())
        return lines;
    std::string notice;
    // The notice is found by its name because its position in the list is not fixed here. The
    // slash in the ending keeps a file such as OLD-ATTRIBUTION.txt from matching.
    for (const std::string& file : report.files)
        if (EndsWith(file, "/ATTRIBUTION.txt"))
            notice = file;
    lines.push_back(Name + ": the data's licences ask for this notice with the map (written to " + notice + "):");
    for (const std::string& line : report.attribution)
        lines.push_back("  " + line);
    return lines;
}

// Each section is filled as an object of its own and then handed to the outer one, which closes
// and copies it, so its fields must be added before that call. The place, track, fine and sources
// sections appear only when they apply, and a reader has to allow for their absence.
std::string ReportJson(const ImportReport& r) {
    Json json;
    json.Field("status", r.status).Field("failure", r.failure).Field("inputs", r.inputs);
    // Written for every area, not just a named place: with --bbox the name is normally empty and
    // CheckRequest sets the radius to 0, leaving the area's four sides as the useful part.
    if (r.fromArea) {
        Json area;
        area.Field("west", r.area.west).Field("south", r.area.south).Field("east", r.area.east)
            .Field("north", r.area.north);
        Json place;
        place.Field("name", r.placeName).Field("latitude", r.latitude).Field("longitude", r.longitude)
            .Field("radius", r.radius).Field("area", area);
        json.Field("place", place);
    }
    if (!r.track.path.empty()) {
        const TrackSummary& t = r.track;
        Json track;
        track.Field("path", t.path).Field("format", t.format).Field("points", t.points)
            .Field("segments", t.segments).Field("metres", t.metres).Field("seconds", t.seconds)
            .Field("flight", t.flight).Field("description", t.description).Field("kept", t.kept)
            .Field("notes", t.notes);
        json.Field("track", track);
    }
    Json grid;
    // The description of where the grid lies is keyed "where", apart from the top-level "place"
    // object for the requested area.
    grid.Field("width", r.width).Field("height", r.height).Field("where", r.place)
        .Field("metresPerSample", r.metresPerSample).Field("unitsAssumed", r.unitsAssumed)
        .Field("ownUnits", r.ownUnits).Field("notes", r.notes);
    Json mapping;
    mapping.Field("dataLow", r.dataLow).Field("dataHigh", r.dataHigh).Field("low", r.mapping.low)
        .Field("high", r.mapping.high).Field("metresPerStep", r.metresPerStep).Field("flat", r.mapping.flat)
        .Field("bounded", r.mapping.bounded).Field("exaggeration", r.exaggeration);
    Json voids;
    voids.Field("spikes", r.spikes.count).Field("filled", r.voids.filled).Field("largest", r.voids.largest)
        .Field("seams", r.between.seam).Field("gaps", r.between.gap).Field("outside", r.voids.outside)
        .Field("sea", r.sea);
    json.Field("grid", grid).Field("mapping", mapping).Field("voids", voids);
    if (r.fine) {
        Json fine;
        fine.Field("lowest", r.fineLowest).Field("highest", r.fineHighest)
            .Field("metresPerLevel", r.fineMetresPerLevel);
        json.Field("fine", fine);
    }
    if (r.fromArea) {
        Json sources;
        sources.Field("elevation", r.elevationSource).Field("tiles", r.tiles).Field("coarserTiles", r.coarserTiles)
            .Field("seaTiles", r.seaTiles).Field("imagery", r.imagery).Field("imageryTiles", r.imageryTiles)
            .Field("bytesFetched", r.network.fetched).Field("partsFetched", r.network.parts)
            .Field("bytesCached", r.network.cached).Field("partsCached", r.network.partsCached)
            .Field("cache", r.cache).Field("attribution", r.attribution);
        json.Field("sources", sources);
    }
    // These lists are written even when empty, as [], so a reader can loop over them without
    // testing for the key.
    json.Field("warnings", r.warnings).Field("files", r.files).Field("removed", r.removed);
    Json summary;
    // Line names become keys here, and two lines of one name would give a duplicate key, of which
    // many parsers keep only the last.
    for (const SummaryLine& line : r.summary)
        summary.Field(line.name.c_str(), line.text);
    json.Field("summary", summary);
    return json.Close();
}
