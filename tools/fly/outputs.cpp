// What terrain-fly's keys write: the terrain-render command of the view
// (C), keyframes (K), the frame (F12), and the caption.
#include "fly.h"

#include "graphics.h"
#include "output.h"
#include "png_writer.h"
#include "programs.h"
#include "renderer.h"

#include <sys/stat.h>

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

// The terrain-render command that draws the drone's view as this window
// does, to the bit.
std::string RenderCommand(const Scene& s, const Drone& d) {
    const Options& o = s.options;
    std::string command = "terrain-render --heightmap " + Quoted(AbsolutePath(s.heightPath)) + " --albedo " +
                          Quoted(AbsolutePath(s.colourPath)) + " --size " + std::to_string(s.Drawn()->w) + "x" +
                          std::to_string(s.Drawn()->h) + " --camera " + FloatText(d.x) + "," + FloatText(d.y) + "," +
                          FloatText(d.heading) + "," + FloatText(d.pitch) + "," + FloatText(d.eye) +
                          " --altitude --sky " + SkyText(o.sky) + " --far " + FloatText(s.picture.reach);
    if (o.hazeOn)
        command += " --haze " + HazeText(o.haze);
    if (o.byDepth)
        command += " --projection depth";
    if (s.fineOn)
        command += " --fine --exaggeration " + ExaggerationText(s.exaggeration);
    return command + " --out frame.png";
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
        return text + (s.exaggeration == 1 ? std::string(", true scale ([ ] exaggerate)")
                                           : ", exaggeration x" + ExaggerationText(s.exaggeration) + " ([ ])");
    return text;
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

// Appends the view as a path line ("SECONDS X Y HEADING PITCH ALTITUDE"),
// a second after the file's last keyframe. A path file that is no regular
// file, or whose last time leaves no room for one more second within what
// terrain-render reads, gets nothing.
void AppendKeyframe(const Scene& s, const Drone& d) {
    const std::string& path = s.options.pathFile;
    std::string target, error;
    double last = -1;
    if (!ResolveOutput(path, &target, &error) || !LastKeyframeTime(target, &last, &error)) {
        std::fprintf(stderr, "terrain-fly: %s; no keyframe appended\n", error.c_str());
        return;
    }
    const float time = float(last + 1);
    if (!(last + 1 <= MostPathSeconds) || !(double(time) > last)) {
        std::fprintf(stderr,
                     "terrain-fly: %s: its last keyframe's time (%g) leaves no room for one more second (times go "
                     "up to %.0f s); no keyframe appended\n",
                     path.c_str(), last, MostPathSeconds);
        return;
    }
    std::FILE* out = std::fopen(target.c_str(), "a");
    if (out == nullptr) {
        std::fprintf(stderr, "terrain-fly: %s: cannot append the keyframe: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    const std::string line = FloatText(time) + " " + FloatText(d.x) + " " + FloatText(d.y) + " " +
                             FloatText(d.heading) + " " + FloatText(d.pitch) + " " + FloatText(d.eye);
    std::fprintf(out, "%s\n", line.c_str());
    const bool ok = std::fclose(out) == 0;
    std::printf("terrain-fly: %s %s: %s (render with terrain-render --path ... --altitude%s)\n",
                ok ? "keyframe appended to" : "could not finish", path.c_str(), line.c_str(),
                (std::string(s.options.byDepth ? " --projection depth" : "") +
                 (s.fineOn ? " --fine --exaggeration " + ExaggerationText(s.exaggeration) : ""))
                    .c_str());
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
