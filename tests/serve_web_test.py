#!/usr/bin/env python3
"""scripts/serve-web.py as a careless or hostile client would use it: links
out of the site, folders, malformed paths, half-sent requests, clients that
leave early. The server runs on 127.0.0.1 at a free port over a site this
test writes; every request stays on this machine. Its forwarding of the
sources and the geocoder runs against sources this test serves on
127.0.0.1 in the buckets' layout, misbehaving as real servers do."""
import http.client
import http.server
import json
import re
import urllib.parse
import os
import select
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts", "serve-web.py")


class ServeWeb(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        site = os.path.join(cls.work.name, "site")
        outside = os.path.join(cls.work.name, "outside")
        os.makedirs(os.path.join(site, "maps"))
        os.makedirs(os.path.join(site, "docs"))
        os.makedirs(outside)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("<title>page</title>")
        with open(os.path.join(site, "docs", "index.html"), "w") as f:
            f.write("docs")
        with open(os.path.join(site, "viewer.wasm"), "wb") as f:
            f.write(b"\0asm")
        with open(os.path.join(outside, "secret.txt"), "w") as f:
            f.write("secret")
        os.symlink("/etc/passwd", os.path.join(site, "passwd"))
        os.symlink(outside, os.path.join(site, "out"))
        os.symlink("index.html", os.path.join(site, "home.html"))  # a link that stays inside
        cls.errors = open(os.path.join(cls.work.name, "stderr"), "w+")
        cls.server = subprocess.Popen([sys.executable, SERVER, "--port", "0", site], stdout=subprocess.PIPE,
                                      stderr=cls.errors, text=True)
        url = cls.server.stdout.readline().strip()
        cls.port = int(url.rsplit(":", 1)[1].strip("/"))
        cls.host = b"127.0.0.1:%d" % cls.port  # the Host a browser sends it

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(timeout=10)
        cls.errors.close()
        cls.work.cleanup()

    def get(self, path, method="GET"):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        connection.putrequest(method, path, skip_accept_encoding=True)
        connection.endheaders()
        response = connection.getresponse()
        body = response.read()
        connection.close()
        return response, body

    def raw(self, data):
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            s.sendall(data)
            return s.recv(4096)

    def whole(self, data):
        """The whole answer to a request sent as raw bytes (the server
        closes the connection after it)."""
        answer = b""
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            s.sendall(data)
            while len(answer) < 1 << 20 and (chunk := s.recv(65536)):
                answer += chunk
        return answer

    def test_files_and_headers(self):
        response, body = self.get("/")
        self.assertEqual(response.status, 200)
        self.assertEqual(body, b"<title>page</title>")
        self.assertEqual(response.getheader("Cross-Origin-Opener-Policy"), "same-origin")
        self.assertEqual(response.getheader("Cross-Origin-Embedder-Policy"), "require-corp")
        response, body = self.get("/viewer.wasm")
        self.assertEqual(response.getheader("Content-Type"), "application/wasm")
        self.assertEqual(self.get("/home.html")[1], b"<title>page</title>")
        self.assertEqual(self.get("/docs/")[1], b"docs")
        self.assertEqual(self.get("/docs")[0].status, 301)

    def test_a_site_without_sources_json_reads_through_the_forwarding(self):
        response, body = self.get("/sources.json")
        self.assertEqual(response.status, 200)
        self.assertEqual(json.loads(body), {"dem": "sources/dem/", "imagery": "sources/imagery/",
                                            "geocoder": "sources/geocoder"})

    def test_only_files_inside_the_site(self):
        cases = [("/passwd", 404), ("/out/secret.txt", 404), ("/out/", 404), ("/maps/", 404),
                 ("/../../etc/passwd", 400), ("/%2e%2e/%2e%2e/etc/passwd", 400), ("/nothing", 404)]
        for path, status in cases:
            with self.subTest(path=path):
                response, body = self.get(path)
                self.assertEqual(response.status, status)
                self.assertNotIn(b"secret", body)
                self.assertNotIn(b"root:", body)
                self.assertNotIn(b"Directory listing", body)

    def test_malformed_paths_are_400(self):
        for path in ["/index.html%00", "/%zz", "/%e9", "/a\\..\\index.html"]:
            with self.subTest(path=path):
                self.assertEqual(self.get(path)[0].status, 400)
        self.assertTrue(self.raw(b"GET /index.html%00 HTTP/1.1\r\nHost: " + self.host + b"\r\n\r\n").startswith(b"HTTP/1.0 400"))

    def test_half_sent_requests_hold_nothing_for_long(self):
        held = []
        for _ in range(150):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=20)
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")  # never finished
            held.append(s)
        time.sleep(1)
        with open(f"/proc/{self.server.pid}/status") as f:
            threads = int(next(line for line in f if line.startswith("Threads:")).split()[1])
        self.assertLessEqual(threads, 40)
        # Within the idle limit the held connections are dropped and the
        # server answers again.
        deadline = time.time() + 25
        status = None
        while time.time() < deadline:
            try:
                status = self.get("/")[0].status
            except (ConnectionError, http.client.HTTPException, OSError):
                status = None
            if status == 200:
                break
            time.sleep(0.5)
        self.assertEqual(status, 200)
        for s in held:
            s.close()

    def test_a_link_swapped_while_serving_never_serves_outside(self):
        """A folder of the site swapped, as fast as it goes, with a link to a
        folder outside holding a file of the same name, while that file is
        asked for: the outside file's bytes never come back (the file opened
        is checked, not the path resolved before the open)."""
        site = os.path.join(self.work.name, "site")
        folder = os.path.join(site, "swapped")
        stash = os.path.join(self.work.name, "stash")
        outside = os.path.join(self.work.name, "outside")
        os.makedirs(folder)
        with open(os.path.join(folder, "secret.txt"), "w") as f:
            f.write("inside")
        stop = threading.Event()

        def flip():
            while not stop.is_set():
                try:
                    os.rename(folder, stash)
                    os.symlink(outside, folder)
                    os.remove(folder)
                    os.rename(stash, folder)
                except OSError:
                    pass

        flippers = [threading.Thread(target=flip)]
        bodies = []

        def ask():
            for _ in range(1000):
                try:
                    response, body = self.get("/swapped/secret.txt")
                    bodies.append((response.status, body))
                except (ConnectionError, http.client.HTTPException, OSError):
                    pass

        askers = [threading.Thread(target=ask) for _ in range(4)]
        for thread in flippers + askers:
            thread.start()
        for thread in askers:
            thread.join()
        stop.set()
        for thread in flippers:
            thread.join()
        if os.path.islink(folder):
            os.remove(folder)
        if os.path.isdir(stash):
            os.rename(stash, folder)
        leaked = sum(b"secret" in body for _, body in bodies)
        self.assertEqual(leaked, 0, "%d of %d answers served the file outside the site" % (leaked, len(bodies)))
        self.assertGreater(sum(status == 200 for status, _ in bodies), 0)  # the inside file, between flips

    def test_dripping_clients_are_cut_at_the_request_deadline(self):
        """Clients sending a byte every two seconds cannot hold the server:
        each is cut within the request's deadline, and a plain client is
        answered meanwhile or soon after."""
        drippers = []
        for _ in range(40):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=30)
            drippers.append(s)
        started = time.time()
        request = b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 20
        cut = set()
        for byte in request:
            for k, s in enumerate(drippers):
                if k in cut:
                    continue
                try:
                    s.sendall(bytes([byte]))
                except OSError:
                    cut.add(k)
            if len(cut) == len(drippers) or time.time() - started > 30:
                break
            time.sleep(2)
        for k, s in enumerate(drippers):
            if k not in cut:
                s.settimeout(0.5)
                try:
                    if s.recv(1) in (b"", b"H"):
                        cut.add(k)  # closed (or answered 503 by the refuser)
                except OSError:
                    cut.add(k)
            s.close()
        self.assertEqual(len(cut), len(drippers), "every dripping client was cut or refused")
        self.assertLess(time.time() - started, 25)
        self.assertEqual(self.get("/")[0].status, 200)

    def test_past_the_cap_every_client_gets_503(self):
        """With every slot held, each further client that sends its request,
        even in pieces, gets a 503 answer, not a reset."""
        held = []
        for _ in range(40):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=20)
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
            held.append(s)
        time.sleep(0.5)
        answers = []
        for _ in range(20):
            with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
                s.sendall(b"GET / HTTP/1.1\r\n")
                time.sleep(0.05)
                s.sendall(b"Host: x\r\n\r\n")
                try:
                    answers.append(s.recv(64))
                except OSError as error:
                    answers.append(repr(error).encode())
        for s in held:
            s.close()
        for answer in answers:
            self.assertTrue(answer.startswith(b"HTTP/1.1 503"), answer)

    def test_clients_that_leave_early_leave_no_traceback(self):
        for _ in range(20):
            with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
                s.sendall(b"GET /viewer.wasm HTTP/1.1\r\nHost: " + self.host + b"\r\n\r\n")
        self.assertEqual(self.get("/")[0].status, 200)
        time.sleep(0.5)
        self.errors.flush()
        self.errors.seek(0)
        self.assertNotIn("Traceback", self.errors.read())

    def test_only_requests_naming_this_server_are_answered(self):
        """A page of another name that reaches 127.0.0.1 (a DNS rebinding
        one) sends its own name in Host: refused, as is a request with no
        Host or two of them; this server's own names with its port are
        answered, and a request of HTTP/1.0 (which has no Host) too."""
        port = b"%d" % self.port
        cases = [
            (b"Host: 127.0.0.1:" + port, b"200"), (b"Host: localhost:" + port, b"200"),
            (b"Host: LOCALHOST:" + port, b"200"), (b"Host: [::1]:" + port, b"200"),
            (b"Host: evil.example", b"421"), (b"Host: evil.example:" + port, b"421"),
            (b"Host: 127.0.0.1", b"421"), (b"Host: 127.0.0.1:1", b"421"),
            (b"Host: localhost.evil.example:" + port, b"421"), (b"Host: 127.0.0.1:" + port + b".evil.example", b"421"),
            (b"Host: 127.0.0.1:" + port + b"@evil.example", b"421"), (b"Host: ", b"421"),
            (b"X-Other: 1", b"400"), (b"Host: 127.0.0.1:" + port + b"\r\nHost: evil.example", b"400"),
        ]
        for header, status in cases:
            with self.subTest(header=header):
                answer = self.whole(b"GET / HTTP/1.1\r\n" + header + b"\r\n\r\n")
                self.assertTrue(answer.startswith(b"HTTP/1.0 " + status), answer[:200])
                if status != b"200":
                    self.assertNotIn(b"<title>page</title>", answer)
        answer = self.whole(b"GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n")
        self.assertIn(b"421 Misdirected Request: this preview answers only to http://127.0.0.1:" + port, answer)
        self.assertTrue(self.whole(b"GET / HTTP/1.0\r\n\r\n").startswith(b"HTTP/1.0 200"))
        # Nor is anything forwarded for such a page.
        answer = self.whole(b"GET /sources/geocoder?q=Alps HTTP/1.1\r\nHost: evil.example\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.0 421"), answer[:200])

    def test_zz_no_traceback_at_all(self):
        self.errors.flush()
        self.errors.seek(0)
        self.assertEqual(self.errors.read(), "")


TILE = bytes(range(256)) * 40  # a tile's bytes (10 KB)
DEM_KEY = "Copernicus_DSM_COG_10_N46_00_E007_00_DEM/Copernicus_DSM_COG_10_N46_00_E007_00_DEM.tif"
DEM90_KEY = "Copernicus_DSM_COG_30_N46_00_E007_00_DEM/Copernicus_DSM_COG_30_N46_00_E007_00_DEM.tif"
IMAGERY_KEY = "rgbnir/2021/N46/ESA_WorldCover_10m_2021_v200_N46E007_S2RGBNIR.tif"


def dem_key(lat):
    name = f"Copernicus_DSM_COG_10_N{lat:02d}_00_E007_00_DEM"
    return f"{name}/{name}.tif"


def start_server(site, environment, errors=None):
    """serve-web.py over the site at a free port: (process, port)."""
    server = subprocess.Popen([sys.executable, SERVER, "--port", "0", site], stdout=subprocess.PIPE,
                              stderr=errors, text=True, env=environment)
    return server, int(server.stdout.readline().strip().rsplit(":", 1)[1].strip("/"))


def stop_server(server):
    server.terminate()
    server.wait(timeout=10)
    server.stdout.close()


def ask(port, path, headers=None, method="GET"):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request(method, path, headers=headers or {})
        response = connection.getresponse()
        return response, response.read()
    finally:
        connection.close()


class QuietServer(http.server.ThreadingHTTPServer):
    """A fixture server that says nothing of clients that leave early
    (serve-web.py gives up on a stalled source, as it should)."""
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


class Source(http.server.BaseHTTPRequestHandler):
    """The sources as this test has them: a tile with byte ranges, and keys
    that misbehave (by their latitude: 47 a 500, 48 a stall, 49 a redirect,
    50 a body too large, 51 missing); the geocoder echoes its query."""
    seen = []  # (time, path) of every request

    def log_message(self, *args):
        pass

    def do_GET(self):
        Source.seen.append((time.monotonic(), self.path))
        path, _, query = self.path.partition("?")
        if path == "/geo/search":
            body = json.dumps([{"lat": "45.9763", "lon": "7.6586", "display_name": "Matterhorn",
                                "query": urllib.parse.parse_qs(query)}]).encode()
            self.answer(200, body, "application/json")
            return
        if "N47" in path:
            self.answer(500, b"busy")
        elif "N48" in path:
            time.sleep(4)
            self.answer(200, TILE)
        elif "N49" in path:
            self.send_response(302)
            self.send_header("Location", "http://example.com/elsewhere.tif")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif "N50" in path:
            self.send_response(200)
            self.send_header("Content-Length", str((64 << 20) + 1))
            self.end_headers()
        elif "N51" in path or not path.endswith(".tif"):
            self.answer(404, b"no such key")
        else:
            found = re.fullmatch(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
            if found:
                start, end = int(found.group(1)), min(int(found.group(2)), len(TILE) - 1)
                self.answer(206, TILE[start:end + 1], extra={"Content-Range": f"bytes {start}-{end}/{len(TILE)}"})
            else:
                self.answer(200, TILE)

    def answer(self, status, body, kind="image/tiff", extra=None):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_HEAD = do_GET


class Forwarding(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        site = os.path.join(cls.work.name, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("<title>page</title>")
        cls.source = QuietServer(("127.0.0.1", 0), Source)
        threading.Thread(target=cls.source.serve_forever, daemon=True).start()
        base = f"http://127.0.0.1:{cls.source.server_address[1]}"
        environment = dict(os.environ, TERRAIN_DEM_URL=base + "/dem/", TERRAIN_IMAGERY_URL=base + "/img/",
                           TERRAIN_GEOCODER_URL=base + "/geo/search", TERRAIN_FORWARD_SECONDS="1")
        cls.errors = open(os.path.join(cls.work.name, "stderr"), "w+")
        cls.server = subprocess.Popen([sys.executable, SERVER, "--port", "0", site], stdout=subprocess.PIPE,
                                      stderr=cls.errors, text=True, env=environment)
        cls.port = int(cls.server.stdout.readline().strip().rsplit(":", 1)[1].strip("/"))

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(timeout=10)
        cls.source.shutdown()
        cls.errors.close()
        cls.work.cleanup()

    def get(self, path, headers=None, method="GET"):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        connection.request(method, path, headers=headers or {})
        response = connection.getresponse()
        body = response.read()
        connection.close()
        return response, body

    def test_byte_ranges_of_both_sources(self):
        response, body = self.get("/sources/dem/" + DEM_KEY, {"Range": "bytes=10-19"})
        self.assertEqual((response.status, body), (206, TILE[10:20]))
        self.assertEqual(response.getheader("Content-Range"), f"bytes 10-19/{len(TILE)}")
        self.assertEqual(response.getheader("Content-Type"), "image/tiff")
        self.assertEqual(response.getheader("Cross-Origin-Resource-Policy"), "same-origin")
        self.assertIn((f"/dem/{DEM_KEY}"), [path for _, path in Source.seen])
        self.assertEqual(self.get("/sources/dem/" + DEM90_KEY)[1], TILE)  # GLO-90's keys below the same mirror
        self.assertEqual(self.get("/sources/imagery/" + IMAGERY_KEY, {"Range": "bytes=0-3"})[1], TILE[:4])
        self.assertEqual(self.get("/sources/imagery/" + IMAGERY_KEY, method="HEAD")[0].status, 200)

    def test_nothing_but_the_sources_keys_is_forwarded(self):
        before = len(Source.seen)
        name = "Copernicus_DSM_COG_10_N46_00_E007_00_DEM"
        cases = [
            ("/sources/dem/../../etc/passwd", {}, 404),
            ("/sources/dem/%2e%2e/secret.tif", {}, 404),
            (f"/sources/dem/{name}/other.tif", {}, 404),  # the key's two names must agree
            (f"/sources/dem/{name}/{name}.tif?x=1", {}, 404),
            ("/sources/dem/http://example.com/" + DEM_KEY, {}, 404),
            ("/sources/dem/" + DEM_KEY.replace("N46", "N046"), {}, 404),
            ("/sources/imagery/" + IMAGERY_KEY.replace("N46E007", "N47E007"), {}, 404),
            ("/sources/other/" + DEM_KEY, {}, 404),
            ("/sources/dem/" + DEM_KEY, {"Range": "bytes=0-1,5-6"}, 416),
            ("/sources/dem/" + DEM_KEY, {"Range": "bytes=9-3"}, 416),
            ("/sources/dem/" + DEM_KEY, {"Range": f"bytes=0-{64 << 20}"}, 416),
            ("/sources/geocoder", {}, 400),
            ("/sources/geocoder?q=Alps&callback=x", {}, 400),
            ("/sources/geocoder?q=Alps&limit=500", {}, 400),
            ("/sources/geocoder?q=a&q=b", {}, 400),
            # Keys that merely start or end like a valid one.
            ("/sources/dem/" + DEM_KEY + "x", {}, 404),
            ("/sources/dem/" + DEM_KEY + "/../../x", {}, 404),
            ("/sources/dem/" + DEM_KEY + "/", {}, 404),
            ("/sources/dem/" + DEM_KEY + ".tif", {}, 404),
            ("/sources/dem/" + DEM_KEY + "%00", {}, 404),
            ("/sources/dem/" + DEM_KEY + "%0d%0aX-Injected:%20y", {}, 404),
            ("/sources/dem/" + DEM_KEY + "%3Fx=1", {}, 404),
            ("/sources/dem/" + DEM_KEY + "#x", {}, 404),
            ("/sources/dem//" + DEM_KEY, {}, 404),
            ("/sources/dem/x" + DEM_KEY, {}, 404),
            ("/sources/dem/" + DEM_KEY.replace(".tif", ".TIF"), {}, 404),
            ("/sources/imagery/" + IMAGERY_KEY + "x", {}, 404),
            ("/sources/imagery/" + IMAGERY_KEY + "/../../../x", {}, 404),
            ("/sources/geocoderx?q=Alps", {}, 404),
            ("/sources/geocoder/../dem/?q=Alps", {}, 404),
            # Digits of other scripts (Arabic-Indic, fullwidth) are no digits here.
            ("/sources/dem/" + DEM_KEY.replace("N46", "N%D9%A4%D9%A6"), {}, 404),
            ("/sources/dem/" + DEM_KEY.replace("E007", "E%EF%BC%90%EF%BC%90%EF%BC%97"), {}, 404),
            ("/sources/imagery/" + IMAGERY_KEY.replace("N46", "N%D9%A4%D9%A6"), {}, 404),
            ("/sources/geocoder?q=Alps&limit=%D9%A5", {}, 400),
            ("/sources/geocoder?q=Alps&limit=%EF%BC%95", {}, 400),
            # A page of another name.
            ("/sources/dem/" + DEM_KEY, {"Host": f"evil.example:{self.port}"}, 421),
            ("/sources/geocoder?q=Alps", {"Host": "evil.example"}, 421),
        ]
        for path, headers, status in cases:
            response, body = self.get(path, headers)
            self.assertEqual(response.status, status, path)
            self.assertTrue(body.startswith(b"%d " % status), body)  # this server's own plain answer
        self.assertEqual(self.get("/sources/dem/" + DEM_KEY, method="POST")[0].status, 501)
        self.assertEqual(Source.seen[before:], [], "a refused request reached the source")

    def test_a_misbehaving_source_gets_a_plain_status(self):
        cases = [(47, 500), (48, 504), (49, 502), (50, 502), (51, 404)]
        for lat, status in cases:
            started = time.monotonic()
            response, _ = self.get("/sources/dem/" + dem_key(lat))
            self.assertEqual(response.status, status, lat)
            self.assertLess(time.monotonic() - started, 3.5, f"N{lat} held the answer")

    def test_a_source_that_is_down(self):
        spare = socket.socket()
        spare.bind(("127.0.0.1", 0))
        port = spare.getsockname()[1]
        spare.close()  # nothing listens there now
        environment = dict(os.environ, TERRAIN_DEM_URL=f"http://127.0.0.1:{port}/dem/")
        server, own = start_server(os.path.join(self.work.name, "site"), environment)
        try:
            response, body = ask(own, "/sources/dem/" + DEM_KEY)
            self.assertEqual(response.status, 502)
            self.assertIn(b"502 Bad Gateway: the source cannot be reached", body)
        finally:
            stop_server(server)

    def test_a_silence_limit_that_is_no_number_is_said(self):
        errors = os.path.join(self.work.name, "limit-stderr")
        with open(errors, "w") as f:
            server, port = start_server(os.path.join(self.work.name, "site"),
                                        dict(os.environ, TERRAIN_FORWARD_SECONDS="soon"), f)
        try:
            self.assertEqual(ask(port, "/")[0].status, 200)
        finally:
            stop_server(server)
        with open(errors) as f:
            self.assertEqual(f.read(), "serve-web: TERRAIN_FORWARD_SECONDS='soon' is no number of seconds from 1 "
                                       "to 50: 20 is used\n")

    def test_mirror_urls_are_joined_to_keys_as_terrain_import_joins_them(self):
        """TERRAIN_DEM_URL and TERRAIN_IMAGERY_URL with or without a slash
        at their end: the key follows a slash either way, as terrain-import
        reads the same values; a geocoder URL with a query of its own gets
        the search after a &."""
        base = f"http://127.0.0.1:{self.source.server_address[1]}"
        for slash in ("", "/"):
            with self.subTest(slash=slash):
                environment = dict(os.environ, TERRAIN_DEM_URL=base + "/mirror/dem" + slash,
                                   TERRAIN_IMAGERY_URL=base + "/img" + slash,
                                   TERRAIN_GEOCODER_URL=base + "/geo/search?countrycodes=ch")
                server, port = start_server(os.path.join(self.work.name, "site"), environment)
                try:
                    before = len(Source.seen)
                    for path in ("/sources/dem/" + DEM_KEY, "/sources/dem/" + DEM90_KEY,
                                 "/sources/imagery/" + IMAGERY_KEY):
                        response, body = ask(port, path, {"Range": "bytes=0-3"})
                        self.assertEqual((response.status, body), (206, TILE[:4]), path)
                    response, body = ask(port, "/sources/geocoder?q=Matterhorn")
                    self.assertEqual(response.status, 200)
                    self.assertEqual(json.loads(body)[0]["query"]["countrycodes"], ["ch"])
                    self.assertEqual([path for _, path in Source.seen[before:]][:3],
                                     ["/mirror/dem/" + DEM_KEY, "/mirror/dem/" + DEM90_KEY, "/img/" + IMAGERY_KEY])
                finally:
                    stop_server(server)

    def test_the_geocoder_is_asked_at_most_once_a_second(self):
        before = len(Source.seen)
        answers = []
        for name in ("Matterhorn", "Mont Blanc"):
            response, body = self.get("/sources/geocoder?" + urllib.parse.urlencode({"q": name, "limit": "5"}))
            self.assertEqual(response.status, 200)
            self.assertEqual(response.getheader("Content-Type"), "application/json")
            answers.append(json.loads(body)[0]["query"])
        self.assertEqual(answers[1], {"q": ["Mont Blanc"], "format": ["jsonv2"], "limit": ["5"]})
        asked = [t for t, path in Source.seen[before:] if path.startswith("/geo/search")]
        self.assertEqual(len(asked), 2)
        self.assertGreaterEqual(asked[1] - asked[0], 0.95)

    def test_zz_no_traceback(self):
        self.errors.flush()
        self.errors.seek(0)
        self.assertNotIn("Traceback", self.errors.read())


BODY = bytes(range(256)) * 4  # a source's answer (1 KiB)
MOST = 64 << 20  # the most serve-web.py forwards of one answer


def head(*lines):
    return b"".join(line + b"\r\n" for line in lines) + b"\r\n"


# What a misbehaving source sends, by the longitude of the elevation key
# asked for (Copernicus_DSM_COG_10_N10_00_E0xx_00_DEM): (what it is, the
# request's headers, the answer's bytes (a generator drips them or sends
# more than fits in memory, a number in it is a pause), the status serve-web.py answers, words of its
# message or the body passed on).
def drip(start, chunks, pause=0.2):
    yield start
    for _ in range(chunks):
        yield pause  # a pause, cut short when serve-web.py closes
        yield b"a"


def endless_without_length():
    yield head(b"HTTP/1.1 200 OK")
    for _ in range(MOST // len(BODY) + 64):  # 64 KiB past the most
        yield BODY


MISBEHAVIOURS = {
    1: ("a whole answer without a length", {}, head(b"HTTP/1.1 200 OK") + BODY, 200, BODY),
    2: ("a whole chunked answer", {}, head(b"HTTP/1.1 200 OK", b"Transfer-Encoding: chunked") +
        b"400\r\n" + BODY + b"\r\n0\r\n\r\n", 200, BODY),
    3: ("chunked and a Content-Length", {}, head(b"HTTP/1.1 200 OK", b"Transfer-Encoding: chunked",
                                                 b"Content-Length: 10") + b"400\r\n" + BODY + b"\r\n0\r\n\r\n",
        502, b"gives its length two ways"),
    4: ("a chunked answer broken half-way", {}, head(b"HTTP/1.1 200 OK", b"Transfer-Encoding: chunked") +
        b"400\r\n" + BODY[:512], 502, b"broke off"),
    5: ("shorter than its length", {}, head(b"HTTP/1.1 200 OK", b"Content-Length: 1024") + BODY[:500],
        502, b"broke off after 500 of its 1024 bytes"),
    6: ("no length, past the most, then a clean close", {}, endless_without_length, 502, b"larger than 64 MiB"),
    7: ("a garbage status line", {}, b"SSH-2.0-OpenSSH_9.2\r\n" + BODY, 502, b"no sound HTTP answer"),
    8: ("over 100 headers", {}, head(b"HTTP/1.1 200 OK", *[b"X-%d: 1" % k for k in range(101)]) + BODY,
        502, b"no sound HTTP answer"),
    9: ("a header line over 64 KB", {}, head(b"HTTP/1.1 200 OK", b"X-Long: " + b"a" * 70000) + BODY,
        502, b"no sound HTTP answer"),
    10: ("a Latin-1 superscript in Content-Length", {}, head(b"HTTP/1.1 200 OK", b"Content-Length: 1\xb2") + BODY,
         502, b"Content-Length is no number"),
    11: ("Arabic-Indic digits in Content-Length", {},
         head(b"HTTP/1.1 200 OK", b"Content-Length: " + "\u0661\u0660".encode()) + BODY, 502,
         b"Content-Length is no number"),
    12: ("two lengths", {}, head(b"HTTP/1.1 200 OK", b"Content-Length: 1024", b"Content-Length: 10") + BODY,
         502, b"more than one Content-Length"),
    13: ("a transfer coding other than chunked", {},
         head(b"HTTP/1.1 200 OK", b"Transfer-Encoding: gzip, chunked") + BODY, 502, b"transfer coding"),
    14: ("a gzip-encoded answer", {}, head(b"HTTP/1.1 200 OK", b"Content-Encoding: gzip", b"Content-Length: 1024")
         + BODY, 502, b"is encoded (gzip)"),
    15: ("101", {}, head(b"HTTP/1.1 101 Switching Protocols", b"Upgrade: websocket") + BODY, 502, b"status 101"),
    16: ("103", {}, head(b"HTTP/1.1 103 Early Hints", b"Link: </x>") + BODY, 502, b"status 103"),
    17: ("600", {}, head(b"HTTP/1.1 600 Odd", b"Content-Length: 1024") + BODY, 502, b"status 600"),
    18: ("999", {}, head(b"HTTP/1.1 999 Odd", b"Content-Length: 1024") + BODY, 502, b"status 999"),
    19: ("304", {}, head(b"HTTP/1.1 304 Not Modified"), 502, b"status 304"),
    20: ("a part of what was asked whole", {}, head(b"HTTP/1.1 206 Partial Content", b"Content-Length: 10",
                                                   b"Content-Range: bytes 0-9/1024") + BODY[:10], 502, b"a part (206)"),
    21: ("other bytes than asked", {"Range": "bytes=0-9"},
         head(b"HTTP/1.1 206 Partial Content", b"Content-Length: 10", b"Content-Range: bytes 5-14/1024") + BODY[5:15],
         502, b"other bytes than those asked for"),
    22: ("a part as asked", {"Range": "bytes=0-9"},
         head(b"HTTP/1.1 206 Partial Content", b"Content-Length: 10", b"Content-Range: bytes 0-9/1024") + BODY[:10],
         206, BODY[:10]),
    23: ("a missing key", {}, head(b"HTTP/1.1 404 Not Found", b"Content-Length: 9") + b"<NoKey/>\n", 404,
         b"404 Not Found: the source's answer"),
    24: ("a busy source", {}, head(b"HTTP/1.1 503 Slow Down", b"Content-Length: 0"), 503,
         b"503 Service Unavailable: the source's answer"),
    25: ("a body dripped", {}, lambda: drip(head(b"HTTP/1.1 200 OK", b"Content-Length: 1000"), 100), 504,
         b"whole answer did not arrive within 4 s"),
    26: ("headers dripped", {}, lambda: drip(b"HTTP/1.1 200 OK\r\nX-Slow: ", 100), 504,
         b"whole answer did not arrive within 4 s"),
    27: ("silent after its headers", {}, lambda: drip(head(b"HTTP/1.1 200 OK", b"Content-Length: 1000"), 1, 30.0),
         504, b"the source was silent for 2 s"),
}


def misbehaving_key(case):
    name = f"Copernicus_DSM_COG_10_N10_00_E{case:03d}_00_DEM"
    return f"/sources/dem/{name}/{name}.tif"


class Misbehaving(socketserver.BaseRequestHandler):
    """A source that reads the request, sends the raw bytes of the case its
    key names, then closes cleanly. It counts the connections it has open."""
    lock = threading.Lock()
    open_now = 0

    def handle(self):
        with Misbehaving.lock:
            Misbehaving.open_now += 1
        try:
            self.request.settimeout(10)
            if isinstance(self.request, ssl.SSLSocket):
                self.request.do_handshake()
            request = b""
            while b"\r\n\r\n" not in request and len(request) < 65536:
                chunk = self.request.recv(4096)
                if not chunk:
                    return
                request += chunk
            found = re.search(rb"_E(\d{3})_00_DEM\.tif", request)
            answer = MISBEHAVIOURS[int(found.group(1))][2] if found else head(b"HTTP/1.1 400 Bad Request")
            for piece in answer() if callable(answer) else [answer]:
                if isinstance(piece, float):
                    if select.select([self.request], [], [], piece)[0] and not self.request.recv(4096):
                        return  # serve-web.py closed
                else:
                    self.request.sendall(piece)
            self.request.shutdown(socket.SHUT_WR)
            self.request.settimeout(5)
            while self.request.recv(4096):  # until serve-web.py closes too
                pass
        except OSError:
            pass  # serve-web.py gave up on it, as it should
        finally:
            with Misbehaving.lock:
                Misbehaving.open_now -= 1


class MisbehavingSources(unittest.TestCase):
    """serve-web.py's forwarding before sources that misbehave at the level
    of bytes: whatever they send, the page gets a whole answer or a plain
    status with its reason, in bounded time, and nothing stays behind (no
    thread, no connection, no temporary file)."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        site = os.path.join(cls.work.name, "site")
        cls.temporary = os.path.join(cls.work.name, "tmp")
        os.makedirs(site)
        os.makedirs(cls.temporary)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("<title>page</title>")
        cls.source = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Misbehaving)
        cls.source.daemon_threads = True
        threading.Thread(target=cls.source.serve_forever, daemon=True).start()
        environment = dict(os.environ, TERRAIN_DEM_URL=f"http://127.0.0.1:{cls.source.server_address[1]}/dem",
                           TERRAIN_FORWARD_SECONDS="2", TMPDIR=cls.temporary)
        cls.errors = open(os.path.join(cls.work.name, "stderr"), "w+")
        cls.server, cls.port = start_server(site, environment, cls.errors)

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.server)
        cls.source.shutdown()
        cls.source.server_close()
        cls.errors.close()
        cls.work.cleanup()

    def threads(self):
        with open(f"/proc/{self.server.pid}/status") as f:
            return int(next(line for line in f if line.startswith("Threads:")).split()[1])

    def assert_nothing_kept(self, threads):
        """Within a few seconds the source's connections are closed and the
        server runs no more threads than before; it holds no temporary
        file, and never held one with a name."""
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline and (Misbehaving.open_now or self.threads() > threads):
            time.sleep(0.1)
        self.assertEqual(Misbehaving.open_now, 0, "a source's connection was kept")
        self.assertLessEqual(self.threads(), threads)
        held = [os.readlink(f"/proc/{self.server.pid}/fd/{fd}") for fd in os.listdir(f"/proc/{self.server.pid}/fd")]
        self.assertEqual([name for name in held if name.startswith(self.temporary)], [])
        self.assertEqual(os.listdir(self.temporary), [])

    def test_each_answer_is_whole_or_a_plain_status(self):
        threads = self.threads()
        for case, (what, headers, _, status, words) in MISBEHAVIOURS.items():
            with self.subTest(case=what):
                started = time.monotonic()
                response, body = ask(self.port, misbehaving_key(case), headers)
                seconds = time.monotonic() - started
                self.assertEqual(response.status, status, body[:200])
                if status in (200, 206):
                    self.assertEqual(body, words)
                    self.assertEqual(response.getheader("Content-Length"), str(len(words)))
                else:
                    self.assertIn(words, body)
                    self.assertTrue(body.startswith(b"%d " % status), body[:200])
                # 4 s is the deadline of the whole exchange (twice the 2 s silence).
                self.assertLess(seconds, 6.5, what)
                if status == 504:
                    self.assertGreater(seconds, 1.5, what)
        self.assert_nothing_kept(threads)

    def test_dripping_sources_hold_neither_the_forwarding_nor_the_site(self):
        """Requests past the forwarding's share of the slots, all to a
        dripping source: each is answered 504 at the deadline or 503 at
        once; the site's files are served meanwhile, and the forwarding
        works again as soon as the drippers are cut."""
        threads = self.threads()
        answers = []

        def dripped():
            started = time.monotonic()
            try:
                response, body = ask(self.port, misbehaving_key(25))
                answers.append((response.status, body, time.monotonic() - started))
            except (OSError, http.client.HTTPException) as error:
                answers.append((None, repr(error).encode(), time.monotonic() - started))

        askers = [threading.Thread(target=dripped) for _ in range(24)]
        for thread in askers:
            thread.start()
        time.sleep(1)
        meanwhile = ask(self.port, "/")
        for thread in askers:
            thread.join(timeout=30)
        self.assertEqual((meanwhile[0].status, meanwhile[1]), (200, b"<title>page</title>"))
        self.assertEqual(len(answers), 24)
        for status, body, seconds in answers:
            self.assertIn(status, (503, 504), body)
            self.assertLess(seconds, 6.5)
            self.assertIn(b"forwarded requests are under way" if status == 503 else b"did not arrive within 4 s", body)
        self.assertGreater(sum(status == 504 for status, _, _ in answers), 0)
        response, body = ask(self.port, misbehaving_key(1))
        self.assertEqual((response.status, body), (200, BODY))
        self.assert_nothing_kept(threads)

    def test_the_same_over_https(self):
        """The public sources are HTTPS: a source there that drips, breaks
        off or answers whole gets the same answers (a certificate this test
        makes, trusted through SSL_CERT_FILE)."""
        certificate, key = (os.path.join(self.work.name, name) for name in ("cert.pem", "key.pem"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                        certificate, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True, timeout=60)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)

        class Secure(socketserver.ThreadingTCPServer):
            daemon_threads = True

            def get_request(self):
                sock, address = super().get_request()
                return context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

        source = Secure(("127.0.0.1", 0), Misbehaving)
        threading.Thread(target=source.serve_forever, daemon=True).start()
        environment = dict(os.environ, TERRAIN_DEM_URL=f"https://127.0.0.1:{source.server_address[1]}/dem/",
                           TERRAIN_FORWARD_SECONDS="2", TMPDIR=self.temporary, SSL_CERT_FILE=certificate)
        server, port = start_server(os.path.join(self.work.name, "site"), environment)
        try:
            for case in (1, 2, 4, 22, 25, 26, 27):
                what, headers, _, status, words = MISBEHAVIOURS[case]
                with self.subTest(case=what):
                    started = time.monotonic()
                    response, body = ask(port, misbehaving_key(case), headers)
                    self.assertEqual(response.status, status, body[:200])
                    self.assertEqual(body, words) if status in (200, 206) else self.assertIn(words, body)
                    self.assertLess(time.monotonic() - started, 6.5, what)
        finally:
            stop_server(server)
            source.shutdown()
            source.server_close()

    def test_zz_no_traceback(self):
        self.errors.flush()
        self.errors.seek(0)
        self.assertEqual(self.errors.read(), "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
