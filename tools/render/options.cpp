// terrain-render's command line: the usage text, the options and their
// values, and whether they fit the job they ask for.
#include "render.h"

#include "render_pool.h"
#include "renderer.h"
#include "text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Built once at start-up: the adjacent literals fuse into plain chunks, and SharedOptionsHelp and
// ExaggerationHelp supply the lines whose wording is kept elsewhere. The limits spelled out here,
// such as 1..240 for --fps or -90..90 for a pitch, are typed by hand and not derived from the
// checks in ParseOptions, so a changed check needs its line here changed too.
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
    "  --fine            draw the fine heights that the map's terrain.json names (terrain-import\n"
    "                    writes them beside the pair) instead of the pair's 256 steps, at true\n"
    "                    scale in the pinhole projection (--projection depth), as terrain-fly\n"
    "                    flies them; height units are then the fine heights' (metres with\n"
    "                    --altitude)\n" +
    ExaggerationHelp("with --fine") +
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
    "  --look-at-geo LAT,LON[,ALTITUDE]  the same for a place in degrees, its altitude in metres\n"
    "                    above the sea (default the ground there); it must lie on the map\n"
    "  --antialias N     N x N rays and rows a pixel (2..4), averaged; costs N x N as much\n"
    "  --out FRAME.png   output file (default frame.png; with --frames, none unless given)\n"
    "  --frames N        render N times and print the median, min and max time per frame\n"
    "Flights (the camera may leave the map, which is then seen from outside):\n"
    "  --path FILE       keyframes, one a line: SECONDS X Y HEADING PITCH [HEIGHT] [at TX TY [TZ]]\n"
    "                    ('#' comments; 'at': a point to look at, on every line or none);\n"
    "                    times start at 0 and increase; a smooth curve (Catmull-Rom) through them\n"    "                    With terrain.json a line may read SECONDS geo LAT LON BEARING PITCH\n"
    "                    ALTITUDE [at geo LAT LON [ALTITUDE]]: degrees, a compass bearing, metres\n"
    "                    above the sea (a geo line makes every line's height an altitude)\n"
    "  --orbit CX,CY,RADIUS,SECONDS[,PITCH[,HEIGHT]]  one circle around (CX, CY), starting\n"
    "                    at (CX + RADIUS, CY) facing the centre (pitch 0 and height 5 unless given)\n"
    "  --orbit-geo LAT,LON,RADIUS,SECONDS,PITCH,ALTITUDE  the same around a place in degrees,\n"
    "                    the radius in metres, the eye in metres above the sea (as --altitude)\n"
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

// From `least` to `most` comma-separated numbers into values (the rest keep
// their defaults).
bool ParseSomeNumbers(const std::string& text, int least, int most, double* values) {
    // Commas plus one: "10,20,90,0" has three commas and so counts as 4 numbers. Empty text counts
    // as 1, below the least of each caller here.
    const int count = int(std::count(text.begin(), text.end(), ',')) + 1;
    // The range test comes first so that ParseNumbers is asked for no more than `most` numbers;
    // `most` must therefore not exceed the length of the caller's array.
    return count >= least && count <= most && ParseNumbers(text, count, values);
}

// Shared by two checks in ParseOptions: the wide bound while --camera is read, and the narrow one
// after the loop, when it is known whether --altitude was given.
int CameraHeightError(const std::string& value) {
    return UsageError(TerrainRender, "--camera's height (the eye above the ground) must be within 0..10000, not '" +
                                         value + "'");
}

// One message for two checks, as for the camera: the orbit's numbers when --orbit is read, and its
// height above the ground once the whole command line is known.
int OrbitError(const std::string& value) {
    return UsageError(TerrainRender, "--orbit wants CX,CY,RADIUS,SECONDS[,PITCH[,HEIGHT]] with a radius above 0, "
                                     "0 < SECONDS <= 36000, a pitch within -90..90 and a height within 0..10000, "
                                     "not '" + value + "'");
}

}  // namespace

// Keeps a bare pointer into RenderUsage, so it must stay below that string in this file: objects
// of one file are initialised from top to bottom, and RenderUsage must be neither changed nor
// moved from afterwards.
const Tool TerrainRender = {"terrain-render", RenderUsage.c_str()};

// Returns -1 to go on, else the status to exit with. The loop takes the arguments in order and
// checks each value alone; rules that tie several options together wait until after it, since
// options may come in any order. A few pairs that share one array are refused in the loop itself.
int ParseOptions(int argc, char* argv[], Options* o) {
    std::vector<Argument> arguments;
    // The options followed by a value; those without one are listed in the call below. A new
    // option needs a place in one of the two lists and a branch in the loop: the chain of branches
    // has no final else, so a listed name without a branch would be accepted and ignored.
    std::vector<std::string> valued = {"--heightmap", "--albedo", "--camera", "--out", "--frames", "--path",
                                       "--orbit", "--fps", "--video", "--panorama", "--codec", "--quality",
                                       "--look-at", "--camera-geo", "--orbit-geo", "--look-at-geo", "--antialias",
                                       PartOptions[0], PartOptions[1], "--join", ExaggerationOption};
    // The options shared with other code are added from their own table, and TakeSharedOption
    // handles them in the loop.
    valued.insert(valued.end(), std::begin(SharedOptionNames), std::end(SharedOptionNames));
    // A status of 0 or more ends the run here, before anything in *o has been touched.
    const int parsed = ParseCommandLine(TerrainRender, argc, argv, valued, {"--overwrite", "--altitude", "--fine", PartFlag},
                                        true, &arguments);
    if (parsed >= 0)
        return parsed;
    // Kept whole because the --join check at the end compares the number of arguments with the
    // number of operands.
    o->arguments = arguments;
    // The values as typed, kept for the height checks after the loop, which have to quote them
    // when the argument itself is no longer at hand.
    std::string cameraText, orbitText;
    // Pointers into *o, so a shared option's value lands straight in the options with no copying
    // back afterwards.
    const SharedValues shared = {&o->width, &o->height, &o->sky, &o->hazeOn, &o->haze, &o->far, &o->byDepth};
    for (const Argument& a : arguments) {
        // Fresh for each argument: the shared, part and exaggeration branches below read an empty
        // string as "no complaint".
        std::string error;
        if (a.name.empty())
            o->operands.push_back(a.value);
        else if (a.name == "--join")
            o->joinOut = a.value;
        else if (TakeSharedOption(a, RenderDefaults, shared, &error) || TakePartOption(a, &o->part, &error)) {
            // Both takers return true for an option that is theirs even when its value is bad; the
            // difference is in `error`. Testing the return value alone would let a bad value
            // through.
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
            // An alias of the array that ParseSomeNumbers fills: it runs first in the condition
            // below, so the tests after it read the new numbers. With four numbers, c[4] keeps its
            // default.
            const double* c = o->camera;
            if (!ParseSomeNumbers(a.value, 4, 5, o->camera) || std::fabs(c[0]) > 1e7 || std::fabs(c[1]) > 1e7 ||
                std::fabs(c[2]) > 1e7)
                return UsageError(TerrainRender, "--camera wants four or five numbers X,Y,HEADING,PITCH[,HEIGHT], not '" +
                                              a.value + "'");
            // Tested apart from the other numbers so that the message can name the pitch and say
            // which way is positive.
            if (std::fabs(c[3]) > 90)
                return UsageError(TerrainRender, "--camera's pitch must be within -90..90 (positive looks down, as in the "
                                          "viewer), not '" + a.value + "'");
            // Just a wide bound for now, because --altitude may still follow: a height of -3
            // passes here and is refused after the loop unless --altitude was given. Written as
            // !(x <= limit), the test also refuses a NaN, which fails each ordered comparison.
            if (!(std::fabs(c[4]) <= 1e7))
                return CameraHeightError(a.value);
            o->cameraGiven = true;
            // Four commas mean that the fifth number was typed: "10,20,90,0,5" sets this and
            // "10,20,90,0" does not, though both leave the height at 5.
            o->cameraHeightGiven = std::count(a.value.begin(), a.value.end(), ',') == 4;
            cameraText = a.value;
        } else if (a.name == "--orbit") {
            const double* r = o->orbit;
            // Both orbit options fill the same array, in different units, so a second one of the
            // other sort would overwrite the first. This catches --orbit after --orbit-geo; the
            // branch below catches the opposite order.
            if (o->orbitGeo)
                return UsageError(TerrainRender, "give either --orbit or --orbit-geo");
            // The radius and the seconds must be above 0, not just within a bound: an orbit of no
            // size or no duration is refused. The height gets its wide bound here and the narrow
            // one after the loop.
            if (!ParseSomeNumbers(a.value, 4, 6, o->orbit) || std::fabs(r[0]) > 1e7 || std::fabs(r[1]) > 1e7 ||
                !(r[2] > 0 && r[2] <= 1e7) || !(r[3] > 0 && r[3] <= 36000) || !(std::fabs(r[4]) <= 90) ||
                !(std::fabs(r[5]) <= 1e7))
                return OrbitError(a.value);
            o->orbitGiven = true;
            // Five commas, six numbers: the height was typed. A pitch alone ("0,0,100,20,10", four
            // commas) leaves this false.
            o->orbitHeightGiven = std::count(a.value.begin(), a.value.end(), ',') == 5;
            orbitText = a.value;
        } else if (a.name == "--orbit-geo") {
            const double* r = o->orbit;
            // orbitGiven is set by both orbit options, so orbitGeo is tested as well; a repeated
            // --orbit-geo passes, and its last value stands.
            if (o->orbitGiven && !o->orbitGeo)
                return UsageError(TerrainRender, "give either --orbit or --orbit-geo");
            // Exactly six numbers: the default height of 5 is meant above the ground and would be
            // wrong as an altitude above the sea. A longitude may be written either way round, 350
            // or -10.
            if (!ParseSomeNumbers(a.value, 6, 6, o->orbit) || !(std::fabs(r[0]) <= 90) || !(std::fabs(r[1]) <= 360) ||
                !(r[2] > 0 && r[2] <= 1e7) || !(r[3] > 0 && r[3] <= 36000) || !(std::fabs(r[4]) <= 90) ||
                !(std::fabs(r[5]) <= 1e7))
                return UsageError(TerrainRender, "--orbit-geo wants LAT,LON,RADIUS,SECONDS,PITCH,ALTITUDE (degrees, "
                                                 "metres, 0 < SECONDS <= 36000, a pitch within -90..90, metres above "
                                                 "the sea), not '" + a.value + "'");
            // From here orbit[0] and orbit[1] are degrees and the radius is metres, and orbitGeo
            // is what tells them from map samples. Setting altitude also switches off both
            // height-above-ground checks after the loop.
            o->orbitGiven = o->orbitHeightGiven = o->orbitGeo = o->altitude = true;
        } else if (a.name == "--look-at-geo") {
            const double* t = o->lookAt;
            // Shares the lookAt array with --look-at, so the two exclude each other in either
            // order, as the orbit options do.
            if (o->lookGiven && !o->lookGeo)
                return UsageError(TerrainRender, "give either --look-at or --look-at-geo");
            if (!ParseSomeNumbers(a.value, 2, 3, o->lookAt) || !(std::fabs(t[0]) <= 90) || !(std::fabs(t[1]) <= 360) ||
                !(std::fabs(t[2]) <= 1e7))
                return UsageError(TerrainRender, "--look-at-geo wants LAT,LON[,ALTITUDE] (degrees, metres above the "
                                                 "sea), not '" + a.value + "'");
            o->lookGiven = o->lookGeo = true;
            // Two commas mean a third number was typed. Without it the point lies on the ground,
            // so the value left in lookAt[2] must not be taken for an altitude.
            o->lookZGiven = std::count(a.value.begin(), a.value.end(), ',') == 2;
        } else if (a.name == "--frames" && !ParseWhole(a.value, 1, 1000000, &o->frames)) {
            return UsageError(TerrainRender, "--frames wants a whole number from 1 to 1000000, not '" + a.value + "'");
        } else if (a.name == "--fps") {
            if (!ParseWhole(a.value, 1, 240, &o->fps))
                return UsageError(TerrainRender, "--fps wants a whole number from 1 to 240, not '" + a.value + "'");
            // An explicit --fps 30 looks just like the default, so this flag lets CheckJob refuse
            // --fps for a still or a panorama.
            o->fpsGiven = true;
        } else if (a.name == "--overwrite") {
            o->overwrite = true;
        } else if (a.name == "--altitude") {
            o->altitude = true;
        } else if (a.name == "--fine") {
            o->fine = true;
        } else if (a.name == ExaggerationOption) {
            if (!TakeExaggeration(a.value, &o->exaggeration, &error))
                return UsageError(TerrainRender, error);
            // Remembered for the check after the loop, since --fine may come later on the command
            // line.
            o->exaggerationGiven = true;
        } else if (a.name == "--look-at") {
            const double* t = o->lookAt;
            // Testing lookGeo alone is enough: a repeated --look-at is allowed and replaces the
            // point.
            if (o->lookGeo)
                return UsageError(TerrainRender, "give either --look-at or --look-at-geo");
            if (!ParseSomeNumbers(a.value, 2, 3, o->lookAt) || std::fabs(t[0]) > 1e7 || std::fabs(t[1]) > 1e7 ||
                std::fabs(t[2]) > 1e7)
                return UsageError(TerrainRender, "--look-at wants X,Y[,Z], not '" + a.value + "'");
            o->lookGiven = true;
            o->lookZGiven = std::count(a.value.begin(), a.value.end(), ',') == 2;
        } else if (a.name == "--camera-geo") {
            const double* g = o->geo;
            // All five numbers are required, and the altitude may be negative, for ground below
            // the sea. The bearing may exceed 360, within the wide bound.
            if (!ParseSomeNumbers(a.value, 5, 5, o->geo) || !(std::fabs(g[0]) <= 90) || !(std::fabs(g[1]) <= 360) ||
                !(std::fabs(g[2]) <= 100000) || !(std::fabs(g[3]) <= 1e7) || !(std::fabs(g[4]) <= 90))
                return UsageError(TerrainRender, "--camera-geo wants LAT,LON,ALTITUDE,BEARING,PITCH (degrees, metres "
                                                 "above the sea, a compass bearing, a pitch within -90..90), not '" +
                                                     a.value + "'");
            o->geoGiven = true;
        } else if (a.name == "--antialias") {
            // 1 is accepted and leaves the frame at its plain size, because the width and height
            // are multiplied by this number.
            if (!ParseWhole(a.value, 1, 4, &o->antialias))
                return UsageError(TerrainRender, "--antialias wants 1, 2, 3 or 4, not '" + a.value + "'");
        }
    }
    // Both orders pass: --exaggeration before --fine or after it.
    if (o->exaggerationGiven && !o->fine)
        return UsageError(TerrainRender, "--exaggeration scales the fine heights: give --fine too");
    // Heights above the ground are height steps, checked here; altitudes
    // (--altitude) may be metres, checked once the map says what they are.
    if (!o->altitude && !(o->camera[4] >= 0 && o->camera[4] <= MostEyeHeight))
        return CameraHeightError(cameraText);
    // This runs without --orbit too, so the default in orbit[5] must itself lie within
    // 0..MostEyeHeight, or ordinary runs would end here with an orbit error.
    if (!o->altitude && !(o->orbit[5] >= 0 && o->orbit[5] <= MostEyeHeight))
        return OrbitError(orbitText);
    // Operands are gathered in the loop and judged here, because a segment may stand before
    // --join.
    if (!o->operands.empty() && o->joinOut.empty())
        return UsageError(TerrainRender, "unexpected argument '" + o->operands.front() + "'");
    // --join is one argument and each segment another: "--join out.mp4 a.mp4 b.mp4" gives 3
    // arguments and 2 operands, and 3 = 2 + 1. Adding --fps 30 makes 4, which is refused, as is a
    // second --join. With no segments the counts still agree (1 = 0 + 1), so JoinSegments can be
    // handed an empty list.
    if (!o->joinOut.empty() && o->arguments.size() != o->operands.size() + 1)
        return UsageError(TerrainRender, "--join takes the segments and nothing else");
    return -1;
}

// Which job (a flight, a panorama, or stills) and whether its options fit
// it; for a video, the kind, its settings and the ffmpeg to make it (with
// the encoder they need, found before any frame is drawn). Returns -1 to go
// on, else the status.
int CheckJob(Options* o, VideoKind* kind, VideoSettings* settings, std::string* ffmpeg) {
    // The checks run from cheap to costly: contradictions between options, then the limits of the
    // chosen format, and last the search for programs on PATH.
    const bool flight = o->Flight();
    // Comes first because the next message picks the option to name by orbitGiven alone.
    if (!o->pathFile.empty() && o->orbitGiven)
        return UsageError(TerrainRender, "give either --path or --orbit");
    // Together with the next check this makes a flight and --video imply each other, so the code
    // below may read videoOut whenever `flight` is true.
    if (flight && o->videoOut.empty())
        return UsageError(TerrainRender, std::string(o->orbitGiven ? "--orbit" : "--path") + " needs --video OUT");
    if (!flight && !o->videoOut.empty())
        return UsageError(TerrainRender, "--video needs --path or --orbit");
    // A flight takes its camera from the path or the orbit, and its output from --video.
    if (flight && (!o->outPath.empty() || o->frames > 0 || o->cameraGiven || o->geoGiven || !o->panoramaOut.empty()))
        return UsageError(TerrainRender, "a flight takes none of --out, --frames, --camera, --camera-geo and --panorama");
    if (o->cameraGiven && o->geoGiven)
        return UsageError(TerrainRender, "give either --camera or --camera-geo");
    // The frame is drawn at the enlarged size, and that is what must fit: 800x600 with --antialias
    // 4 is drawn at 3200x2400. main creates its surface from the same products and relies on this
    // check.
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
    // With several of these given, the message names the first in the order --fps, --overwrite,
    // --codec, --quality.
    if (!flight && (o->fpsGiven || o->overwrite || !o->codec.empty() || !o->quality.empty()))
        return UsageError(TerrainRender, std::string(o->fpsGiven ? "--fps" : o->overwrite ? "--overwrite"
                                                                      : !o->codec.empty() ? "--codec" : "--quality") +
                                      " is for flights (--path or --orbit), not for a still or a panorama");
    const std::string& panorama = o->panoramaOut;
    if (!panorama.empty() && !EndsWith(panorama, ".png") && !EndsWith(panorama, ".PNG"))
        return UsageError(TerrainRender, "--panorama writes a PNG: give a name ending in .png, not '" + panorama + "'");
    // The default name is for a plain still alone. --frames without --out only times the drawing,
    // and leaving outPath empty is what keeps it from writing a picture.
    if (o->outPath.empty() && o->frames == 0 && !flight && panorama.empty())
        o->outPath = "frame.png";
    // Asked for stills and panoramas too, with the kind Unknown, so that part options are judged
    // even where there is no flight. The answer is a message, and an empty one means that the
    // request fits.
    const std::string part = CheckPartRequest(o->part, flight, flight ? KindOfVideo(o->videoOut) : VideoKind::Unknown);
    if (!part.empty())
        return UsageError(TerrainRender, part);
    // For stills and panoramas the three outputs stay as the caller set them; main passes them on
    // to FlightJob alone.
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
    // Folders are the one kind for which replacing has to be asked for.
    if (*kind != VideoKind::Frames && o->overwrite)
        return UsageError(TerrainRender, "--overwrite is for frame folders; a video replaces its file anyway");
    std::string error;
    // Must come before the encoder tests below, which read settings->encoder; for a folder of
    // frames that name is empty and the H.265 test does not apply.
    if (!ChooseVideoSettings(*kind, o->codec, o->quality, settings, &error))
        return UsageError(TerrainRender, error);
    // x265 takes no picture narrower or lower than its 16-sample blocks.
    if (settings->encoder == "libx265" && (o->width < 16 || o->height < 16))
        return UsageError(TerrainRender, "H.265 needs frames of at least 16x16, not " + std::to_string(o->width) +
                                             "x" + std::to_string(o->height) +
                                             ": give a larger --size, or --codec h264");
    // A folder of PNGs needs no other program, so *ffmpeg is left alone for it.
    if (*kind != VideoKind::Frames) {
        *ffmpeg = FindFFmpeg();
        // From here on a refusal is a Failure (status 1) and not a UsageError (status 2): the
        // arguments are in order, but this machine lacks something they need.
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
        // Last, as it needs both the program's path and the encoder chosen above. A GIF is checked
        // the same way, under the encoder name "gif".
        if (!HasEncoder(*ffmpeg, settings->encoder))
            return Failure(TerrainRender, "--video " + o->videoOut + " needs ffmpeg's " + settings->name + " encoder (" +
                                       settings->encoder + "), which " + *ffmpeg + " lacks: install an ffmpeg "
                                       "built with it, or choose another --codec or format");
    }
    // For a flight, kind and settings are now filled in, and for a video the path of ffmpeg as
    // well.
    return -1;
}
