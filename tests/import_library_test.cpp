// terrain-import as a library call (Import, import.h): the report's figures
// and files on a projected DEM written here, the program printing that very
// report, failures as a status and a reason with nothing left written, and
// the report as JSON for the page.
#include "import.h"

#include "commands.h"
#include "import_fixtures.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// A projected DEM of 300 x 150 samples 10 m apart: a hill on a slope, with
// a void of 3 x 3 samples in it.
std::string WriteHill(const TempDir& dir) {
    std::vector<float> values = ReliefGrid(300, 150);
    for (int y = 70; y < 73; ++y)
        for (int x = 140; x < 143; ++x)
            values[size_t(y) * 300 + size_t(x)] = -9999;
    const double utm[6] = {500000, 10, 0, 6000000, 0, -10};
    const std::string path = dir.Path("hill.tif");
    WriteGeoTIFF(path, 300, 150, values, utm, 32633, -9999);
    return path;
}

// The hill imported into DIR/out at `size` samples a side.
ImportRequest HillRequest(const TempDir& dir, const std::string& out, int size) {
    ImportRequest request;
    request.inputs = {WriteHill(dir)};
    request.out = dir.Path(out);
    request.grid.size = size;
    return request;
}

// Whether python's json module reads `text` as one object.
bool ValidJson(const TempDir& dir, const std::string& text) {
    const std::string path = dir.Path("report.json");
    std::ofstream(path) << text;
    return RunCommand("python3 -c 'import json,sys; assert isinstance(json.load(open(sys.argv[1])), dict)' " +
                      Quote(path))
               .status == 0;
}

}  // namespace

// The report says what was read and made: the grid, the mapping, the void
// filled, the files; its summary is what the program prints, line by line.
TEST(ImportLibrary, TheReportOfAFileImport) {
    TempDir dir;
    const ImportRequest request = HillRequest(dir, "map", 600);
    const std::string hill = request.inputs.front();
    const ImportReport report = Import(request);
    ASSERT_EQ(report.status, 0) << report.failure;
    EXPECT_EQ(report.failure, "");
    EXPECT_EQ(report.inputs, std::vector<std::string>{hill});
    EXPECT_FALSE(report.fromArea);
    EXPECT_EQ(report.width, 600);
    EXPECT_EQ(report.height, 300);
    EXPECT_NEAR(report.metresPerSample, 5, 1e-9);
    EXPECT_FALSE(report.ownUnits);
    EXPECT_LT(report.dataLow, report.dataHigh);
    EXPECT_LE(report.mapping.low, report.dataLow);
    EXPECT_GE(report.mapping.high, report.dataHigh);
    EXPECT_DOUBLE_EQ(report.metresPerStep, (report.mapping.high - report.mapping.low) / 255);
    EXPECT_GT(report.exaggeration, 0);
    EXPECT_GT(report.voids.filled, 0);  // the 3 x 3 void, at twice the resolution
    EXPECT_EQ(report.voids.outside, 0);
    EXPECT_EQ(report.files, (std::vector<std::string>{request.out + "/Heightmap.png", request.out + "/Albedo.png",
                                                      request.out + "/terrain.json", request.out + "/Heightmap16.png",
                                                      request.out + "/Heightmap16.pgw",
                                                      request.out + "/Heightmap16.png.aux.xml"}));
    EXPECT_TRUE(report.fine);
    EXPECT_NEAR(report.fineMetresPerLevel * 65535, report.fineHighest - report.fineLowest, 1e-9);
    for (const std::string& file : report.files)
        EXPECT_TRUE(Exists(file)) << file;
    const Image map = Load(report.files[0]);
    EXPECT_EQ(map.width, 600);
    EXPECT_EQ(map.height, 300);

    std::map<std::string, std::string> lines;
    for (const SummaryLine& line : report.summary)
        lines[line.name] = line.text;
    EXPECT_EQ(lines["size"].rfind("size: 600 x 300 samples, ", 0), 0u) << lines["size"];
    EXPECT_EQ(lines["metres per sample"], "metres per sample: 5.00");
    EXPECT_EQ(lines["the data"].rfind("the data: ", 0), 0u) << lines["the data"];
    EXPECT_EQ(lines["voids filled"].rfind("voids filled: ", 0), 0u) << lines["voids filled"];
    EXPECT_EQ(lines.count("sources"), 0u);  // files, not an area

    // The program is the library's call and its report printed: the same
    // request on its command line prints exactly these lines.
    const Result run = RunCommand("(" + std::string(TERRAIN_IMPORT) + " " + Quote(hill) + " --size 600 --out " +
                                  Quote(request.out) + " 2>/dev/null)");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, Joined(WrittenLines(report)));
    EXPECT_EQ(WrittenLines(report).front(),
              "terrain-import: wrote " + request.out + "/Heightmap.png and " + request.out + "/Albedo.png");
    EXPECT_TRUE(FoundLines(report).empty());
}

// A failure is a status and a reason, with nothing written and nothing to
// print as written; the request's own mistakes are status 2.
TEST(ImportLibrary, FailuresAreAStatusAndAReason) {
    TempDir dir;
    const std::string hill = WriteHill(dir);
    const auto request = [&](const std::string& out) {
        ImportRequest r;
        r.inputs = {hill};
        r.out = dir.Path(out);
        return r;
    };
    std::vector<std::pair<ImportRequest, std::pair<int, std::string>>> cases;
    ImportRequest r = request("a");
    r.inputs = {dir.Path("missing.tif")};
    cases.push_back({r, {1, dir.Path("missing.tif")}});
    r = request("b");
    r.out = "";
    cases.push_back({r, {2, "give the folder to write into with --out DIR"}});
    r = request("c");
    r.placeGiven = true;
    cases.push_back({r, {2, "--place reads the global data: give no elevation files with it"}});
    r = request("d");
    r.heightsGiven = true;
    r.low = -20000;
    r.high = 100;
    cases.push_back({r, {2, "--heights wants LO:HI in metres, both within -12000..9000"}});
    r = request("e");
    r.exaggeration = 100;
    r.heightsGiven = true;
    r.low = 0;
    r.high = 5000;
    cases.push_back({r, {2, "--exaggeration asks for 100x: give one of them"}});
    // What only a caller other than the program's parser can hand over.
    r = request("f");
    r.inputs.clear();
    r.placeGiven = true;
    r.latitude = 95;
    cases.push_back({r, {2, "the place 95, 0 is beyond the Earth"}});
    r.latitude = 46;
    r.radius = 0;
    cases.push_back({r, {2, "a radius of 0 km: from above 0 to 2000 km"}});
    r = request("g");
    r.grid.size = 1;
    cases.push_back({r, {2, "a size of 1 samples: from 2 to 16383"}});
    for (const auto& c : cases) {
        const ImportReport report = Import(c.first);
        EXPECT_EQ(report.status, c.second.first) << report.failure;
        EXPECT_NE(report.failure.find(c.second.second), std::string::npos) << report.failure;
        EXPECT_TRUE(report.files.empty());
        EXPECT_TRUE(WrittenLines(report).empty());
        EXPECT_FALSE(!c.first.out.empty() && Exists(c.first.out)) << c.first.out;
    }
}

// The page receives the report as JSON: valid whatever its texts hold,
// numbers JSON has none for as null, the summary as its lines by name.
TEST(ImportLibrary, TheReportAsJson) {
    TempDir dir;
    ImportReport failed;
    failed.status = 1;
    failed.failure = "a \"quoted\" name\\path, a tab\t and\nanother line";
    failed.metresPerSample = NAN;
    const std::string json = ReportJson(failed);
    EXPECT_TRUE(ValidJson(dir, json)) << json;
    EXPECT_NE(json.find("\"status\":1,\"failure\":\"a \\\"quoted\\\" name\\\\path, a tab\\u0009 and\\nanother line\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"metresPerSample\":null"), std::string::npos) << json;
    EXPECT_EQ(json.find("\"sources\""), std::string::npos) << json;  // no area read

    const ImportRequest request = HillRequest(dir, "map", 300);
    const ImportReport report = Import(request);
    ASSERT_EQ(report.status, 0) << report.failure;
    const std::string made = ReportJson(report);
    EXPECT_TRUE(ValidJson(dir, made)) << made;
    EXPECT_NE(made.find("\"width\":300,\"height\":150"), std::string::npos) << made;
    EXPECT_NE(made.find("\"metresPerSample\":10,"), std::string::npos) << made;
    EXPECT_NE(made.find("\"files\":[\"" + request.out + "/Heightmap.png\",\"" + request.out + "/Albedo.png\",\"" +
                        request.out + "/terrain.json\",\"" + request.out + "/Heightmap16.png\","),
              std::string::npos)
        << made;
    EXPECT_NE(made.find("\"fine\":{\"lowest\":"), std::string::npos) << made;
    for (const SummaryLine& line : report.summary)
        EXPECT_NE(made.find("\"" + line.name + "\":\"" + line.text + "\""), std::string::npos) << line.name;
}

// One process, many imports (the page's worker): a failed run removes only
// what it was making, never the folders an earlier run made, even when
// they have been emptied since (the worker hands the files over and
// deletes them).
TEST(ImportLibrary, AFailedRunLeavesAnEarlierRunsFolders) {
    TempDir dir;
    ImportRequest request = HillRequest(dir, "one/two", 64);
    const ImportReport made = Import(request);
    ASSERT_EQ(made.status, 0) << made.failure;
    for (const std::string& file : made.files)
        ASSERT_EQ(std::remove(file.c_str()), 0) << file;
    request.inputs = {dir.Path("missing.tif")};
    request.out = dir.Path("three");
    const ImportReport failed = Import(request);
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(Exists(dir.Path("one/two")));
    EXPECT_FALSE(Exists(dir.Path("three")));
}

namespace {

// A GPX route through `points` (latitude, longitude), written into `dir`.
std::string WriteRoute(const TempDir& dir, const std::string& name,
                       const std::vector<std::pair<double, double>>& points) {
    std::string text = "<?xml version=\"1.0\"?><gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><rte>";
    for (const auto& p : points)
        text += "<rtept lat=\"" + std::to_string(p.first) + "\" lon=\"" + std::to_string(p.second) + "\"/>";
    const std::string path = dir.Path(name);
    std::ofstream(path) << text << "</rte></gpx>\n";
    return path;
}

// The environment variable set for the test's length, then as it was.
class SetEnvironment {
public:
    SetEnvironment(const char* name, const std::string& value) : name_(name) {
        const char* was = std::getenv(name);
        had_ = was != nullptr;
        was_ = had_ ? was : "";
        setenv(name, value.c_str(), 1);
    }
    ~SetEnvironment() {
        if (had_)
            setenv(name_, was_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string was_;
};

}  // namespace

// A track's area: its extent and the margin on every side, the narrow way
// round across the antimeridian, every longitude when the margin wraps
// the Earth.
TEST(ImportLibrary, TheAreaAroundATrack) {
    GpsTrack loop;
    for (const auto& p : std::vector<std::pair<double, double>>{{46.54, 7.95}, {46.55, 7.965}, {46.56, 7.935}})
        loop.points.push_back({p.first, p.second});
    loop.segments = {0};
    Area area = AreaAroundTrack(loop, 1.5);
    const double dLat = 1500 / MetresPerDegree, dLon = dLat / std::cos((46.56 + dLat) * M_PI / 180);
    EXPECT_NEAR(area.south, 46.54 - dLat, 1e-9);
    EXPECT_NEAR(area.north, 46.56 + dLat, 1e-9);
    EXPECT_NEAR(area.west, 7.935 - dLon, 1e-9);
    EXPECT_NEAR(area.east, 7.965 + dLon, 1e-9);
    area = AreaAroundTrack(loop, 0);
    EXPECT_NEAR(area.west, 7.935, 1e-9);
    EXPECT_NEAR(area.north, 46.56, 1e-9);

    GpsTrack fiji;
    for (const auto& p : std::vector<std::pair<double, double>>{{-16.55, 179.95}, {-16.5, -179.97}, {-16.45, -179.9}})
        fiji.points.push_back({p.first, p.second});
    fiji.segments = {0};
    area = AreaAroundTrack(fiji, 1);
    EXPECT_GT(area.west, 179.93);
    EXPECT_LT(area.west, 179.95);
    EXPECT_GT(area.east, 180.1);
    EXPECT_LT(area.east, 180.12);
    // Just west of 180, the margin takes the west edge past -180: the area
    // is shifted to lie within -180..180 on its west.
    GpsTrack dateLine;
    dateLine.points = {{10, -179.999}, {10.1, -179.99}};
    dateLine.segments = {0};
    area = AreaAroundTrack(dateLine, 1);
    EXPECT_GE(area.west, -180);
    EXPECT_LT(area.west, 180);
    EXPECT_GT(area.east, 180);
    EXPECT_NEAR(area.east - area.west, 0.009 + 2 * (1000 / MetresPerDegree) / std::cos(10.109 * M_PI / 180), 1e-3);
    GpsTrack north;
    north.points = {{70, 20}, {70.1, 20.2}};
    north.segments = {0};
    area = AreaAroundTrack(north, 2000);
    EXPECT_EQ(area.west, -180);
    EXPECT_EQ(area.east, 180);
}

// --track through the library: the track is read and its area is the
// report's before anything is downloaded; a track that cannot be read, or
// an area no map has, fails with the file's name, and the request's own
// mistakes are status 2; nothing is written.
TEST(ImportLibrary, ATracksAreaAndItsFailures) {
    TempDir dir;
    const SetEnvironment cache("TERRAIN_CACHE", dir.Path("cache"));
    // No server listens there: the download fails once the track is read.
    const SetEnvironment dem("TERRAIN_DEM_URL", "http://127.0.0.1:9/dem");
    const SetEnvironment timeout("TERRAIN_NETWORK_TIMEOUT", "2");
    const std::string route = WriteRoute(dir, "route.gpx", {{46.54, 7.95}, {46.56, 7.96}});
    ImportRequest request;
    request.trackPath = route;
    request.margin = 2;
    request.out = dir.Path("map");

    const std::string words = dir.Path("words.gpx"), polar = WriteRoute(dir, "polar.gpx", {{87, 2}, {88, 3}});
    std::ofstream(words) << "not a track at all\n";
    std::vector<std::pair<ImportRequest, std::pair<int, std::string>>> cases;
    ImportRequest r = request;
    r.trackPath = words;
    cases.push_back({r, {1, words + ": "}});
    r.trackPath = polar;
    cases.push_back({r, {1, polar + ": the area reaches beyond 85"}});
    r = request;
    r.inputs = {dir.Path("hill.tif")};
    cases.push_back({r, {2, "--track makes the area around the track: give no --place, --bbox or files"}});
    r = request;
    r.radiusGiven = true;
    cases.push_back({r, {2, "--radius goes with --place"}});
    r = request;
    r.out = "";
    cases.push_back({r, {2, "give the folder to write into with --out DIR"}});
    r = request;
    r.margin = -1;
    cases.push_back({r, {2, "a margin of -1 km: from 0 to 2000 km"}});
    r = request;
    r.trackPath = "";
    r.marginGiven = true;
    r.boxGiven = true;
    r.area = {7.9, 46.5, 8.0, 46.6};
    cases.push_back({r, {2, "--margin goes with --track"}});
    for (const auto& c : cases) {
        const ImportReport failed = Import(c.first);
        EXPECT_EQ(failed.status, c.second.first) << failed.failure;
        EXPECT_EQ(failed.failure.rfind(c.second.second, 0), 0u) << failed.failure;
        EXPECT_TRUE(failed.files.empty());
        EXPECT_FALSE(Exists(request.out));
    }
    EXPECT_FALSE(Exists(dir.Path("cache")));  // refused before any download

    const ImportReport report = Import(request);
    EXPECT_EQ(report.status, 1);
    EXPECT_TRUE(report.fromArea);
    EXPECT_EQ(report.track.path, route);
    EXPECT_EQ(report.track.format, "GPX");
    EXPECT_EQ(report.track.points, 2);
    EXPECT_EQ(report.track.segments, 1);
    EXPECT_NEAR(report.track.metres, 2300, 100);
    EXPECT_FALSE(report.track.flight);
    EXPECT_EQ(report.track.description.rfind("a GPX track: 2 points", 0), 0u) << report.track.description;
    EXPECT_EQ(report.track.kept, "");  // nothing written
    const Area around = AreaAroundTrack([&] {
        GpsTrack t;
        std::string error;
        EXPECT_TRUE(ReadTrack(route, &t, &error)) << error;
        return t;
    }(), 2);
    EXPECT_DOUBLE_EQ(report.area.west, around.west);
    EXPECT_DOUBLE_EQ(report.area.north, around.north);
    EXPECT_FALSE(Exists(request.out));
    const std::string json = ReportJson(report);
    EXPECT_TRUE(ValidJson(dir, json)) << json;
    EXPECT_NE(json.find("\"track\":{\"path\":\"" + route + "\",\"format\":\"GPX\",\"points\":2,\"segments\":1,"),
              std::string::npos)
        << json;
}
