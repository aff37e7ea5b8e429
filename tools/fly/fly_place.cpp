// terrain-fly --place: the place made through the import library, into a
// folder of its own under the cache, before the window opens; a place
// made before is flown again without the network.
#include "fly_place.h"

#include "cli.h"
#include "fetch.h"
#include "import.h"
#include "output.h"

#include <cctype>
#include <cstdio>
#include <string>

extern const Tool Fly;

namespace {

// A number as a folder name's part: up to six decimals, no trailing zeros.
std::string Short(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

// A place's name as a folder name's part: its letters and digits in lower
// case, any run of other characters one '-'.
std::string Slug(const std::string& name) {
    std::string slug;
    for (unsigned char c : name) {
        if (std::isalnum(c) != 0)
            slug += char(std::tolower(c));
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
    }
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug.empty() ? "place" : slug;
}

double Radius(const PlaceAsked& o) {
    return o.radiusGiven ? o.radius : DefaultRadius;
}

bool HasPair(const std::string& folder) {
    std::string ignored;
    return CheckRegularInput(folder + "/Heightmap.png", &ignored) && CheckRegularInput(folder + "/Albedo.png", &ignored);
}

}  // namespace

std::string PlaceFolder(const PlaceAsked& o) {
    const std::string cache = CacheFolder();
    if (cache.empty())
        return "";
    const std::string where = o.name.empty() ? Short(o.latitude) + "_" + Short(o.longitude) : Slug(o.name);
    return cache + "/places/" + where + "_" + Short(Radius(o));
}

int MakePlace(const PlaceAsked& o, const std::string& folder) {
    if (HasPair(folder)) {
        std::fprintf(stderr, "terrain-fly: flying %s, made before\n", folder.c_str());
        return -1;
    }
    ImportRequest request;
    request.out = folder;
    request.placeGiven = true;
    request.radiusGiven = o.radiusGiven;
    request.latitude = o.latitude;
    request.longitude = o.longitude;
    request.radius = Radius(o);
    request.placeName = o.name;
    // stdout is for C's commands: what the geocoder found goes with the
    // progress, on stderr.
    request.placeFound = [](const ImportReport& found) {
        for (const std::string& line : FoundLines(found))
            std::fprintf(stderr, "%s\n", line.c_str());
    };
    std::fprintf(stderr, "terrain-fly: making the place in %s\n", folder.c_str());
    const ImportReport report = Import(request);
    if (report.status == 2)
        return UsageError(Fly, report.failure);
    if (report.status != 0)
        return Failure(Fly, report.failure);
    for (const std::string& warning : report.warnings)
        std::fprintf(stderr, "terrain-fly: warning: %s\n", warning.c_str());
    for (const std::string& line : report.attribution)
        std::fprintf(stderr, "%s\n", line.c_str());
    return -1;
}
