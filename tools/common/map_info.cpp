// terrain.json: written whole, read by keys (a lattice or corners that fold
// over, or that do not lead back to their own places, refused as damaged),
// places found on the map by Newton's method on the bilinear blend of its
// lattice (the corners being the lattice of 2 x 2), only where it converges.
#include "map_info.h"

#include "geometry.h"
#include "output.h"

#include <algorithm>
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

// The file name after "key": (a string of letters, digits, '.', '_' and
// '-': a name in the map's own folder); false when the key is missing.
// *value is left empty when the key's value is no such name.
bool FileName(const std::string& text, const std::string& key, std::string* value) {
    value->clear();
    const size_t at = text.find("\"" + key + "\"");
    if (at == std::string::npos)
        return false;
    const size_t open = text.find_first_not_of(" \t\r\n:", at + key.size() + 2);
    if (open == std::string::npos || text[open] != '"')
        return true;
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos || close - open - 1 > 255)
        return true;
    const std::string name = text.substr(open + 1, close - open - 1);
    const bool plain = !name.empty() && name[0] != '.' &&
                       name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
                           std::string::npos;
    if (plain)
        *value = name;
    return true;
}

// Whether a figure lies within what a real map can have: far beyond any
// terrain on Earth, but never so far that the eye's arithmetic overflows.
bool Within(double value, double low, double high) {
    return value >= low && value <= high;
}

// The lattice's numbers: n x n points, two numbers each, within the Earth
// (longitudes unwrapped, so within +-540).
bool ReadLattice(const std::string& text, int n, std::vector<double>* lattice) {
    const size_t at = text.find("\"lattice\"");
    const size_t open = at == std::string::npos ? at : text.find('[', at);
    if (open == std::string::npos)
        return false;
    const char* p = text.c_str() + open + 1;
    lattice->clear();
    for (int k = 0; k < 2 * n * n; ++k) {
        while (*p == ' ' || *p == ',' || *p == '\n' || *p == '\r' || *p == '\t')
            ++p;
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p || !Within(v, k % 2 == 0 ? -90 : -540, k % 2 == 0 ? 90 : 540))
            return false;
        lattice->push_back(v);
        p = end;
    }
    return true;
}

// Longitude moved by whole turns to lie within 180 degrees of `beside`.
double NearLongitude(double longitude, double beside) {
    return longitude + 360 * std::round((beside - longitude) / 360);
}

// Latitudes and longitudes at an n x n lattice of map positions (see
// MapInfo); the corners are the lattice of 2 x 2.
struct Lattice {
    int n = 2;
    std::vector<double> points;  // latitude, longitude; point (i, j) at 2 (j n + i)
    double width = 2, height = 2;
};

// The map's latitude and longitude at map position (x, y): bilinear within
// the lattice's cell there (cells at the edge reach on beyond it).
void Geographic(const Lattice& l, double x, double y, double* latitude, double* longitude) {
    const int n = l.n;
    const double u = x / (l.width - 1) * (n - 1), v = y / (l.height - 1) * (n - 1);
    const int i = std::max(0, std::min(n - 2, int(std::floor(u))));
    const int j = std::max(0, std::min(n - 2, int(std::floor(v))));
    const double fu = u - i, fv = v - j;
    const auto at = [&](int a, int b, int c) { return l.points[size_t(2 * (b * n + a) + c)]; };
    for (int c = 0; c < 2; ++c) {
        const double top = at(i, j, c) * (1 - fu) + at(i + 1, j, c) * fu;
        const double bottom = at(i, j + 1, c) * (1 - fu) + at(i + 1, j + 1, c) * fu;
        (c == 0 ? *latitude : *longitude) = top * (1 - fv) + bottom * fv;
    }
}

// The lattice a map's places are found on: its own, or its corners
// (north-west, north-east, south-west, south-east: the lattice of 2 x 2),
// their longitudes unwrapped beside the first's.
Lattice LatticeOf(const MapInfo& info) {
    Lattice l;
    l.width = info.width;
    l.height = info.height;
    if (info.latticeSize >= 2) {
        l.n = info.latticeSize;
        l.points = info.lattice;
    } else {
        for (int k = 0; k < 4; ++k)
            l.points.insert(l.points.end(), {info.corners[k][0], NearLongitude(info.corners[k][1], info.corners[0][1])});
    }
    return l;
}

// Whether every cell of the lattice turns the way the first one does: the
// bilinear blend's Jacobian is affine within a cell, so the signs at its
// four corners decide. A folded or jumbled lattice would put one place at
// two map positions, and Newton's method wanders between them.
bool Unfolded(const Lattice& l) {
    const int n = l.n;
    const auto at = [&](int a, int b, int c) { return l.points[size_t(2 * (b * n + a) + c)]; };
    int orientation = 0;
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i)
            for (int corner = 0; corner < 4; ++corner) {
                const int ci = i + corner % 2, cj = j + corner / 2;  // the corner's own point
                double along[2][2];  // d(latitude, longitude) along the row and down the column
                for (int c = 0; c < 2; ++c) {
                    along[0][c] = at(i + 1, cj, c) - at(i, cj, c);
                    along[1][c] = at(ci, j + 1, c) - at(ci, j, c);
                }
                const double det = along[0][0] * along[1][1] - along[1][0] * along[0][1];
                const int sign = det > 0 ? 1 : det < 0 ? -1 : 0;
                if (sign == 0 || (orientation != 0 && sign != orientation))
                    return false;
                orientation = sign;
            }
    return true;
}

// Newton's method from map position (px, py) toward the place: false when
// it does not converge to within a millionth of a sample.
bool Newton(const Lattice& l, double latitude, double longitude, double px, double py, double* x, double* y) {
    for (int i = 0; i < 60; ++i) {
        double lat = 0, lon = 0, latX = 0, lonX = 0, latY = 0, lonY = 0;
        Geographic(l, px, py, &lat, &lon);
        Geographic(l, px + 1, py, &latX, &lonX);
        Geographic(l, px, py + 1, &latY, &lonY);
        const double a = latX - lat, b = latY - lat, c = lonX - lon, d = lonY - lon;
        const double det = a * d - b * c;
        if (!(std::fabs(det) > 0))
            return false;
        const double dLat = latitude - lat, dLon = longitude - lon;
        const double stepX = (d * dLat - b * dLon) / det, stepY = (a * dLon - c * dLat) / det;
        if (!std::isfinite(stepX) || !std::isfinite(stepY))
            return false;
        if (std::hypot(stepX, stepY) < 1e-6) {  // there: the step left is under a millionth of a sample
            *x = px + stepX;
            *y = py + stepY;
            return true;
        }
        px += stepX;
        py += stepY;
        if (std::fabs(px) > 1e7 || std::fabs(py) > 1e7)
            return false;
    }
    return false;  // still stepping: a fold, a jumble, or a place it cannot reach
}

// The map position of a place on the lattice by Newton's method from the
// lattice point nearest it (the map within a cell is close to linear, so a
// few steps reach it).
bool Locate(const Lattice& l, double latitude, double longitude, double* x, double* y) {
    double middleLat = 0, middleLon = 0;
    Geographic(l, (l.width - 1) / 2, (l.height - 1) / 2, &middleLat, &middleLon);
    longitude = NearLongitude(longitude, middleLon);
    double px = 0, py = 0, best = HUGE_VAL;
    for (int j = 0; j < l.n; ++j)
        for (int i = 0; i < l.n; ++i) {
            const double lat = l.points[size_t(2 * (j * l.n + i))], lon = l.points[size_t(2 * (j * l.n + i) + 1)];
            const double dLon = (lon - longitude) * std::cos(Radians(latitude));
            const double d = (lat - latitude) * (lat - latitude) + dLon * dLon;
            if (d < best) {
                best = d;
                px = double(i) * (l.width - 1) / (l.n - 1);
                py = double(j) * (l.height - 1) / (l.n - 1);
            }
        }
    return Newton(l, latitude, longitude, px, py, x, y);
}

// Whether places on the lattice lead back to where they lie: every cell's
// middle is found again within a thousandth of a sample, from the cell's
// first corner (a nearest lattice point, as Locate starts from).
bool FindsItsOwnPlaces(const Lattice& l) {
    for (int j = 0; j + 1 < l.n; ++j)
        for (int i = 0; i + 1 < l.n; ++i) {
            const double cx = i * (l.width - 1) / (l.n - 1), cy = j * (l.height - 1) / (l.n - 1);
            const double mx = (i + 0.5) * (l.width - 1) / (l.n - 1), my = (j + 0.5) * (l.height - 1) / (l.n - 1);
            double lat = 0, lon = 0, x = 0, y = 0;
            Geographic(l, mx, my, &lat, &lon);
            if (!Newton(l, lat, lon, cx, cy, &x, &y) || std::hypot(x - mx, y - my) > 1e-3)
                return false;
        }
    return true;
}

// The fine heights' name and figures, when the file names them: false when
// their figures are missing or disagree (a range that is not 65535 levels
// of the metres a level).
bool ReadFineHeights(const std::string& text, MapInfo* info) {
    info->fineHeights.clear();
    info->fineRaw.clear();
    std::string name;
    if (!FileName(text, "fine_heights", &name))
        return true;  // a map from before the fine heights
    double& low = info->fineLowest;
    double& high = info->fineHighest;
    double& level = info->fineMetresPerLevel;
    if (name.empty() || !Number(text, "fine_lowest_metres", &low) || !Number(text, "fine_highest_metres", &high) ||
        !Number(text, "fine_metres_per_level", &level) || !Within(low, -1e5, 1e5) || !Within(high, low, 1e5) ||
        !(std::fabs(level * 65535 - (high - low)) <= 1e-6 * std::max(1.0, high - low)))
        return false;
    std::string raw;
    if (FileName(text, "fine_raw", &raw) && raw.empty())
        return false;
    info->fineHeights = name;
    info->fineRaw = raw;
    return true;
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
    if (!info.fineHeights.empty()) {
        // Whole: levels turn into the very metres GDAL's scale and offset give.
        out.precision(17);
        out << ",\n  \"fine_heights\": \"" << info.fineHeights << "\",\n"
            << "  \"fine_lowest_metres\": " << info.fineLowest << ",\n"
            << "  \"fine_highest_metres\": " << info.fineHighest << ",\n"
            << "  \"fine_metres_per_level\": " << info.fineMetresPerLevel;
        if (!info.fineRaw.empty())
            out << ",\n  \"fine_raw\": \"" << info.fineRaw << "\"";
        out.precision(10);
    }
    if (info.hasCorners)
        for (int k = 0; k < 4; ++k)
            out << ",\n  \"" << CornerNames[k] << "\": [" << info.corners[k][0] << ", " << info.corners[k][1] << "]";
    if (info.unplaceable)
        out << ",\n  \"placeable\": false";
    if (info.latticeSize >= 2 && info.lattice.size() == size_t(2 * info.latticeSize * info.latticeSize)) {
        out << ",\n  \"lattice_size\": " << info.latticeSize << ",\n  \"lattice\": [";
        for (size_t k = 0; k < info.lattice.size(); ++k)
            out << (k == 0 ? "" : k % size_t(2 * info.latticeSize) == 0 ? ",\n    " : ", ") << info.lattice[k];
        out << "]";
    }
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
    std::string text(MostMapInfoBytes, '\0');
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
    if (!ReadFineHeights(text, info)) {
        *error = path + ": its fine heights' figures are damaged";
        return false;
    }
    info->unplaceable = text.find("\"placeable\": false") != std::string::npos;
    double size = 0;
    info->latticeSize = 0;
    info->lattice.clear();
    if (Number(text, "lattice_size", &size)) {
        if (!(size >= 2 && size <= MostLatticeSize) || !ReadLattice(text, int(size), &info->lattice)) {
            *error = path + ": its lattice of places is damaged";
            return false;
        }
        info->latticeSize = int(size);
    }
    if (info->hasCorners && !info->unplaceable) {
        const Lattice l = LatticeOf(*info);
        if (!Unfolded(l)) {
            *error = path + (info->latticeSize >= 2 ? ": its lattice of places folds" : ": its corners fold") +
                     " over (damaged): one place would lie at two map positions";
            return false;
        }
        if (!FindsItsOwnPlaces(l)) {
            *error = path + (info->latticeSize >= 2 ? ": its lattice of places does" : ": its corners do") +
                     " not lead back to the map's own places (damaged)";
            return false;
        }
    }
    return true;
}

bool PlaceOnMap(const MapInfo& info, double latitude, double longitude, double* x, double* y) {
    if (!info.hasCorners || info.unplaceable)
        return false;
    double px = 0, py = 0;
    if (!Locate(LatticeOf(info), latitude, longitude, &px, &py))
        return false;
    *x = px;
    *y = py;
    return px > -info.width && px < 2.0 * info.width && py > -info.height && py < 2.0 * info.height;
}
