#!/usr/bin/python3
"""terrain-fly in a real window on the X server (Xvfb under ./test.sh),
driven with XTest's keyboard as a user would: it opens a folder and starts
above the map looking at it (sky in the top rows, ground below), F12 saves
the frame, C prints a terrain-render command whose frame equals the
window's to the bit, Page Up climbs, K appends keyframes that terrain-render
flies, F11 goes full screen at the screen's size; a folder without a pair
is refused with a clear message.

usage: fly_window_test.py BUILD_DIR [--windows WINDOWS_BUILD_DIR]

With --windows, the Windows build's terrain-fly.exe runs under wine instead,
and its printed command is run by its terrain-render.exe, also under wine.
"""
import ctypes
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

from osgeo import gdal

BUILD = sys.argv[1]
FLY, RENDER, GEN = (os.path.join(BUILD, name) for name in ("terrain-fly", "terrain-render", "terrain-gen"))
FLY, COMMAND_RENDER = [FLY], [RENDER]  # the flyer, and the terrain-render that runs its printed command
if len(sys.argv) == 4 and sys.argv[2] == "--windows":
    FLY = ["wine", os.path.join(sys.argv[3], "terrain-fly.exe")]
    COMMAND_RENDER = ["wine", os.path.join(sys.argv[3], "terrain-render.exe")]
FRAME_DIFF = os.path.join(BUILD, "tests", "frame-diff")
failures = 0


def check(condition, message, detail=""):
    global failures
    if not condition:
        failures += 1
        print("FAILED: %s\n%s" % (message, detail[-3000:]))


class Keyboard:
    """XTest's keyboard and pointer on the X server in DISPLAY."""

    def __init__(self):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.xtest = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.display = ctypes.c_void_p(self.x.XOpenDisplay(None))
        if not self.display:
            raise RuntimeError("no X server")

    def screen(self):
        """The screen's width and height."""
        return self.x.XDisplayWidth(self.display, 0), self.x.XDisplayHeight(self.display, 0)

    def point(self, x, y):
        self.xtest.XTestFakeMotionEvent(self.display, 0, x, y, 0)
        self.x.XFlush(self.display)

    def press(self, key, seconds=0.05):
        code = self.x.XKeysymToKeycode(self.display, ctypes.c_ulong(self.x.XStringToKeysym(key.encode())))
        self.xtest.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.x.XFlush(self.display)
        time.sleep(seconds)
        self.xtest.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x.XFlush(self.display)
        time.sleep(0.3)


def read_png(path):
    ds = gdal.Open(path)
    return [ds.GetRasterBand(b + 1).ReadAsArray() for b in range(ds.RasterCount)]


def wait_for(condition, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return False


def commands(output):
    return [line for line in output.splitlines() if line.startswith("terrain-render ")]


def main():
    gdal.UseExceptions()
    work = tempfile.mkdtemp(prefix="terrain-fly-test-")
    maps = os.path.join(work, "maps")
    subprocess.run([GEN, "--size", "512", "--seed", "4", "--out", maps], check=True, capture_output=True)

    # A folder without a pair: refused, saying what it needs.
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    done = subprocess.run(FLY + [empty], capture_output=True, text=True, timeout=60)
    check(done.returncode == 1 and "Heightmap.png" in done.stderr and "terrain-fly needs a folder" in done.stderr,
          "a folder without a pair is refused (%d)" % done.returncode, done.stderr)

    keys = Keyboard()
    keys.point(320, 200)  # the middle of the window, which opens at the top left: no turn at the start
    log = open(os.path.join(work, "out.txt"), "w+")
    # --scale 1: every frame at the window's size, however busy the machine
    # (the frames compared are then the window's own).
    fly = subprocess.Popen(FLY + ["--size", "640x400", "--scale", "1", maps], stdout=log, stderr=subprocess.STDOUT)
    try:
        shot = os.path.join(maps, "terrain-fly-1.png")
        check(wait_for(lambda: (keys.press("F12"), os.path.exists(shot))[1]), "F12 saves the frame")
        if not os.path.exists(shot):
            return
        time.sleep(0.5)
        red, green, blue = read_png(shot)
        check(red.shape == (400, 640), "the frame is the window's size: %s" % (red.shape,))
        # The sky's gradient runs from 2f5f9f at the top to dce8f0 at the horizon.
        top = (int(red[0, 0]), int(green[0, 0]), int(blue[0, 0]))
        check(all((red[0] == top[0]) & (green[0] == top[1]) & (blue[0] == top[2])) and
              0x2F <= top[0] <= 0xDC and 0x5F <= top[1] <= 0xE8 and 0x9F <= top[2] <= 0xF0,
              "sky in the top row: %s" % (top,))
        sky = (red == red[0, 0]) & (green == green[0, 0]) & (blue == blue[0, 0])
        lower = ~sky[200:]
        check(lower.mean() > 0.3, "ground in the lower half (%.2f of it)" % lower.mean())

        # C: the command that draws this very frame.
        keys.press("c")
        check(wait_for(lambda: (log.flush(), len(commands(open(log.name).read())) == 1)[1], 10), "C prints a command",
              open(log.name).read())
        first = commands(open(log.name).read())[0]
        check("--projection depth" in first, "the flyer draws by depth, and says so", first)
        out = os.path.join(work, "render.png")
        args = shlex.split(first.replace("--out frame.png", "--out " + shlex.quote(out)))
        done = subprocess.run(COMMAND_RENDER + args[1:], capture_output=True, text=True, timeout=120)
        check(done.returncode == 0, "the printed command runs", done.stdout + done.stderr)
        same = subprocess.run([FRAME_DIFF, out, shot], capture_output=True, text=True)
        check(same.returncode == 0, "the command's frame equals the window's", same.stdout + same.stderr)

        # Page Up climbs: the next command's altitude is higher.
        keys.press("Prior", 1.0)
        keys.press("c")
        wait_for(lambda: len(commands(open(log.name).read())) == 2, 10)
        altitude = lambda command: float(re.search(r"--camera \S+", command).group(0).split(",")[4])
        lines = commands(open(log.name).read())
        check(len(lines) == 2 and altitude(lines[1]) > altitude(lines[0]) + 1,
              "Page Up climbs: %s" % [altitude(l) for l in lines])

        # K twice, moving between: a path terrain-render flies.
        keys.press("k")
        keys.press("Up", 0.5)
        keys.press("k")
        path = os.path.join(maps, "flight.txt")
        check(wait_for(lambda: os.path.exists(path) and len(open(path).read().splitlines()) == 2, 10),
              "K appends keyframes to flight.txt", open(log.name).read())
        if os.path.exists(path):
            done = subprocess.run([RENDER, "--heightmap", os.path.join(maps, "Heightmap.png"), "--albedo",
                                   os.path.join(maps, "Albedo.png"), "--path", path, "--altitude", "--fps", "4",
                                   "--size", "160x100", "--video", os.path.join(work, "frames") + "/"],
                                  capture_output=True, text=True, timeout=120)
            check(done.returncode == 0 and len(os.listdir(os.path.join(work, "frames"))) == 5,
                  "terrain-render flies the keyframes", done.stdout + done.stderr + open(path).read())
        # F11: full screen at the screen's own size.
        keys.press("F11")
        time.sleep(1)
        full = os.path.join(maps, "terrain-fly-2.png")
        check(wait_for(lambda: (keys.press("F12"), os.path.exists(full))[1], 10), "F12 saves the full-screen frame")
        if os.path.exists(full):
            time.sleep(0.5)
            width, height = keys.screen()
            check(read_png(full)[0].shape == (height, width),
                  "full screen: %s on a %d x %d screen" % (read_png(full)[0].shape, width, height))
        keys.press("Escape")
        check(wait_for(lambda: fly.poll() is not None, 10) and fly.returncode == 0, "Escape quits with status 0")
    finally:
        if fly.poll() is None:
            fly.kill()
            fly.wait()
    if failures:
        print("%d checks failed" % failures)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
