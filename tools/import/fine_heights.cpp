// The fine heights and their side files: levels from the map's metres, the
// PNG's big-endian samples, the world file, GDAL's .aux.xml, the RAW, and
// the engines' figures for the summary.
#include "fine_heights.h"

#include "output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Callers must pass a format with exactly one double conversion. A result longer than 63
// characters is cut short by snprintf, not overrun.
std::string Printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Text for an XML element: &, < and > escaped.
std::string Escaped(const std::string& text) {
    std::string out;
    // Each input character is replaced once and the output is never scanned again, so the & of a
    // new "&lt;" is not escaped a second time. Quotes pass unchanged, which suits element text but
    // not an attribute's value.
    for (char c : text)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

// Metres for the summary: centimetres where a figure is that fine.
std::string Length(double metres) {
    // The sign does not matter to the choice of unit: 0.125 gives "12.50 cm" and -0.5 gives
    // "-50.00 cm". Zero is kept in metres, as "0.00 m".
    return std::fabs(metres) < 1 && metres != 0 ? Printed("%.2f cm", metres * 100) : Printed("%.2f m", metres);
}

}  // namespace

FineHeights MakeFineHeights(const ElevationGrid& grid) {
    FineHeights fine;
    fine.width = grid.width;
    fine.height = grid.height;
    // The bounds start the wrong way round, so they stay that way when no finite sample is met,
    // and the test after the loop can tell.
    float low = INFINITY, high = -INFINITY;
    for (float v : grid.metres)
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    if (!(low <= high))
        low = high = 0;  // no height anywhere: cannot happen once voids are filled
    fine.lowest = low;
    fine.highest = high;
    // Every level starts at 0, so the early return for a flat map already hands back a full grid,
    // with metresPerLevel left at 0.
    fine.levels.assign(grid.metres.size(), 0);
    if (!(high > low))
        return fine;  // flat: every sample at level 0, no metres a level
    fine.metresPerLevel = (fine.highest - fine.lowest) / TopLevel;
    // The inverse of metresPerLevel. The return for flat maps above must stay ahead of it, or this
    // would divide by zero.
    const double scale = TopLevel / (fine.highest - fine.lowest);
    for (size_t i = 0; i < grid.metres.size(); ++i) {
        // With heights from 0 to 8191.875 m a level is 0.125 m and the scale is 8. A sample of
        // 1000.1 m comes to 8000.8, is stored as 8001 and reads back as 1000.125 m, so the error
        // is at most half a level.
        const double level = std::round((double(grid.metres[i]) - fine.lowest) * scale);
        // Infinite samples were left out of the range but still arrive here: plus infinity is
        // capped at TopLevel and minus infinity becomes 0. The bounds apply before the cast
        // because converting a double outside uint16_t's range is undefined.
        fine.levels[i] = uint16_t(level >= 0 ? std::min<double>(level, TopLevel) : 0);  // NaN: the lowest
    }
    return fine;
}

// For the geotransform {500000, 10, 0, 4600000, 0, -10} the lines are 10, 0, 0, -10, 500005 and
// 4599995: the corner moved by half a sample each way.
std::string WorldFileText(const double t[6]) {
    // A world file's six lines: the sample's size and rotation terms, then
    // the centre of the first sample (a geotransform gives its corner).
    const double lines[6] = {t[1], t[4], t[2], t[5], t[0] + 0.5 * t[1] + 0.5 * t[2], t[3] + 0.5 * t[4] + 0.5 * t[5]};
    std::string text;
    // Seventeen significant digits let a reader recover exactly the same double.
    for (double v : lines)
        text += Printed("%.17g", v) + "\n";
    return text;
}

std::string AuxText(const std::string& wkt, const FineHeights& fine) {
    std::string text = "<PAMDataset>\n";
    if (!wkt.empty())
        text += "  <SRS>" + Escaped(wkt) + "</SRS>\n";
    // The band's Offset and Scale are the same two figures FineHeights::Metres uses, so both must
    // change together. A flat map writes a Scale of 0, and each level then reads as the lowest
    // height.
    text += "  <PAMRasterBand band=\"1\">\n"
            "    <Description>height in metres = level x Scale + Offset</Description>\n"
            "    <UnitType>m</UnitType>\n"
            "    <Offset>" + Printed("%.17g", fine.lowest) + "</Offset>\n"
            "    <Scale>" + Printed("%.17g", fine.metresPerLevel) + "</Scale>\n"
            "  </PAMRasterBand>\n"
            "</PAMDataset>\n";
    return text;
}

std::string RawBytes(const FineHeights& fine) {
    std::string bytes(fine.levels.size() * 2, '\0');
    for (size_t i = 0; i < fine.levels.size(); ++i) {
        // Splitting the value by hand puts the low byte first on any machine: level 0x1234 becomes
        // 0x34, 0x12. The string may hold zero bytes, so its size counts, not a terminator.
        bytes[2 * i] = char(fine.levels[i] & 0xFF);
        bytes[2 * i + 1] = char(fine.levels[i] >> 8);
    }
    return bytes;
}

void AddFineHeightFiles(const ElevationGrid& grid, const FineHeights& fine, const std::string& out, bool raw,
                        std::vector<PNGImage>* images, std::vector<TextFile>* texts) {
    PNGImage image;
    image.path = out + "/" + FineHeightsName;
    image.width = fine.width;
    image.height = fine.height;
    image.channels = 1;
    // Only a pointer is taken here, so `fine` must stay alive with its levels neither resized nor
    // reassigned until the images have been written.
    image.pixels = reinterpret_cast<const uint8_t*>(fine.levels.data());
    image.bitDepth = 16;
    images->push_back(image);
    if (grid.georeferenced)
        texts->push_back({out + "/" + FineWorldFileName, WorldFileText(grid.transform)});
    texts->push_back({out + "/" + FineAuxName, AuxText(grid.wkt, fine)});
    if (raw)
        texts->push_back({out + "/" + FineRawName, RawBytes(fine)});
}

std::vector<std::string> RemoveOldFineHeightFiles(const std::string& out, bool wroteFine, bool wroteRaw) {
    std::vector<std::string> removed;
    for (const char* name : {FineHeightsName, FineWorldFileName, FineAuxName, FineRawName}) {
        // This compares pointers, not text. It works because `name` is copied from the very
        // constants in the list; a name built elsewhere would need a string comparison.
        const bool wrote = name == FineRawName ? wroteRaw : wroteFine;
        if (!wrote && RemoveStaleFile(out + "/" + name))
            removed.push_back(out + "/" + name);
    }
    return removed;
}

std::vector<std::string> FineHeightsSummary(const FineHeights& fine, double metresPerSample, bool raw) {
    std::vector<std::string> lines;
    const std::string range = Length(fine.lowest) + " to " + Length(fine.highest);
    // A metresPerLevel of 0 is how MakeFineHeights marks a flat map.
    if (fine.metresPerLevel > 0)
        lines.push_back(std::string("the fine heights: ") + FineHeightsName + " holds the true heights, " + range +
                        " over levels 0.." + std::to_string(TopLevel) + " (" + Length(fine.metresPerLevel) +
                        " a level), with no exaggeration");
    else
        lines.push_back(std::string("the fine heights: ") + FineHeightsName + " holds the true heights: the map is " +
                        "flat at " + Length(fine.lowest) + ", every sample at level 0");
    // Samples are points with gaps between them, so 1025 samples 2 m apart span 1024 gaps, or 2048
    // m.
    const double across = (fine.width - 1) * metresPerSample, down = (fine.height - 1) * metresPerSample;
    const double rise = fine.highest - fine.lowest;
    // X and Y are centimetres a sample. At 0.125 m a level and a lowest height of 0, Z is 0.125 x
    // 12800 = 1600 and the location is 100 x 32768 x 0.125 = 409600 cm.
    lines.push_back("for Unreal: landscape scale X " + Printed("%.4g", 100 * metresPerSample) + ", Y " +
                    Printed("%.4g", 100 * metresPerSample) + ", Z " + Printed("%.8g", UnrealZScale(fine)) +
                    ", location Z " + Printed("%.8g", UnrealZLocation(fine)) + " cm");
    const std::string size = Printed("%.1f", across) + " x " + Printed("%.1f", rise) + " x " +
                             Printed("%.1f", down) + " m";
    const std::string rawName = std::string(FineRawName) + (raw ? "" : " (written with --raw)");
    lines.push_back("for Unity: " + rawName + ", 16-bit, byte order " +
                    "Windows, " + std::to_string(fine.width) + " x " + std::to_string(fine.height) +
                    ", flip vertically; terrain size " + size + " (width x height x length), at Y " +
                    Printed("%.2f", fine.lowest) + " m");
    lines.push_back("for Godot (Terrain3D): " + rawName + ", height range " +
                    Printed("%.2f", fine.lowest) + " to " + Printed("%.2f", fine.highest) + ", size " +
                    std::to_string(fine.width) + " x " + std::to_string(fine.height) + ", vertex spacing " +
                    Printed("%.4g", metresPerSample));
    // With midlevel 0 the lowest level is not displaced, so the plane sits at the lowest height
    // and a strength equal to the rise lifts level 65535 to the highest.
    lines.push_back("for Blender: a plane " + Printed("%.1f", across) + " x " + Printed("%.1f", down) +
                    " m, Displace strength " + Printed("%.2f", rise) + ", midlevel 0, at Z " +
                    Printed("%.2f", fine.lowest) + " m");
    return lines;
}
