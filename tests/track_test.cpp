// Reading GPS tracks: GPX tracks and routes, KML line strings and IGC flight
// logs written by the tests in the formats' real layouts, the hostile
// files every reader must refuse in one line, the caps, the extent and the
// copy kept beside a map.
#include "track.h"

#include "support.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary stream closes at the end of the statement, so the file is complete before a reader
// opens it. Binary mode keeps the IGC texts' \r\n and the PNG case's NUL bytes as given. An
// existing file of that name is replaced.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// "2024-05-01T10:00:00Z" plus `seconds`.
std::string IsoTime(int seconds) {
    // The hour is 10 plus the whole hours and the date is fixed, so `seconds` must stay below
    // 50400 (14 hours) to give a real time. 255 gives 10:04:15.
    char text[40];
    std::snprintf(text, sizeof text, "2024-05-01T%02d:%02d:%02dZ", 10 + seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

// Opens the gpx element and leaves it open: a text meant to be well-formed has to add its own
// </gpx>.
const char* const GpxHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"track_test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n";

// A walk round a loop of about 1 km near 46.55 N, 7.95 E, in two segments
// (the receiver off for a minute between them), a point every 5 s, with
// elevations and times.
std::string LoopGpx(int points = 40) {
    // The <type> is part of the test: hiking here goes with TrackKind::Ground, paragliding in
    // FlightGpx with TrackKind::Flight.
    std::string text = std::string(GpxHead) + "<metadata><name>loop</name></metadata>\n<trk><name>loop</name><type>hiking</type>\n<trkseg>\n";
    for (int i = 0; i < points; ++i) {
        // The second segment starts at index points / 2, which is 20 of 40. At least two points
        // are needed, or the first segment would be left empty.
        if (i == points / 2)
            text += "</trkseg>\n<trkseg>\n";
        // Point 0 lies due east of the centre (46.55, 7.9565) at 1200 m. With 40 points, point 10
        // is the northern end at 1250 m and point 30 the southern end at 1150 m; the tests count
        // on these values.
        const double a = 2 * 3.14159265358979 * i / points;
        char line[256];
        // Six decimals hold 46.55 and 7.9565 exactly as written, so the first point can be checked
        // to 1e-9. The minute's pause is added to the second half's times only: point 19 is at 95
        // s and point 20 at 160 s.
        std::snprintf(line, sizeof line,
                      "<trkpt lat=\"%.6f\" lon=\"%.6f\"><ele>%.1f</ele><time>%s</time></trkpt>\n",
                      46.55 + 0.0045 * std::sin(a), 7.95 + 0.0065 * std::cos(a), 1200 + 50 * std::sin(a),
                      IsoTime(i * 5 + (i >= points / 2 ? 60 : 0)).c_str());
        text += line;
    }
    return text + "</trkseg>\n</trk>\n</gpx>\n";
}

// A paraglider's flight exported as GPX: a straight glide at 2000 m down to
// 1500 m.
std::string FlightGpx() {
    std::string text = std::string(GpxHead) + "<trk><name>glide</name><type>paragliding</type><trkseg>\n";
    // Both ends count, so there are 21 points: the last, i = 20, is at 2000 - 25 * 20 = 1500 m,
    // 200 s after the first.
    for (int i = 0; i <= 20; ++i) {
        char line[256];
        std::snprintf(line, sizeof line, "<trkpt lat=\"%.5f\" lon=\"%.5f\"><ele>%d</ele><time>%s</time></trkpt>\n",
                      46.5 + 0.001 * i, 7.9 + 0.002 * i, 2000 - 25 * i, IsoTime(i * 10).c_str());
        text += line;
    }
    return text + "</trkseg></trk></gpx>\n";
}

// A planned route: points without times or elevations, and a waypoint.
std::string RouteGpx() {
    // The waypoint stands outside the route and must not be counted with it: the test expects 3
    // points, not 4.
    return std::string(GpxHead) +
           "<wpt lat=\"46.6\" lon=\"8.0\"><name>hut</name></wpt>\n"
           "<rte><name>plan</name>\n<rtept lat=\"46.50\" lon=\"7.90\"/>\n<rtept lat=\"46.52\" lon=\"7.93\"/>\n"
           "<rtept lat=\"46.55\" lon=\"7.94\"/>\n</rte>\n</gpx>\n";
}

// An empty mode leaves the altitudeMode element out altogether, which in KML means clamped to the
// ground. The mode goes in unchanged, so a caller can put white space round it. The second
// placemark holds a lone point, there to show that it does not join the line string.
std::string Kml(const std::string& mode, const std::string& coordinates) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
           "<Document><name>t</name><Placemark><name>way</name><LineString>" +
           (mode.empty() ? "" : "<altitudeMode>" + mode + "</altitudeMode>") + "<coordinates>" + coordinates +
           "</coordinates></LineString></Placemark>\n<Placemark><name>start</name><Point><coordinates>7.9,46.5,0"
           "</coordinates></Point></Placemark></Document></kml>\n";
}

// An IGC log's B record: time of day, degrees and minutes, validity,
// pressure and GNSS altitudes.
std::string BRecord(int seconds, double lat, double lon, char validity, int pressure, int gnss) {
    // IGC writes whole degrees and then minutes in thousandths without a decimal point: 46.5
    // becomes 4630000N and -7.9 becomes 00754000W. The sign shows only in the letter, so the
    // figures come from the absolute value.
    const auto angle = [](double v, int digits, char pos, char neg) {
        const double a = std::fabs(v);
        const int whole = int(a);
        // One degree is 60 * 1000 thousandths of a minute. Rounding matters because the fraction
        // of a value such as 46.501 is not exact in binary, and cutting it off could lose a
        // thousandth.
        const int thousandths = int(std::lround((a - whole) * 60000));
        char text[32];
        std::snprintf(text, sizeof text, "%0*d%05d%c", digits, whole, thousandths, v >= 0 ? pos : neg);
        return std::string(text);
    };
    char line[80];
    // The hour wraps at 24, so 86400 is written as 00:00:00. A B record carries no date; a flight
    // past midnight shows only as a clock that starts again.
    std::snprintf(line, sizeof line, "B%02d%02d%02d%s%s%c%05d%05d\r\n", seconds / 3600 % 24, seconds / 60 % 60,
                  seconds % 60, angle(lat, 2, 'N', 'S').c_str(), angle(lon, 3, 'E', 'W').c_str(), validity, pressure,
                  gnss);
    return line;
}

std::string IgcHead(const std::string& date = "HFDTEDATE:010524,01") {
    return "AXXX001 test logger\r\n" + date + "\r\nHFPLTPILOTINCHARGE:Test\r\nHFGTYGLIDERTYPE:wing\r\n"
           "I013638FXA\r\n";
}

// A flight from 23:59:00 UTC across midnight: thermalling up, with one
// fix without a 3D position (V) among them.
std::string FlightIgc() {
    std::string text = IgcHead();
    // Fixes 0 to 14 fall before midnight, and fix 15, at 86340 + 60 = 86400 s, is the first of the
    // next day. Pressure and GNSS altitudes differ in every fix, so a reader that took the wrong
    // one would be noticed.
    for (int i = 0; i < 30; ++i)
        text += BRecord(86340 + i * 4, 46.5 + 0.0005 * i, -7.9 - 0.0008 * i, i == 7 ? 'V' : 'A', 1500 + i,
                        1550 + 2 * i);
    return text + "LXXXend of flight\r\nGREC0123456789ABCDEF\r\n";
}

struct Read {
    bool ok = false;
    GpsTrack track;
    std::string error;
};

// The text goes through a real file, because ReadTrack takes a path. A name used twice in the same
// folder overwrites the earlier file.
Read ReadText(const TempDir& dir, const std::string& name, const std::string& text, const TrackLimits& limits = {}) {
    WriteText(dir.Path(name), text);
    Read r;
    r.ok = ReadTrack(dir.Path(name), &r.track, &r.error, limits);
    return r;
}

TEST(TrackRead, GpxLoopWithTimesElevationsAndTwoSegments) {
    TempDir dir;
    const Read r = ReadText(dir, "loop.gpx", LoopGpx());
    ASSERT_TRUE(r.ok) << r.error;
    const GpsTrack& t = r.track;
    EXPECT_EQ(t.format, "GPX");
    ASSERT_EQ(t.points.size(), 40u);
    // Segments are kept as the index of each one's first point, the first being 0.
    EXPECT_EQ(t.segments, (std::vector<size_t>{0, 20}));
    EXPECT_TRUE(t.hasTimes);
    EXPECT_TRUE(t.hasElevations);
    EXPECT_EQ(t.kind, TrackKind::Ground);
    EXPECT_NEAR(t.points[0].latitude, 46.55, 1e-9);
    EXPECT_NEAR(t.points[0].longitude, 7.9565, 1e-9);
    EXPECT_NEAR(t.points[10].elevation, 1250, 1e-9);
    // 2024-05-01T10:00:00Z is 1714557600 s after 1970.
    EXPECT_DOUBLE_EQ(t.points[0].time, 1714557600.0);
    // The usual 5 s step plus the receiver's 60 s off. The duration below counts that pause too,
    // although the length leaves out the way covered in it.
    EXPECT_DOUBLE_EQ(t.points[20].time - t.points[19].time, 65.0);
    EXPECT_DOUBLE_EQ(TrackDuration(t), 39 * 5 + 60);
    // The loop is about 2 pi x 0.5 km round in 40 sides of 78 m; neither
    // the jump between the segments nor the way back to the start is walked.
    EXPECT_NEAR(TrackLength(t), 3126 - 2 * 78, 20);
    // The track keeps the file's own bytes unchanged beside the points read from them.
    EXPECT_EQ(t.bytes, LoopGpx());
    const std::string said = DescribeTrack(t);
    EXPECT_NE(said.find("40 points in 2 segments"), std::string::npos) << said;
    EXPECT_NE(said.find("4 min 15 s from 2024-05-01 10:00:00 UTC"), std::string::npos) << said;
    EXPECT_NE(said.find("elevations 1150 to 1250 m; a ground track"), std::string::npos) << said;
}

TEST(TrackRead, GpxFlightAndRouteAndTimeZones) {
    TempDir dir;
    const Read flight = ReadText(dir, "flight.gpx", FlightGpx());
    ASSERT_TRUE(flight.ok) << flight.error;
    EXPECT_EQ(flight.track.kind, TrackKind::Flight);  // <type>paragliding</type>
    EXPECT_EQ(flight.track.points.back().elevation, 1500);

    const Read route = ReadText(dir, "route.gpx", RouteGpx());
    ASSERT_TRUE(route.ok) << route.error;
    EXPECT_EQ(route.track.points.size(), 3u);
    EXPECT_FALSE(route.track.hasTimes);
    EXPECT_FALSE(route.track.hasElevations);
    // A missing time or elevation is NaN in the point itself, not 0, which would be a real value.
    EXPECT_TRUE(std::isnan(route.track.points[1].time) && std::isnan(route.track.points[1].elevation));
    EXPECT_NE(DescribeTrack(route.track).find("no times, no elevations"), std::string::npos);

    // A time with an offset is the same moment in UTC; points without
    // elevations among others with them are set aside, and said.
    const Read zoned = ReadText(dir, "zoned.gpx",
                                std::string(GpxHead) + "<trk><trkseg>"
                                "<trkpt lat=\"1\" lon=\"2\"><ele>5</ele><time>2024-05-01T12:00:00+02:00</time></trkpt>"
                                "<trkpt lat=\"1.001\" lon=\"2\"><time>2024-05-01T10:00:30Z</time></trkpt>"
                                "</trkseg></trk></gpx>");
    ASSERT_TRUE(zoned.ok) << zoned.error;
    EXPECT_DOUBLE_EQ(zoned.track.points[0].time, 1714557600.0);
    EXPECT_DOUBLE_EQ(zoned.track.points[1].time, 1714557630.0);
    // One elevation among two points is not enough: the flag is off for the whole track, and a
    // note gives the count.
    EXPECT_FALSE(zoned.track.hasElevations);
    ASSERT_EQ(zoned.track.notes.size(), 1u);
    EXPECT_EQ(zoned.track.notes[0], "elevations set aside: only 1 of the 2 points have one");

    // Tracks and routes in one file: the recorded tracks.
    std::string both = LoopGpx();
    // The route is put before the track, so a reader that took whatever comes first would return 2
    // points instead of 40.
    both.insert(both.find("<trk>"), "<rte><rtept lat=\"10\" lon=\"10\"/><rtept lat=\"11\" lon=\"10\"/></rte>\n");
    const Read mixed = ReadText(dir, "both.gpx", both);
    ASSERT_TRUE(mixed.ok) << mixed.error;
    EXPECT_EQ(mixed.track.points.size(), 40u);
    EXPECT_EQ(mixed.track.notes, std::vector<std::string>{"its routes set aside (the recorded tracks are used)"});
}

TEST(TrackRead, KmlLineStringsByAltitudeMode) {
    TempDir dir;
    const Read flight = ReadText(dir, "flight.kml", Kml("absolute", "7.9,46.5,1500 7.91,46.51,1510 7.92,46.52,1490"));
    ASSERT_TRUE(flight.ok) << flight.error;
    EXPECT_EQ(flight.track.format, "KML");
    EXPECT_EQ(flight.track.points.size(), 3u);  // the placemark's point is no part of the way
    EXPECT_EQ(flight.track.kind, TrackKind::Flight);
    EXPECT_TRUE(flight.track.hasElevations);
    EXPECT_EQ(flight.track.points[2].elevation, 1490);
    EXPECT_FALSE(flight.track.hasTimes);

    const Read walk = ReadText(dir, "walk.kml", Kml("", "7.9,46.5,0 7.91,46.51,0"));
    ASSERT_TRUE(walk.ok) << walk.error;
    EXPECT_EQ(walk.track.kind, TrackKind::Ground);
    EXPECT_FALSE(walk.track.hasElevations);  // clamped to the ground, all 0

    // Heights above the ground are no elevations above sea level, so 80 and 90 are dropped with a
    // note and the points themselves are kept.
    const Read relative = ReadText(dir, "above.kml", Kml("relativeToGround", "7.9,46.5,80 7.91,46.51,90"));
    ASSERT_TRUE(relative.ok) << relative.error;
    EXPECT_FALSE(relative.track.hasElevations);
    EXPECT_EQ(relative.track.notes, std::vector<std::string>{"altitudes relative to the ground set aside"});
}

// GDAL's LIBKML driver taken out for the test's length, as the Windows zip's
// and the page's GDAL have none: KML is then read by the KML driver.
class WithoutLibkml {
public:
    // The drivers have to be registered first, or the lookup would find nothing to take out.
    // Deregistering only removes the driver from GDAL's list and does not destroy it, so the
    // handle can be registered again later. In a GDAL built without LIBKML the handle is null and
    // both ends do nothing.
    WithoutLibkml() {
        GDALAllRegister();
        driver_ = GDALGetDriverByName("LIBKML");
        if (driver_ != nullptr)
            GDALDeregisterDriver(driver_);
    }
    // GDAL's driver list is shared by the whole process; without this, tests that run later would
    // read KML without LIBKML as well.
    ~WithoutLibkml() {
        if (driver_ != nullptr)
            GDALRegisterDriver(driver_);
    }

private:
    GDALDriverH driver_ = nullptr;
};

// The KML driver keeps no altitude modes: they come from the file, and the
// same files read as through LIBKML. Line strings of different modes, which
// it cannot tell apart, have their altitudes set aside, said so.
TEST(TrackRead, KmlWithoutLibkmlByAltitudeMode) {
    TempDir dir;
    // It has to be a named object: a temporary would put the driver back at the end of this line.
    // As a local it also does so when an ASSERT leaves the test early.
    const WithoutLibkml without;
    ASSERT_NE(GDALGetDriverByName("KML"), nullptr);
    ASSERT_EQ(GDALGetDriverByName("LIBKML"), nullptr);
    struct Case {
        const char* mode;
        TrackKind kind;
        bool elevations;
        std::vector<std::string> notes;
    };
    // The second case has white space round the mode, which must not change its meaning. Without a
    // mode or clamped to the ground, the altitudes are kept here because they are not all 0,
    // unlike the walk in the test above; the kind is still Ground.
    const Case cases[] = {{"absolute", TrackKind::Flight, true, {}},
                          {" absolute\n", TrackKind::Flight, true, {}},
                          {"", TrackKind::Ground, true, {}},
                          {"clampToGround", TrackKind::Ground, true, {}},
                          {"relativeToGround", TrackKind::Ground, false, {"altitudes relative to the ground set aside"}}};
    for (const Case& c : cases) {
        const Read r = ReadText(dir, "line.kml", Kml(c.mode, "7.9,46.5,1500 7.91,46.51,1510 7.92,46.52,1490"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.track.kind, c.kind) << "'" << c.mode << "'";
        EXPECT_EQ(r.track.hasElevations, c.elevations) << "'" << c.mode << "'";
        EXPECT_EQ(r.track.notes, c.notes) << "'" << c.mode << "'";
    }
    std::string two = Kml("absolute", "7.9,46.5,1500 7.91,46.51,1510");
    // The second line string goes in before the placemark with the lone point, giving 2 + 2 = 4
    // points. One string is absolute and the other relative, so neither mode can stand for all
    // altitudes; the points stay, and the kind falls back to Ground.
    two.insert(two.find("<Placemark><name>start"), "<Placemark><name>way back</name><LineString><altitudeMode>"
                                                   "relativeToGround</altitudeMode><coordinates>7.91,46.51,80 "
                                                   "7.9,46.5,90</coordinates></LineString></Placemark>\n");
    const Read mixed = ReadText(dir, "two.kml", two);
    ASSERT_TRUE(mixed.ok) << mixed.error;
    EXPECT_EQ(mixed.track.points.size(), 4u);
    EXPECT_EQ(mixed.track.kind, TrackKind::Ground);
    EXPECT_FALSE(mixed.track.hasElevations);
    ASSERT_EQ(mixed.track.notes.size(), 1u);
    // rfind with position 0 matches only at the start, so the note may go on after these words.
    EXPECT_EQ(mixed.track.notes[0].rfind("altitudes set aside: its line strings' altitude modes differ", 0), 0u)
        << mixed.track.notes[0];
}

TEST(TrackRead, IgcFlightAcrossMidnight) {
    TempDir dir;
    const Read r = ReadText(dir, "flight.igc", FlightIgc());
    ASSERT_TRUE(r.ok) << r.error;
    const GpsTrack& t = r.track;
    EXPECT_EQ(t.format, "IGC");
    EXPECT_EQ(t.kind, TrackKind::Flight);
    ASSERT_EQ(t.points.size(), 29u);  // the V fix set aside
    EXPECT_EQ(t.notes, std::vector<std::string>{"1 fixes marked V (no valid altitude) set aside"});
    EXPECT_NEAR(t.points[0].latitude, 46.5, 1e-9);
    EXPECT_NEAR(t.points[0].longitude, -7.9, 1e-9);
    EXPECT_EQ(t.points[0].elevation, 1550);  // GNSS altitude
    // 2024-05-01 23:59:00 UTC, and the fixes after midnight on 2 May.
    EXPECT_DOUBLE_EQ(t.points[0].time, 1714607940.0);
    // The last fix reads 00:00:56, earlier on the clock than the first at 23:59:00. Only with a
    // day added does it come 116 s after it.
    EXPECT_DOUBLE_EQ(t.points.back().time, 1714607940.0 + 29 * 4);
    EXPECT_DOUBLE_EQ(TrackDuration(t), 29 * 4);

    // Without GNSS altitudes the pressure altitudes; the short date form.
    std::string pressure = IgcHead("HFDTE010524");
    // A GNSS altitude of 0 in all the fixes counts as none, so fix 2 takes its pressure altitude,
    // 900 + 2. The times start at 3600 s, 01:00:00 UTC on the date in the head.
    for (int i = 0; i < 3; ++i)
        pressure += BRecord(3600 + i, 46.5 + 0.001 * i, 7.9, 'A', 900 + i, 0);
    const Read p = ReadText(dir, "pressure.igc", pressure);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.track.points[2].elevation, 902);
    EXPECT_DOUBLE_EQ(p.track.points[0].time, 1714525200.0);
}

// Hostile and broken files: one line naming the file and the reason.
TEST(TrackRead, HostileFilesAreRefusedInOneLine) {
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    // 101 points, one over the limit of 100 set below. The steps of 1e-4 degrees survive
    // to_string's six decimals, so the points stay distinct.
    std::string tooManyGpx = std::string(GpxHead) + "<trk><trkseg>";
    for (int i = 0; i < 101; ++i)
        tooManyGpx += "<trkpt lat=\"1\" lon=\"" + std::to_string(1 + i * 1e-4) + "\"/>";
    tooManyGpx += "</trkseg></trk></gpx>";
    // From 01:00:00 back to 00:59:59: a step back of one second is an error and must not be taken
    // for midnight, as the jump in FlightIgc is.
    std::string backIgc = IgcHead() + BRecord(3600, 46.5, 7.9, 'A', 1, 1) + BRecord(3599, 46.5, 7.9, 'A', 1, 1);
    // The PNG bytes are given with their length, 16, as the first NUL would otherwise end the
    // string. Among the logs, bad.igc has a record that stops before the GNSS altitude, and
    // minutes.igc has a latitude of 46 degrees and 61 minutes, well formed in its columns but out
    // of range. The expected reasons are parts of the message, so only the wording quoted here is
    // fixed.
    const std::vector<Case> cases = {
        {"notes.txt", "just some words\nof text\n", "not a track: neither GPX, KML nor an IGC flight log"},
        {"image.gpx", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "not a track"},
        {"empty.gpx", "", "not a track"},
        {"waypoints.gpx", std::string(GpxHead) + "<wpt lat=\"1\" lon=\"2\"/></gpx>", "only 1 waypoints"},
        {"nothing.gpx", std::string(GpxHead) + "</gpx>", "holds no track or route points"},
        {"single.gpx", std::string(GpxHead) + "<trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk></gpx>",
         "a single point"},
        {"pole.gpx", std::string(GpxHead) + "<trk><trkseg><trkpt lat=\"1\" lon=\"2\"/><trkpt lat=\"95\" lon=\"2\"/>"
                                            "</trkseg></trk></gpx>",
         "point 2 lies beyond the poles (latitude 95)"},
        {"east.gpx", std::string(GpxHead) + "<trk><trkseg><trkpt lat=\"1\" lon=\"2\"/><trkpt lat=\"1\" lon=\"200\"/>"
                                            "</trkseg></trk></gpx>",
         "longitude 200, beyond -180..180"},
        {"nan.gpx", std::string(GpxHead) + "<trk><trkseg><trkpt lat=\"nan\" lon=\"2\"/><trkpt lat=\"1\" lon=\"2\"/>"
                                           "</trkseg></trk></gpx>",
         "point 1 has no coordinates that are numbers"},
        {"nanele.gpx", std::string(GpxHead) + "<trk><trkseg><trkpt lat=\"1\" lon=\"2\"><ele>nan</ele></trkpt>"
                                              "<trkpt lat=\"1.1\" lon=\"2\"><ele>3</ele></trkpt></trkseg></trk></gpx>",
         "point 1 has an elevation that is not a number"},
        {"deep.gpx", std::string(GpxHead) + "<trk><trkseg><trkpt lat=\"1\" lon=\"2\"><ele>-30000</ele></trkpt>"
                                            "<trkpt lat=\"1.1\" lon=\"2\"><ele>3</ele></trkpt></trkseg></trk></gpx>",
         "elevation -30000 m is beyond any on or over the Earth"},
        {"back.gpx", std::string(GpxHead) + "<trk><trkseg>"
                                            "<trkpt lat=\"1\" lon=\"2\"><time>2024-05-01T10:00:05Z</time></trkpt>"
                                            "<trkpt lat=\"1.1\" lon=\"2\"><time>2024-05-01T10:00:00Z</time></trkpt>"
                                            "</trkseg></trk></gpx>",
         "times go back at point 2 (2024-05-01 10:00:00 UTC after 2024-05-01 10:00:05 UTC)"},
        {"cut.gpx", LoopGpx().substr(0, 900), "a damaged GPX file"},
        {"month.gpx", std::string(GpxHead) + "<trk><trkseg>"
                                             "<trkpt lat=\"1\" lon=\"2\"><time>2024-05-01T10:00:05Z</time></trkpt>"
                                             "<trkpt lat=\"1.1\" lon=\"2\"><time>2024-13-45T99:99:99Z</time></trkpt>"
                                             "</trkseg></trk></gpx>",
         "point 2 has a time that is no date and time"},
        {"nanalt.kml", Kml("absolute", "7.9,46.5,nan 7.91,46.51,1"), "has an altitude that is not a number"},
        {"points.kml", "<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><Placemark>"
                       "<Point><coordinates>7.9,46.5</coordinates></Point></Placemark></Document></kml>",
         "holds no line string"},
        {"back.igc", backIgc, "times go back at point 2"},
        {"bad.igc", IgcHead() + "B1200004630000N00754000EA0010\r\n", "line 6: a fix (B record) that is not"},
        {"minutes.igc", IgcHead() + "B1200004661000N00754000EA0010000100\r\n", "line 6: a fix"},
        {"date.igc", IgcHead("HFDTE3213XX") + BRecord(1, 1, 1, 'A', 1, 1), "line 2: the date (HFDTE) is not DDMMYY"},
        {"nofix.igc", IgcHead(), "no fix (B record)"},
        {"allv.igc", IgcHead() + BRecord(1, 1, 1, 'V', 0, 0) + BRecord(2, 1, 1, 'V', 0, 0),
         "no valid fix (all 2 B records are marked V)"},
        {"header.igc", "HFDTE010524\r\n" + BRecord(1, 1, 1, 'A', 0, 0), "not an IGC flight log"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        TrackLimits limits;
        limits.mostPoints = 100;
        const Read r = ReadText(dir, c.name, c.text, limits);
        EXPECT_FALSE(r.ok) << c.name;
        // The message must begin with the full path and a colon; the reason is then looked for
        // anywhere in it.
        EXPECT_EQ(r.error.rfind(dir.Path(c.name) + ": ", 0), 0u) << r.error;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.name << ": " << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
        // A refused file leaves no points behind, even where the fault comes after good ones, as
        // in pole.gpx.
        EXPECT_TRUE(r.track.points.empty());
    }
    TrackLimits small;
    small.mostPoints = 100;
    const Read many = ReadText(dir, "many.gpx", tooManyGpx, small);
    EXPECT_FALSE(many.ok);
    EXPECT_NE(many.error.find("more than 100 points (the most a track may have)"), std::string::npos) << many.error;
}

TEST(TrackRead, FilesThatAreNoFilesAndTheCaps) {
    TempDir dir;
    // The same track and error serve all the calls below. The comparisons of the whole error text
    // therefore also show that each refusal replaces the last message and does not add to it.
    GpsTrack t;
    std::string error;
    EXPECT_FALSE(ReadTrack(dir.Path("missing.gpx"), &t, &error));
    EXPECT_EQ(error, dir.Path("missing.gpx") + ": no such file");
    EXPECT_FALSE(ReadTrack(dir.path(), &t, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    // Opening a FIFO for reading normally waits for a writer, and none comes here: a reader that
    // opened it that way would hang the test rather than fail it.
    ASSERT_EQ(mkfifo(dir.Path("fifo.gpx").c_str(), 0600), 0);
    EXPECT_FALSE(ReadTrack(dir.Path("fifo.gpx"), &t, &error));  // never blocks
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

    // A 2 GB file (sparse: nothing of it on the disk) is refused after
    // the cap's bytes, not read whole.
    const std::string huge = dir.Path("huge.gpx");
    WriteText(huge, std::string(GpxHead) + "<trk><trkseg>");
    // Growing a file by truncate fills it with NUL bytes as far as a reader can tell. The opening
    // is proper GPX, so the size is what the error must name.
    ASSERT_EQ(truncate(huge.c_str(), 2LL << 30), 0);
    EXPECT_FALSE(ReadTrack(huge, &t, &error));
    EXPECT_EQ(error, huge + ": larger than 64 MB, the most a track file may be");

    // A million points is the most: one more is refused. IGC fixes at a
    // second apart (38 bytes a fix).
    std::string log = IgcHead();
    log.reserve(40u * (MostTrackPoints + 2));
    // The <= writes MostTrackPoints + 1 fixes, one too many on purpose.
    for (size_t i = 0; i <= MostTrackPoints; ++i)
        log += BRecord(int(i % 86400), 46 + (i % 1000) * 1e-4, 7 + (i / 1000) * 1e-4, 'A', 1000, 1000);
    // The day starts again every 86400 fixes: a next day, not a clock going back.
    WriteText(dir.Path("long.igc"), log);
    EXPECT_FALSE(ReadTrack(dir.Path("long.igc"), &t, &error));
    EXPECT_NE(error.find("more than 1000000 fixes"), std::string::npos) << error;
    // The other letters in a record are N, E and A, so the last B in the text begins the last fix.
    // Cutting there leaves exactly the most points allowed, which must be read.
    log.resize(log.rfind("B"));
    WriteText(dir.Path("long.igc"), log);
    EXPECT_TRUE(ReadTrack(dir.Path("long.igc"), &t, &error)) << error;
    EXPECT_EQ(t.points.size(), MostTrackPoints);
}

TEST(TrackExtentTest, BoxAndAcrossTheAntimeridian) {
    GpsTrack t;
    // Sets the position only, as the extent is worked out from nothing else here.
    const auto at = [](double lat, double lon) {
        TrackPoint p;
        p.latitude = lat;
        p.longitude = lon;
        return p;
    };
    t.points = {at(10, 20), at(12, 25), at(11, 21)};
    TrackExtent e = ExtentOf(t);
    EXPECT_EQ(e.west, 20);
    EXPECT_EQ(e.east, 25);
    EXPECT_EQ(e.south, 10);
    EXPECT_EQ(e.north, 12);
    // Two points lie just west of the 180 degree line and one just east of it. Taken as plain
    // numbers, the box would run nearly round the Earth, from -179.8 to 179.95.
    t.points = {at(-16.5, 179.9), at(-16.4, -179.8), at(-16.6, 179.95)};
    e = ExtentOf(t);
    EXPECT_EQ(e.west, 179.9);
    // East goes past 180 so that west stays the smaller: -179.8 + 360 = 180.2, a box 0.3 degrees
    // wide. Adding 360 rounds, hence the tolerance.
    EXPECT_NEAR(e.east, 180.2, 1e-9);
}

TEST(KeptTrack, NamedByFormatFoundAndReplaced) {
    TempDir dir;
    GpsTrack gpx, igc;
    gpx.format = "GPX";
    igc.format = "IGC";
    EXPECT_EQ(KeptTrackName(gpx), "track.gpx");
    EXPECT_EQ(KeptTrackName(igc), "track.igc");
    EXPECT_EQ(FindKeptTrack(dir.path()), "");
    // The file is found by its name: a single letter is no flight log, yet it counts as the kept
    // track.
    WriteText(dir.Path("track.igc"), "A");
    EXPECT_EQ(FindKeptTrack(dir.path()), dir.Path("track.igc"));
    WriteText(dir.Path("track.gpx"), "<gpx/>");
    ASSERT_EQ(mkdir(dir.Path("track.kml").c_str(), 0700), 0);  // a folder of that name is left alone
    // The name passed is the one to keep. The result lists what was removed, so the folder
    // track.kml must not appear in it.
    EXPECT_EQ(RemoveOtherKeptTracks(dir.path(), "track.gpx"), std::vector<std::string>{"track.igc"});
    EXPECT_EQ(FindKeptTrack(dir.path()), dir.Path("track.gpx"));
    // An empty name keeps nothing, so the last kept track goes too.
    EXPECT_EQ(RemoveOtherKeptTracks(dir.path(), ""), std::vector<std::string>{"track.gpx"});
    // The folder track.kml is still there, but only a file counts as a kept track.
    EXPECT_EQ(FindKeptTrack(dir.path()), "");
    rmdir(dir.Path("track.kml").c_str());
}

}  // namespace
