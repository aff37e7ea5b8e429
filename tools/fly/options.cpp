// terrain-fly's command line, and the folder it opened last (--last).
#include "fly.h"

#include "output.h"
#include "place.h"
#include "programs.h"
#include "renderer.h"
#include "shared_options.h"

#include <iterator>

#include <cstdio>
#include <cstdlib>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Built at run time, since the + joins the literals to the shared options' help and the
// exaggeration's. Adjacent literals merge by themselves, so a + is needed only around those two
// calls.
const std::string FlyUsage =
    "usage: terrain-fly [options] [FOLDER]\n"
    "       terrain-fly [options] --place LAT,LON|NAME [--radius KM]\n"
    "Flies over the map pair in FOLDER (default: the working folder): Heightmap.png and\n"
    "Albedo.png, as terrain-gen and terrain-import make them, with its terrain.json if any.\n"
    "Starts over the middle of the map's southern edge, high up, looking at the map's middle.\n"
    "  mouse                 turn and tilt, one degree a pixel (while the window has the focus)\n"
    "  arrows, W A S D       forward, back, left, right; faster the higher the eye (Shift: 5x)\n"
    "  Page Up, Page Down,   climb and descend (the eye never goes under the ground)\n"
    "  mouse wheel\n"
    "  [ and ]               lower and raise the exaggeration of the fine heights, x1.25 a\n"
    "                        press, 0.5 to 10 (keypad - and + too; shown in the caption)\n"
    "  C                     print the terrain-render command that draws this view (also\n"
    "                        kept in FOLDER/terrain-fly-commands.txt)\n"
    "  K                     append this view to the path file as a keyframe, the time flown\n"
    "                        since the last one after it, and print the command that flies them\n"
    "  P                     play the path file's flight in the window; P again stops\n"
    "  F11                   full screen at the screen's size, and back (the view stays)\n"
    "  F12                   save the frame as FOLDER/terrain-fly-N.png\n"
    "  Escape                quit\n"
    "Options (terrain-render's names and meanings; the frame is the window):\n" +
    SharedOptionsHelp(FlyDefaults) +
    ExaggerationHelp("a folder whose terrain.json names fine heights (terrain-import writes them) is flown "
                     "over them at true scale, else over the pair") +
    "  --scale N         draw a frame N times smaller and scale it up, 1 to 4; auto (the\n"
    "                    default) does so only while frames take over a 30th of a second\n"
    "  --path FILE       the keyframes' file (default FOLDER/flight.txt)\n"
    "  --last            open the folder opened last, when it still holds a pair\n"
    "  --place LAT,LON|NAME  make the place as terrain-import --place does (the same cache\n"
    "                    and sources) in CACHE/places/LAT_LON_KM, or reuse it when made, and\n"
    "                    fly it; no FOLDER with it (CACHE: TERRAIN_CACHE, else\n"
    "                    $XDG_CACHE_HOME/terrain-viewer, else ~/.cache/terrain-viewer)\n"
    "  --radius KM       half the side of --place's square (default 10, up to 2000)\n"
    "  --help, --version\n"
    "Exit status: 0 when closed, 1 when the window or the maps cannot be opened or the place\n"
    "cannot be made, 2 for bad options.\n";

}  // namespace

// Keeps a bare pointer into FlyUsage's buffer, so FlyUsage has to stay defined above it (a file's
// globals are initialised in the order they are written) and must never change afterwards.
const Tool Fly = {"terrain-fly", FlyUsage.c_str()};

namespace {

// Looks at the first characters only and touches no disk. The path must not be null; an empty one
// counts as relative.
bool IsAbsolute(const char* path) {
#ifdef _WIN32
    // The second character is read only once the first is known not to be the terminator, so an
    // empty path is not read past its end.
    if (path[0] == '\\' || (path[0] != '\0' && path[1] == ':'))
        return true;
#endif
    return path[0] == '/';
}

// Where the folder opened last is kept: $XDG_CONFIG_HOME/terrain-viewer/
// last-folder, or ~/.config/terrain-viewer/last-folder when that is unset or
// relative (a relative one is ignored, as the XDG base directories say: it
// would name another file in every working folder); "" when neither is known.
std::string LastFolderFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // An XDG_CONFIG_HOME set to nothing fails IsAbsolute too, and so falls through to HOME like an
    // unset one.
    if (config != nullptr && IsAbsolute(config))
        return std::string(config) + "/terrain-viewer/last-folder";
    // An empty HOME would otherwise name /.config at the root of the file system.
    return home != nullptr && *home != '\0' ? std::string(home) + "/.config/terrain-viewer/last-folder" : "";
}

// The folder in the file, "" when there is none (or the file is a FIFO or a
// device, which would block or never end).
std::string LastFolder() {
    const std::string file = LastFolderFile();
    std::string ignored;
    // The reason is dropped on purpose: having no remembered folder is no error, and ParseOptions
    // then keeps the folder it has.
    if (file.empty() || !CheckRegularInput(file, &ignored))
        return "";
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr)
        return "";
    char line[4096] = {};
    // Only the first line counts. An empty file makes fgets return null, which gives "" below.
    const bool read = std::fgets(line, sizeof line, in) != nullptr;
    std::fclose(in);
    std::string folder = read ? line : "";
    // Takes off the newline RememberFolder writes, and a carriage return before it:
    // "/maps/alps\r\n" becomes "/maps/alps". Spaces stay, as they may belong to the name.
    while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
        folder.pop_back();
    return folder;
}

// A new file of our own at `path`, for writing: whatever was at that name
// (a FIFO that would block the open, a link that would be written through,
// a file left by a run that stopped) is removed first, and the file is made
// afresh, never through a link.
std::FILE* CreateFresh(const std::string& path) {
#ifdef _WIN32
    std::remove(path.c_str());
    return std::fopen(path.c_str(), "wb");
#else
    unlink(path.c_str());
    // O_EXCL makes the open fail if something took the name again after the unlink, rather than
    // open what is there.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Once fdopen succeeds the stream owns the descriptor and fclose closes both; when it fails
    // the descriptor is still ours, hence the close below.
    std::FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (out == nullptr && fd >= 0)
        close(fd);
    return out;
#endif
}

}  // namespace

// Written whole under a temporary name and renamed.
void RememberFolder(const std::string& folder) {
    // Nothing is reported when any step fails: the flight goes on, and only a later --last
    // notices.
    const std::string file = LastFolderFile();
    std::string ignored;
    // Cuts the file's name off to leave its folder. The slash is there whenever the path is not
    // empty, as LastFolderFile ends both of its paths in /terrain-viewer/last-folder.
    if (file.empty() || !MakeFolders(file.substr(0, file.find_last_of('/')), &ignored))
        return;
    const std::string temporary = file + ".part";
    std::FILE* out = CreateFresh(temporary);
    // Stored absolute, because the next run may start in another working folder.
    const bool written = out != nullptr && std::fprintf(out, "%s\n", AbsolutePath(folder).c_str()) > 0;
    // fclose comes before the test of `written`, so the stream is closed even after a failed
    // write; it also flushes, so a full disk may show only here. The old file is replaced only
    // when both succeeded.
    if (out != nullptr && std::fclose(out) == 0 && written)
        std::rename(temporary.c_str(), file.c_str());
    else if (out != nullptr)
        std::remove(temporary.c_str());
}

// Returns -1 to go on, else the status Run ends with. The loop only gathers values; rules between
// options wait until after it, so their order on the command line does not matter. The folder is
// settled next, and the path file last, as its default lies in that folder.
int ParseOptions(int argc, char* argv[], Options* o) {
    std::vector<Argument> arguments;
    std::vector<std::string> valued = {"--path", "--scale", "--place", "--radius", ExaggerationOption};
    valued.insert(valued.end(), std::begin(SharedOptionNames), std::end(SharedOptionNames));
    const int parsed = ParseCommandLine(Fly, argc, argv, valued, {"--last"}, true, &arguments);
    if (parsed >= 0)
        return parsed;
    const SharedValues shared = {&o->width, &o->height, &o->sky, &o->hazeOn, &o->haze, &o->reach, &o->byDepth};
    std::string error;
    int folders = 0;
    for (const Argument& a : arguments) {
        if (a.name.empty()) {
            // On a second folder o->folder still holds the first, so the message can name both.
            if (++folders > 1)
                return UsageError(Fly, "give one folder, not '" + o->folder + "' and '" + a.value + "'");
            o->folder = a.value;
        } else if (TakeSharedOption(a, FlyDefaults, shared, &error)) {
            if (!error.empty())
                return UsageError(Fly, error);
        } else if (a.name == "--scale") {
            // Stays 0 for auto. Run then starts at scale 1 and Loop adjusts it by drawing time,
            // while 1 to 4 holds the scale fixed.
            long long n = 0;
            if (a.value != "auto" && !ParseWhole(a.value, 1, 4, &n))
                return UsageError(Fly, "--scale wants auto or 1 to 4, not '" + a.value + "'");
            o->scale = int(n);
        } else if (a.name == ExaggerationOption) {
            if (!TakeExaggeration(a.value, &o->exaggeration, &error))
                return UsageError(Fly, error);
            o->exaggerationGiven = true;
        } else if (a.name == "--path") {
            o->pathFile = a.value;
        } else if (a.name == "--last") {
            o->last = true;
        } else if (a.name == "--place") {
            // As terrain-import reads it: coordinates, else a name for the
            // geocoder; text that reads as coordinates never goes to it.
            std::string why;
            const PlaceText read =
                ReadPlaceText(a.value, &o->place.latitude, &o->place.longitude, nullptr, nullptr, &why);
            if (read == PlaceText::Refused)
                return UsageError(Fly, why.empty() ? "--place wants LAT,LON in degrees (46.56,7.97 or "
                                                     "46.56N,7.97E) or a place's name, not '" + a.value + "'"
                                                   : "--place '" + a.value + "': " + why);
            // Cleared for coordinates, so that a later --place 46.56,7.97 leaves no name behind
            // from an earlier one.
            o->place.name = read == PlaceText::Name ? a.value : "";
            o->place.given = true;
        } else if (a.name == "--radius") {
            double& radius = o->place.radius;
            // Written as a negated range so that a NaN, which fails every comparison, is refused
            // too. The message spells the limit out, so it has to change along with MostRadius.
            if (!ParseNumbers(a.value, 1, &radius) || !(radius > 0 && radius <= MostRadius))
                return UsageError(Fly, "--radius wants kilometres above 0 and at most 2000, not '" + a.value + "'");
            o->place.radiusGiven = true;
        }
    }
    // Counts the folders given rather than testing o->folder.
    if (o->place.given && (folders > 0 || o->last))
        return UsageError(Fly, std::string("--place makes its own folder: give it without ") +
                                   (o->last ? "--last" : "the folder '" + o->folder + "'"));
    if (o->place.radiusGiven && !o->place.given)
        return UsageError(Fly, "--radius is --place's: give a place with it");
    if (o->place.given) {
        // Only names the folder; Run has MakePlace fill it before the maps are loaded.
        o->folder = PlaceFolder(o->place);
        if (o->folder.empty())
            return Failure(Fly, "no folder for the place: set TERRAIN_CACHE (or HOME)");
    }
    if (o->last) {
        const std::string last = LastFolder();
        std::string ignored;
        // Both images must still be there, else o->folder stays as it was: the FOLDER given, or
        // the default. When they are, the remembered folder wins over a FOLDER given.
        if (!last.empty() && CheckRegularInput(last + "/Heightmap.png", &ignored) &&
            CheckRegularInput(last + "/Albedo.png", &ignored))
            o->folder = last;
    }
    // An empty --path counts as none. With the folder /maps/alps the file is
    // /maps/alps/flight.txt.
    if (o->pathFile.empty())
        o->pathFile = o->folder + "/flight.txt";
    return -1;
}
