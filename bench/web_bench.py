#!/usr/bin/python3
"""Frame time of the browser build beside the native build's, on this machine.

usage: bench/web_bench.py [--site DIR] [--build DIR] [--frames N] [--parts frames,place,flying]

The start view (500,500,0,0) and a view down a valley (300,700,20,12) of the
site's sample landscape, drawn by:
  native, 8 threads   the viewer's frame path (widest march this machine has)
  native, 1 thread    every column on one thread, the plain march
  page, 8 threads     the page served cross-origin isolated
  page, 1 thread      the page served without isolation (WebAssembly SIMD:
                      four columns at once), and its module without SIMD
                      (one column at a time, for browsers that lack it)
Native figures come from bench's frame-time (TERRAIN_BENCH=ON build); the
page's from headless Chromium (drawing the frame, then drawing and putting it
on the canvas), as medians over N frames.

Then a place (a 20 km square) made in the page from fixture tiles on
127.0.0.1, the browser's cache emptied, with Chromium's CPU at full speed
and slowed 4 times (its page's thread: the place worker's is not slowed),
and with the place box clicked a few seconds before (typing), beside terrain-import's bytes for it; a place not made
within PLACE_SECONDS is said with the page's words; and the place module's
size, plain and gzip-compressed.

Then the flying camera (terrain-fly's picture: sky, haze, the whole map's
reach, projection by depth) in full screen at 1280 x 720 and 1920 x 1080:
the page with threads and on one thread, beside terrain-render drawing the
same frame (terrain-fly's own frame time).

--parts runs only some of them (frames, place, flying; all by default): on
two cores, for instance, `taskset -c 2,3 bench/web_bench.py --parts flying`.
"""
import argparse
import gzip
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web"))
import test_page  # noqa: E402  (the page's test context: servers and browser)

CAMERAS = ["500,500,0,0", "300,700,20,12"]
FLYING = "511.5,1022,-90,34.57,510"  # where the flying camera starts over the sample maps
SIZES = [(1280, 720), (1920, 1080)]
PLACE_SECONDS = 120  # a place not made by then is said, with the page's words, and the bench goes on
TOUCHED_SECONDS = 3  # the place box clicked this long before the place is asked for (typing it)


def native(build, maps, camera, frames, threads, lanes):
    run = subprocess.run([os.path.join(build, "bench", "frame-time"), "--heightmap", os.path.join(maps, "Heightmap.png"),
                          "--albedo", os.path.join(maps, "Albedo.png"), "--camera", camera, "--frames", str(frames),
                          "--threads", str(threads)] + (["--lanes", str(lanes)] if lanes else []),
                         check=True, capture_output=True, text=True)
    return float(re.match(r"([0-9.]+) ms", run.stdout).group(1))


def page(context, base, camera, frames, query=""):
    context.open(base, camera, query)
    context.frames_later(10)
    times = context.driver.execute_async_script("""
        const done = arguments[arguments.length - 1], count = arguments[0], draw = [], whole = [];
        let seen = terrainState.frames;
        (function sample() {
          if (terrainState.frames !== seen) {
            seen = terrainState.frames;
            draw.push(terrainState.drawMs);
            whole.push(terrainState.frameMs);
          }
          if (draw.length < count) requestAnimationFrame(sample); else done([draw, whole]);
        })();""", frames)
    return statistics.median(times[0]), statistics.median(times[1])


def sampled(context, frames):
    return context.driver.execute_async_script("""
        const done = arguments[arguments.length - 1], count = arguments[0], draw = [];
        let seen = terrainState.frames;
        (function sample() {
          if (terrainState.frames !== seen) {
            seen = terrainState.frames;
            draw.push(terrainState.drawMs);
          }
          if (draw.length < count) requestAnimationFrame(sample); else done(draw);
        })();""", frames)


def flying_page(context, base, size, frames):
    """The flying camera's frame time in full screen on a screen of `size`;
    the size drawn (the page draws 800 columns, scaled, when too slow)."""
    width, height = size
    context.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
    try:
        context.open(base, FLYING)
        context.driver.find_element(test_page.By.ID, "fullscreen").click()
        context.wait("terrainState.sizeNote && terrainState.sizeNote.startsWith('Full screen')", "full screen")
        context.frames_later(5)

        def drawn_now():
            drawn = context.js("return terrainState.frameWidth + 'x' + terrainState.frameHeight")
            if drawn != "%dx%d" % size:  # fallen back: the page's note says what it judged by
                drawn += " (" + context.js("return terrainState.sizeNote") + ")"
            return drawn
        first = drawn_now()
        draw = statistics.median(sampled(context, frames))
        drawn = drawn_now()
        if drawn != first:  # fallen back, then the full size tried again (or the reverse)
            drawn = first + ", then " + drawn
        context.js("document.exitFullscreen()")
        return draw, drawn
    finally:
        context.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                       {"width": 1000, "height": 1000, "deviceScaleFactor": 1, "mobile": False})


def flying_native(build, maps, size, frames):
    run = subprocess.run([os.path.join(build, "terrain-render"), "--heightmap", os.path.join(maps, "Heightmap.png"),
                          "--albedo", os.path.join(maps, "Albedo.png"), "--size", "%dx%d" % size, "--camera", FLYING,
                          "--altitude", "--sky", "gradient:2f5f9f,dce8f0", "--haze", "auto",
                          "--far", test_page.whole_map_reach(maps), "--projection", "depth", "--frames", str(frames)],
                         check=True, capture_output=True, text=True)
    return float(re.search(r"([0-9.]+) ms/frame", run.stdout + run.stderr).group(1))


def place_figures(context):
    places = test_page.Places(context)
    try:
        results = []
        for rate, touched in ((1, False), (4, False), (1, True)):
            context.open(places.base, "500,500,0,0")
            context.driver.execute_cdp_cmd("Storage.clearDataForOrigin",
                                           {"origin": places.base.rstrip("/"), "storageTypes": "indexeddb"})
            context.open(places.base, "500,500,0,0")
            context.driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": rate})
            if touched:  # the box clicked, and a place typed in it for TOUCHED_SECONDS
                context.js("document.getElementById('place').focus()")
                time.sleep(TOUCHED_SECONDS)
            places.buckets.sent = 0
            del places.buckets.seen[:]
            started = time.time()
            context.js("location.hash = 'place=46.5,7.5,10'")
            try:
                test_page.wait_for_place(context, PLACE_SECONDS)
                results.append((rate, touched, time.time() - started, places.buckets.sent, len(places.buckets.seen),
                                ""))
            except AssertionError as error:  # said, with where the page stood, and the bench goes on
                said = context.js("return document.getElementById('place-status').textContent")
                results.append((rate, touched, time.time() - started, places.buckets.sent, len(places.buckets.seen),
                                f"not made: the page says '{said}' ({str(error)[:200]})"))
            context.driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 1})
        places.buckets.sent = 0
        del places.buckets.seen[:]
        test_page.import_place(context, "46.5,7.5", 10, places.buckets, os.path.join(context.work, "bench-import"))
        imported, imported_requests = places.buckets.sent, len(places.buckets.seen)
        print("a place (a 20 km square) in the page, from a local server, the browser's cache empty")
        for rate, touched, seconds, sent, requests, failure in results:
            how = f"CPU slowed {rate} x" + (f", the box touched {TOUCHED_SECONDS} s before" if touched else "")
            if failure:
                print(f"  {how}: {failure} after {seconds:.0f} s, {sent / 1e6:.2f} MB read")
                continue
            print(f"  {how}: {seconds:5.1f} s to fly over it, {sent / 1e6:.2f} MB read in {requests} requests "
                  f"({sent / imported:.2f} x terrain-import's {imported / 1e6:.2f} MB in {imported_requests})")
        module = os.path.join(context.site, "terrain-place.wasm")
        with open(module, "rb") as f:
            packed = len(gzip.compress(f.read(), 9))
        print(f"  the place module: {os.path.getsize(module) / 1e6:.1f} MB, {packed / 1e6:.2f} MB gzip-compressed")
    finally:
        places.close()


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    parser = argparse.ArgumentParser(prog="web_bench")
    parser.add_argument("--site", default=os.path.join(root, "build-web", "site"))
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--frames", type=int, default=120)
    parser.add_argument("--parts", default="frames,place,flying")
    args = parser.parse_args()
    parts = set(args.parts.split(","))
    if not parts <= {"frames", "place", "flying"}:
        parser.error("--parts: frames, place or flying, joined by commas")
    maps = os.path.join(args.site, "maps")
    with tempfile.TemporaryDirectory() as work:
        context = test_page.Context(argparse.Namespace(site=args.site, build=args.build), work)
        try:
            for camera in CAMERAS if "frames" in parts else []:
                print(f"camera {camera}")
                print(f"  native, 8 threads  {native(args.build, maps, camera, args.frames, 8, 0):7.2f} ms")
                plain = native(args.build, maps, camera, args.frames, 1, 1)
                print(f"  native, 1 thread   {plain:7.2f} ms (plain march)")
                for name, base, query in (("page, 8 threads ", context.isolated, ""),
                                          ("page, 1 thread  ", context.plain, ""),
                                          ("page, 1 thread, no SIMD", context.plain, "?plain")):
                    draw, whole = page(context, base, camera, args.frames, query)
                    print(f"  {name:23} {draw:7.2f} ms drawn, {whole:7.2f} ms with the canvas"
                          f" ({draw / plain:.2f} x the native plain march)")
            if "place" in parts:
                place_figures(context)
            for size in SIZES if "flying" in parts else []:
                print(f"flying, full screen at {size[0]} x {size[1]}")
                print(f"  terrain-fly (native)     {flying_native(args.build, maps, size, args.frames):7.2f} ms")
                for name, base in (("page, threads", context.isolated), ("page, 1 thread", context.plain)):
                    draw, drawn = flying_page(context, base, size, args.frames)
                    print(f"  {name:23} {draw:7.2f} ms drawn at {drawn}")
        finally:
            context.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
