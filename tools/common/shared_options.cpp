// The options terrain-render and terrain-fly share: their help and reading.
#include "shared_options.h"

#include "fine_map.h"
#include "renderer.h"

// Turns the options the two tools have in common into help text and into values. HelpEntry lays
// out the entries for SharedOptionsHelp and ExaggerationHelp, while TakeSharedOption checks one
// argument and stores the result through the pointers in SharedValues. The default strings here
// are only printed, so the values the tools start from must be kept in step with them; the two
// least sizes are both printed and enforced.
const SharedDefaults RenderDefaults = {2, 2, "800x600, the viewer's", "000000, the viewer's black", "none",
                                       "1000, the viewer's reach", "distance"};
// A window smaller than 64 x 48 leaves no room for the picture.
const SharedDefaults FlyDefaults = {64, 48, "1024x640", "gradient:2f5f9f,dce8f0", "auto",
                                    "the whole map: 1.5 x its diagonal", "depth"};

const char* const SharedOptionNames[5] = {"--size", "--sky", "--haze", "--far", "--projection"};

namespace {

const int HelpColumn = 20, HelpWidth = 92;

std::string Largest() {
    return std::to_string(MostFrameWidth) + "x" + std::to_string(MostFrameHeight);
}

std::string Least(const SharedDefaults& d) {
    return std::to_string(d.leastWidth) + "x" + std::to_string(d.leastHeight);
}

}  // namespace

std::string HelpEntry(const std::string& option, const std::string& text) {
    std::string entry = "  " + option;
    // Pads to 20 characters if at least two blanks remain. "--exaggeration E" is 18 with its
    // indent and just fits; a longer name gets two blanks and its text starts further right.
    entry += entry.size() + 2 <= size_t(HelpColumn) ? std::string(HelpColumn - entry.size(), ' ') : "  ";
    size_t lineStart = 0;
    bool first = true;
    for (size_t at = 0; at < text.size();) {
        const size_t space = text.find(' ', at);
        const std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space == std::string::npos ? text.size() : space + 1;
        // The line so far, a blank and the word may fill 92 characters: after 85 a word of 6 still
        // fits, one of 7 moves down. The first word stays beside the option whatever its length.
        if (!first && entry.size() - lineStart + 1 + word.size() > size_t(HelpWidth)) {
            entry += "\n";
            // Taken before the indent is added, so the 20 blanks count towards the new line's
            // width.
            lineStart = entry.size();
            entry += std::string(HelpColumn, ' ');
        } else if (!first) {
            entry += " ";
        }
        entry += word;
        first = false;
    }
    return entry + "\n";
}

// The range of --far is literal text here and in TakeSharedOption's message, while the check uses
// MostMarchReach, so the three must change together.
std::string SharedOptionsHelp(const SharedDefaults& d) {
    const std::string def = " (default ";
    return HelpEntry("--size WxH", "the frame's size, " + Least(d) + " to " + Largest() + def + d.size +
                                       "): the same 60-degree view at any size") +
           HelpEntry("--sky SKY", std::string("RRGGBB or #RRGGBB, or gradient:TOP,HORIZON (two such colours): paints "
                                              "what the terrain leaves empty") + def + d.sky + ")") +
           HelpEntry("--haze HAZE", std::string("COLOUR[,DISTANCE], auto[,DISTANCE] or none: far terrain fades toward "
                                                "COLOUR (RRGGBB; auto: the sky's horizon colour), complete at "
                                                "DISTANCE samples, or else at the march's reach") +
                                        def + d.haze + ")") +
           HelpEntry("--far SAMPLES", std::string("how far rays march, in map samples, 1 to 1000000") + def + d.reach + ")") +
           HelpEntry("--projection P", std::string("distance (the viewer's: rows scale with the distance along each ray, "
                                                   "so straight lines across the view bow into arcs) or depth (a "
                                                   "pinhole camera: straight lines stay straight)") +
                                           def + d.projection + ")");
}

// True says only that the name was recognised: a bad value also returns true, with the reason in
// *error. Success does not clear *error, so the caller must start with it empty to tell the two
// apart.
bool TakeSharedOption(const Argument& a, const SharedDefaults& d, const SharedValues& values, std::string* error) {
    const std::string given = ", not '" + a.value + "'";
    if (a.name == "--size") {
        long long w = 0, h = 0;
        // Splits at the first x, "800x600" into 800 and 600. Both go into locals first, so a good
        // width with a bad height changes neither setting.
        const size_t x = a.value.find_first_of("xX");
        if (x == std::string::npos || !ParseWhole(a.value.substr(0, x), d.leastWidth, MostFrameWidth, &w) ||
            !ParseWhole(a.value.substr(x + 1), d.leastHeight, MostFrameHeight, &h)) {
            *error = "--size wants WIDTHxHEIGHT from " + Least(d) + " to " + Largest() + given;
        } else {
            *values.width = w;
            *values.height = h;
        }
    } else if (a.name == "--sky") {
        if (!ParseSky(a.value, values.sky))
            *error = "--sky wants a colour RRGGBB or #RRGGBB, or gradient:TOP,HORIZON" + given;
    } else if (a.name == "--haze") {
        *values.hazeOn = a.value != "none";
        // "none" skips the parse and leaves *values.haze as it was; hazeOn alone says that there
        // is no haze.
        if (*values.hazeOn && !ParseHaze(a.value, values.haze))
            *error = "--haze wants a colour RRGGBB or #RRGGBB, or auto, and optionally a distance in samples after "
                     "a comma; or none" + given;
    } else if (a.name == "--far") {
        double reach = 0;
        // Written as a negated range so that a NaN, for which both comparisons are false, is
        // refused as well.
        if (!ParseNumbers(a.value, 1, &reach) || !(reach >= 1 && reach <= MostMarchReach))
            *error = "--far wants a distance in samples from 1 to 1000000" + given;
        else
            *values.reach = reach;
    } else if (a.name == "--projection") {
        if (a.value != "distance" && a.value != "depth")
            *error = "--projection wants distance or depth" + given;
        else
            *values.byDepth = a.value == "depth";
    } else {
        return false;
    }
    return true;
}

const char* const ExaggerationOption = "--exaggeration";

std::string ExaggerationHelp(const std::string& when) {
    return HelpEntry("--exaggeration E", "the fine heights drawn E times as tall as at true scale, 0.5 to 10 "
                                         "(default 1: slopes as steep as on the ground); " + when);
}

// Here false means a bad value, unlike in TakeSharedOption; the option's name is not looked at,
// and *exaggeration keeps its old value.
bool TakeExaggeration(const std::string& value, double* exaggeration, std::string* error) {
    double e = 0;
    if (!ParseNumbers(value, 1, &e) || !(e >= LeastExaggeration && e <= MostExaggeration)) {
        *error = "--exaggeration wants a number from 0.5 to 10, not '" + value + "'";
        return false;
    }
    *exaggeration = e;
    return true;
}
