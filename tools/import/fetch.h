// The network sources and the cache of terrain-import --place: the parts of
// a tile a map needs, read over HTTP(S) through GDAL's network layer
// (/vsicurl/: only the byte ranges of the Cloud Optimized GeoTIFF that hold
// them, from its overviews when the map is coarser than the data), kept in a
// cache as small GeoTIFFs so that the same place again needs no network.
//
// Cache layout, below CacheFolder(): HOST/KEY-WITHOUT-.tif/ holds
//   head       the tile's size and geotransform (to find its parts offline)
//   missing    the bucket has no such tile (404 or 403: open sea)
//   xF_C_R.tif the part at column C, row R of the tile read F times coarser
// Every entry is written whole under a temporary name and then renamed, so
// a failed or cut transfer never leaves a damaged entry.
#pragma once

#include "place.h"

#include <cpl_string.h>

#include <functional>
#include <string>
#include <vector>

// The one retry policy of our requests, natively and in the page: a server
// error (5xx) is tried again, RetryAttempts tries in all, waiting
// RetryFirstWait seconds before the second and twice as long before each
// one after. GDAL's own network layer is set to the same (StartNetwork).
constexpr int RetryAttempts = 4;
constexpr double RetryFirstWait = 1;
// Whether an answer of HTTP `status` to try `attempt` (from 1) of
// `attempts` is tried again.
inline bool TryAgain(int status, int attempt, int attempts = RetryAttempts) {
    return status >= 500 && attempt < attempts;
}
// The seconds to wait after try `attempt` (from 1) before the next.
inline double RetryWait(int attempt) {
    double wait = RetryFirstWait;
    for (int k = 1; k < attempt; ++k)
        wait *= 2;
    return wait;
}

// Whether this build's GDAL has its network layer; false with the reason.
bool NetworkLayerAvailable(std::string* why);

// The cache's folder: TERRAIN_CACHE, else $XDG_CACHE_HOME/terrain-viewer,
// else ~/.cache/terrain-viewer (on Windows %LOCALAPPDATA%\terrain-viewer).
// Empty when none of those is known.
std::string CacheFolder();

// Seconds a connection may take to open, or a transfer may stall, before it
// is given up: TERRAIN_NETWORK_TIMEOUT (1..600) or 30.
double NetworkTimeout();

// What the fetching took: bytes over the network, bytes found in the cache.
struct FetchTotals {
    double fetched = 0, cached = 0;
    int parts = 0, partsCached = 0;
};

// What a map needs of one tile.
struct TilePart {
    std::vector<std::string> files;  // GeoTIFFs in the cache, on the tile's grid (one grid for them all)
    bool missing = false;            // the source has no such tile (open sea)
    std::vector<std::string> bandNames;  // the tile's band descriptions, lower case ("" where none)
};

// The options every single request of ours carries (CPLHTTPFetch's): the
// connection's and the whole request's deadlines (NetworkTimeout and twice
// it), the slowest transfer kept going (512 bytes a second), at most
// `mostBytes` of answer, no retries of its own, and `headers`
// ("Name: value" lines joined by CR LF).
CPLStringList BoundedRequest(const std::string& headers, int mostBytes);

// Sets GDAL's network options (timeouts, retries, no directory listings)
// once, before the first fetch.
void StartNetwork();

// The part of `tile` of `source` that covers `area` (with a margin of a few
// samples for resampling), at the coarsest level of the file whose samples
// are still no larger than `mapDegrees` (the map's sample size in degrees
// of latitude), from the cache or the network. Missing tiles (404, 403) are
// reported in part->missing, not as failures. On failure returns false
// with "HOST: cause" in *error; nothing half-written is left in the cache.
// `progress` is told the fraction of this tile's parts done.
bool FetchTile(const TileSource& source, const Tile& tile, const Area& area, double mapDegrees, TilePart* part,
               FetchTotals* totals, const std::function<void(double)>& progress, std::string* error);

// Bytes GDAL's network layer has downloaded since the program started.
double NetworkBytes();
// Counts bytes a network layer of another kind downloaded (the page's,
// through the browser), which GDAL's statistics do not see.
void CountNetworkBytes(double bytes);
