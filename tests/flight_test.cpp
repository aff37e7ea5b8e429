// terrain-render's flights and panoramas, as users run them: frames on
// keyframes and between them, the orbit, the panorama's slices, videos
// through ffmpeg (and without it), malformed path files, and flights in
// parts (--segment, --frame-range, --resume, --join).
#include "commands.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {


bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Runs terrain-render in the sample map's folder.
Result Render(const std::string& args) {
    return RunCommand("cd " + Quote(SampleMaps().path()) + " && " + TERRAIN_RENDER + " " + args);
}

std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool HaveFFmpeg() {
    return std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") == 0;
}

std::string FrameName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05d.png", i);
    return name;
}

// A path of 23 frames at 10 fps over the sample map, not on a keyframe at
// any segment's start.
std::string Path23(const TempDir& dir) {
    WriteText(dir.Path("path.txt"), "0 300 300 10 5\n1.1 360 330 60 12\n2.2 420 380 140 8\n");
    return "--path " + Quote(dir.Path("path.txt")) + " --fps 10";
}

// The mean absolute difference of two frames' channels.
double Difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 3; ++c)
            sum += std::abs(int((a[i] >> (8 * c)) & 0xFF) - int((b[i] >> (8 * c)) & 0xFF));
    return sum / double(a.size() * 3);
}

// The still --camera gives, as pixels.
std::vector<uint32_t> Still(const std::string& camera) {
    const std::string out = SampleMaps().Path("still.png");
    const Result run = Render("--camera " + camera + " --out " + Quote(out));
    EXPECT_EQ(run.status, 0) << run.output;
    return LoadFrame(out);
}

}  // namespace

// Frames on keyframes are the keyframes' stills, exactly. A frame between
// them shows the documented curve: for keyframes x = 400, 410, 430 at 0, 1
// and 2 s, the tangents are 10 and (430 - 400) / 2 = 15 per second, so at
// t = 0.5 the Hermite curve gives 0.5 * 400 + 0.125 * 10 + 0.5 * 410
// - 0.125 * 15 = 404.375; the headings 350, 370, 380 give 360.625 (turning
// through north as written); y and pitch stay put.
TEST(Flight, KeyframesAreStillsAndTheCurveRunsBetweenThem) {
    TempDir out;
    WriteText(out.Path("path.txt"), "# seconds x y heading pitch\n"
                                    "0 400 300 350 -10\n"
                                    "\n"
                                    "1.0 410 300 370 -10   # halfway\n"
                                    "2 430 300 380 -10\n");
    const Result run = Render("--path " + Quote(out.Path("path.txt")) + " --fps 10 --video " + Quote(out.Path("f/")));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("wrote 21 frames"), std::string::npos) << run.output;
    EXPECT_TRUE(Exists(out.Path("f/frame-00020.png")));
    EXPECT_FALSE(Exists(out.Path("f/frame-00021.png")));
    EXPECT_EQ(LoadFrame(out.Path("f/frame-00000.png")), Still("400,300,350,-10"));
    EXPECT_EQ(LoadFrame(out.Path("f/frame-00010.png")), Still("410,300,370,-10"));
    EXPECT_EQ(LoadFrame(out.Path("f/frame-00020.png")), Still("430,300,380,-10"));
    const std::vector<uint32_t> between = LoadFrame(out.Path("f/frame-00005.png"));
    EXPECT_EQ(between, Still("404.375,300,360.625,-10"));
    EXPECT_NE(between, Still("405,300,360,-10"));  // a straight line would give this
}

// A path file saved with a UTF-8 byte-order mark (as some editors do) reads
// as the same file without it.
TEST(Flight, PathFileWithAByteOrderMark) {
    TempDir out;
    WriteText(out.Path("path.txt"), "\xEF\xBB\xBF" "0 400 300 350 -10\n1 410 300 370 -10\n");
    const Result run = Render("--path " + Quote(out.Path("path.txt")) + " --fps 2 --video " + Quote(out.Path("f/")));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(LoadFrame(out.Path("f/frame-00000.png")), Still("400,300,350,-10"));
}

// The orbit starts at (CX + RADIUS, CY) facing the centre, and makes
// SECONDS x fps frames.
TEST(Flight, OrbitStartsEastOfTheCentreFacingIt) {
    TempDir out;
    const Result run = Render("--orbit=320,330,100,1 --fps=4 --video=" + Quote(out.Path("o/")));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(LoadFrame(out.Path("o/frame-00000.png")), Still("420,330,180,0"));
    EXPECT_EQ(LoadFrame(out.Path("o/frame-00001.png")), Still("320,430,270,0"));  // a quarter turn on
    EXPECT_TRUE(Exists(out.Path("o/frame-00003.png")));
    EXPECT_FALSE(Exists(out.Path("o/frame-00004.png"))) << "the last frame is not the first again";
}

// Slice k of the 4800 x 600 panorama is the still at heading A + 60k.
TEST(Flight, PanoramaSlicesAreTheStills) {
    TempDir out;
    const Result run = Render("--camera 300,280,10,15 --panorama " + Quote(out.Path("p.png")));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<uint32_t> panorama = LoadFrame(out.Path("p.png"));
    ASSERT_EQ(panorama.size(), 4800u * 600u);
    for (int k = 0; k < 6; ++k) {
        const std::vector<uint32_t> still = Still("300,280," + std::to_string(10 + 60 * k) + ",15");
        std::vector<uint32_t> slice;
        for (int y = 0; y < 600; ++y)
            slice.insert(slice.end(), panorama.begin() + y * 4800 + k * 800, panorama.begin() + y * 4800 + k * 800 + 800);
        EXPECT_EQ(slice, still) << "slice " << k;
    }
}

// An MP4 through ffmpeg: 800 x 600 H.264, one frame per camera.
TEST(Flight, Mp4HasTheFramesAndSize) {
    if (std::system("command -v ffprobe >/dev/null") != 0)
        GTEST_SKIP() << "no ffmpeg here (./test.sh installs it)";
    TempDir out;
    const Result run = Render("--orbit 320,320,80,1 --fps 12 --video " + Quote(out.Path("orbit.mp4")));
    ASSERT_EQ(run.status, 0) << run.output;
    const Result probe = RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                             "stream=codec_name,width,height,pix_fmt,nb_read_frames -of csv=p=0 " +
                             Quote(out.Path("orbit.mp4")));
    EXPECT_EQ(probe.output, "h264,800,600,yuv420p,12\n");
    EXPECT_EQ(RunCommand("ls -A " + Quote(out.path())).output, "orbit.mp4\n");
}

// Without ffmpeg on PATH: a message naming it and how to get it, status 1,
// before any map is loaded (the maps here do not exist), and no file.
TEST(Flight, VideoWithoutFFmpegSaysHowToGetIt) {
    TempDir out;
    const Result run = RunCommand("cd " + Quote(out.path()) + " && PATH=/nonexistent " + TERRAIN_RENDER +
                           " --orbit 10,10,5,1 --video v.mp4");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.rfind("terrain-render: --video v.mp4 needs the ffmpeg program", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("apt-get install ffmpeg"), std::string::npos) << run.output;
    EXPECT_EQ(RunCommand("ls -A " + Quote(out.path())).output, "");
}

// ffmpeg failing: its message shown, status 1, nothing left behind.
TEST(Flight, FailingFFmpegLeavesNoVideo) {
    TempDir out;
    ASSERT_EQ(mkdir(out.Path("bin").c_str(), 0755), 0);
    WriteText(out.Path("bin/ffmpeg"), "#!/bin/sh\nhead -c 1000 >/dev/null\necho 'ffmpeg: Unknown encoder' >&2\nexit 1\n");
    ASSERT_EQ(chmod(out.Path("bin/ffmpeg").c_str(), 0755), 0);
    const Result fails = RunCommand("cd " + Quote(SampleMaps().path()) + " && PATH=" + Quote(out.Path("bin")) + ":/usr/bin:/bin " +
                             TERRAIN_RENDER + " --orbit 320,320,80,1 --fps 5 --video " + Quote(out.Path("v.webm")));
    EXPECT_EQ(fails.status, 1) << fails.output;
    EXPECT_NE(fails.output.find("ffmpeg: Unknown encoder"), std::string::npos) << fails.output;
    EXPECT_NE(fails.output.find("terrain-render: " + out.Path("v.webm") + ": ffmpeg failed"), std::string::npos)
        << fails.output;
    EXPECT_EQ(RunCommand("ls -A " + Quote(out.path())).output, "bin\n");
}

// Malformed path files and bad flight arguments: status 2, and a message
// naming the file and line.
TEST(Flight, MalformedPathsTable) {
    TempDir out;
    struct Case {
        std::string text;
        std::string message;  // after "terrain-render: FILE"
    } cases[] = {
        {"0 1 2 3 4\n", ": a path needs at least two keyframes, it has 1"},
        {"# nothing\n\n", ": a path needs at least two keyframes, it has 0"},
        {"0 1 2 3 4\n1 1 2 3\n", ":2: wants five or six numbers, SECONDS X Y HEADING PITCH [HEIGHT], not 4"},
        {"0 1 2 3 4\n1 1 2 3 4 5 6\n", ":2: wants five or six numbers"},
        {"0 1 2 3 4\n\n# c\n1 1 2 three 4\n", ":4: the heading 'three' is not a finite number"},
        {"0 1 2 3 4\n1 nan 2 3 4\n", ":2: the x 'nan' is not a finite number"},
        {"0 1 2 3 4\n1 1 inf 3 4\n", ":2: the y 'inf' is not a finite number"},
        {"0 1 2 3 4\n1 1 2 3 4\n1 1 2 3 4\n", ":3: time 1 does not come after the previous keyframe's"},
        {"0 1 2 3 4\n2 1 2 3 4\n1.5 1 2 3 4\n", ":3: time 1.5 does not come after"},
        {"0.5 1 2 3 4\n1 1 2 3 4\n", ":1: the first keyframe's time must be 0, not 0.5"},
        {"0 1 2 3 4\n1 1e9 2 3 4\n", ":2: numbers out of range"},
        {"0 1 2 3 4\n1 1 2 3 1000\n", ":2: the pitch 1000 is beyond -90..90 (positive looks down"},
        {"0 1 2 3 4\n1 1 2 3 -90.5\n", ":2: the pitch -90.5 is beyond -90..90"},
        {std::string("0 1 2 3 4\n1 1 2\0 3 4\n", 20), ":2: a NUL byte: not a path file"},
    };
    for (const Case& c : cases) {
        WriteText(out.Path("bad.path"), c.text);
        const Result run = Render("--path " + Quote(out.Path("bad.path")) + " --video " + Quote(out.Path("f/")));
        EXPECT_EQ(run.status, 2) << c.text << run.output;
        EXPECT_EQ(run.output.rfind("terrain-render: " + out.Path("bad.path") + c.message, 0), 0u)
            << c.text << run.output;
        EXPECT_FALSE(Exists(out.Path("f"))) << c.text;
    }
    struct Arguments {
        std::string args;
        int status;
        std::string message;
    } arguments[] = {
        {"--path " + Quote(out.Path("none.path")) + " --video f/", 1, "terrain-render: " + out.Path("none.path") +
                                                                          ": no such file"},
        {"--orbit 1,2,3,4", 2, "terrain-render: --orbit needs --video OUT"},
        {"--video f/", 2, "terrain-render: --video needs --path or --orbit"},
        {"--orbit 1,2,0,4 --video f/", 2, "terrain-render: --orbit wants CX,CY,RADIUS,SECONDS"},
        {"--orbit 1,2,3 --video f/", 2, "terrain-render: --orbit wants CX,CY,RADIUS,SECONDS"},
        {"--orbit 1,2,3,4 --video f.avi", 2, "terrain-render: --video wants a folder"},
        {"--orbit 1,2,3,4 --fps 0 --video f/", 2, "terrain-render: --fps wants a whole number from 1 to 240"},
        {"--orbit 1,2,3,4 --camera 1,2,3,4 --video f/", 2, "terrain-render: a flight takes none of"},
        {"--panorama p.png --frames 3", 2, "terrain-render: --panorama takes neither --out nor --frames"},
        {"--camera 500,500,0,1000", 2, "terrain-render: --camera's pitch must be within -90..90 (positive looks down"},
        {"--camera 500,500,0,-91 --panorama p.png", 2, "terrain-render: --camera's pitch must be within -90..90"},
        {"--panorama p.jpg", 2, "terrain-render: --panorama writes a PNG: give a name ending in .png, not 'p.jpg'"},
        {"--fps 60 --out f.png", 2, "terrain-render: --fps is for flights (--path or --orbit), not for a still"},
        {"--fps 60 --panorama p.png", 2, "terrain-render: --fps is for flights"},
        {"--overwrite", 2, "terrain-render: --overwrite is for flights"},
        {"--orbit 1,2,3,4 --fps 60 --video f.gif", 2, "terrain-render: a GIF plays at most 50 frames a second"},
        {"--orbit 1,2,3,4 --overwrite --video f.mp4", 2, "terrain-render: --overwrite is for frame folders"},
        {"--orbit 1,2,3,4 --codec vp9 --video f.mp4", 2, "terrain-render: --codec for an MP4 is h264 or h265, not 'vp9'"},
        {"--orbit 1,2,3,4 --codec h265 --video f.webm", 2, "terrain-render: --codec for a WebM is vp9"},
        {"--orbit 1,2,3,4 --quality 52 --video f.mp4", 2, "terrain-render: --quality is draft, good, high or a CRF"},
        {"--orbit 1,2,3,4 --quality best --video f.webm", 2, "terrain-render: --quality is draft, good, high or a CRF from 0 to 63"},
        {"--orbit 1,2,3,4 --quality high --video f.gif", 2, "terrain-render: --quality is for MP4 and WebM videos, not a GIF"},
        {"--orbit 1,2,3,4 --codec h264 --video f/", 2, "terrain-render: --codec is for MP4 and WebM videos, not PNG frames"},
        {"--codec h264 --out f.png", 2, "terrain-render: --codec is for flights"},
    };
    for (const Arguments& a : arguments) {
        const Result run = RunCommand("cd " + Quote(out.path()) + " && " + TERRAIN_RENDER + " " + a.args);
        EXPECT_EQ(run.status, a.status) << a.args << "\n" << run.output;
        EXPECT_EQ(run.output.rfind(a.message, 0), 0u) << a.args << "\n" << run.output;
    }
}

// A folder holding another flight's frames is refused, not mixed with this
// one's; with --overwrite the flight replaces them, and the old frames past
// its last are removed. One frame is "1 frame".
TEST(Flight, StaleFramesAreRefusedOrReplaced) {
    TempDir out;
    const std::string folder = out.Path("frames/");
    const Result first = Render("--orbit 320,320,80,1 --fps 4 --video " + Quote(folder));
    ASSERT_EQ(first.status, 0) << first.output;
    const Result again = Render("--orbit 320,320,80,1 --fps 2 --video " + Quote(folder));
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_NE(again.output.find("holds frames already (frame-0000"), std::string::npos) << again.output;
    EXPECT_NE(again.output.find("give --overwrite to replace them"), std::string::npos) << again.output;
    EXPECT_EQ(RunCommand("ls " + Quote(folder)).output,
              "frame-00000.png\nframe-00001.png\nframe-00002.png\nframe-00003.png\n");
    const Result replaced = Render("--orbit 320,320,80,1 --fps 2 --overwrite --video " + Quote(folder));
    ASSERT_EQ(replaced.status, 0) << replaced.output;
    EXPECT_EQ(RunCommand("ls " + Quote(folder)).output, "frame-00000.png\nframe-00001.png\n");
    const Result one = Render("--orbit 320,320,80,1 --fps 1 --video " + Quote(out.Path("one/")));
    ASSERT_EQ(one.status, 0) << one.output;
    EXPECT_EQ(one.output.rfind("terrain-render: wrote 1 frame to ", 0), 0u) << one.output;
}

// A flight's memory does not grow with its length: a path of a million
// seconds at 240 fps (240 million frames) is drawn for a moment and
// stopped, and its peak memory is far below what the frames' cameras alone
// would take if worked out ahead (3.8 GB).
TEST(Flight, LongFlightMemoryIsBounded) {
    TempDir out;
    WriteText(out.Path("long.path"), "0 320 320 0 10\n1000000 330 330 90 10\n");
    const Result run = Render("--path " + Quote(out.Path("long.path")) + " --fps 240 --video " +
                              Quote(out.Path("frames/")) +
                              " >/dev/null & pid=$!; sleep 3; grep VmHWM /proc/$pid/status; kill $pid; wait $pid");
    const size_t at = run.output.find("VmHWM:");
    ASSERT_NE(at, std::string::npos) << run.output;
    const long kilobytes = std::atol(run.output.c_str() + at + 6);
    EXPECT_GT(kilobytes, 0);
    EXPECT_LT(kilobytes, 1000 * 1000) << run.output;  // under a gigabyte, sanitizers' own memory included
}

// --codec h265 makes an H.265 MP4, and --quality sets its rate factor (draft
// is smaller than high); an ffmpeg without the encoder is found out before
// any frame is drawn.
TEST(Flight, CodecAndQuality) {
    TempDir out;
    const auto probe = [&](const std::string& file, const char* entry) {
        return RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=" + std::string(entry) +
                          " -of csv=p=0 " + Quote(file)).output;
    };
    long long bytes[2] = {0, 0};
    const char* qualities[2] = {"draft", "high"};
    for (int k = 0; k < 2; ++k) {
        const std::string file = out.Path(std::string(qualities[k]) + ".mp4");
        const Result run =
            Render("--orbit 320,320,80,1 --fps 6 --codec h265 --quality " + std::string(qualities[k]) + " --video " +
                   Quote(file));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(probe(file, "codec_name"), "hevc\n");
        struct stat info;
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        bytes[k] = info.st_size;
    }
    EXPECT_LT(bytes[0], bytes[1]);
    // An ffmpeg whose encoders do not include libx265.
    ASSERT_EQ(mkdir(out.Path("bin").c_str(), 0755), 0);
    WriteText(out.Path("bin/ffmpeg"), "#!/bin/sh\necho 'Encoders:'\necho ' V....D libx264  H.264'\nexit 0\n");
    ASSERT_EQ(chmod(out.Path("bin/ffmpeg").c_str(), 0755), 0);
    const Result lacking = RunCommand("cd " + Quote(SampleMaps().path()) + " && PATH=" + Quote(out.Path("bin")) +
                                      ":/usr/bin:/bin " + TERRAIN_RENDER + " --orbit 320,320,80,1 --codec h265 " +
                                      "--video " + Quote(out.Path("never.mp4")));
    EXPECT_EQ(lacking.status, 1) << lacking.output;
    EXPECT_NE(lacking.output.find("needs ffmpeg's H.265 encoder (libx265), which " + out.Path("bin/ffmpeg") + " lacks"),
              std::string::npos)
        << lacking.output;
    EXPECT_FALSE(Exists(out.Path("never.mp4")));
}

// The eye's height: a sixth number on a path line, the orbit's sixth value
// (after its pitch) and --camera's fifth. Keyframes are exactly the stills
// at their heights; 5 is the viewer's height and the default.
TEST(Flight, EyeHeightOnKeyframesOrbitsAndStills) {
    TempDir out;
    EXPECT_EQ(Still("320,320,0,10,5"), Still("320,320,0,10"));
    EXPECT_NE(Still("320,320,0,10,60"), Still("320,320,0,10"));
    WriteText(out.Path("high.path"), "0 320 320 0 10 40\n1 330 330 90 10 90\n");
    const Result path = Render("--path " + Quote(out.Path("high.path")) + " --fps 2 --video " + Quote(out.Path("p/")));
    ASSERT_EQ(path.status, 0) << path.output;
    EXPECT_EQ(LoadFrame(out.Path("p/frame-00000.png")), Still("320,320,0,10,40"));
    EXPECT_EQ(LoadFrame(out.Path("p/frame-00002.png")), Still("330,330,90,10,90"));
    const Result orbit = Render("--orbit 320,320,80,1,20,30 --fps 4 --video " + Quote(out.Path("o/")));
    ASSERT_EQ(orbit.status, 0) << orbit.output;
    EXPECT_EQ(LoadFrame(out.Path("o/frame-00000.png")), Still("400,320,180,20,30"));
    const struct {
        std::string args;
        std::string message;
    } bad[] = {
        {"--camera 1,2,3,4,-1", "terrain-render: --camera's height (the eye above the ground) must be within 0..10000"},
        {"--camera 1,2,3,4,5,6", "terrain-render: --camera wants four or five numbers"},
        {"--orbit 1,2,3,4,95 --video f/", "terrain-render: --orbit wants CX,CY,RADIUS,SECONDS[,PITCH[,HEIGHT]]"},
        {"--orbit 1,2,3,4,0,20000 --video f/", "terrain-render: --orbit wants CX,CY,RADIUS,SECONDS[,PITCH[,HEIGHT]]"},
    };
    for (const auto& b : bad) {
        const Result run = RunCommand("cd " + Quote(out.path()) + " && " + TERRAIN_RENDER + " " + b.args);
        EXPECT_EQ(run.status, 2) << b.args << "\n" << run.output;
        EXPECT_EQ(run.output.rfind(b.message, 0), 0u) << b.args << "\n" << run.output;
    }
    WriteText(out.Path("deep.path"), "0 320 320 0 10 -3\n1 330 330 90 10\n");
    const Result deep = Render("--path " + Quote(out.Path("deep.path")) + " --video " + Quote(out.Path("d/")));
    EXPECT_EQ(deep.status, 2);
    EXPECT_EQ(deep.output.rfind("terrain-render: " + out.Path("deep.path") + ":1: the height -3 is beyond 0..10000", 0),
              0u)
        << deep.output;
}

// --size reaches every output: a still of that size, a panorama of six of
// them (its first slice the still), frames and an MP4 of that size; the
// default size is the viewer's frame to the byte.
TEST(Flight, FrameSizeReachesStillsPanoramasAndFlights) {
    TempDir out;
    ASSERT_EQ(Render("--camera 300,280,10,15 --out " + Quote(out.Path("default.png"))).status, 0);
    ASSERT_EQ(Render("--size 800x600 --camera 300,280,10,15 --out " + Quote(out.Path("same.png"))).status, 0);
    EXPECT_EQ(LoadFrame(out.Path("same.png")), LoadFrame(out.Path("default.png")));

    Result run = Render("--size 320x200 --camera 300,280,10,15 --out " + Quote(out.Path("small.png")));
    ASSERT_EQ(run.status, 0) << run.output;
    int width = 0, height = 0;
    const std::vector<uint32_t> small = LoadFrame(out.Path("small.png"), &width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);

    run = Render("--size 320x200 --camera 300,280,10,15 --panorama " + Quote(out.Path("p.png")));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<uint32_t> panorama = LoadFrame(out.Path("p.png"), &width, &height);
    ASSERT_EQ(width, 1920);
    ASSERT_EQ(height, 200);
    std::vector<uint32_t> slice;
    for (int y = 0; y < 200; ++y)
        slice.insert(slice.end(), panorama.begin() + y * 1920, panorama.begin() + y * 1920 + 320);
    EXPECT_EQ(slice, small);

    run = Render("--size 97x55 --orbit 320,320,80,1 --fps 2 --video " + Quote(out.Path("frames/")));
    ASSERT_EQ(run.status, 0) << run.output;
    LoadFrame(out.Path("frames/frame-00001.png"), &width, &height);
    EXPECT_EQ(width, 97);
    EXPECT_EQ(height, 55);

    if (std::system("command -v ffprobe >/dev/null") != 0)
        GTEST_SKIP() << "no ffmpeg here (./test.sh installs it)";
    run = Render("--size 192x108 --orbit 320,320,80,1 --fps 3 --video " + Quote(out.Path("hd.mp4")));
    ASSERT_EQ(run.status, 0) << run.output;
    const Result probe = RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                    "stream=width,height,nb_read_frames -of csv=p=0 " + Quote(out.Path("hd.mp4")));
    EXPECT_EQ(probe.output, "192,108,3\n");
}

// The sky fills exactly the pixels the terrain leaves empty (black without
// --sky; the terrain's colours are never pure black here), the top row
// always among them; a gradient starts at its top colour in row 0, reaches
// the horizon colour at the horizon (pitch 15 at 400 wide: 3 sin 15 /
// 0.006 = 129.4 rows above the bottom row, so screen row 170 on) and changes
// monotonically in between.
TEST(Flight, SkyFillsOnlyTheRowsWithoutTerrain) {
    TempDir out;
    const std::string camera = " --size 400x300 --camera 300,280,10,15 --out ";
    ASSERT_EQ(Render(camera + Quote(out.Path("plain.png"))).status, 0);
    Result run = Render("--sky 3366CC" + camera + Quote(out.Path("blue.png")));
    ASSERT_EQ(run.status, 0) << run.output;
    run = Render("--sky=gradient:#102040,#F0E0D0" + camera + Quote(out.Path("gradient.png")));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<uint32_t> plain = LoadFrame(out.Path("plain.png"));
    const std::vector<uint32_t> blue = LoadFrame(out.Path("blue.png"));
    const std::vector<uint32_t> gradient = LoadFrame(out.Path("gradient.png"));
    ASSERT_EQ(plain.size(), 400u * 300u);
    size_t sky = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] != 0) {
            EXPECT_EQ(blue[i], plain[i]) << "terrain at pixel " << i;
            EXPECT_EQ(gradient[i], plain[i]) << "terrain at pixel " << i;
            continue;
        }
        ++sky;
        EXPECT_EQ(blue[i], 0x3366CCu) << "sky at pixel " << i;
        if (i / 400 >= 170) {
            EXPECT_EQ(gradient[i], 0xF0E0D0u) << "below the horizon at pixel " << i;
        }
    }
    EXPECT_GT(sky, 400u);
    EXPECT_LT(sky, plain.size() * 9 / 10);  // the terrain shows too
    for (int x = 0; x < 400; ++x)
        EXPECT_EQ(gradient[x], 0x102040u) << "top row, column " << x;
    // Down the sky, every channel moves from the top colour towards the horizon's.
    uint32_t last = 0x102040u;
    for (int y = 1; y < 170; ++y) {
        const uint32_t c = gradient[size_t(y) * 400];
        if (plain[size_t(y) * 400] != 0)
            break;
        for (int shift : {16, 8, 0})
            EXPECT_GE((c >> shift) & 0xFF, (last >> shift) & 0xFF) << "row " << y;
        last = c;
    }
    EXPECT_GT(last & 0xFF, 0x40u);  // it has moved
}

// A GIF's sky keeps its gradient: every row of the first frame's sky is, on
// average, within about a level of the frame drawn as a PNG (a palette that
// left the still sky out, or coarse ordered dithering, leaves bands).
TEST(Flight, GifSkyKeepsItsGradient) {
    TempDir out;
    const std::string flight = "--orbit 320,320,150,1 --fps 5 --sky gradient:#2f5f9f,#dce8f0 --video ";
    ASSERT_EQ(Render(flight + Quote(out.Path("f/"))).status, 0);
    ASSERT_EQ(Render(flight + Quote(out.Path("sky.gif"))).status, 0);
    const Result decoded = RunCommand("ffmpeg -v error -i " + Quote(out.Path("sky.gif")) + " -frames:v 1 " +
                                      Quote(out.Path("gif-0.png")));
    ASSERT_EQ(decoded.status, 0) << decoded.output;
    const std::vector<uint32_t> png = LoadFrame(out.Path("f/frame-00000.png"));
    const std::vector<uint32_t> gif = LoadFrame(out.Path("gif-0.png"));
    ASSERT_EQ(png.size(), gif.size());
    double worst = 0;
    for (int y = 0; y < 200; ++y)
        for (int shift : {0, 8, 16}) {
            double a = 0, b = 0;
            for (int x = 0; x < 800; ++x) {
                a += (png[size_t(y) * 800 + size_t(x)] >> shift) & 0xFF;
                b += (gif[size_t(y) * 800 + size_t(x)] >> shift) & 0xFF;
            }
            worst = std::max(worst, std::fabs(a - b) / 800);
        }
    EXPECT_LE(worst, 1.2);
}

// Flights in parts: --segment and --frame-range give the whole flight's
// frames bit for bit, --resume skips a finished part and finishes a killed
// one, and --join makes one film of video segments or refuses parts that do
// not fit.

// Parts drawn in any order, by --segment or --frame-range, hold the whole
// flight's frames byte for byte under the whole flight's names, and only
// their own.
TEST(Segments, PartsAreTheWholeFlightsFrames) {
    TempDir out;
    const std::string path = Path23(out);
    const Result whole = Render(path + " --video " + Quote(out.Path("whole/")));
    ASSERT_EQ(whole.status, 0) << whole.output;
    const char* expected[] = {"wrote 7 frames (frames 0-6 of 23)", "wrote 8 frames (frames 7-14 of 23)",
                              "wrote 8 frames (frames 15-22 of 23)"};
    for (int k : {3, 1, 2}) {
        const Result part = Render(path + " --segment=" + std::to_string(k) + "/3 --video " + Quote(out.Path("parts/")));
        ASSERT_EQ(part.status, 0) << part.output;
        EXPECT_NE(part.output.find(expected[k - 1]), std::string::npos) << part.output;
    }
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(ReadBytes(out.Path("parts/" + FrameName(i))), ReadBytes(out.Path("whole/" + FrameName(i)))) << i;
    EXPECT_FALSE(Exists(out.Path("parts/" + FrameName(23))));
    const Result range = Render(path + " --frame-range 5-9 --video " + Quote(out.Path("range/")));
    ASSERT_EQ(range.status, 0) << range.output;
    EXPECT_EQ(RunCommand("ls " + Quote(out.Path("range"))).output,
              "frame-00005.png\nframe-00006.png\nframe-00007.png\nframe-00008.png\nframe-00009.png\n");
    for (int i = 5; i <= 9; ++i)
        EXPECT_EQ(ReadBytes(out.Path("range/" + FrameName(i))), ReadBytes(out.Path("whole/" + FrameName(i)))) << i;
    EXPECT_EQ(ReadText(out.Path("range/.terrain-render-frames-5-9")).substr(0, 22), "terrain-render flight ");
}

// Ranges that cannot be drawn are usage errors, said before any map loads.
TEST(Segments, BadRangesTable) {
    TempDir out;
    const std::string path = Path23(out), video = " --video " + Quote(out.Path("f/"));
    const struct {
        std::string args, message;
    } cases[] = {
        {path + " --segment 0/4" + video, "--segment wants K/N, the K-th of N parts"},
        {path + " --segment 5/4" + video, "--segment wants K/N"},
        {path + " --segment 1/0" + video, "--segment wants K/N"},
        {path + " --segment 2" + video, "--segment wants K/N"},
        {path + " --frame-range 9-3" + video, "--frame-range wants FIRST-LAST"},
        {path + " --frame-range 7" + video, "--frame-range wants FIRST-LAST"},
        {path + " --frame-range 0-23" + video, "--frame-range 0-23: the flight's frames are 0-22"},
        {path + " --segment 1/24" + video, "--segment 1/24: the flight has 23 frames, too few for 24 parts"},
        {path + " --segment 1/2 --frame-range 0-3" + video, "give either --segment or --frame-range"},
        {path + " --resume" + video, "--resume finishes a range of a flight"},
        {"--segment 1/2 --out x.png", "--segment is for flights"},
        {path + " --segment 1/2 --video " + Quote(out.Path("a.gif")), "a GIF cannot be made in parts"},
        {"--join " + Quote(out.Path("j.mp4")) + " --fps 10 a.mp4", "--join takes the segments and nothing else"},
        {"--join " + Quote(out.Path("j.mp4")), "--join " + out.Path("j.mp4") + " wants the segments"},
        {"--join " + Quote(out.Path("j.gif")) + " a.gif", "--join writes an MP4 or a WebM"},
        {path + " stray" + video, "unexpected argument 'stray'"},
    };
    for (const auto& c : cases) {
        const Result run = Render(c.args);
        EXPECT_EQ(run.status, 2) << c.args << "\n" << run.output;
        EXPECT_EQ(run.output.rfind("terrain-render: " + c.message, 0), 0u) << c.args << "\n" << run.output;
    }
    EXPECT_FALSE(Exists(out.Path("f")));
}

// A finished part is not drawn again with --resume; without it the part's
// frames are refused, not mixed. A part killed outright (SIGKILL: nothing
// of its own can clean up) leaves no frame under a flight's name, only its
// hidden temporary files and marker, and --resume draws it whole and clears
// them. SIGTERM leaves nothing at all.
TEST(Segments, ResumeSkipsFinishedPartsAndFinishesKilledOnes) {
    TempDir out;
    const std::string path = Path23(out), folder = out.Path("f/");
    const std::string part = path + " --segment 2/3 --video " + Quote(folder);
    ASSERT_EQ(Render(path + " --video " + Quote(out.Path("whole/"))).status, 0);
    ASSERT_EQ(Render(part).status, 0);
    WriteText(folder + FrameName(8), "kept");  // a resumed part that is done is not touched
    const Result resumed = Render(part + " --resume");
    EXPECT_EQ(resumed.status, 0) << resumed.output;
    EXPECT_NE(resumed.output.find("holds frames 7-14 of 23 of this flight already: not drawn again"),
              std::string::npos) << resumed.output;
    EXPECT_EQ(ReadText(folder + FrameName(8)), "kept");
    const Result refused = Render(part);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("holds 8 of the frames 7-14 already"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("or --resume to finish this flight's range"), std::string::npos) << refused.output;
    // Another flight's part in the same place is not this flight's to resume.
    const Result other = Render(path + " --sky 336699 --segment 2/3 --resume --video " + Quote(folder));
    EXPECT_EQ(other.status, 1) << other.output;
    EXPECT_NE(other.output.find("not this flight's"), std::string::npos) << other.output;

    // A slow part (large frames), killed once its first frames are written.
    const std::string slow = path + " --size 3200x2400 --segment 1/3 --video " + Quote(out.Path("k/"));
    for (const char* signal : {"KILL", "TERM"}) {
        const Result killed = Render(slow + " >/dev/null 2>&1 & pid=$!; for i in $(seq 300); do "
                                            "ls -a " + Quote(out.Path("k")) + " 2>/dev/null | grep -q '^\\.range-.*png$' "
                                            "&& break; sleep 0.05; done; kill -" + signal +
                                            " $pid; wait $pid; if [ -e " + Quote(out.Path("k")) + " ]; then ls -A " +
                                            Quote(out.Path("k")) + "; else echo gone; fi");
        EXPECT_EQ(("\n" + killed.output).find("\nframe-"), std::string::npos) << signal << "\n" << killed.output;
        if (std::string(signal) == "KILL") {
            EXPECT_NE(killed.output.find(".range-0-6-"), std::string::npos) << killed.output;
            EXPECT_NE(ReadText(out.Path("k/.terrain-render-frames-0-6")).find(" started"), std::string::npos);
        } else {
            EXPECT_EQ(killed.output, "gone\n") << killed.output;  // the folder it made too
        }
        if (std::string(signal) == "KILL") {
            const Result finished = Render(slow + " --resume");
            ASSERT_EQ(finished.status, 0) << finished.output;
            EXPECT_EQ(RunCommand("ls -a " + Quote(out.Path("k")) + " | grep -c '^\\.range-'").output, "0\n");
            const Result one = Render(path + " --size 3200x2400 --frame-range 3-3 --video " + Quote(out.Path("one/")));
            ASSERT_EQ(one.status, 0) << one.output;
            EXPECT_EQ(ReadBytes(out.Path("k/" + FrameName(3))), ReadBytes(out.Path("one/" + FrameName(3))));
            for (int i = 0; i <= 6; ++i)
                EXPECT_TRUE(Exists(out.Path("k/" + FrameName(i)))) << i;
            EXPECT_NE(ReadText(out.Path("k/.terrain-render-frames-0-6")).find(" done"), std::string::npos);
            RunCommand("rm -rf " + Quote(out.Path("k")));
        }
    }
}

// Segments in MP4 (H.264) and WebM (VP9) joined with stream copy: every
// frame once, the first of each segment a key frame, timestamps a frame
// apart across the joins (an MP4's exactly, a WebM's within its
// millisecond), and each decoded frame nearest the whole flight's frame of
// its number (so: in order). A finished video segment is not drawn again.
TEST(Segments, JoinedSegmentsPlayAsOneFilm) {
    if (!HaveFFmpeg())
        GTEST_SKIP() << "no ffmpeg here (./test.sh installs it)";
    TempDir out;
    const std::string path = Path23(out) + " --size 320x240";
    ASSERT_EQ(Render(path + " --video " + Quote(out.Path("whole/"))).status, 0);
    for (const std::string kind : {"mp4", "webm"}) {
        std::string parts;
        for (int k : {2, 4, 1, 3}) {
            const std::string name = out.Path("part-" + std::to_string(k) + "." + kind);
            const Result part = Render(path + " --segment " + std::to_string(k) + "/4 --video " + Quote(name));
            ASSERT_EQ(part.status, 0) << part.output;
            parts += " " + Quote(name);
        }
        const Result again = Render(path + " --segment 3/4 --resume --video " + Quote(out.Path("part-3." + kind)));
        EXPECT_NE(again.output.find("not drawn again"), std::string::npos) << again.output;
        const std::string joined = out.Path("joined." + kind);
        const Result join = Render("--join " + Quote(joined) + parts);
        ASSERT_EQ(join.status, 0) << join.output;
        EXPECT_NE(join.output.find("joined 4 segments (23 frames) into " + joined), std::string::npos) << join.output;
        const Result frames = RunCommand("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time,key_frame "
                                         "-of csv=p=0 " + Quote(joined));
        ASSERT_EQ(frames.status, 0) << frames.output;
        std::istringstream lines(frames.output);
        std::string line;
        int n = 0;
        const double tolerance = kind == "mp4" ? 1e-6 : 0.0011;
        while (std::getline(lines, line)) {
            if (line.empty())
                continue;
            int key = 0;
            double time = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf", &key, &time), 2) << line;
            EXPECT_NEAR(time, n / 10.0, tolerance) << kind << " frame " << n;
            if (n == 0 || n == 5 || n == 11 || n == 17) {  // the segments' starts: 23 frames in 4
                EXPECT_EQ(key, 1) << kind << " frame " << n;
            }
            ++n;
        }
        EXPECT_EQ(n, 23) << kind;
        ASSERT_EQ(RunCommand("mkdir " + Quote(out.Path(kind)) + " && ffmpeg -v error -i " + Quote(joined) + " " +
                             Quote(out.Path(kind + "/%02d.png")))
                      .status,
                  0);
        for (int i = 0; i < 23; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "/%02d.png", i + 1);
            const std::vector<uint32_t> decoded = LoadFrame(out.Path(kind + name));
            const double own = Difference(decoded, LoadFrame(out.Path("whole/" + FrameName(i))));
            EXPECT_LT(own, 4) << kind << " frame " << i;
            for (int j : {i - 1, i + 1}) {
                if (j >= 0 && j < 23) {
                    EXPECT_LT(own, Difference(decoded, LoadFrame(out.Path("whole/" + FrameName(j))))) << i << " " << j;
                }
            }
        }
    }
}

// Parts that do not make one film are refused, naming the files and why,
// and no joined video appears.
TEST(Segments, JoinRefusesPartsThatDoNotFit) {
    if (!HaveFFmpeg())
        GTEST_SKIP() << "no ffmpeg here (./test.sh installs it)";
    TempDir out;
    const std::string orbit = "--orbit 320,320,80,1 --fps 12 --size 160x120";
    const auto part = [&](const std::string& name, const std::string& args) {
        const Result run = Render(args + " --video " + Quote(out.Path(name)));
        EXPECT_EQ(run.status, 0) << args << "\n" << run.output;
        return Quote(out.Path(name));
    };
    std::string p[5];
    for (int k = 1; k <= 4; ++k)
        p[k] = part("p" + std::to_string(k) + ".mp4", orbit + " --segment " + std::to_string(k) + "/4");
    const std::string third = part("third.mp4", orbit + " --segment 2/3");
    const std::string large = part("large.mp4", "--orbit 320,320,80,1 --fps 12 --size 320x240 --segment 2/4");
    const std::string fast = part("fast.mp4", "--orbit 320,320,80,0.5 --fps 24 --size 160x120 --segment 2/4");
    const std::string draft = part("draft.mp4", orbit + " --quality draft --segment 2/4");
    const std::string wider = part("wider.mp4", "--orbit 320,320,90,1 --fps 12 --size 160x120 --segment 2/4");
    const std::string whole = part("whole.mp4", orbit);
    const std::string webm = part("p2.webm", orbit + " --segment 2/4");
    const struct {
        std::string parts, message;
    } cases[] = {
        {p[1] + " " + p[3] + " " + p[4], "frames 3-5 are missing (between " + out.Path("p1.mp4")},
        {p[1] + " " + p[2] + " " + p[3], "frames 9-11 are missing (after " + out.Path("p3.mp4") + ")"},
        {p[4] + " " + p[2] + " " + p[3], "frames 0-2 are missing (before " + out.Path("p2.mp4") + ")"},
        {p[1] + " " + p[2] + " " + p[2] + " " + p[3] + " " + p[4], "overlap"},
        {p[1] + " " + p[2] + " " + third + " " + p[4], "(frames 4-7) overlap"},
        {p[1] + " " + large, "does not fit " + out.Path("p1.mp4") + ": size 320x240, not 160x120"},
        {p[1] + " " + fast, "frame rate 24 fps, not 12 fps"},
        {p[1] + " " + draft, "encoder libx264 crf 28, not libx264 crf 18"},
        {p[1] + " " + wider, "they are parts of different flights"},
        {p[1] + " " + webm, "encoder libvpx-vp9 crf 32, not libx264 crf 18"},
        {p[1] + " " + whole, out.Path("whole.mp4") + ": not a segment of a terrain-render flight"},
        {p[1] + " " + Quote(out.Path("none.mp4")), out.Path("none.mp4") + ": "},
    };
    for (const auto& c : cases) {
        const Result run = Render("--join " + Quote(out.Path("joined.mp4")) + " " + c.parts);
        EXPECT_EQ(run.status, 1) << c.parts << "\n" << run.output;
        EXPECT_EQ(run.output.rfind("terrain-render: ", 0), 0u) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.parts << "\n" << run.output;
        EXPECT_FALSE(Exists(out.Path("joined.mp4"))) << c.parts;
    }
    const Result onto = Render("--join " + p[1] + " " + p[1] + " " + p[2] + " " + p[3] + " " + p[4]);
    EXPECT_EQ(onto.status, 2) << onto.output;
    EXPECT_NE(onto.output.find("would overwrite its segment"), std::string::npos) << onto.output;
    const Result fits = Render("--join " + Quote(out.Path("new/joined.mp4")) + " " + p[4] + " " + p[3] + " " + p[2] +
                               " " + p[1]);
    EXPECT_EQ(fits.status, 0) << fits.output;
    EXPECT_TRUE(Exists(out.Path("new/joined.mp4")));  // its folder made
}

namespace {

// The sample maps with a terrain.json: 0.001 degrees a sample east and south
// from 46.639 N, 7.0 E (sample (x, y) at 46.639 - y / 1000, 7 + x / 1000),
// 100 m a sample, 10 m a height step from 500 m.
const TempDir& PlacedMaps() {
    static TempDir dir;
    static bool made = false;
    if (!made) {
        const Result copied = RunCommand("cp " + Quote(SampleMaps().Path("Heightmap.png")) + " " +
                                         Quote(SampleMaps().Path("Albedo.png")) + " " + Quote(dir.path()));
        EXPECT_EQ(copied.status, 0) << copied.output;
        WriteText(dir.Path("terrain.json"),
                  "{\n  \"format\": \"terrain-viewer map 1\",\n  \"width\": 640,\n  \"height\": 640,\n"
                  "  \"metres_per_sample\": 100,\n  \"metres_per_step\": 10,\n  \"metres_at_step_0\": 500,\n"
                  "  \"north_west\": [46.639, 7.0],\n  \"north_east\": [46.639, 7.639],\n"
                  "  \"south_west\": [46.0, 7.0],\n  \"south_east\": [46.0, 7.639]\n}\n");
        made = true;
    }
    return dir;
}

Result RenderPlaced(const std::string& args) {
    return RunCommand("cd " + Quote(PlacedMaps().path()) + " && " + TERRAIN_RENDER + " " + args);
}

// A flight's frames (0 .. count - 1) over the placed maps.
std::vector<std::vector<uint32_t>> PlacedFlight(const TempDir& out, const std::string& name, const std::string& args,
                                                int count) {
    const Result run = RenderPlaced(args + " --size 200x150 --video " + Quote(out.Path(name + "/")));
    EXPECT_EQ(run.status, 0) << args << "\n" << run.output;
    std::vector<std::vector<uint32_t>> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(LoadFrame(out.Path(name + "/" + FrameName(i))));
    return frames;
}

}  // namespace

// On a map with terrain.json, path lines, orbits and points to look at in
// degrees, compass bearings and metres above the sea fly the same frames
// as their forms in samples, headings and height steps; a point off the map
// and a map without the file are refused plainly.
TEST(Flight, PlacesInDegreesFlyAsTheirSamples) {
    TempDir out;
    const struct {
        std::string samples, degrees;
        int frames;
    } cases[] = {
        {"0 300 300 10 5 3200\n2 360 330 60 12 3100\n", "0 geo 46.339 7.3 100 5 3200\n2 geo 46.309 7.36 150 12 3100\n",
         5},
        // Either form on any line; a geo line makes every height an altitude.
        {"0 300 300 10 5 3200\n2 360 330 60 12 3100\n", "0 300 300 10 5 3200\n2 geo 46.309 7.36 150 12 3100\n", 5},
        {"0 300 300 0 0 3200 at 400 250 2600\n1 340 300 0 0 3300 at 400 250\n",
         "0 geo 46.339 7.3 90 0 3200 at geo 46.389 7.4 2600\n1 geo 46.339 7.34 90 0 3300 at geo 46.389 7.4\n", 3},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        const std::string n = std::to_string(c);
        WriteText(out.Path("samples" + n + ".txt"), cases[c].samples);
        WriteText(out.Path("degrees" + n + ".txt"), cases[c].degrees);
        const auto samples = PlacedFlight(out, "s" + n, "--path " + Quote(out.Path("samples" + n + ".txt")) +
                                                            " --altitude --fps 2", cases[c].frames);
        const auto degrees = PlacedFlight(out, "d" + n, "--path " + Quote(out.Path("degrees" + n + ".txt")) +
                                                            " --fps 2", cases[c].frames);
        for (int i = 0; i < cases[c].frames; ++i) {
            EXPECT_FALSE(samples[size_t(i)].empty()) << c;
            EXPECT_EQ(samples[size_t(i)], degrees[size_t(i)]) << cases[c].degrees << "frame " << i;
        }
    }
    // 80 samples of 100 m: an orbit of 8000 m.
    EXPECT_EQ(PlacedFlight(out, "orbit-s", "--orbit 320,320,80,2,20,3300 --altitude --fps 2", 4),
              PlacedFlight(out, "orbit-d", "--orbit-geo 46.319,7.32,8000,2,20,3300 --fps 2", 4));
    EXPECT_EQ(PlacedFlight(out, "look-s", "--orbit 320,320,80,2,0,3300 --altitude --look-at 400,250,2600 --fps 2", 4),
              PlacedFlight(out, "look-d", "--orbit 320,320,80,2,0,3300 --altitude --look-at-geo 46.389,7.4,2600 --fps 2",
                           4));
    // Altitudes in metres beyond 10000 are heights the eye reaches (12000 m
    // is step 1150); one under step 0 is not.
    EXPECT_EQ(RenderPlaced("--camera 300,300,0,30,12000 --altitude --out " + Quote(out.Path("high.png"))).status, 0);
    const struct {
        std::string args;
        int status;
        std::string message;
    } refused[] = {
        {"--camera 300,300,0,30,12000 --out x.png", 2, "--camera's height (the eye above the ground) must be within"},
        {"--camera 300,300,0,30,-100 --altitude --out x.png", 2,
         "--camera's altitude -100 is beyond what the eye reaches (500..100500 m above the sea)"},
        {"--orbit-geo 46.9,7.3,100,2,0,3000 --video o/", 1,
         "--orbit-geo: 46.9,7.3 lies off the map (its corners: 46.639,7 to 46,7.639)"},
        {"--camera 300,300,0,0,3000 --altitude --look-at-geo 46.3,6.9 --out x.png", 1, "--look-at-geo: 46.3,6.9 lies off"},
        {"--orbit 1,2,3,4 --orbit-geo 46.3,7.3,100,2,0,3000 --video o/", 2, "give either --orbit or --orbit-geo"},
        {"--orbit-geo 46.3,7.3,100,2,0 --video o/", 2, "--orbit-geo wants LAT,LON,RADIUS,SECONDS,PITCH,ALTITUDE"},
    };
    for (const auto& r : refused) {
        const Result run = RenderPlaced(r.args);
        EXPECT_EQ(run.status, r.status) << r.args << "\n" << run.output;
        EXPECT_NE(run.output.find("terrain-render: " + r.message), std::string::npos) << r.args << "\n" << run.output;
    }
    // Without terrain.json altitudes are height steps, within 0..10000.
    const Result steps = Render("--camera 300,300,0,30,20000 --altitude --out " + Quote(out.Path("x.png")));
    EXPECT_EQ(steps.status, 2) << steps.output;
    EXPECT_NE(steps.output.find("--camera's altitude 20000 is beyond what the eye reaches (0..10000 height units "
                                "above 0)"),
              std::string::npos)
        << steps.output;
    WriteText(out.Path("geo.txt"), "0 geo 46.339 7.3 100 5 3200\n2 geo 46.309 7.36 150 12 3100\n");
    const Result unplaced = Render("--path " + Quote(out.Path("geo.txt")) + " --video " + Quote(out.Path("u/")));
    EXPECT_EQ(unplaced.status, 1) << unplaced.output;
    EXPECT_NE(unplaced.output.find(out.Path("geo.txt") + ":1 needs the map's place on the Earth"), std::string::npos)
        << unplaced.output;
    WriteText(out.Path("bad.txt"), "0 geo 46.339 7.3 100 5\n1 geo 46.309 7.36 150 12 3100\n");
    const Result bad = RenderPlaced("--path " + Quote(out.Path("bad.txt")) + " --video " + Quote(out.Path("b/")));
    EXPECT_EQ(bad.status, 2) << bad.output;
    EXPECT_NE(bad.output.find(":1: a 'geo' line wants SECONDS geo LAT LON BEARING PITCH ALTITUDE"), std::string::npos)
        << bad.output;
}
