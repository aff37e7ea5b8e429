// The geocoder behind --place NAME: see geocode.h.
#include "geocode.h"

#include "cli.h"
#include "fetch.h"
#include "gdal_support.h"
#include "place.h"
#include "text.h"

#include <cpl_http.h>
#include <cpl_json.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The most a geocoder's answer may be: five places are a few kilobytes.
constexpr int MostAnswerBytes = 1 << 20;

// `text` for a URL's query: letters, digits and -._~ as they are, every
// other byte %XX.
std::string Escaped(const std::string& text) {
    std::string out;
    // The bytes are read as unsigned because isalnum is undefined for negative values, and a
    // negative char would print as more than two hex digits. A UTF-8 "ü" becomes %C3%BC and a
    // space %20.
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// A number Nominatim writes as a string ("45.9763") or a number.
bool Coordinate(const CPLJSONObject& place, const char* key, double* value) {
    const CPLJSONObject item = place.GetObj(key);
    if (!item.IsValid())
        return false;
    const std::string text = item.ToString("");  // a string's text, a number's digits
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "45.9N" and an empty string fail. strtod also accepts "nan"
    // and "inf", which isfinite turns away. *value may have been overwritten even when this
    // returns false.
    return end != text.c_str() && *end == '\0' && std::isfinite(*value);
}

}  // namespace

std::string GeocoderUrl() {
    const char* set = std::getenv("TERRAIN_GEOCODER_URL");
    return set != nullptr && *set != '\0' ? set : "https://nominatim.openstreetmap.org/search";
}

bool Geocode(const std::string& name, std::vector<PlaceMatch>* matches, std::string* error) {
    StartNetwork();
    matches->clear();
    const std::string base = GeocoderUrl();
    // An endpoint that already has a query, such as one ending in "?key=1", is extended with "&"
    // instead of a second "?".
    const std::string url = base + (base.find('?') == std::string::npos ? "?" : "&") + "q=" + Escaped(name) +
                            "&format=jsonv2&limit=" + std::to_string(MostMatches);
    const std::string host = HostOf(base);
    CPLStringList options = BoundedRequest(std::string("User-Agent: terrain-import/") + ProjectVersion() +
                                               " (terrain-viewer)\r\nAccept: application/json",
                                           MostAnswerBytes);
    // Clears earlier failures, so that GDALReason below can only speak of this request.
    ResetGDALReason();
    CPLHTTPResult* result = CPLHTTPFetch(url.c_str(), options.List());
    // The error text and the body are copied into strings because CPLHTTPDestroyResult frees the
    // buffers they come from.
    const std::string said = result != nullptr && result->pszErrBuf != nullptr ? result->pszErrBuf : "";
    // An error text counts as failure even when the status is 0.
    const bool fetched = result != nullptr && result->nStatus == 0 && said.empty();
    const std::string body = fetched && result->pabyData != nullptr
                                 ? std::string(reinterpret_cast<const char*>(result->pabyData), size_t(result->nDataLen))
                                 : "";
    CPLHTTPDestroyResult(result);
    if (!fetched) {
        *error = "the geocoder " + host + " did not answer: " + PrintableText(HideCredentials(said.empty() ? GDALReason() : said), 1000);
        return false;
    }
    CPLJSONDocument document;
    // A JSON object, such as an error report, is refused here, while an empty list passes and ends
    // as success with no matches.
    if (body.empty() || !document.LoadMemory(body) || document.GetRoot().GetType() != CPLJSONObject::Type::Array) {
        *error = "the geocoder " + host + " did not answer with a list of places";
        return false;
    }
    const CPLJSONArray places = document.GetRoot().ToArray();
    // The cap is checked here too, in case a server ignores the limit asked for. Places passed
    // over do not count towards it.
    for (int i = 0; i < places.Size() && int(matches->size()) < MostMatches; ++i) {
        PlaceMatch match;
        // A rejected place is dropped with its half-filled match, so nothing of it reaches the
        // caller.
        if (!Coordinate(places[i], "lat", &match.latitude) || !Coordinate(places[i], "lon", &match.longitude) ||
            std::fabs(match.latitude) > 90 || std::fabs(match.longitude) > 180)
            continue;  // not a place on Earth: passed over
        match.name = PrintableText(places[i].GetString("display_name", ""));
        if (match.name.empty())
            match.name = PrintableText(name);
        matches->push_back(match);
    }
    return true;
}

std::string DescribeMatch(const PlaceMatch& match) {
    char where[96];
    // The hemisphere letter replaces the sign: -33.8568, 151.2153 prints as "33.8568 S, 151.2153
    // E". Zero counts as N and E.
    std::snprintf(where, sizeof where, "%.4f %c, %.4f %c", std::fabs(match.latitude), match.latitude < 0 ? 'S' : 'N',
                  std::fabs(match.longitude), match.longitude < 0 ? 'W' : 'E');
    return match.name + ": " + where;
}
