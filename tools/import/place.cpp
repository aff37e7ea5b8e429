// Places, areas and the tiles of the global sources that cover them.
#include "place.h"

#include "geometry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns the text of a place or box into coordinates and an area in degrees, lists the one-degree
// tiles that cover it, and builds their paths, base address, cache folder and names for messages.
// ReadPlaceText or ParseBox checks the text; AreaAround or ParseBox fills an Area whose east may
// pass 180, which lets TilesOver walk eastward without a break and wrap each longitude afterwards.
// TileKey tells sources apart by the address of these constants, so a copy of one would not be
// recognised.
const TileSource CopernicusDem30 = {
    "elevation", "TERRAIN_DEM_URL", "https://copernicus-dem-30m.s3.amazonaws.com/", 1.0 / 3600,
    "Copernicus DEM GLO-30 \xC2\xA9 DLR e.V. 2010-2014 and \xC2\xA9 Airbus Defence and Space GmbH 2014-2018 "
    "provided under COPERNICUS by the European Union and ESA; all rights reserved"};
// Shares its environment variable with the 30 m source, so setting that variable redirects both.
const TileSource CopernicusDem90 = {
    "elevation", "TERRAIN_DEM_URL", "https://copernicus-dem-90m.s3.amazonaws.com/", 3.0 / 3600,
    "Copernicus DEM GLO-90 \xC2\xA9 DLR e.V. 2010-2014 and \xC2\xA9 Airbus Defence and Space GmbH 2014-2018 "
    "provided under COPERNICUS by the European Union and ESA; all rights reserved"};
const TileSource WorldCoverImagery = {
    "imagery", "TERRAIN_IMAGERY_URL", "https://esa-worldcover-s2.s3.eu-central-1.amazonaws.com/", 1.0 / 12000,
    "\xC2\xA9 ESA WorldCover project / Contains modified Copernicus Sentinel data (2021) processed by ESA "
    "WorldCover consortium"};

namespace {


const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// One coordinate: a number, then perhaps a hemisphere letter of the kind
// given (N/S or E/W), which sets its sign (the number is then unsigned).
bool ParseCoordinate(const char** text, char positive, char negative, double* value) {
    // strtod takes an E as an exponent only when digits follow, so "7.97E" stops before the letter
    // and leaves it for the hemisphere check. "46.56S" gives -46.56. The caller's pointer moves
    // only on success, and then past trailing blanks.
    const char* p = SkipBlanks(*text);
    char* end = nullptr;
    double v = std::strtod(p, &end);
    if (end == p || !std::isfinite(v))
        return false;
    p = SkipBlanks(end);
    const char letter = char(std::toupper(static_cast<unsigned char>(*p)));
    if (letter == positive || letter == negative) {
        if (v < 0)
            return false;  // "-46N" says two things
        v = letter == negative ? -v : v;
        p = SkipBlanks(p + 1);
    }
    *value = v;
    *text = p;
    return true;
}

// A coordinate for a message: as short as it reads back ("95", "46.5").
std::string Shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

}  // namespace

// Tests characters only, not form: "1,,2" passes here and is refused later. At least one digit is
// required because a name can consist wholly of the permitted letters, as "Essen" does.
bool ReadsAsCoordinates(const std::string& text) {
    bool digit = false;
    for (const unsigned char c : text) {
        digit = digit || std::isdigit(c);
        // strchr also finds the string's terminating zero, so an embedded zero byte has to be
        // excluded separately.
        if (!(std::isdigit(c) || std::strchr("+-.,; \tNnSsEeWw", c) != nullptr) || c == '\0')
            return false;
    }
    return digit;
}

// Text that could not be coordinates returns as Name at once, whatever its length. After that the
// answer is Coordinates or Refused, never Name. A refusal with an empty *why means the form was
// wrong, while a filled one gives the reason, and callers word their message by that. Latitude,
// longitude and radius are written only once every check has passed.
PlaceText ReadPlaceText(const std::string& text, double* latitude, double* longitude, double* radius,
                        bool* radiusGiven, std::string* why) {
    why->clear();
    if (radiusGiven != nullptr)
        *radiusGiven = false;
    if (!ReadsAsCoordinates(text))
        return PlaceText::Name;
    if (text.size() > MostPlaceText) {
        *why = "coordinates of more than " + std::to_string(MostPlaceText) + " characters";
        return PlaceText::Refused;
    }
    const char* p = text.c_str();
    double lat = 0, lon = 0, km = 0;
    bool kmGiven = false;
    if (!ParseCoordinate(&p, 'N', 'S', &lat) || *p != ',')
        return PlaceText::Refused;
    ++p;
    if (!ParseCoordinate(&p, 'E', 'W', &lon))
        return PlaceText::Refused;
    // Without a radius pointer a third number stays unread, and its comma then fails the
    // end-of-text check below.
    if (radius != nullptr && *p == ',') {
        p = SkipBlanks(p + 1);
        char* end = nullptr;
        km = std::strtod(p, &end);
        if (end == p || !std::isfinite(km))
            return PlaceText::Refused;
        p = SkipBlanks(end);
        kmGiven = true;
    }
    if (*p != '\0')
        return PlaceText::Refused;
    if (std::fabs(lat) > 90) {
        *why = "latitude " + Shown(lat) + " is beyond the poles: from -90 to 90";
        return PlaceText::Refused;
    }
    if (std::fabs(lon) > 180) {
        *why = "longitude " + Shown(lon) + " is not on Earth: from -180 to 180";
        return PlaceText::Refused;
    }
    *latitude = lat;
    *longitude = lon;
    if (kmGiven) {
        *radius = km;
        if (radiusGiven != nullptr)
            *radiusGiven = true;
    }
    return PlaceText::Coordinates;
}

bool ParseLatLon(const std::string& text, double* latitude, double* longitude) {
    std::string why;
    return ReadPlaceText(text, latitude, longitude, nullptr, nullptr, &why) == PlaceText::Coordinates;
}

// Takes west, south, east, north, and leaves *area untouched unless all four numbers pass. South
// must lie below north, and equal west and east are refused, but west may be greater than east:
// 170,-20,-170,-10 is stored with east 190, a box 20 degrees wide.
bool ParseBox(const std::string& text, Area* area) {
    double v[4];
    const char* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        p = SkipBlanks(p);
        char* end = nullptr;
        v[i] = std::strtod(p, &end);
        if (end == p || !std::isfinite(v[i]))
            return false;
        p = SkipBlanks(end);
        if (i < 3 && *p++ != ',')
            return false;
    }
    if (*p != '\0')
        return false;
    for (int i : {0, 2})
        if (std::fabs(v[i]) > 180)
            return false;
    for (int i : {1, 3})
        if (std::fabs(v[i]) > 90)
            return false;
    if (!(v[1] < v[3]) || v[0] == v[2])
        return false;
    area->west = v[0];
    area->south = v[1];
    area->east = v[2] < v[0] ? v[2] + 360 : v[2];  // across the antimeridian
    area->north = v[3];
    return true;
}

// For 120 degrees, the folding gives 60 with a negative sign; that is above 45, so the sine of 30
// degrees is summed and the result is -0.5. At 90 the complement is 0, so the result is exactly
// zero.
double CosDegrees(double degrees) {
    // Down to 0..90 degrees by exact steps of symmetry, then the series of
    // the cosine, or of the sine of the complement above 45 degrees, on
    // 0..pi/4 (its last term below 1e-20).
    double a = std::fabs(std::fmod(degrees, 360.0));
    if (a > 180)
        a = 360 - a;
    double sign = 1;
    if (a > 90) {
        a = 180 - a;
        sign = -1;
    }
    const bool complement = a > 45;
    const double x = (complement ? 90 - a : a) * DegreesToRadians;
    const double x2 = x * x;
    double sum = 1;
    if (complement) {  // sin x = x (1 - x^2/(2*3) (1 - x^2/(4*5) (...)))
        // Works from the innermost bracket outwards, so the highest term comes first and each pass
        // wraps the sum so far.
        for (int k = 19; k >= 3; k -= 2)
            sum = 1 - x2 / double((k - 1) * k) * sum;
        return sign * x * sum;
    }
    for (int k = 20; k >= 2; k -= 2)  // cos x = 1 - x^2/(1*2) (1 - x^2/(3*4) (...))
        sum = 1 - x2 / double((k - 1) * k) * sum;
    return sign * sum;
}

// A degree of longitude shrinks with the cosine of latitude, so at 60 degrees the box spans twice
// as many degrees east to west as north to south. The floor of 0.01 avoids dividing by zero at the
// poles and limits that ratio to 100.
Area AreaAround(double latitude, double longitude, double radiusKm) {
    const double dLat = radiusKm * 1000 / MetresPerDegree;
    const double dLon = dLat / std::max(0.01, CosDegrees(latitude));
    Area a;
    a.south = latitude - dLat;
    a.north = latitude + dLat;
    a.west = longitude - dLon;
    a.east = longitude + dLon;
    // Both edges shift together, which keeps the width: -180.1 to -179.7 becomes 179.9 to 180.3.
    if (a.west < -180) {  // keep west within -180..180, east beyond 180 across the antimeridian
        a.west += 360;
        a.east += 360;
    }
    return a;
}

// An empty variable counts as unset. The result ends in a slash, so a tile's key can follow it
// directly.
std::string BaseUrl(const TileSource& source) {
    const char* set = std::getenv(source.envVariable);
    std::string base = set != nullptr && *set != '\0' ? set : source.defaultBase;
    if (base.back() != '/')
        base += '/';
    return base;
}

std::string HostOf(const std::string& url) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    const size_t end = url.find('/', start);
    std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = host.rfind('@');  // never a user name or password in a message
    return at == std::string::npos ? host : host.substr(at + 1);
}

std::string HideCredentials(const std::string& text) {
    std::string out;
    size_t at = 0;
    for (;;) {
        const size_t scheme = text.find("://", at);
        if (scheme == std::string::npos)
            break;
        // The URL's authority runs to the first '/', blank or quote.
        const size_t start = scheme + 3;
        size_t end = start;
        while (end < text.size() && std::strchr("/ \t\n'\"()<>", text[end]) == nullptr)
            ++end;
        // The search runs backwards and can land on an '@' before this URL, hence the test against
        // start below. Taking the last '@' removes the whole user part even if it contains another
        // one.
        const size_t user = text.rfind('@', end == start ? start : end - 1);
        out += text.substr(at, start - at);
        at = user != std::string::npos && user >= start && user < end ? user + 1 : start;
        // The rest of the URL, up to a blank or quote, without its query.
        size_t stop = at;
        while (stop < text.size() && std::strchr(" \t\n'\"()<>", text[stop]) == nullptr)
            ++stop;
        const std::string rest = text.substr(at, stop - at);
        const size_t query = rest.find_first_of("?#");
        out += query == std::string::npos ? rest : rest.substr(0, query);
        at = stop;
    }
    return out + text.substr(at);
}

std::string CacheFolderOf(const std::string& baseUrl) {
    const std::string shown = HideCredentials(baseUrl.substr(0, baseUrl.find_first_of("?#")));
    size_t start = shown.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    const size_t slash = shown.find('/', start);
    std::string folder = HostOf(shown);
    for (char& c : folder)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
            c = '_';
    if (slash == std::string::npos)
        return folder;
    std::string part;
    const auto add = [&]() {
        // Skipping "." and ".." keeps path parts from climbing out of the host's folder.
        if (!part.empty() && part != "." && part != "..")
            folder += "/" + part;
        part.clear();
    };
    for (size_t i = slash + 1; i < shown.size(); ++i) {
        const char c = shown[i];
        if (c == '/')
            add();
        else
            part += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_';
    }
    // The last part has no slash after it when the address ends without one, so it is added here.
    add();
    return folder;
}

std::vector<Tile> TilesOver(const Area& area) {
    std::vector<Tile> tiles;
    const int south = int(std::floor(area.south)), north = int(std::ceil(area.north));
    const int west = int(std::floor(area.west)), east = int(std::ceil(area.east));
    for (int lat = north - 1; lat >= south; --lat)
        for (int lon = west; lon < east; ++lon)
            tiles.push_back({lat, ((lon + 180) % 360 + 360) % 360 - 180});
    return tiles;
}

// Zero padding is part of the key: latitude -5 gives "S05", longitude 7 gives "E007". An elevation
// tile sits in a folder of its own name.
std::string TileKey(const TileSource& source, const Tile& tile) {
    char lat[16], lon[16];
    std::snprintf(lat, sizeof lat, "%c%02d", tile.latitude < 0 ? 'S' : 'N', std::abs(tile.latitude));
    std::snprintf(lon, sizeof lon, "%c%03d", tile.longitude < 0 ? 'W' : 'E', std::abs(tile.longitude));
    if (&source == &WorldCoverImagery)
        return std::string("rgbnir/2021/") + lat + "/ESA_WorldCover_10m_2021_v200_" + lat + lon + "_S2RGBNIR.tif";
    const std::string name = std::string("Copernicus_DSM_COG_") + (&source == &CopernicusDem90 ? "30" : "10") + "_" +
                             lat + "_00_" + lon + "_00_DEM";
    return name + "/" + name + ".tif";
}

// For people, so unpadded: latitude -5, longitude -60 reads "5°S 60°W".
std::string TileName(const Tile& tile) {
    char text[64];
    std::snprintf(text, sizeof text, "%d\xC2\xB0%c %d\xC2\xB0%c", std::abs(tile.latitude), tile.latitude < 0 ? 'S' : 'N',
                  std::abs(tile.longitude), tile.longitude < 0 ? 'W' : 'E');
    return text;
}
