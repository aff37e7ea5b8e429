// The page's reading of a place's text (the box under the picture and the
// address's place=...): terrain-import's own reading (ReadPlaceText),
// compiled into the viewer's module, so that the page and --place read
// coordinates alike and refuse them with the same reasons. The page calls
// it synchronously while it handles a press of Enter or a new address.
#include "place.h"

#include <emscripten/emscripten.h>

#include <cmath>
#include <string>

namespace {

// The last text read: latitude, longitude and radius (NaN when none was
// given), and why it was refused.
double values[3] = {0, 0, NAN};
std::string why;

}  // namespace

extern "C" {

// Reads `text` with a radius allowed after the coordinates: 0 coordinates
// (terrain_place_value 0, 1, 2), 1 a name, 2 refused (terrain_place_why).
EMSCRIPTEN_KEEPALIVE int terrain_read_place(const char* text) {
    values[0] = values[1] = 0;
    values[2] = NAN;
    bool radiusGiven = false;
    const PlaceText read = ReadPlaceText(text, &values[0], &values[1], &values[2], &radiusGiven, &why);
    if (!radiusGiven)
        values[2] = NAN;
    return read == PlaceText::Coordinates ? 0 : read == PlaceText::Name ? 1 : 2;
}

EMSCRIPTEN_KEEPALIVE double terrain_place_value(int which) {
    return which >= 0 && which < 3 ? values[which] : NAN;
}

// Why the last text was refused: "latitude 95 is beyond the poles: from
// -90 to 90", or "" when it is only malformed.
EMSCRIPTEN_KEEPALIVE const char* terrain_place_why() {
    return why.c_str();
}

}  // extern "C"
