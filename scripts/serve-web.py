#!/usr/bin/env python3
"""serve-web: a local preview server for the browser viewer's site.

usage: scripts/serve-web.py [--port N] [--no-isolation] [DIR]

Serves DIR (default build-web/site, from the project's root) at
http://127.0.0.1:N/ (default port 8000; 0 picks a free one) with the headers
that make the page cross-origin isolated (Cross-Origin-Opener-Policy:
same-origin, Cross-Origin-Embedder-Policy: require-corp), which browsers
require before they let a page start threads, and the WebAssembly MIME type.
--no-isolation leaves those headers out, as a plain static host would: the
page then runs on one thread. Prints the URL, then serves until interrupted.

It is a preview for this machine only. Only regular files inside DIR are
served (links are followed only where they stay inside it), a folder only
through its index.html, never as a listing; a malformed path gets 400; an
idle, half-sent or dripped request is dropped after a few seconds (a
whole request must arrive within REQUEST_SECONDS, an answer be taken within
ANSWER_SECONDS), and at most a few dozen requests are served at once; those
past that get 503. Only requests whose Host names this server
(127.0.0.1, localhost or [::1], with its port) are answered, others get 421:
a page of another name, a DNS rebinding one too, reads nothing here.

It also forwards, from its own origin, what the page reads of the two
public sources a place is made from and the geocoder, for sources that send
no CORS headers (browsers then refuse a page of another origin):
  /sources/dem/KEY       Copernicus DEM GLO-30 or GLO-90 (TERRAIN_DEM_URL, or
                         the public buckets), KEY a tile's key in the buckets'
                         layout (Copernicus_DSM_COG_10_N46_00_E007_00_DEM/...tif)
  /sources/imagery/KEY   ESA WorldCover's Sentinel-2 composite
                         (TERRAIN_IMAGERY_URL, or the public bucket), KEY
                         rgbnir/2021/N46/ESA_WorldCover_10m_2021_v200_N46E007_S2RGBNIR.tif
  /sources/geocoder?q=NAME[&limit=N]   a Nominatim search (TERRAIN_GEOCODER_URL,
                         or OpenStreetMap's), at most one a second
A site without a sources.json of its own is given one that points the page
at these paths. Nothing else is forwarded: no other path, host or key, only GET and HEAD,
only one byte range (Range: bytes=A-B) of at most MOST_FORWARDED bytes, at
most MOST_FORWARDING requests at once (503 past that), and redirects are not
followed. A source silent for FORWARD_SECONDS (TERRAIN_FORWARD_SECONDS sets
it, 1 to 50), or whose whole answer takes longer than FORWARD_DEADLINE
(twice that), however it drips, is answered 504. A source's answer is taken
whole before it is passed on: one that breaks off, runs past MOST_FORWARDED,
says its length two ways or carries an interim or unknown status is
answered 502, never passed on in part. A missing tile's 404 and a busy
source's 5xx are passed on as statuses.

A real site goes on a real web server (nginx, Apache, a static host): copy
DIR there and have it send, for every file,
  Cross-Origin-Opener-Policy: same-origin
  Cross-Origin-Embedder-Policy: require-corp
and Content-Type application/wasm for .wasm files; without the two headers
the page still works, on one thread.
"""
import argparse
import email.utils
import http
import http.client
import http.server
import io
import os
import re
import socket
import select
import ssl
import stat
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

NAME = "serve-web"
IDLE_SECONDS = 10      # a connection that sends nothing for this long is closed
REQUEST_SECONDS = 10   # the whole request must arrive within this, however it is dripped
ANSWER_SECONDS = 120   # and the whole exchange end within this
MOST_AT_ONCE = 32      # requests served at once; more get 503 at once
MOST_REFUSING = 64     # 503 answers being sent at once; past that a connection is closed
FORWARD_SECONDS = 20       # a source's silence, at most (TERRAIN_FORWARD_SECONDS, 1 to 50, sets it)
# A forwarded exchange's whole deadline, however the source drips its bytes:
# twice the silence, as terrain-import gives each of its requests; within
# what is left of ANSWER_SECONDS once the request is in.
FORWARD_DEADLINE = 2 * FORWARD_SECONDS
MOST_FORWARDED = 64 << 20  # bytes of one forwarded answer
MOST_FORWARDING = MOST_AT_ONCE // 2  # forwarded requests at once: the rest of the slots stay for the site
SPOOLED_IN_MEMORY = 1 << 20  # bytes of a source's answer held in memory; past that it waits in a temporary file
GEOCODER_SPACING = 1.0     # seconds between two geocoder requests (Nominatim's usage policy)
# The sources' public homes; TERRAIN_DEM_URL, TERRAIN_IMAGERY_URL and
# TERRAIN_GEOCODER_URL point them at mirrors (as terrain-import reads them).
DEM_30 = "https://copernicus-dem-30m.s3.amazonaws.com/"
DEM_90 = "https://copernicus-dem-90m.s3.amazonaws.com/"
IMAGERY = "https://esa-worldcover-s2.s3.eu-central-1.amazonaws.com/"
GEOCODER = "https://nominatim.openstreetmap.org/search"
# ASCII digits only in keys, ranges and counts (\d would take any script's).
DEM_KEY = re.compile(r"(Copernicus_DSM_COG_(10|30)_[NS][0-9]{2}_00_[EW][0-9]{3}_00_DEM)/\1\.tif")
IMAGERY_KEY = re.compile(r"rgbnir/2021/([NS][0-9]{2})/ESA_WorldCover_10m_2021_v200_\1[EW][0-9]{3}_S2RGBNIR\.tif")
LIMIT = re.compile(r"[1-9]|[1-4][0-9]|50")
FORWARDED_SOURCES = '{"dem": "sources/dem/", "imagery": "sources/imagery/", "geocoder": "sources/geocoder"}\n'
RANGE = re.compile(r"bytes=([0-9]{1,15})-([0-9]{1,15})")
TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript",
    ".wasm": "application/wasm",
    ".css": "text/css",
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".svg": "image/svg+xml",
    ".json": "application/json",
    ".txt": "text/plain; charset=utf-8",
    ".ico": "image/x-icon",
}


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."          # the site's folder, resolved
    isolated = True
    timeout = IDLE_SECONDS
    server_version = NAME
    sys_version = ""

    def end_headers(self):
        if self.isolated:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("X-Content-Type-Options", "nosniff")
        super().end_headers()

    def log_message(self, format, *args):  # quiet: the URL is what matters
        pass

    def setup(self):
        super().setup()
        # Deadlines for the whole request and the whole exchange: a client
        # dripping a byte every few seconds never holds a slot for long.
        self.server.watchdog.watch(self.connection, REQUEST_SECONDS)

    def finish(self):
        self.server.watchdog.forget(self.connection)
        try:
            super().finish()
        except OSError:
            pass

    def parse_request(self):
        parsed = super().parse_request()
        # The request is in: only the whole exchange's deadline holds now.
        self.server.watchdog.watch(self.connection, ANSWER_SECONDS - REQUEST_SECONDS)
        return parsed

    def refuse(self, status, why=None):
        """An answer of this server's own: the status, its words and why."""
        body = f"{status} {http.HTTPStatus(status).phrase}{': ' + why if why else ''}\n".encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def misdirected(self):
        """(status, why) when the request's Host is not this server, else None.
        A page of another name (a DNS rebinding one too) reaches 127.0.0.1
        with its own name in Host: it is not answered, so that no other
        site's page reads this machine's files or the forwarding."""
        hosts = self.headers.get_all("Host") or []
        if not hosts:
            # Browsers always send one; HTTP/1.1 requires it.
            return None if self.request_version == "HTTP/1.0" else (400, "a request without Host")
        if len(hosts) > 1:
            return 400, "a request with two Host headers"
        address, port = self.server.server_address[:2]
        names = {"127.0.0.1", "localhost", "[::1]", f"[{address}]" if ":" in address else address}
        served = {f"{name}:{port}" for name in names} | (names if port == 80 else set())
        if hosts[0].strip().lower() not in served:
            return 421, f"this preview answers only to http://127.0.0.1:{port}/ or localhost:{port}"
        return None

    def resolve(self):
        """The file the request names, or (status, reason) when there is none."""
        raw = self.path.split("?", 1)[0].split("#", 1)[0]
        if not raw.startswith("/"):
            return None, (400, "a path must start with /")
        try:
            path = urllib.parse.unquote(raw, errors="strict")
        except UnicodeDecodeError:
            return None, (400, "a malformed path")
        if "\0" in path or "\\" in path or re.search(r"%[^0-9A-Fa-f]|%.[^0-9A-Fa-f]|%.?$", raw):
            return None, (400, "a malformed path")
        parts = [p for p in path.split("/") if p not in ("", ".")]
        if ".." in parts:
            return None, (400, "a malformed path")
        target = os.path.realpath(os.path.join(self.root, *parts))
        if target != self.root and not target.startswith(self.root + os.sep):
            return None, (404, None)  # a link out of the site
        if os.path.isdir(target):
            if not path.endswith("/"):
                return ("redirect", raw + "/"), None
            target = os.path.realpath(os.path.join(target, "index.html"))
            if not target.startswith(self.root + os.sep):
                return None, (404, None)
        if not os.path.isfile(target):
            return None, (404, None)
        return ("file", target), None

    def inside(self, f):
        """Whether the open file is a regular file inside the site."""
        info = os.fstat(f.fileno())
        if not stat.S_ISREG(info.st_mode):
            return False
        opened = f"/proc/self/fd/{f.fileno()}"
        if os.path.islink(opened):
            real = os.readlink(opened)
        else:  # no /proc: the path as it resolves now must be that very file
            real = os.path.realpath(f.name)
            try:
                if not os.path.samestat(info, os.stat(real)):
                    return False
            except OSError:
                return False
        return real.startswith(self.root + os.sep)

    def do_GET(self):
        wrong = self.misdirected()
        if wrong:
            self.refuse(*wrong)
            return
        if self.path.startswith("/sources/"):
            Forwarder(self).answer()
            return
        if self.path.split("?", 1)[0] == "/sources.json" and not os.path.isfile(os.path.join(self.root, "sources.json")):
            # A site without its own sources.json reads the sources through
            # this server's forwarding.
            body = FORWARDED_SOURCES.encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)
            return
        try:
            found, failure = self.resolve()
        except OSError:  # the site changed under the request
            found, failure = None, (404, None)
        if failure:
            self.refuse(*failure)
            return
        kind, where = found
        if kind == "redirect":
            self.send_response(301)
            self.send_header("Location", where)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        try:
            with open(where, "rb") as f:
                # The file opened, not the path checked: a link swapped in
                # between the check and the open must not serve a file
                # outside the site.
                if not self.inside(f):
                    self.refuse(404)
                    return
                info = os.fstat(f.fileno())
                self.send_response(200)
                self.send_header("Content-Type", TYPES.get(os.path.splitext(where)[1].lower(),
                                                           "application/octet-stream"))
                self.send_header("Content-Length", str(info.st_size))
                self.send_header("Last-Modified", email.utils.formatdate(info.st_mtime, usegmt=True))
                self.end_headers()
                if self.command != "HEAD":
                    while chunk := f.read(1 << 16):
                        self.wfile.write(chunk)
        except OSError:
            self.refuse(404)

    do_HEAD = do_GET


class Refused(Exception):
    """A forwarded request answered by this server itself: its status and
    why."""

    def __init__(self, status, why):
        super().__init__(why)
        self.status, self.why = status, why


class PastDeadline(TimeoutError):
    """The source's whole answer did not arrive within FORWARD_DEADLINE."""


EXCHANGE = threading.local()  # this thread's forwarded exchange: .deadline (time.monotonic())


def read_timeout():
    """How long the next read of a source may wait: its silence limit, or
    what is left of the exchange's deadline when that is less."""
    deadline = getattr(EXCHANGE, "deadline", None)
    if deadline is None:
        return FORWARD_SECONDS
    left = deadline - time.monotonic()
    if left <= 0:
        raise PastDeadline()
    return min(FORWARD_SECONDS, left)


class Bounded:
    """A source's socket whose every read and write waits at most
    read_timeout(): a source dripping a byte now and then cannot stretch
    the exchange past its deadline, as a timeout per read would let it."""

    def recv_into(self, *args, **kwargs):
        self.settimeout(read_timeout())
        try:
            return super().recv_into(*args, **kwargs)
        except TimeoutError:
            deadline = getattr(EXCHANGE, "deadline", None)
            if deadline is not None and time.monotonic() >= deadline:
                raise PastDeadline() from None
            raise

    def sendall(self, *args, **kwargs):
        self.settimeout(read_timeout())
        return super().sendall(*args, **kwargs)


class BoundedSocket(Bounded, socket.socket):
    pass


class BoundedSSLSocket(Bounded, ssl.SSLSocket):
    pass


def connect_bounded(address, timeout=None, source_address=None, **_):
    """socket.create_connection, making a BoundedSocket."""
    failure = OSError(f"no address for {address[0]}")
    for family, kind, protocol, _, where in socket.getaddrinfo(*address, 0, socket.SOCK_STREAM):
        sock = BoundedSocket(family, kind, protocol)
        try:
            sock.settimeout(read_timeout())
            if source_address:
                sock.bind(source_address)
            sock.connect(where)
            return sock
        except OSError as error:
            sock.close()
            failure = error
    raise failure


class BoundedHTTPConnection(http.client.HTTPConnection):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._create_connection = connect_bounded


class BoundedHTTPSConnection(http.client.HTTPSConnection):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._create_connection = connect_bounded


class BoundedHTTP(urllib.request.HTTPHandler):
    def http_open(self, request):
        return self.do_open(BoundedHTTPConnection, request)


class BoundedHTTPS(urllib.request.HTTPSHandler):
    def https_open(self, request):
        return self.do_open(BoundedHTTPSConnection, request, context=self._context)


class EveryStatus(urllib.request.HTTPErrorProcessor):
    """Every answer comes back as it is, judged by pass_back: no HTTPError,
    and so no redirect followed (it could lead anywhere)."""

    def http_response(self, request, response):
        return response

    https_response = http_response


def secure_context():
    context = ssl.create_default_context()
    context.sslsocket_class = BoundedSSLSocket
    return context


OPENER = urllib.request.build_opener(BoundedHTTP, BoundedHTTPS(context=secure_context()), EveryStatus)
GEOCODER_LOCK = threading.Lock()
next_geocoder_request = [0.0]


def source_base(variable, default):
    """A source's base URL as terrain-import takes it: the variable's value
    (else the public home) with a slash put at its end when it has none,
    the key then following it."""
    base = os.environ.get(variable) or default
    if not re.match(r"https?://[^/?#]+", base, re.IGNORECASE):
        return None
    return base if base.endswith("/") else base + "/"


def geocoder_turn():
    """Seconds until this request's turn at the geocoder (one a second,
    whoever asks), or None when that is further off than a source's silence
    is waited for."""
    with GEOCODER_LOCK:
        now = time.monotonic()
        turn = max(now, next_geocoder_request[0])
        if turn - now > FORWARD_SECONDS:
            return None
        next_geocoder_request[0] = turn + GEOCODER_SPACING
        return turn - now


# Statuses passed on from a source: its content, or its final word on the
# request (a missing tile's 404, a busy source's 503). Interim answers (1xx),
# redirects and numbers no standard gives are no answer to pass on.
PASSED_ON = {s.value for s in http.HTTPStatus if s.value in (200, 206) or 400 <= s.value < 600}


class Forwarder:
    """One forwarded request of the page's: checked, sent to its source,
    the source's answer taken whole and checked, then passed back within the
    bounds above."""

    def __init__(self, handler):
        self.handler = handler

    def upstream(self):
        """The source's URL for the request, or (status, reason)."""
        raw = self.handler.path
        path, _, query = raw.partition("?")
        if path.startswith("/sources/dem/") and not query:
            key = urllib.parse.unquote(path[len("/sources/dem/"):])
            found = DEM_KEY.fullmatch(key)
            if not found:
                return None, (404, "no such key in the elevation source's layout")
            # GLO-90's tiles live in a bucket of their own, or below the mirror.
            base = source_base("TERRAIN_DEM_URL", DEM_90 if found.group(2) == "30" else DEM_30)
            return (base + key if base else None), (502, "TERRAIN_DEM_URL is no http(s) URL")
        if path.startswith("/sources/imagery/") and not query:
            key = urllib.parse.unquote(path[len("/sources/imagery/"):])
            if not IMAGERY_KEY.fullmatch(key):
                return None, (404, "no such key in the imagery source's layout")
            base = source_base("TERRAIN_IMAGERY_URL", IMAGERY)
            return (base + key if base else None), (502, "TERRAIN_IMAGERY_URL is no http(s) URL")
        if path == "/sources/geocoder":
            try:
                fields = urllib.parse.parse_qs(query, strict_parsing=True, errors="strict")
            except (ValueError, UnicodeDecodeError):
                return None, (400, "a search wants q=NAME and perhaps limit=N")
            names = fields.get("q", [])
            limits = fields.get("limit", ["10"])
            if (set(fields) - {"q", "limit", "format"} or len(names) != 1 or not names[0].strip() or
                    len(names[0]) > 200 or len(limits) != 1 or not LIMIT.fullmatch(limits[0])):
                return None, (400, "a search wants q=NAME (200 characters at most) and perhaps limit=N (1 to 50)")
            base = os.environ.get("TERRAIN_GEOCODER_URL") or GEOCODER
            if not re.match(r"https?://[^/?#]+", base, re.IGNORECASE):
                return None, (502, "TERRAIN_GEOCODER_URL is no http(s) URL")
            joiner = "&" if "?" in base else "?"
            return base + joiner + urllib.parse.urlencode({"q": names[0], "format": "jsonv2", "limit": limits[0]}), None
        return None, (404, "nothing is forwarded there")

    def answer(self):
        h = self.handler
        url, failure = self.upstream()
        if url is None:
            h.refuse(*failure)
            return
        headers = {"User-Agent": f"{NAME} (terrain-viewer's preview server)"}
        wanted = h.headers.get("Range")
        asked = None
        if wanted is not None:
            found = RANGE.fullmatch(wanted.strip())
            if not found or int(found.group(1)) > int(found.group(2)) or \
                    int(found.group(2)) - int(found.group(1)) + 1 > MOST_FORWARDED:
                h.refuse(416, f"one byte range (bytes=A-B) of at most {MOST_FORWARDED >> 20} MiB is forwarded")
                return
            asked = int(found.group(1)), int(found.group(2))
            headers["Range"] = f"bytes={asked[0]}-{asked[1]}"
        geocoder = h.path.startswith("/sources/geocoder")
        if geocoder:
            headers["Accept"] = "application/json"
        if not h.server.forwarding.acquire(blocking=False):
            h.refuse(503, f"{MOST_FORWARDING} forwarded requests are under way already")
            return
        try:
            EXCHANGE.deadline = time.monotonic() + FORWARD_DEADLINE
            if geocoder:
                wait = geocoder_turn()
                if wait is None:
                    raise Refused(503, "too many searches wait for the geocoder (one a second is asked)")
                time.sleep(wait)
            status, passed, body = self.fetch(urllib.request.Request(url, headers=headers, method=h.command), asked)
        except Refused as refusal:
            h.refuse(refusal.status, refusal.why)
            return
        finally:
            EXCHANGE.deadline = None
            h.server.forwarding.release()
        with body:
            self.pass_back(status, passed, body, geocoder)

    def fetch(self, request, asked):
        """The source's status, the headers to pass on and its whole body
        (a file), or Refused."""
        try:
            with OPENER.open(request, timeout=FORWARD_SECONDS) as response:
                return take(response, request.get_method(), asked)
        except urllib.error.URLError as error:  # before any answer: no connection, or the request not sent
            reason = error.reason
            if isinstance(reason, TimeoutError):
                raise Refused(504, self.late(reason)) from None
            raise Refused(502, f"the source cannot be reached ({reason})") from None
        except TimeoutError as error:
            raise Refused(504, self.late(error)) from None
        except http.client.IncompleteRead:
            raise Refused(502, "the source's answer broke off before its end") from None
        except http.client.HTTPException as error:
            raise Refused(502, f"the source's answer is no sound HTTP answer ({type(error).__name__})") from None
        except (OSError, ValueError) as error:
            raise Refused(502, f"the source's answer broke off ({type(error).__name__})") from None

    @staticmethod
    def late(error):
        if isinstance(error, PastDeadline):
            return f"the source's whole answer did not arrive within {FORWARD_DEADLINE:g} s"
        return f"the source was silent for {FORWARD_SECONDS:g} s"

    def pass_back(self, status, passed, body, geocoder):
        h = self.handler
        if status not in (200, 206):
            h.refuse(status, "the source's answer")
            return
        h.send_response(status)
        h.send_header("Content-Type", "application/json" if geocoder else "image/tiff")
        for name, value in passed.items():
            h.send_header(name, value)
        h.send_header("Cross-Origin-Resource-Policy", "same-origin")
        h.end_headers()
        if h.command != "HEAD":
            body.seek(0)
            while chunk := body.read(1 << 16):
                h.wfile.write(chunk)


def take(response, method, asked):
    """A source's answer read whole and checked: (status, headers to pass
    on, body), or Refused when it is anything but a sound, whole answer."""
    status = response.status
    if status in (301, 302, 303, 307, 308):
        raise Refused(502, f"the source redirects ({status}), and redirects are not followed")
    if status not in PASSED_ON:
        raise Refused(502, f"the source answered status {status}, no final answer to pass on")
    length = framing(response.headers)
    if status != 200 and status != 206:
        return status, {}, io.BytesIO()  # its final word: its own body is not passed on
    if status == 206 and asked is None:
        raise Refused(502, "the source sent a part (206) of what was asked whole")
    body = tempfile.SpooledTemporaryFile(max_size=SPOOLED_IN_MEMORY)
    try:
        size = length if method == "HEAD" else read_body(response, length, body)
        passed = {} if size is None else {"Content-Length": str(size)}
        if status == 206:
            passed["Content-Range"] = checked_range(response.headers.get("Content-Range"), asked, size)
        for name in ("ETag", "Last-Modified"):
            value = response.headers.get(name)
            if value is not None and re.fullmatch(r"[\x20-\x7e]{1,200}", value):
                passed[name] = value
        return status, passed, body
    except BaseException:
        body.close()
        raise


def framing(headers):
    """The answer's length (None when its end marks it), or Refused when
    its headers say it two ways or in a way not taken."""
    lengths = headers.get_all("Content-Length") or []
    codings = headers.get_all("Transfer-Encoding") or []
    if codings and lengths:
        raise Refused(502, "the source's answer gives its length two ways (chunked and Content-Length)")
    if codings and (len(codings) != 1 or codings[0].strip().lower() != "chunked"):
        raise Refused(502, "the source's answer has a transfer coding other than chunked")
    encoding = (headers.get("Content-Encoding") or "identity").strip().lower()
    if encoding != "identity":
        raise Refused(502, f"the source's answer is encoded ({encoding[:40]}), and such bytes are not passed on")
    if len(lengths) > 1:
        raise Refused(502, "the source's answer gives more than one Content-Length")
    if not lengths:
        return None
    if not re.fullmatch(r"[0-9]{1,15}", lengths[0].strip()):
        raise Refused(502, "the source's Content-Length is no number")
    length = int(lengths[0])
    if length > MOST_FORWARDED:
        raise Refused(502, f"the source's answer is larger than {MOST_FORWARDED >> 20} MiB")
    return length


def read_body(response, length, body):
    """Reads the answer's body into the file body and returns its size;
    Refused when it is longer than MOST_FORWARDED, or shorter than its
    Content-Length (the source closed early)."""
    size = 0
    while chunk := response.read(1 << 16):
        size += len(chunk)
        if size > MOST_FORWARDED:
            raise Refused(502, f"the source's answer is larger than {MOST_FORWARDED >> 20} MiB")
        body.write(chunk)
    if length is not None and size != length:
        raise Refused(502, f"the source's answer broke off after {size} of its {length} bytes")
    return size


def checked_range(value, asked, size):
    """A part's Content-Range, when it names the bytes sent (size of them,
    None for a HEAD that does not say) and starts where those asked for do,
    within them; else Refused."""
    found = re.fullmatch(r"bytes ([0-9]{1,15})-([0-9]{1,15})/([0-9]{1,15}|\*)", (value or "").strip())
    if not found:
        raise Refused(502, "the source sent a part (206) without a sound Content-Range")
    first, last = int(found.group(1)), int(found.group(2))
    whole = None if found.group(3) == "*" else int(found.group(3))
    if first != asked[0] or last < first or last > asked[1] or (size is not None and last - first + 1 != size) or \
            (whole is not None and last >= whole):
        raise Refused(502, "the source sent other bytes than those asked for")
    return found.group(0)


class Watchdog:
    """One thread that cuts connections past their deadline (a thread a
    deadline would double the threads a busy server runs)."""

    def __init__(self):
        self.deadlines = {}
        self.lock = threading.Lock()
        threading.Thread(target=self.run, daemon=True).start()

    def watch(self, connection, seconds):
        with self.lock:
            self.deadlines[connection] = time.monotonic() + seconds

    def forget(self, connection):
        with self.lock:
            self.deadlines.pop(connection, None)

    def run(self):
        while True:
            time.sleep(0.25)
            now = time.monotonic()
            with self.lock:
                late = [c for c, deadline in self.deadlines.items() if deadline < now]
                for connection in late:
                    del self.deadlines[connection]
            for connection in late:
                try:
                    connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


class Refuser:
    """One thread that answers 503 to the connections past the cap, each
    after reading its request (a second at most), so that a client still
    sending gets the answer rather than a reset; past MOST_REFUSING waiting
    at once, a connection is closed unanswered."""
    ANSWER = b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"

    def __init__(self):
        self.waiting = {}  # connection: [deadline, bytes received, answered]
        self.lock = threading.Lock()
        threading.Thread(target=self.run, daemon=True).start()

    def add(self, connection):
        with self.lock:
            if len(self.waiting) >= MOST_REFUSING:
                return False
            connection.setblocking(False)
            self.waiting[connection] = [time.monotonic() + 1, b"", False]
            return True

    def run(self):
        while True:
            with self.lock:
                connections = list(self.waiting)
            if not connections:
                time.sleep(0.05)
                continue
            readable, _, _ = select.select(connections, [], [], 0.05)
            now = time.monotonic()
            for connection in connections:
                state = self.waiting[connection]
                done = False
                if connection in readable:
                    try:
                        chunk = connection.recv(4096)
                    except OSError:
                        chunk = b""
                    if not chunk:
                        done = True  # the client closed (after reading the answer, or gave up)
                    elif not state[2]:
                        state[1] = (state[1] + chunk)[-65536:]
                if not done and not state[2] and (b"\r\n\r\n" in state[1] or now > state[0]):
                    try:
                        connection.send(self.ANSWER)
                        connection.shutdown(socket.SHUT_WR)
                    except OSError:
                        done = True
                    state[0], state[2] = now + 1, True
                elif state[2] and now > state[0]:
                    done = True
                if done:
                    with self.lock:
                        del self.waiting[connection]
                    connection.close()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, *args, **kwargs):
        self.slots = threading.BoundedSemaphore(MOST_AT_ONCE)
        self.forwarding = threading.BoundedSemaphore(MOST_FORWARDING)
        self.watchdog = Watchdog()
        self.refuser = Refuser()
        super().__init__(*args, **kwargs)

    def process_request(self, request, client_address):
        if not self.slots.acquire(blocking=False):
            # Too many at once: 503 (see Refuser), no thread of its own.
            if not self.refuser.add(request):
                self.shutdown_request(request)
            return
        super().process_request(request, client_address)

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.slots.release()

    def handle_error(self, request, client_address):
        # Clients that leave early or stall are no news: no traceback.
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionError, socket.timeout, TimeoutError)):
            return
        print(f"{NAME}: a request from {client_address[0]} failed: {error!r}", file=sys.stderr)


def project_version(root):
    try:
        with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
            found = re.search(r"project\(\w+ VERSION ([0-9.]+)", f.read())
        return found.group(1) if found else "unknown"
    except OSError:
        return "unknown"


def forward_seconds(default):
    """TERRAIN_FORWARD_SECONDS when it is a number from 1 to 50 (twice it
    stays within a request's time), else the default and a warning."""
    given = os.environ.get("TERRAIN_FORWARD_SECONDS")
    if not given:
        return default, None
    try:
        seconds = float(given)
    except ValueError:
        seconds = 0
    if 1 <= seconds <= 50:
        return seconds, None
    return default, f"{NAME}: TERRAIN_FORWARD_SECONDS={given!r} is no number of seconds from 1 to 50: {default} is used"


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(
        prog=NAME, formatter_class=argparse.RawDescriptionHelpFormatter,
        description="A local preview server for the browser viewer's site, on 127.0.0.1 only.",
        epilog="A real site goes on a real web server: copy the folder there and have it send\n"
               "Cross-Origin-Opener-Policy: same-origin and Cross-Origin-Embedder-Policy: require-corp\n"
               "with every file (the page then runs threads), and application/wasm for .wasm files.")
    parser.add_argument("--version", action="version", version=f"{NAME} {project_version(root)}")
    parser.add_argument("--port", type=int, default=8000, help="port (default 8000; 0 picks a free one)")
    parser.add_argument("--no-isolation", action="store_true",
                        help="leave out the COOP/COEP headers (the page then runs on one thread)")
    parser.add_argument("dir", nargs="?", default=os.path.join(root, "build-web", "site"),
                        help="the site's folder (default build-web/site)")
    args = parser.parse_args()
    global FORWARD_SECONDS, FORWARD_DEADLINE
    FORWARD_SECONDS, warning = forward_seconds(FORWARD_SECONDS)
    FORWARD_DEADLINE = 2 * FORWARD_SECONDS
    if warning:
        print(warning, file=sys.stderr)
    if not 0 <= args.port <= 65535:
        parser.error("--port wants a number from 0 to 65535")
    if not os.path.isfile(os.path.join(args.dir, "index.html")):
        print(f"{NAME}: {args.dir}: no index.html here (./build-web.sh builds the site)", file=sys.stderr)
        return 1
    Handler.root = os.path.realpath(args.dir)
    Handler.isolated = not args.no_isolation
    try:
        server = Server(("127.0.0.1", args.port), Handler)
    except OSError as error:
        print(f"{NAME}: cannot listen on 127.0.0.1:{args.port}: {error.strerror}", file=sys.stderr)
        return 1
    print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
