// A place on Earth for terrain-import --place and --bbox: reading the
// coordinates users write, the square around a point, and the free global
// sources that cover it (Copernicus DEM elevation, ESA WorldCover true-colour
// imagery): their 1-degree tiles' keys, base URLs, resolutions and the
// attribution each requires.
#pragma once

#include <string>
#include <vector>

// An area in degrees, north up. East may exceed 180 when the area crosses
// the antimeridian (west stays within -180..180).
struct Area {
    double west = 0, south = 0, east = 0, north = 0;
};

// The most a place may lie from the equator: beyond it the map's square
// samples and the data's tiles grow too narrow.
constexpr double MostLatitude = 85;
// The radius --place takes by default, and the most it takes (km).
constexpr double DefaultRadius = 10;
constexpr double MostRadius = 2000;
// The least an area may measure either way (metres): a smaller one would
// make a map of a few samples of the data.
constexpr double LeastAreaSide = 100;

// "46.56,7.97", "46.56, 7.97" and "46.56N,7.97E" (also S and W, either
// case): latitude then longitude, in degrees. False for anything else, for
// latitudes beyond +-90 and longitudes beyond +-180.
bool ParseLatLon(const std::string& text, double* latitude, double* longitude);

// What a place's text is, read as ParseLatLon reads it: coordinates, a
// place's name, or coordinates refused.
enum class PlaceText { Coordinates, Name, Refused };
// Reads "LAT,LON" and, where `radius` is not null, perhaps a third number
// ",KM" (left as it was when not given; *radiusGiven says which). Text
// that reads as coordinates (ReadsAsCoordinates) but does not parse is
// Refused, with *why saying why when the numbers are beyond the Earth
// ("latitude 95 is beyond the poles: from -90 to 90"; "" when it is only
// malformed). Text of more than MostPlaceText bytes is Refused unread.
// terrain-import and the page (compiled for it) read places only so.
PlaceText ReadPlaceText(const std::string& text, double* latitude, double* longitude, double* radius,
                        bool* radiusGiven, std::string* why);
constexpr size_t MostPlaceText = 200;
// Whether `text` reads as coordinates rather than a name: at least one
// digit, and nothing but digits, signs, points, commas, semicolons, blanks
// and hemisphere letters (N, S, E, W in either case). Such text is never
// sent to the geocoder: when it does not parse it is a usage error.
bool ReadsAsCoordinates(const std::string& text);
// "WEST,SOUTH,EAST,NORTH" in degrees (blanks after commas allowed); west
// above east means across the antimeridian. False when malformed, beyond
// the Earth, or empty (south not below north, or no width).
bool ParseBox(const std::string& text, Area* area);
// The square 2 x radius km on a side centred on the point, north up (its
// width in degrees grows with the latitude).
Area AreaAround(double latitude, double longitude, double radiusKm);
// The cosine of an angle in degrees by this program's own arithmetic (no
// maths library's): maths libraries differ in the last bit (glibc's and
// the WebAssembly build's in 3% of latitudes), which moved a map's edges
// by a bit and a colour by a level; with this every build places a place's
// map to the bit. Within 4e-16 of the true cosine over the latitudes.
double CosDegrees(double degrees);
// Metres on the ground per degree of latitude.
constexpr double MetresPerDegree = 111194.9;

// One free global source of 1-degree tiles.
struct TileSource {
    const char* what;         // "elevation", "imagery", for messages
    const char* envVariable;  // the variable that overrides the base URL
    const char* defaultBase;  // the bucket, ending in '/'
    double degreesPerSample;  // the finest sample size, north-south
    const char* attribution;  // the notice its licence requires
};
extern const TileSource CopernicusDem30, CopernicusDem90, WorldCoverImagery;

// The source's base URL: its variable when set (a '/' added when missing),
// else its default.
std::string BaseUrl(const TileSource& source);
// The host (and port) in a URL, for messages and the cache's folders.
std::string HostOf(const std::string& url);
// `text` with every URL in it shown safely: no user name or password
// (user:secret@) and no query string (?...), which may carry a key. Every
// URL printed or stored goes through it.
std::string HideCredentials(const std::string& text);
// The cache's folder for a source's base URL, below the cache: the host
// (its port after '_') and then the URL's path, each part reduced to
// letters, digits, '.', '-' and '_' (never "." or ".."), so that two
// mirrors on one host never share entries. "127.0.0.1_8080/dem".
std::string CacheFolderOf(const std::string& baseUrl);

// A tile, by the latitude and longitude of its south-west corner (whole
// degrees, the longitude within -180..179).
struct Tile {
    int latitude = 0, longitude = 0;
};
// Every tile the area touches, north rows first.
std::vector<Tile> TilesOver(const Area& area);
// A tile's key below its source's base URL, as in the real buckets:
// Copernicus_DSM_COG_10_N46_00_E007_00_DEM/Copernicus_DSM_COG_10_N46_00_E007_00_DEM.tif,
// rgbnir/2021/N46/ESA_WorldCover_10m_2021_v200_N46E007_S2RGBNIR.tif.
std::string TileKey(const TileSource& source, const Tile& tile);
// "46.000°N 7.000°E", for messages.
std::string TileName(const Tile& tile);
