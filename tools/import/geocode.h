// Places by name for terrain-import --place: a Nominatim-style geocoder
// (OpenStreetMap's public one by default, TERRAIN_GEOCODER_URL to point at
// another) asked once per import, its answer bounded in size and time and
// checked before use.
#pragma once

#include <string>
#include <vector>

// One place the geocoder found: its name as the geocoder writes it (made
// safe to print by PrintableText: no control or bidirectional characters, at
// most 200 bytes) and where it lies.
struct PlaceMatch {
    std::string name;
    double latitude = 0, longitude = 0;
};

// The most matches asked for and listed.
constexpr int MostMatches = 5;

// The search endpoint: TERRAIN_GEOCODER_URL when set, else OpenStreetMap's
// public Nominatim (https://nominatim.openstreetmap.org/search).
std::string GeocoderUrl();

// Asks the geocoder for `name` (GET URL?q=NAME&format=jsonv2&limit=5, with a
// User-Agent naming this program, as Nominatim's usage policy asks). Fills
// *matches in the geocoder's order (best first; none when it knows no such
// place). False with "HOST: cause" in *error when the geocoder cannot be
// reached or its answer is not a list of places.
bool Geocode(const std::string& name, std::vector<PlaceMatch>* matches, std::string* error);

// "Matterhorn, Valais, Switzerland: 45.9763 N, 7.6586 E".
std::string DescribeMatch(const PlaceMatch& match);
