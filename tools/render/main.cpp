// terrain-render: the viewer's start-up and eight-thread frame path without a
// window. Renders one camera into an off-screen surface (800 x 600 as the
// viewer, or --size) and writes it as a PNG; times frames (--frames); flies along a path of keyframes or
// around an orbit into numbered PNGs or a video (--video, through ffmpeg);
// and puts six headings side by side into a panorama.
#include "aim.h"
#include "cli.h"
#include "map_info.h"
#include "output.h"
#include "flight.h"
#include "frame.h"
#include "frame_sink.h"
#include "graphics.h"
#include "map.h"
#include "png_writer.h"
#include "render_pool.h"
#include "renderer.h"
#include "segments.h"
#include "shared_options.h"
#include "sky.h"
#include "text.h"

#include <SDL.h>
// A console tool with its own entry point: not SDL's WinMain shim on Windows.
#undef main

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::string RenderUsage =
    "usage: terrain-render [--heightmap PATH] [--albedo PATH] [--camera X,Y,HEADING,PITCH[,HEIGHT]]\n"
    "                      [--size WxH] [--sky SKY] [--out FRAME.png] [--frames N]\n"
    "       terrain-render [maps] (--path FILE | --orbit CX,CY,RADIUS,SECONDS) [--fps N] --video OUT\n"
    "       terrain-render [maps] [--camera X,Y,HEADING,PITCH[,HEIGHT]] --panorama OUT.png\n"
    "       terrain-render --join OUT.mp4 SEGMENT.mp4...\n"
    "Renders the terrain exactly as terrain-viewer draws it: one 800 x 600 frame into an 8-bit\n"
    "RGB PNG, a flight into frames or a video, or a 360-degree panorama.\n"
    "  --heightmap PATH  height map (blue channel), default Heightmap.png\n"
    "  --albedo PATH     colour map, default Albedo.png\n" +
    SharedOptionsHelp(RenderDefaults) +
    "  --camera X,Y,HEADING,PITCH[,HEIGHT]  position in map samples, heading and pitch in\n"
    "                    degrees (pitch within -90..90: positive looks down), the eye's height\n"
    "                    above the ground (default 5, as the viewer); default: where the\n"
    "                    viewer starts on the map, heading 0, pitch 0\n"
    "  --camera-geo LAT,LON,ALTITUDE,BEARING,PITCH  the camera in degrees and metres above the\n"
    "                    sea, facing a compass bearing (0 north, 90 east), for a map that\n"
    "                    terrain-import made (its terrain.json beside the height map)\n"
    "  --altitude        eye heights (--camera, --orbit, path lines) are above 0, not above the\n"
    "                    ground: height units, or metres for a map with terrain.json\n"
    "  --look-at X,Y[,Z] turn the camera (every frame of a flight) to put that point in the\n"
    "                    middle of the frame; Z in height units (metres with --altitude and\n"
    "                    terrain.json), default the ground there\n"
    "  --antialias N     N x N rays and rows a pixel (2..4), averaged; costs N x N as much\n"
    "  --out FRAME.png   output file (default frame.png; with --frames, none unless given)\n"
    "  --frames N        render N times and print the median, min and max time per frame\n"
    "Flights (the camera may leave the map, which is then seen from outside):\n"
    "  --path FILE       keyframes, one a line: SECONDS X Y HEADING PITCH [HEIGHT] [at TX TY [TZ]]\n"
    "                    ('#' comments; 'at': a point to look at, on every line or none);\n"
    "                    times start at 0 and increase; a smooth curve (Catmull-Rom) through them\n"
    "  --orbit CX,CY,RADIUS,SECONDS[,PITCH[,HEIGHT]]  one circle around (CX, CY), starting\n"
    "                    at (CX + RADIUS, CY) facing the centre (pitch 0 and height 5 unless given)\n"
    "  --fps N           frames per second, 1..240 (default 30; a GIF at most 50)\n"
    "  --video OUT       OUT/ or an existing folder: frame-00000.png ...; OUT.mp4 (H.264),\n"
    "                    OUT.webm (VP9) or OUT.gif: encoded by the ffmpeg program; an MP4's\n"
    "                    or a WebM's width and height must be even\n"
    "  --overwrite       a frame folder may hold frames already: replace them\n"
    "  --codec C         an MP4's codec: h264 (default) or h265; a WebM's: vp9\n"
    "  --quality Q       draft, good, high (default) or the encoder's CRF (H.264 and H.265\n"
    "                    0..51, VP9 0..63; lower is better and larger)\n"
    "A flight in parts (on many machines; frames the whole flight's to the bit):\n"
    "  --segment K/N     only the K-th of N equal parts of the flight (K from 1)\n"
    "  --frame-range FIRST-LAST  only the frames FIRST to LAST (from 0, both included)\n"
    "                    A part's frames get the whole flight's names; its MP4 or WebM is a\n"
    "                    segment that --join joins\n"
    "  --resume          a part there already, complete and of this flight, is not drawn again\n"
    "  --join OUT PART...  join the video segments of one flight (any order) into OUT without\n"
    "                    encoding again; parts that do not fit, overlap or leave frames out\n"
    "                    are refused\n"
    "  --panorama OUT.png  six frames side by side (4800 x 600 at the default size): the\n"
    "                    headings HEADING, +60, ..., +300\n"
    "  --help, --version\n"
    "Exit status: 0 done, 1 a map, an output or ffmpeg failed, 2 bad arguments or path file.\n";
const Tool TerrainRender = {"terrain-render", RenderUsage.c_str()};

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

// What the rows without terrain show in every frame (--sky).
Sky FrameSky;

// --antialias: the renderer draws Antialias times the output's width and
// height, and each output pixel is the mean of its Antialias x Antialias
// block.
int Antialias = 1;
int OutWidth() {
    return FrameWidth / Antialias;
}
int OutHeight() {
    return FrameHeight / Antialias;
}

// The frame BackBuffer holds, as the output's packed colours row by row:
// each channel the rounded mean of its block when antialiased.
std::vector<uint32_t> CopyFrame() {
    const int n = Antialias, width = OutWidth(), height = OutHeight();
    std::vector<uint32_t> frame(size_t(width) * size_t(height));
    const auto row = [](int y) {
        return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(BackBuffer->pixels) +
                                                 y * BackBuffer->pitch);
    };
    if (n == 1) {
        for (int y = 0; y < height; ++y)
            std::copy(row(y), row(y) + width, frame.begin() + y * width);
        return frame;
    }
    const uint32_t count = uint32_t(n * n);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t sums[3] = {0, 0, 0};
            for (int j = 0; j < n; ++j) {
                const uint32_t* pixels = row(y * n + j) + x * n;
                for (int i = 0; i < n; ++i)
                    for (int c = 0; c < 3; ++c)
                        sums[c] += (pixels[i] >> (16 - 8 * c)) & 0xFFu;
            }
            uint32_t out = 0;
            for (int c = 0; c < 3; ++c)
                out |= ((sums[c] + count / 2) / count) << (16 - 8 * c);
            frame[size_t(y) * size_t(width) + size_t(x)] = out;
        }
    return frame;
}

// Whether the camera's eye lies under the ground beneath it (on the map):
// the frame would show nothing but the ground's underside.
bool UnderGround(const Camera& c, double* eye, double* ground) {
    const bool onMap = c.x >= 0 && c.y >= 0 && c.x <= float(MapWidth - 1) && c.y <= float(MapHeight - 1);
    *ground = GroundHeight(c.x, c.y);
    *eye = EyeHeightAbsolute ? double(c.height) : *ground + double(c.height);
    return onMap && *eye < *ground;
}

// A still's camera under the ground is refused: nothing can be seen from
// there. Returns -1 to go on, else the status.
int RefuseUnderGround(const Camera& c) {
    double eye = 0, ground = 0;
    if (!UnderGround(c, &eye, &ground))
        return -1;
    char text[256];
    std::snprintf(text, sizeof text,
                  "the camera at (%.1f, %.1f) is under the ground: its eye at height %.1f, the ground there at %.1f "
                  "(height steps): nothing can be seen from there; raise it",
                  double(c.x), double(c.y), eye, ground);
    return Failure(TerrainRender, text);
}

// Whether the frame just drawn shows no ground at all (every pixel the
// sky's): said, so that an all-sky picture is never a silent surprise.
bool NothingInView(float pitch) {
    std::vector<uint32_t> sky(size_t(FrameWidth) * size_t(FrameHeight));
    PaintSky(FrameSky, pitch, FrameWidth, FrameHeight, sky.data(), FrameWidth);
    const uint32_t* drawn = static_cast<const uint32_t*>(BackBuffer->pixels);
    for (int y = 0; y < FrameHeight; ++y)
        for (int x = 0; x < FrameWidth; ++x)
            if ((drawn[size_t(y) * size_t(BackBuffer->pitch / 4) + size_t(x)] & 0xFFFFFFu) !=
                (sky[size_t(y) * size_t(FrameWidth) + size_t(x)] & 0xFFFFFFu))
                return false;
    return true;
}

void WarnNothingInView(const Camera& c) {
    std::fprintf(stderr,
                 "terrain-render: warning: no ground is in view from the camera at (%.1f, %.1f), heading %.1f, "
                 "pitch %.1f: the frame is all sky\n",
                 double(c.x), double(c.y), double(c.heading), double(c.pitch));
}

// The sky goes to the renderer a colour a row and is written with the
// terrain, each pixel once; it is forgotten after the frame. The frame's
// strips are DrawFrame's, drawn by render threads kept from frame to frame
// (started with the first frame, joined at exit).
void Draw(const Camera& c) {
    static RenderPool pool(RenderPool::MostWorkers);
    SetSkyRows(SkyRowColours(FrameSky, c.pitch, FrameWidth, FrameHeight).data());
    EyeAboveGround = c.height;  // set before the render threads draw
    pool.DrawFrame(c.x, c.y, c.heading, c.pitch);
    SetSkyRows(nullptr);
}

// Renders the cameras of a flight into the sink, with progress on a terminal
// and a summary at the end.
// Digits in a frame folder's names: five, or as many as the last frame's
// number needs, so that the names sort in order.
int FrameDigits(long long total) {
    int digits = 1;
    for (long long n = std::max(0ll, total - 1); n >= 10; n /= 10)
        ++digits;
    return std::max(5, digits);
}

// The frame-*.png files in a folder (any number of digits), by name.
std::vector<std::string> FrameFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failed)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 10 && name.compare(0, 6, "frame-") == 0 && EndsWith(name, ".png") &&
            name.find_first_not_of("0123456789", 6) == name.size() - 4)
            names.push_back(name);
    }
    return names;
}

// A flight (or a range of it, from frame `first`) written under temporary
// names from 0, renamed over the older frames. A rename that fails (it
// should not: one folder, one file system) is reported, and the new frames
// not yet in place are removed.
bool PlaceFrames(const std::string& folder, const std::string& prefix, long long first, long long total, int digits,
                 std::string* error) {
    for (long long i = 0; i < total; ++i) {
        const std::string from = FramePath(folder, prefix, i, digits),
                          to = FramePath(folder, "frame-", first + i, digits);
        if (std::rename(from.c_str(), to.c_str()) != 0) {
            *error = to + ": cannot be replaced: " + std::strerror(errno) + " (frames before it are the new flight's)";
            for (long long k = i; k < total; ++k)
                std::remove(FramePath(folder, prefix, k, digits).c_str());
            return false;
        }
    }
    return true;
}

// Renders a flight's cameras (worked out one at a time: any length takes the
// same memory) into the sink, with progress on a terminal and a summary.
// --look-at, resolved: the point every camera turns to.
struct Target {
    bool on = false;
    double x = 0, y = 0, z = 0;  // map samples, height units
};
Target LookTarget;

// The camera turned toward its own point to look at (path keyframes), or
// LookTarget (as it is without either).
Camera Aimed(Camera c) {
    if (!LookTarget.on && !c.look)
        return c;
    const double eye = EyeHeightAbsolute ? c.height : GroundHeight(c.x, c.y) + c.height;
    const double x = c.look ? c.lookX : LookTarget.x, y = c.look ? c.lookY : LookTarget.y;
    const double z = !c.look ? LookTarget.z : std::isnan(c.lookZ) ? GroundHeight(float(x), float(y)) : c.lookZ;
    AimAt(c.x, c.y, eye, x, y, z, &c.heading, &c.pitch);
    return c;
}

// The most a GIF's frames may take in ffmpeg, raw.
constexpr double MostGIFBytes = 1024.0 * 1024 * 1024;

// Older frames in the folder stay until the new flight is whole: its frames
// are written under `prefix` and renamed over them at the end. A range of a
// flight draws `total` frames from `first`, named with the whole flight's
// `digits`.
int Fly(const std::function<Camera(long long)>& cameraAt, long long total, VideoKind kind,
        const VideoSettings& settings, const std::string& out, int fps, const std::string& ffmpeg,
        const std::string& prefix = "frame-", long long first = 0, int digits = 0, const std::string& which = "") {
    if (digits == 0)
        digits = FrameDigits(total);
    FrameSink sink(kind, out, OutWidth(), OutHeight(), fps, digits, settings, prefix);
    std::string error;
    if (!sink.Start(ffmpeg, &error))
        return Failure(TerrainRender, error);
    ProgressBar bar(TerrainRender, "rendering");
    const double start = NowSeconds();
    long long underGround = 0, firstUnder = -1;
    for (long long i = 0; i < total; ++i) {
        // The camera may be anywhere, off the map too (a flight arriving
        // from outside sees the map come toward it).
        const Camera c = cameraAt(first + i);
        double eye = 0, ground = 0;
        if (UnderGround(c, &eye, &ground) && underGround++ == 0)
            firstUnder = first + i;
        Draw(c);
        if (!sink.Put(CopyFrame()))
            break;
        const double elapsed = NowSeconds() - start;
        const double rate = double(i + 1) / std::max(elapsed, 1e-9);
        bar.Update(double(i + 1) / double(total), "frame " + std::to_string(i + 1) + "/" + std::to_string(total) +
                                                      ", " + std::to_string(int(rate + 0.5)) + " frames/s, " +
                                                      Seconds(double(total - i - 1) / rate) + " left");
    }
    bool done = sink.Finish(&error);
    bar.Finish();
    if (underGround > 0)
        std::fprintf(stderr,
                     "terrain-render: warning: in %lld of the %lld frames (the first: frame %lld) the camera is under "
                     "the ground, and they show nothing but it: raise the path there\n",
                     underGround, total, firstUnder);
    if (done && kind == VideoKind::Frames && prefix != "frame-")
        done = PlaceFrames(out, prefix, first, total, digits, &error);
    if (!done)
        return Failure(TerrainRender, error);
    KeepOutputs();
    const double elapsed = NowSeconds() - start;
    std::printf("terrain-render: wrote %lld frame%s%s to %s in %s (%.1f frames/s)\n", total, total == 1 ? "" : "s",
                which.c_str(), out.c_str(), Seconds(elapsed).c_str(), double(total) / std::max(elapsed, 1e-9));
    return 0;
}

// Six stills at headings A, A + 60, ..., A + 300 side by side.
int Panorama(const Camera& camera, const std::string& out) {
    const size_t width = size_t(OutWidth()), wide = 6 * width;
    std::vector<uint32_t> picture(wide * size_t(OutHeight()));
    const int refused = RefuseUnderGround(camera);
    if (refused >= 0)
        return refused;
    for (int k = 0; k < 6; ++k) {
        Camera c = camera;
        c.heading = static_cast<float>(double(camera.heading) + 60.0 * k);
        Draw(c);
        const std::vector<uint32_t> frame = CopyFrame();
        for (size_t y = 0; y < size_t(OutHeight()); ++y)
            std::copy(frame.begin() + y * width, frame.begin() + (y + 1) * width, picture.begin() + y * wide + k * width);
    }
    std::string error;
    if (!SavePackedRGB(out.c_str(), int(wide), OutHeight(), picture.data(), int(wide), &error))
        return Failure(TerrainRender, error);
    return 0;
}

// The tool's whole run; main adds the guards every tool has (RunTool).
// From `least` to `most` comma-separated numbers into values (the rest keep
// their defaults).
bool ParseSomeNumbers(const std::string& text, int least, int most, double* values) {
    const int count = int(std::count(text.begin(), text.end(), ',')) + 1;
    return count >= least && count <= most && ParseNumbers(text, count, values);
}

// What the command line asks for.
struct Options {
    std::string heightPath = "Heightmap.png", colourPath = "Albedo.png";
    std::string outPath, pathFile, videoOut, panoramaOut;
    double camera[5] = {0, 0, 0, 0, ViewerEyeHeight};
    double orbit[6] = {0, 0, 0, 0, 0, ViewerEyeHeight};
    bool cameraGiven = false, orbitGiven = false, fpsGiven = false, overwrite = false;
    std::string codec, quality;
    long long frames = 0, fps = 30;
    long long width = 800, height = 600;
    Sky sky;
    double far = ViewerReach;
    bool hazeOn = false;
    Haze haze;
    bool cameraHeightGiven = false, orbitHeightGiven = false;
    bool altitude = false;        // eye heights above 0
    bool lookGiven = false, lookZGiven = false;
    double lookAt[3] = {0, 0, 0};
    bool geoGiven = false;
    double geo[5] = {0, 0, 0, 0, 0};  // latitude, longitude, metres, bearing, pitch
    long long antialias = 1;
    bool byDepth = false;  // --projection depth
    PartRequest part;  // --segment, --frame-range, --resume
    std::string joinOut;                 // --join OUT: the segments are the operands
    std::vector<std::string> operands;
    std::vector<Argument> arguments;     // as given, for the flight's identity
    bool Flight() const { return !pathFile.empty() || orbitGiven; }
};

// Reads the options and their values; returns -1 to go on, else the status.
int ParseOptions(int argc, char* argv[], Options* o) {
    std::vector<Argument> arguments;
    std::vector<std::string> valued = {"--heightmap", "--albedo", "--camera", "--out", "--frames", "--path",
                                       "--orbit", "--fps", "--video", "--panorama", "--codec", "--quality",
                                       "--look-at", "--camera-geo", "--antialias", PartOptions[0], PartOptions[1],
                                       "--join"};
    valued.insert(valued.end(), std::begin(SharedOptionNames), std::end(SharedOptionNames));
    const int parsed = ParseCommandLine(TerrainRender, argc, argv, valued, {"--overwrite", "--altitude", PartFlag},
                                        true, &arguments);
    if (parsed >= 0)
        return parsed;
    o->arguments = arguments;
    const SharedValues shared = {&o->width, &o->height, &o->sky, &o->hazeOn, &o->haze, &o->far, &o->byDepth};
    for (const Argument& a : arguments) {
        std::string error;
        if (a.name.empty())
            o->operands.push_back(a.value);
        else if (a.name == "--join")
            o->joinOut = a.value;
        else if (TakeSharedOption(a, RenderDefaults, shared, &error) || TakePartOption(a, &o->part, &error)) {
            if (!error.empty())
                return UsageError(TerrainRender, error);
        } else if (a.name == "--heightmap")
            o->heightPath = a.value;
        else if (a.name == "--albedo")
            o->colourPath = a.value;
        else if (a.name == "--out")
            o->outPath = a.value;
        else if (a.name == "--path")
            o->pathFile = a.value;
        else if (a.name == "--video")
            o->videoOut = a.value;
        else if (a.name == "--panorama")
            o->panoramaOut = a.value;
        else if (a.name == "--codec")
            o->codec = a.value;
        else if (a.name == "--quality")
            o->quality = a.value;
        else if (a.name == "--camera") {
            const double* c = o->camera;
            if (!ParseSomeNumbers(a.value, 4, 5, o->camera) || std::fabs(c[0]) > 1e7 || std::fabs(c[1]) > 1e7 ||
                std::fabs(c[2]) > 1e7)
                return UsageError(TerrainRender, "--camera wants four or five numbers X,Y,HEADING,PITCH[,HEIGHT], not '" +
                                              a.value + "'");
            if (std::fabs(c[3]) > 90)
                return UsageError(TerrainRender, "--camera's pitch must be within -90..90 (positive looks down, as in the "
                                          "viewer), not '" + a.value + "'");
            if (!(c[4] >= 0 && c[4] <= MostEyeHeight))
                return UsageError(TerrainRender, "--camera's height (the eye above the ground) must be within 0..10000, "
                                          "not '" + a.value + "'");
            o->cameraGiven = true;
            o->cameraHeightGiven = std::count(a.value.begin(), a.value.end(), ',') == 4;
        } else if (a.name == "--orbit") {
            const double* r = o->orbit;
            if (!ParseSomeNumbers(a.value, 4, 6, o->orbit) || std::fabs(r[0]) > 1e7 || std::fabs(r[1]) > 1e7 ||
                !(r[2] > 0 && r[2] <= 1e7) || !(r[3] > 0 && r[3] <= 36000) || !(std::fabs(r[4]) <= 90) ||
                !(r[5] >= 0 && r[5] <= MostEyeHeight))
                return UsageError(TerrainRender, "--orbit wants CX,CY,RADIUS,SECONDS[,PITCH[,HEIGHT]] with a radius above 0, "
                                          "0 < SECONDS <= 36000, a pitch within -90..90 and a height within "
                                          "0..10000, not '" + a.value + "'");
            o->orbitGiven = true;
            o->orbitHeightGiven = std::count(a.value.begin(), a.value.end(), ',') == 5;
        } else if (a.name == "--frames" && !ParseWhole(a.value, 1, 1000000, &o->frames)) {
            return UsageError(TerrainRender, "--frames wants a whole number from 1 to 1000000, not '" + a.value + "'");
        } else if (a.name == "--fps") {
            if (!ParseWhole(a.value, 1, 240, &o->fps))
                return UsageError(TerrainRender, "--fps wants a whole number from 1 to 240, not '" + a.value + "'");
            o->fpsGiven = true;
        } else if (a.name == "--overwrite") {
            o->overwrite = true;
        } else if (a.name == "--altitude") {
            o->altitude = true;
        } else if (a.name == "--look-at") {
            const double* t = o->lookAt;
            if (!ParseSomeNumbers(a.value, 2, 3, o->lookAt) || std::fabs(t[0]) > 1e7 || std::fabs(t[1]) > 1e7 ||
                std::fabs(t[2]) > 1e7)
                return UsageError(TerrainRender, "--look-at wants X,Y[,Z], not '" + a.value + "'");
            o->lookGiven = true;
            o->lookZGiven = std::count(a.value.begin(), a.value.end(), ',') == 2;
        } else if (a.name == "--camera-geo") {
            const double* g = o->geo;
            if (!ParseSomeNumbers(a.value, 5, 5, o->geo) || !(std::fabs(g[0]) <= 90) || !(std::fabs(g[1]) <= 360) ||
                !(std::fabs(g[2]) <= 100000) || !(std::fabs(g[3]) <= 1e7) || !(std::fabs(g[4]) <= 90))
                return UsageError(TerrainRender, "--camera-geo wants LAT,LON,ALTITUDE,BEARING,PITCH (degrees, metres "
                                                 "above the sea, a compass bearing, a pitch within -90..90), not '" +
                                                     a.value + "'");
            o->geoGiven = true;
        } else if (a.name == "--antialias") {
            if (!ParseWhole(a.value, 1, 4, &o->antialias))
                return UsageError(TerrainRender, "--antialias wants 1, 2, 3 or 4, not '" + a.value + "'");
        }
    }
    if (!o->operands.empty() && o->joinOut.empty())
        return UsageError(TerrainRender, "unexpected argument '" + o->operands.front() + "'");
    if (!o->joinOut.empty() && o->arguments.size() != o->operands.size() + 1)
        return UsageError(TerrainRender, "--join takes the segments and nothing else");
    return -1;
}

// Which job (a flight, a panorama, or stills) and whether its options fit
// it; for a video, the kind, its settings and the ffmpeg to make it (with
// the encoder they need, found before any frame is drawn). Returns -1 to go
// on, else the status.
int CheckJob(Options* o, VideoKind* kind, VideoSettings* settings, std::string* ffmpeg) {
    const bool flight = o->Flight();
    if (!o->pathFile.empty() && o->orbitGiven)
        return UsageError(TerrainRender, "give either --path or --orbit");
    if (flight && o->videoOut.empty())
        return UsageError(TerrainRender, std::string(o->orbitGiven ? "--orbit" : "--path") + " needs --video OUT");
    if (!flight && !o->videoOut.empty())
        return UsageError(TerrainRender, "--video needs --path or --orbit");
    if (flight && (!o->outPath.empty() || o->frames > 0 || o->cameraGiven || o->geoGiven || !o->panoramaOut.empty()))
        return UsageError(TerrainRender, "a flight takes none of --out, --frames, --camera, --camera-geo and --panorama");
    if (o->cameraGiven && o->geoGiven)
        return UsageError(TerrainRender, "give either --camera or --camera-geo");
    if (o->width * o->antialias > MostFrameWidth || o->height * o->antialias > MostFrameHeight)
        return UsageError(TerrainRender, "--antialias " + std::to_string(o->antialias) + " draws " +
                                             std::to_string(o->width * o->antialias) + "x" +
                                             std::to_string(o->height * o->antialias) + ", beyond the largest frame (" +
                                             std::to_string(MostFrameWidth) + "x" + std::to_string(MostFrameHeight) +
                                             "): give a smaller --size or --antialias");
    if (!o->panoramaOut.empty() && (!o->outPath.empty() || o->frames > 0))
        return UsageError(TerrainRender, "--panorama takes neither --out nor --frames");
    // A panorama's six frames meet seamlessly only with columns evenly spaced
    // in angle; by depth each frame's sides would be stretched at the seams.
    if (!o->panoramaOut.empty() && o->byDepth)
        return UsageError(TerrainRender, "--panorama draws by distance: its frames meet only with columns evenly "
                                         "spaced in angle; leave out --projection depth");
    if (!flight && (o->fpsGiven || o->overwrite || !o->codec.empty() || !o->quality.empty()))
        return UsageError(TerrainRender, std::string(o->fpsGiven ? "--fps" : o->overwrite ? "--overwrite"
                                                                      : !o->codec.empty() ? "--codec" : "--quality") +
                                      " is for flights (--path or --orbit), not for a still or a panorama");
    const std::string& panorama = o->panoramaOut;
    if (!panorama.empty() && !EndsWith(panorama, ".png") && !EndsWith(panorama, ".PNG"))
        return UsageError(TerrainRender, "--panorama writes a PNG: give a name ending in .png, not '" + panorama + "'");
    if (o->outPath.empty() && o->frames == 0 && !flight && panorama.empty())
        o->outPath = "frame.png";
    const std::string part = CheckPartRequest(o->part, flight, flight ? KindOfVideo(o->videoOut) : VideoKind::Unknown);
    if (!part.empty())
        return UsageError(TerrainRender, part);
    if (!flight)
        return -1;
    *kind = KindOfVideo(o->videoOut);
    if (*kind == VideoKind::Unknown)
        return UsageError(TerrainRender, "--video wants a folder (ending in /) or a file ending in .mp4, .webm or .gif, "
                                  "not '" + o->videoOut + "'");
    // A GIF's frame delays are whole hundredths of a second, and players
    // slow anything faster than 50 fps down.
    if (*kind == VideoKind::GIF && o->fps > 50)
        return UsageError(TerrainRender, "a GIF plays at most 50 frames a second (--fps " + std::to_string(o->fps) +
                                  " would play slowly): give --fps 50 or less, or make an MP4 or WebM");
    // H.264, H.265 and VP9 in 4:2:0 halve the colour planes both ways.
    if ((*kind == VideoKind::MP4 || *kind == VideoKind::WebM) && (o->width % 2 != 0 || o->height % 2 != 0))
        return UsageError(TerrainRender, "an MP4 or WebM needs an even width and height, not " + std::to_string(o->width) +
                                  "x" + std::to_string(o->height) + ": give another --size, or make a GIF or frames");
    if (*kind != VideoKind::Frames && o->overwrite)
        return UsageError(TerrainRender, "--overwrite is for frame folders; a video replaces its file anyway");
    std::string error;
    if (!ChooseVideoSettings(*kind, o->codec, o->quality, settings, &error))
        return UsageError(TerrainRender, error);
    // x265 takes no picture narrower or lower than its 16-sample blocks.
    if (settings->encoder == "libx265" && (o->width < 16 || o->height < 16))
        return UsageError(TerrainRender, "H.265 needs frames of at least 16x16, not " + std::to_string(o->width) +
                                             "x" + std::to_string(o->height) +
                                             ": give a larger --size, or --codec h264");
    if (*kind != VideoKind::Frames) {
        *ffmpeg = FindFFmpeg();
        if (ffmpeg->empty())
            return Failure(TerrainRender, "--video " + o->videoOut +
                                       " needs the ffmpeg program, which is not on PATH (Debian: apt-get install "
                                       "ffmpeg; Windows: put ffmpeg.exe in a folder on PATH); PNG frames "
                                       "(--video FOLDER/) need nothing");
        // A video is checked by ffprobe before it replaces anything (ffmpeg
        // may end with status 0 on a full disk): both programs are needed.
        if (FindFFprobe(*ffmpeg).empty())
            return Failure(TerrainRender, "--video " + o->videoOut + " needs the ffprobe program beside " + *ffmpeg +
                                       " or on PATH, to check the video before it replaces anything (ffprobe comes "
                                       "with ffmpeg: Debian's ffmpeg package, or ffprobe.exe from the same Windows "
                                       "build)");
        if (!HasEncoder(*ffmpeg, settings->encoder))
            return Failure(TerrainRender, "--video " + o->videoOut + " needs ffmpeg's " + settings->name + " encoder (" +
                                       settings->encoder + "), which " + *ffmpeg + " lacks: install an ffmpeg "
                                       "built with it, or choose another --codec or format");
    }
    return -1;
}

// What the options mean on this map, once it is loaded: heights in metres
// turned to height steps (with its terrain.json), --camera-geo placed on it,
// the --look-at point's height, the reach and the haze. Returns -1 to go on,
// else the status.
int ResolveScene(Options* o, std::vector<Keyframe>* keys, Camera* still) {
    std::string error;
    MapInfo info;
    const std::string infoPath = MapInfoPath(o->heightPath);
    bool known = ReadMapInfo(infoPath, &info, &error);
    if (!known && !error.empty())
        return Failure(TerrainRender, error);
    const bool another = known && (info.width != MapWidth || info.height != MapHeight);
    if (another) {
        std::fprintf(stderr, "terrain-render: warning: %s describes a %d x %d map, not this %d x %d one: its units "
                     "are not used\n", infoPath.c_str(), info.width, info.height, MapWidth, MapHeight);
        known = false;
    }
    EyeHeightAbsolute = o->altitude || o->geoGiven;
    if (o->altitude && ((o->cameraGiven && !o->cameraHeightGiven) || (o->orbitGiven && !o->orbitHeightGiven) ||
                        std::any_of(keys->begin(), keys->end(), [](const Keyframe& k) { return !k.heightGiven; })))
        return UsageError(TerrainRender, "--altitude needs the eye's height: the fifth number of --camera, the sixth "
                                         "of --orbit, the sixth of every path line");
    // With the map's units, heights above 0 are metres.
    const auto height = [&](double value) { return o->altitude && known ? StepsOfMetres(info, value) : value; };
    o->camera[4] = height(o->camera[4]);
    o->orbit[5] = height(o->orbit[5]);
    for (Keyframe& k : *keys) {
        k.height = height(k.height);
        if (k.look && !std::isnan(k.lookZ))
            k.lookZ = height(k.lookZ);
    }
    if (o->lookGiven && !keys->empty() && keys->front().look)
        return UsageError(TerrainRender, "give the point to look at either with --look-at or on the path's lines");
    if (o->geoGiven) {
        double x = 0, y = 0;
        if (!known || !info.hasCorners)
            return Failure(TerrainRender, "--camera-geo needs the map's place on the Earth: " + infoPath +
                                              (known     ? " gives no corners"
                                               : another ? " describes another map"
                                                         : " is missing (terrain-import writes it)"));
        if (info.unplaceable)
            return Failure(TerrainRender, "--camera-geo: " + infoPath +
                                              " says places cannot be found on this map within half a sample (its "
                                              "projection is too far from linear, a pole on the map?): give --camera");
        if (!PlaceOnMap(info, o->geo[0], o->geo[1], &x, &y))
            return Failure(TerrainRender, "--camera-geo: the place lies far beyond the map");
        still->x = float(x);
        still->y = float(y);
        still->height = float(StepsOfMetres(info, o->geo[2]));
        still->heading = float(HeadingOfBearing(o->geo[3]));
        still->pitch = float(o->geo[4]);
    }
    if (o->lookGiven) {
        LookTarget.on = true;
        LookTarget.x = o->lookAt[0];
        LookTarget.y = o->lookAt[1];
        LookTarget.z = o->lookZGiven ? height(o->lookAt[2]) : GroundHeight(float(o->lookAt[0]), float(o->lookAt[1]));
    }
    return -1;
}

// A range of the flight (--segment, --frame-range), drawn as RunRange
// decides: its frames named as in the whole flight, a video tagged with the
// flight's identity and the range so that --join can check its parts.
int RangeFlight(const Options& o, const std::function<Camera(long long)>& cameraAt, long long total, VideoKind kind,
                VideoSettings settings, const std::string& ffmpeg) {
    RangeJob job;
    std::string error;
    if (!PartRange(o.part, total, &job.range, &error))
        return UsageError(TerrainRender, error);
    const int fps = int(o.fps);
    job.tag = {FlightIdentity(o.arguments, {o.heightPath, o.colourPath, o.pathFile, MapInfoPath(o.heightPath)}),
               job.range, total, fps, OutWidth(), OutHeight(), settings.encoder, settings.crf};
    job.out = o.videoOut;
    job.kind = kind;
    job.digits = FrameDigits(total);
    job.resume = o.part.resume;
    job.overwrite = o.overwrite;
    if (kind != VideoKind::Frames)
        settings.comment = FormatTag(job.tag);
    const std::string which = " (frames " + std::to_string(job.range.first) + "-" + std::to_string(job.range.last) +
                              " of " + std::to_string(total) + ")";
    return RunRange(TerrainRender, job, [&](const std::string& prefix) {
        return Fly(cameraAt, job.range.Count(), kind, settings, o.videoOut, fps, ffmpeg,
                   prefix.empty() ? "frame-" : prefix, job.range.first, job.digits, which);
    });
}

// A flight along the path's keyframes or the orbit; a frame folder that
// holds another flight's frames is refused, or with --overwrite replaced.
int FlightJob(const Options& o, const std::vector<Keyframe>& keys, VideoKind kind, const VideoSettings& settings,
              const std::string& ffmpeg) {
    const int fps = int(o.fps);
    const long long total =
        o.orbitGiven ? std::max(1ll, std::llround(o.orbit[3] * double(fps))) : PathFrames(keys, fps);
    const auto cameraAt = [&](long long i) {
        return Aimed(o.orbitGiven ? OrbitCamera(o.orbit[0], o.orbit[1], o.orbit[2], o.orbit[4], o.orbit[5], total, i)
                                  : PathCamera(keys, fps, i));
    };
    // ffmpeg's palette for a GIF is made from every frame before the first
    // is written, so it holds them all in memory: bounded here.
    const double gifBytes = double(total) * double(o.width) * double(o.height) * 4;
    if (kind == VideoKind::GIF && gifBytes > MostGIFBytes)
        return UsageError(TerrainRender, "a GIF of " + std::to_string(total) + " frames at " +
                                             std::to_string(o.width) + "x" + std::to_string(o.height) + " would hold " +
                                             std::to_string(std::llround(gifBytes / 1e6)) +
                                             " MB in ffmpeg while its palette is made (at most 1024 MB): make it "
                                             "shorter, smaller or slower (--fps), or make an MP4 or WebM, which "
                                             "stream");
    if (o.part.Any())
        return RangeFlight(o, cameraAt, total, kind, settings, ffmpeg);
    const std::vector<std::string> old = kind == VideoKind::Frames ? FrameFiles(o.videoOut) : std::vector<std::string>();
    if (!old.empty() && !o.overwrite)
        return Failure(TerrainRender, o.videoOut + ": holds frames already (" + old.front() + ", " +
                                   std::to_string(old.size()) + " in all): give --overwrite to replace them, or "
                                   "another folder");
    // Every frame name this flight writes must be a file it may replace;
    // the new frames are written beside the old under temporary names and
    // take their place only once the flight is whole.
    const int digits = FrameDigits(total);
    for (const std::string& name : old) {
        const std::string number = name.substr(6, name.size() - 10);
        std::error_code failed;
        const std::string path = FramePath(o.videoOut, "frame-", std::stoll(number), int(number.size()));
        if (int(number.size()) == digits && std::stoll(number) < total &&
            !std::filesystem::is_regular_file(std::filesystem::status(path, failed)))
            return Failure(TerrainRender, path + ": not a regular file: refusing to replace it (nothing was "
                                                 "changed in " + o.videoOut + ")");
    }
    const std::string prefix = old.empty() ? "frame-" : ".new-" + std::to_string(ProcessId()) + "-frame-";
    const int status = Fly(cameraAt, total, kind, settings, o.videoOut, fps, ffmpeg, prefix);
    // Frames this flight did not write (past its last, or named with other
    // digits) would mix with its own: gone once it has succeeded.
    if (status == 0 && !old.empty()) {
        for (const std::string& name : old) {
            const std::string number = name.substr(6, name.size() - 10);
            if (int(number.size()) != digits || std::stoll(number) >= total)
                std::remove((o.videoOut + "/" + name).c_str());
        }
    }
    return status;
}

// One still, drawn --frames times when timing, and written unless only timed.
int StillJob(const Options& o, const Camera& still) {
    const int refused = RefuseUnderGround(still);
    if (refused >= 0)
        return refused;
    std::vector<double> times;
    const long long runs = o.frames > 0 ? o.frames : 1;
    for (long long i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        Draw(still);
        const auto stop = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    if (o.frames > 0) {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        std::printf("%lld frames: %.3f ms/frame (median; min %.3f, max %.3f)\n", o.frames, median, sorted.front(),
                    sorted.back());
    }
    if (NothingInView(still.pitch))
        WarnNothingInView(still);
    std::string error;
    if (!o.outPath.empty()) {
        const std::vector<uint32_t> frame = CopyFrame();
        if (!SavePackedRGB(o.outPath.c_str(), OutWidth(), OutHeight(), frame.data(), OutWidth(), &error))
            return Failure(TerrainRender, error);
    }
    return 0;
}

int Run(int argc, char* argv[]) {
    Options o;
    int status = ParseOptions(argc, argv, &o);
    if (status >= 0)
        return status;
    if (!o.joinOut.empty())
        return JoinSegments(TerrainRender, o.joinOut, o.operands);
    VideoKind kind = VideoKind::Unknown;
    VideoSettings settings;
    std::string ffmpeg;
    status = CheckJob(&o, &kind, &settings, &ffmpeg);
    if (status >= 0)
        return status;
    std::vector<Keyframe> keys;
    std::string error;
    bool unreadable = false;
    if (!o.pathFile.empty() && !ReadPath(o.pathFile, &keys, &error, &unreadable))
        return unreadable ? Failure(TerrainRender, error) : UsageError(TerrainRender, error);

    // The maps must be regular files: a FIFO or device would block the loader.
    if (!CheckRegularInput(o.heightPath, &error) || !CheckRegularInput(o.colourPath, &error))
        return Failure(TerrainRender, error);
    SetWork("the maps " + o.heightPath + " and " + o.colourPath);
    if (!LoadMaps(o.heightPath.c_str(), o.colourPath.c_str(), &error))
        return Failure(TerrainRender, error);
    SetWork("the frames");
    FrameSky = o.sky;
    MarchFromOffMap = true;  // a camera off the map sees it from outside
    ProjectByDepth = o.byDepth;
    Antialias = int(o.antialias);
    // Within their ranges: checked with the options.
    SetFrameSize(int(o.width * o.antialias), int(o.height * o.antialias));
    SetMarchReach(float(o.far));
    if (o.hazeOn)
        SetHaze(true, o.haze.automatic ? o.sky.horizon : o.haze.colour, float(o.haze.distance));
    Camera still;
    status = ResolveScene(&o, &keys, &still);
    if (status >= 0)
        return status;
    if (!o.geoGiven) {
        still.x = static_cast<float>(o.camera[0]);
        still.y = static_cast<float>(o.camera[1]);
        still.heading = static_cast<float>(o.camera[2]);
        still.pitch = static_cast<float>(o.camera[3]);
        still.height = static_cast<float>(o.camera[4]);
        if (!o.cameraGiven)
            StartPosition(MapWidth, MapHeight, &still.x, &still.y);  // what the viewer shows first
    }
    still = Aimed(still);

    BackBuffer = SDL_CreateRGBSurface(SDL_SWSURFACE, FrameWidth, FrameHeight, 32, 0x00FF0000u, 0x0000FF00u,
                                      0x000000FFu, 0);
    if (BackBuffer == nullptr)
        return Failure(TerrainRender, "cannot create the " + std::to_string(FrameWidth) + " x " +
                                   std::to_string(FrameHeight) + " frame: " + SDL_GetError());
    if (o.Flight())
        status = FlightJob(o, keys, kind, settings, ffmpeg);
    else if (!o.panoramaOut.empty())
        status = Panorama(still, o.panoramaOut);
    else
        status = StillJob(o, still);
    SDL_FreeSurface(BackBuffer);
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    return RunTool(TerrainRender, Run, argc, argv);
}
