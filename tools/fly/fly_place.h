// terrain-fly --place: what the command line asks for, its folder under
// the cache, and the import that makes it there (fly_place.cpp, the one
// file of terrain-fly that sees the import library).
#pragma once

#include <string>

struct PlaceAsked {
    bool given = false, radiusGiven = false;
    double latitude = 0, longitude = 0;
    double radius = 0;  // --radius's, when radiusGiven; else terrain-import's default
    std::string name;  // a name for the geocoder; "" for coordinates
};

// The place's folder: CACHE/places/LAT_LON_KM (or NAME_KM), "" when the
// cache has no folder.
std::string PlaceFolder(const PlaceAsked& place);
// Makes the place's map pair in `folder` (PlaceFolder's), or finds it made
// before; returns -1 to go on, else the status (the import's failure said
// in one line).
int MakePlace(const PlaceAsked& place, const std::string& folder);
