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
idle or half-sent request is dropped after a few seconds, and at most a few
dozen requests are served at once.

A real site goes on a real web server (nginx, Apache, a static host): copy
DIR there and have it send, for every file,
  Cross-Origin-Opener-Policy: same-origin
  Cross-Origin-Embedder-Policy: require-corp
and Content-Type application/wasm for .wasm files; without the two headers
the page still works, on one thread.
"""
import argparse
import email.utils
import http.server
import os
import re
import socket
import sys
import threading
import urllib.parse

NAME = "serve-web"
IDLE_SECONDS = 10      # a connection that sends nothing for this long is closed
MOST_AT_ONCE = 32      # requests served at once; more get 503 at once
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

    def refuse(self, status, text):
        body = f"{status} {text}\n".encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def resolve(self):
        """The file the request names, or (status, reason) when there is none."""
        raw = self.path.split("?", 1)[0].split("#", 1)[0]
        if not raw.startswith("/"):
            return None, (400, "Bad Request")
        try:
            path = urllib.parse.unquote(raw, errors="strict")
        except UnicodeDecodeError:
            return None, (400, "Bad Request")
        if "\0" in path or "\\" in path or re.search(r"%[^0-9A-Fa-f]|%.[^0-9A-Fa-f]|%.?$", raw):
            return None, (400, "Bad Request")
        parts = [p for p in path.split("/") if p not in ("", ".")]
        if ".." in parts:
            return None, (400, "Bad Request")
        target = os.path.realpath(os.path.join(self.root, *parts))
        if target != self.root and not target.startswith(self.root + os.sep):
            return None, (404, "Not Found")  # a link out of the site
        if os.path.isdir(target):
            if not path.endswith("/"):
                return ("redirect", raw + "/"), None
            target = os.path.realpath(os.path.join(target, "index.html"))
            if not target.startswith(self.root + os.sep):
                return None, (404, "Not Found")
        if not os.path.isfile(target):
            return None, (404, "Not Found")
        return ("file", target), None

    def do_GET(self):
        found, failure = self.resolve()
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
                stat = os.fstat(f.fileno())
                self.send_response(200)
                self.send_header("Content-Type", TYPES.get(os.path.splitext(where)[1].lower(),
                                                           "application/octet-stream"))
                self.send_header("Content-Length", str(stat.st_size))
                self.send_header("Last-Modified", email.utils.formatdate(stat.st_mtime, usegmt=True))
                self.end_headers()
                if self.command != "HEAD":
                    while chunk := f.read(1 << 16):
                        self.wfile.write(chunk)
        except OSError:
            self.refuse(404, "Not Found")

    do_HEAD = do_GET


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, *args, **kwargs):
        self.slots = threading.BoundedSemaphore(MOST_AT_ONCE)
        super().__init__(*args, **kwargs)

    def process_request(self, request, client_address):
        if not self.slots.acquire(blocking=False):
            try:  # too many at once: say so and close, no thread
                request.sendall(b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            except OSError:
                pass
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
