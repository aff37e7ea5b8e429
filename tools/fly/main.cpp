// terrain-fly: flying over a map pair in a window, with terrain-render's
// picture (a sky, haze, the whole map's reach, the eye at an absolute
// altitude) and the viewer's renderer, window and input. Opens a folder
// holding Heightmap.png and Albedo.png (and its terrain.json, if any),
// starts above the map looking at its middle, and moves like a drone. C
// prints the terrain-render command that draws the current view to the
// bit, K appends the view to a path file, F12 saves the frame.
#include "cli.h"
#include "drone.h"
#include "events.h"
#include "frame.h"
#include "graphics.h"
#include "map.h"
#include "map_info.h"
#include "output.h"
#include "png_writer.h"
#include "programs.h"
#include "renderer.h"
#include "sky.h"

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const Tool Fly = {
    "terrain-fly",
    "usage: terrain-fly [options] [FOLDER]\n"
    "Flies over the map pair in FOLDER (default: the working folder): Heightmap.png and\n"
    "Albedo.png, as terrain-gen and terrain-import make them, with its terrain.json if any.\n"
    "Starts over the middle of the map's southern edge, high up, looking at the map's middle.\n"
    "  mouse                 turn and tilt, one degree a pixel (while the window has the focus)\n"
    "  arrows, W A S D       forward, back, left, right; faster the higher the eye (Shift: 5x)\n"
    "  Page Up, Page Down,   climb and descend (the eye never goes under the ground)\n"
    "  mouse wheel\n"
    "  C                     print the terrain-render command that draws this view\n"
    "  K                     append this view to the path file as a keyframe\n"
    "  F12                   save the frame as FOLDER/terrain-fly-N.png\n"
    "  Escape                quit\n"
    "Options (terrain-render's names and meanings):\n"
    "  --size WxH            the window's size (default 1024x640)\n"
    "  --sky SKY             RRGGBB or gradient:TOP,HORIZON (default gradient:2f5f9f,dce8f0)\n"
    "  --haze HAZE           COLOUR[,DISTANCE], auto[,DISTANCE] or none (default auto)\n"
    "  --far SAMPLES         how far rays reach (default the whole map: 1.5 x its diagonal)\n"
    "  --path FILE           the keyframes' file (default FOLDER/flight.txt)\n"
    "  --last                open the folder opened last, when it still holds a pair\n"
    "  --help, --version\n"
    "Exit status: 0 when closed, 1 when the window or the maps cannot be opened, 2 for bad options.\n"};

struct Options {
    std::string folder = ".";
    int width = 1024, height = 640;
    std::string skyText = "gradient:2f5f9f,dce8f0";
    Sky sky;
    std::string hazeText = "auto";
    Haze haze;
    bool hazeOn = true;
    double reach = 0;  // 0: the whole map
    std::string pathFile;
    bool last = false;
};

// Where the folder opened last is kept: $XDG_CONFIG_HOME/terrain-viewer/
// last-folder (~/.config when that is unset); "" when neither is known.
std::string LastFolderFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config != nullptr && *config != '\0')
        return std::string(config) + "/terrain-viewer/last-folder";
    return home != nullptr && *home != '\0' ? std::string(home) + "/.config/terrain-viewer/last-folder" : "";
}

std::string LastFolder() {
    const std::string file = LastFolderFile();
    std::FILE* in = file.empty() ? nullptr : std::fopen(file.c_str(), "rb");
    if (in == nullptr)
        return "";
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, in) != nullptr;
    std::fclose(in);
    std::string folder = read ? line : "";
    while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
        folder.pop_back();
    return folder;
}

// Remembers the folder for --last: written whole under a temporary name and
// renamed. A folder that cannot be remembered is no reason to stop flying.
void RememberFolder(const std::string& folder) {
    const std::string file = LastFolderFile();
    std::string ignored;
    if (file.empty() || !MakeFolders(file.substr(0, file.find_last_of('/')), &ignored))
        return;
    const std::string temporary = file + ".part";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    const bool written = out != nullptr && std::fprintf(out, "%s\n", AbsolutePath(folder).c_str()) > 0;
    if (out != nullptr && std::fclose(out) == 0 && written)
        std::rename(temporary.c_str(), file.c_str());
    else
        std::remove(temporary.c_str());
}

int ParseOptions(int argc, char* argv[], Options* o) {
    std::vector<Argument> arguments;
    const int parsed = ParseCommandLine(Fly, argc, argv, {"--size", "--sky", "--haze", "--far", "--path"}, {"--last"},
                                        true, &arguments);
    if (parsed >= 0)
        return parsed;
    int folders = 0;
    for (const Argument& a : arguments) {
        if (a.name.empty()) {
            if (++folders > 1)
                return UsageError(Fly, "give one folder, not '" + o->folder + "' and '" + a.value + "'");
            o->folder = a.value;
        } else if (a.name == "--size") {
            long long w = 0, h = 0;
            const size_t x = a.value.find_first_of("xX");
            if (x == std::string::npos || !ParseWhole(a.value.substr(0, x), 64, MostFrameWidth, &w) ||
                !ParseWhole(a.value.substr(x + 1), 48, MostFrameHeight, &h))
                return UsageError(Fly, "--size wants WIDTHxHEIGHT from 64x48 to " + std::to_string(MostFrameWidth) +
                                           "x" + std::to_string(MostFrameHeight) + ", not '" + a.value + "'");
            o->width = int(w);
            o->height = int(h);
        } else if (a.name == "--sky") {
            o->skyText = a.value;
        } else if (a.name == "--haze") {
            o->hazeText = a.value;
        } else if (a.name == "--far") {
            if (!ParseNumbers(a.value, 1, &o->reach) || !(o->reach >= 1 && o->reach <= MostMarchReach))
                return UsageError(Fly, "--far wants a distance in samples from 1 to 1000000, not '" + a.value + "'");
        } else if (a.name == "--path") {
            o->pathFile = a.value;
        } else if (a.name == "--last") {
            o->last = true;
        }
    }
    if (!ParseSky(o->skyText, &o->sky))
        return UsageError(Fly, "--sky wants a colour RRGGBB or #RRGGBB, or gradient:TOP,HORIZON, not '" +
                                   o->skyText + "'");
    o->hazeOn = o->hazeText != "none";
    if (o->hazeOn && !ParseHaze(o->hazeText, &o->haze))
        return UsageError(Fly, "--haze wants a colour RRGGBB or #RRGGBB, or auto, and optionally a distance in "
                               "samples after a comma; or none; not '" + o->hazeText + "'");
    if (o->last) {
        const std::string last = LastFolder();
        std::string ignored;
        if (!last.empty() && CheckRegularInput(last + "/Heightmap.png", &ignored) &&
            CheckRegularInput(last + "/Albedo.png", &ignored))
            o->folder = last;
    }
    if (o->pathFile.empty())
        o->pathFile = o->folder + "/flight.txt";
    return -1;
}

// A path for the shell, in single quotes.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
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

// What the session draws with: everything terrain-render needs to draw the
// same frame.
struct Scene {
    Options options;
    // The window, and the frame drawn into it: the window's own surface, or
    // a smaller one scaled up `scale` times when a frame at the window's
    // size takes longer than the budget.
    SDL_Surface* window = nullptr;
    SDL_Surface* small = nullptr;
    int scale = 1;
    bool fullScreen = false;
    int windowedWidth = 0, windowedHeight = 0, screenWidth = 0, screenHeight = 0;
    MapInfo info;
    bool known = false;  // terrain.json beside the maps
    float reach = 0;
    std::string heightPath, colourPath;
};

// The terrain-render command that draws the drone's view as this window
// does, to the bit.
std::string RenderCommand(const Scene& s, const Drone& d) {
    const Options& o = s.options;
    std::string command = "terrain-render --heightmap " + Quoted(AbsolutePath(s.heightPath)) + " --albedo " +
                          Quoted(AbsolutePath(s.colourPath)) + " --size " + std::to_string(FrameWidth) + "x" +
                          std::to_string(FrameHeight) + " --camera " + FloatText(d.x) + "," + FloatText(d.y) + "," +
                          FloatText(d.heading) + "," + FloatText(d.pitch) + "," + FloatText(d.altitude) +
                          " --altitude --sky " + o.skyText + " --far " + FloatText(s.reach);
    if (o.hazeOn)
        command += " --haze " + o.hazeText;
    return command + " --out frame.png";
}

// The caption: where the drone is, in metres with terrain.json.
std::string Caption(const Scene& s, const Drone& d, double fps) {
    const double bearing = std::fmod(std::fmod(double(d.heading) + 90, 360) + 360, 360);
    static const char* const compass[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
    char text[200];
    if (s.known)
        std::snprintf(text, sizeof text, "terrain-fly: %.0f m above the sea, %.0f m above the ground, bearing %.0f (%s), %.0f fps",
                      s.info.metresAtStep0 + d.altitude * s.info.metresPerStep,
                      HeightAboveGround(d) * s.info.metresPerStep, bearing, compass[int((bearing + 22.5) / 45) % 8], fps);
    else
        std::snprintf(text, sizeof text, "terrain-fly: height %.1f, %.1f above the ground, bearing %.0f (%s), %.0f fps",
                      double(d.altitude), HeightAboveGround(d), bearing, compass[int((bearing + 22.5) / 45) % 8], fps);
    return text;
}

// Appends the view as a path line ("SECONDS X Y HEADING PITCH ALTITUDE"),
// a second after the file's last keyframe.
void AppendKeyframe(const Scene& s, const Drone& d) {
    const std::string& path = s.options.pathFile;
    double last = -1;
    if (std::FILE* in = std::fopen(path.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, in) != nullptr) {
            double t = 0;
            if (line[0] != '#' && std::sscanf(line, "%lf", &t) == 1)
                last = t;
        }
        std::fclose(in);
    }
    std::FILE* out = std::fopen(path.c_str(), "a");
    if (out == nullptr) {
        std::fprintf(stderr, "terrain-fly: %s: cannot append the keyframe\n", path.c_str());
        return;
    }
    const std::string line = FloatText(float(last + 1)) + " " + FloatText(d.x) + " " + FloatText(d.y) + " " +
                             FloatText(d.heading) + " " + FloatText(d.pitch) + " " + FloatText(d.altitude);
    std::fprintf(out, "%s\n", line.c_str());
    const bool ok = std::fclose(out) == 0;
    std::printf("terrain-fly: %s %s: %s (render with terrain-render --path ... --altitude)\n",
                ok ? "keyframe appended to" : "could not finish", path.c_str(), line.c_str());
    std::fflush(stdout);
}

// The frame as FOLDER/terrain-fly-N.png, N the first free number.
void SaveFrame(const Scene& s) {
    std::vector<uint32_t> frame(size_t(FrameWidth) * size_t(FrameHeight));
    for (int y = 0; y < FrameHeight; ++y)
        for (int x = 0; x < FrameWidth; ++x)
            frame[size_t(y) * size_t(FrameWidth) + size_t(x)] = ReadPixel(BackBuffer, x, y) & 0xFFFFFFu;
    for (int n = 1; n < 100000; ++n) {
        const std::string path = s.options.folder + "/terrain-fly-" + std::to_string(n) + ".png";
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fclose(f);
            continue;
        }
        std::string error;
        if (SavePackedRGB(path.c_str(), FrameWidth, FrameHeight, frame.data(), FrameWidth, &error))
            std::printf("terrain-fly: saved %s\n", path.c_str());
        else
            std::fprintf(stderr, "terrain-fly: %s\n", error.c_str());
        std::fflush(stdout);
        return;
    }
}

// The milliseconds a frame may take to draw before terrain-fly draws a
// smaller one and scales it up: a 30th of a second.
constexpr double FrameBudgetMs = 1000.0 / 30;

// Sets the renderer up for the frame drawn: the window's size, or a
// `scale`th of it (the view's width decides the projection, as in
// terrain-render).
bool Reframe(Scene& s) {
    if (s.small != nullptr)
        SDL_FreeSurface(s.small);
    s.small = nullptr;
    BackBuffer = s.window;
    if (s.scale > 1) {
        s.small = SDL_CreateRGBSurface(SDL_SWSURFACE, std::max(2, s.window->w / s.scale),
                                       std::max(2, s.window->h / s.scale), 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
        if (s.small == nullptr)
            return false;
        BackBuffer = s.small;
    }
    if (!SetFrameSize(BackBuffer->w, BackBuffer->h))
        return false;
    SetMarchReach(s.reach);
    if (s.options.hazeOn)
        SetHaze(true, s.options.haze.automatic ? s.options.sky.horizon : s.options.haze.colour,
                float(s.options.haze.distance));
    return true;
}

// Opens the window at this size (full screen at the screen's own size).
bool SizeFrame(Scene& s, int width, int height, bool fullScreen = false) {
    if (!OpenWindow("terrain-fly", width, height, !fullScreen, fullScreen))
        return false;
    s.window = BackBuffer;
    s.fullScreen = fullScreen;
    if (!fullScreen) {
        s.windowedWidth = s.window->w;
        s.windowedHeight = s.window->h;
    }
    return Reframe(s);
}

// The drawn frame scaled up into the window, each pixel a scale x scale block.
void ScaleUp(const Scene& s) {
    if (SDL_MUSTLOCK(s.window) && SDL_LockSurface(s.window) != 0)
        return;
    const int w = s.window->w, h = s.window->h;
    for (int y = 0; y < h; ++y) {
        const int sy = std::min(y / s.scale, s.small->h - 1);
        const uint32_t* from = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s.small->pixels) +
                                                                 size_t(sy) * size_t(s.small->pitch));
        uint32_t* to = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s.window->pixels) + size_t(y) * size_t(s.window->pitch));
        for (int x = 0; x < w; ++x)
            to[x] = from[std::min(x / s.scale, s.small->w - 1)];
    }
    if (SDL_MUSTLOCK(s.window))
        SDL_UnlockSurface(s.window);
}

bool HasInputFocus() {
    return (SDL_GetAppState() & SDL_APPINPUTFOCUS) != 0;
}

// Draws the drone's view into the frame (terrain-render's Draw: the sky,
// then the terrain over it) and shows it; returns the milliseconds the
// drawing took.
double DrawView(const Scene& s, const Drone& drone) {
    const auto start = std::chrono::steady_clock::now();
    PaintSky(s.options.sky, drone.pitch, FrameWidth, FrameHeight, static_cast<uint32_t*>(BackBuffer->pixels),
             BackBuffer->pitch / 4);
    EyeAboveGround = drone.altitude;
    DrawFrame(drone.x, drone.y, drone.heading, drone.pitch);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (s.scale > 1)
        ScaleUp(s);
    SDL_Flip(s.window);
    return ms;
}

// The scale the frames ask for, from their average drawing time: one more
// when over the budget, one less when the frame one size up would take well
// under it.
int WantedScale(int scale, double averageMs) {
    if (averageMs > 1.2 * FrameBudgetMs && scale < 4)
        return scale + 1;
    const double oneUp = scale > 1 ? averageMs * scale * scale / ((scale - 1) * (scale - 1)) : 0;
    return scale > 1 && oneUp < 0.6 * FrameBudgetMs ? scale - 1 : scale;
}

// What the keys ask of the drone now.
DroneControls HeldKeys() {
    DroneControls c;
    c.forward = (GetKeyDown(SDLK_UP) || GetKeyDown(SDLK_w)) - (GetKeyDown(SDLK_DOWN) || GetKeyDown(SDLK_s));
    c.sideways = (GetKeyDown(SDLK_RIGHT) || GetKeyDown(SDLK_d)) - (GetKeyDown(SDLK_LEFT) || GetKeyDown(SDLK_a));
    c.climb = GetKeyDown(SDLK_PAGEUP) - GetKeyDown(SDLK_PAGEDOWN);
    c.fast = GetKeyDown(SDLK_LSHIFT) || GetKeyDown(SDLK_RSHIFT);
    return c;
}

int Loop(Scene& s) {
    Drone drone = StartingDrone();
    bool steering = HasInputFocus();
    CheckEvents();
    GetMouseXSpeed();
    GetMouseYSpeed();
    auto last = std::chrono::steady_clock::now();
    double fps = 0, captionAge = 1, averageMs = 0;
    int asked = 0;  // frames in a row that asked for another scale
    while (!GetKeyHit(SDLK_ESCAPE)) {
        const double drawMs = DrawView(s, drone);
        // Frames over the budget for a while: draw a smaller one and scale
        // it up; well under it again: back toward the window's own size.
        averageMs = averageMs == 0 ? drawMs : 0.8 * averageMs + 0.2 * drawMs;
        const int wanted = WantedScale(s.scale, averageMs);
        asked = wanted == s.scale ? 0 : asked + 1;
        if (asked > 10) {
            s.scale = wanted;
            asked = 0;
            averageMs = 0;
            if (!Reframe(s))
                return Failure(Fly, std::string("cannot draw a smaller frame: ") + SDL_GetError());
        }

        // A resized window gets a frame of its new size.
        SDL_PumpEvents();
        SDL_Event resized;
        if (SDL_PeepEvents(&resized, 1, SDL_GETEVENT, SDL_VIDEORESIZEMASK) > 0 &&
            !s.fullScreen && !SizeFrame(s, std::max(64, resized.resize.w), std::max(48, resized.resize.h)))
            return Failure(Fly, std::string("cannot resize the window: ") + SDL_GetError());

        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        fps = fps == 0 ? 1 / std::max(seconds, 1e-3) : 0.9 * fps + 0.1 / std::max(seconds, 1e-3);
        captionAge += seconds;

        // The mouse turns and tilts while the window has the focus, as in
        // the viewer; focus coming back counts no jump.
        CheckEvents();
        const int dx = GetMouseXSpeed(), dy = GetMouseYSpeed();
        const bool focused = HasInputFocus();
        if (focused && steering) {
            TurnDrone(&drone, dx, dy);
            MoveMouse(s.window->w / 2, s.window->h / 2);
        } else if (focused) {
            MoveMouse(s.window->w / 2, s.window->h / 2);
            GetMouseXSpeed();
            GetMouseYSpeed();
        }
        steering = focused;
        FlyDrone(&drone, HeldKeys(), seconds);
        // A wheel step climbs or descends a quarter of a second's worth.
        const int wheel = GetMouseZSpeed();
        if (wheel != 0) {
            DroneControls climb;
            climb.climb = wheel > 0 ? 1 : -1;
            FlyDrone(&drone, climb, 0.25);
        }

        if (GetKeyHit(SDLK_c)) {
            std::printf("%s\n", RenderCommand(s, drone).c_str());
            std::fflush(stdout);
        }
        if (GetKeyHit(SDLK_k))
            AppendKeyframe(s, drone);
        if (GetKeyHit(SDLK_F12))
            SaveFrame(s);
        if (GetKeyHit(SDLK_F11)) {
            // Full screen at the screen's own size, and back.
            const bool full = !s.fullScreen;
            if (!SizeFrame(s, full ? s.screenWidth : s.windowedWidth, full ? s.screenHeight : s.windowedHeight, full) &&
                !SizeFrame(s, s.windowedWidth, s.windowedHeight))
                return Failure(Fly, std::string("cannot change the window: ") + SDL_GetError());
        }
        if (captionAge >= 0.25) {
            std::string caption = Caption(s, drone, fps);
            if (s.scale > 1)
                caption += ", drawn at " + std::to_string(FrameWidth) + "x" + std::to_string(FrameHeight) +
                           " and scaled (frames at the window's size took over " +
                           std::to_string(int(FrameBudgetMs)) + " ms)";
            SDL_WM_SetCaption(caption.c_str(), "terrain-fly");
            captionAge = 0;
        }
    }
    return 0;
}

int Run(int argc, char* argv[]) {
    Scene s;
    const int parsed = ParseOptions(argc, argv, &s.options);
    if (parsed >= 0)
        return parsed;
    const Options& o = s.options;
    s.heightPath = o.folder + "/Heightmap.png";
    s.colourPath = o.folder + "/Albedo.png";
    std::string error;
    if (!CheckRegularInput(s.heightPath, &error) || !CheckRegularInput(s.colourPath, &error))
        return Failure(Fly, error + "\nterrain-fly needs a folder holding Heightmap.png and Albedo.png "
                                    "(terrain-gen and terrain-import make a pair)");
    if (!LoadMaps(s.heightPath.c_str(), s.colourPath.c_str(), &error))
        return Failure(Fly, error);
    RememberFolder(o.folder);
    s.known = ReadMapInfo(MapInfoPath(s.heightPath), &s.info, &error);
    if (!error.empty())
        return Failure(Fly, error);
    s.known = s.known && s.info.width == MapWidth && s.info.height == MapHeight;
    s.reach = o.reach > 0 ? float(o.reach)
                          : float(std::min(double(MostMarchReach),
                                           std::max(double(ViewerReach), 1.5 * std::hypot(MapWidth, MapHeight))));
    std::string message;
    if (!ChooseWindowingDriver("terrain-fly", &message))
        return Failure(Fly, message);
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0)
        return Failure(Fly, std::string("cannot start SDL: ") + SDL_GetError());
    std::atexit(SDL_Quit);
    // The picture terrain-render draws: the eye's altitude above 0, a map
    // seen from outside when the drone is off it.
    EyeHeightAbsolute = true;
    MarchFromOffMap = true;
    // The screen's own size, for full screen (F11): known before the first
    // window is opened.
    const SDL_VideoInfo* screen = SDL_GetVideoInfo();
    s.screenWidth = screen != nullptr && screen->current_w > 0 ? screen->current_w : o.width;
    s.screenHeight = screen != nullptr && screen->current_h > 0 ? screen->current_h : o.height;
    if (!SizeFrame(s, o.width, o.height))
        return Failure(Fly, "cannot open the " + std::to_string(o.width) + " x " + std::to_string(o.height) +
                                " window: " + SDL_GetError());
    return Loop(s);
}

}  // namespace

int main(int argc, char* argv[]) {
    return RunTool(Fly, Run, argc, argv);
}
