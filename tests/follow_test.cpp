// A track on a map and the camera that follows it: points placed where the
// map's corners put them, the marker at each moment of the film, and a
// camera behind and above it that GPS noise does not shake, that turns
// within its rate and never goes under the ground.
#include "follow.h"

#include "renderer.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

namespace {

// A map of 200 x 200 samples from 46.5 N to 46.6 N and 7.9 E to 8.0 E,
// 10 m a height step from 0 m.
MapInfo SmallPlace() {
    MapInfo info;
    info.width = info.height = 200;
    info.metresPerSample = 43;
    info.metresPerStep = 10;
    info.metresAtStep0 = 0;
    info.hasCorners = true;
    const double corners[4][2] = {{46.6, 7.9}, {46.6, 8.0}, {46.5, 7.9}, {46.5, 8.0}};
    std::copy(&corners[0][0], &corners[0][0] + 8, &info.corners[0][0]);
    return info;
}

double Hills(double x, double y) {
    return 60 + 20 * std::sin(x / 15) * std::cos(y / 20);
}

TrackPoint Point(double lat, double lon, double elevation = NAN, double time = NAN) {
    TrackPoint p;
    p.latitude = lat;
    p.longitude = lon;
    p.elevation = elevation;
    p.time = time;
    return p;
}

GpsTrack TrackOf(std::vector<TrackPoint> points, TrackKind kind) {
    GpsTrack t;
    t.format = "GPX";
    t.points = std::move(points);
    t.segments = {0};
    t.kind = kind;
    t.hasElevations = !std::isnan(t.points[0].elevation);
    t.hasTimes = !std::isnan(t.points[0].time);
    return t;
}

MapTrack Straight(double fromX, double toX, double y, int points, double z = 0) {
    MapTrack t;
    for (int i = 0; i < points; ++i) {
        MapTrackPoint p;
        p.x = fromX + (toX - fromX) * i / (points - 1);
        p.y = y;
        p.z = z;
        t.points.push_back(p);
    }
    t.segments = {0};
    return t;
}

double Turn(double from, double to) {
    double d = std::fmod(to - from + 540, 360) - 180;
    return std::fabs(d);
}

TEST(PlaceTrackTest, PointsWhereTheCornersPutThemOnTheGround) {
    const MapInfo info = SmallPlace();
    const GpsTrack walk = TrackOf({Point(46.55, 7.95, 620, 100), Point(46.52, 7.91, 580, 160)}, TrackKind::Ground);
    MapTrack placed;
    std::string error;
    ASSERT_TRUE(PlaceTrack(walk, info, Hills, &placed, &error)) << error;
    ASSERT_EQ(placed.points.size(), 2u);
    EXPECT_NEAR(placed.points[0].x, 99.5, 1e-6);
    EXPECT_NEAR(placed.points[0].y, 99.5, 1e-6);
    EXPECT_NEAR(placed.points[1].x, 19.9, 1e-6);
    EXPECT_NEAR(placed.points[1].y, 159.2, 1e-6);
    // On the ground, whatever the receiver said (580 m is 58 steps, near it).
    EXPECT_DOUBLE_EQ(placed.points[1].z, Hills(placed.points[1].x, placed.points[1].y));
    EXPECT_FALSE(placed.flight);
    EXPECT_DOUBLE_EQ(placed.points[1].time, 60);
    EXPECT_TRUE(placed.notes.empty());
}

TEST(PlaceTrackTest, FlightsAtTheirAltitudesNeverUnderTheGround) {
    const MapInfo info = SmallPlace();
    // A flight at 1500 m (150 steps), its last fix under the ground.
    const GpsTrack flight =
        TrackOf({Point(46.55, 7.95, 1500), Point(46.56, 7.96, 1400), Point(46.57, 7.97, 100)}, TrackKind::Flight);
    MapTrack placed;
    std::string error;
    ASSERT_TRUE(PlaceTrack(flight, info, Hills, &placed, &error)) << error;
    EXPECT_TRUE(placed.flight);
    EXPECT_DOUBLE_EQ(placed.points[0].z, 150);
    EXPECT_DOUBLE_EQ(placed.points[2].z, Hills(placed.points[2].x, placed.points[2].y));
    EXPECT_EQ(placed.notes, std::vector<std::string>{"1 points recorded under the ground lifted onto it"});

    // A track that says nothing of flying, but whose points stand high
    // above the ground, is a flight, and the note says so.
    GpsTrack high = flight;
    high.kind = TrackKind::Ground;
    high.points.pop_back();
    ASSERT_TRUE(PlaceTrack(high, info, Hills, &placed, &error)) << error;
    EXPECT_TRUE(placed.flight);
    ASSERT_EQ(placed.notes.size(), 1u);
    EXPECT_NE(placed.notes[0].find("above the ground on the median: drawn as a flight"), std::string::npos);

    // A flight without altitudes lies on the ground.
    const GpsTrack flat = TrackOf({Point(46.55, 7.95), Point(46.56, 7.96)}, TrackKind::Flight);
    ASSERT_TRUE(PlaceTrack(flat, info, Hills, &placed, &error)) << error;
    EXPECT_FALSE(placed.flight);
    EXPECT_EQ(placed.notes, std::vector<std::string>{"a flight without altitudes: drawn on the ground"});
}

TEST(PlaceTrackTest, MapsWithoutPlacesAndTracksOffTheMapAreRefused) {
    const GpsTrack walk = TrackOf({Point(46.55, 7.95), Point(46.56, 7.96)}, TrackKind::Ground);
    MapTrack placed;
    std::string error;
    MapInfo bare;
    bare.width = bare.height = 200;
    EXPECT_FALSE(PlaceTrack(walk, bare, Hills, &placed, &error));
    EXPECT_NE(error.find("no terrain.json"), std::string::npos) << error;
    const GpsTrack beside = TrackOf({Point(46.65, 7.95), Point(46.66, 7.96)}, TrackKind::Ground);
    EXPECT_FALSE(PlaceTrack(beside, SmallPlace(), Hills, &placed, &error));
    EXPECT_EQ(error, "no point of the track lies on the map");
    const GpsTrack far = TrackOf({Point(46.55, 7.95), Point(10, 7.96)}, TrackKind::Ground);
    EXPECT_FALSE(PlaceTrack(far, SmallPlace(), Hills, &placed, &error));
    EXPECT_EQ(error, "point 2 of the track (10.00000, 7.96000) lies far off the map");
}

TEST(MarkerTest, ByTimeWaitingBetweenSegmentsOrByLength) {
    // Two segments: 0..10 s from x 0 to 10, then the receiver off until
    // 30 s, then 30..40 s from x 50 to 60.
    MapTrack t;
    const double xs[4] = {0, 10, 50, 60}, ts[4] = {0, 10, 30, 40};
    for (int i = 0; i < 4; ++i) {
        MapTrackPoint p;
        p.x = xs[i];
        p.y = 5;
        p.time = ts[i];
        t.points.push_back(p);
    }
    t.segments = {0, 2};
    t.hasTimes = true;
    const auto flat = [](double, double) { return 7.0; };
    Marker m = MarkerAtTime(t, flat, 4);
    EXPECT_DOUBLE_EQ(m.x, 4);
    EXPECT_DOUBLE_EQ(m.z, 7);  // on the ground
    EXPECT_EQ(m.passed, 1u);
    m = MarkerAtTime(t, flat, 20);  // the receiver off: waiting at the first segment's end
    EXPECT_DOUBLE_EQ(m.x, 10);
    EXPECT_DOUBLE_EQ(m.trackTime, 20);
    EXPECT_EQ(m.passed, 2u);
    m = MarkerAtTime(t, flat, 35);
    EXPECT_DOUBLE_EQ(m.x, 55);
    EXPECT_DOUBLE_EQ(m.along, 15);  // the jump between the segments is no way walked
    m = MarkerAt(t, flat, 0.5);      // half the time: 20 s
    EXPECT_DOUBLE_EQ(m.x, 10);
    // Without times: spread along the length (20 samples walked).
    t.hasTimes = false;
    m = MarkerAt(t, flat, 0.25);
    EXPECT_DOUBLE_EQ(m.x, 5);
    m = MarkerAt(t, flat, 0.75);
    EXPECT_DOUBLE_EQ(m.x, 55);
    m = MarkerAt(t, flat, 1);
    EXPECT_DOUBLE_EQ(m.x, 60);
    EXPECT_EQ(m.passed, 4u);
}

TEST(FollowTest, FramesFollowTheDurationOrRealTime) {
    MapTrack t = Straight(20, 180, 100, 50);
    for (size_t i = 0; i < t.points.size(); ++i)
        t.points[i].time = 2.0 * i;  // 98 s
    t.hasTimes = true;
    const auto flat = [](double, double) { return 10.0; };
    FollowOptions o;
    o.duration = 12;
    o.fps = 25;
    std::vector<FollowFrame> frames;
    std::string error;
    ASSERT_TRUE(FollowTrack(t, flat, o, &frames, &error)) << error;
    ASSERT_EQ(frames.size(), 300u);
    EXPECT_DOUBLE_EQ(frames.front().marker.x, 20);
    EXPECT_DOUBLE_EQ(frames.back().marker.x, 180);
    EXPECT_NEAR(frames[150].marker.trackTime, 98.0 * 150 / 299, 1e-9);
    o.speedup = 10;  // ten times real time: 9.8 s of film
    ASSERT_TRUE(FollowTrack(t, flat, o, &frames, &error)) << error;
    ASSERT_EQ(frames.size(), 246u);
    EXPECT_NEAR(frames[25].marker.trackTime, 10, 1e-9);
    EXPECT_NEAR(frames[25].marker.x, 20 + 160 * 10 / 98.0, 1e-9);
    t.hasTimes = false;
    EXPECT_FALSE(FollowTrack(t, flat, o, &frames, &error));
    EXPECT_EQ(error, "the track has no times: give the film's duration instead of a speed");
    o.speedup = 0;
    o.turnRate = 0;
    EXPECT_FALSE(FollowTrack(t, flat, o, &frames, &error));
    EXPECT_EQ(error, "the turning rate wants 0.01 to 3600 degrees a second");
}

TEST(FollowTest, BehindAndAboveOrFromTheSide) {
    // Eastward along y = 100 over flat ground at 10.
    const MapTrack t = Straight(20, 180, 100, 30);
    const auto flat = [](double, double) { return 10.0; };
    FollowOptions o;
    o.behind = 30;
    o.above = 15;
    std::vector<FollowFrame> frames;
    std::string error;
    ASSERT_TRUE(FollowTrack(t, flat, o, &frames, &error)) << error;
    const FollowFrame& f = frames[frames.size() / 2];
    EXPECT_NEAR(f.heading, 0, 1e-9);
    EXPECT_NEAR(f.cameraX, f.marker.x - 30, 1e-9);
    EXPECT_NEAR(f.cameraY, 100, 1e-9);
    EXPECT_NEAR(f.cameraZ, 10 + 15, 1e-9);
    EXPECT_NEAR(f.lookX, f.marker.x, 1e-9);
    EXPECT_NEAR(f.lookZ, 10, 1e-9);
    // From the right of the way (south of it, going east), facing north.
    o.side = 90;
    ASSERT_TRUE(FollowTrack(t, flat, o, &frames, &error)) << error;
    const FollowFrame& s = frames[frames.size() / 2];
    EXPECT_NEAR(s.heading, 270, 1e-9);
    EXPECT_NEAR(s.cameraY, 130, 1e-9);
}

TEST(FollowTest, GpsNoiseDoesNotShakeTheCamera) {
    // A walk north-east with a receiver's noise of 1.5 samples either way
    // at every point, a point a sample.
    MapTrack t;
    std::mt19937 random(49);
    std::uniform_real_distribution<double> noise(-1.5, 1.5);
    for (int i = 0; i < 300; ++i) {
        MapTrackPoint p;
        p.x = 20 + i * 0.5 + noise(random);
        p.y = 20 + i * 0.5 + noise(random);
        t.points.push_back(p);
    }
    t.segments = {0};
    const auto flat = [](double, double) { return 0.0; };
    FollowOptions o;
    o.behind = 30;
    o.duration = 20;
    std::vector<FollowFrame> frames;
    std::string error;
    ASSERT_TRUE(FollowTrack(t, flat, o, &frames, &error)) << error;
    double worstHeading = 0, worstShake = 0, worstJerk = 0, worstMarkerJerk = 0;
    for (size_t k = 1; k + 1 < frames.size(); ++k) {
        const FollowFrame &a = frames[k - 1], &b = frames[k], &c = frames[k + 1];
        worstHeading = std::max(worstHeading, Turn(b.heading, 45));
        worstShake = std::max(worstShake, Turn(a.heading, b.heading));
        // The second difference: how much the camera's motion changes from
        // one frame to the next.
        worstJerk = std::max(worstJerk, std::hypot(a.cameraX - 2 * b.cameraX + c.cameraX,
                                                   a.cameraY - 2 * b.cameraY + c.cameraY));
        worstMarkerJerk = std::max(worstMarkerJerk, std::hypot(a.marker.x - 2 * b.marker.x + c.marker.x,
                                                               a.marker.y - 2 * b.marker.y + c.marker.y));
    }
    printf("heading off the way by at most %.2f degrees, %.3f degrees from frame to frame\n", worstHeading, worstShake);
    EXPECT_LT(worstHeading, 5) << "the camera keeps to the way's direction";
    EXPECT_LT(worstShake, 0.2);
    EXPECT_GT(worstMarkerJerk, 0.3) << "the marker itself follows the noise";
    EXPECT_LT(worstJerk, worstMarkerJerk / 10);
}

TEST(FollowTest, TurnsWithinItsRateRoundAHairpin) {
    // East 100 samples, a tight turn, then back west.
    MapTrack t;
    for (int i = 0; i <= 100; ++i) {
        MapTrackPoint p;
        p.x = 50 + i;
        p.y = 100;
        t.points.push_back(p);
    }
    for (int i = 0; i <= 100; ++i) {
        MapTrackPoint p;
        p.x = 150 - i;
        p.y = 104;
        t.points.push_back(p);
    }
    t.segments = {0};
    const auto flat = [](double, double) { return 0.0; };
    for (const double rate : {20.0, 90.0}) {
        FollowOptions o;
        o.behind = 20;
        o.turnRate = rate;
        o.duration = 30;
        o.fps = 30;
        std::vector<FollowFrame> frames;
        std::string error;
        ASSERT_TRUE(FollowTrack(t, flat, o, &frames, &error)) << error;
        double fastest = 0;
        for (size_t k = 1; k < frames.size(); ++k)
            fastest = std::max(fastest, Turn(frames[k - 1].heading, frames[k].heading) * o.fps);
        EXPECT_LE(fastest, rate + 1e-6);
        EXPECT_GT(fastest, rate * 0.5) << "the hairpin needs a fast turn";
        EXPECT_LT(Turn(frames.front().heading, 0), 1e-6);
        EXPECT_LT(Turn(frames.back().heading, 180), 5) << "it has come round by the end (rate " << rate << ")";
    }
}

TEST(FollowTest, NeverUnderTheGroundOverARidge) {
    // A walk east over a sharp ridge 150 height units above the plain; the
    // camera 40 samples behind and only 10 above the walker.
    const auto ridge = [](double x, double) { return 20 + 150 * std::exp(-std::pow((x - 100) / 6, 2)); };
    MapTrack t = Straight(20, 190, 80, 100);
    for (MapTrackPoint& p : t.points)
        p.z = ridge(p.x, p.y);
    FollowOptions o;
    o.behind = 40;
    o.above = 10;
    o.clearance = 3;
    o.duration = 10;
    std::vector<FollowFrame> frames;
    std::string error;
    ASSERT_TRUE(FollowTrack(t, ridge, o, &frames, &error)) << error;
    double fastestClimb = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const FollowFrame& f = frames[k];
        EXPECT_GE(f.cameraZ, ridge(f.cameraX, f.cameraY) + o.clearance - 1e-9) << "frame " << k;
        EXPECT_GE(f.cameraZ, f.lookZ + o.above - 1e-9);
        if (k > 0) {
            // Between frames too.
            const FollowFrame& e = frames[k - 1];
            for (double s = 0; s <= 1; s += 0.125) {
                const double x = e.cameraX + (f.cameraX - e.cameraX) * s, z = e.cameraZ + (f.cameraZ - e.cameraZ) * s;
                EXPECT_GE(z, ridge(x, 80)) << "between frames " << k - 1 << " and " << k;
            }
            fastestClimb = std::max(fastestClimb, std::fabs(f.cameraZ - e.cameraZ) * o.fps);
        }
    }
    // The lift is spread at the climbing rate (here the default, 10 a
    // second), or at the way's own climb where the walker climbs faster.
    double wayClimb = 0;
    for (size_t k = 1; k < frames.size(); ++k)
        wayClimb = std::max(wayClimb, std::fabs(frames[k].lookZ - frames[k - 1].lookZ) * o.fps);
    EXPECT_LE(fastestClimb, std::max(10.0, wayClimb) + 1e-6);
}

TEST(FollowTest, DefaultsFromTheMapsMetres) {
    MapInfo info = SmallPlace();
    const FollowOptions walk = DefaultFollow(info, false), flight = DefaultFollow(info, true);
    EXPECT_DOUBLE_EQ(walk.behind, 8);  // 200 m is 4.7 samples: never nearer than 8
    EXPECT_DOUBLE_EQ(walk.above, 10);
    EXPECT_DOUBLE_EQ(flight.above, 6);
    info.metresPerSample = 5;
    EXPECT_DOUBLE_EQ(DefaultFollow(info, false).behind, 40);
    EXPECT_DOUBLE_EQ(DefaultFollow(info, true).behind, 50);
    EXPECT_DOUBLE_EQ(DefaultFollow(MapInfo(), false).behind, 30);
}

// The whole chain on a map as terrain-import makes one: a terrain.json
// with metres read back from its file, a map of 300 x 200 samples (not
// square) in the renderer's arrays with a ridge across it, a GPX walk read
// from its file over the ridge, and the camera over the renderer's own
// ground heights.
TEST(FollowTest, AnImportedPlaceWithItsTerrainJson) {
    TempDir dir;
    MapInfo written;
    written.width = 300;
    written.height = 200;
    written.metresPerSample = 20;
    written.metresPerStep = 4;
    written.metresAtStep0 = 500;
    written.hasCorners = true;
    // 6 km by 4 km near 46.55 N: 0.0780 degrees of longitude, 0.0358 of latitude.
    const double corners[4][2] = {{46.57, 7.90}, {46.57, 7.978}, {46.5342, 7.90}, {46.5342, 7.978}};
    std::copy(&corners[0][0], &corners[0][0] + 8, &written.corners[0][0]);
    std::ofstream(dir.Path("terrain.json")) << MapInfoText(written);
    MapInfo info;
    std::string error;
    ASSERT_TRUE(ReadMapInfo(dir.Path("terrain.json"), &info, &error)) << error;
    // A ridge along x = 150, 120 steps (480 m) above the valley.
    MakeMap(300, 200, [](int x, int) { return float(std::lround(20 + 120 * std::exp(-std::pow((x - 150) / 12.0, 2)))); },
            [](int, int) { return 0xff808080u; });
    std::string gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
                      "<trk><trkseg>\n";
    for (int i = 0; i <= 60; ++i) {
        char point[160];
        std::snprintf(point, sizeof point, "<trkpt lat=\"%.6f\" lon=\"%.6f\"><time>2024-05-01T%02d:%02d:00Z</time></trkpt>\n",
                      46.555 - 0.0002 * i, 7.91 + 0.001 * i, 10 + i / 60, i % 60);
        gpx += point;
    }
    std::ofstream(dir.Path("walk.gpx")) << gpx << "</trkseg></trk></gpx>\n";
    GpsTrack track;
    ASSERT_TRUE(ReadTrack(dir.Path("walk.gpx"), &track, &error)) << error;
    const GroundHeights ground = [](double x, double y) { return double(GroundHeight(float(x), float(y))); };
    MapTrack placed;
    ASSERT_TRUE(PlaceTrack(track, info, ground, &placed, &error)) << error;
    EXPECT_FALSE(placed.flight);
    EXPECT_NEAR(placed.points[0].x, 0.01 / 0.078 * 299, 1e-3);
    EXPECT_NEAR(placed.points[0].y, (46.57 - 46.555) / 0.0358 * 199, 1e-3);
    FollowOptions o = DefaultFollow(info, false);
    EXPECT_DOUBLE_EQ(o.behind, 10);  // 200 m
    EXPECT_DOUBLE_EQ(o.above, 25);   // 100 m
    o.speedup = 60;                  // an hour's walk in a minute
    std::vector<FollowFrame> frames;
    ASSERT_TRUE(FollowTrack(placed, ground, o, &frames, &error)) << error;
    EXPECT_EQ(frames.size(), 1801u);
    for (const FollowFrame& f : frames) {
        ASSERT_GE(f.cameraZ, GroundHeight(float(f.cameraX), float(f.cameraY)) + o.clearance - 1e-3);
        ASSERT_NEAR(f.marker.z, GroundHeight(float(f.marker.x), float(f.marker.y)), 1e-4);
    }
    // Over the ridge's top the walker is 120 steps up, and the camera above it.
    const FollowFrame& top = *std::min_element(frames.begin(), frames.end(), [](const FollowFrame& a, const FollowFrame& b) {
        return std::fabs(a.marker.x - 150) < std::fabs(b.marker.x - 150);
    });
    EXPECT_NEAR(top.marker.z, 140, 1);
    EXPECT_GE(top.cameraZ, top.marker.z + o.above - 1);
}

}  // namespace
