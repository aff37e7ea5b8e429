// Fine heights in flight: see fine_map.h.
#include "fine_map.h"

#include "map.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>

namespace {

// libpng's error text, kept for the message; decoding runs on one thread.
char DecodeError[200];

// Reached from inside libpng, which requires that an error handler never return. The jump lands at
// the latest setjmp, in GuardedHeader or GuardedRows, and the text stays in DecodeError, cut to
// 199 characters if longer.
void FineError(png_structp png, png_const_charp message) {
    std::snprintf(DecodeError, sizeof DecodeError, "%s", message);
    png_longjmp(png, 1);
}

void FineWarning(png_structp, png_const_charp) {}

// The header's figures, or false on a libpng error. Holds no C++ object:
// the jump passes over nothing with a destructor.
bool GuardedHeader(png_structp png, png_infop info, FILE* stream, png_uint_32* width, png_uint_32* height,
                   int* depth, int* type, int* interlace) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, stream);
    // Must come before png_read_info, which then fails on a side over 16384, before any samples
    // are allocated.
    png_set_user_limits(png, 16384, 16384);
    png_read_info(png, info);
    png_get_IHDR(png, info, width, height, depth, type, interlace, nullptr, nullptr);
    return true;
}

// The samples, rows pointing into them; false on a libpng error.
bool GuardedRows(png_structp png, png_infop info, png_bytepp rows) {
    // The jump target is set anew because the one from GuardedHeader died when that function
    // returned.
    if (setjmp(png_jmpbuf(png)))
        return false;
    // Samples in the machine's order (PNG stores them big-endian).
    const uint16_t one = 1;
    // The first byte of a 16-bit 1 is 1 only on a little-endian machine. The swap has to be asked
    // for before png_read_update_info settles the row format.
    if (*reinterpret_cast<const uint8_t*>(&one) == 1)
        png_set_swap(png);
    png_read_update_info(png, info);
    png_read_image(png, rows);
    // Reads on past the last row to the end of the file, so damage there fails the decoding too.
    png_read_end(png, nullptr);
    return true;
}

// Fills levels row by row, width * height samples, and leaves the stream open for the caller to
// close. On failure reason says why.
bool Decode(FILE* stream, int width, int height, std::vector<uint16_t>* levels, std::string* reason) {
    png_byte signature[8] = {};
    if (std::fread(signature, 1, 8, stream) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        *reason = "not a PNG file";
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, FineError, FineWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *reason = "no memory to decode it";
        return false;
    }
    // The signature check has already consumed these eight bytes, so libpng must not look for them
    // again.
    png_set_sig_bytes(png, 8);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0, interlace = 0;
    bool ok = GuardedHeader(png, info, stream, &w, &h, &depth, &type, &interlace);
    if (!ok)
        *reason = std::string("damaged: ") + DecodeError;
    else if (depth != 16 || type != PNG_COLOR_TYPE_GRAY || interlace != PNG_INTERLACE_NONE) {
        *reason = "not a 16-bit grey PNG (terrain-import writes one)";
        ok = false;
    } else if (w != png_uint_32(width) || h != png_uint_32(height)) {
        *reason = std::to_string(w) + " x " + std::to_string(h) + " samples, not the height map's " +
                  std::to_string(width) + " x " + std::to_string(height);
        ok = false;
    }
    if (ok) {
        levels->assign(size_t(width) * size_t(height), 0);
        // The row table lives here and not in GuardedRows, where a jump would skip its destructor.
        // It points into levels, which must not be resized until the rows are read.
        std::vector<png_bytep> rows(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            rows[size_t(y)] = reinterpret_cast<png_bytep>(levels->data() + size_t(y) * size_t(width));
        ok = GuardedRows(png, info, rows.data());
        if (!ok) {
            *reason = std::string("damaged: ") + DecodeError;
            // Rows decoded before the error are dropped, so a caller never sees half a map.
            levels->clear();
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

}  // namespace

// Multiplies or divides by one step, then clamps, so a step at either limit stays there. A
// direction of 0 steps down.
double StepExaggeration(double exaggeration, int direction) {
    const double next = direction > 0 ? exaggeration * ExaggerationStep : exaggeration / ExaggerationStep;
    return std::min(MostExaggeration, std::max(LeastExaggeration, next));
}

// Takes over the stream and closes it on success and failure alike. error is written only on
// failure.
bool DecodeFineLevels(FILE* stream, const std::string& name, int width, int height, std::vector<uint16_t>* levels,
                      std::string* error) {
    std::string reason;
    const bool ok = Decode(stream, width, height, levels, &reason);
    std::fclose(stream);
    if (!ok)
        *error = name + ": " + reason;
    return ok;
}

// False with an empty error means there are no fine heights for a map of this size, which is no
// fault; false with a message means they are named but unusable.
bool ReadFineMap(const std::string& infoPath, const MapInfo& info, int width, int height, FineMap* fine,
                 std::string* error) {
    error->clear();
    if (info.fineHeights.empty() || info.width != width || info.height != height)
        return false;
    const size_t slash = infoPath.find_last_of("/\\");
    // The name is taken relative to the info file's folder: "maps/a.txt" naming "b.png" gives
    // "maps/b.png".
    const std::string path = (slash == std::string::npos ? "" : infoPath.substr(0, slash + 1)) + info.fineHeights;
    // Written as a negation so that NaN is refused along with zero and negatives; UnitsPerMetre
    // divides by this figure.
    if (!(info.metresPerSample > 0)) {
        *error = infoPath + ": no metres per sample, which the fine heights' true scale needs";
        return false;
    }
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        *error = path + ": cannot be opened (" + infoPath + " names it)";
        return false;
    }
    if (!DecodeFineLevels(stream, path, width, height, &fine->levels, error))
        return false;
    fine->width = width;
    fine->height = height;
    fine->lowest = info.fineLowest;
    fine->metresPerLevel = info.fineMetresPerLevel;
    fine->metresPerSample = info.metresPerSample;
    return true;
}

double UnitsPerMetre(const FineMap& fine, double exaggeration) {
    return TrueScaleUnitsPerSample / fine.metresPerSample * exaggeration;
}

// Height units per stored level: metres per level times units per metre.
float FineUnit(const FineMap& fine, double exaggeration) {
    // A flat map's levels are all 0: any unit draws it.
    const double unit = fine.metresPerLevel > 0 ? fine.metresPerLevel * UnitsPerMetre(fine, exaggeration)
                                                : UnitsPerMetre(fine, exaggeration);
    return float(unit);
}

bool InstallFineHeights(const FineMap& fine, double exaggeration, std::string* error) {
    if (fine.width != MapWidth || fine.height != MapHeight) {
        *error = "the fine heights are not this map's size";
        return false;
    }
    MapArrays maps;
    SwapMapArrays(&maps);  // the arrays drawn now, the globals empty
    const bool set = SetFineHeights(&maps, fine.levels.data(), FineUnit(fine, exaggeration), error);
    // Must run even when SetFineHeights fails, or the globals would stay empty.
    SwapMapArrays(&maps);  // back, the fine heights in them when set
    return set;
}

MapInfo FineUnits(const MapInfo& info, const FineMap& fine, double exaggeration) {
    MapInfo units = info;
    units.metresAtStep0 = fine.lowest;
    // Divides by the unit as FineUnit rounds it to float, so that metres read back match the
    // heights drawn. Doubling the exaggeration halves the metres per step.
    units.metresPerStep = fine.metresPerLevel > 0 ? fine.metresPerLevel / double(FineUnit(fine, exaggeration))
                                                  : 1 / UnitsPerMetre(fine, exaggeration);
    return units;
}

// Finds the shortest text that reads back as the same double: 1.25 gives "1", then "1.2", then
// "1.25", which matches. Seventeen digits are enough for any finite double.
std::string ExaggerationText(double exaggeration) {
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, exaggeration);
        if (std::strtod(text, nullptr) == exaggeration)
            break;
    }
    return text;
}
