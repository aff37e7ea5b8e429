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
import socket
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
        self.assertTrue(self.raw(b"GET /index.html%00 HTTP/1.1\r\nHost: x\r\n\r\n").startswith(b"HTTP/1.0 400"))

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
                s.sendall(b"GET /viewer.wasm HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(self.get("/")[0].status, 200)
        time.sleep(0.5)
        self.errors.flush()
        self.errors.seek(0)
        self.assertNotIn("Traceback", self.errors.read())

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
        cls.source = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Source)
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
        ]
        for path, headers, status in cases:
            self.assertEqual(self.get(path, headers)[0].status, status, path)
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
        site = os.path.join(self.work.name, "site")
        server = subprocess.Popen([sys.executable, SERVER, "--port", "0", site], stdout=subprocess.PIPE,
                                  text=True, env=environment)
        try:
            own = int(server.stdout.readline().strip().rsplit(":", 1)[1].strip("/"))
            connection = http.client.HTTPConnection("127.0.0.1", own, timeout=30)
            connection.request("GET", "/sources/dem/" + DEM_KEY)
            self.assertEqual(connection.getresponse().status, 502)
            connection.close()
        finally:
            server.terminate()
            server.wait(timeout=10)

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
