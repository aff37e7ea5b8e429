// The steps of Import (import.h) that live in files of their own: the
// request checked and an area of the global sources resolved into files
// (import_area.cpp), and the summary written from the report
// (import_report.cpp).
#pragma once

#include "import.h"

#include <string>

namespace importing {

// Sets the report's status and failure; returns false, to return at once.
bool Fail(ImportReport* report, int status, const std::string& failure);

// What can be said wrong with a request before anything is read: no
// folder, no input, an area and files together, an area no map can be made
// of, values beyond their ranges. False with the report's usage error.
// --track's file is read into *track here, and its area made the
// request's (a track that cannot be read, or whose area no map can be made
// of, is the report's failure, status 1).
bool CheckRequest(ImportRequest* request, GpsTrack* track, ImportReport* report);

// --place, --bbox and --track: a named place found (told to request->placeFound),
// the map's size planned, the tiles fetched over the network (or found in
// the cache), and the request's inputs, imagery and sea level set to them.
// False with the report's failure.
bool FetchArea(ImportRequest* request, PlaceData* place, ImportReport* report);

// The report's summary, from its figures and what the request asked.
void Summarise(const ImportRequest& request, ImportReport* report);

}  // namespace importing
