// Tiles over the network and the cache that keeps what was read: see
// fetch.h for the layout and the promises.
#include "fetch.h"

#include "gdal_support.h"
#include "geometry.h"
#include "output.h"
#include "text.h"

#include <cpl_http.h>
#include <cpl_json.h>
#include <cpl_vsi.h>
#include <gdal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

// A cached part is at most this many samples on a side, at its level.
constexpr int PartSize = 512;
// The coarsest level read: 32 times the data's sample (overviews beyond it
// hold too few samples to be worth a part of their own).
constexpr int MostFactor = 32;
// The most a probe takes of an answer: it asks for 1 KB, and a server that
// ignores the range, or sends an endless body, is cut off here.
constexpr int MostProbeBytes = 64 * 1024;
// The slowest transfer kept going (bytes a second, over the timeout): a
// server dripping a few bytes a second is given up, not waited on for ever.
constexpr int SlowestBytesPerSecond = 512;
// The largest block a tile may have, in samples: a COG's are 256 to 1024 on
// a side. A file whose one block would decode to gigabytes is refused.
constexpr double MostBlockSamples = 2048.0 * 2048.0;
// The largest tile, samples on a side, and the finest sample, in degrees
// (about 1 cm): the sources' tiles are 1 degree of 1200 to 12000 samples.
constexpr int MostTileSide = 200000;
constexpr double FinestSample = 1e-7;
// Days a "missing" marker holds before the source is asked again.
constexpr double MissingKeptDays = 30;

double probedBytes = 0;  // the probes' bytes, which GDAL's statistics do not count
double otherBytes = 0;   // bytes another network layer counted (CountNetworkBytes)

// A regular file in the cache (a FIFO or a folder in its place is no entry:
// it would block or fail, and is replaced when the entry is written).
bool Exists(const std::string& path, double* size = nullptr) {
    VSIStatBufL info;
    if (VSIStatL(path.c_str(), &info) != 0 || !VSI_ISREG(info.st_mode))
        return false;
    if (size != nullptr)
        *size = double(info.st_size);
    return true;
}

std::string TemporaryName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return path.substr(0, slash + 1) + ".part-" + std::to_string(getpid()) + "-" + path.substr(slash + 1);
}

// Moves a whole temporary file into place (never a half-written entry).
// The new entry stays tracked for the rest of the run: a run that fails
// keeps nothing it fetched, so a faulty source or a wrong URL never leaves
// entries that later runs would trust.
bool Settle(const std::string& temporary, const std::string& path, std::string* error) {
    if (VSIRename(temporary.c_str(), path.c_str()) != 0) {
        *error = path + ": cannot be written into the cache (" + std::strerror(errno) + ")";
        VSIUnlink(temporary.c_str());
        return false;
    }
    TrackFile(path);
    return true;
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
    const std::string temporary = TemporaryName(path);
    TrackFile(temporary);
    VSILFILE* file = VSIFOpenL(temporary.c_str(), "wb");
    bool ok = file != nullptr && VSIFWriteL(text.data(), 1, text.size(), file) == text.size();
    ok = file != nullptr && VSIFCloseL(file) == 0 && ok;
    if (!ok) {
        *error = path + ": cannot be written into the cache (" + std::strerror(errno) + ")";
        VSIUnlink(temporary.c_str());
    } else {
        ok = Settle(temporary, path, error);
    }
    UntrackFile(temporary);
    return ok;
}

// A tile's size and geotransform, as the cache's "head" keeps them.
struct Head {
    int width = 0, height = 0;
    double t[6] = {};
};

bool ReadHead(const std::string& path, Head* head) {
    VSILFILE* file = VSIFOpenL(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char text[512] = {};
    const size_t n = VSIFReadL(text, 1, sizeof text - 1, file);
    VSIFCloseL(file);
    text[n] = '\0';
    Head h;
    const bool read = std::sscanf(text, "%d %d %lf %lf %lf %lf %lf %lf", &h.width, &h.height, &h.t[0], &h.t[1],
                                  &h.t[2], &h.t[3], &h.t[4], &h.t[5]) == 8;
    if (!read || h.width < 1 || h.height < 1 || !(h.t[1] > 0) || !(h.t[5] < 0) || h.t[2] != 0 || h.t[4] != 0)
        return false;  // damaged or of another kind: read again from the source
    *head = h;
    return true;
}

std::string HeadText(const Head& h) {
    char text[512];
    std::snprintf(text, sizeof text, "%d %d %.17g %.17g %.17g %.17g %.17g %.17g\n", h.width, h.height, h.t[0], h.t[1],
                  h.t[2], h.t[3], h.t[4], h.t[5]);
    return text;
}

// The HTTP status in GDAL's message ("HTTP error code : 404"), 0 if none.
int HttpStatus(const char* message) {
    if (message == nullptr)
        return 0;
    const char* at = std::strstr(message, "HTTP error code");
    if (at == nullptr)
        return 0;
    at = std::strpbrk(at, "0123456789");
    return at != nullptr ? std::atoi(at) : 0;
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

// curl's own words for the usual faults, said as a user reads them.
std::string Cause(const std::string& curl) {
    // The network's words may hold anything a server sent: printable only.
    std::string text = curl.empty() ? "no answer" : PrintableText(HideCredentials(curl), 1000);
    for (size_t at; (at = text.find("/vsicurl/")) != std::string::npos;)
        text.erase(at, 9);  // GDAL's name for a remote file: the URL is what users know
    if (text.find("resolve host") != std::string::npos)
        return "unknown host, or no network (" + text + ")";
    if (text.find("onnection refused") != std::string::npos || text.find("connect to server") != std::string::npos)
        return "the connection was refused (" + text + ")";
    // GDAL's network layer says "HTTP response code on URL: N": a success
    // code with too few bytes is a transfer cut short.
    const size_t code = text.find("HTTP response code");
    if (code != std::string::npos) {
        const int status = std::atoi(text.c_str() + text.find_last_of(':') + 1);
        if (status >= 200 && status < 300)
            return "the transfer was cut short (HTTP " + std::to_string(status) + " with too few bytes)";
        if (status > 0)
            return "the server answered HTTP " + std::to_string(status);
    }
    if (text.find("transfer closed") != std::string::npos || text.find("artial file") != std::string::npos ||
        text.find("ecv failure") != std::string::npos)
        return "the transfer was cut short (" + text + ")";
    if (text.find("imed out") != std::string::npos || text.find("too slow") != std::string::npos ||
        text.find("ess than") != std::string::npos)
        return "the server did not answer within " + Seconds(NetworkTimeout()) + " s, or sent under " +
               std::to_string(SlowestBytesPerSecond) + " bytes a second (" + text + ")";
    return text;
}

enum class Probe { Present, Missing, Failed };

// A redirect the answer went through to anything but http or https (its
// Location), empty if none. The tiles are read over http and https only.
std::string ForeignRedirect(const CPLHTTPResult* result) {
    for (char** h = result->papszHeaders; h != nullptr && *h != nullptr; ++h) {
        if (!STARTS_WITH_CI(*h, "Location"))
            continue;
        const char* value = std::strpbrk(*h, ":=");
        value = value != nullptr ? value + 1 : *h;
        while (*value == ' ')
            ++value;
        if (!STARTS_WITH_CI(value, "http://") && !STARTS_WITH_CI(value, "https://") && *value != '/')
            return PrintableText(HideCredentials(value), 1000);
    }
    return "";
}

// Whether the answer's headers show a range was served (206's Content-Range).
bool ServedRange(const CPLHTTPResult* result) {
    for (char** h = result->papszHeaders; h != nullptr && *h != nullptr; ++h)
        if (STARTS_WITH_CI(*h, "Content-Range"))
            return true;
    return false;
}

// Asks for the tile's first bytes: there, missing, or why not. Server
// errors (5xx) are tried again a few times, waiting longer each time. The
// answer is bounded in size, time and speed whatever the server sends, and
// must be a byte range (the tiles are read by ranges, never whole).
Probe ProbeTile(const std::string& url, std::string* cause) {
    CPLStringList options = BoundedRequest("Range: bytes=0-1023", MostProbeBytes);
    for (int attempt = 1;; ++attempt) {
        ResetGDALReason();
        CPLHTTPResult* result = CPLHTTPFetch(url.c_str(), options.List());
        const int status = result != nullptr ? HttpStatus(result->pszErrBuf) : 0;
        const bool failed = result == nullptr || result->nStatus != 0 || status != 0;
        const bool ranged = result != nullptr && ServedRange(result);
        const std::string redirect = result != nullptr ? ForeignRedirect(result) : "";
        const int bytes = result != nullptr ? result->nDataLen : 0;
        const std::string said = result != nullptr && result->pszErrBuf != nullptr ? result->pszErrBuf : "";
        probedBytes += bytes;
        CPLHTTPDestroyResult(result);
        if (!redirect.empty()) {
            *cause = "the server redirects to " + redirect + ": only http and https are read";
            return Probe::Failed;
        }
        if (!failed && ranged && bytes <= 1024)
            return Probe::Present;
        if (!failed) {
            *cause = "the server serves no byte ranges (it answered a request for 1 KB with " +
                     std::string(ranged ? "more" : "the whole file") + "); the tiles are read by ranges";
            return Probe::Failed;
        }
        if (status == 404 || status == 403)
            return Probe::Missing;
        if (TryAgain(status, attempt)) {
            std::this_thread::sleep_for(std::chrono::duration<double>(RetryWait(attempt)));
            continue;
        }
        const std::string reason = said.empty() ? GDALReason() : said;
        *cause = status >= 500 ? "the server failed (HTTP " + std::to_string(status) + ", " +
                                     std::to_string(attempt) + " attempts)"
                 : status != 0 ? "the server answered HTTP " + std::to_string(status)
                 : bytes >= MostProbeBytes || reason.find("exceed") != std::string::npos
                     ? "the server serves no byte ranges (it sent more than " + std::to_string(MostProbeBytes / 1024) +
                           " KB for a request of 1 KB); the tiles are read by ranges"
                     : Cause(reason);
        return Probe::Failed;
    }
}

// The level to read: the largest power of two (up to MostFactor) that
// divides the tile's size and keeps its samples no larger than the map's.
int ChooseFactor(const Head& head, double mapDegrees, double latitude) {
    const double shrink = std::cos(Radians(latitude));
    const double sample = std::max(head.t[1] * shrink, -head.t[5]);
    int f = 1;
    while (f * 2 <= MostFactor && sample * f * 2 <= mapDegrees * 1.001 && head.width % (f * 2) == 0 &&
           head.height % (f * 2) == 0)
        f *= 2;
    return f;
}

// One part read from the open remote tile and written into the cache.
bool ReadPart(GDALDatasetH remote, const std::string& host, const std::string& path, int f, int x0, int y0, int w,
              int h, double* bytesWritten, std::string* error) {
    const int bands = GDALGetRasterCount(remote);
    GDALRasterBandH first = GDALGetRasterBand(remote, 1);
    const GDALDataType type = GDALGetRasterDataType(first);
    const int size = GDALGetDataTypeSizeBytes(type);
    const int bw = w / f, bh = h / f;
    std::vector<unsigned char> buffer;
    try {
        buffer.resize(size_t(bw) * size_t(bh) * size_t(bands) * size_t(size));
    } catch (const std::bad_alloc&) {
        *error = host + ": not enough memory for a part of the tile";
        return false;
    }
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = f > 1 ? GRIORA_Average : GRIORA_NearestNeighbour;
    ResetGDALReason();
    if (GDALDatasetRasterIOEx(remote, GF_Read, x0 * f, y0 * f, w, h, buffer.data(), bw, bh, type, bands, nullptr, 0, 0,
                              0, &extra) != CE_None) {
        // GDAL says what the damaged transfer did to the file (a block it
        // could not decode) more often than what the network did.
        const std::string cause = Cause(GDALReason());
        *error = host + ": " +
                 (cause.compare(0, 4, "the ") == 0 || cause.compare(0, 8, "unknown ") == 0
                      ? cause
                      : "the transfer was cut short or damaged (" + cause + ")");
        return false;
    }
    double t[6];
    GDALGetGeoTransform(remote, t);
    const double part[6] = {t[0] + x0 * f * t[1], t[1] * f, 0, t[3] + y0 * f * t[5], 0, t[5] * f};
    const std::string temporary = TemporaryName(path);
    TrackFile(temporary);
    const char* options[] = {"COMPRESS=DEFLATE", "INTERLEAVE=PIXEL", nullptr};
    GDALDatasetH out = GDALCreate(GDALGetDriverByName("GTiff"), temporary.c_str(), bw, bh, bands, type,
                                  const_cast<char**>(options));
    bool ok = out != nullptr;
    if (ok) {
        GDALSetGeoTransform(out, const_cast<double*>(part));
        if (OGRSpatialReferenceH srs = GDALGetSpatialRef(remote))
            GDALSetSpatialRef(out, srs);
        for (int b = 1; b <= bands && ok; ++b) {
            GDALRasterBandH from = GDALGetRasterBand(remote, b), to = GDALGetRasterBand(out, b);
            int has = 0;
            const double noData = GDALGetRasterNoDataValue(from, &has);
            if (has)
                GDALSetRasterNoDataValue(to, noData);
            GDALSetDescription(to, GDALGetDescription(from));
            GDALSetRasterColorInterpretation(to, GDALGetRasterColorInterpretation(from));
            const char* unit = GDALGetRasterUnitType(from);
            if (unit != nullptr && *unit != '\0')
                GDALSetRasterUnitType(to, unit);
            const double scale = GDALGetRasterScale(from, &has);
            if (has)
                GDALSetRasterScale(to, scale);
            const double offset = GDALGetRasterOffset(from, &has);
            if (has)
                GDALSetRasterOffset(to, offset);
        }
        ok = GDALDatasetRasterIO(out, GF_Write, 0, 0, bw, bh, buffer.data(), bw, bh, type, bands, nullptr, 0, 0, 0) ==
             CE_None;
        CPLErrorReset();
        GDALClose(out);  // flushes: a failed write shows in the error state below
        ok = ok && CPLGetLastErrorType() != CE_Failure;
    }
    if (!ok) {
        *error = path + ": cannot be written into the cache (" + HideCredentials(GDALReason()) + ")";
        VSIUnlink(temporary.c_str());
    } else {
        ok = Settle(temporary, path, error);
        Exists(path, bytesWritten);
    }
    UntrackFile(temporary);
    return ok;
}

// Whether the cache marks the tile as missing from the source. A marker
// older than MissingKeptDays is removed: the source is asked again.
bool MissingMarked(const std::string& path) {
    VSIStatBufL info;
    if (VSIStatL(path.c_str(), &info) != 0 || !VSI_ISREG(info.st_mode))
        return false;
    const double age = double(std::time(nullptr)) - double(info.st_mtime);
    if (age > MissingKeptDays * 86400 || age < -86400) {
        VSIUnlink(path.c_str());
        return false;
    }
    return true;
}

// Whether a band's blocks (and its overviews') are of a size a COG has.
bool BlocksFit(GDALRasterBandH band) {
    int bw = 0, bh = 0;
    GDALGetBlockSize(band, &bw, &bh);
    if (bw < 1 || bh < 1 || double(bw) * double(bh) > MostBlockSamples)
        return false;
    for (int o = 0; o < GDALGetOverviewCount(band); ++o)
        if (GDALRasterBandH overview = GDALGetOverview(band, o); overview != nullptr && !BlocksFit(overview))
            return false;
    return true;
}

// Opens the remote tile as a GeoTIFF and checks that it is one of the
// sources' tiles could be: north up in degrees, of a sensible size and
// sample, with blocks of a COG's size. Its size and geotransform go into
// *head.
bool OpenRemoteTile(const std::string& url, const std::string& host, const std::string& key, Dataset* remote,
                    Head* head, std::string* error) {
    ResetGDALReason();
    remote->handle =
        GDALOpenEx(("/vsicurl/" + url).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, GeoTIFFOnly, nullptr, nullptr);
    Head read;
    if (remote->handle == nullptr || GDALGetGeoTransform(remote->handle, read.t) != CE_None) {
        const std::string cause = Cause(GDALReason());
        *error = host + ": " + (cause.find("HTTP") != std::string::npos || cause.compare(0, 4, "the ") == 0
                                    ? cause + " (reading " + key + ")"
                                    : key + " is not a GeoTIFF tile (" + cause + ")");
        return false;
    }
    read.width = GDALGetRasterXSize(remote->handle);
    read.height = GDALGetRasterYSize(remote->handle);
    if (!(read.t[1] > 0) || !(read.t[5] < 0) || read.t[2] != 0 || read.t[4] != 0) {
        *error = host + ": " + key + " is not a north-up tile in degrees";
        return false;
    }
    const int bands = GDALGetRasterCount(remote->handle);
    if (read.width > MostTileSide || read.height > MostTileSide || read.t[1] < FinestSample ||
        -read.t[5] < FinestSample || read.width * read.t[1] > 10 || -read.height * read.t[5] > 10 || bands < 1 ||
        bands > 8) {
        *error = host + ": " + key + " is not a tile of the kind the source serves (" + std::to_string(read.width) +
                 " x " + std::to_string(read.height) + " samples, " + std::to_string(bands) + " bands)";
        return false;
    }
    if (!BlocksFit(GDALGetRasterBand(remote->handle, 1))) {
        *error = host + ": " + key + " has blocks far larger than a Cloud Optimized GeoTIFF's (over " +
                 std::to_string(int(std::sqrt(MostBlockSamples))) + " x " +
                 std::to_string(int(std::sqrt(MostBlockSamples))) + " samples): refused";
        return false;
    }
    *head = read;
    return true;
}

// Whether a cached part is whole and of the kind wanted: a GeoTIFF of the
// part's size with a geotransform, one band of heights or at least three
// of imagery, every block of which decodes (a part is at most 512 x 512
// samples: reading it whole costs about a millisecond). One that is not is
// removed, to be read again from the source.
bool CachedPartFits(const std::string& path, int width, int height, const TileSource& source) {
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    Dataset part(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, GeoTIFFOnly, nullptr, nullptr));
    double t[6];
    const int bands = part.handle != nullptr ? GDALGetRasterCount(part.handle) : 0;
    bool fits = part.handle != nullptr && GDALGetRasterXSize(part.handle) == width &&
                GDALGetRasterYSize(part.handle) == height &&
                bands >= (&source == &WorldCoverImagery ? 3 : 1) && bands <= 8 &&
                GDALGetGeoTransform(part.handle, t) == CE_None;
    if (fits) {
        std::vector<float> samples(size_t(width) * size_t(height) * size_t(bands));
        fits = GDALDatasetRasterIO(part.handle, GF_Read, 0, 0, width, height, samples.data(), width, height,
                                   GDT_Float32, bands, nullptr, 0, 0, 0) == CE_None;
    }
    if (!fits) {
        GDALClose(part.handle);
        part.handle = nullptr;
        VSIUnlink(path.c_str());
    }
    return fits;
}

}  // namespace

CPLStringList BoundedRequest(const std::string& headers, int mostBytes) {
    const std::string timeout = std::to_string(int(std::ceil(NetworkTimeout())));
    CPLStringList options;
    options.AddNameValue("HEADERS", headers.c_str());
    options.AddNameValue("CONNECTTIMEOUT", timeout.c_str());
    options.AddNameValue("TIMEOUT", std::to_string(2 * int(std::ceil(NetworkTimeout()))).c_str());
    options.AddNameValue("LOW_SPEED_TIME", timeout.c_str());
    options.AddNameValue("LOW_SPEED_LIMIT", std::to_string(SlowestBytesPerSecond).c_str());
    options.AddNameValue("MAX_FILE_SIZE", std::to_string(mostBytes).c_str());
    options.AddNameValue("MAX_RETRY", "0");
    return options;
}

bool NetworkLayerAvailable(std::string* why) {
    char** prefixes = VSIGetFileSystemsPrefixes();
    bool found = false;
    for (char** p = prefixes; p != nullptr && *p != nullptr; ++p)
        found = found || std::strcmp(*p, "/vsicurl/") == 0;
    CSLDestroy(prefixes);
    if (!found)
        *why = "this build's GDAL has no network layer (/vsicurl/), so --place and --bbox cannot read the global "
               "data; import elevation files instead";
    return found;
}

std::string CacheFolder() {
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    if (!variable("TERRAIN_CACHE").empty())
        return variable("TERRAIN_CACHE");
#ifdef _WIN32
    if (!variable("LOCALAPPDATA").empty())
        return variable("LOCALAPPDATA") + "\\terrain-viewer";
#endif
    if (!variable("XDG_CACHE_HOME").empty())
        return variable("XDG_CACHE_HOME") + "/terrain-viewer";
    if (!variable("HOME").empty())
        return variable("HOME") + "/.cache/terrain-viewer";
    return "";
}

double NetworkTimeout() {
    const char* set = std::getenv("TERRAIN_NETWORK_TIMEOUT");
    const double seconds = set != nullptr ? std::atof(set) : 0;
    return seconds >= 1 && seconds <= 600 ? seconds : 30;
}

void StartNetwork() {
    static bool started = false;
    if (started)
        return;
    started = true;
    const std::string timeout = std::to_string(int(std::ceil(NetworkTimeout())));
    // Bounded waits: a dead or stalled server is given up, never waited on
    // for ever. Server errors are tried again, with a growing wait.
    CPLSetConfigOption("GDAL_HTTP_CONNECTTIMEOUT", timeout.c_str());
    CPLSetConfigOption("GDAL_HTTP_LOW_SPEED_TIME", timeout.c_str());
    CPLSetConfigOption("GDAL_HTTP_LOW_SPEED_LIMIT", std::to_string(SlowestBytesPerSecond).c_str());
    // Every request has a deadline of its own, however the server drips.
    CPLSetConfigOption("GDAL_HTTP_TIMEOUT", std::to_string(2 * int(std::ceil(NetworkTimeout()))).c_str());
    // Byte ranges are asked for plainly: no compressed answers, so that a
    // server cannot inflate a small range into gigabytes.
    CPLSetConfigOption("CPL_CURL_GZIP", "NO");
    CPLSetConfigOption("GDAL_HTTP_MAX_RETRY", std::to_string(RetryAttempts - 1).c_str());
    CPLSetConfigOption("GDAL_HTTP_RETRY_DELAY", CPLSPrintf("%g", RetryFirstWait));
    // A bucket has no folder listings to read, and only .tif keys matter.
    CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR");
    CPLSetConfigOption("CPL_VSIL_CURL_ALLOWED_EXTENSIONS", ".tif");
    CPLSetConfigOption("CPL_VSIL_NETWORK_STATS_ENABLED", "YES");
}

void CountNetworkBytes(double bytes) {
    otherBytes += bytes;
}

double NetworkBytes() {
    char* json = VSINetworkStatsGetAsSerializedJSON(nullptr);
    double bytes = probedBytes + otherBytes;
    if (json != nullptr) {
        CPLJSONDocument document;
        if (document.LoadMemory(std::string(json)))
            bytes += double(document.GetRoot().GetLong("methods/GET/downloaded_bytes", 0));
        CPLFree(json);
    }
    return bytes;
}

bool FetchTile(const TileSource& source, const Tile& tile, const Area& area, double mapDegrees, TilePart* part,
               FetchTotals* totals, const std::function<void(double)>& progress, std::string* error) {
    StartNetwork();
    const std::string base = BaseUrl(source), key = TileKey(source, tile), url = base + key;
    const std::string host = HostOf(base);
    const std::string cache = CacheFolder();
    if (cache.empty()) {
        *error = "no folder for the cache: set TERRAIN_CACHE (or HOME)";
        return false;
    }
    const std::string folder = cache + "/" + CacheFolderOf(base) + "/" + key.substr(0, key.size() - 4);
    if (VSIMkdirRecursive(folder.c_str(), 0755) != 0) {
        *error = folder + ": cannot make the cache's folder (" + std::strerror(errno) + ")";
        return false;
    }
    if (MissingMarked(folder + "/missing")) {
        part->missing = true;
        return true;
    }
    Dataset remote;
    Head head;
    // The tile itself, opened at the first part the cache lacks.
    const auto open = [&]() -> bool {
        std::string cause;
        const Probe probe = ProbeTile(url, &cause);
        if (probe == Probe::Failed) {
            *error = host + ": " + cause + " (reading " + key + ")";
            return false;
        }
        if (probe == Probe::Missing) {
            part->missing = true;
            return WriteText(folder + "/missing", "no such tile at " + HideCredentials(url) + "\n", error);
        }
        return OpenRemoteTile(url, host, key, &remote, &head, error) &&
               WriteText(folder + "/head", HeadText(head), error);
    };
    if (!ReadHead(folder + "/head", &head)) {
        if (!open())
            return false;
        if (part->missing)
            return true;
    }
    // The tile's samples over the area, with a margin for the resampling
    // kernel, in samples of the chosen level.
    const double* t = head.t;
    // Longitudes of the tile moved beside the area's across the antimeridian.
    const double shift = area.east > 180 && tile.longitude < area.west - 1 ? 360 : 0;
    const int f = ChooseFactor(head, mapDegrees, (area.south + area.north) / 2);
    const int w = head.width / f, h = head.height / f;
    const double margin = 3;
    // Worked out in doubles and held within the tile before becoming whole
    // numbers (a far area over tiny samples is beyond any int).
    const auto within = [](double v, int most) { return int(std::min(double(most), std::max(0.0, v))); };
    const int x0 = within(std::floor((area.west - shift - t[0]) / (t[1] * f) - margin), w);
    const int x1 = within(std::ceil((area.east - shift - t[0]) / (t[1] * f) + margin), w);
    const int y0 = within(std::floor((t[3] - area.north) / (-t[5] * f) - margin), h);
    const int y1 = within(std::ceil((t[3] - area.south) / (-t[5] * f) + margin), h);
    if (x0 >= x1 || y0 >= y1)
        return true;  // the tile only touches the area
    std::vector<std::array<int, 2>> parts;
    for (int r = y0 / PartSize; r <= (y1 - 1) / PartSize; ++r)
        for (int c = x0 / PartSize; c <= (x1 - 1) / PartSize; ++c)
            parts.push_back({c, r});
    for (size_t k = 0; k < parts.size(); ++k) {
        const int c = parts[k][0], r = parts[k][1];
        const std::string path = folder + "/x" + std::to_string(f) + "_" + std::to_string(c) + "_" +
                                 std::to_string(r) + ".tif";
        const int px = c * PartSize, py = r * PartSize;
        const int pw = std::min(PartSize, w - px), ph = std::min(PartSize, h - py);
        double bytes = 0;
        if (Exists(path, &bytes) && CachedPartFits(path, pw, ph, source)) {
            totals->cached += bytes;
            ++totals->partsCached;
        } else {
            // Absent, or damaged or of another kind: read again from the source.
            if (remote.handle == nullptr && !open())
                return false;
            if (part->missing) {  // gone from the source since the cache was made
                part->files.clear();
                return true;
            }
            if (!ReadPart(remote.handle, host, path, f, px, py, pw * f, ph * f, &bytes, error))
                return false;
            ++totals->parts;
        }
        part->files.push_back(path);
        if (progress)
            progress(double(k + 1) / double(parts.size()));
    }
    totals->fetched = NetworkBytes();
    return true;
}
