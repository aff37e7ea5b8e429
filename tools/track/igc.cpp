// IGC flight logs, the format of gliders' and paragliders' flight recorders:
// one record a line, its kind the first letter. B records are the fixes:
//   B HHMMSS DDMMmmm[NS] DDDMMmmm[EW] [AV] PPPPP GGGGG ...
// (time of day UTC, latitude and longitude in degrees and thousandths of
// minutes, the fix's validity, pressure and GNSS altitudes in metres,
// optional extensions after); the HFDTE header record gives the date. Every
// other record is left alone.
#include "track_formats.h"

#include <cmath>
#include <string>

namespace {

// The digits text[from, from + count) as a number; false unless all are digits.
bool Digits(const std::string& text, size_t from, size_t count, int* value) {
    if (from + count > text.size())
        return false;
    int v = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

// A five-character altitude: digits, or a minus sign and four digits.
bool Altitude(const std::string& text, size_t from, int* metres) {
    if (from + 5 > text.size())
        return false;
    if (text[from] == '-') {
        int v = 0;
        if (!Digits(text, from + 1, 4, &v))
            return false;
        *metres = -v;
        return true;
    }
    return Digits(text, from, 5, metres);
}

// An angle written as whole degrees (`degreeDigits` of them), then minutes
// in thousandths (5 digits), then a hemisphere letter.
bool Angle(const std::string& text, size_t from, size_t degreeDigits, char positive, char negative, double* degrees) {
    int whole = 0, thousandths = 0;
    if (!Digits(text, from, degreeDigits, &whole) || !Digits(text, from + degreeDigits, 5, &thousandths))
        return false;
    if (thousandths >= 60000)
        return false;  // minutes from 0 to 59.999
    const char hemisphere = text[from + degreeDigits + 5];
    if (hemisphere != positive && hemisphere != negative)
        return false;
    const double value = whole + thousandths / 60000.0;
    *degrees = hemisphere == positive ? value : -value;
    return true;
}

struct Fix {
    double seconds = 0;  // time of day
    double latitude = 0, longitude = 0;
    bool valid = false;  // 'A': a 3D fix; 'V': no valid altitude
    int pressure = 0, gnss = 0;
};

bool ReadFix(const std::string& line, Fix* fix) {
    int hours = 0, minutes = 0, seconds = 0;
    if (line.size() < 35 || !Digits(line, 1, 2, &hours) || !Digits(line, 3, 2, &minutes) ||
        !Digits(line, 5, 2, &seconds) || hours > 23 || minutes > 59 || seconds > 59)
        return false;
    fix->seconds = hours * 3600.0 + minutes * 60.0 + seconds;
    if (!Angle(line, 7, 2, 'N', 'S', &fix->latitude) || !Angle(line, 15, 3, 'E', 'W', &fix->longitude))
        return false;
    if (line[24] != 'A' && line[24] != 'V')
        return false;
    fix->valid = line[24] == 'A';
    return Altitude(line, 25, &fix->pressure) && Altitude(line, 30, &fix->gnss);
}

// HFDTEDDMMYY or HFDTEDATE:DDMMYY,NN: the day the log starts (UTC), as
// seconds since 1970; false when the record is not a date.
bool ReadDate(const std::string& line, double* start) {
    size_t at = 5;
    if (line.compare(at, 5, "DATE:") == 0)
        at += 5;
    int day = 0, month = 0, year = 0;
    if (!Digits(line, at, 2, &day) || !Digits(line, at + 2, 2, &month) || !Digits(line, at + 4, 2, &year) ||
        day < 1 || day > 31 || month < 1 || month > 12)
        return false;
    // Two-digit years: the format dates from 1990s recorders.
    *start = SecondsOfDate(year < 80 ? 2000 + year : 1900 + year, month, day, 0, 0, 0);
    return true;
}

std::string LineNote(size_t number) {
    return "line " + std::to_string(number);
}

}  // namespace

bool ReadIgcTrack(const std::string& bytes, GpsTrack* track, const TrackLimits& limits, std::string* why) {
    track->format = "IGC";
    track->kind = TrackKind::Flight;
    double day = 0;  // the date's start; without HFDTE, times of day from day 0
    bool dated = false;
    std::vector<Fix> fixes;
    size_t lineNumber = 0, invalid = 0;
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (lineNumber == 1 && (line.empty() || line[0] != 'A')) {
            *why = "not an IGC flight log (its first line is no A record)";
            return false;
        }
        if (line.compare(0, 5, "HFDTE") == 0 && !dated) {
            if (!ReadDate(line, &day)) {
                *why = LineNote(lineNumber) + ": the date (HFDTE) is not DDMMYY";
                return false;
            }
            dated = true;
        }
        if (line.empty() || line[0] != 'B')
            continue;
        Fix fix;
        if (!ReadFix(line, &fix)) {
            *why = LineNote(lineNumber) + ": a fix (B record) that is not BHHMMSSDDMMmmmNDDDMMmmmEAPPPPPGGGGG";
            return false;
        }
        if (!fix.valid) {
            ++invalid;
            continue;
        }
        if (fixes.size() >= limits.mostPoints) {
            *why = "more than " + std::to_string(limits.mostPoints) + " fixes (the most a track may have)";
            return false;
        }
        fixes.push_back(fix);
    }
    if (fixes.empty()) {
        *why = invalid > 0 ? "no valid fix (all " + std::to_string(invalid) + " B records are marked V)"
                           : "no fix (B record): no track points";
        return false;
    }
    if (invalid > 0)
        track->notes.push_back(std::to_string(invalid) + " fixes marked V (no valid altitude) set aside");
    if (!dated)
        track->notes.push_back("no date (HFDTE): times of day only");
    // GNSS altitudes are above the sea as maps are; pressure altitudes (of
    // the standard atmosphere) stand in where the recorder has no GNSS
    // altitude.
    bool gnss = false, pressure = false;
    for (const Fix& f : fixes) {
        gnss = gnss || f.gnss != 0;
        pressure = pressure || f.pressure != 0;
    }
    if (!gnss && pressure)
        track->notes.push_back("no GNSS altitudes: the pressure altitudes are used");
    track->hasElevations = gnss || pressure;
    track->hasTimes = true;
    track->segments = {0};
    // A time of day earlier than the fix before it by more than half a day
    // is the next day (a flight across midnight UTC); by less, a clock that
    // went back, which the common checks refuse.
    double previous = -1, dayOffset = day;
    for (const Fix& f : fixes) {
        if (previous >= 0 && f.seconds < previous - 43200)
            dayOffset += 86400;
        previous = f.seconds;
        TrackPoint p;
        p.latitude = f.latitude;
        p.longitude = f.longitude;
        if (track->hasElevations)
            p.elevation = gnss ? f.gnss : f.pressure;
        p.time = dayOffset + f.seconds;
        track->points.push_back(p);
    }
    return true;
}
