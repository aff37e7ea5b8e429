// What terrain-fly's keys write: the terrain-render command of the view
// (C), keyframes (K), the frame (F12), and the caption.
#include "fly.h"

#include "graphics.h"
#include "output.h"
#include "png_writer.h"
#include "programs.h"
#include "renderer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The latest keyframe time terrain-render reads in a path file, in seconds.
constexpr double MostPathSeconds = 1e6;
// The most frames F12 numbers in one folder.
constexpr int MostSavedFrames = 99999;

// A path as the system's shell reads it back: in double quotes on Windows
// (cmd and PowerShell both take them, and no Windows path holds one), in
// single quotes elsewhere.
std::string Quoted(const std::string& text) {
#ifdef _WIN32
    return "\"" + text + "\"";
#else
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}

// A float as the fewest decimals that read back as the same float (in
// fixed notation, as path files and --camera are written).
std::string FloatText(float v) {
    char text[64];
    for (int decimals = 0; decimals <= 12; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, double(v));
        if (std::strtof(text, nullptr) == v)
            return text;
    }
    std::snprintf(text, sizeof text, "%.9g", double(v));
    return text;
}

}  // namespace

namespace {

// The eye's altitude as terrain-render reads it back with --altitude: with
// terrain.json, metres above the sea, the fewest decimals whose height steps
// round to the very float flown; without it, height steps.
std::string AltitudeText(const Scene& s, float eye) {
    if (!s.known)
        return FloatText(eye);
    const double metres = s.info.metresAtStep0 + double(eye) * s.info.metresPerStep;
    char text[64];
    for (int decimals = 0; decimals <= 12; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, metres);
        if (float(StepsOfMetres(s.info, std::strtod(text, nullptr))) == eye)
            return text;
    }
    std::snprintf(text, sizeof text, "%.17g", metres);
    return text;
}

}  // namespace

// How the window draws, as terrain-render's options: the frame's size and
// the picture (sky, reach, haze, projection), with eye heights above 0.
// C's command and K's hint both take them from here, so they never differ.
std::string PictureOptions(const Scene& s) {
    const Picture& p = s.picture;
    std::string options = "--size " + std::to_string(s.Drawn()->w) + "x" + std::to_string(s.Drawn()->h) +
                          " --altitude --sky " + SkyText(p.sky) + " --far " + FloatText(p.reach);
    if (p.hazeOn)
        options += " --haze " + HazeText(p.haze);
    if (p.byDepth)
        options += " --projection depth";
    if (s.fineOn)
        options += " --fine --exaggeration " + ExaggerationText(s.exaggeration);
    return options;
}

// The terrain-render command that draws the drone's view as this window
// does, to the bit.
std::string RenderCommand(const Scene& s, const Drone& d) {
    return "terrain-render --heightmap " + Quoted(AbsolutePath(s.heightPath)) + " --albedo " +
           Quoted(AbsolutePath(s.colourPath)) + " " + PictureOptions(s) + " --camera " + FloatText(d.x) + "," +
           FloatText(d.y) + "," + FloatText(d.heading) + "," + FloatText(d.pitch) + "," + AltitudeText(s, d.eye) +
           " --out frame.png";
}

// The caption: where the drone is, in metres with terrain.json.
std::string Caption(const Scene& s, const Drone& d, double fps) {
    const double bearing = std::fmod(std::fmod(double(d.heading) + 90, 360) + 360, 360);
    static const char* const compass[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
    char text[200];
    if (s.known)
        std::snprintf(text, sizeof text, "terrain-fly: %.0f m above the sea, %.0f m above the ground, bearing %.0f (%s), %.0f fps",
                      s.info.metresAtStep0 + d.eye * s.info.metresPerStep,
                      HeightAboveGround(d) * s.info.metresPerStep, bearing, compass[int((bearing + 22.5) / 45) % 8], fps);
    else
        std::snprintf(text, sizeof text, "terrain-fly: height %.1f, %.1f above the ground, bearing %.0f (%s), %.0f fps",
                      double(d.eye), HeightAboveGround(d), bearing, compass[int((bearing + 22.5) / 45) % 8], fps);
    if (s.fineOn)
        std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), "%s",
                      (s.exaggeration == 1 ? std::string(", true scale ([ ] exaggerate)")
                                           : ", exaggeration x" + ExaggerationText(s.exaggeration) + " ([ ])").c_str());
    return s.note.empty() ? std::string(text) : text + (", " + s.note);
}

namespace {

// The time of the path file's last keyframe (-1 when it has none), or false
// with the reason: a FIFO or a device (which would block), or a file that
// cannot be read.
bool LastKeyframeTime(const std::string& path, double* last, std::string* error) {
    *last = -1;
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return true;  // a new path file
    if (!CheckRegularInput(path, error))
        return false;
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr) {
        *error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        double t = 0;
        if (line[0] != '#' && std::sscanf(line, "%lf", &t) == 1)
            *last = t;
    }
    std::fclose(in);
    return true;
}

}  // namespace

// Keyframe times are whole frames at terrain-render's default rate, so that
// a flight through them draws a frame on every keyframe: the view K saw.
constexpr int KeyframeFps = 30;

namespace {

// A time of whole frames at KeyframeFps in the fewest decimals that
// terrain-render takes for that frame (within a ten-millionth of it).
std::string TimeText(long long frames) {
    char text[64];
    for (int decimals = 0; decimals <= 12; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, double(frames) / KeyframeFps);
        if (std::fabs(std::strtod(text, nullptr) * KeyframeFps - double(frames)) < 1e-7)
            break;
    }
    return text;
}

// Appends a line to the file at `path` (made when missing); false with the
// reason when it is no regular file or cannot be written.
bool AppendLine(const std::string& path, const std::string& line, std::string* error) {
    std::string target;
    double ignored = 0;
    if (!ResolveOutput(path, &target, error) || !LastKeyframeTime(target, &ignored, error))
        return false;
    std::FILE* out = std::fopen(target.c_str(), "a");
    if (out == nullptr) {
        *error = path + ": cannot be written: " + std::strerror(errno);
        return false;
    }
    const bool written = std::fprintf(out, "%s\n", line.c_str()) >= 0;
    if (!(std::fclose(out) == 0 && written)) {
        *error = path + ": could not be written whole: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

// Prints the command and appends it to FOLDER/terrain-fly-commands.txt (a
// program started from a file manager has no console to print to); the
// caption says where.
void WriteCommand(Scene& s, const Drone& d) {
    const std::string command = RenderCommand(s, d);
    std::printf("%s\n", command.c_str());
    const std::string file = s.options.folder + "/terrain-fly-commands.txt";
    std::string error;
    if (AppendLine(file, command, &error)) {
        std::printf("terrain-fly: the command is also in %s\n", file.c_str());
        s.note = "C: the command is in " + file;
    } else {
        std::fprintf(stderr, "terrain-fly: %s; the command is not kept\n", error.c_str());
        s.note = "C: the command could not be kept in " + file;
    }
    std::fflush(stdout);
}

// Appends the view as a path line ("SECONDS X Y HEADING PITCH ALTITUDE"):
// the first of a new file at 0, the next after the file's last keyframe by
// the time flown since the last K (or since the window opened), in whole
// frames and at least one. A path file that is no regular file, or whose
// last time leaves no room within what terrain-render reads, gets nothing.
void AppendKeyframe(Scene& s, const Drone& d) {
    const std::string& path = s.options.pathFile;
    std::string target, error;
    double last = -1;
    if (!ResolveOutput(path, &target, &error) || !LastKeyframeTime(target, &last, &error)) {
        std::fprintf(stderr, "terrain-fly: %s; no keyframe appended\n", error.c_str());
        return;
    }
    long long frames = 0;
    if (last >= 0 && last <= MostPathSeconds) {
        const long long after = (long long)(std::floor(last * KeyframeFps + 1e-6)) + 1;
        frames = std::max(after, (long long)(std::llround((last + s.flown) * KeyframeFps)));
    }
    if (!(last < 0 || (last <= MostPathSeconds && double(frames) / KeyframeFps <= MostPathSeconds))) {
        std::fprintf(stderr,
                     "terrain-fly: %s: its last keyframe's time (%g) leaves no room for one more keyframe (times go "
                     "up to %.0f s); no keyframe appended\n",
                     path.c_str(), last, MostPathSeconds);
        return;
    }
    const std::string line = TimeText(frames) + " " + FloatText(d.x) + " " + FloatText(d.y) + " " +
                             FloatText(d.heading) + " " + FloatText(d.pitch) + " " + AltitudeText(s, d.eye);
    if (!AppendLine(target, line, &error)) {
        std::fprintf(stderr, "terrain-fly: %s; no keyframe appended\n", error.c_str());
        return;
    }
    s.flown = 0;
    s.note = "K: keyframe at " + TimeText(frames) + " s in " + path;
    std::printf("terrain-fly: keyframe appended to %s: %s\nterrain-fly: fly them with\n  terrain-render --heightmap "
                "%s --albedo %s %s --path %s --fps %d --video flight.mp4\n",
                path.c_str(), line.c_str(), Quoted(AbsolutePath(s.heightPath)).c_str(),
                Quoted(AbsolutePath(s.colourPath)).c_str(), PictureOptions(s).c_str(),
                Quoted(AbsolutePath(path)).c_str(), KeyframeFps);
    std::fflush(stdout);
}

// The frame as FOLDER/terrain-fly-N.png, N the first free number.
void SaveFrame(const Scene& s) {
    const SDL_Surface* const drawn = s.Drawn();
    const int width = drawn->w, height = drawn->h;
    std::vector<uint32_t> frame(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame[size_t(y) * size_t(width) + size_t(x)] = ReadPixel(drawn, x, y) & 0xFFFFFFu;
    for (int n = 1; n <= MostSavedFrames; ++n) {
        // Any name already there is taken: a file, a link (even a broken
        // one), a FIFO (never opened: it would block).
        const std::string path = s.options.folder + "/terrain-fly-" + std::to_string(n) + ".png";
        struct stat info;
#ifdef _WIN32
        if (stat(path.c_str(), &info) == 0 || errno != ENOENT)
#else
        if (lstat(path.c_str(), &info) == 0 || errno != ENOENT)
#endif
            continue;
        std::string error;
        if (SavePackedRGB(path.c_str(), width, height, frame.data(), width, &error))
            std::printf("terrain-fly: saved %s\n", path.c_str());
        else
            std::fprintf(stderr, "terrain-fly: %s\n", error.c_str());
        std::fflush(stdout);
        return;
    }
    std::fprintf(stderr, "terrain-fly: %s/terrain-fly-1.png to terrain-fly-%d.png are all taken: frame not saved\n",
                 s.options.folder.c_str(), MostSavedFrames);
}
