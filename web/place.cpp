// The page's places: terrain-import's library (Import, import.h), compiled
// for the browser and run in a Web Worker (web/place-worker.js), so that a
// place made in the page follows the very rules and arithmetic
// `terrain-import --place` does. The worker asks for a place with
// terrain_place_import and receives the import's report as JSON.
//
// This file owns the import's network in the browser. GDAL is built without
// libcurl here, so its two network entry points are given to the browser:
// CPLHTTPFetch (the tile probes) through GDAL's fetch callback, and the
// remote files GDAL opens as /vsicurl/URL through a file system plugin
// installed under that same prefix. Both end in one read of one byte range
// that the worker waits for (GDAL's reads are synchronous): place-worker.js
// streams it and stops past what was asked for, bounded in time, with the
// same retries of server errors and the same words for failures as the
// native network layer, so the import's own messages read the same. Progress (the import's
// progress bars and the bytes read) goes to the page as messages.
#include "cli.h"
#include "fetch.h"
#include "import.h"
#include "output.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_http.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <emscripten/emscripten.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// What GDAL's plugin layer keeps of a remote file: reads in chunks of
// ChunkBytes (a TIFF's directory is read in many small pieces), at most
// CacheBytes of them a file. A read of several chunks not yet kept is one
// request already, so larger chunks save few requests and cost bytes: on a
// 20 km place, 256 KB chunks made 22 requests for 24 and read 15 % more,
// 1 MB chunks 13 requests and 62 % more, for no time gained.
constexpr size_t ChunkBytes = 64 * 1024;
constexpr size_t CacheBytes = 32 << 20;

}  // namespace

// One GET of `url`, for the bytes first..last when first >= 0, in the
// worker, waiting for the answer (Module.pageFetch, in place-worker.js,
// reads it and stops reading past `most` bytes where it can): its HTTP
// status (0 when no answer came, or it broke off), its Content-Range (or
// ""), its body (malloc'd, *bodyLength bytes) and, when it failed, why.
// Bodies larger than `most` bytes are dropped and said so ("Maximum file
// size exceeded", as GDAL's network layer says it). Counts the bytes with
// the page (Module.placeBytes).
EM_JS(int, PageFetch,
      (const char* url, double first, double last, double most, double timeoutMs, char** range,
       unsigned char** body, int* bodyLength, char** error),
      {
          const say = (text, where) => {
              const size = lengthBytesUTF8(text) + 1;
              const at = _malloc(size);
              stringToUTF8(text, at, size);
              HEAPU32[where >> 2] = at;
          };
          const answer = Module.pageFetch(UTF8ToString(url), first, last, most, timeoutMs);
          Module.placeBytes = (Module.placeBytes || 0) + answer.bytes;
          if (Module.onPlaceBytes)
              Module.onPlaceBytes(Module.placeBytes);
          if (answer.error) {
              say(answer.error, error);
              return answer.tooLarge ? answer.status : 0;
          }
          say(answer.range, range);
          const at = _malloc(Math.max(1, answer.data.length));
          HEAPU8.set(answer.data, at);
          HEAPU32[body >> 2] = at;
          HEAP32[bodyLength >> 2] = answer.data.length;
          return answer.status;
      });

namespace {

// One answer of PageFetch, owned.
struct Answer {
    int status = 0;          // 0: none came (error says why)
    std::string range;       // Content-Range
    std::string error;
    unsigned char* body = nullptr;
    int length = 0;
    Answer() = default;
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer() { std::free(body); }
};

double TimeoutMs() {
    return 2000 * std::ceil(NetworkTimeout());
}

// Busy waiting is all a worker without threads has; it is this worker's
// only work meanwhile.
void Wait(double seconds) {
    const double until = emscripten_get_now() + seconds * 1000;
    while (emscripten_get_now() < until) {
    }
}

// GETs the range (first < 0: the whole), trying server errors again as
// the native requests do (TryAgain, RetryWait), up to `attempts` tries.
void Get(const std::string& url, double first, double last, double most, Answer* answer,
         int attempts = RetryAttempts) {
    for (int attempt = 1;; ++attempt) {
        char* range = nullptr;
        char* error = nullptr;
        std::free(answer->body);
        answer->body = nullptr;
        answer->length = 0;
        answer->status = PageFetch(url.c_str(), first, last, most, TimeoutMs(), &range, &answer->body,
                                   &answer->length, &error);
        answer->range = range != nullptr ? range : "";
        answer->error = error != nullptr ? error : "";
        std::free(range);
        std::free(error);
        if (!TryAgain(answer->status, attempt, attempts))
            return;
        Wait(RetryWait(attempt));
    }
}

// The total size in a Content-Range ("bytes 0-0/12345"), or -1.
double TotalOf(const std::string& range) {
    const size_t slash = range.find('/');
    if (slash == std::string::npos)
        return -1;
    char* end = nullptr;
    const double total = std::strtod(range.c_str() + slash + 1, &end);
    return end != range.c_str() + slash + 1 && total >= 0 ? total : -1;
}

// CPLHTTPFetch in the browser: the options the import's probes and the
// geocoder give (HEADERS with a Range, MAX_FILE_SIZE), the answer in the
// form GDAL's own network layer gives it.
CPLHTTPResult* FetchThroughPage(const char* url, CSLConstList options, GDALProgressFunc, void*,
                                CPLHTTPFetchWriteFunc, void*, void*) {
    double first = -1, last = -1;
    const char* headers = CSLFetchNameValue(options, "HEADERS");
    if (headers != nullptr) {
        if (const char* range = std::strstr(headers, "Range: bytes=")) {
            char* end = nullptr;
            first = std::strtod(range + 13, &end);
            last = end != nullptr && *end == '-' ? std::strtod(end + 1, nullptr) : -1;
            if (!(last >= first))
                first = last = -1;
        }
    }
    const char* most = CSLFetchNameValue(options, "MAX_FILE_SIZE");
    // The caller's own retries (the probes try again themselves): MAX_RETRY
    // more attempts, none unless asked.
    const char* retries = CSLFetchNameValue(options, "MAX_RETRY");
    Answer answer;
    Get(url, first, last, most != nullptr ? std::atof(most) : 1e9, &answer,
        1 + (retries != nullptr ? std::max(0, std::atoi(retries)) : 0));
    CPLHTTPResult* result = static_cast<CPLHTTPResult*>(CPLCalloc(1, sizeof(CPLHTTPResult)));
    if (!answer.error.empty() && answer.status == 0) {
        result->nStatus = 1;
        result->pszErrBuf = CPLStrdup(answer.error.c_str());
        return result;
    }
    if (!answer.error.empty()) {  // too large
        result->nStatus = 1;
        result->pszErrBuf = CPLStrdup(answer.error.c_str());
    } else if (answer.status >= 400) {
        result->pszErrBuf = CPLStrdup(CPLSPrintf("HTTP error code : %d", answer.status));
    }
    if (!answer.range.empty())
        result->papszHeaders = CSLSetNameValue(result->papszHeaders, "Content-Range", answer.range.c_str());
    result->nDataLen = answer.length;
    result->nDataAlloc = answer.length + 1;
    result->pabyData = static_cast<GByte*>(CPLMalloc(size_t(answer.length) + 1));
    if (answer.length > 0)
        std::memcpy(result->pabyData, answer.body, size_t(answer.length));
    result->pabyData[answer.length] = 0;
    return result;
}

// A remote file GDAL reads as /vsicurl/URL.
struct RemoteFile {
    std::string url;
    vsi_l_offset size = 0;
    vsi_l_offset position = 0;
    bool end = false;
};

// The file's size from a one-byte range; false (with GDAL's error set as
// its network layer would set it) when it is missing or the server fails.
bool RemoteSize(const std::string& url, vsi_l_offset* size) {
    Answer answer;
    Get(url, 0, 0, 1 << 20, &answer);
    if (answer.status == 0 || !answer.error.empty()) {
        CPLError(CE_Failure, CPLE_FileIO, "%s", answer.error.c_str());
        return false;
    }
    if (answer.status >= 400) {
        CPLError(CE_Failure, CPLE_HttpResponse, "HTTP response code on %s: %d", url.c_str(), answer.status);
        return false;
    }
    CountNetworkBytes(answer.length);
    const double total = answer.status == 206 ? TotalOf(answer.range) : answer.length;
    if (!(total >= 0)) {
        CPLError(CE_Failure, CPLE_FileIO, "%s: the server serves no byte ranges", url.c_str());
        return false;
    }
    *size = vsi_l_offset(total);
    return true;
}

// Only the sources' .tif keys are read, as the native layer is told
// (CPL_VSIL_CURL_ALLOWED_EXTENSIONS): the side files GDAL looks for beside
// a GeoTIFF (.ovr, .msk, .aux.xml) are not asked of the server.
bool Readable(const char* url) {
    const size_t length = std::strlen(url);
    return length > 4 && std::strcmp(url + length - 4, ".tif") == 0;
}

void* OpenRemote(void*, const char* url, const char* access) {
    if (!Readable(url))
        return nullptr;
    if (access == nullptr || std::strchr(access, 'w') != nullptr || std::strchr(access, 'a') != nullptr ||
        std::strchr(access, '+') != nullptr)
        return nullptr;  // read only
    vsi_l_offset size = 0;
    if (!RemoteSize(url, &size))
        return nullptr;
    RemoteFile* file = new RemoteFile;
    file->url = url;
    file->size = size;
    return file;
}

int StatRemote(void*, const char* url, VSIStatBufL* info, int) {
    if (!Readable(url))
        return -1;
    vsi_l_offset size = 0;
    if (!RemoteSize(url, &size))
        return -1;
    std::memset(info, 0, sizeof *info);
    info->st_size = size;
    info->st_mode = S_IFREG | 0444;
    return 0;
}

vsi_l_offset TellRemote(void* handle) {
    return static_cast<RemoteFile*>(handle)->position;
}

int SeekRemote(void* handle, vsi_l_offset offset, int whence) {
    RemoteFile* file = static_cast<RemoteFile*>(handle);
    file->position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? file->position + offset : file->size + offset;
    file->end = false;
    return 0;
}

size_t ReadRemote(void* handle, void* buffer, size_t size, size_t count) {
    RemoteFile* file = static_cast<RemoteFile*>(handle);
    if (size == 0 || count == 0)
        return 0;
    const vsi_l_offset wanted = vsi_l_offset(size) * count;
    const vsi_l_offset left = file->position < file->size ? file->size - file->position : 0;
    const vsi_l_offset n = std::min(wanted, left);
    if (n == 0) {
        file->end = true;
        return 0;
    }
    Answer answer;
    Get(file->url, double(file->position), double(file->position + n - 1), double(n), &answer);
    if (answer.status == 0 || !answer.error.empty() || answer.status >= 400 ||
        (answer.status != 206 && file->position != 0)) {
        if (answer.status == 0 || !answer.error.empty())
            CPLError(CE_Failure, CPLE_FileIO, "%s", answer.error.c_str());
        else
            CPLError(CE_Failure, CPLE_HttpResponse, "HTTP response code on %s: %d", file->url.c_str(),
                     answer.status);
        return 0;
    }
    CountNetworkBytes(answer.length);
    // A server that ignored the range sent the file from its start.
    const size_t got = std::min(size_t(n), size_t(answer.length));
    if (got < n)
        CPLError(CE_Failure, CPLE_FileIO, "HTTP response code on %s: %d (%d bytes of %d)", file->url.c_str(),
                 answer.status, int(got), int(n));
    std::memcpy(buffer, answer.body, got);
    file->position += got;
    file->end = got < wanted;
    return got / size;
}

int EndOfRemote(void* handle) {
    return static_cast<RemoteFile*>(handle)->end ? 1 : 0;
}

int CloseRemote(void* handle) {
    delete static_cast<RemoteFile*>(handle);
    return 0;
}

// The import's progress bars, handed to the page.
void TellPage(const char* label, double fraction, const std::string& note) {
    EM_ASM({
        if (Module.onPlaceProgress)
            Module.onPlaceProgress(UTF8ToString($0), $1, UTF8ToString($2));
    }, label, fraction, note.c_str());
}

// Little-endian fields of a zip's headers.
unsigned ReadLE(const GByte* at, int bytes) {
    unsigned value = 0;
    for (int k = bytes - 1; k >= 0; --k)
        value = value << 8 | at[k];
    return value;
}

void WriteLE16(GByte* at, unsigned value) {
    at[0] = GByte(value & 0xFF);
    at[1] = GByte(value >> 8 & 0xFF);
}

// Dates every entry of the zip at `zipPath` now (the browser's local time,
// as zips keep it): GDAL's zip writer leaves the date 0, which is no date
// (1980-00-00). Walks the central directory from its end record and sets
// the time and date there and in each entry's own header; false when the
// zip is not laid out as expected.
bool DateZip(const char* zipPath) {
    GByte* bytes = nullptr;
    vsi_l_offset size = 0;
    if (!VSIIngestFile(nullptr, zipPath, &bytes, &size, 1 << 30))
        return false;
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    bool ok = local != nullptr && local->tm_year >= 80 && size >= 22;
    const unsigned time = ok ? unsigned(local->tm_hour << 11 | local->tm_min << 5 | local->tm_sec / 2) : 0;
    const unsigned date = ok ? unsigned((local->tm_year - 80) << 9 | (local->tm_mon + 1) << 5 | local->tm_mday) : 0;
    const GByte* end = bytes + size - 22;  // the end record, without a comment
    ok = ok && ReadLE(end, 4) == 0x06054b50;
    const unsigned entries = ok ? ReadLE(end + 10, 2) : 0;
    size_t at = ok ? ReadLE(end + 16, 4) : 0;
    for (unsigned k = 0; ok && k < entries; ++k) {
        ok = at + 46 <= size && ReadLE(bytes + at, 4) == 0x02014b50;
        const size_t localAt = ok ? ReadLE(bytes + at + 42, 4) : 0;
        ok = ok && localAt + 30 <= size && ReadLE(bytes + localAt, 4) == 0x04034b50;
        if (!ok)
            break;
        WriteLE16(bytes + at + 12, time);
        WriteLE16(bytes + at + 14, date);
        WriteLE16(bytes + localAt + 10, time);
        WriteLE16(bytes + localAt + 12, date);
        at += 46 + ReadLE(bytes + at + 28, 2) + ReadLE(bytes + at + 30, 2) + ReadLE(bytes + at + 32, 2);
    }
    if (ok) {
        VSILFILE* file = VSIFOpenL(zipPath, "wb");
        ok = file != nullptr && VSIFWriteL(bytes, 1, size_t(size), file) == size_t(size);
        if (file != nullptr)
            ok = VSIFCloseL(file) == 0 && ok;
    }
    VSIFree(bytes);
    return ok;
}

}  // namespace

extern "C" {

// Gives GDAL's network to the browser; the worker calls it once, before
// the first import.
EMSCRIPTEN_KEEPALIVE void terrain_place_setup() {
    static bool done = false;
    if (done)
        return;
    done = true;
    CPLHTTPSetFetchCallback(FetchThroughPage, nullptr);
    VSIFilesystemPluginCallbacksStruct* callbacks = VSIAllocFilesystemPluginCallbacksStruct();
    callbacks->open = OpenRemote;
    callbacks->stat = StatRemote;
    callbacks->tell = TellRemote;
    callbacks->seek = SeekRemote;
    callbacks->read = ReadRemote;
    callbacks->eof = EndOfRemote;
    callbacks->close = CloseRemote;
    callbacks->nBufferSize = ChunkBytes;
    callbacks->nCacheSize = CacheBytes;
    VSIInstallPluginHandler("/vsicurl/", callbacks);
    VSIFreeFilesystemPluginCallbacksStruct(callbacks);
    ProgressBar::Watcher = TellPage;
    // PROJ's database (coordinate systems), packed with the module.
    const char* const projFolders[] = {"/proj", nullptr};
    OSRSetPROJSearchPaths(projFolders);
}

// Sets a variable of the import's environment (TERRAIN_DEM_URL and the
// like, from the site's sources.json) before a run.
EMSCRIPTEN_KEEPALIVE void terrain_place_setenv(const char* name, const char* value) {
    setenv(name, value, 1);
}

// Makes the place at `latitude`, `longitude` (degrees), the square 2 x
// `radius` km on a side, `size` samples on its longest side (0: the data's
// own resolution), in the folder `out`, and returns the import's report as
// JSON (ReportJson), valid until the next call. What the libraries throw
// unasked is a failure, as terrain-import reports it.
EMSCRIPTEN_KEEPALIVE const char* terrain_place_import(double latitude, double longitude, double radius, int size,
                                                      const char* out) {
    static std::string json;
    ImportRequest request;
    request.placeGiven = request.radiusGiven = true;
    request.latitude = latitude;
    request.longitude = longitude;
    request.radius = radius;
    request.grid.size = size;
    request.out = out;
    ImportReport report;
    try {
        report = Import(request);
    } catch (const std::bad_alloc&) {
        RemoveUnfinished();
        report = ImportReport();
        report.status = 1;
        report.failure = "out of memory making the map of the area";
    } catch (const std::exception& e) {
        RemoveUnfinished();
        report = ImportReport();
        report.status = 1;
        report.failure = std::string("stopped by an error nothing handled: ") + e.what();
    }
    json = ReportJson(report);
    return json.c_str();
}

// Packs the named files of `folder` into the zip `zipPath` (stored under
// their own names, dated now); 1 when written whole, else 0 and no zip.
EMSCRIPTEN_KEEPALIVE int terrain_place_zip(const char* folder, const char* names, const char* zipPath) {
    void* zip = CPLCreateZip(zipPath, nullptr);
    bool ok = zip != nullptr;
    const CPLStringList list(CSLTokenizeString2(names, ",", 0));
    for (int k = 0; ok && k < list.size(); ++k) {
        const std::string path = std::string(folder) + "/" + list[k];
        vsi_l_offset length = 0;
        GByte* bytes = nullptr;
        ok = VSIIngestFile(nullptr, path.c_str(), &bytes, &length, 1 << 30) != 0;
        ok = ok && CPLCreateFileInZip(zip, list[k], nullptr) == CE_None;
        ok = ok && CPLWriteFileInZip(zip, bytes, int(length)) == CE_None;
        ok = ok && CPLCloseFileInZip(zip) == CE_None;
        VSIFree(bytes);
    }
    if (zip != nullptr)
        ok = CPLCloseZip(zip) == CE_None && ok;
    ok = ok && DateZip(zipPath);
    if (!ok)
        VSIUnlink(zipPath);
    return ok ? 1 : 0;
}

}  // extern "C"
