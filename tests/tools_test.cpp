// The programs as users run them: terrain-render's frames and arguments,
// terrain-gen's files, and the viewer's start-up failures.
#include "frame.h"
#include "graphics.h"
#include "map.h"
#include "png_loader.h"
#include "reference_renderer.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <zlib.h>

#include <array>
#include <cstdio>
#include <set>

namespace {

struct Result {
    int status;
    std::string output;  // standard output and error together
};

Result RunCommand(const std::string& command) {
    Result run{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Generated maps, shared by the tests of this file.
const TempDir& Maps() {
    static TempDir dir;
    static bool made = false;
    if (!made) {
        const Result run = RunCommand(std::string(TERRAIN_GEN) + " --size 640 --seed 5 --out " + Quote(dir.path()));
        EXPECT_EQ(run.status, 0) << run.output;
        made = true;
    }
    return dir;
}

}  // namespace

// terrain-render's PNG is the frame the library draws, and the reference agrees.
TEST(TerrainRender, FrameEqualsLibraryAndReference) {
    const TempDir& maps = Maps();
    std::string error;
    ASSERT_TRUE(LoadMaps(maps.Path("Heightmap.png").c_str(), maps.Path("Albedo.png").c_str(), &error)) << error;
    UseOffscreenBackBuffer();
    const float cameras[][4] = {{500, 500, 0, 0}, {120, 300, 200, 30}, {600, 20, 95, -60}};
    for (const auto& c : cameras) {
        char camera[128];
        std::snprintf(camera, sizeof camera, "%g,%g,%g,%g", c[0], c[1], c[2], c[3]);
        const std::string out = maps.Path("frame.png");
        const Result run = RunCommand(std::string(TERRAIN_RENDER) + " --heightmap " + Quote(maps.Path("Heightmap.png")) +
                                   " --albedo " + Quote(maps.Path("Albedo.png")) + " --camera " + camera +
                                   " --out " + Quote(out));
        ASSERT_EQ(run.status, 0) << run.output;
        ClearBackBuffer(0);
        DrawFrame(c[0], c[1], c[2], c[3]);
        const std::vector<uint32_t> frame = CaptureFrame();
        EXPECT_EQ(LoadFrame(out), frame) << camera;
        EXPECT_EQ(ReferenceFrame(c[0], c[1], c[2], c[3]), frame) << camera;
    }
}

TEST(TerrainRender, DefaultsAndTiming) {
    const TempDir& maps = Maps();
    const Result run = RunCommand("cd " + Quote(maps.path()) + " && rm -f frame.png && " + TERRAIN_RENDER + " --frames 3");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("3 frames: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" ms/frame"), std::string::npos) << run.output;
    struct stat info;
    EXPECT_EQ(stat(maps.Path("frame.png").c_str(), &info), 0);
}

TEST(TerrainRender, BadArgumentsAndMaps) {
    TempDir empty;
    const std::string render = TERRAIN_RENDER;
    struct Case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"--help", 0, "usage: terrain-render"},
        {"--camera 1,2,3", 2, "--camera wants four numbers"},
        {"--camera 1,2,3,x", 2, "--camera wants four numbers"},
        {"--camera nan,2,3,4", 2, "--camera wants four numbers"},
        {"--frames 0", 2, "--frames wants a whole number"},
        {"--frames", 2, "--frames needs a value"},
        {"--bogus", 2, "unknown argument '--bogus'"},
        {"--heightmap " + Quote(empty.Path("none.png")), 1, empty.Path("none.png") + ": Unable to read file"},
        {"--heightmap " + Quote(Maps().Path("Heightmap.png")) + " --albedo " + Quote(empty.path()), 1,
         empty.path() + ": "},
    };
    for (const Case& c : cases) {
        const Result run = RunCommand("cd " + Quote(empty.path()) + " && " + render + " " + c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args << "\n" << run.output;
    }
}

TEST(TerrainGen, SameSeedSameBytesOtherSeedOtherBytes) {
    TempDir a, b, c;
    const std::string gen = TERRAIN_GEN;
    for (const auto& [dir, seed] : {std::pair{&a, 9}, std::pair{&b, 9}, std::pair{&c, 10}}) {
        const Result run = RunCommand(gen + " --width 300 --height 200 --seed " + std::to_string(seed) + " --out " +
                                   Quote(dir->path()));
        ASSERT_EQ(run.status, 0) << run.output;
    }
    for (const char* name : {"Heightmap.png", "Albedo.png"}) {
        EXPECT_EQ(ReadBytes(a.Path(name)), ReadBytes(b.Path(name))) << name;
        EXPECT_NE(ReadBytes(a.Path(name)), ReadBytes(c.Path(name))) << name;
    }
    std::string error;
    ASSERT_TRUE(LoadMaps(a.Path("Heightmap.png").c_str(), a.Path("Albedo.png").c_str(), &error)) << error;
    EXPECT_EQ(MapWidth, 300);
    EXPECT_EQ(MapHeight, 200);
}

// The default maps: 1024 x 1024, heights over most of 0..255, a start view
// that shows varied terrain.
TEST(TerrainGen, DefaultMapsSpanTheHeightsAndShowALandscape) {
    TempDir dir;
    const Result run = RunCommand("cd " + Quote(dir.path()) + " && " + TERRAIN_GEN);
    ASSERT_EQ(run.status, 0) << run.output;
    std::string error;
    ASSERT_TRUE(LoadMaps(dir.Path("Heightmap.png").c_str(), dir.Path("Albedo.png").c_str(), &error)) << error;
    ASSERT_EQ(MapWidth, 1024);
    ASSERT_EQ(MapHeight, 1024);
    const float low = *std::min_element(Height, Height + 1024 * 1024);
    const float high = *std::max_element(Height, Height + 1024 * 1024);
    EXPECT_LE(low, 40.0f);
    EXPECT_GE(high, 230.0f);

    const Result render = RunCommand("cd " + Quote(dir.path()) + " && " + TERRAIN_RENDER);
    ASSERT_EQ(render.status, 0) << render.output;
    const std::vector<uint32_t> frame = LoadFrame(dir.Path("frame.png"));
    const std::set<uint32_t> colours(frame.begin(), frame.end());
    const size_t drawn = size_t(std::count_if(frame.begin(), frame.end(), [](uint32_t c) { return c != 0; }));
    EXPECT_GT(colours.size(), 500u);  // shaded and varied, not flat-filled
    EXPECT_GT(drawn, frame.size() / 5);  // terrain rises above the eye
    EXPECT_LT(drawn, frame.size() * 9 / 10);  // and the view is not into a wall
}

TEST(TerrainGen, BadArguments) {
    TempDir dir;
    for (const std::string args : {"--size 1", "--size 20000", "--seed -1", "--size 64 --width 32", "--out"}) {
        const Result run = RunCommand(std::string(TERRAIN_GEN) + " " + args);
        EXPECT_EQ(run.status, 2) << args << "\n" << run.output;
    }
    const Result run = RunCommand(std::string(TERRAIN_GEN) + " --size 8 --out " + Quote(dir.Path("missing/folder")));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("missing/folder: no such folder"), std::string::npos) << run.output;
}

// The viewer in a folder without the maps: one line naming the file, status
// 1, and the colour map is never opened. Albedo.png is a FIFO there: opening
// it would block, so a viewer that tried would not end.
TEST(Viewer, MissingHeightMapStopsStartUp) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.Path("Albedo.png").c_str(), 0600), 0);
    const Result run = RunCommand("cd " + Quote(dir.path()) + " && SDL_VIDEODRIVER=dummy timeout 20 " + TERRAIN_VIEWER);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output, "Heightmap.png: Unable to read file\n");
}

// Every kind of bad map the viewer can meet: one line naming the file and the
// reason, and status 1.
TEST(Viewer, BadMapsTable) {
    TempDir good;
    WriteColourPNG(good.Path("ok.png"), 8, 8, std::vector<uint32_t>(64, 0x102030u));
    const std::vector<uint8_t> png = ReadBytes(good.Path("ok.png"));
    std::vector<uint8_t> crc = png;
    crc[29] ^= 0x01;
    std::vector<uint8_t> huge(png.begin(), png.begin() + 33);
    const uint8_t side[4] = {0x00, 0x00, 0xEA, 0x60};  // 60000 x 60000, then no data
    std::copy(side, side + 4, huge.begin() + 16);
    std::copy(side, side + 4, huge.begin() + 20);
    const uint32_t sum = uint32_t(crc32(crc32(0, nullptr, 0), &huge[12], 17));
    for (int i = 0; i < 4; ++i)
        huge[size_t(29 + i)] = uint8_t(sum >> (24 - 8 * i));

    struct Case {
        const char* what;
        std::vector<uint8_t> heightMap;  // empty with makeFolder: a folder instead
        bool makeFolder;
        std::string message;
    } cases[] = {
        {"empty", {}, false, "Heightmap.png: File is not a PNG"},
        {"seven bytes", std::vector<uint8_t>(png.begin(), png.begin() + 7), false, "Heightmap.png: File is not a PNG"},
        {"JPEG bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}, false, "Heightmap.png: File is not a PNG"},
        {"a folder", {}, true, "Heightmap.png: Unable to read file"},
        {"IHDR CRC", crc, false, "Heightmap.png: Damaged PNG header: IHDR: CRC error"},
        {"cut in the header", std::vector<uint8_t>(png.begin(), png.begin() + 20), false,
         "Heightmap.png: Damaged PNG header: file ends too early"},
        {"cut in the data", std::vector<uint8_t>(png.begin(), png.end() - 16), false,
         "Heightmap.png: Damaged PNG data: file ends too early"},
        {"60000 x 60000 header", huge, false,
         "Heightmap.png: Image too large: 60000 x 60000 pixels (at most 16384 x 16384)"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.makeFolder)
            ASSERT_EQ(mkdir(dir.Path("Heightmap.png").c_str(), 0700), 0);
        else
            WriteBytes(dir.Path("Heightmap.png"), c.heightMap);
        WriteBytes(dir.Path("Albedo.png"), png);
        const Result run = RunCommand("cd " + Quote(dir.path()) + " && SDL_VIDEODRIVER=dummy " + TERRAIN_VIEWER);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.output, c.message + "\n") << c.what;
    }
}

TEST(Viewer, BadMapsGiveTheirMessage) {
    TempDir dir;
    WriteBytes(dir.Path("Heightmap.png"), {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});
    const Result notPNG = RunCommand("cd " + Quote(dir.path()) + " && SDL_VIDEODRIVER=dummy " + TERRAIN_VIEWER);
    EXPECT_EQ(notPNG.status, 1);
    EXPECT_EQ(notPNG.output, "Heightmap.png: File is not a PNG\n");

    WriteColourPNG(dir.Path("Heightmap.png"), 8, 8, std::vector<uint32_t>(64, 5));
    WriteColourPNG(dir.Path("Albedo.png"), 8, 7, std::vector<uint32_t>(56, 5));
    const Result small = RunCommand("cd " + Quote(dir.path()) + " && SDL_VIDEODRIVER=dummy " + TERRAIN_VIEWER);
    EXPECT_EQ(small.status, 1);
    EXPECT_EQ(small.output, "Albedo.png: the colour map is 8 x 7 pixels, smaller than the 8 x 8 height map\n");
}

TEST(Viewer, NoDisplayIsReported) {
    TempDir dir;
    const Result run = RunCommand("cd " + Quote(dir.path()) + " && env -u DISPLAY SDL_VIDEODRIVER=x11 " + TERRAIN_VIEWER);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("cannot open the 800 x 600 x 32 window"), std::string::npos) << run.output;
}
