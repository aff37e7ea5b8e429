// Every tool's output is whole or absent, and never harms another file:
// terrain-render, terrain-gen and terrain-import run as a careless user (or a
// full disk, a size limit, Ctrl-C) would have them. One property per test.
#include "commands.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

const std::string Render = TERRAIN_RENDER, Gen = TERRAIN_GEN, Import = TERRAIN_IMPORT;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A small elevation grid terrain-import reads (an ESRI ASCII grid).
void WriteGrid(const std::string& path) {
    std::string text = "ncols 64\nnrows 64\nxllcorner 0\nyllcorner 0\ncellsize 30\n";
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            text += std::to_string(100 + x * 3 + y * 2) + (x < 63 ? " " : "\n");
    WriteText(path, text);
}

// The maps for terrain-render, from the shared sample.
std::string Maps() {
    const TempDir& maps = SampleMaps();
    return " --heightmap " + Quote(maps.Path("Heightmap.png")) + " --albedo " + Quote(maps.Path("Albedo.png"));
}

// Everything in a folder, recursively, one name a line ("" when empty).
std::string Listing(const std::string& dir) {
    return RunCommand("cd " + Quote(dir) + " && find . -mindepth 1 | sort").output;
}

// Sanitizers reserve address space of their own, so a limit on it says
// nothing about the program there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool UnderASanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool UnderASanitizer = true;
#else
constexpr bool UnderASanitizer = false;
#endif
#else
constexpr bool UnderASanitizer = false;
#endif

bool IsFifo(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

}  // namespace

// An output path that is a FIFO, a socket or a folder is refused and left as
// it is, by every tool; one that is a symbolic link keeps the link and
// replaces its target.
TEST(Outputs, SpecialFilesAreRefusedAndLinksFollowed) {
    TempDir dir;
    WriteGrid(dir.Path("dem.asc"));
    ASSERT_EQ(mkfifo(dir.Path("fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.Path("folder.png").c_str(), 0755), 0);
    const std::string socket = dir.Path("socket.png");
    const Result made = RunCommand("python3 -c \"import socket; s = socket.socket(socket.AF_UNIX); s.bind('" + socket +
                                   "')\"");
    ASSERT_EQ(made.status, 0) << made.output;
    for (const std::string name : {"fifo.png", "socket.png", "folder.png"}) {
        const Result run = RunCommand("timeout 20 " + Render + Maps() + " --out " + Quote(dir.Path(name)));
        EXPECT_EQ(run.status, 1) << name << "\n" << run.output;
        EXPECT_EQ(run.output.rfind("terrain-render: " + dir.Path(name) + ": ", 0), 0u) << run.output;
        EXPECT_NE(run.output.find("not a regular file: refusing to replace it"), std::string::npos) << run.output;
    }
    EXPECT_TRUE(IsFifo(dir.Path("fifo.png")));
    for (const std::string& tool : {Gen + " --size 64", Import + " " + Quote(dir.Path("dem.asc"))}) {
        ASSERT_EQ(mkdir(dir.Path("pair").c_str(), 0755), 0);
        ASSERT_EQ(mkfifo(dir.Path("pair/Heightmap.png").c_str(), 0600), 0);
        const Result run = RunCommand("timeout 20 " + tool + " --out " + Quote(dir.Path("pair")));
        EXPECT_EQ(run.status, 1) << tool << "\n" << run.output;
        EXPECT_NE(run.output.find("Heightmap.png: a FIFO, not a regular file"), std::string::npos) << run.output;
        EXPECT_TRUE(IsFifo(dir.Path("pair/Heightmap.png")));
        EXPECT_EQ(Listing(dir.Path("pair")), "./Heightmap.png\n");
        RunCommand("rm -rf " + Quote(dir.Path("pair")));
    }
    // A link: the frame lands in its target, and the link stays a link.
    ASSERT_EQ(symlink("target.png", dir.Path("link.png").c_str()), 0);
    const Result linked = RunCommand(Render + Maps() + " --out " + Quote(dir.Path("link.png")));
    ASSERT_EQ(linked.status, 0) << linked.output;
    struct stat info;
    ASSERT_EQ(lstat(dir.Path("link.png").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(dir.Path("target.png").c_str(), &info), 0);
    EXPECT_GT(info.st_size, 1000);
}

// A pair is replaced whole or not at all: when Albedo.png cannot be
// replaced (it is a folder), the old Heightmap.png stays as it was.
TEST(Outputs, APairIsNeverHalfReplaced) {
    TempDir dir;
    WriteGrid(dir.Path("dem.asc"));
    for (const std::string& tool : {Gen + " --size 64", Import + " " + Quote(dir.Path("dem.asc"))}) {
        const std::string out = dir.Path("pair");
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((out + "/Albedo.png").c_str(), 0755), 0);
        WriteText(out + "/Heightmap.png", "the old height map");
        const Result run = RunCommand(tool + " --out " + Quote(out));
        EXPECT_EQ(run.status, 1) << tool << "\n" << run.output;
        EXPECT_NE(run.output.find(out + "/Albedo.png: a folder, not a regular file"), std::string::npos)
            << run.output;
        const std::vector<uint8_t> kept = ReadBytes(out + "/Heightmap.png");
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old height map") << tool;
        EXPECT_EQ(Listing(out), "./Albedo.png\n./Heightmap.png\n") << tool;
        RunCommand("rm -rf " + Quote(out));
    }
}

// An ffmpeg that ends with status 0 but leaves a damaged video (as on a full
// disk: "Error writing trailer") is found out by counting the frames: the
// run fails, naming the user's file, and leaves no video.
TEST(Outputs, DamagedVideoIsNotReportedAsWritten) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Path("bin").c_str(), 0755), 0);
    // Takes every frame, writes a stub where it was told to, and says all went well.
    WriteText(dir.Path("bin/ffmpeg"), "#!/bin/sh\nfor last; do :; done\ncase $last in file:*) ;; *) exit 0;; esac\n"
                                      "cat >/dev/null\nprintf 'not a video' >\"${last#file:}\"\nexit 0\n");
    ASSERT_EQ(chmod(dir.Path("bin/ffmpeg").c_str(), 0755), 0);
    const Result run = RunCommand("PATH=" + Quote(dir.Path("bin")) + ":/usr/bin:/bin " + Render + Maps() +
                                  " --orbit 320,320,80,1 --fps 5 --video " + Quote(dir.Path("out/clip.mp4")));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("terrain-render: " + dir.Path("out/clip.mp4") + ": the video ffmpeg wrote is damaged"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("wrote 5 frames"), std::string::npos) << run.output;
    EXPECT_EQ(Listing(dir.path()), "./bin\n./bin/ffmpeg\n");  // not even the folder it made for the video
}

// Names ffmpeg would misread (an option, a protocol, standard output) are
// written as the files they name, in folders made for them, and every
// message names the user's file.
TEST(Outputs, VideoNamesAreFilesWhateverTheyLookLike) {
    TempDir dir;
    for (const std::string name : {"-clip.mp4", "clip:one.mp4", "pipe:1.gif", "new/folder/x.webm"}) {
        const Result run = RunCommand("cd " + Quote(dir.path()) + " && " + Render + Maps() +
                                      " --orbit 320,320,80,0.4 --fps 5 --video " + Quote(name));
        ASSERT_EQ(run.status, 0) << name << "\n" << run.output;
        EXPECT_EQ(run.output.rfind("terrain-render: wrote 2 frames to " + name + " in ", 0), 0u) << run.output;
        struct stat info;
        ASSERT_EQ(stat(dir.Path(name).c_str(), &info), 0) << name;
        EXPECT_GT(info.st_size, 100) << name;
    }
    EXPECT_EQ(RunCommand("cd " + Quote(dir.path()) + " && find . -name '*partial*'").output, "");
}

// Interrupted by SIGINT, SIGTERM or SIGHUP (a terminal closing), a flight
// removes what it was making (the partial video; the frames so far and the
// folder it made for them) and ends with 130, 143 or 129.
TEST(Outputs, InterruptedFlightsLeaveNothing) {
    TempDir dir;
    const struct {
        const char* signal;
        int status;
        const char* video;
    } cases[] = {{"INT", 130, "clip.mp4"}, {"TERM", 143, "clip.mp4"}, {"HUP", 129, "clip.mp4"},
                 {"INT", 130, "frames/"},  {"TERM", 143, "frames/"},  {"HUP", 129, "frames/"}};
    for (const auto& c : cases) {
        const std::string out = dir.Path("out");
        const Result run = RunCommand(Render + Maps() + " --orbit 320,320,80,120 --video " + Quote(out + "/" + c.video) +
                                      " >/dev/null & pid=$!; sleep 1.5; kill -" + c.signal +
                                      " $pid; wait $pid; echo status $?");
        EXPECT_NE(run.output.find("status " + std::to_string(c.status)), std::string::npos)
            << c.signal << " " << c.video << "\n" << run.output;
        EXPECT_EQ(RunCommand("test ! -e " + Quote(out) + " || find " + Quote(out)).output, "")
            << c.signal << " " << c.video;
        RunCommand("rm -rf " + Quote(out));
    }
}

// A file size limit (ulimit -f) makes a write fail with a message and
// status 1, not kill the tool: no partial file is left, nor the folder the
// run made.
TEST(Outputs, FileSizeLimitIsAFailedWrite) {
    TempDir dir;
    WriteGrid(dir.Path("dem.asc"));
    ASSERT_EQ(mkdir(dir.Path("old").c_str(), 0755), 0);
    const std::string commands[] = {
        Render + Maps() + " --out " + Quote(dir.Path("old/frame.png")),
        Gen + " --size 512 --out " + Quote(dir.Path("new")),
        Import + " " + Quote(dir.Path("dem.asc")) + " --size 512 --out " + Quote(dir.Path("new")),
        Render + Maps() + " --orbit 320,320,80,1 --fps 5 --video " + Quote(dir.Path("new/frames/")),
    };
    for (const std::string& command : commands) {
        const Result run = RunCommand("ulimit -f 16; " + command);
        EXPECT_EQ(run.status, 1) << command << "\n" << run.output;
        EXPECT_NE(run.output.find("cannot write PNG: Write Error (File too large)"), std::string::npos) << run.output;
        EXPECT_EQ(RunCommand("test ! -e " + Quote(dir.Path("new")) + " || find " + Quote(dir.Path("new"))).output, "")
            << command;
        EXPECT_EQ(Listing(dir.Path("old")), "") << command;
    }
}

// Inputs that are not regular files (a FIFO would block for ever) are
// refused before they are opened; so is a path file of endless bytes, at its
// first line.
TEST(Outputs, InputsThatWouldBlockAreRefused) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    WriteText(dir.Path("endless.path"), std::string(100000, '7'));
    const TempDir& maps = SampleMaps();
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {" --heightmap " + Quote(dir.Path("fifo")) + " --albedo " + Quote(maps.Path("Albedo.png")), 1,
         dir.Path("fifo") + ": a FIFO, not a regular file"},
        {" --albedo " + Quote(dir.Path("fifo")) + " --heightmap " + Quote(maps.Path("Heightmap.png")), 1,
         dir.Path("fifo") + ": a FIFO, not a regular file"},
        {Maps() + " --path " + Quote(dir.Path("fifo")) + " --video " + Quote(dir.Path("f/")), 1,
         dir.Path("fifo") + ": a FIFO, not a regular file"},
        {Maps() + " --path " + Quote(dir.Path("endless.path")) + " --video " + Quote(dir.Path("f/")), 2,
         dir.Path("endless.path") + ":1: a line longer than 4096 bytes"},
    };
    for (const auto& c : cases) {
        const Result run = RunCommand("timeout 20 " + Render + c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_EQ(run.output.rfind("terrain-render: " + c.message, 0), 0u) << run.output;
    }
}

// An empty value names no file: a usage error naming the option, never a
// default in disguise.
TEST(Outputs, EmptyNamesAreUsageErrors) {
    TempDir dir;
    WriteGrid(dir.Path("dem.asc"));
    const std::string dem = Quote(dir.Path("dem.asc"));
    const struct {
        std::string command;
        std::string message;
    } cases[] = {
        {Render + Maps() + " --out ''", "terrain-render: --out needs a value, not an empty one"},
        {Render + Maps() + " --panorama=", "terrain-render: --panorama needs a value, not an empty one"},
        {Render + Maps() + " --path '' --video f/", "terrain-render: --path needs a value, not an empty one"},
        {Gen + " --out ''", "terrain-gen: --out needs a value, not an empty one"},
        {Import + " " + dem + " --colours '' --out x", "terrain-import: --colours needs a value, not an empty one"},
        {Import + " '' --out x", "terrain-import: an empty argument names no file"},
    };
    for (const auto& c : cases) {
        const Result run = RunCommand("cd " + Quote(dir.path()) + " && " + c.command);
        EXPECT_EQ(run.status, 2) << c.command << "\n" << run.output;
        EXPECT_EQ(run.output.rfind(c.message, 0), 0u) << run.output;
    }
    EXPECT_EQ(Listing(dir.path()), "./dem.asc\n");
}

// Memory running out is a message saying what was being made and how
// large, and status 1, not an abort.
TEST(Outputs, OutOfMemoryIsReported) {
    if (UnderASanitizer)
        GTEST_SKIP() << "an address-space limit does not apply under a sanitizer";
    TempDir dir;
    const Result run = RunCommand("ulimit -v 1000000; " + Gen + " --size 16383 --out " + Quote(dir.Path("big")));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.rfind("terrain-gen: out of memory making a 16383 x 16383 landscape (it needs about ", 0), 0u)
        << run.output;
    EXPECT_EQ(Listing(dir.path()), "");
}

// terrain-import under limits on its address space from too small to
// enough: memory running out anywhere (the map's arrays, GDAL's warper and
// its threads, the shading beside the colours) is the message saying what
// was being made and status 1 with nothing written, never an abort or a
// hang; with enough, the maps.
TEST(Outputs, ImportOutOfMemoryIsReportedWhereverItRunsOut) {
    if (UnderASanitizer)
        GTEST_SKIP() << "an address-space limit does not apply under a sanitizer";
    TempDir dir;
    std::string text = "ncols 200\nnrows 200\nxllcorner 0\nyllcorner 0\ncellsize 30\n";
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            text += std::to_string(100 + x * 3 + y * 2) + (x < 199 ? " " : "\n");
    WriteText(dir.Path("dem.asc"), text);
    int failed = 0, made = 0;
    for (int limit = 250000; limit <= 750000; limit += 100000) {
        const std::string out = dir.Path("out");
        const Result run = RunCommand("ulimit -v " + std::to_string(limit) + "; timeout 120 " + Import + " " +
                                      Quote(dir.Path("dem.asc")) + " --size 4096 --out " + Quote(out));
        if (run.status == 0) {
            ++made;
            EXPECT_EQ(Listing(out), "./Albedo.png\n./Heightmap.png\n./Heightmap16.pgw\n./Heightmap16.png\n"
                                    "./Heightmap16.png.aux.xml\n./terrain.json\n")
                << limit;
            RunCommand("rm -r " + Quote(out));
        } else {
            ++failed;
            EXPECT_EQ(run.status, 1) << "ulimit -v " << limit << ":\n" << run.output;
            EXPECT_EQ(run.output, "terrain-import: out of memory making a 4096 x 4096 map from " +
                                      dir.Path("dem.asc") + "\n")
                << "ulimit -v " << limit;
            EXPECT_EQ(Listing(dir.path()), "./dem.asc\n") << "ulimit -v " << limit;
        }
    }
    EXPECT_GT(failed, 0) << "no limit was small enough";
    EXPECT_GT(made, 0) << "no limit was large enough";
}

// --overwrite keeps the old flight until the new one is whole: a frame name
// that is a folder is refused before any drawing, and a flight that fails
// on a full disk (here a size limit) leaves every old frame as it was.
TEST(Outputs, OverwriteKeepsTheOldFlightUntilTheNewIsWhole) {
    TempDir dir;
    const std::string frames = dir.Path("frames");
    ASSERT_EQ(mkdir(frames.c_str(), 0755), 0);
    for (int i = 0; i < 10; ++i)
        WriteText(frames + "/frame-0000" + std::to_string(i) + ".png", "old frame " + std::to_string(i));
    const std::string before = Listing(frames);
    const std::string flight = Render + Maps() + " --orbit 128,128,50,2 --fps 5 --overwrite --video " +
                               Quote(frames + "/");
    ASSERT_EQ(rename((frames + "/frame-00005.png").c_str(), (frames + "/saved").c_str()), 0);
    ASSERT_EQ(mkdir((frames + "/frame-00005.png").c_str(), 0755), 0);
    const Result folder = RunCommand(flight);
    EXPECT_EQ(folder.status, 1) << folder.output;
    EXPECT_EQ(folder.output.rfind("terrain-render: " + frames + "/frame-00005.png: not a regular file", 0), 0u)
        << folder.output;
    RunCommand("rmdir " + Quote(frames + "/frame-00005.png") + " && mv " + Quote(frames + "/saved") + " " +
               Quote(frames + "/frame-00005.png"));
    const Result full = RunCommand("ulimit -f 200; " + flight);
    EXPECT_EQ(full.status, 1) << full.output;
    EXPECT_EQ(Listing(frames), before);
    for (int i = 0; i < 10; ++i) {
        std::ifstream file(frames + "/frame-0000" + std::to_string(i) + ".png");
        std::string text;
        std::getline(file, text);
        EXPECT_EQ(text, "old frame " + std::to_string(i));
    }
    // And a flight that succeeds replaces them all, the stale ones too.
    const Result done = RunCommand(flight);
    ASSERT_EQ(done.status, 0) << done.output;
    EXPECT_EQ(Listing(frames), "./frame-00000.png\n./frame-00001.png\n./frame-00002.png\n./frame-00003.png\n"
                               "./frame-00004.png\n./frame-00005.png\n./frame-00006.png\n./frame-00007.png\n"
                               "./frame-00008.png\n./frame-00009.png\n");
    const std::vector<uint8_t> png = ReadBytes(frames + "/frame-00009.png");
    ASSERT_GE(png.size(), 4u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
}

// Two outputs of one run that are one file (two links to it, or a link to
// the other) are refused, and the file is left as it was.
TEST(Outputs, TwoOutputsThatAreOneFileAreRefused) {
    TempDir dir;
    WriteGrid(dir.Path("dem.asc"));
    for (const std::string& tool : {Gen + " --size 64", Import + " " + Quote(dir.Path("dem.asc"))}) {
        for (const char* layout : {"both", "one"}) {
            const std::string out = dir.Path("pair");
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            WriteText(dir.Path("only.png"), "precious");
            ASSERT_EQ(symlink(dir.Path("only.png").c_str(), (out + "/Albedo.png").c_str()), 0);
            const std::string height = std::string(layout) == "both" ? dir.Path("only.png") : out + "/Albedo.png";
            ASSERT_EQ(symlink(height.c_str(), (out + "/Heightmap.png").c_str()), 0);
            const Result run = RunCommand(tool + " --out " + Quote(out));
            EXPECT_EQ(run.status, 1) << tool << " " << layout << "\n" << run.output;
            EXPECT_NE(run.output.find("are one file"), std::string::npos) << run.output;
            std::ifstream file(dir.Path("only.png"));
            std::string text;
            std::getline(file, text);
            EXPECT_EQ(text, "precious") << tool << " " << layout;
            RunCommand("rm -rf " + Quote(out));
        }
    }
}

// Whatever the run made is removed after a failure, with no fixed limit:
// 40 new folder levels, and the frames in a folder whose name is 3,900
// characters long.
TEST(Outputs, LeftoversHaveNoFixedLimit) {
    TempDir dir;
    std::string deep = dir.Path("d");
    for (int i = 0; i < 40; ++i)
        deep += "/level" + std::to_string(i);
    const Result levels = RunCommand("ulimit -f 16; " + Gen + " --size 512 --out " + Quote(deep));
    EXPECT_EQ(levels.status, 1) << levels.output;
    EXPECT_EQ(RunCommand("test ! -e " + Quote(dir.Path("d")) + " || echo left").output, "");

    std::string longName = dir.Path("");
    while (longName.size() < 3900)
        longName += std::string(200, 'n') + "/";
    ASSERT_EQ(RunCommand("mkdir -p " + Quote(longName)).status, 0);
    const Result frames = RunCommand(Render + Maps() + " --orbit 320,320,80,120 --video " + Quote(longName + "f/") +
                                     " >/dev/null & pid=$!; sleep 1.5; kill -TERM $pid; wait $pid; echo status $?");
    EXPECT_NE(frames.output.find("status 143"), std::string::npos) << frames.output.substr(0, 200);
    const Result left = RunCommand("find " + Quote(longName) + " -mindepth 1 | wc -l");
    EXPECT_EQ(left.output, "0\n") << "files left in the long folder";
}

// Jobs an encoder or ffmpeg cannot finish are refused before any frame is
// drawn: a GIF that ffmpeg would hold whole over 1 GB, H.265 under 16x16,
// and any video without ffprobe to check it (ffmpeg alone on PATH).
TEST(Outputs, VideosThatCannotBeMadeAreRefusedFirst) {
    TempDir dir;
    const std::string ffmpeg = RunCommand("command -v ffmpeg").output;
    ASSERT_FALSE(ffmpeg.empty());
    ASSERT_EQ(mkdir(dir.Path("bin").c_str(), 0755), 0);
    ASSERT_EQ(symlink(ffmpeg.substr(0, ffmpeg.size() - 1).c_str(), dir.Path("bin/ffmpeg").c_str()), 0);
    const struct {
        std::string command;
        int status;
        const char* says;
    } cases[] = {
        {Render + Maps() + " --orbit 320,320,80,40 --fps 25 --video " + Quote(dir.Path("long.gif")), 2,
         "terrain-render: a GIF of 1000 frames at 800x600 would hold 1920 MB in ffmpeg"},
        {Render + Maps() + " --size 64x14 --orbit 320,320,80,1 --codec h265 --video " + Quote(dir.Path("x.mp4")), 2,
         "terrain-render: H.265 needs frames of at least 16x16, not 64x14"},
        {"PATH=" + Quote(dir.Path("bin")) + " " + Render + Maps() + " --orbit 320,320,80,1 --video " +
             Quote(dir.Path("x.mp4")),
         1, "needs the ffprobe program beside"},
    };
    for (const auto& c : cases) {
        const Result run = RunCommand(c.command);
        EXPECT_EQ(run.status, c.status) << c.command << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("frames/s"), std::string::npos) << run.output;
        EXPECT_EQ(Listing(dir.path()), "./bin\n./bin/ffmpeg\n");
    }
}

// When ffmpeg fails, the tool's line names the user's file first and
// ffmpeg's reason follows, naming that file too, never the temporary one.
TEST(Outputs, FFmpegFailureLeadsWithTheUsersFile) {
    const Result run = RunCommand(Render + Maps() + " --orbit 320,320,80,1 --fps 5 --video /proc/clip.mp4");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.rfind("terrain-render: /proc/clip.mp4: ffmpeg failed: ", 0), 0u) << run.output;
    EXPECT_EQ(run.output.find("partial"), std::string::npos) << run.output;
}
