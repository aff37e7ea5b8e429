// The track readers behind ReadTrackBytes (track.h), one a format family:
// each fills the points, segments, kind, notes and whether every point has
// an elevation and a time, and stops at limits.mostPoints; the checks common
// to every format (coordinates, heights, times) come after them, in
// track.cpp. False with the reason (without the file's name) in *why.
#pragma once

#include "track.h"

#include <string>

// GPX and KML through GDAL's vector drivers (GPX, LIBKML, KML; no other
// driver is tried). `extension` is the file's, lower case, with its dot.
bool ReadVectorTrack(const std::string& bytes, const std::string& extension, GpsTrack* track,
                     const TrackLimits& limits, std::string* why);

// An IGC flight log: its B records (fixes), dated by its HFDTE record.
bool ReadIgcTrack(const std::string& bytes, GpsTrack* track, const TrackLimits& limits, std::string* why);

// Seconds since 1970-01-01 00:00 UTC of a civil date and time (UTC).
double SecondsOfDate(int year, int month, int day, int hour, int minute, double second);
