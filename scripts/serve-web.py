#!/usr/bin/env python3
"""serve-web: serves the browser viewer's site on this machine only.

usage: scripts/serve-web.py [--port N] [--no-isolation] [DIR]

Serves DIR (default build-web/site, from the project's root) at
http://127.0.0.1:N/ (default port 8000; 0 picks a free one) with the headers
that make the page cross-origin isolated (Cross-Origin-Opener-Policy:
same-origin, Cross-Origin-Embedder-Policy: require-corp), which browsers
require before they let a page start threads, and the WebAssembly MIME type.
--no-isolation leaves those headers out, as a plain static host would: the
page then runs on one thread. Prints the URL, then serves until interrupted.
"""
import argparse
import functools
import http.server
import os
import re
import sys

NAME = "serve-web"


class Handler(http.server.SimpleHTTPRequestHandler):
    isolated = True
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".js": "text/javascript",
        ".html": "text/html; charset=utf-8",
    }

    def end_headers(self):
        if self.isolated:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, format, *args):  # quiet: the URL is what matters
        pass


def project_version(root):
    try:
        with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
            found = re.search(r"project\(\w+ VERSION ([0-9.]+)", f.read())
        return found.group(1) if found else "unknown"
    except OSError:
        return "unknown"


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(prog=NAME, description="Serves the browser viewer's site on 127.0.0.1.")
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
    Handler.isolated = not args.no_isolation
    handler = functools.partial(Handler, directory=args.dir)
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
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
