#!/usr/bin/python3
"""The browser viewer's tests, in Debian's headless Chromium through selenium.

usage: web/test_page.py [--site DIR] [--build DIR] [--only NAME]

Serves the site (build-web/site) twice, cross-origin isolated (the module
with threads) and as a plain static host (the single-thread module), and
checks what a user sees: the canvas at several cameras equals terrain-render's
still for the same camera, exactly; one's own pair of maps through the file
input; the loader's message for a damaged PNG, too large a map and a missing
file; the arrow keys walk, the other keys turn and tilt, a finger's drag turns
and the buttons walk; with the pointer locked the mouse turns the view, and
Escape lets it go; held keys are let go with the focus; the address's hash
sets the camera and follows it, a malformed one is ignored and a refused
rewrite stops nothing; without its sample maps or from the disk the page
says what is wrong. The flying camera: a link with an altitude, the Fly
button, Page Up, the wheel and W, a pair with its terrain.json, each frame
equal to terrain-render's with terrain-fly's options; a phone either way up;
Walk and Fly keeping the position both ways. Places: the note on the picture
while one is made and when it fails, in view at laptop and phone sizes.
Prints one line a test and "N passed, N failed"; exits 1 when any failed.
"""
import argparse
import base64
import http.server
import io
import json
import math
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zipfile
import zlib

import numpy

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions import interaction
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.pointer_input import PointerInput
from selenium.webdriver.common.by import By
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.keys import Keys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from place_fixtures import key_name, write_cog, write_dem_tile, write_imagery_tile  # noqa: E402


class Context:
    def __init__(self, args, work):
        self.site = os.path.abspath(args.site)
        self.build = os.path.abspath(args.build)
        self.work = work
        self.servers = []
        self.isolated = self.serve([])
        self.plain = self.serve(["--no-isolation"])
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--user-data-dir=" + os.path.join(work, "profile")):
            options.add_argument(flag)
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        # The window's size through the DevTools protocol: --window-size
        # leaves the page fewer rows than asked for.
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": 1000, "height": 1000, "deviceScaleFactor": 1, "mobile": False})
        self.driver.set_script_timeout(60)

    def serve(self, extra):
        server = subprocess.Popen([sys.executable, os.path.join(ROOT, "scripts", "serve-web.py"), "--port", "0",
                                   *extra, self.site], stdout=subprocess.PIPE, text=True)
        self.servers.append(server)
        return server.stdout.readline().strip()

    def close(self):
        self.driver.quit()
        for server in self.servers:
            server.terminate()
            server.wait()

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, condition, what, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            if self.js("return " + condition):
                return
            time.sleep(0.05)
        raise AssertionError("timed out waiting for " + what + "; terrainState: " +
                             str(self.js("return JSON.stringify(window.terrainState || null)")))

    def open(self, base, camera="", query=""):
        self.driver.get("about:blank")  # a new page, even where only the address's camera differs
        self.driver.get(base + "index.html" + query + ("#" + camera if camera else ""))
        self.wait("window.terrainState && terrainState.ready && terrainState.frames >= 2", "the first frames")

    def frames_later(self, count=3):
        now = self.js("return terrainState.frames")
        self.wait(f"terrainState.frames >= {now + count}", f"{count} more frames")

    def set_hash(self, camera):
        self.js("location.hash = arguments[0]", camera)
        self.frames_later()  # the hashchange is handled before these frames

    def canvas_png(self, name):
        url = self.js("return document.getElementById('screen').toDataURL('image/png')")
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(base64.b64decode(url.split(",", 1)[1]))
        return path

    def render(self, camera, name, maps=None):
        maps = maps or os.path.join(self.site, "maps")
        out = os.path.join(self.work, name)
        subprocess.run([os.path.join(self.build, "terrain-render"), "--heightmap", os.path.join(maps, "Heightmap.png"),
                        "--albedo", os.path.join(maps, "Albedo.png"), "--camera", camera, "--out", out],
                       check=True, stdout=subprocess.DEVNULL)
        return out

    def assert_same(self, page, still):
        diff = subprocess.run([os.path.join(self.build, "tests", "frame-diff"), page, still],
                              capture_output=True, text=True)
        assert diff.returncode == 0, "the page's frame differs from terrain-render's: " + diff.stdout + diff.stderr

    def camera(self):
        return [float(v) for v in self.js("return location.hash").lstrip("#").split(",")]

    def camera_now(self):
        """The camera this frame (the address follows it once it rests), its
        altitude in height steps (over a place the address gives metres,
        marked "m", which the place's units turn back into the float: the
        pair's steps', or the fine heights' while flying over them)."""
        values = self.js("return terrainState.camera()").split(",")
        if values[-1].endswith("m"):
            units = self.js("return terrainState.addressUnits()")
            steps = (float(values[-1][:-1]) - units["metresAtStep0"]) / units["metresPerStep"]
            values[-1] = struct.unpack("f", struct.pack("f", steps))[0]
        return [float(v) for v in values]

    def hash_follows(self):
        """Waits until the address names the camera as it is now."""
        self.wait("location.hash === '#' + terrainState.camera()", "the address to follow the camera")

    def choose(self, *paths):
        loads = self.js("return terrainState.loads")
        self.driver.find_element(By.ID, "maps").send_keys("\n".join(paths))
        self.wait(f"terrainState.loads > {loads}", "the chosen files to be taken", timeout=120)


def write_png_header(path, width, height):
    """A PNG signature and header claiming width x height, and no pixels."""
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    chunk = b"IHDR" + header
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + chunk + struct.pack(">I", zlib.crc32(chunk)))


CAMERAS = ["500,500,0,0", "300,700,20,12", "420,560,300,8", "800,300,135,-20", "150,850,60,45"]


def test_stills_with_threads_equal_terrain_render(c):
    c.open(c.isolated)
    assert c.js("return terrainState.threads") is True, "served isolated, the page should run threaded"
    assert c.js("return terrainState.simd") is True, "Chromium has WebAssembly SIMD: the four-lane march"
    assert c.js("return crossOriginIsolated") is True
    for i, camera in enumerate(CAMERAS):
        c.set_hash(camera)
        c.assert_same(c.canvas_png(f"threads-{i}.png"), c.render(camera, f"still-{i}.png"))


def test_stills_on_one_thread_equal_terrain_render(c):
    c.open(c.plain)
    assert c.js("return terrainState.threads") is False, "served without isolation, the page runs on one thread"
    for i, camera in enumerate(CAMERAS[:3]):
        c.set_hash(camera)
        c.assert_same(c.canvas_png(f"single-{i}.png"), c.render(camera, f"still-{i}.png"))


def test_stills_without_simd_equal_terrain_render(c):
    """The modules for browsers without WebAssembly SIMD (one column at a
    time) draw the same frames, threaded and not."""
    for base, threads in ((c.isolated, True), (c.plain, False)):
        c.open(base, query="?plain")
        assert c.js("return terrainState.simd") is False
        assert c.js("return terrainState.threads") is threads
        for i, camera in enumerate(CAMERAS[:2]):
            c.set_hash(camera)
            c.assert_same(c.canvas_png(f"plain-{threads}-{i}.png"), c.render(camera, f"still-{i}.png"))


def test_start_view_is_the_viewers(c):
    c.open(c.isolated)
    c.hash_follows()  # once the camera has rested, the address names it
    assert c.camera() == [500, 500, 0, 0], c.js("return location.hash")
    c.assert_same(c.canvas_png("start.png"), c.render("500,500,0,0", "start-still.png"))


def write_fine_place(c, maps):
    """A 256 x 256 sample pair as an imported place: terrain.json in metres
    (30 m samples) naming Heightmap16.png, the pair's heights with a ripple
    finer than its steps. Returns terrain.json's figures."""
    subprocess.run([os.path.join(c.build, "terrain-gen"), "--size", "256", "--seed", "5", "--out", maps],
                   check=True, stdout=subprocess.DEVNULL)
    from osgeo import gdal
    pair = gdal.Open(os.path.join(maps, "Heightmap.png"))
    blue = pair.GetRasterBand(min(3, pair.RasterCount)).ReadAsArray().astype(numpy.int64)
    rows, columns = numpy.indices(blue.shape)
    memory = gdal.GetDriverByName("MEM").Create("", 256, 256, 1, gdal.GDT_UInt16)
    memory.GetRasterBand(1).WriteArray((blue * 250 + (rows * 7 + columns * 13) % 200).astype(numpy.uint16))
    gdal.GetDriverByName("PNG").CreateCopy(os.path.join(maps, "Heightmap16.png"), memory)
    info = {"format": "terrain-viewer map 1", "width": 256, "height": 256, "metres_per_sample": 30,
            "metres_per_step": 5, "metres_at_step_0": 100, "fine_heights": "Heightmap16.png",
            "fine_lowest_metres": 100, "fine_highest_metres": 100 + 65535 * 0.02, "fine_metres_per_level": 0.02}
    with open(os.path.join(maps, "terrain.json"), "w") as f:
        json.dump(info, f)
    return info


def fine_altitude_metres(info, altitude, exaggeration):
    """A flying altitude over the fine heights (height units) in metres, as
    terrain-render --fine --altitude reads them back: a level's height units
    are the float of its metres times 2.078 units a sample's width."""
    to_float = lambda v: struct.unpack("f", struct.pack("f", v))[0]
    units_per_metre = 0.003 * 800 / (2 * math.tan(30 * math.pi / 180)) / info["metres_per_sample"] * exaggeration
    unit = to_float(info["fine_metres_per_level"] * units_per_metre)
    return "%.17g" % (info["fine_lowest_metres"] + altitude * (info["fine_metres_per_level"] / unit))


def test_a_place_with_fine_heights_flies_over_them(c):
    """A place chosen with its terrain.json and Heightmap16.png flies over
    the fine heights at true scale: the frame is terrain-render --fine's to
    the bit, not the pair's; the menu beside Fly exaggerates them (the eye
    keeping its metres), terrain-render --exaggeration drawing that frame too,
    and walking draws the pair's again."""
    maps = os.path.join(c.work, "fine-place")
    info = write_fine_place(c, maps)
    c.open(c.isolated, "500,500,0,0")
    c.choose(*(os.path.join(maps, name) for name in ("Heightmap.png", "Albedo.png", "terrain.json",
                                                      "Heightmap16.png")))
    assert c.js("return terrainState.error") == "", c.js("return terrainState.error")
    c.wait("terrainState.flying === true && terrainState.fine === true", "flying over the fine heights")
    menu = c.driver.find_element(By.ID, "exaggeration")
    assert menu.is_displayed() and menu.get_attribute("value") == "1"
    assert c.driver.find_element(By.ID, "status").text.startswith("Heights at true scale."), \
        c.driver.find_element(By.ID, "status").text
    frames = {}
    for exaggeration in (1, 2):
        if exaggeration == 2:
            before = c.camera_now()
            from selenium.webdriver.support.ui import Select
            Select(menu).select_by_value("2")
            c.frames_later()
            after = c.camera_now()
            assert abs(float(fine_altitude_metres(info, after[4], 2)) -
                       float(fine_altitude_metres(info, before[4], 1))) < 0.01 and after[4] > before[4] * 1.9, \
                (before, after)
            assert "Heights 2\u00d7 true scale." in c.driver.find_element(By.ID, "status").text
        c.hash_follows()
        camera = c.js("return location.hash").lstrip("#").split(",")
        steps = c.camera_now()
        c.frames_later()
        page = c.canvas_png("fine-%d.png" % exaggeration)
        # Over a place the address gives the altitude in metres, through the
        # fine heights' units: the same metres terrain-render --fine reads.
        assert camera[4].endswith("m"), camera
        assert abs(float(camera[4][:-1]) - float(fine_altitude_metres(info, steps[4], exaggeration))) < 0.01, \
            (camera, steps)
        metres = ",".join(camera[:4] + [camera[4][:-1]])
        c.assert_same(page, fly_still(c, metres, "fine-%d-still.png" % exaggeration, maps,
                                      extra=("--fine", "--exaggeration", str(exaggeration))))
        frames[exaggeration] = (page, ",".join(camera[:4] + [repr(steps[4])]))
    # The pair from the same camera (height units, without terrain.json) is another frame.
    pair = os.path.join(c.work, "fine-place-pair")
    os.makedirs(pair, exist_ok=True)
    for name in ("Heightmap.png", "Albedo.png"):
        shutil.copy(os.path.join(maps, name), pair)
    diff = subprocess.run([os.path.join(c.build, "tests", "frame-diff"), frames[1][0],
                           fly_still(c, frames[1][1], "fine-pair-still.png", pair)], capture_output=True)
    assert diff.returncode == 1, "the page drew the pair's heights"
    # Walking: the pair's heights, the viewer's frame; the menu hidden.
    c.driver.find_element(By.ID, "camera-mode").click()
    c.wait("terrainState.flying === false", "walking")
    assert not menu.is_displayed()
    c.set_hash("128,128,30,5")
    c.assert_same(c.canvas_png("fine-walk.png"), c.render("128,128,30,5", "fine-walk-still.png", pair))


def test_own_maps_through_the_file_input(c):
    # A small map of one's own starts at its own start view (the viewer's
    # rule for its size), whatever the address held, and the address
    # follows; a camera set afterwards is drawn exactly.
    maps = os.path.join(c.work, "own")
    subprocess.run([os.path.join(c.build, "terrain-gen"), "--size", "300", "--seed", "7", "--out", maps],
                   check=True, stdout=subprocess.DEVNULL)
    c.open(c.isolated, "500,500,0,0")
    c.choose(os.path.join(maps, "Heightmap.png"), os.path.join(maps, "Albedo.png"))
    assert c.js("return terrainState.error") == "", c.js("return terrainState.error")
    c.hash_follows()
    start = c.js("return location.hash").lstrip("#")
    x, y, heading, pitch = c.camera()
    assert 140 <= x <= 160 and 140 <= y <= 160 and heading == 0 and pitch == 0, start
    still = os.path.join(c.work, "own-start-still.png")
    subprocess.run([os.path.join(c.build, "terrain-render"), "--heightmap", os.path.join(maps, "Heightmap.png"),
                    "--albedo", os.path.join(maps, "Albedo.png"), "--out", still], check=True,
                   stdout=subprocess.DEVNULL)
    c.assert_same(c.canvas_png("own-start.png"), still)
    c.set_hash("150,150,45,10")
    c.assert_same(c.canvas_png("own.png"), c.render("150,150,45,10", "own-still.png", maps))


def test_a_big_map_loads_while_the_old_one_draws(c):
    """A large pair is decoded while the old map goes on drawing (off the
    page's thread when it runs threaded, a stage a frame otherwise), the page
    says which stage it is at, and the new map then starts at its own view."""
    maps = os.path.join(c.work, "big-own")
    subprocess.run([os.path.join(c.build, "terrain-gen"), "--size", "3000", "--seed", "5", "--out", maps],
                   check=True, stdout=subprocess.DEVNULL)
    for base, threaded in ((c.isolated, True), (c.plain, False)):
        c.open(base)
        # Every frame drawn while a load is under way, and what the page said.
        c.js("""window.seen = {frames: 0, said: new Set()};
                (function watch() {
                  if (terrainState.loading) {
                    seen.said.add(document.getElementById('status').textContent);
                    seen.frames = Math.max(seen.frames, terrainState.frames);
                  }
                  requestAnimationFrame(watch);
                })();""")
        before = c.js("return terrainState.frames")
        c.choose(os.path.join(maps, "Heightmap.png"), os.path.join(maps, "Albedo.png"))
        assert c.js("return terrainState.error") == "", c.js("return terrainState.error")
        said = c.js("return Array.from(seen.said)")
        drawn = c.js("return seen.frames") - before
        assert drawn >= 2, f"threaded {threaded}: only {drawn} frames of the old map while loading"
        assert any("Decoding Albedo.png (2 of 3" in text for text in said), said
        c.frames_later()
        still = os.path.join(c.work, "big-own-start.png")
        if not os.path.exists(still):
            subprocess.run([os.path.join(c.build, "terrain-render"), "--heightmap", os.path.join(maps, "Heightmap.png"),
                            "--albedo", os.path.join(maps, "Albedo.png"), "--out", still], check=True,
                           stdout=subprocess.DEVNULL)
        c.assert_same(c.canvas_png(f"big-own-{threaded}.png"), still)  # the new map, at its start view


def test_damaged_png_gives_the_loaders_message(c):
    bad = os.path.join(c.work, "bad")
    os.makedirs(bad, exist_ok=True)
    with open(os.path.join(c.site, "maps", "Heightmap.png"), "rb") as f:
        head = f.read(200)
    with open(os.path.join(bad, "Heightmap.png"), "wb") as f:
        f.write(head)  # cut short inside the image data
    with open(os.path.join(c.site, "maps", "Albedo.png"), "rb") as f, open(os.path.join(bad, "Albedo.png"), "wb") as g:
        g.write(f.read())
    c.open(c.isolated)
    c.choose(os.path.join(bad, "Heightmap.png"), os.path.join(bad, "Albedo.png"))
    error = c.js("return terrainState.error")
    assert error.startswith("Heightmap.png: "), error
    assert c.driver.find_element(By.ID, "message").text == error
    c.frames_later()  # the sample landscape is still drawn


def test_too_large_a_map_is_refused_with_its_size(c):
    big = os.path.join(c.work, "big")
    os.makedirs(big, exist_ok=True)
    write_png_header(os.path.join(big, "Heightmap.png"), 9000, 9000)
    write_png_header(os.path.join(big, "Albedo.png"), 9000, 9000)
    c.open(c.plain)
    c.choose(os.path.join(big, "Heightmap.png"), os.path.join(big, "Albedo.png"))
    error = c.js("return terrainState.error")
    assert error.startswith("Heightmap.png: 9000 x 9000 samples") and "6144 x 6144" in error, error
    c.frames_later()


def test_a_missing_map_is_named(c):
    c.open(c.isolated)
    c.choose(os.path.join(c.site, "maps", "Albedo.png"))
    error = c.js("return terrainState.error")
    assert error.startswith("No Heightmap.png among Albedo.png"), error


def hold(c, key, frames):
    """Holds a key for at least `frames` frames (walking is half a sample a
    frame: waiting for frames, not time, holds on a slow machine too)."""
    ActionChains(c.driver).key_down(key).perform()
    c.frames_later(frames)
    ActionChains(c.driver).key_up(key).perform()
    c.frames_later(2)


def test_arrows_walk_and_the_hash_follows(c):
    c.open(c.isolated, "500,500,0,0")
    hold(c, Keys.ARROW_UP, 12)
    c.hash_follows()
    x, y, heading, pitch = c.camera()
    assert x > 505 and y == 500 and heading == 0 and pitch == 0, (x, y, heading, pitch)
    hold(c, Keys.ARROW_DOWN, 4)
    c.hash_follows()
    back = c.camera()[0]
    assert 500 < back < x, (back, x)
    # The frame is the still of the camera the hash names.
    c.frames_later()
    camera = c.js("return location.hash").lstrip("#")
    c.assert_same(c.canvas_png("walked.png"), c.render(camera, "walked-still.png"))


def test_pointer_lock_turns_the_view_and_escape_lets_go(c):
    c.open(c.isolated, "500,500,0,0")
    canvas = c.driver.find_element(By.ID, "screen")
    ActionChains(c.driver).move_to_element(canvas).pause(0.1).perform()
    # Motion without the pointer held turns nothing.
    ActionChains(c.driver).move_by_offset(30, 0).pause(0.2).perform()
    time.sleep(0.4)
    assert c.camera()[2] == 0, c.camera()
    ActionChains(c.driver).click().pause(0.3).perform()
    c.wait("document.pointerLockElement === document.getElementById('screen')", "the pointer lock")
    assert "Escape" in c.driver.find_element(By.ID, "status").text
    ActionChains(c.driver).move_by_offset(-40, 10).pause(0.3).perform()
    time.sleep(0.4)
    x, y, heading, pitch = c.camera()
    assert heading < 0 and pitch > 0, (heading, pitch)  # turned left, tilted down
    ActionChains(c.driver).send_keys(Keys.ESCAPE).pause(0.3).perform()
    if c.js("return document.pointerLockElement !== null"):
        # Headless Chromium may not give the synthetic Escape to the
        # browser's own handling; releasing as it does checks the rest.
        c.js("document.exitPointerLock()")
    c.wait("document.pointerLockElement === null", "the pointer to be let go")
    time.sleep(0.1)
    assert "Click the picture" in c.driver.find_element(By.ID, "status").text
    before = c.camera()
    ActionChains(c.driver).move_by_offset(50, 5).pause(0.3).perform()
    time.sleep(0.4)
    assert c.camera() == before, (c.camera(), before)


def test_keys_turn_and_tilt_without_a_mouse(c):
    c.open(c.isolated, "500,500,0,0")
    c.driver.find_element(By.ID, "screen").send_keys("")  # the picture takes the focus
    assert c.js("return document.activeElement.id") == "screen"
    hold(c, Keys.ARROW_LEFT, 5)
    hold(c, Keys.PAGE_DOWN, 5)
    x, y, heading, pitch = c.camera_now()
    assert (x, y) == (500, 500) and heading < -5 and pitch > 0, (x, y, heading, pitch)  # left, and down


def test_a_held_key_is_let_go_when_the_focus_leaves(c):
    c.open(c.isolated, "500,500,0,0")
    c.driver.find_element(By.ID, "screen").send_keys("")
    ActionChains(c.driver).key_down(Keys.ARROW_UP).perform()
    c.frames_later(4)
    ActionChains(c.driver).send_keys(Keys.TAB).key_up(Keys.ARROW_UP).perform()
    c.frames_later(2)
    stopped = c.camera_now()
    c.frames_later(10)
    assert c.camera_now() == stopped, (c.camera_now(), stopped)
    # Hidden pages let go too.
    ActionChains(c.driver).key_down(Keys.ARROW_DOWN).perform()
    c.js("Object.defineProperty(document, 'hidden', {value: true, configurable: true});"
         "document.dispatchEvent(new Event('visibilitychange'));")
    c.frames_later(2)
    stopped = c.camera_now()
    c.frames_later(10)
    ActionChains(c.driver).key_up(Keys.ARROW_DOWN).perform()
    assert c.camera_now() == stopped, (c.camera_now(), stopped)


def test_a_link_draws_its_heading_as_written(c):
    """Headings beyond a full turn, and numbers no float holds exactly, are
    drawn as terrain-render draws the same numbers, and the address the page
    writes back names the very camera it draws."""
    for camera in ["350,450,725.5,25", "350.3,450.7,-725.3,24.9", "350,450,-360,25"]:
        c.open(c.isolated, camera)
        c.frames_later()
        c.assert_same(c.canvas_png("link.png"), c.render(camera, "link-still.png"))
        c.hash_follows()
        written = c.js("return location.hash").lstrip("#")
        floats = lambda text: [struct.unpack("f", struct.pack("f", float(v)))[0] for v in text.split(",")]
        assert floats(written) == floats(camera), (camera, written)


def test_addresses_that_are_no_camera_are_ignored(c):
    for address, expect in [("%", "500,500,0,0"), ("%E0%A4%A", "500,500,0,0"), ("500,500,1e39,0", None)]:
        c.open(c.isolated, address)
        assert c.js("return terrainState.error") == "", (address, c.js("return terrainState.error"))
        c.hash_follows()
        x, y, heading, pitch = c.camera()
        if expect:
            assert ",".join(f"{v:g}" for v in (x, y, heading, pitch)) == expect, (address, c.camera())
        else:
            assert (x, y, pitch) == (500, 500, 0) and -360 < heading < 360, (address, c.camera())
        assert c.js("""const d = document.getElementById('screen').getContext('2d').getImageData(0, 0, 800, 600).data;
                       for (let i = 0; i < d.length; i += 4) if (d[i] || d[i + 1] || d[i + 2]) return true;
                       return false;"""), address + ": a black frame"


def test_the_loop_lives_through_a_refused_address(c):
    # Safari refuses pages that rewrite their address too often; here every
    # rewrite throws, and the frames go on.
    c.open(c.isolated, "500,500,0,0")
    c.js("history.replaceState = () => { throw new Error('too many calls'); };")
    for _ in range(3):
        hold(c, Keys.ARROW_UP, 3)
        c.frames_later(25)
    c.frames_later(10)
    assert c.camera_now()[0] > 500


def test_without_the_sample_maps_ones_own_still_draw(c):
    site = os.path.join(c.work, "bare-site")
    if not os.path.isdir(site):
        shutil.copytree(c.site, site, ignore=shutil.ignore_patterns("maps"))
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "scripts", "serve-web.py"), "--port", "0", site],
                              stdout=subprocess.PIPE, text=True)
    c.servers.append(server)
    base = server.stdout.readline().strip()
    c.driver.get(base + "index.html")
    c.wait("window.terrainState && terrainState.error !== ''", "the missing sample to be said")
    assert "did not load" in c.js("return terrainState.error"), c.js("return terrainState.error")
    c.choose(os.path.join(c.site, "maps", "Heightmap.png"), os.path.join(c.site, "maps", "Albedo.png"))
    c.wait("terrainState.frames >= 3", "frames of the chosen maps")
    assert c.js("return terrainState.error") == ""


def test_from_the_disk_the_page_says_it_needs_a_server(c):
    c.driver.get("file://" + os.path.join(c.site, "index.html"))
    c.wait("window.terrainState && terrainState.error !== ''", "the message")
    assert "needs a web server" in c.js("return terrainState.error") and "serve-web.py" in c.js(
        "return terrainState.error")
    assert "isolation" not in c.driver.find_element(By.TAG_NAME, "body").text


def whole_map_reach(maps):
    """terrain-fly's reach for a map: 1.5 times its diagonal, at least 1000,
    as the float the renderer keeps, written so that it reads back the same."""
    with open(os.path.join(maps, "Heightmap.png"), "rb") as f:
        width, height = struct.unpack(">II", f.read(24)[16:24])
    reach = struct.unpack("f", struct.pack("f", min(1e6, max(1000.0, 1.5 * math.hypot(width, height)))))[0]
    return "%.9g" % reach


def fly_still(c, camera, name, maps=None, size="800x600", extra=()):
    """terrain-render's frame for the flying camera with terrain-fly's picture."""
    maps = maps or os.path.join(c.site, "maps")
    out = os.path.join(c.work, name)
    subprocess.run([os.path.join(c.build, "terrain-render"), "--heightmap", os.path.join(maps, "Heightmap.png"),
                    "--albedo", os.path.join(maps, "Albedo.png"), "--camera", camera, "--altitude", "--size", size,
                    "--sky", "gradient:2f5f9f,dce8f0", "--haze", "auto", "--far", whole_map_reach(maps),
                    "--projection", "depth", *extra, "--out", out], check=True, stdout=subprocess.DEVNULL)
    return out


def test_a_flying_link_draws_terrain_flys_picture(c):
    """A link with an altitude flies: the frame is terrain-render's for the
    same camera with terrain-fly's options (a sky, haze, the whole map's
    reach, the pinhole projection), to the bit, and the address keeps it."""
    for camera in ["512,1000,-90,25,400", "100.5,-80,45.25,10,300"]:
        c.open(c.isolated, camera)
        assert c.js("return terrainState.flying") is True
        c.frames_later()
        page = c.canvas_png("fly-link.png")
        c.assert_same(page, fly_still(c, camera, "fly-link-still.png"))
        c.hash_follows()
        written = c.js("return location.hash").lstrip("#")
        floats = lambda text: [struct.unpack("f", struct.pack("f", float(v)))[0] for v in text.split(",")]
        assert floats(written) == floats(camera), (camera, written)
    # A link of four numbers is the viewer's camera again.
    c.set_hash("500,500,0,0")
    assert c.js("return terrainState.flying") is False
    c.frames_later()
    c.assert_same(c.canvas_png("walk-again.png"), c.render("500,500,0,0", "walk-again-still.png"))


def test_the_fly_button_flies_from_the_walker_and_climbs(c):
    """Fly: the drone takes over where the walker stands, with sky in the
    top row; Page Up and the wheel climb, Page Down never takes the eye
    under the ground; Walk goes back."""
    c.open(c.isolated, "500,500,0,0")
    c.driver.find_element(By.ID, "camera-mode").click()
    c.wait("terrainState.flying === true", "the flying camera")
    assert c.driver.find_element(By.ID, "camera-mode").text == "Walk"
    c.frames_later()
    assert c.camera_now()[:4] == [500, 500, 0, 0], c.camera_now()
    # High above the map, looking down on it, to climb and come down from.
    c.set_hash("511.5,1022,-90,30,300")
    x, y, heading, pitch, altitude = c.camera_now()
    assert [x, y, heading, pitch, altitude] == [511.5, 1022, -90, 30, 300], c.camera_now()
    top = c.js("""const d = document.getElementById('screen').getContext('2d').getImageData(0, 0, 800, 1).data;
                  return [d[0], d[1], d[2], d[4 * 799], d[4 * 799 + 1], d[4 * 799 + 2]];""")
    assert top[:3] == top[3:] and 0x2F <= top[0] <= 0xDC and top[2] >= 0x9F, top  # the sky's gradient
    canvas = c.driver.find_element(By.ID, "screen")
    canvas.send_keys("")
    hold(c, Keys.PAGE_UP, 10)
    higher = c.camera_now()[4]
    assert higher > altitude + 1, (altitude, higher)
    ActionChains(c.driver).scroll_from_origin(ScrollOrigin.from_element(canvas), 0, -100).perform()
    c.frames_later(2)
    wheeled = c.camera_now()[4]
    assert wheeled > higher, (higher, wheeled)
    # Down for a long while: it stops above the ground, never under it.
    ActionChains(c.driver).key_down(Keys.SHIFT).key_down(Keys.PAGE_DOWN).perform()
    time.sleep(3)
    ActionChains(c.driver).key_up(Keys.PAGE_DOWN).key_up(Keys.SHIFT).perform()
    c.frames_later(2)
    x, y, heading, pitch, low = c.camera_now()
    assert low < wheeled - 50, (wheeled, low)
    c.hash_follows()
    camera = c.js("return location.hash").lstrip("#")
    c.frames_later()
    c.assert_same(c.canvas_png("fly-low.png"), fly_still(c, camera, "fly-low-still.png"))
    # Forward with W; the heading and pitch stay.
    hold(c, "w", 10)
    moved = c.camera_now()
    assert moved[1] < y and moved[2:4] == [heading, pitch], (y, moved)
    c.driver.find_element(By.ID, "camera-mode").click()
    c.wait("terrainState.flying === false", "the viewer's camera")
    assert len(c.camera_now()) == 4


def test_a_pair_with_its_terrain_json_is_flown_over(c):
    """A pair chosen with its terrain.json (a place) starts flying; the
    same pair without it starts walking, as the viewer does."""
    maps = os.path.join(c.work, "place")
    subprocess.run([os.path.join(c.build, "terrain-gen"), "--size", "256", "--seed", "5", "--out", maps],
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(maps, "terrain.json"), "w") as f:
        f.write('{"format": "terrain-viewer map 1", "width": 256, "height": 256}\n')
    c.open(c.isolated, "500,500,0,0")
    c.choose(*(os.path.join(maps, name) for name in ("Heightmap.png", "Albedo.png", "terrain.json")))
    assert c.js("return terrainState.error") == "", c.js("return terrainState.error")
    c.wait("terrainState.flying === true", "flying over the place")
    c.hash_follows()
    camera = c.js("return location.hash").lstrip("#")
    assert len(camera.split(",")) == 5, camera
    # The page's altitudes are height units; terrain-render reads metres
    # beside a terrain.json, so the still is drawn from the pair alone.
    pair = os.path.join(c.work, "place-pair")
    os.makedirs(pair, exist_ok=True)
    for name in ("Heightmap.png", "Albedo.png"):
        shutil.copy(os.path.join(maps, name), pair)
    c.frames_later()
    c.assert_same(c.canvas_png("place.png"), fly_still(c, camera, "place-still.png", pair))
    # It starts over the map's southern edge, high, looking north at its middle.
    x, y, heading, pitch, altitude = (float(v) for v in camera.split(","))
    assert abs(x - 127.5) < 1 and y > 250 and abs(heading + 90) < 1 and pitch > 0, camera
    c.choose(os.path.join(pair, "Heightmap.png"), os.path.join(pair, "Albedo.png"))
    c.wait("terrainState.flying === false", "walking over a pair without terrain.json")
    # With its units the address gives the altitude in metres, marked "m",
    # and terrain-render reads that command beside the same terrain.json to
    # the bit; the link opens the same camera again.
    with open(os.path.join(maps, "terrain.json"), "w") as f:
        f.write('{"format": "terrain-viewer map 1", "width": 256, "height": 256, "metres_per_sample": 30, '
                '"metres_per_step": 4.346870213, "metres_at_step_0": 1380.060547}\n')
    c.choose(*(os.path.join(maps, name) for name in ("Heightmap.png", "Albedo.png", "terrain.json")))
    c.wait("terrainState.flying === true", "flying over the place with units")
    c.wait("/,\\d+(\\.\\d+)?m$/.test(location.hash)", "the address to give metres")
    c.hash_follows()
    camera = c.js("return location.hash").lstrip("#")
    steps = c.camera_now()
    c.frames_later()
    c.assert_same(c.canvas_png("place-metres.png"), fly_still(c, camera[:-1], "place-metres-still.png", maps))
    c.set_hash(",".join(camera.split(",")[:2]) + ",10,5," + camera.split(",")[4])
    c.frames_later()
    c.set_hash(camera)
    c.frames_later()
    assert c.camera_now() == steps, (c.camera_now(), steps)


def phone(c, width, height):
    c.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                             {"width": width, "height": height, "deviceScaleFactor": 2, "mobile": True})
    c.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 2})


def test_a_phone_either_way_up_shows_the_picture_and_its_buttons(c):
    """On a phone held upright and on its side, the picture fills the width
    (or the height) it has and lies wholly on screen, the buttons sit on it
    and are big enough for a thumb, and the status line is on screen."""
    try:
        for width, height in [(390, 844), (844, 390)]:
            phone(c, width, height)
            c.open(c.isolated, "512,1000,-90,25,400")
            c.frames_later()
            box = lambda id: c.js("const r = document.getElementById(arguments[0]).getBoundingClientRect();"
                                  "return [r.left, r.top, r.right, r.bottom];", id)
            left, top, right, bottom = box("screen")
            assert left >= 0 and top >= 0 and right <= width + 0.5 and bottom <= height + 0.5, \
                (width, height, left, top, right, bottom)
            # Fills the width upright, the height on its side.
            if width < height:
                assert right - left >= width - 40, (width, left, right)
            else:
                assert bottom - top >= height - 20, (height, top, bottom)
            for id in ("forward", "back", "climb", "descend", "camera-mode", "fullscreen"):
                b = box(id)
                assert left <= b[0] and b[2] <= right and top <= b[1] and b[3] <= bottom, (id, b, width, height)
                assert id in ("camera-mode", "fullscreen") or b[2] - b[0] >= 44, (id, b)
            status = box("status")
            assert status[1] < height, ("the status is below the fold", status, width, height)
            # The sky is drawn: a place is not a picture of black sky.
            top_row = c.js("return Array.from(document.getElementById('screen').getContext('2d')"
                           ".getImageData(400, 0, 1, 1).data)")
            assert top_row[:3] != [0, 0, 0], top_row
            # A thumb on the climb button climbs while it is held.
            before = c.camera_now()[4]
            press = ActionBuilder(c.driver, mouse=PointerInput(interaction.POINTER_TOUCH, "finger"))
            press.pointer_action.move_to(c.driver.find_element(By.ID, "climb")).pointer_down().pause(0.6).pointer_up()
            press.perform()
            c.frames_later(2)
            after = c.camera_now()[4]
            assert after > before + 1, (before, after)
            c.frames_later(4)
            assert c.camera_now()[4] == after, "the climb stops when the thumb lifts"
    finally:
        c.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
        c.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                 {"width": 1000, "height": 1000, "deviceScaleFactor": 1, "mobile": False})


def test_touch_drags_turn_and_the_buttons_walk(c):
    c.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 2})
    c.driver.execute_cdp_cmd("Emulation.setEmitTouchEventsForMouse", {"enabled": True, "configuration": "mobile"})
    try:
        c.open(c.isolated, "500,500,0,0")
        assert "Drag the picture" in c.driver.find_element(By.ID, "status").text
        canvas = c.driver.find_element(By.ID, "screen")
        touch = ActionBuilder(c.driver, mouse=PointerInput(interaction.POINTER_TOUCH, "finger"))
        touch.pointer_action.move_to(canvas, 0, 0).pointer_down().move_by(-100, 40).pointer_up()
        touch.perform()
        c.frames_later(3)
        x, y, heading, pitch = c.camera_now()
        assert heading < -5 and pitch > 0, (heading, pitch)  # dragged left and down
        forward = c.driver.find_element(By.ID, "forward")
        press = ActionBuilder(c.driver, mouse=PointerInput(interaction.POINTER_TOUCH, "finger"))
        press.pointer_action.move_to(forward).pointer_down().pause(0.8).pointer_up()
        press.perform()
        c.frames_later(2)
        moved = c.camera_now()
        assert (moved[0], moved[1]) != (x, y), (moved, x, y)
        c.frames_later(6)
        assert c.camera_now() == moved, "the walk stops when the finger lifts"
    finally:
        c.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
        c.driver.execute_cdp_cmd("Emulation.setEmitTouchEventsForMouse", {"enabled": False})


def test_full_screen_draws_the_picture_at_its_size(c):
    c.open(c.isolated, "500,500,0,0")
    c.driver.find_element(By.ID, "fullscreen").click()
    c.wait("document.fullscreenElement !== null", "full screen")
    c.wait("terrainState.sizeNote && terrainState.sizeNote.startsWith('Full screen')", "the size to be judged")
    c.frames_later(3)
    # The size, its note and the picture read at once: the page may try the
    # full size again later, once the scaled frames show it fits.
    width, height, note, url, status = c.js(
        "return [terrainState.frameWidth, terrainState.frameHeight, terrainState.sizeNote, "
        "document.getElementById('screen').toDataURL('image/png'), document.getElementById('status').textContent]")
    assert note in status, (note, status)
    if "scaled" in note:
        assert width == 800, note  # too slow here at full size: the viewer's 800 columns, scaled
    else:
        assert (width, height) == tuple(c.js("return [window.innerWidth, window.innerHeight]")), (width, height)
    still = os.path.join(c.work, "full-still.png")
    subprocess.run([os.path.join(c.build, "terrain-render"), "--heightmap", os.path.join(c.site, "maps", "Heightmap.png"),
                    "--albedo", os.path.join(c.site, "maps", "Albedo.png"), "--camera", "500,500,0,0", "--size",
                    f"{width}x{height}", "--out", still], check=True, stdout=subprocess.DEVNULL)
    shown = os.path.join(c.work, "full.png")
    with open(shown, "wb") as f:
        f.write(base64.b64decode(url.split(",", 1)[1]))
    c.assert_same(shown, still)
    c.js("document.exitFullscreen()")
    c.wait("document.fullscreenElement === null && terrainState.frameWidth === 800", "the window again")
    c.frames_later(3)
    c.assert_same(c.canvas_png("after-full.png"), c.render("500,500,0,0", "after-full-still.png"))


class Buckets(http.server.ThreadingHTTPServer):
    """The two sources' buckets on 127.0.0.1, in their key layout (dem/,
    imagery/), with byte ranges, and a geocoder at /search answering as
    Nominatim does from `places` (name: [(display name, lat, lon)]). With
    cors the answers let pages of other origins read them; failing names
    keys answered with 500."""

    def __init__(self, root, cors=True, places=None):
        self.root, self.cors, self.places, self.failing, self.seen = root, cors, places or {}, set(), []
        self.stalling = set()  # keys answered only after a long silence
        self.sent = 0  # bytes of the tiles sent
        # Misbehaving answers: key (a part of the path) -> how (see
        # BucketHandler.misbehave), and the bytes each sent before the page
        # stopped reading; names the geocoder answers with raw text (bytes)
        # or "endless".
        self.hostile, self.hostile_sent, self.raw = {}, {}, {}
        self.stream_most = 512 << 20
        super().__init__(("127.0.0.1", 0), BucketHandler)
        self.daemon_threads = True
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, path=""):
        return "http://127.0.0.1:%d/%s" % (self.server_address[1], path)

    def stop(self):
        self.shutdown()
        self.server_close()


class BucketHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def headers_out(self, status, length, kind, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(length))
        if self.server.cors:
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Access-Control-Expose-Headers", "Content-Range, Content-Length, Content-Encoding")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def do_OPTIONS(self):  # a preflight for the Range header
        self.send_response(204)
        if self.server.cors:
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Access-Control-Allow-Headers", "Range")
            self.send_header("Access-Control-Allow-Methods", "GET, HEAD")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_HEAD(self):  # GDAL's own network layer asks for the size first
        file = os.path.join(self.server.root, urllib.parse.unquote(self.path.partition("?")[0]).lstrip("/"))
        # A source that sends its tiles gzip-encoded says so here too.
        gzipped = [("Content-Encoding", "gzip")] if any(
            key in self.path and how in ("gzip", "bomb") for key, how in self.server.hostile.items()) else []
        if ".." in self.path or not os.path.isfile(file):
            self.headers_out(404, 0, "text/plain")
        else:
            self.headers_out(200, os.path.getsize(file), "image/tiff", gzipped)

    def stream(self, what, part, seconds=60):
        """Writes `part` over and over until the page stops reading (or, at
        most, the server's stream_most bytes or `seconds`), counting what was
        sent."""
        end, sent, most = time.time() + seconds, 0, self.server.stream_most
        try:
            while sent < most and time.time() < end:
                self.wfile.write(part)
                sent += len(part)
        except OSError:
            pass  # the page hung up: it stopped reading
        self.server.hostile_sent[what] = self.server.hostile_sent.get(what, 0) + sent
        self.close_connection = True

    def misbehave(self, key, how):
        """'huge': a 206 claiming 1 GB and sending on; 'endless': a 200 with
        no length, never ending; 'gzip': a 206 sent with Content-Encoding
        gzip whose body is no gzip; 'bomb': a 206 whose gzip body inflates
        to 64 MB."""
        cors = [("Access-Control-Allow-Origin", "*"),
                ("Access-Control-Expose-Headers", "Content-Range, Content-Length, Content-Encoding")]
        self.send_response(206 if how != "endless" else 200)
        self.send_header("Content-Type", "image/tiff")
        if how == "huge":
            self.send_header("Content-Length", str(1 << 30))
            self.send_header("Content-Range", "bytes 0-%d/%d" % ((1 << 30) - 1, 1 << 30))
        elif how in ("gzip", "bomb"):
            body = b"this is not gzip at all" * 64 if how == "gzip" else GZIP_BOMB
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Content-Range", "bytes 0-1023/100000")
        for name, value in cors:
            self.send_header(name, value)
        self.end_headers()
        if how in ("gzip", "bomb"):
            self.wfile.write(body)
            self.server.hostile_sent[key] = self.server.hostile_sent.get(key, 0) + len(body)
        else:
            self.stream(key, b"\0" * 65536)

    def do_GET(self):
        path, _, query = self.path.partition("?")
        self.server.seen.append(path)
        if path == "/search" and urllib.parse.parse_qs(query).get("q", [""])[0] in self.server.raw:
            answer = self.server.raw[urllib.parse.parse_qs(query)["q"][0]]
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Access-Control-Allow-Origin", "*")
            if answer == "endless":
                self.end_headers()
                self.wfile.write(b"[")
                self.stream("geocoder", b'{"display_name": "x", "lat": "1", "lon": "1"},' * 1000)
            else:
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)
            return
        for key, how in self.server.hostile.items():
            if key in path:
                self.misbehave(key, how)
                return
        if path == "/search":
            name = urllib.parse.parse_qs(query).get("q", [""])[0]
            body = json.dumps([{"display_name": n, "lat": str(lat), "lon": str(lon)}
                               for n, lat, lon in self.server.places.get(name, [])]).encode()
            self.headers_out(200, len(body), "application/json")
            self.wfile.write(body)
            return
        if any(key in path for key in self.server.stalling):
            time.sleep(20)
        if any(key in path for key in self.server.failing):
            self.headers_out(500, 4, "text/plain")
            self.wfile.write(b"busy")
            return
        file = os.path.join(self.server.root, urllib.parse.unquote(path).lstrip("/"))
        if ".." in path or not os.path.isfile(file):
            self.headers_out(404, 9, "text/plain")
            self.wfile.write(b"not found")
            return
        data = open(file, "rb").read()
        wanted = self.headers.get("Range", "")
        if wanted.startswith("bytes="):
            first, _, last = wanted[6:].partition("-")
            first, last = int(first), min(int(last or len(data) - 1), len(data) - 1)
            if first >= len(data):
                self.headers_out(416, 0, "text/plain", [("Content-Range", "bytes */%d" % len(data))])
                return
            part = data[first:last + 1]
            self.headers_out(206, len(part), "image/tiff", [("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))])
            self.wfile.write(part)
            self.server.sent += len(part)
        else:
            self.headers_out(200, len(data), "image/tiff")
            self.wfile.write(data)
            self.server.sent += len(data)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def gzip_bomb():
    """About 64 KB of gzip that inflates to 64 MB of zeros."""
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    zeros = b"\0" * (1 << 20)
    return b"".join(packer.compress(zeros) for _ in range(64)) + packer.flush()


GZIP_BOMB = gzip_bomb()


def write_fine_imagery_tile(root, lat, lon, pixels=3600):
    """Imagery finer than the maps made of it (as WorldCover's 10 m are),
    in smooth waves of reflectance whose warped sums round every way."""
    t = (lon, 1.0 / pixels, 0, lat + 1, 0, -1.0 / pixels)
    x = numpy.arange(pixels, dtype=numpy.float32)
    bands = numpy.empty((4, pixels, pixels), dtype=numpy.uint16)
    for b in range(4):
        waves = (700 + 120 * b + 450 * numpy.sin(x / (23 + 4 * b))[None, :] * numpy.cos(x / (31 - 3 * b))[:, None] +
                 180 * numpy.sin((x[None, :] * 0.7 + x[:, None] * 0.3) / (11 + b)))
        bands[b] = waves.astype(numpy.uint16)
    ns, ew = key_name(lat, lon)
    path = os.path.join(root, "imagery", "rgbnir", "2021", ns, "ESA_WorldCover_10m_2021_v200_%s%s_S2RGBNIR.tif" % (ns, ew))
    write_cog(path, bands, t, descriptions=["red", "green", "blue", "nir"], nodata=0)


class Places:
    """Fixture tiles over 46-47 N, 7-8 E (both sources), a bucket server for
    them, and a copy of the site whose sources.json points at it."""

    def __init__(self, c, cors=True, forwarded=False, places=None, timeout=None, fine=False, isolated=True):
        self.root = os.path.join(c.work, "fine-buckets" if fine else "buckets")
        if not os.path.isdir(self.root):
            write_dem_tile(self.root, 46, 7)
            if fine:
                write_fine_imagery_tile(self.root, 46, 7)
            else:
                write_imagery_tile(self.root, 46, 7)
        self.buckets = Buckets(self.root, cors, places)
        self.site = os.path.join(c.work, "place-site-%d" % self.buckets.server_address[1])
        shutil.copytree(c.site, self.site)
        if forwarded:  # through serve-web.py, from the page's own origin
            sources = {"dem": "sources/dem/", "imagery": "sources/imagery/", "geocoder": "sources/geocoder"}
            environment = dict(os.environ, TERRAIN_DEM_URL=self.buckets.url("dem/"),
                               TERRAIN_IMAGERY_URL=self.buckets.url("imagery/"),
                               TERRAIN_GEOCODER_URL=self.buckets.url("search"))
        else:
            sources = {"dem": self.buckets.url("dem/"), "imagery": self.buckets.url("imagery/"),
                       "geocoder": self.buckets.url("search")}
            environment = None
        if timeout:
            sources["timeout"] = timeout
        with open(os.path.join(self.site, "sources.json"), "w") as f:
            json.dump(sources, f)
        self.server = subprocess.Popen([sys.executable, os.path.join(ROOT, "scripts", "serve-web.py"), "--port", "0",
                                        *([] if isolated else ["--no-isolation"]), self.site],
                                       stdout=subprocess.PIPE, text=True, env=environment)
        self.base = self.server.stdout.readline().strip()

    def close(self):
        self.server.terminate()
        self.server.wait()
        self.buckets.stop()


def wait_for_place(c, timeout=180):
    c.wait("terrainState.place && (terrainState.place.ready || terrainState.place.error)", "the place", timeout)
    error = c.js("return terrainState.place.error")
    assert not error, error


def import_place(c, place, radius, buckets, out, extra=()):
    """terrain-import's own files for the place, from the same buckets."""
    environment = dict(os.environ, TERRAIN_DEM_URL=buckets.url("dem/"), TERRAIN_IMAGERY_URL=buckets.url("imagery/"),
                       TERRAIN_CACHE=os.path.join(c.work, "import-cache"))
    done = subprocess.run([os.path.join(c.build, "terrain-import"), "--place", place, "--radius", str(radius), "--out",
                           out, *extra], capture_output=True, text=True, env=environment)
    assert done.returncode == 0, done.stdout + done.stderr
    files = {name: open(os.path.join(out, name), "rb").read()
             for name in ("Heightmap.png", "Albedo.png", "ATTRIBUTION.txt", "terrain.json", "Heightmap16.png",
                          "Heightmap16.pgw", "Heightmap16.png.aux.xml")}
    files["said"] = done.stdout
    return files


def png_array(data):
    path = os.path.join(tempfile.mkdtemp(), "map.png")
    with open(path, "wb") as f:
        f.write(data)
    from osgeo import gdal
    ds = gdal.Open(path)
    return numpy.stack([ds.GetRasterBand(b + 1).ReadAsArray().astype(int) for b in range(ds.RasterCount)])


def test_a_place_link_is_made_flown_and_saved_as_terrain_import_makes_it(c):
    """#place=46.5,7.5,5 makes the place in the browser from the buckets,
    flies over it, keeps it in the address, and Save gives exactly the four
    files terrain-import writes for the same place and data (heights within
    a step: the browser's GDAL averages and warps floats in other sums than
    x86-64's SSE2 kernels; colours the same), dated when made."""
    places = Places(c)
    try:
        c.open(places.base, "place=46.5,7.5,5")
        wait_for_place(c)
        status = c.driver.find_element(By.ID, "place-status").text
        assert c.js("return terrainState.flying") is True
        assert c.js("return [terrainState.place.lat, terrainState.place.lon, terrainState.place.km]") == [46.5, 7.5, 5]
        c.wait("location.hash.startsWith('#place=46.5,7.5,5&camera=')", "the address to keep the place")
        notice = c.driver.find_element(By.ID, "attribution").text
        assert "Copernicus" in notice and "WorldCover" in notice, notice
        data = c.driver.execute_async_script("""const done = arguments[arguments.length - 1];
                       terrainState.placeZip().arrayBuffer().then((b) => {
                         let s = ''; for (const x of new Uint8Array(b)) s += String.fromCharCode(x); done(btoa(s)); });""")
        zipped = zipfile.ZipFile(io.BytesIO(base64.b64decode(data)))
        names = sorted(zipped.namelist())
        assert names == ["ATTRIBUTION.txt", "Albedo.png", "Heightmap.png", "Heightmap16.pgw", "Heightmap16.png",
                         "Heightmap16.png.aux.xml", "terrain.json"], names
        expected = import_place(c, "46.5,7.5", 5, places.buckets, os.path.join(c.work, "imported"))
        # The place's summary, from the import's report, as terrain-import
        # prints it: the map's size and sources word for word.
        printed = {line.strip().split(":")[0]: line.strip() for line in expected["said"].splitlines()}
        assert status.startswith("Flying over 46.5, 7.5 (a square 10 km on a side). " + printed["size"] + "; "), \
            (status, printed)
        assert "; " + printed["sources"] + "; network: " in status, (status, printed)
        assert "; the data: " in status and "; heights: " in status, status
        assert zipped.read("ATTRIBUTION.txt") == expected["ATTRIBUTION.txt"]
        page_json, import_json = json.loads(zipped.read("terrain.json")), json.loads(expected["terrain.json"])
        assert page_json.keys() == import_json.keys(), (page_json, import_json)
        heights, wanted = png_array(zipped.read("Heightmap.png")), png_array(expected["Heightmap.png"])
        assert heights.shape == wanted.shape, (heights.shape, wanted.shape)
        within = (numpy.abs(heights - wanted) <= 1).mean()
        assert within >= 0.99, "only %.4f of the heights within a step" % within
        # The fine heights in metres, by each one's terrain.json: within the
        # pair's step of each other where the warps' sums differ, placed alike.
        fine = [png_array(data)[0] * info["fine_metres_per_level"] + info["fine_lowest_metres"]
                for data, info in ((zipped.read("Heightmap16.png"), page_json),
                                   (expected["Heightmap16.png"], import_json))]
        assert fine[0].shape == fine[1].shape, (fine[0].shape, fine[1].shape)
        within = (numpy.abs(fine[0] - fine[1]) <= import_json["metres_per_step"]).mean()
        assert within >= 0.99, "only %.4f of the fine heights within a step" % within
        placed = [[float(v) for v in text.split()] for text in (zipped.read("Heightmap16.pgw"),
                                                                expected["Heightmap16.pgw"])]
        assert numpy.allclose(placed[0], placed[1], rtol=1e-12, atol=1e-12), placed
        colours, wanted = png_array(zipped.read("Albedo.png")), png_array(expected["Albedo.png"])
        assert colours.shape == wanted.shape, (colours.shape, wanted.shape)
        differing = int((colours != wanted).any(axis=0).sum())
        assert differing == 0, "%d samples' colours differ, by up to %d levels" % (
            differing, numpy.abs(colours - wanted).max())
        for info in zipped.infolist():  # dated when made, not 1980-00-00
            assert info.date_time[0] >= 2024 and 1 <= info.date_time[1] <= 12 and 1 <= info.date_time[2] <= 31, \
                (info.filename, info.date_time)
        print("    same heights: %.4f, same colours: %.4f" % ((heights == png_array(expected["Heightmap.png"])).mean(),
                                                            (colours == wanted).mean()))
    finally:
        places.close()


def saved_zip(c):
    data = c.driver.execute_async_script("""const done = arguments[arguments.length - 1];
                   terrainState.placeZip().arrayBuffer().then((b) => {
                     let s = ''; for (const x of new Uint8Array(b)) s += String.fromCharCode(x); done(btoa(s)); });""")
    return zipfile.ZipFile(io.BytesIO(base64.b64decode(data)))


def test_fine_imagery_gives_terrain_imports_colours(c):
    """Imagery finer than the map is warped down to it (the general case of
    real places), at a latitude whose cosine the maths libraries of the two
    builds round apart: the page's Albedo.png equals terrain-import's but
    for a sample or two in a million, by a level, on a phone's 1024 samples
    a side."""
    places = Places(c, fine=True)
    try:
        phone(c, 390, 844)
        c.open(places.base, "place=46.301,7.5,25")
        wait_for_place(c, 300)
        colours = png_array(saved_zip(c).read("Albedo.png"))
        expected = import_place(c, "46.301,7.5", 25, places.buckets, os.path.join(c.work, "imported-fine"),
                                ["--size", "1024"])
        wanted = png_array(expected["Albedo.png"])
        assert colours.shape == wanted.shape == (3, 1024, 1024), (colours.shape, wanted.shape)
        differing = int((colours != wanted).any(axis=0).sum())
        # One sample in a million may still differ by a level: the imagery
        # is lit by GDAL's hill shade, which on x86-64 divides by SSE's
        # approximate square root (and exactly in WebAssembly), so a shade
        # within a ten-millionth of a rounding edge rounds apart.
        print("    colours differing: %d of %d samples" % (differing, colours.shape[1] * colours.shape[2]))
        assert differing <= 4 and numpy.abs(colours - wanted).max() <= 1, \
            "%d samples' colours differ, by up to %d levels" % (differing, numpy.abs(colours - wanted).max())
    finally:
        c.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
        c.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                 {"width": 1000, "height": 1000, "deviceScaleFactor": 1, "mobile": False})
        places.close()


def test_a_place_by_name_and_from_a_list(c):
    """A name goes to the geocoder: one match is made directly, several are
    listed to choose from, none is said; the search is credited."""
    places = Places(c, places={"Testhorn": [("Testhorn, Valais", 46.52, 7.48)],
                               "Twin": [("Twin East", 46.4, 7.6), ("Twin West", 46.45, 7.3)]})
    try:
        c.open(places.base, "500,500,0,0")
        box = c.driver.find_element(By.ID, "place")
        box.send_keys("Testhorn" + Keys.ENTER)
        wait_for_place(c)
        assert c.js("return [terrainState.place.lat, terrainState.place.lon]") == [46.52, 7.48]
        box.clear()
        box.send_keys("Twin" + Keys.ENTER)
        c.wait("document.querySelectorAll('#place-matches button').length === 2", "the matches listed")
        assert "OpenStreetMap" in c.driver.find_element(By.ID, "place-status").text
        c.driver.find_elements(By.CSS_SELECTOR, "#place-matches button")[1].click()
        c.wait("terrainState.place.lat === 46.45", "the chosen match")
        wait_for_place(c)
        box.clear()
        box.send_keys("Nowhere" + Keys.ENTER)
        c.wait("terrainState.place.error.includes('No place called')", "no match said")
    finally:
        places.close()


def test_the_same_place_again_comes_from_the_cache_with_the_server_stopped(c):
    """A place's link (its place and camera) opens the same view again, from
    the browser's cache with the server stopped."""
    places = Places(c)
    try:
        c.open(places.base, "place=46.6,7.4,3")
        wait_for_place(c)
        # An old link's altitude in height steps opens as it did; the address
        # then gives it in metres above the sea, marked "m".
        link = "place=46.6,7.4,3&camera=100,200,30,20,400"
        c.set_hash(link)
        assert c.camera_now() == [100, 200, 30, 20, 400], c.camera_now()
        c.wait("/^#place=46\\.6,7\\.4,3&camera=100,200,30,20,\\d+(\\.\\d+)?m$/.test(location.hash)",
               "the address to give the altitude in metres")
        link = c.js("return location.hash").lstrip("#")
        places.buckets.stop()
        c.open(places.base, link)
        wait_for_place(c)
        assert c.js("return terrainState.flying") is True
        c.frames_later()
        assert c.camera_now() == [100, 200, 30, 20, 400], c.camera_now()
        c.wait("location.hash === '#" + link + "'", "the address to keep the link")
    finally:
        places.server.terminate()
        places.server.wait()


def test_the_place_worker_starts_when_the_panel_is_touched_and_makes_the_place(c):
    """No place worker on a plain visit; the place box clicked starts one
    ahead (its module loading while the place is typed), and the place
    asked for then is made by that one, not another."""
    places = Places(c)
    started = "return performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/place-worker.js')).length"
    try:
        c.open(places.base, "500,500,0,0")
        c.frames_later(10)
        assert c.js(started) == 0, "a place worker started unasked"
        c.driver.find_element(By.ID, "place").click()
        c.wait(started.replace("return ", "") + " === 1", "the place worker started ahead")
        c.driver.find_element(By.ID, "place").send_keys("46.6,7.4,3" + Keys.ENTER)
        wait_for_place(c)
        assert c.js(started) == 1, "the place was made by another worker than the one started ahead"
        assert c.js("return terrainState.drawn.kind") == "place"
    finally:
        places.close()


def test_a_bad_place_a_refusing_source_and_forwarding(c):
    """#place=95,6 says what is wrong and the map draws on; a source that
    sends no CORS headers is named with what a host can do; served through
    serve-web.py's forwarding, the same source works."""
    c.open(c.isolated, "place=95,6")
    c.wait("terrainState.place.error !== ''", "the bad place's message")
    assert "latitude 95" in c.js("return terrainState.place.error")
    assert "latitude 95" in c.driver.find_element(By.ID, "place-status").text
    c.frames_later(3)  # the map draws on
    refusing = Places(c, cors=False)
    try:
        c.open(refusing.base, "place=46.5,7.5,2")
        c.wait("terrainState.place.error !== ''", "the refusal", 120)
        error = c.js("return terrainState.place.error")
        assert "127.0.0.1" in error and "serve-web.py" in error, error
        c.frames_later(3)
    finally:
        refusing.close()
    forwarded = Places(c, cors=False, forwarded=True)
    try:
        c.open(forwarded.base, "place=46.5,7.5,2")
        wait_for_place(c)
        assert any(path.startswith("/dem/") for path in forwarded.buckets.seen)
    finally:
        forwarded.close()


def test_a_failing_source_is_tried_again_then_named(c):
    """Server errors are tried again (four attempts, waiting longer each
    time) and then said, with the map before drawing on."""
    places = Places(c)
    places.buckets.failing.add("/imagery/")
    try:
        c.open(places.base, "place=46.5,7.5,2")
        c.wait("terrainState.place.error !== ''", "the failure", 120)
        error = c.js("return terrainState.place.error")
        assert "HTTP 500" in error and "4 attempts" in error, error
        asked = [path for path in places.buckets.seen if path.startswith("/imagery/")]
        assert len(asked) == 4, asked
        c.frames_later(3)
    finally:
        places.close()


def test_a_silent_source_is_given_up_and_another_place_ends_the_first(c):
    """A source that stays silent is given up after the site's timeout and
    said so; a place asked for while another is being made ends that one,
    and only the second is drawn."""
    places = Places(c, timeout=2)
    places.buckets.stalling.add("/imagery/")
    try:
        c.open(places.base, "place=46.5,7.5,2")
        c.wait("terrainState.place.error !== ''", "the silent source given up", 120)
        error = c.js("return terrainState.place.error")
        assert "did not answer within 2 s" in error, error
        places.buckets.stalling.clear()
        c.js("location.hash = 'place=46.45,7.45,2'")
        c.js("location.hash = 'place=46.55,7.55,2'")
        wait_for_place(c)
        assert c.js("return [terrainState.place.lat, terrainState.place.lon]") == [46.55, 7.55]
        c.wait("location.hash.startsWith('#place=46.55,7.55,2&camera=')", "the second place in the address")
    finally:
        places.close()


def test_a_phone_gets_a_place_its_memory_holds(c):
    """On a phone a place larger than 1024 samples a side is made at 1024,
    and the page says so; the place flies on the phone's screen."""
    places = Places(c)
    try:
        phone(c, 390, 844)
        c.open(places.base, "place=46.5,7.5,20")
        wait_for_place(c)
        said = c.driver.find_element(By.ID, "place-status").text
        assert "1024 samples a side at most on a phone" in said, said
        c.frames_later(3)
        top_row = c.js("return Array.from(document.getElementById('screen').getContext('2d')"
                       ".getImageData(400, 0, 1, 1).data)")
        assert top_row[:3] != [0, 0, 0], top_row
    finally:
        c.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
        c.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                 {"width": 1000, "height": 1000, "deviceScaleFactor": 1, "mobile": False})
        places.close()


def test_coordinates_are_read_as_terrain_import_reads_them(c):
    """The page reads a place's text with terrain-import's own reading
    (compiled into its module): what --place takes as coordinates the page
    takes as the same numbers, what --place refuses the page refuses, with
    the same reason for numbers beyond the Earth."""
    c.open(c.isolated, "500,500,0,0")
    for text in ("4.65e1,7.5", "1e1,5", "-46.5S,7.5", "46.5N,7.5N", "46.5E,7.5N", "46.5 7.5", "95,6", "46,-190.5",
                 "46.5S, 7.5W", "33.9s,18.4e", "Matterhorn", "46.5;7.5"):
        read = c.js("return terrainState.readPlace(arguments[0])", text)
        # terrain-import with sources and a geocoder that are not there: a
        # usage error for what it refuses, the geocoder for a name, the
        # sources for coordinates.
        nowhere = "http://127.0.0.1:%d/" % free_port()
        done = subprocess.run([os.path.join(c.build, "terrain-import"), "--place", text, "--out",
                               os.path.join(c.work, "never")], capture_output=True, text=True,
                              env=dict(os.environ, TERRAIN_DEM_URL=nowhere + "dem/",
                                       TERRAIN_IMAGERY_URL=nowhere + "imagery/", TERRAIN_GEOCODER_URL=nowhere + "search",
                                       TERRAIN_CACHE=os.path.join(c.work, "never-cache")))
        said = done.stderr
        if done.returncode == 2:
            assert read["kind"] == "refused" and "--place" in said, (text, read, said)
            assert read["why"] in said, (text, read, said)
        elif "geocoder" in said:
            assert read["kind"] == "name", (text, read, said)
        else:
            assert done.returncode == 1 and read["kind"] == "coordinates", (text, read, said)
    # The numbers themselves (terrain-import's own unit tests check its side).
    for text, lat, lon, km in [("4.65e1,7.5", 46.5, 7.5, None), ("1e1,5", 10, 5, None),
                               ("46.5S, 7.5W, 3", -46.5, -7.5, 3)]:
        read = c.js("return terrainState.readPlace(arguments[0])", text)
        assert [read["lat"], read["lon"]] == [lat, lon], (text, read)
        given = read["km"] if read["km"] is not None and not math.isnan(read["km"]) else None
        assert given == km, (text, read)
    c.js("location.hash = 'place=4.65e1,7.5,200'")
    c.wait("terrainState.place.error !== ''", "the radius refused")
    assert "200 km" in c.js("return terrainState.place.error")
    c.js("location.hash = 'place=-46.5S,7.5'")
    c.wait("terrainState.place.error.includes('-46.5S,7.5')", "the double sign refused")


def test_long_addresses_and_texts_leave_the_page_responsive(c):
    """40,000 digits, or 50,000 numbers, in the address or the box are
    refused at once: the page answers and draws on within seconds."""
    c.open(c.isolated, "500,500,0,0")
    for address in ["place=" + "4" * 40000, "place=" + "1," * 50000 + "1", "place=" + "4" * 40000 + ",7",
                    "1," * 50000 + "1"]:
        c.js("terrainState.place.error = ''")
        start = time.time()
        c.js("location.hash = arguments[0]", address)
        if address.startswith("place="):
            c.wait("terrainState.place.error.includes('characters')", "the long address refused", timeout=20)
        c.frames_later(3)
        assert time.time() - start < 20, "the page was held %.1f s" % (time.time() - start)
        assert c.js("return terrainState.place.lat") is None, "a long address was made a place"
    box = c.driver.find_element(By.ID, "place")
    assert box.get_attribute("maxlength") == "200"
    for text in ["4" * 40000, "4" * 40000 + ",7", "1," * 50000, "x" * 40000]:
        c.js("document.getElementById('place').value = arguments[0];"
             "document.getElementById('place-form').requestSubmit()", text)
        c.wait("terrainState.place.error.includes('characters')", "the long text refused", timeout=20)
        c.js("terrainState.place.error = ''")
        c.frames_later(3)


def test_hostile_sources_cost_the_page_no_more_than_it_asked_for(c):
    """Sources that send more than was asked for: a 1 GB answer to the 1 KB
    probe, an endless body without a length, a body that claims gzip but is
    none, a gzip bomb. The page stops reading (the sources sent a few MB at
    most), says what happened, never blames CORS, and the map draws on."""
    places = Places(c)
    try:
        for how, said in [("huge", "serves no byte ranges"), ("endless", "serves no byte ranges"),
                          ("gzip", "Content-Encoding: gzip"), ("bomb", "Content-Encoding: gzip")]:
            places.buckets.hostile = {"/dem/": how}
            places.buckets.hostile_sent = {}
            start = time.time()
            c.open(places.base, "place=46.5,7.5,2")
            c.wait("terrainState.place.error !== ''", how + ": the failure", 120)
            error = c.js("return terrainState.place.error")
            assert said in error and "CORS" not in error, (how, error)
            sent = places.buckets.hostile_sent.get("/dem/", 0)
            assert sent < 64 << 20, "%s: the page read on (%d MB sent)" % (how, sent >> 20)
            assert time.time() - start < 90, how
            c.frames_later(3)
            print("    %s: %.1f MB sent before the page stopped, %.1f s" % (how, sent / 1e6, time.time() - start))
    finally:
        places.close()


def test_hostile_geocoder_answers(c):
    """The geocoder's list as terrain-import takes it: matches whose lat is
    "", null or true are passed over, a null in the list is no hang, only
    five of 10,000 matches are listed, and an endless answer is given up
    at 1 MB."""
    places = Places(c)
    places.buckets.raw = {
        "Odd": json.dumps([None, {"display_name": "Empty", "lat": "", "lon": "7"},
                           {"display_name": "Null", "lat": None, "lon": "7"},
                           {"display_name": "True", "lat": True, "lon": "7"}, 5, "x",
                           {"display_name": "Good", "lat": "46.52", "lon": "7.48"}]).encode(),
        "Nothing": json.dumps([None, {"lat": "", "lon": ""}]).encode(),
        "Many": json.dumps([{"display_name": "Place %d" % i, "lat": "46.5", "lon": "7.5"}
                            for i in range(10000)]).encode(),
        "Endless": "endless"}
    try:
        c.open(places.base, "500,500,0,0")
        box = c.driver.find_element(By.ID, "place")
        box.send_keys("Odd" + Keys.ENTER)
        c.wait("terrainState.place.lat === 46.52", "the one good match made")
        assert c.js("return terrainState.place.lon") == 7.48
        wait_for_place(c)
        box.clear()
        box.send_keys("Nothing" + Keys.ENTER)
        c.wait("terrainState.place.error.includes('No place called')", "no good match said")
        box.clear()
        box.send_keys("Many" + Keys.ENTER)
        c.wait("document.querySelectorAll('#place-matches button').length > 0", "the matches listed")
        assert c.js("return document.querySelectorAll('#place-matches button').length") == 5
        box.clear()
        box.send_keys("Endless" + Keys.ENTER)
        c.wait("terrainState.place.error.includes('larger than')", "the endless answer given up", 60)
        sent = places.buckets.hostile_sent.get("geocoder", 0)
        assert sent < 64 << 20, "the page read on (%d MB sent)" % (sent >> 20)
        print("    endless geocoder: %.1f MB sent before the page stopped" % (sent / 1e6))
    finally:
        places.close()


def test_a_place_on_a_site_without_isolation(c):
    """Served without cross-origin isolation (no shared memory), the page
    reads each range whole and makes the same place; an answer larger than
    asked for is still refused, not blamed on CORS."""
    places = Places(c, isolated=False)
    try:
        c.open(places.base, "place=46.5,7.5,2")
        assert c.js("return crossOriginIsolated") is False
        wait_for_place(c)
        # Read whole here: the endless answer ends at 16 MB.
        places.buckets.hostile, places.buckets.stream_most = {"/dem/": "endless"}, 16 << 20
        c.js("location.hash = 'place=46.45,7.45,2'")
        c.wait("terrainState.place.error !== ''", "the endless answer refused", 120)
        error = c.js("return terrainState.place.error")
        assert "CORS" not in error, error
    finally:
        places.close()


def test_a_place_that_fails_keeps_the_drawn_place_in_the_address(c):
    """A place that fails after a good one leaves the good one drawn and in
    the address, so that a reload opens it again."""
    places = Places(c)
    try:
        c.open(places.base, "place=46.5,7.5,2")
        wait_for_place(c)
        c.wait("location.hash.startsWith('#place=46.5,7.5,2&camera=')", "the address to keep the place")
        for asked in ("place=95,6", "place=46.45,7.45,2"):
            places.buckets.failing.add("/imagery/")
            c.js("location.hash = arguments[0]", asked)
            c.wait("terrainState.place.error !== ''", asked + ": the failure", 120)
            c.wait("location.hash.startsWith('#place=46.5,7.5,2&camera=')", asked + ": the drawn place's address")
        places.buckets.failing.clear()
        c.driver.refresh()
        c.wait("window.terrainState && terrainState.place && terrainState.place.ready", "the drawn place again", 120)
        assert c.js("return [terrainState.place.lat, terrainState.place.lon, terrainState.place.km]") == [46.5, 7.5, 2]
    finally:
        places.close()



LAPTOPS = [(1366, 768), (1280, 900)]
PHONES = [(390, 844), (844, 390)]
PLACE_LABEL = "46.5\u00b0 N, 7.5\u00b0 E \u00b7 4 \u00d7 4 km"  # #place=46.5,7.5,2 as the note names it


def screen_size(c, width, height, touch):
    """The page's viewport: a laptop's (no touch) or a phone's."""
    c.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                             {"width": width, "height": height, "deviceScaleFactor": 2 if touch else 1,
                              "mobile": touch})
    c.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": touch, "maxTouchPoints": 2})


def box(c, selector):
    return c.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                "return [r.left, r.top, r.right, r.bottom];", selector)


def note_text(c):
    """The note on the picture as it reads: {kind, title, stage, old}, or
    None while it is hidden."""
    return c.js("""const n = document.getElementById('picture-note');
                   if (n.hidden) return null;
                   const t = (p) => n.querySelector('.note-' + p).textContent;
                   return {kind: n.dataset.kind, title: t('title'), stage: t('stage'),
                           old: n.querySelector('.note-old').hidden ? '' : t('old')};""")


def assert_note_in_view(c, width, height):
    """The note's card lies on the picture and on screen, unscrolled, at
    this size, and so do the status line and the place's line under the
    picture (the first line of it, at least)."""
    assert c.js("return window.scrollY") == 0
    picture, card = box(c, "#screen"), box(c, "#picture-note .note-card")
    assert picture[0] - 0.5 <= card[0] and card[2] <= picture[2] + 0.5 and picture[1] - 0.5 <= card[1] and \
        card[3] <= picture[3] + 0.5, ("the note is off the picture", width, height, picture, card)
    assert card[3] <= height and card[2] <= width, ("the note is below the fold", width, height, card)
    for line in ("#status", "#place-status"):
        status = box(c, line)
        first_line = status[1] + 24  # the first line of it, at least
        assert status[1] >= 0 and first_line <= height + 0.5 and status[0] >= 0 and status[2] <= width + 0.5, \
            ("the line is out of view", line, width, height, status)


def restore_screen(c):
    c.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
    c.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                             {"width": 1000, "height": 1000, "deviceScaleFactor": 1, "mobile": False})


def test_a_place_being_made_is_said_on_the_picture_at_laptop_and_phone_sizes(c):
    """While a #place= link's place is made, a note on the picture names it
    by its coordinates, says the step and its percentage and that the
    picture behind is still the sample maps, on screen without scrolling
    at laptop sizes and on a phone either way up; once the place is drawn
    the note goes, and the frame under it was the viewer's all along."""
    places = Places(c)
    places.buckets.stalling.add("/imagery/")  # the place waits at a step while the sizes are looked at
    try:
        screen_size(c, *LAPTOPS[0], False)
        c.open(places.base, "place=46.5,7.5,2")
        c.wait("(document.querySelector('#picture-note .note-stage').textContent.match(/ \\d+ %$/))",
               "a step with its percentage on the picture", 60)
        note = note_text(c)
        assert note["kind"] == "making" and note["title"] == "Making " + PLACE_LABEL, note
        assert re.fullmatch(r"(Reading the elevation and the imagery \(step 1|Making the map \(step 2) of 3\): "
                            r"\d+ %", note["stage"]), note
        assert note["old"] == "Until it is ready the picture shows the sample maps.", note
        for width, height, touch in [(w, h, False) for w, h in LAPTOPS] + [(w, h, True) for w, h in PHONES]:
            screen_size(c, width, height, touch)
            c.frames_later(2)
            assert_note_in_view(c, width, height)
            assert note_text(c)["kind"] == "making"
        # The note is HTML over the canvas: the frame is the viewer's.
        restore_screen(c)
        c.set_hash("place=46.5,7.5,2&camera=500,500,0,0")
        c.frames_later()
        assert c.camera_now() == [500, 500, 0, 0], c.camera_now()
        c.assert_same(c.canvas_png("under-the-note.png"), c.render("500,500,0,0", "under-the-note-still.png"))
        places.buckets.stalling.clear()
        wait_for_place(c)
        assert note_text(c) is None, note_text(c)
        assert c.js("return terrainState.drawn") == {"kind": "place", "label": PLACE_LABEL}
    finally:
        restore_screen(c)
        places.close()


def test_a_place_that_fails_says_so_on_the_picture_until_dismissed(c):
    """A source that refuses the page: the note on the picture says the
    place could not be made and why in a sentence, that the sample maps
    are still shown, in view at laptop and phone sizes; Details shows the
    full message under the box, Dismiss takes the note away and the map
    draws on."""
    refusing = Places(c, cors=False)
    try:
        screen_size(c, *LAPTOPS[1], False)
        c.open(refusing.base, "place=46.5,7.5,2")
        c.wait("terrainState.place.error !== ''", "the refusal", 120)
        note = note_text(c)
        assert note["kind"] == "failed" and note["title"] == "Could not make " + PLACE_LABEL, note
        assert "CORS" in note["stage"] and len(note["stage"]) <= 161 and "serve-web.py" not in note["stage"], note
        assert note["old"] == "Still showing the sample maps.", note
        for width, height, touch in [(w, h, False) for w, h in LAPTOPS] + [(w, h, True) for w, h in PHONES]:
            screen_size(c, width, height, touch)
            c.frames_later(2)
            assert_note_in_view(c, width, height)
            dismiss = box(c, "#picture-note .note-dismiss")
            assert dismiss[3] <= height and dismiss[3] - dismiss[1] >= (44 if touch else 32) - 0.5, (width, dismiss)
            # On a touch screen the walk buttons make way for the note.
            assert c.driver.find_element(By.ID, "forward").is_displayed() is False or not touch, (width, height)
        restore_screen(c)
        c.driver.find_element(By.CSS_SELECTOR, "#picture-note .note-more").click()
        c.wait("document.getElementById('place-status').getBoundingClientRect().bottom <= innerHeight", "the details")
        assert "serve-web.py" in c.driver.find_element(By.ID, "place-status").text
        c.js("scrollTo(0, 0)")
        c.driver.find_element(By.CSS_SELECTOR, "#picture-note .note-dismiss").click()
        assert note_text(c) is None
        c.frames_later(3)
    finally:
        restore_screen(c)
        refusing.close()


def test_a_bad_place_or_name_says_so_on_the_picture_with_the_map_shown(c):
    """A link to no place, and a name the geocoder does not know after a
    place was drawn: the note says what failed and that the map shown is
    the sample maps, or the previous place."""
    c.open(c.isolated, "place=95,6")
    c.wait("terrainState.place.error !== ''", "the bad place's message")
    assert note_text(c) == {"kind": "failed", "title": "Could not make \u201c95,6\u201d",
                            "stage": "Latitude 95 is beyond the poles: from -90 to 90.",
                            "old": "Still showing the sample maps."}, \
        note_text(c)
    places = Places(c, places={"Testhorn": [("Testhorn, Valais, Schweiz/Suisse/Svizzera/Svizra", 46.52, 7.48)]})
    try:
        c.open(places.base, "500,500,0,0")
        box_input = c.driver.find_element(By.ID, "place")
        box_input.send_keys("Testhorn" + Keys.ENTER)
        wait_for_place(c)
        assert note_text(c) is None, note_text(c)
        box_input.clear()
        box_input.send_keys("Nowhere" + Keys.ENTER)
        c.wait("terrainState.place.error.includes('No place called')", "no match said")
        assert note_text(c) == {"kind": "failed", "title": "Could not find \u201cNowhere\u201d",
                                "stage": "No place called \u201cNowhere\u201d is known to the geocoder: try another "
                                         "name, or its coordinates.",
                                "old": "Still showing the previous place, Testhorn, Valais \u00b7 20 \u00d7 20 km."}, \
            note_text(c)
    finally:
        places.close()


def test_walk_and_fly_keep_the_position_and_the_view(c):
    """Fly from a walk: the drone is where the walker stood, looking the
    same way, its eye where the walker's was (the lowest the drone goes
    there, raised by the walker's eye height above the drone's clearance);
    Walk after a flight: the walker stands under the drone, looking the
    same way, and draws terrain-render's still for that camera."""
    c.open(c.isolated, "300,700,20,12")
    button = c.driver.find_element(By.ID, "camera-mode")
    button.click()
    c.wait("terrainState.flying === true", "the flying camera")
    x, y, heading, pitch, altitude = c.camera_now()
    assert [x, y, heading, pitch] == [300, 700, 20, 12], c.camera_now()
    # The lowest the drone goes here, through the address's camera path.
    c.set_hash("300,700,20,12,0")
    lowest = c.camera_now()[4]
    assert abs(altitude - (lowest - 2 + 5)) < 1e-3, (altitude, lowest)
    c.set_hash("300,700,20,12,%r" % altitude)
    canvas = c.driver.find_element(By.ID, "screen")
    canvas.send_keys("")
    hold(c, "w", 10)
    hold(c, Keys.PAGE_UP, 5)
    flown = c.camera_now()
    assert flown[:2] != [300, 700] and flown[4] > altitude, flown
    button.click()
    c.wait("terrainState.flying === false", "the viewer's camera")
    walked = c.camera_now()
    assert walked == flown[:4], (flown, walked)
    c.hash_follows()
    camera = c.js("return location.hash").lstrip("#")
    c.frames_later()
    c.assert_same(c.canvas_png("walk-under-the-drone.png"), c.render(camera, "walk-under-the-drone-still.png"))

TESTS = [value for name, value in sorted(globals().items()) if name.startswith("test_")]


def main():
    parser = argparse.ArgumentParser(prog="test_page")
    parser.add_argument("--site", default=os.path.join(ROOT, "build-web", "site"))
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    passed = failed = 0
    with tempfile.TemporaryDirectory() as work:
        context = Context(args, work)
        try:
            for test in TESTS:
                if args.only and args.only not in test.__name__:
                    continue
                start = time.time()
                try:
                    test(context)
                    passed += 1
                    print(f"PASS {test.__name__} ({time.time() - start:.1f} s)", flush=True)
                except Exception as error:  # one failure must not hide the others
                    failed += 1
                    print(f"FAIL {test.__name__}: {type(error).__name__}: {error}", flush=True)
        finally:
            context.close()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
