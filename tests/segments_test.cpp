// terrain-render's flights in parts: --segment and --frame-range give the
// whole flight's frames bit for bit, --resume skips a finished part and
// finishes a killed one, and --join makes one film of video segments (every
// frame once, in order, its timestamps the single run's) or refuses parts
// that do not fit.
#include "commands.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

Result Render(const std::string& args) {
    return RunCommand("cd " + Quote(SampleMaps().path()) + " && " + TERRAIN_RENDER + " " + args);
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

}  // namespace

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
    const Result fits = Render("--join " + Quote(out.Path("joined.mp4")) + " " + p[4] + " " + p[3] + " " + p[2] + " " +
                               p[1]);
    EXPECT_EQ(fits.status, 0) << fits.output;
    EXPECT_TRUE(Exists(out.Path("joined.mp4")));
}
