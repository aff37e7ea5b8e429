// terrain.json: written whole, read by keys, corners inverted by Newton's
// method on the bilinear map between them.
#include "map_info.h"

#include "output.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace {

const char* const CornerNames[4] = {"north_west", "north_east", "south_west", "south_east"};

// The number after "key": in the text (or the first two of the array after
// it); false when the key is missing or not followed by a finite number.
bool Number(const std::string& text, const std::string& key, double* value, double* second = nullptr) {
    const size_t at = text.find("\"" + key + "\"");
    if (at == std::string::npos)
        return false;
    size_t from = text.find(':', at);
    if (from == std::string::npos)
        return false;
    ++from;
    while (from < text.size() && (text[from] == ' ' || text[from] == '\t' || text[from] == '\n' ||
                                  text[from] == '\r' || (second != nullptr && text[from] == '[')))
        ++from;
    const char* start = text.c_str() + from;
    char* end = nullptr;
    *value = std::strtod(start, &end);
    if (end == start || !std::isfinite(*value))
        return false;
    if (second == nullptr)
        return true;
    while (*end == ' ' || *end == ',')
        ++end;
    const char* next = end;
    *second = std::strtod(next, &end);
    return end != next && std::isfinite(*second);
}

// Corner k's weights at map position (x, y): bilinear in x / (W - 1) and y / (H - 1).
void Bilinear(const MapInfo& info, double x, double y, double* latitude, double* longitude) {
    const double u = x / (info.width - 1), v = y / (info.height - 1);
    const double w[4] = {(1 - u) * (1 - v), u * (1 - v), (1 - u) * v, u * v};
    *latitude = *longitude = 0;
    for (int k = 0; k < 4; ++k) {
        *latitude += w[k] * info.corners[k][0];
        *longitude += w[k] * info.corners[k][1];
    }
}

// Whether a figure lies within what a real map can have: far beyond any
// terrain on Earth, but never so far that the eye's arithmetic overflows.
bool Within(double value, double low, double high) {
    return value >= low && value <= high;
}

}  // namespace

std::string MapInfoPath(const std::string& heightmapPath) {
    const size_t slash = heightmapPath.find_last_of("/\\");
    return (slash == std::string::npos ? std::string() : heightmapPath.substr(0, slash + 1)) + "terrain.json";
}

std::string MapInfoText(const MapInfo& info) {
    std::ostringstream out;
    out.precision(10);
    out << "{\n  \"format\": \"terrain-viewer map 1\",\n"
        << "  \"width\": " << info.width << ",\n  \"height\": " << info.height << ",\n"
        << "  \"metres_per_sample\": " << info.metresPerSample << ",\n"
        << "  \"metres_per_step\": " << info.metresPerStep << ",\n"
        << "  \"metres_at_step_0\": " << info.metresAtStep0;
    if (info.hasCorners)
        for (int k = 0; k < 4; ++k)
            out << ",\n  \"" << CornerNames[k] << "\": [" << info.corners[k][0] << ", " << info.corners[k][1] << "]";
    out << "\n}\n";
    return out.str();
}

bool ReadMapInfo(const std::string& path, MapInfo* info, std::string* error) {
    error->clear();
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return false;  // none: the map has no real units
    if (!CheckRegularInput(path, error))  // a FIFO would block, a folder never reads
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = path + ": cannot be read";
        return false;
    }
    std::string text(4096, '\0');
    file.read(&text[0], std::streamsize(text.size()));
    text.resize(size_t(file.gcount()));
    double width = 0, height = 0;
    const bool ours = text.find("\"terrain-viewer map 1\"") != std::string::npos;
    if (!ours || !Number(text, "width", &width) || !Number(text, "height", &height) ||
        !Number(text, "metres_per_sample", &info->metresPerSample) ||
        !Number(text, "metres_per_step", &info->metresPerStep) ||
        !Number(text, "metres_at_step_0", &info->metresAtStep0) || !(width >= 2 && width <= 65536) ||
        !(height >= 2 && height <= 65536) || !Within(info->metresPerSample, 1e-3, 1e6) ||
        !Within(info->metresPerStep, 1e-6, 1e5) || !Within(info->metresAtStep0, -1e5, 1e5)) {
        *error = path + ": not a terrain.json that terrain-import wrote (or damaged)";
        return false;
    }
    info->width = int(width);
    info->height = int(height);
    info->hasCorners = true;
    for (int k = 0; k < 4; ++k)
        info->hasCorners = info->hasCorners && Number(text, CornerNames[k], &info->corners[k][0], &info->corners[k][1]);
    for (int k = 0; k < 4 && info->hasCorners; ++k)
        if (!Within(info->corners[k][0], -90, 90) || !Within(info->corners[k][1], -360, 360)) {
            *error = path + ": corners beyond the Earth (damaged)";
            return false;
        }
    return true;
}

bool PlaceOnMap(const MapInfo& info, double latitude, double longitude, double* x, double* y) {
    if (!info.hasCorners)
        return false;
    // Newton's method from the middle: the map between the corners is close
    // to linear, so a few steps reach the place.
    double px = (info.width - 1) / 2.0, py = (info.height - 1) / 2.0;
    for (int i = 0; i < 30; ++i) {
        double lat = 0, lon = 0, latX = 0, lonX = 0, latY = 0, lonY = 0;
        Bilinear(info, px, py, &lat, &lon);
        Bilinear(info, px + 1, py, &latX, &lonX);
        Bilinear(info, px, py + 1, &latY, &lonY);
        const double a = latX - lat, b = latY - lat, c = lonX - lon, d = lonY - lon;
        const double det = a * d - b * c;
        if (!(std::fabs(det) > 0))
            return false;
        const double dLat = latitude - lat, dLon = longitude - lon;
        px += (d * dLat - b * dLon) / det;
        py += (a * dLon - c * dLat) / det;
    }
    *x = px;
    *y = py;
    return std::isfinite(px) && std::isfinite(py) && px > -info.width && px < 2.0 * info.width &&
           py > -info.height && py < 2.0 * info.height;
}
