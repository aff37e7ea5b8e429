#!/usr/bin/python3
"""terrain-import --place and --bbox against local servers on 127.0.0.1.

The fixtures are small Cloud Optimized GeoTIFFs written with GDAL in the
real buckets' key layout (Copernicus DEM tiles, ESA WorldCover Sentinel-2
imagery), served by lighttpd with byte ranges and an access log; faults
come from a small server of our own (server errors, a transfer cut short,
a server that stalls). No test reaches the internet.

usage: place_test.py TERRAIN_IMPORT [--only CASE]
       place_test.py TERRAIN_IMPORT --windows TERRAIN_IMPORT_EXE
The second form runs the Windows build under wine against the same server
and compares its maps with the Linux build's.
"""
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

import numpy
from osgeo import gdal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from place_fixtures import ground, write_cog, write_dem_tile, write_imagery_tile  # noqa: E402

gdal.UseExceptions()

IMPORT = sys.argv[1]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Lighttpd:
    """lighttpd serving a folder on 127.0.0.1 with byte ranges, logging each request's bytes."""

    def __init__(self, root, work):
        self.port = free_port()
        self.log = os.path.join(work, "access.log")
        conf = os.path.join(work, "lighttpd.conf")
        with open(conf, "w") as f:
            f.write('server.document-root = "%s"\nserver.bind = "127.0.0.1"\nserver.port = %d\n'
                    'server.modules = ("mod_accesslog")\naccesslog.filename = "%s"\n'
                    'accesslog.format = "%%U %%>s %%b"\nserver.errorlog = "%s"\n'
                    'mimetype.assign = (".tif" => "image/tiff")\n'
                    % (root, self.port, self.log, os.path.join(work, "error.log")))
        self.process = subprocess.Popen(["lighttpd", "-D", "-f", conf])
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("lighttpd did not start")

    def url(self, folder):
        return "http://127.0.0.1:%d/%s/" % (self.port, folder)

    def bytes_sent(self):
        """Bytes sent per path, from the access log (the server is stopped
        first: lighttpd writes its log in buffers)."""
        self.stop()
        sent = {}
        if os.path.exists(self.log):
            for line in open(self.log):
                parts = line.split()
                if len(parts) == 3 and parts[2].isdigit():
                    sent[parts[0]] = sent.get(parts[0], 0) + int(parts[2])
        return sent

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()


class LocalServer:
    """An HTTP server of the tests' own on 127.0.0.1 at a free port, served
    on a thread of its own until stopped."""

    def start(self, handler):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self):
        return "http://127.0.0.1:%d/" % self.port

    def stop(self):
        self.server.shutdown()


def answer_range(handler, root):
    """Answers a request for a file below `root` as a server with byte ranges
    does: a 404 without a body, or the status and headers of the range asked
    for (the whole file without one). Returns the bytes to send, or None when
    there are none to send (a 404, a HEAD)."""
    path = os.path.join(root, handler.path.lstrip("/").split("?")[0])
    if not os.path.isfile(path):
        handler.send_response(404)
        handler.send_header("Content-Length", "0")
        handler.end_headers()
        return None
    data = open(path, "rb").read()
    first, last = 0, len(data) - 1
    wanted = handler.headers.get("Range", "")
    if wanted.startswith("bytes="):
        a, b = wanted[6:].split(",")[0].split("-")
        first, last = int(a), min(int(b or last), last)
    handler.send_response(206 if wanted else 200)
    handler.send_header("Content-Length", str(last - first + 1))
    if wanted:
        handler.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))
    handler.end_headers()
    return None if handler.command == "HEAD" else data[first:last + 1]


class FaultServer(LocalServer):
    """A server that fails as real ones do: 'error' answers 500, 'cut' serves
    the files below `root` for its first few requests (the tile's header)
    and then closes every transfer half way, 'stall' accepts and never
    answers."""

    def __init__(self, mode, root=None, whole=3):
        self.mode = mode
        self.requests = 0
        self.whole = whole  # requests served whole before 'cut' cuts
        fault = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                fault.requests += 1
                if fault.mode == "error":
                    self.send_response(500)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif fault.mode == "cut":
                    part = answer_range(self, root)
                    if part is None:
                        return
                    if fault.requests <= fault.whole:
                        self.wfile.write(part)
                    else:
                        self.wfile.write(part[:len(part) // 2])
                        self.wfile.flush()
                        self.connection.shutdown(socket.SHUT_RDWR)
                else:
                    time.sleep(120)

            do_HEAD = do_GET

        self.start(Handler)



class HostileServer(LocalServer):
    """A server made to misbehave, for what the network must never be trusted
    with. Modes: 'vrt' answers every tile with VRT text whose band is a raw
    file on this machine; 'gzip' a 206 whose body is a gzip bomb sent as
    Content-Encoding; 'norange' a 200 with an endless body, whatever the
    Range; 'small' a 200 with a whole file under the 1 KB asked for, whatever
    the Range; 'chunks' endless chunks; 'drip' two bytes a second; 'ftp' a
    redirect to an ftp:// URL; 'late' the files below `root` for the first
    three requests (the probe, the tile's header), then an endless 200;
    'blip' a 403
    for the first request of each path, then the files below `root` as a
    good server serves them."""

    def __init__(self, mode, root=None, secret=None):
        self.mode = mode
        self.seen = set()
        self.served = 0
        hostile = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle(self):
                try:
                    super().handle()
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the client gave up on a hostile answer: as intended

            def send_file(self):
                part = answer_range(self, root)
                if part is not None:
                    self.wfile.write(part)

            def do_GET(self):
                try:
                    self.answer()
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def answer(self):
                mode = hostile.mode
                if mode == "vrt":
                    body = ('<VRTDataset rasterXSize="64" rasterYSize="64"><SRS>EPSG:4326</SRS>'
                            '<GeoTransform>7.0, 0.015625, 0, 47.0, 0, -0.015625</GeoTransform>'
                            '<VRTRasterBand dataType="Byte" band="1" subClass="VRTRawRasterBand">'
                            '<SourceFilename relativetoVRT="0">%s</SourceFilename><ImageOffset>0</ImageOffset>'
                            '<PixelOffset>1</PixelOffset><LineOffset>64</LineOffset></VRTRasterBand></VRTDataset>'
                            % secret).encode()
                    self.send_response(206 if "Range" in self.headers else 200)
                    self.send_header("Content-Length", str(len(body)))
                    if "Range" in self.headers:
                        self.send_header("Content-Range", "bytes 0-%d/%d" % (len(body) - 1, len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                elif mode == "gzip":
                    body = GZIP_BOMB
                    self.send_response(206)
                    self.send_header("Content-Encoding", "gzip")
                    self.send_header("Content-Range", "bytes 0-1023/100000000")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                elif mode == "late" and hostile.served < 3:
                    hostile.served += 1
                    self.send_file()
                elif mode in ("norange", "chunks", "late"):
                    self.send_response(200)
                    if mode == "chunks":
                        self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    block = b"\0" * 65536
                    for _ in range(100000):  # 6.5 GB at most, far beyond any sane answer
                        self.wfile.write((b"%x\r\n" % len(block)) + block + b"\r\n" if mode == "chunks" else block)
                elif mode == "drip":
                    self.send_response(206)
                    self.send_header("Content-Range", "bytes 0-1023/100000000")
                    self.send_header("Content-Length", "1024")
                    self.end_headers()
                    for _ in range(512):
                        self.wfile.write(b"II")
                        self.wfile.flush()
                        time.sleep(1)
                elif mode == "small":
                    body = b"II*\0" + bytes(496)  # a whole file of 500 bytes, under the 1 KB asked for
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                elif mode == "ftp":
                    self.send_response(302)
                    self.send_header("Location", "ftp://127.0.0.1:%d/tile.tif" % free_port())
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif mode == "blip":
                    if self.path not in hostile.seen:
                        hostile.seen.add(self.path)
                        self.send_response(403)
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                    else:
                        self.send_file()

            do_HEAD = do_GET

        self.start(Handler)



class FakeGeocoder(LocalServer):
    """Answers as Nominatim's /search?q=NAME&format=jsonv2 does, from a table
    of names; 'huge' answers an endless list. Records the queries."""

    PLACES = {
        "Matterhorn": [{"display_name": "Matterhorn, Valais, Switzerland", "lat": "46.5", "lon": "7.5",
                        "importance": 0.8}],
        "Springfield": [{"display_name": "Springfield, Illinois, United States", "lat": "46.45", "lon": "7.45"},
                        {"display_name": "Springfield, Massachusetts, United States", "lat": "42.1", "lon": "-72.59"},
                        {"display_name": "Bogus\u0007 place", "lat": "95", "lon": "7"}],
        "Pole": [{"display_name": "North Pole", "lat": "89.9", "lon": "0"}],
        "Numbers": [{"display_name": "A place given in numbers", "lat": 46.48, "lon": 7.52}],
        # C1 controls (CSI, OSC, NEL) and bidirectional overrides, isolates and marks.
        "Hostile": [{"display_name": "Over\u009b31mthe\u009d0;owned\u0007 \u0085hill\u202etxt.exe\u2066\u2069"
                                     "\u200e\u200f\u061c\u202a\u202d\u2028end", "lat": "46.5", "lon": "7.5"}],
    }

    def __init__(self):
        self.queries = []
        geocoder = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                query = urllib.parse.parse_qs(url.query)
                geocoder.queries.append((url.path, query, self.headers.get("User-Agent", "")))
                name = query.get("q", [""])[0]
                if name == "huge":
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.end_headers()
                    try:
                        self.wfile.write(b"[")
                        for _ in range(200000):
                            self.wfile.write(b'{"display_name": "x", "lat": "1", "lon": "1"},' * 100)
                    except (BrokenPipeError, ConnectionResetError):
                        pass
                    return
                body = json.dumps(FakeGeocoder.PLACES.get(name, [])).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.start(Handler)


def gzip_bomb():
    """About 1 MB of gzip that inflates to 1 GB of zeros."""
    import zlib
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = b"\0" * (1 << 20)
    return b"".join(packer.compress(block) for _ in range(1024)) + packer.flush()


GZIP_BOMB = gzip_bomb() if "--only" not in sys.argv or "HostileServers" in sys.argv else b""


class Proxy(LocalServer):
    """A forward HTTP proxy that sends every request for `host` to `target`
    (host:port), byte ranges and all, and counts what it relayed."""

    def __init__(self, target):
        self.relayed = 0
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                request = urllib.request.Request("http://%s%s" % (target, path), method=self.command)
                if "Range" in self.headers:
                    request.add_header("Range", self.headers["Range"])
                try:
                    answer = urllib.request.urlopen(request, timeout=10)
                except urllib.error.HTTPError as failed:
                    answer = failed
                body = answer.read()
                self.send_response(answer.status if hasattr(answer, "status") else answer.code)
                for name in ("Content-Range", "Content-Type", "Accept-Ranges"):
                    if answer.headers.get(name):
                        self.send_header(name, answer.headers[name])
                self.send_header("Content-Length", answer.headers.get("Content-Length", str(len(body))))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)
                    proxy.relayed += 1

            do_HEAD = do_GET

        self.start(Handler)


def run(args, env_extra, timeout=300, program=None):
    env = dict(os.environ)
    for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(name, None)
    env.update(env_extra)
    started = time.time()
    done = subprocess.run((program or [IMPORT]) + args, env=env, capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout + done.stderr, time.time() - started


def run_bounded(args, env_extra, timeout=120):
    """run(), also measuring the program's peak memory (MB) with GNU time (a
    child forked from this process would count this process's memory too):
    status, output, seconds, megabytes. A program still running at
    `timeout` is killed."""
    with tempfile.NamedTemporaryFile() as peak:
        try:
            status, output, seconds = run(args, env_extra, timeout=timeout,
                                          program=["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name, IMPORT])
        except subprocess.TimeoutExpired:
            return -1, "still running after %d s" % timeout, timeout, 0
        text = open(peak.name).read().split()
    return status, output, seconds, float(text[-1]) / 1024 if text else 0


def cache_files(cache):
    return [os.path.join(root, name) for root, _, names in os.walk(cache) for name in names]


def read_png(path):
    ds = gdal.Open(path)
    return numpy.stack([ds.GetRasterBand(b + 1).ReadAsArray() for b in range(ds.RasterCount)])


def figure(output, label):
    for line in output.splitlines():
        at = line.find(label)
        if at >= 0:
            return float(line[at + len(label):].split()[0].rstrip(","))
    raise AssertionError("no '%s' in:\n%s" % (label, output))


class Check:
    def __init__(self):
        self.failures = 0

    def __call__(self, condition, message, output=""):
        if not condition:
            self.failures += 1
            print("FAILED: %s\n%s" % (message, output[-3000:]))


check = Check()
CASES = {}


def case(function):
    CASES[function.__name__] = function
    return function


class Fixture:
    """Fixture tiles, a server, a cache and an output folder of a test's own."""

    def __init__(self, dem=(), imagery=(), glo90=()):
        self.work = tempfile.mkdtemp(prefix="terrain-place-")
        self.root = os.path.join(self.work, "buckets")
        os.makedirs(os.path.join(self.root, "dem"))
        os.makedirs(os.path.join(self.root, "imagery"))
        self.dem_files = [write_dem_tile(self.root, lat, lon) for lat, lon in dem]
        self.glo90_files = [write_dem_tile(self.root, lat, lon, glo90=True) for lat, lon in glo90]
        self.imagery_files = [write_imagery_tile(self.root, lat, lon) for lat, lon in imagery]
        self.server = Lighttpd(self.root, self.work)
        self.cache = os.path.join(self.work, "cache")
        self.out = os.path.join(self.work, "out")

    def env(self, **extra):
        env = {"TERRAIN_DEM_URL": self.server.url("dem"), "TERRAIN_IMAGERY_URL": self.server.url("imagery"),
               "TERRAIN_CACHE": self.cache, "TERRAIN_NETWORK_TIMEOUT": "5"}
        env.update(extra)
        return env

    def close(self):
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)


def map_degrees(output):
    """The map's corners from the summary line 'size: W x H samples, 49.9°N to 50.1°N, ...'."""
    for line in output.splitlines():
        if "size:" in line:
            words = line.replace(",", " ").split()
            numbers = [float(w.rstrip("°NSEW").replace("\u00b0", "").rstrip("NSEW")) * (-1 if w[-1] in "SW" else 1)
                       for w in words if w[-1] in "NSEW" and w[0].isdigit()]
            return numbers  # south, north, west, east
    raise AssertionError("no size line in:\n" + output)


@case
def AcrossTilesAnd50North():
    """A place across four tiles and across 50 degrees north: the heights
    follow the ground without a seam, equal an import of the same tiles from
    disk, only a small part of each file was read, and the attribution is
    written beside the pair."""
    f = Fixture(dem=[(49, 7), (49, 8), (50, 7), (50, 8)])
    try:
        status, output, _ = run(["--place", "50.0,8.0", "--radius", "8", "--size", "256", "--colours", "relief",
                                 "--heights", "200:1000", "--no-dither", "--out", f.out], f.env())
        check(status == 0, "--place across four tiles", output)
        if status != 0:
            return
        heights = read_png(os.path.join(f.out, "Heightmap.png"))[0].astype(float)
        south, north, west, east = map_degrees(output)
        h, w = heights.shape
        lats = north - (numpy.arange(h) + 0.5) * (north - south) / h
        lons = west + (numpy.arange(w) + 0.5) * (east - west) / w
        expected = (ground(lats[:, None], lons[None, :]) - 200) / 800 * 255
        error = numpy.abs(heights - expected)
        check(error.max() <= 1.5, "heights follow the ground within a step (worst %.2f)" % error.max(), output)
        # The same tiles from disk, imported whole: the same heights where the maps meet.
        disk = os.path.join(f.work, "disk")
        status, disk_output, _ = run(f.dem_files + ["--size", "2400", "--heights", "200:1000", "--no-dither",
                                                    "--colours", "relief", "--out", disk], {})
        check(status == 0, "the tiles imported from disk", disk_output)
        whole = read_png(os.path.join(disk, "Heightmap.png"))[0].astype(float)
        ds, dn, dw, de = map_degrees(disk_output)
        rows = ((dn - lats) / (dn - ds) * whole.shape[0] - 0.5).round().astype(int)
        cols = ((lons - dw) / (de - dw) * whole.shape[1] - 0.5).round().astype(int)
        difference = numpy.abs(whole[rows[:, None], cols[None, :]] - heights)
        check(numpy.percentile(difference, 99) <= 1.5, "equal to the disk import (99th percentile %.2f)"
              % numpy.percentile(difference, 99), output)
        # Byte ranges: each file was read only in part.
        sent = f.server.bytes_sent()
        for path in f.dem_files:
            url = "/dem/" + os.path.relpath(path, os.path.join(f.root, "dem"))
            size = os.path.getsize(path)
            check(0 < sent.get(url, 0) < 0.5 * size,
                  "%s: %d of %d bytes fetched" % (url, sent.get(url, 0), size), output)
        attribution = open(os.path.join(f.out, "ATTRIBUTION.txt"), encoding="utf-8").read()
        check("Copernicus DEM GLO-30" in attribution and "Airbus" in attribution, "the attribution file", attribution)
        check("Copernicus DEM GLO-30" in output and "fetched" in output, "the summary names the source", output)
    finally:
        f.close()


@case
def AcrossTheAntimeridian():
    """An area across 180 degrees joins the tiles either side of it without a seam."""
    f = Fixture(dem=[(-17, 179), (-17, -180)])
    try:
        status, output, _ = run(["--bbox", "179.8,-16.6,-179.8,-16.4", "--size", "200", "--heights", "200:1000",
                                 "--no-dither", "--colours", "relief", "--out", f.out], f.env())
        check(status == 0, "--bbox across the antimeridian", output)
        if status != 0:
            return
        heights = read_png(os.path.join(f.out, "Heightmap.png"))[0].astype(float)
        h, w = heights.shape
        lats = -16.4 - (numpy.arange(h) + 0.5) * 0.2 / h
        lons = 179.8 + (numpy.arange(w) + 0.5) * 0.4 / w
        expected = (ground(lats[:, None], numpy.where(lons > 180, lons - 360, lons)[None, :]) - 200) / 800 * 255
        error = numpy.abs(heights - expected)
        check(error.max() <= 1.5, "heights follow the ground across 180 degrees (worst %.2f at %s)"
              % (error.max(), numpy.unravel_index(error.argmax(), error.shape)), output)
    finally:
        f.close()


@case
def CoastWithAMissingOceanTile():
    """A tile the bucket lacks is open sea at 0 m, drawn as water, unless
    GLO-90 has it (then its heights, and its attribution); an area with no
    tile at all is refused."""
    # No tile at 44N 1W: sea. At 45N 1W only GLO-90 has one.
    f = Fixture(dem=[(44, -2), (45, -2)], glo90=[(45, -1)])
    try:
        status, output, _ = run(["--place", "45.0,-1.0", "--radius", "10", "--size", "200", "--colours", "relief",
                                 "--out", f.out], f.env())
        check(status == 0, "a coast with a missing tile", output)
        if status == 0:
            heights = read_png(os.path.join(f.out, "Heightmap.png"))[0]
            albedo = read_png(os.path.join(f.out, "Albedo.png"))
            corner = albedo[:, 190, 190]  # south-east: the missing tile
            check(heights[190, 190] == heights.min(), "the sea lies at the lowest height", output)
            check(corner[2] > corner[0] + 30, "the sea is water-coloured: %s" % corner, output)
            check("1 of them open sea" in output, "the summary says which tiles are sea", output)
            check("1 of them from GLO-90" in output, "the summary says which tile is GLO-90's", output)
            check(heights[10, 190] > heights.min() + 20, "the GLO-90 tile is land, not sea", output)
            attribution = open(os.path.join(f.out, "ATTRIBUTION.txt"), encoding="utf-8").read()
            check("GLO-90" in attribution and "GLO-30" in attribution, "both sources attributed", attribution)
        status, output, _ = run(["--place", "30.5,-40.5", "--radius", "5", "--out", f.out + "2"], f.env())
        check(status == 1 and "no land within" in output, "an area of open sea only is refused", output)
        check(not os.path.exists(f.out + "2"), "nothing written for open sea", output)
    finally:
        f.close()


@case
def OneSeaAtTheHeightTheSummaryStates():
    """Where the data ends inside a tile (no data to the map's edge), the
    water lies at 0 m as the summary says, and terrain.json's step 0 is at
    it: the land's lowest point (over 200 m here) is not taken for the sea."""
    f = Fixture()
    write_dem_tile(f.root, 46, 7, void_east_of=7.6)
    try:
        status, output, _ = run(["--place", "46.5,7.6", "--radius", "3", "--size", "128", "--colours", "relief",
                                 "--no-dither", "--out", f.out], f.env())
        check(status == 0, "a place where the data ends", output)
        if status != 0:
            return
        check("water at 0.0 m" in output, "the summary says the water is at 0 m", output)
        info = open(os.path.join(f.out, "terrain.json")).read()
        step0 = float(info.split('"metres_at_step_0":')[1].split(",")[0])
        check(step0 <= 0.0, "terrain.json's step 0 at the sea, not the lowest land (%.1f m)" % step0, info)
        heights = read_png(os.path.join(f.out, "Heightmap.png"))[0]
        check(heights[:, -1].max() == 0 and heights[:, 0].min() > 10,
              "the sea at step 0, the land above it (%d, %d)" % (heights[:, -1].max(), heights[:, 0].min()), output)
        # The fine heights: the square area a square map, placed where the
        # map lies, the sea at 0 m in true metres, the land as the pair has it.
        fine = gdal.Open(os.path.join(f.out, "Heightmap16.png"))
        band = fine.GetRasterBand(1)
        check(band.DataType == gdal.GDT_UInt16 and (fine.RasterXSize, fine.RasterYSize) == (128, 128),
              "the fine heights, 16-bit, 128 x 128", "%s %d x %d" % (band.DataType, fine.RasterXSize,
                                                                        fine.RasterYSize))
        corner = json.loads(info)["north_west"]
        t = fine.GetGeoTransform()
        check(abs(t[3] + t[5] / 2 - corner[0]) < 1e-6 and abs(t[0] + t[1] / 2 - corner[1]) < 1e-6,
              "the fine heights placed at the map's north-west sample", "%s %s" % (t, corner))
        metres = band.ReadAsArray().astype(float) * band.GetScale() + band.GetOffset()
        step = float(info.split('"metres_per_step":')[1].split(",")[0])
        check(abs(metres[:, -1]).max() < 0.01, "the sea at 0 m in the fine heights (%.3f)" % abs(metres[:, -1]).max(),
              info)
        drawn = step0 + heights.astype(float) * step
        check(abs(metres - drawn).max() <= step / 2 + 0.01, "the fine heights within the pair's rounding (%.2f m)" %
              abs(metres - drawn).max(), info)
    finally:
        f.close()


@case
def ImageryInTrueColour():
    """Forest, field, water and snow reflectances come out as a user
    expects them: green forest, light field, dark blue water, white snow."""
    f = Fixture(dem=[(46, 7)], imagery=[(46, 7)])
    try:
        status, output, _ = run(["--bbox", "7.0,46.4,8.0,46.6", "--size", "400", "--out", f.out], f.env())
        check(status == 0, "--bbox with imagery", output)
        if status != 0:
            return
        albedo = read_png(os.path.join(f.out, "Albedo.png")).astype(int)
        h = albedo.shape[1]
        forest, field, water, snow = [albedo[:, h // 2, x] for x in (50, 150, 250, 350)]
        check(forest[1] > forest[0] and forest[1] > forest[2] and forest[1] < 150, "forest is green: %s" % forest,
              output)
        check(field.min() > forest.max(), "a field is lighter than forest: %s %s" % (field, forest), output)
        check(water[2] > water[0] and water.max() < 140, "water is dark blue: %s" % water, output)
        check(snow.min() > 200, "snow is white: %s" % snow, output)
        attribution = open(os.path.join(f.out, "ATTRIBUTION.txt"), encoding="utf-8").read()
        check("ESA WorldCover" in attribution and "Sentinel" in attribution, "imagery's attribution", attribution)
    finally:
        f.close()


@case
def ImageryWithoutDataIsNoImagery():
    """An imagery tile that is all no-data gives the ramp's colours, not a
    failure, and no message names an internal file."""
    f = Fixture(dem=[(46, 7)])
    write_imagery_tile(f.root, 46, 7, empty=True)
    try:
        status, output, _ = run(["--place", "46.5,7.5", "--radius", "3", "--size", "128", "--out", f.out], f.env())
        check(status == 0, "all no-data imagery: imported with the ramp", output)
        check("/vsimem" not in output and "ESA WorldCover" not in output.split("notice")[0],
              "no internal file named, no colours claimed", output)
    finally:
        f.close()


@case
def CacheServesThePlaceWithTheServerStopped():
    f = Fixture(dem=[(46, 7)], imagery=[(46, 7)])
    try:
        args = ["--place", "46.56N, 7.5E", "--radius", "5", "--size", "256"]
        status, first, _ = run(args + ["--out", f.out], f.env())
        check(status == 0, "the first run", first)
        check(figure(first, "network: ") > 0, "the first run fetched", first)
        f.server.stop()
        status, again, _ = run(args + ["--out", f.out + "2"], f.env())
        check(status == 0, "the same place with the server stopped", again)
        check("network: 0 B fetched" in again, "nothing fetched the second time", again)
        for name in ("Heightmap.png", "Albedo.png", "ATTRIBUTION.txt"):
            check(os.path.exists(os.path.join(f.out + "2", name)) and
                  open(os.path.join(f.out, name), "rb").read() == open(os.path.join(f.out + "2", name), "rb").read(),
                  name + " equal from the cache", again)
    finally:
        f.close()


@case
def NetworkFaultsAreOneLineAndLeaveNothing():
    """Each fault: status 1, one line naming the host and the cause, within
    a bounded time, nothing in --out and nothing damaged in the cache (the
    same place then imports whole from a working server)."""
    f = Fixture(dem=[(46, 7)])
    faults = {mode: FaultServer(mode, os.path.join(f.root, "dem"), whole=0) for mode in ("error", "cut", "stall")}
    late_cut = FaultServer("cut", os.path.join(f.root, "dem"), whole=3)  # the tile opens, then its data is cut
    refused = free_port()
    try:
        cases = [("a server error", faults["error"].url(), "HTTP 500"),
                 ("a transfer cut short", faults["cut"].url(), "cut short"),
                 ("a transfer cut short after the tile opened", late_cut.url(), "cut short"),
                 ("a server that stalls", faults["stall"].url(), "did not answer"),
                 ("a refused connection", "http://127.0.0.1:%d/" % refused, "refused"),
                 ("an unknown host", "http://no-such-host.invalid/", "unknown host")]
        args = ["--place", "46.5,7.5", "--radius", "3", "--size", "128", "--colours", "relief"]
        for what, url, said in cases:
            status, output, seconds = run(args + ["--out", f.out], f.env(TERRAIN_DEM_URL=url), timeout=120)
            lines = [l for l in output.splitlines() if l.strip()]
            check(status == 1, what + ": status 1 (%d)" % status, output)
            check(len(lines) == 1 and lines[0].startswith("terrain-import: ") and said in lines[0],
                  what + ": one line naming the cause", output)
            check(seconds < 60, what + ": given up within a minute (%.0f s)" % seconds, output)
            check(not os.path.exists(f.out), what + ": nothing in --out", output)
        check(faults["error"].requests >= 3, "server errors are tried again (%d requests)" % faults["error"].requests)
        for root, _, files in os.walk(f.cache):
            for name in files:
                check(not name.startswith(".part"), "no temporary left in the cache: " + name)
        status, output, _ = run(args + ["--out", f.out], f.env())
        check(status == 0, "the same place from a working server after the faults", output)
    finally:
        for server in list(faults.values()) + [late_cut]:
            server.stop()
        f.close()


@case
def ProxiesFromTheEnvironment():
    """http_proxy is honoured: the buckets' host does not resolve, and only
    the proxy can reach the tiles."""
    f = Fixture(dem=[(46, 7)])
    proxy = Proxy("127.0.0.1:%d" % f.server.port)
    try:
        status, output, _ = run(["--place", "46.5,7.5", "--radius", "3", "--size", "128", "--colours", "relief",
                                 "--out", f.out],
                                f.env(TERRAIN_DEM_URL="http://bucket.invalid/dem/",
                                      http_proxy="http://127.0.0.1:%d" % proxy.port))
        check(status == 0, "--place through the proxy", output)
        check(proxy.relayed > 0, "the proxy relayed the tile's bytes (%d requests)" % proxy.relayed, output)
    finally:
        proxy.stop()
        f.close()


@case
def BadValuesAreUsageErrors():
    f = Fixture(dem=[(46, 7)])
    try:
        for args, said in [(["--place", "91,0"], "--place"), (["--place", "86,10"], "85"),
                           (["--place", "95,6"], "latitude 95 is beyond the poles"),
                           (["--place", "9.5e1,6"], "latitude 95 is beyond the poles"),
                           (["--place", "46,-190"], "longitude -190 is not on Earth"),
                           (["--place", "46.5N,7.5N"], "--place wants LAT,LON"),
                           (["--place", "-46.5S,7.5"], "--place wants LAT,LON"),
                           (["--place", "4" * 40000 + ",7"], "more than 200 characters"),
                           (["--place", "46,7", "--radius", "0"], "--radius"),
                           (["--place", "46,7", "--radius", "-3"], "--radius"),
                           (["--place", "46;7"], "--place"), (["--place", "-46N,7"], "--place"),
                           (["--place", "46,7", "--radius", "400"], "--size"),
                           (["--bbox", "7,47,8,46"], "--bbox"), (["--radius", "5", "x.tif"], "--radius"),
                           (["--place", "46,7", "x.tif"], "elevation files"),
                           (["--place", "46,7", "--bbox", "7,46,8,47"], "not both"),
                           (["--place", "46,7", "--radius", "1e-9"], "at least 100 m"),
                           (["--bbox", "7,46,7.0000000000001,47"], "at least 100 m"),
                           (["--bbox", "180,0,-180,1"], "at least 100 m")]:
            status, output, _ = run(args + ["--out", f.out], f.env())
            check(status == 2 and said in output, "%s: status 2 and '%s'" % (" ".join(args), said), output)
            check(not os.path.exists(f.out), "nothing written for " + " ".join(args), output)
        # No --out: said before anything is downloaded.
        status, output, _ = run(["--place", "46.5,7.5", "--radius", "2"], f.env())
        check(status == 2 and "--out" in output and not os.path.exists(f.cache),
              "--place without --out: a usage error before any download", output)
        for written in ("46.56,7.5", "46.56, 7.5", "46.56N,7.5E", "46.56n, 7.5e", "4.656e1,7.5"):
            status, output, _ = run(["--place", written, "--radius", "2", "--size", "64", "--colours", "relief",
                                     "--out", f.out], f.env())
            check(status == 0, "'%s' is a place" % written, output)
    finally:
        f.close()


PLACE = ["--place", "46.5,7.5", "--radius", "3", "--size", "128", "--colours", "relief"]


@case
def HostileServers():
    """What a server sends is never trusted: a tile that is VRT text reading a
    file of this machine, a gzip bomb, a 200 with an endless body ignoring
    the range, a 200 with a whole small file ignoring it, endless chunks, a
    server dripping two bytes a second, a
    redirect to ftp:// and endless answers once the tile has opened each
    end in one line and status 1, within a minute and a few hundred MB, with
    nothing written and nothing kept in the cache; the same cache then serves
    a good run."""
    f = Fixture(dem=[(46, 7)])
    secret = os.path.join(f.work, "secret.raw")
    with open(secret, "wb") as out:
        out.write(bytes(range(64)) * 64)
    try:
        for mode, said in [("vrt", "not a GeoTIFF"), ("gzip", "1 KB"), ("norange", "1 KB"), ("chunks", "1 KB"),
                           ("small", "serves no byte ranges (it answered a request for 1 KB with the whole file)"),
                           ("drip", "did not answer"), ("ftp", "only http and https"), ("late", "damaged")]:
            server = HostileServer(mode, root=os.path.join(f.root, "dem"), secret=secret)
            try:
                status, output, seconds, mb = run_bounded(PLACE + ["--out", f.out],
                                                          f.env(TERRAIN_DEM_URL=server.url()), timeout=150)
            finally:
                server.stop()
            lines = [l for l in output.splitlines() if l.strip()]
            check(status == 1, "%s: status 1 (%d)" % (mode, status), output)
            check(len(lines) == 1 and lines[0].startswith("terrain-import: ") and said in lines[0] and
                  "/vsi" not in lines[0], "%s: one line saying '%s', naming no internal file" % (mode, said), output)
            check(seconds < 60, "%s: ended within a minute (%.0f s)" % (mode, seconds), output)
            check(mb < 400, "%s: memory bounded (%.0f MB)" % (mode, mb), output)
            check(not os.path.exists(f.out), "%s: nothing in --out" % mode, output)
            check(cache_files(f.cache) == [], "%s: nothing kept in the cache: %s" % (mode, cache_files(f.cache)))
        status, output, _ = run(PLACE + ["--out", f.out], f.env())
        check(status == 0, "a good run after the hostile servers, with the same cache", output)
    finally:
        f.close()


@case
def BlocksFarBeyondACOGsAreRefused():
    """A small file whose one block would decode to hundreds of megabytes,
    and one of samples far finer than any source's, are refused as such."""
    f = Fixture()
    try:
        name = "Copernicus_DSM_COG_10_N46_00_E007_00_DEM"
        path = os.path.join(f.root, "dem", name, name + ".tif")
        os.makedirs(os.path.dirname(path))
        side = 8192
        mem = gdal.GetDriverByName("MEM").Create("", side, side, 1, gdal.GDT_Float32)
        mem.SetGeoTransform((7, 1.0 / side, 0, 47, 0, -1.0 / side))
        mem.SetProjection("EPSG:4326")
        mem.GetRasterBand(1).Fill(500)
        gdal.Translate(path, mem, format="GTiff", creationOptions=["COMPRESS=DEFLATE", "BLOCKYSIZE=%d" % side])
        status, output, seconds, mb = run_bounded(PLACE + ["--out", f.out], f.env())
        check(status == 1 and "blocks far larger" in output, "a one-block tile is refused", output)
        check(mb < 400, "memory bounded (%.0f MB)" % mb, output)
        check(not os.path.exists(f.out) and cache_files(f.cache) == [], "nothing written or kept", output)
        # Samples a billionth of a degree wide: said, not dropped as "no land".
        tiny = os.path.join(f.root, "dem", name.replace("N46", "N45"), name.replace("N46", "N45") + ".tif")
        write_cog(tiny, numpy.full((64, 64), 500, dtype=numpy.float32), (7.5, 1e-9, 0, 45.5, 0, -1e-9))
        status, output, _, _ = run_bounded(["--place", "45.5,7.5"] + PLACE[2:] + ["--out", f.out], f.env())
        check(status == 1 and "not a tile of the kind" in output and "no land" not in output,
              "a tile of tiny samples is refused as such", output)
    finally:
        f.close()


@case
def TheCacheKeepsNothingFromAFailedRun():
    """A wrong URL (404 everywhere) and a 403 blip leave no 'missing' marks
    that would make the place open sea later; a transfer cut after the
    tile's head leaves no head; damaged parts and a FIFO in a part's place
    are read again from the source."""
    f = Fixture(dem=[(46, 7)])
    blip = HostileServer("blip", root=os.path.join(f.root, "dem"))
    late_cut = FaultServer("cut", os.path.join(f.root, "dem"), whole=3)
    try:
        for what, url in [("a wrong URL", f.server.url("no-such-folder")), ("a 403 blip", blip.url()),
                          ("a transfer cut after the head", late_cut.url())]:
            status, output, _ = run(PLACE + ["--out", f.out], f.env(TERRAIN_DEM_URL=url))
            check(status == 1, what + ": status 1", output)
            check(cache_files(f.cache) == [], what + ": nothing kept in the cache: %s" % cache_files(f.cache))
        status, good, _ = run(PLACE + ["--out", f.out], f.env())
        check(status == 0 and "open sea" not in good, "the right URL afterwards gives land", good)
        first = open(os.path.join(f.out, "Heightmap.png"), "rb").read()
        parts = [p for p in cache_files(f.cache) if p.endswith(".tif")]
        check(len(parts) >= 1, "the good run kept its parts", good)
        with open(parts[0], "r+b") as damaged:
            damaged.truncate(os.path.getsize(parts[0]) // 2)
        if len(parts) > 1:
            os.remove(parts[1])
            os.mkfifo(parts[1])
        status, again, seconds, _ = run_bounded(PLACE + ["--out", f.out + "2"], f.env(), timeout=60)
        check(status == 0 and seconds < 60, "damaged and FIFO parts read again from the source", again)
        if status == 0:
            check(open(os.path.join(f.out + "2", "Heightmap.png"), "rb").read() == first,
                  "the same map from the parts read again", again)
    finally:
        blip.stop()
        late_cut.stop()
        f.close()


@case
def TwoMirrorsOnOneHostAndCredentials():
    """The cache is keyed by the whole source URL: a second mirror on the same
    host at another path is read, not served the first's tiles. A user name
    and password in the URL are never printed or stored."""
    f = Fixture(dem=[(46, 7)])
    write_dem_tile(f.root, 46, 7, folder="dem2", offset=900)
    try:
        ranges = []
        for folder in ("dem", "dem2"):
            status, output, _ = run(PLACE + ["--out", f.out], f.env(TERRAIN_DEM_URL=f.server.url(folder)))
            check(status == 0, folder + ": imported", output)
            ranges.append(figure(output, "the data: "))
        check(abs(ranges[1] - ranges[0] - 900) < 5, "the second mirror's heights, 900 m higher: %s" % ranges)
        url = "http://someone:PASSWORD@127.0.0.1:%d/dem/" % f.server.port
        status, output, _ = run(PLACE + ["--out", f.out + "3"], f.env(TERRAIN_DEM_URL=url,
                                                                      TERRAIN_CACHE=f.cache + "3"))
        check(status == 0 and "PASSWORD" not in output, "a URL with a password: imported, never printed", output)
        stored = [p for p in cache_files(f.cache + "3") if "PASSWORD" in p or b"PASSWORD" in open(p, "rb").read()]
        check(stored == [], "no password in the cache: %s" % stored)
        # A place reaching a tile the source lacks (46 N 8 E: a 404 from
        # GLO-30, then from GLO-90): its "missing" marks name the source
        # without the password either.
        status, output, _ = run(["--place", "46.5,7.99", "--radius", "3", "--size", "128", "--colours", "relief",
                                 "--out", f.out + "5"], f.env(TERRAIN_DEM_URL=url, TERRAIN_CACHE=f.cache + "5"))
        marks = [p for p in cache_files(f.cache + "5") if os.path.basename(p) == "missing"]
        stored = [p for p in cache_files(f.cache + "5") if "PASSWORD" in p or b"PASSWORD" in open(p, "rb").read()]
        check(status == 0 and "PASSWORD" not in output and marks != [],
              "a URL with a password and a tile it lacks: imported, the tile marked missing", output)
        check(stored == [] and all(b"someone@" not in open(p, "rb").read() for p in marks),
              "no password in the missing tile's mark: %s" % stored)
        refused = "http://someone:PASSWORD@127.0.0.1:%d/dem/?key=SECRETKEY" % free_port()
        status, output, _ = run(PLACE + ["--out", f.out + "4"], f.env(TERRAIN_DEM_URL=refused,
                                                                      TERRAIN_CACHE=f.cache + "4"))
        check(status == 1 and "PASSWORD" not in output and "SECRETKEY" not in output,
              "a failure names no password or query", output)
    finally:
        f.close()


@case
def PlacesByName():
    """--place NAME asks the geocoder once (format=jsonv2, a User-Agent of its
    own), prints the place it found, lists the matches of an ambiguous name
    (dropping those that are no place on Earth) and uses the first; no match,
    no geocoder or an endless answer is status 1 in one line; text that
    reads as coordinates never goes to the geocoder."""
    f = Fixture(dem=[(46, 7)])
    geocoder = FakeGeocoder()
    try:
        env = f.env(TERRAIN_GEOCODER_URL=geocoder.url() + "search")
        args = ["--radius", "3", "--size", "128", "--colours", "relief", "--out", f.out]
        status, output, _ = run(["--place", "Matterhorn"] + args, env)
        check(status == 0, "a name is a place", output)
        check("found Matterhorn, Valais, Switzerland: 46.5000 N, 7.5000 E" in output, "the place found is said",
              output)
        check("'Matterhorn' at 46.50000, 7.50000" in output, "the summary names it", output)
        path, query, agent = geocoder.queries[-1]
        check(path == "/search" and query.get("q") == ["Matterhorn"] and query.get("format") == ["jsonv2"] and
              agent.startswith("terrain-import/"), "asked as Nominatim is: %s" % (geocoder.queries[-1],))
        status, output, _ = run(["--place", "Numbers"] + args, env)
        check(status == 0 and "46.4800 N, 7.5200 E" in output, "coordinates given as JSON numbers", output)
        status, output, _ = run(["--place", "Hostile"] + args, env)
        unsafe = [c for c in output if 0x80 <= ord(c) <= 0x9F or ord(c) in (0x61C, 0x200E, 0x200F, 0x2028) or
                  0x202A <= ord(c) <= 0x202E or 0x2066 <= ord(c) <= 0x2069 or c == "\a"]
        check(status == 0 and "found Over31mthe0;owned hilltxt.exe end: 46.5000 N" in output and not unsafe,
              "a name's control and bidirectional characters are never printed: %r" % unsafe, output)
        status, output, _ = run(["--place", "Springfield"] + args, env)
        check(status == 0 and "has 2 matches" in output and "Massachusetts" in output and "\a" not in output,
              "an ambiguous name lists its places on Earth and uses the first", output)
        asked = len(geocoder.queries)
        for name, said in [("Nowhere at all", "no place called 'Nowhere at all'"), ("huge", "geocoder"),
                           ("Pole", "beyond 85")]:
            status, output, seconds, mb = run_bounded(["--place", name] + args[:-1] + [f.out + "2"], env, timeout=120)
            lines = [l for l in output.splitlines() if l.strip() and not l.startswith("terrain-import: found")]
            check(status == 1 and len(lines) == 1 and said in lines[0], "%s: status 1, one line" % name, output)
            check(seconds < 60 and mb < 400, "%s: bounded (%.0f s, %.0f MB)" % (name, seconds, mb), output)
            check(not os.path.exists(f.out + "2"), "%s: nothing written" % name, output)
        status, output, _ = run(["--place", "Matterhorn"] + args,
                                f.env(TERRAIN_GEOCODER_URL="http://127.0.0.1:%d/search" % free_port()))
        check(status == 1 and "geocoder" in output and len(output.strip().splitlines()) == 1,
              "no geocoder: status 1, one line", output)
        for text in ("95,6", "46;7", "-46N,7"):
            status, output, _ = run(["--place", text] + args, env)
            check(status == 2 and "--place" in output, "'%s' reads as coordinates: a usage error" % text, output)
        check(len(geocoder.queries) == asked + 3, "coordinates never went to the geocoder")
    finally:
        geocoder.stop()
        f.close()


def loop_gpx(points=40, lat=46.55, lon=7.95):
    """A walk round a loop near 46.55 N, 7.95 E (or lat, lon) in two segments, with elevations and times, as a
    GPX."""
    rows = []
    for i in range(points):
        if i == points // 2:
            rows.append("</trkseg><trkseg>")
        a = 2 * numpy.pi * i / points
        rows.append('<trkpt lat="%.6f" lon="%.6f"><ele>%.1f</ele><time>2024-05-01T10:%02d:%02dZ</time></trkpt>'
                    % (lat + 0.01 * numpy.sin(a), lon + 0.015 * numpy.cos(a), 900 + 50 * numpy.sin(a),
                       i * 5 // 60, i * 5 % 60))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="place_test" '
            'xmlns="http://www.topografix.com/GPX/1/1">\n<trk><name>loop</name><trkseg>\n%s\n</trkseg></trk></gpx>\n'
            % "\n".join(rows))


def flight_igc(lat0=46.53, lon0=7.93):
    """A paraglider's flight log from 46.53 N, 7.93 E (or lat0, lon0): A record, date, B records climbing from
    1500 m."""
    lines = ["AXXX001 place_test", "HFDTEDATE:010524,01"]
    for i in range(30):
        lat, lon = lat0 + 0.0005 * i, lon0 + 0.0007 * i
        lines.append("B%02d%02d%02d%02d%05dN%03d%05dEA%05d%05d" % (
            11, i // 15, i * 4 % 60, int(lat), round((lat - int(lat)) * 60000), int(lon),
            round((lon - int(lon)) * 60000), 1500 + 3 * i, 1520 + 3 * i))
    return "\r\n".join(lines) + "\r\n"


@case
def TrackMakesTheAreaAroundIt():
    """--track: the map covers the track's extent and the margin on every
    side, and the track is kept beside it, replaced by the next import's."""
    f = Fixture(dem=[(46, 7)])
    try:
        gpx = os.path.join(f.work, "loop.gpx")
        with open(gpx, "w") as out:
            out.write(loop_gpx())
        status, output, _ = run(["--track", gpx, "--margin", "1.5", "--size", "256", "--colours", "relief",
                                 "--out", f.out], f.env())
        check(status == 0, "--track makes the area around a GPX loop", output)
        if status != 0:
            return
        for name in ("Heightmap.png", "Albedo.png", "terrain.json", "ATTRIBUTION.txt"):
            check(os.path.isfile(os.path.join(f.out, name)), name + " beside the map", output)
        kept = os.path.join(f.out, "track.gpx")
        check(os.path.isfile(kept) and open(kept, "rb").read() == open(gpx, "rb").read(),
              "the track kept as it was", output)
        check("track: a GPX track: 40 points in 2 segments" in output and "kept as " + kept in output,
              "the summary says what was kept", output)
        # The map's corners hold the extent (46.54..46.56 N, 7.935..7.965 E)
        # with 1.5 km on every side: 0.0135 degrees north and south, 0.0196
        # east and west at 46.56 N.
        info = json.load(open(os.path.join(f.out, "terrain.json")))
        nw, ne, sw = info["north_west"], info["north_east"], info["south_west"]
        half = info["metres_per_sample"] / 2 / 111194.9  # half a sample, in degrees of latitude
        check(abs(nw[0] - (46.56 + 0.01349)) < 2 * half and abs(sw[0] - (46.54 - 0.01349)) < 2 * half,
              "north and south edges 1.5 km beyond the track (%s, %s)" % (nw, sw), output)
        check(abs(nw[1] - (7.935 - 0.01963)) < 3 * half and abs(ne[1] - (7.965 + 0.01963)) < 3 * half,
              "west and east edges 1.5 km beyond the track (%s, %s)" % (nw, ne), output)
        check(info["metres_per_step"] > 0 and 200 < info["metres_at_step_0"] < 1000, "terrain.json in metres", output)
        # A flight log next: its copy replaces the GPX, and it is a flight.
        igc = os.path.join(f.work, "flight.igc")
        with open(igc, "w", newline="") as out:
            out.write(flight_igc())
        status, output, _ = run(["--track", igc, "--size", "128", "--colours", "relief", "--out", f.out], f.env())
        check(status == 0 and "track: an IGC track: 30 points" in output and "; a flight" in output,
              "--track with an IGC log", output)
        check(os.path.isfile(os.path.join(f.out, "track.igc")) and not os.path.exists(kept),
              "the flight's log kept, the walk's removed", output)
        # An import without a track leaves none beside the new map.
        status, output, _ = run(["--bbox", "7.9,46.5,8.0,46.6", "--size", "128", "--colours", "relief",
                                 "--out", f.out], f.env())
        check(status == 0 and not os.path.exists(os.path.join(f.out, "track.igc")),
              "an import without --track removes the kept one", output)
    finally:
        f.close()


@case
def TrackAcrossTheAntimeridian():
    """A track either side of 180 degrees makes one area across it, the
    narrow way round."""
    f = Fixture(dem=[(-17, 179), (-17, -180)])
    try:
        gpx = os.path.join(f.work, "fiji.gpx")
        with open(gpx, "w") as out:
            out.write('<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><rte>'
                      '<rtept lat="-16.55" lon="179.95"/><rtept lat="-16.5" lon="-179.97"/>'
                      '<rtept lat="-16.45" lon="-179.9"/></rte></gpx>')
        status, output, _ = run(["--track", gpx, "--margin", "1", "--size", "200", "--colours", "relief",
                                 "--out", f.out], f.env())
        check(status == 0, "--track across the antimeridian", output)
        if status != 0:
            return
        info = json.load(open(os.path.join(f.out, "terrain.json")))
        west, east = info["north_west"][1], info["north_east"][1]
        # 179.95 - 0.0094 to -179.9 + 0.0094 (180.1 + 0.0094, as terrain.json keeps its longitudes
        # continuous): about 0.17 degrees wide.
        check(179.93 < west < 179.95 and 180.1 < east < 180.12, "the area from %s to %s" % (west, east), output)
        check(os.path.isfile(os.path.join(f.out, "track.gpx")), "the route kept", output)
    finally:
        f.close()


@case
def BadTracksAreOneLineAndLeaveNothing():
    """A track that cannot be read is one line naming it, status 1, before
    any download and with nothing written; --margin and --track misused are
    usage errors."""
    f = Fixture(dem=[(46, 7)])
    try:
        head = '<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1">'
        cases = [("words.gpx", "not a track at all", "not a track"),
                 ("pole.gpx", head + '<trk><trkseg><trkpt lat="1" lon="2"/><trkpt lat="95" lon="2"/>'
                  '</trkseg></trk></gpx>', "beyond the poles"),
                 ("back.gpx", head + '<trk><trkseg><trkpt lat="46.5" lon="7.5"><time>2024-05-01T10:00:05Z</time>'
                  '</trkpt><trkpt lat="46.6" lon="7.5"><time>2024-05-01T10:00:00Z</time></trkpt>'
                  '</trkseg></trk></gpx>', "times go back"),
                 ("empty.gpx", head + "</gpx>", "no track or route"),
                 ("far.gpx", head + '<trk><trkseg><trkpt lat="87" lon="2"/><trkpt lat="88" lon="2"/>'
                  '</trkseg></trk></gpx>', "85")]
        for name, text, said in cases:
            path = os.path.join(f.work, name)
            with open(path, "w") as out:
                out.write(text)
            status, output, _ = run(["--track", path, "--out", f.out], f.env())
            lines = output.strip().splitlines()
            check(status == 1 and len(lines) == 1 and lines[0].startswith("terrain-import: " + path + ": ")
                  and said in output, "%s: one line, status 1, '%s'" % (name, said), output)
            check(not os.path.exists(f.out) and not os.path.exists(f.cache), name + ": nothing written", output)
        huge = os.path.join(f.work, "huge.gpx")
        with open(huge, "w") as out:
            out.truncate(2 << 30)  # 2 GB, sparse
        status, output, seconds = run(["--track", huge, "--out", f.out], f.env())
        check(status == 1 and "larger than 64 MB" in output and not os.path.exists(f.out),
              "a 2 GB file is refused (%.1f s)" % seconds, output)
        gpx = os.path.join(f.work, "loop.gpx")
        with open(gpx, "w") as out:
            out.write(loop_gpx())
        for args, said in [(["--margin", "2", "--bbox", "7.9,46.5,8.0,46.6"], "--margin goes with --track"),
                           (["--track", gpx, "--margin", "-1"], "--margin wants"),
                           (["--track", gpx, "--margin", "nan"], "--margin wants"),
                           (["--track", gpx, "--bbox", "7.9,46.5,8.0,46.6"], "--track makes the area"),
                           (["--track", gpx, "x.tif"], "--track makes the area")]:
            status, output, _ = run(args + ["--out", f.out], f.env())
            check(status == 2 and said in output, "%s: status 2 and '%s'" % (" ".join(args), said), output)
        status, output, _ = run(["--track", gpx], f.env())
        check(status == 2 and "--out" in output, "--track without --out", output)
        check(not os.path.exists(f.out), "nothing written by the usage errors")
    finally:
        f.close()


def windows(exe):
    """terrain-import.exe under wine: the same maps as Linux's for a place
    across 50 degrees north with imagery, the cache used with the server
    stopped, and a dead server refused with status 1 and nothing written."""
    wine = ["wine", exe]
    f = Fixture(dem=[(49, 7), (50, 7)], imagery=[(49, 7)])
    try:
        args = ["--place", "49.95,7.5", "--radius", "6", "--size", "200"]
        linux_out, windows_out = f.out + "-linux", f.out + "-windows"
        status, output, _ = run(args + ["--out", linux_out], f.env(TERRAIN_CACHE=f.cache + "-linux"))
        check(status == 0, "Linux: --place", output)
        status, output, seconds = run(args + ["--out", windows_out], f.env(), program=wine)
        check(status == 0, "Windows: --place (%.0f s)" % seconds, output)
        if status != 0:
            return
        for name, within in (("Heightmap.png", 2), ("Albedo.png", 2)):
            a = read_png(os.path.join(linux_out, name)).astype(int)
            b = read_png(os.path.join(windows_out, name)).astype(int)
            check(a.shape == b.shape and numpy.abs(a - b).max() <= within,
                  "Windows' %s equals Linux's within %d" % (name, within), output)
        f.server.stop()
        status, again, _ = run(args + ["--out", windows_out + "2"], f.env(), program=wine)
        check(status == 0 and "network: 0 B fetched" in again, "Windows: the same place from the cache", again)
        if status == 0:
            check(open(os.path.join(windows_out, "Heightmap.png"), "rb").read() ==
                  open(os.path.join(windows_out + "2", "Heightmap.png"), "rb").read(), "the same map from the cache")
        status, dead, _ = run(args + ["--out", windows_out + "3"],
                              f.env(TERRAIN_DEM_URL="http://127.0.0.1:%d/" % free_port(),
                                    TERRAIN_CACHE=f.cache + "-empty"), program=wine)
        check(status == 1 and "refused" in dead and not os.path.exists(windows_out + "3"),
              "Windows: a dead server is refused with status 1 and nothing written", dead)
        print("Windows --place: " + [l for l in output.splitlines() if "network:" in l][0].strip())
    finally:
        f.close()


def ride_kml(lat, lon):
    """A ride along a line of 20 points from lat, lon with absolute altitudes, as a KML line string."""
    coordinates = " ".join("%.6f,%.6f,%.1f" % (lon + 0.001 * i, lat + 0.0004 * i, 400 + 2 * i) for i in range(20))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<kml xmlns="http://www.opengis.net/kml/2.2"><Document>'
            '<Placemark><name>ride</name><LineString><altitudeMode>absolute</altitudeMode><coordinates>%s'
            '</coordinates></LineString></Placemark></Document></kml>\n' % coordinates)


def windows_tracks(exe):
    """terrain-import.exe --track under wine: a GPX walk, a KML ride and an IGC
    flight read as Linux reads them, the same maps around them, the track
    kept beside each; a broken GPX refused in the same words."""
    wine = ["wine", exe]
    f = Fixture(dem=[(49, 7), (50, 7)])
    try:
        tracks = [("walk.gpx", loop_gpx(lat=49.95, lon=7.5), "track.gpx", "a GPX track: 40 points in 2 segments"),
                  ("ride.kml", ride_kml(49.9, 7.4), "track.kml", "a KML track: 20 points"),
                  ("flight.igc", flight_igc(49.93, 7.45), "track.igc", "an IGC track: 30 points")]
        for name, text, kept, said in tracks:
            path = os.path.join(f.work, name)
            with open(path, "w", newline="") as out:
                out.write(text)
            args = ["--track", path, "--margin", "1", "--size", "160", "--colours", "relief"]
            outs = {}
            for system, program in (("linux", None), ("windows", wine)):
                out = os.path.join(f.work, system + "-" + name)
                status, output, _ = run(args + ["--out", out], f.env(), program=program)
                check(status == 0 and "track: " + said in output, "%s: --track %s" % (system, name), output)
                line = [l.strip() for l in output.splitlines() if l.strip().startswith("track: ")]
                outs[system] = (out, line[0].replace(out, "DIR") if line else "")
                check(os.path.isfile(os.path.join(out, kept)) and
                      open(os.path.join(out, kept), "rb").read() == open(path, "rb").read(),
                      "%s: %s kept as %s" % (system, name, kept), output)
            check(outs["linux"][1] == outs["windows"][1] and outs["linux"][1],
                  "%s: the same summary (%s; %s)" % (name, outs["linux"][1], outs["windows"][1]))
            for map_name in ("Heightmap.png", "Albedo.png"):
                a = read_png(os.path.join(outs["linux"][0], map_name)).astype(int)
                b = read_png(os.path.join(outs["windows"][0], map_name)).astype(int)
                check(a.shape == b.shape and numpy.abs(a - b).max() <= 2,
                      "%s: Windows' %s equals Linux's within 2" % (name, map_name))
        broken = os.path.join(f.work, "broken.gpx")
        with open(broken, "w") as out:
            out.write('<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>'
                      '<trkpt lat="1" lon="2"/><trkpt lat="95" lon="2"/></trkseg></trk></gpx>')
        said = {}
        for system, program in (("linux", None), ("windows", wine)):
            out = os.path.join(f.work, system + "-broken")
            status, output, _ = run(["--track", broken, "--out", out], f.env(), program=program)
            said[system] = output.replace("\r", "").strip()
            check(status == 1 and "beyond the poles" in output and not os.path.exists(out),
                  "%s: a track beyond the poles is refused" % system, output)
        check(said["linux"] == said["windows"], "the same words: '%s' and '%s'" % (said["linux"], said["windows"]))
        print("Windows --track: GPX, KML and IGC")
    finally:
        f.close()


def verdict():
    """The run's status, said."""
    if check.failures:
        print("%d checks failed" % check.failures)
        return 1
    print("all checks passed")
    return 0


def main():
    if "--windows" in sys.argv:
        windows(sys.argv[sys.argv.index("--windows") + 1])
        windows_tracks(sys.argv[sys.argv.index("--windows") + 1])
        return verdict()
    only = sys.argv[sys.argv.index("--only") + 1] if "--only" in sys.argv else None
    for name, function in CASES.items():
        if only is None or name == only:
            started = time.time()
            function()
            print("%s: %.1f s" % (name, time.time() - started))
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
