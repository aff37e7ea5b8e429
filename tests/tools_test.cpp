// The programs as users run them: terrain-render's frames and arguments,
// terrain-gen's files, and the viewer's start-up failures.
#include "frame.h"
#include "graphics.h"
#include "map.h"
#include "png_loader.h"
#include "reference_renderer.h"
#include "commands.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <vector>

// terrain-render's PNG is the frame the library draws, and the reference agrees.
TEST(TerrainRender, FrameEqualsLibraryAndReference) {
    const TempDir& maps = SampleMaps();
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

// With --frames and no --out, timing writes nothing.
TEST(TerrainRender, TimingWritesNoFileUnlessAsked) {
    const TempDir& maps = SampleMaps();
    const Result run = RunCommand("cd " + Quote(maps.path()) + " && rm -f frame.png && " + TERRAIN_RENDER + " --frames 3");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("3 frames: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" ms/frame"), std::string::npos) << run.output;
    struct stat info;
    EXPECT_NE(stat(maps.Path("frame.png").c_str(), &info), 0) << "--frames alone wrote frame.png";
    const Result saved = RunCommand("cd " + Quote(maps.path()) + " && " + TERRAIN_RENDER + " --frames=2 --out=timed.png");
    ASSERT_EQ(saved.status, 0) << saved.output;
    EXPECT_EQ(stat(maps.Path("timed.png").c_str(), &info), 0);
}

// Without --camera terrain-render draws the viewer's first view: (500, 500)
// on a map that holds it, the centre of a smaller one, heading and pitch 0.
TEST(TerrainRender, DefaultCameraIsTheViewersStart) {
    TempDir dir;
    struct Case {
        int width, height;
        float x, y;
        bool small;  // (500, 500) lies off the map
    } cases[] = {{640, 640, 500, 500, false},
                 {64, 64, 31.5f, 31.5f, true},
                 {900, 300, 449.5f, 149.5f, true},
                 {502, 501, 499, 498, false}};  // held, then kept on the map as before
    for (const Case& c : cases) {
        const Result gen = RunCommand(std::string(TERRAIN_GEN) + " --width " + std::to_string(c.width) + " --height " +
                                      std::to_string(c.height) + " --out " + Quote(dir.path()));
        ASSERT_EQ(gen.status, 0) << gen.output;
        const Result run = RunCommand("cd " + Quote(dir.path()) + " && " + TERRAIN_RENDER);
        ASSERT_EQ(run.status, 0) << run.output;
        std::string error;
        ASSERT_TRUE(LoadMaps(dir.Path("Heightmap.png").c_str(), dir.Path("Albedo.png").c_str(), &error)) << error;
        float x, y;
        StartPosition(MapWidth, MapHeight, &x, &y);
        EXPECT_EQ(x, c.x) << c.width << "x" << c.height;
        EXPECT_EQ(y, c.y) << c.width << "x" << c.height;
        const std::vector<uint32_t> expected = ReferenceFrame(c.x, c.y, 0, 0);
        EXPECT_EQ(LoadFrame(dir.Path("frame.png")), expected) << c.width << "x" << c.height;
        if (c.small) {
            EXPECT_NE(expected, std::vector<uint32_t>(800 * 600, 0)) << c.width << "x" << c.height << ": a black start";
        }
    }
}

// The tools' command lines: --help and --version, both forms of every
// option, and usage errors (status 2) and failures (status 1) that start
// with the program's name.
TEST(Tools, CommandLineTable) {
    TempDir dir;
    WriteBytes(dir.Path("file"), {1});
    const std::string render = TERRAIN_RENDER, gen = TERRAIN_GEN;
    const std::string heightmap = Quote(SampleMaps().Path("Heightmap.png")), albedo = Quote(SampleMaps().Path("Albedo.png"));
    struct Case {
        std::string command;
        int status;
        std::string output;  // expected at the start of the output
        std::string made;    // a file the command must leave in the folder
    } cases[] = {
        {render + " --help", 0, "usage: terrain-render", ""},
        {render + " --version", 0, "terrain-render 1.", ""},
        {gen + " --help", 0, "usage: terrain-gen", ""},
        {gen + " --version", 0, "terrain-gen 1.", ""},
        // The viewer answers these two without opening a window (no display here).
        {"DISPLAY= " + std::string(TERRAIN_VIEWER) + " --help", 0, "usage: terrain-viewer", ""},
        {"DISPLAY= " + std::string(TERRAIN_VIEWER) + " --version", 0, "terrain-viewer 1.", ""},
        {render + " --camera 1,2,3", 2, "terrain-render: --camera wants four or five numbers", ""},
        {render + " --camera=1,2,3,x", 2, "terrain-render: --camera wants four or five numbers", ""},
        {render + " --camera nan,2,3,4", 2, "terrain-render: --camera wants four or five numbers", ""},
        {render + " --frames 0", 2, "terrain-render: --frames wants a whole number", ""},
        {render + " --frames", 2, "terrain-render: --frames needs a value", ""},
        {render + " --bogus", 2, "terrain-render: unknown argument '--bogus'", ""},
        {render + " stray", 2, "terrain-render: unexpected argument 'stray'", ""},
        {render + " --size 1x600", 2, "terrain-render: --size wants WIDTHxHEIGHT from 2x2 to 7680x4320", ""},
        {render + " --size 7681x4320", 2, "terrain-render: --size wants WIDTHxHEIGHT", ""},
        {render + " --size 800x4321", 2, "terrain-render: --size wants WIDTHxHEIGHT", ""},
        {render + " --size=800", 2, "terrain-render: --size wants WIDTHxHEIGHT", ""},
        {render + " --size 800x600x2", 2, "terrain-render: --size wants WIDTHxHEIGHT", ""},
        {render + " --size 801x600 --orbit 5,5,1,1 --video v.mp4", 2,
         "terrain-render: an MP4 or WebM needs an even width and height, not 801x600", ""},
        {render + " --sky blue", 2, "terrain-render: --sky wants a colour RRGGBB or #RRGGBB, or gradient:TOP,HORIZON", ""},
        {render + " --sky=#12345", 2, "terrain-render: --sky wants a colour", ""},
        {render + " --sky gradient:#000000", 2, "terrain-render: --sky wants a colour", ""},
        {render + " --sky gradient:000000,ffffff,", 2, "terrain-render: --sky wants a colour", ""},
        {render + " --projection sideways", 2, "terrain-render: --projection wants distance or depth", ""},
        {render + " --projection depth --panorama p.png", 2, "terrain-render: --panorama draws by distance", ""},
        {render + " --heightmap=" + heightmap + " --albedo=" + albedo + " --projection=distance --out=d.png", 0, "",
         "d.png"},
        {render + " --heightmap none.png", 1, "terrain-render: none.png: no such file", ""},
        {render + " --heightmap=" + heightmap + " --albedo " + Quote(dir.path()), 1,
         "terrain-render: " + dir.path() + ": ", ""},
        {render + " --heightmap=" + heightmap + " --albedo=" + albedo + " --camera=500,500,0,0 --out=f.png", 0, "",
         "f.png"},
        {render + " --heightmap " + heightmap + " --albedo " + albedo + " --out missing/f.png", 1,
         "terrain-render: missing/f.png: cannot create file", ""},
        {gen + " --size 1", 2, "terrain-gen: --size wants a whole number 2..16383", ""},
        {gen + " --size 16384", 2, "terrain-gen: --size wants a whole number 2..16383", ""},
        {gen + " --width=16384", 2, "terrain-gen: --width wants a whole number 2..16383", ""},
        {gen + " --height 16385", 2, "terrain-gen: --height wants a whole number 2..16384", ""},
        {gen + " --seed -1", 2, "terrain-gen: --seed wants a whole number", ""},
        {gen + " --seed 4294967296", 2, "terrain-gen: --seed wants a whole number", ""},
        {gen + " --size 64 --width 32", 2, "terrain-gen: give either --size or --width and --height", ""},
        {gen + " --out", 2, "terrain-gen: --out needs a value", ""},
        {gen + " --size=8 --seed=3 --out=new/folder", 0, "terrain-gen: wrote new/folder/Heightmap.png", "new/folder/Albedo.png"},
        {gen + " --size 8 --out file/sub", 1, "terrain-gen: file: not a folder", ""},
    };
    for (const Case& c : cases) {
        const Result run = RunCommand("cd " + Quote(dir.path()) + " && " + c.command);
        EXPECT_EQ(run.status, c.status) << c.command << "\n" << run.output;
        EXPECT_EQ(run.output.compare(0, c.output.size(), c.output), 0) << c.command << "\n" << run.output;
        struct stat info;
        if (!c.made.empty()) {
            EXPECT_EQ(stat(dir.Path(c.made).c_str(), &info), 0) << c.command << ": no " << c.made;
        }
    }
}

// A frame that cannot be written in full leaves no partial file and keeps
// the file that was there: the PNG goes to a temporary name first. The
// file-size limit makes the write fail part way (SIGXFSZ ignored, so the
// write reports EFBIG instead of killing the program).
TEST(TerrainRender, FailedWriteKeepsTheOldFileAndLeavesNoPartialOne) {
    TempDir dir;
    WriteBytes(dir.Path("frame.png"), {'o', 'l', 'd'});
    const Result run = RunCommand("cd " + Quote(dir.path()) + " && trap '' XFSZ && ulimit -f 1 && " + TERRAIN_RENDER +
                                  " --heightmap " + Quote(SampleMaps().Path("Heightmap.png")) + " --albedo " +
                                  Quote(SampleMaps().Path("Albedo.png")) + " --out frame.png");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.rfind("terrain-render: frame.png: cannot write", 0), 0u) << run.output;
    EXPECT_EQ(ReadBytes(dir.Path("frame.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    const Result listing = RunCommand("ls -A " + Quote(dir.path()));
    EXPECT_EQ(listing.output, "frame.png\n");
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

// The viewer in a folder without the maps: one line naming the file, status
// 1, and the colour map is never opened. Albedo.png is a FIFO there: opening
// it would block, so a viewer that tried would not end.
TEST(Viewer, MissingHeightMapStopsStartUp) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.Path("Albedo.png").c_str(), 0600), 0);
    const Result run = RunCommand("cd " + Quote(dir.path()) + " && SDL_VIDEODRIVER=dummy timeout 20 " + TERRAIN_VIEWER);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output, "Heightmap.png: Unable to read file\n"
                          "terrain-viewer needs a folder holding Heightmap.png and Albedo.png: start it there "
                          "(terrain-gen makes a pair)\n");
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

// SDL's X11 driver picked by the user and no display: SDL's reason.
TEST(Viewer, NoDisplayIsReported) {
    TempDir dir;
    const Result run = RunCommand("cd " + Quote(dir.path()) + " && env -u DISPLAY SDL_VIDEODRIVER=x11 " + TERRAIN_VIEWER);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("terrain-viewer: cannot open the 800 x 600 x 32 window"), std::string::npos)
        << run.output;
}

// No driver picked and no display: one line naming the problem, at once,
// rather than a text-mode driver taking over the terminal. Standard input and
// output are not a terminal here, as in a script.
TEST(Viewer, NoDisplayWithoutAChosenDriverEndsAtOnce) {
    TempDir dir;
    const auto start = std::chrono::steady_clock::now();
    const Result run = RunCommand("cd " + Quote(dir.path()) + " && env -u DISPLAY -u SDL_VIDEODRIVER timeout 10 " +
                                  TERRAIN_VIEWER + " </dev/null");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output, "terrain-viewer: cannot open a window: no X display (DISPLAY is not set)\n");
    EXPECT_LT(seconds, 5.0) << "the viewer took " << seconds << " s to give up";
}

// A generation longer than about a second shows a progress bar when stderr
// is a terminal (here a pseudo-terminal from script(1)), and nothing when
// it is redirected.
TEST(TerrainGen, ProgressOnlyOnATerminal) {
    TempDir dir;
    const std::string gen = std::string(TERRAIN_GEN) + " --size 600 --out " + Quote(dir.path());
    // The bar from the first step (no delay), as a long run shows it.
    const Result terminal = RunCommand("TERRAIN_PROGRESS_AFTER=0 script -qec " + Quote(gen) + " /dev/null");
    ASSERT_EQ(terminal.status, 0) << terminal.output;
    EXPECT_NE(terminal.output.find("terrain-gen: generating ["), std::string::npos) << terminal.output;
    EXPECT_NE(terminal.output.find("] 100%"), std::string::npos);
    const Result redirected = RunCommand("TERRAIN_PROGRESS_AFTER=0 " + gen);
    ASSERT_EQ(redirected.status, 0) << redirected.output;
    EXPECT_EQ(redirected.output.find("generating"), std::string::npos) << redirected.output;
    // A run shorter than the default second shows no bar even on a terminal.
    const Result quick = RunCommand("script -qec " + Quote(std::string(TERRAIN_GEN) + " --size 32 --out " +
                                                            Quote(dir.path())) + " /dev/null");
    ASSERT_EQ(quick.status, 0) << quick.output;
    EXPECT_EQ(quick.output.find("generating"), std::string::npos) << quick.output;
}

namespace {

// The options a manual page describes as its own (the first word of each
// ".TP" entry's head), each with its head as troff prints it: "--far SAMPLES".
std::map<std::string, std::string> ManualEntries(const std::string& page) {
    std::map<std::string, std::string> entries;
    std::istringstream lines(page);
    std::string line;
    bool head = false;
    while (std::getline(lines, line)) {
        const bool entry = head && (line.compare(0, 3, ".B ") == 0 || line.compare(0, 4, ".BI ") == 0 ||
                                    line.compare(0, 4, ".BR ") == 0);
        head = line == ".TP";
        if (!entry)
            continue;
        // .B's words are set apart; .BI's and .BR's join, a quoted one keeping its spaces.
        const bool spaced = line.compare(0, 3, ".B ") == 0;
        std::string text, word;
        bool quoted = false;
        for (size_t k = line.find(' ') + 1; k <= line.size(); ++k) {
            const char c = k < line.size() ? line[k] : ' ';
            if (c == '"') {
                quoted = !quoted;
            } else if (c == ' ' && !quoted) {
                if (!word.empty())
                    text += (spaced && !text.empty() ? " " : "") + word;
                word.clear();
            } else {
                word += c;
            }
        }
        for (size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at))
            text.replace(at, 2, "-");
        if (text.compare(0, 2, "--") == 0)
            entries[text.substr(0, text.find_first_of(" ,"))] = text;
    }
    return entries;
}

// An option's entry in --help ("  --far SAMPLES  text..." and the lines
// indented under it), its words joined by single spaces; "" when absent.
std::string HelpEntryOf(const std::string& help, const std::string& option) {
    std::istringstream lines(help);
    std::string line, entry;
    bool in = false;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        if (in && (start < 4 || line.compare(start, 2, "--") == 0))
            break;
        if (!in && start == 2 && line.compare(2, option.size() + 1, option + " ") == 0)
            in = true;
        if (in) {
            std::istringstream words(line);
            for (std::string word; words >> word;)
                entry += (entry.empty() ? "" : " ") + word;
        }
    }
    return entry;
}

}  // namespace

// Every option a tool's --help lists is in its manual page too, so that the
// page never falls behind the program.
TEST(Tools, ManualPagesListEveryOption) {
    const struct {
        const char* program;
        const char* page;
    } tools[] = {{TERRAIN_RENDER, "terrain-render.1"}, {TERRAIN_GEN, "terrain-gen.1"},
                 {TERRAIN_IMPORT, "terrain-import.1"}, {TERRAIN_FLY, "terrain-fly.1"}};
    // The --name words of a text (troff writes the dashes as "\-").
    const auto options = [](std::string text) {
        std::set<std::string> names;
        for (size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at))
            text.replace(at, 2, "-");
        for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
            size_t end = at + 2;
            while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '-'))
                ++end;
            if (end > at + 2)
                names.insert(text.substr(at, end - at));
        }
        return names;
    };
    for (const auto& tool : tools) {
        const Result help = RunCommand(std::string(tool.program) + " --help");
        ASSERT_EQ(help.status, 0) << help.output;
        const std::vector<uint8_t> page = ReadBytes(std::string(TERRAIN_MANUALS) + "/" + tool.page);
        const std::set<std::string> documented = options(std::string(page.begin(), page.end()));
        const std::set<std::string> listed = options(help.output);
        EXPECT_GE(listed.size(), 3u) << help.output;
        for (const std::string& option : listed)
            EXPECT_EQ(documented.count(option), 1u) << tool.page << " lacks " << option;
        // And the other way: every option the page describes as its own is one the program takes.
        for (const auto& entry : ManualEntries(std::string(page.begin(), page.end())))
            EXPECT_EQ(listed.count(entry.first), 1u) << tool.page << " describes " << entry.first
                                                     << ", which --help does not list";
    }
}

// The options terrain-render and terrain-fly share are one definition: the
// same help entry in both (but for each tool's default and least size), the
// same value names in both manual pages, and the same message for a bad value.
TEST(Tools, SharedOptionsAreTheSameInBothTools) {
    const struct {
        const char* program;
        const char* page;
        const char* least;  // the least --size
        std::vector<std::string> defaults;  // as --help states them, in the order below
    } tools[] = {{TERRAIN_RENDER, "terrain-render.1", "2x2",
                  {"800x600, the viewer's", "000000, the viewer's black", "none", "1000, the viewer's reach",
                   "distance"}},
                 {TERRAIN_FLY, "terrain-fly.1", "64x48",
                  {"1024x640", "gradient:2f5f9f,dce8f0", "auto", "the whole map: 1.5 x its diagonal", "depth"}}};
    const char* const shared[] = {"--size", "--sky", "--haze", "--far", "--projection"};
    std::map<std::string, std::string> first;  // each option's entry in the first tool, defaults masked
    for (const auto& tool : tools) {
        const Result help = RunCommand(std::string(tool.program) + " --help");
        ASSERT_EQ(help.status, 0) << help.output;
        const std::vector<uint8_t> bytes = ReadBytes(std::string(TERRAIN_MANUALS) + "/" + tool.page);
        const std::map<std::string, std::string> manual = ManualEntries(std::string(bytes.begin(), bytes.end()));
        for (size_t k = 0; k < std::size(shared); ++k) {
            const std::string entry = HelpEntryOf(help.output, shared[k]);
            ASSERT_FALSE(entry.empty()) << tool.program << " --help lacks " << shared[k];
            // "--name VALUE", then the text: the page names the same value.
            const std::string head = entry.substr(0, entry.find(' ', entry.find(' ') + 1));
            ASSERT_EQ(manual.count(shared[k]), 1u) << tool.page << " lacks " << shared[k];
            EXPECT_EQ(manual.at(shared[k]), head) << tool.page;
            std::string masked = entry;
            const std::string stated = " (default " + tool.defaults[k] + ")";
            const size_t at = masked.find(stated);
            ASSERT_NE(at, std::string::npos) << entry << "\nlacks" << stated;
            masked.replace(at, stated.size(), " (default D)");
            if (k == 0) {
                const size_t least = masked.find(std::string(" ") + tool.least + " to ");
                ASSERT_NE(least, std::string::npos) << entry;
                masked.replace(least + 1, std::strlen(tool.least), "LEAST");
            }
            if (first.count(shared[k]) == 0)
                first[shared[k]] = masked;
            else
                EXPECT_EQ(masked, first[shared[k]]) << tool.program << "'s " << shared[k] << " drifted";
        }
    }
    // A bad value: the same message from both, after the program's name.
    for (const std::string bad : {"--sky blue", "--haze ff,0", "--haze auto,x", "--far 0", "--far=1e7",
                                  "--projection sideways", "--size 7681x600"}) {
        std::string messages[2];
        for (int t = 0; t < 2; ++t) {
            const Result run = RunCommand(std::string(tools[t].program) + " " + bad);
            EXPECT_EQ(run.status, 2) << run.output;
            const std::string name = t == 0 ? "terrain-render: " : "terrain-fly: ";
            ASSERT_EQ(run.output.compare(0, name.size(), name), 0) << run.output;
            messages[t] = run.output.substr(name.size(), run.output.find('\n') - name.size());
        }
        if (bad.compare(0, 6, "--size") == 0) {
            EXPECT_EQ(messages[0], "--size wants WIDTHxHEIGHT from 2x2 to 7680x4320, not '7681x600'");
            EXPECT_EQ(messages[1], "--size wants WIDTHxHEIGHT from 64x48 to 7680x4320, not '7681x600'");
        } else {
            EXPECT_EQ(messages[0], messages[1]) << bad;
            EXPECT_NE(messages[0].find(bad.substr(0, bad.find_first_of(" ="))), std::string::npos) << messages[0];
        }
    }
    // terrain-fly's window is at least 64x48; terrain-render draws from 2x2.
    EXPECT_EQ(RunCommand(std::string(TERRAIN_FLY) + " --size 63x48").status, 2);
}

// --haze none is no haze: terrain-render's default, and the way to take
// back a --haze given before it (as terrain-fly's default haze is taken back).
TEST(TerrainRender, HazeNoneDrawsNoHaze) {
    TempDir dir;
    const std::string maps = " --heightmap " + Quote(SampleMaps().Path("Heightmap.png")) + " --albedo " +
                             Quote(SampleMaps().Path("Albedo.png")) + " --camera 320,600,0,10 --size 160x120 --far 3000";
    const auto frame = [&](const std::string& haze, const std::string& name) {
        const Result run = RunCommand(std::string(TERRAIN_RENDER) + maps + haze + " --out " + Quote(dir.Path(name)));
        EXPECT_EQ(run.status, 0) << run.output;
        return ReadBytes(dir.Path(name));
    };
    const std::vector<uint8_t> plain = frame("", "plain.png"), none = frame(" --haze none", "none.png"),
                               undone = frame(" --haze auto,200 --haze none", "undone.png"),
                               hazed = frame(" --haze ffffff,200", "hazed.png");
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(none, plain);
    EXPECT_EQ(undone, plain);
    EXPECT_NE(hazed, plain);
}

// terrain.json's lattice folded over (its middle point pushed past its
// neighbour to the east) or jumbled (two points swapped) is refused: status
// 1 and a message naming the file, never a camera far from the place asked
// for, and no frame written.
TEST(TerrainRender, FoldedLatticesAreRefused) {
    const TempDir& maps = SampleMaps();
    TempDir dir;
    ASSERT_EQ(RunCommand("cp " + Quote(maps.Path("Heightmap.png")) + " " + Quote(maps.Path("Albedo.png")) + " " +
                         Quote(dir.path()))
                  .status,
              0);
    // A 3 x 3 lattice over 46.0..46.1 N, 7.0..7.1 E, row by row from the north-west.
    const auto file = [&](const std::vector<double>& lattice) {
        std::string text = "{\n  \"format\": \"terrain-viewer map 1\",\n  \"width\": 640,\n  \"height\": 640,\n"
                           "  \"metres_per_sample\": 12,\n  \"metres_per_step\": 10,\n  \"metres_at_step_0\": 500,\n"
                           "  \"north_west\": [46.1, 7.0],\n  \"north_east\": [46.1, 7.1],\n"
                           "  \"south_west\": [46.0, 7.0],\n  \"south_east\": [46.0, 7.1],\n"
                           "  \"lattice_size\": 3,\n  \"lattice\": [";
        for (size_t k = 0; k < lattice.size(); ++k)
            text += (k ? ", " : "") + std::to_string(lattice[k]);
        std::ofstream(dir.Path("terrain.json")) << text << "]\n}\n";
    };
    std::vector<double> sound;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            sound.insert(sound.end(), {46.1 - 0.05 * j, 7.0 + 0.05 * i});
    std::vector<double> folded = sound, jumbled = sound;
    folded[2 * 4 + 1] = 7.12;  // the middle point east of the east edge
    std::swap(jumbled[2 * 1], jumbled[2 * 7]);
    std::swap(jumbled[2 * 1 + 1], jumbled[2 * 7 + 1]);
    const std::string frame = dir.Path("frame.png");
    const std::string command = std::string(TERRAIN_RENDER) + " --heightmap " + Quote(dir.Path("Heightmap.png")) +
                                " --albedo " + Quote(dir.Path("Albedo.png")) +
                                " --camera-geo 46.04,7.03,2500,0,10 --size 64x40 --out " + Quote(frame);
    for (const auto& lattice : {folded, jumbled}) {
        file(lattice);
        const Result run = RunCommand(command);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(run.output, "terrain-render: " + dir.Path("terrain.json") +
                                  ": its lattice of places folds over (damaged): one place would lie at two map "
                                  "positions\n");
        struct stat info;
        EXPECT_NE(stat(frame.c_str(), &info), 0) << "a frame was written";
    }
    file(sound);
    const Result run = RunCommand(command);
    EXPECT_EQ(run.status, 0) << run.output;
}
