#!/usr/bin/python3
"""terrain-fly in a real window on the X server (Xvfb under ./test.sh),
driven with XTest's keyboard as a user would: it opens a folder and starts
above the map looking at it (sky in the top rows, ground below), F12 saves
the frame, C prints a terrain-render command whose frame equals the
window's to the bit, Page Up climbs, K appends keyframes that terrain-render
flies, F11 goes full screen at the screen's size; a folder without a pair
is refused with a clear message.

usage: fly_window_test.py BUILD_DIR [--windows WINDOWS_BUILD_DIR | --hostile]

With --windows, the Windows build's terrain-fly.exe runs under wine instead,
and its printed command is run by its terrain-render.exe, also under wine.
With --hostile, the files terrain-fly reads and writes are made hostile
instead (FIFOs, devices and links where its files go, path files whose last
time leaves no room, every frame name taken, a relative XDG_CONFIG_HOME, no
display): each asserts the status, that nothing hangs, the message, and
that nothing is written through or kept.
"""
import ctypes
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time
from array import array
from math import cos, exp, sin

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


def run_fly(args, env, cwd=None):
    """terrain-fly to its end, bounded: a hang is a failed check (status None)."""
    try:
        return subprocess.run(FLY + args, env=env, cwd=cwd, capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired as hung:
        return subprocess.CompletedProcess(hung.cmd, None, "", "hung for 30 s")


class Keyboard:
    """XTest's keyboard and pointer on the X server in DISPLAY."""

    def __init__(self):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.xtest = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.display = ctypes.c_void_p(self.x.XOpenDisplay(None))
        if not self.display:
            raise RuntimeError("no X server")

    def screen(self):
        """The screen's width and height."""
        return self.x.XDisplayWidth(self.display, 0), self.x.XDisplayHeight(self.display, 0)

    def point(self, x, y):
        self.xtest.XTestFakeMotionEvent(self.display, 0, x, y, 0)
        self.x.XFlush(self.display)

    def caption(self, prefix):
        """The name of the first top-level window whose name starts with `prefix` ("" if none)."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        self.x.XQueryTree(self.display, ctypes.c_ulong(self.x.XDefaultRootWindow(self.display)), ctypes.byref(root),
                          ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
        found = ""
        for i in range(count.value):
            name = ctypes.c_char_p()
            if self.x.XFetchName(self.display, ctypes.c_ulong(children[i]), ctypes.byref(name)) and name.value:
                text = name.value.decode(errors="replace")
                found = found or (text if text.startswith(prefix) else "")
        if count.value:
            self.x.XFree(children)
        return found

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


def escape(keys, fly):
    """Escape quits the flyer with status 0."""
    keys.press("Escape")
    check(wait_for(lambda: fly.poll() is not None, 10) and fly.returncode == 0, "Escape quits with status 0")


def stop(fly):
    """The flyer ended, whatever the checks did."""
    if fly.poll() is None:
        fly.kill()
        fly.wait()


def verdict():
    """The run's status, said."""
    if failures:
        print("%d checks failed" % failures)
        return 1
    print("all checks passed")
    return 0


def same_frame(command, shot, out):
    """Runs a printed command with its frame at `out` and compares it with
    the window's frame saved by F12."""
    args = shlex.split(command.replace("--out frame.png", "--out " + shlex.quote(out)))
    done = subprocess.run(COMMAND_RENDER + args[1:], capture_output=True, text=True, timeout=120)
    check(done.returncode == 0, "the printed command runs", command + "\n" + done.stdout + done.stderr)
    same = subprocess.run([FRAME_DIFF, out, shot], capture_output=True, text=True)
    check(same.returncode == 0, "the command's frame equals the window's", command + "\n" + same.stdout + same.stderr)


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
    # --haze "auto, 500": accepted as terrain-render accepts it, and printed
    # as one word terrain-render reads back.
    fly = subprocess.Popen(FLY + ["--size", "640x400", "--scale", "1", "--haze", "auto, 500", maps], stdout=log,
                           stderr=subprocess.STDOUT)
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
        check(" --haze auto,500 " in first, "the haze as terrain-render reads it", first)
        same_frame(first, shot, os.path.join(work, "render.png"))

        # Page Up climbs: the next command's altitude is higher.
        keys.press("Prior", 1.0)
        keys.press("c")
        wait_for(lambda: len(commands(open(log.name).read())) == 2, 10)
        altitude = lambda command: float(re.search(r"--camera \S+", command).group(0).split(",")[4])
        lines = commands(open(log.name).read())
        check(len(lines) == 2 and altitude(lines[1]) > altitude(lines[0]) + 1,
              "Page Up climbs: %s" % [altitude(l) for l in lines])
        # The climbed view (an altitude no round number) is drawn to the bit
        # by its command too: every figure printed reads back as the float
        # flown.
        climbed = os.path.join(maps, "terrain-fly-2.png")
        check(wait_for(lambda: (keys.press("F12"), os.path.exists(climbed))[1], 10), "F12 saves the climbed frame")
        if len(lines) == 2 and os.path.exists(climbed):
            time.sleep(0.5)
            check(altitude(lines[1]) != round(altitude(lines[1]), 2), "the climb ends between hundredths", lines[1])
            same_frame(lines[1], climbed, os.path.join(work, "climbed.png"))

        film(keys, log, maps, work)
        # F11: full screen at the screen's own size, and back, the camera
        # where it was each time (the pointer warped to another window
        # centre turns nothing).
        cameras = [camera(keys, log)]
        keys.press("F11")
        time.sleep(1)
        full = os.path.join(maps, "terrain-fly-%d.png" % (len(shots(maps)) + 1))
        check(wait_for(lambda: (keys.press("F12"), os.path.exists(full))[1], 10), "F12 saves the full-screen frame")
        if os.path.exists(full):
            time.sleep(0.5)
            width, height = keys.screen()
            check(read_png(full)[0].shape == (height, width),
                  "full screen: %s on a %d x %d screen" % (read_png(full)[0].shape, width, height))
        cameras.append(camera(keys, log))
        keys.press("F11")
        time.sleep(1)
        cameras.append(camera(keys, log))
        check(len(set(cameras)) == 1, "F11 in and out of full screen leaves the camera as it was: %s" % cameras)
        escape(keys, fly)
    finally:
        stop(fly)
    imported(keys, work)
    fine_flight(work, maps, keys)
    return verdict()


def camera(keys, log):
    """C: the printed command's --camera (where the drone is and how it looks)."""
    said = lambda: (log.flush(), commands(open(log.name).read()))[1]
    count = len(said())
    keys.press("c")
    wait_for(lambda: len(said()) > count, 10)
    found = re.search(r"--camera (\S+)", said()[-1]) if len(said()) > count else None
    return found.group(1) if found else "no command"


def shots(maps):
    return [n for n in os.listdir(maps) if re.fullmatch(r"terrain-fly-\d+\.png", n)]


def shoot(keys, maps):
    """F12: the frame on show, saved under the next free name."""
    path = os.path.join(maps, "terrain-fly-%d.png" % (len(shots(maps)) + 1))
    check(wait_for(lambda: (keys.press("F12"), os.path.exists(path))[1], 10), "F12 saves the frame", path)
    time.sleep(0.5)
    return path


def film(keys, log, maps, work):
    """K, F12, a flight forward, K, F12: the keyframes K appends fly, by the
    command K prints run as printed, through frames equal to the shots to
    the bit, the second keyframe the time flown after the first; and C's
    command is kept beside the shots."""
    said = lambda: (log.flush(), open(log.name).read())[1]
    path = os.path.join(maps, "flight.txt")
    first_down = time.time()
    keys.press("k")
    first_shot = shoot(keys, maps)
    keys.press("Up", 0.5)
    time.sleep(0.7)
    second_down = time.time()
    keys.press("k")
    second_shot = shoot(keys, maps)
    check(wait_for(lambda: os.path.exists(path) and len(open(path).read().splitlines()) == 2, 10),
          "K appends keyframes to flight.txt", said())
    if not os.path.exists(path) or len(open(path).read().splitlines()) != 2:
        return
    times = [float(line.split()[0]) for line in open(path).read().splitlines()]
    flown = second_down - first_down
    # Within a frame at 30 fps: the time is rounded to whole frames (half a
    # frame at most), and each K is seen at the next frame drawn.
    check(times[0] == 0 and abs(times[1] - flown) < 1 / 30,
          "the second keyframe comes the time flown after the first (%.4f s, flown %.4f s)" % (times[1], flown),
          open(path).read())
    hints = [line.strip() for line in said().splitlines() if line.startswith("  terrain-render ")]
    check(len(hints) == 2 and hints[0] == hints[1] and "--video flight.mp4" in hints[-1],
          "K prints the command that flies the keyframes", said())
    if not hints:
        return
    frames = os.path.join(work, "frames-" + os.path.basename(maps))
    args = shlex.split(hints[-1].replace("--video flight.mp4", "--video " + shlex.quote(frames + "/")))
    done = subprocess.run(COMMAND_RENDER + args[1:], capture_output=True, text=True, timeout=300)
    check(done.returncode == 0, "K's command flies the keyframes", hints[-1] + "\n" + done.stdout + done.stderr)
    for when, shot in zip(times, (first_shot, second_shot)):
        frame = os.path.join(frames, "frame-%05d.png" % round(when * 30))
        same = subprocess.run([FRAME_DIFF, frame, shot], capture_output=True, text=True)
        check(same.returncode == 0, "the flight's frame at %s s equals the window's at K" % when,
              hints[-1] + "\n" + same.stdout + same.stderr)
    kept = os.path.join(maps, "terrain-fly-commands.txt")
    printed = commands(said())
    check(os.path.exists(kept) and open(kept).read().splitlines() == printed,
          "C's commands are kept beside the frames", said())


def play(keys, log, place, work):
    """P plays the path file (lines in degrees and metres here) in the
    window as terrain-render flies it, and brings the drone back after."""
    said = lambda: (log.flush(), open(log.name).read())[1]
    hint = [line.strip() for line in said().splitlines() if line.startswith("  terrain-render ")][-1]
    info = json.load(open(os.path.join(place, "terrain.json")))
    lat = sum(info[c][0] for c in ("north_west", "north_east", "south_west", "south_east")) / 4
    lon = sum(info[c][1] for c in ("north_west", "north_east", "south_west", "south_east")) / 4
    before = shoot(keys, place)
    with open(os.path.join(place, "flight.txt"), "w") as f:
        f.write("0 geo %.6f %.6f 30 25 3300\n4 geo %.6f %.6f 30 25 3300\n" % (lat, lon, lat, lon))
    keys.press("p")
    check(wait_for(lambda: "playing" in said(), 5), "P plays the path file", said())
    playing = shoot(keys, place)
    frames = os.path.join(work, "frames-play")
    args = shlex.split(hint.replace("--video flight.mp4", "--video " + shlex.quote(frames + "/")))
    done = subprocess.run(COMMAND_RENDER + args[1:], capture_output=True, text=True, timeout=300)
    check(done.returncode == 0, "the played flight renders", hint + "\n" + done.stdout + done.stderr)
    same = subprocess.run([FRAME_DIFF, os.path.join(frames, "frame-00000.png"), playing], capture_output=True, text=True)
    check(same.returncode == 0, "P shows the flight's frames", same.stdout + same.stderr)
    time.sleep(4)
    after = shoot(keys, place)
    same = subprocess.run([FRAME_DIFF, before, after], capture_output=True, text=True)
    check(same.returncode == 0, "after the flight the drone is back where it was", same.stdout + same.stderr)


def imported(keys, work):
    """On an imported place (terrain.json: metres), C's command gives the
    altitude in metres and draws the window's frame to the bit, and K's
    keyframes fly through the window's frames."""
    dem = os.path.join(work, "ridge.tif")
    rows, cols = 240, 300
    mem = gdal.GetDriverByName("MEM").Create("", cols, rows, 1, gdal.GDT_Float32)
    mem.SetGeoTransform((7.5, 0.0004, 0, 46.2, 0, -0.0003))
    mem.SetProjection("EPSG:4326")
    heights = array("f", (1500 + 900 * exp(-((x - 150) ** 2 + (y - 110) ** 2) / 3000.0) +
                          120 * sin(x / 9.0) * cos(y / 13.0) for y in range(rows) for x in range(cols)))
    mem.GetRasterBand(1).WriteRaster(0, 0, cols, rows, heights.tobytes())
    gdal.Translate(dem, mem, format="GTiff")
    place = os.path.join(work, "place")
    done = subprocess.run([os.path.join(BUILD, "terrain-import"), dem, "--out", place], capture_output=True, text=True,
                          timeout=120)
    check(done.returncode == 0 and os.path.exists(os.path.join(place, "terrain.json")), "the place is imported",
          done.stdout + done.stderr)
    if done.returncode != 0:
        return
    log = open(os.path.join(work, "place-out.txt"), "w+")
    fly = subprocess.Popen(FLY + ["--size", "640x400", "--scale", "1", place], stdout=log, stderr=subprocess.STDOUT)
    try:
        check(wait_for(lambda: keys.caption("terrain-fly:") != ""), "the window opens on the place")
        shot = shoot(keys, place)
        keys.press("c")
        check(wait_for(lambda: (log.flush(), len(commands(open(log.name).read())) == 1)[1], 10), "C prints a command",
              open(log.name).read())
        command = commands(open(log.name).read())[0]
        metres = float(re.search(r"--camera \S+", command).group(0).split(",")[4])
        check(metres > 2400, "C's altitude is in metres above the sea (%s), above the place's peak" % metres, command)
        same_frame(command, shot, os.path.join(work, "place-render.png"))
        check(wait_for(lambda: "terrain-fly-commands.txt" in keys.caption("terrain-fly:"), 5),
              "the caption says where C's command is kept", keys.caption("terrain-fly:"))
        film(keys, log, place, work)
        play(keys, log, place, work)
        escape(keys, fly)
    finally:
        stop(fly)


def write_fine_place(folder, maps):
    """The sample pair in `folder` as an imported place: terrain.json in
    metres and Heightmap16.png, the pair's heights with a ripple finer than
    its steps (so that the fine frame differs from the pair's)."""
    import json
    import shutil
    import numpy
    os.makedirs(folder)
    for name in ("Heightmap.png", "Albedo.png"):
        shutil.copy(os.path.join(maps, name), folder)
    bands = read_png(os.path.join(maps, "Heightmap.png"))
    blue = bands[2 if len(bands) >= 3 else 0].astype(numpy.int64)  # the height: blue, or grey
    rows, columns = numpy.indices(blue.shape)
    levels = (blue * 250 + (rows * 7 + columns * 13) % 200).astype(numpy.uint16)
    memory = gdal.GetDriverByName("MEM").Create("", blue.shape[1], blue.shape[0], 1, gdal.GDT_UInt16)
    memory.GetRasterBand(1).WriteArray(levels)
    gdal.GetDriverByName("PNG").CreateCopy(os.path.join(folder, "Heightmap16.png"), memory)
    with open(os.path.join(folder, "terrain.json"), "w") as out:
        json.dump({"format": "terrain-viewer map 1", "width": int(blue.shape[1]), "height": int(blue.shape[0]),
                   "metres_per_sample": 30, "metres_per_step": 5, "metres_at_step_0": 100,
                   "fine_heights": "Heightmap16.png", "fine_lowest_metres": 100,
                   "fine_highest_metres": 100 + 65535 * 0.02, "fine_metres_per_level": 0.02}, out)


def fine_flight(work, maps, keys):
    """A place with fine heights flies over them at --exaggeration 2: the
    caption says so, C's command (with --fine and the exaggeration) draws the
    window's frame, and ] raises the exaggeration to 2.5 between frames, the
    next command drawing that frame too; the pair's frame is another."""
    folder = os.path.join(work, "fine")
    write_fine_place(folder, maps)
    keys.point(320, 200)
    log = open(os.path.join(work, "fine.txt"), "w+")
    fly = subprocess.Popen(FLY + ["--size", "640x400", "--scale", "1", "--exaggeration", "2", folder], stdout=log,
                           stderr=subprocess.STDOUT)
    try:
        check(wait_for(lambda: "exaggeration x2 " in keys.caption("terrain-fly:")),
              "the caption shows the exaggeration", keys.caption("terrain-fly:"))
        shots = []
        for n, exaggeration in ((1, "2"), (2, "2.5")):
            if n == 2:
                keys.press("bracketright")
                check(wait_for(lambda: "exaggeration x2.5 " in keys.caption("terrain-fly:"), 10),
                      "] raises the exaggeration by 1.25", keys.caption("terrain-fly:"))
            shot = os.path.join(folder, "terrain-fly-%d.png" % n)
            check(wait_for(lambda: (keys.press("F12"), os.path.exists(shot))[1], 10), "F12 saves the fine frame")
            time.sleep(0.5)
            keys.press("c")
            check(wait_for(lambda: (log.flush(), len(commands(open(log.name).read())) == n)[1], 10),
                  "C prints a command", open(log.name).read())
            lines = commands(open(log.name).read())
            if len(lines) < n or not os.path.exists(shot):
                return
            check(" --fine --exaggeration %s " % exaggeration in lines[n - 1], "the command asks for the fine heights "
                  "at the window's exaggeration", lines[n - 1])
            same_frame(lines[n - 1], shot, os.path.join(work, "fine-%d.png" % n))
            shots.append(shot)
        # The pair drawn from the same camera is another frame.
        pair = lines[0].replace(" --fine --exaggeration 2 ", " ")
        args = shlex.split(pair.replace("--out frame.png", "--out " + shlex.quote(os.path.join(work, "pair.png"))))
        subprocess.run(COMMAND_RENDER + args[1:], capture_output=True, timeout=120)
        same = subprocess.run([FRAME_DIFF, os.path.join(work, "pair.png"), shots[0]], capture_output=True)
        check(same.returncode == 1, "the window drew the fine heights, not the pair's", pair)
        escape(keys, fly)
    finally:
        stop(fly)


def config_files(env):
    """The remembered folder's file and its temporary name under HOME."""
    last = os.path.join(env["HOME"], ".config", "terrain-viewer", "last-folder")
    return last, last + ".part"


def without_display(work, maps):
    """What terrain-fly writes and reads before its window opens, with no
    display (so that it ends there): the remembered folder's file written
    afresh whatever stands at its temporary name, a relative
    XDG_CONFIG_HOME ignored, --last never opening a FIFO, one prefix on the
    message."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "SDL_VIDEODRIVER", "XDG_CONFIG_HOME")}
    env["HOME"] = os.path.join(work, "home")
    last, part = config_files(env)
    no_display = "terrain-fly: cannot open a window: no X display (DISPLAY is not set)\n"
    done = run_fly([maps], env)
    check(done.returncode == 1 and done.stderr == no_display, "no display: one line, one prefix", done.stderr)
    check(os.path.exists(last) and open(last).read() == maps + "\n", "the folder is remembered")
    # --exaggeration over a pair without fine heights: said, and flown as it is.
    done = run_fly(["--exaggeration", "2", maps], env)
    check(done.returncode == 1 and done.stderr == "terrain-fly: warning: --exaggeration is for fine heights, which "
          "%s has none of (terrain-import writes them): flying over the pair as it is\n" % maps + no_display,
          "--exaggeration without fine heights is said", done.stderr)
    # A damaged fine heights file is refused, naming it.
    damaged = os.path.join(work, "damaged")
    write_fine_place(damaged, maps)
    with open(os.path.join(damaged, "Heightmap16.png"), "r+b") as f:
        f.truncate(200)
    done = run_fly([damaged], env)
    check(done.returncode == 1 and done.stderr.startswith("terrain-fly: %s/Heightmap16.png: damaged" % damaged),
          "a damaged Heightmap16.png is refused, named", done.stderr)

    # A FIFO at the temporary name: no hang, the file written, the FIFO gone.
    os.remove(last)
    os.mkfifo(part)
    done = run_fly([maps], env)
    check(done.returncode == 1 and done.stderr == no_display, "a FIFO at last-folder.part: no hang", done.stderr)
    check(not os.path.lexists(part) and os.path.exists(last) and open(last).read() == maps + "\n",
          "a FIFO at last-folder.part is replaced, the folder remembered")

    # A link at the temporary name: the file it points at is left as it was.
    victim = os.path.join(work, "victim.txt")
    with open(victim, "w") as f:
        f.write("not terrain-fly's\n")
    os.remove(last)
    os.symlink(victim, part)
    done = run_fly([maps], env)
    check(done.returncode == 1, "a link at last-folder.part (%s)" % done.returncode, done.stderr)
    check(open(victim).read() == "not terrain-fly's\n", "a link at last-folder.part is not written through")
    check(not os.path.lexists(part) and os.path.exists(last) and not os.path.islink(last) and
          open(last).read() == maps + "\n", "a link at last-folder.part: the folder remembered in a file of its own")

    # A relative XDG_CONFIG_HOME names nothing: HOME's .config is used.
    elsewhere = os.path.join(work, "elsewhere")
    os.makedirs(elsewhere)
    other = os.path.join(work, "other-maps")
    os.symlink(maps, other)
    done = run_fly([other], dict(env, XDG_CONFIG_HOME="relative-config"), cwd=elsewhere)
    check(done.returncode == 1 and os.listdir(elsewhere) == [] and open(last).read() == other + "\n",
          "a relative XDG_CONFIG_HOME is ignored: %s" % os.listdir(elsewhere), done.stderr)

    # --last with the remembered folder's file a FIFO: no hang, the folder given is opened.
    os.remove(last)
    os.mkfifo(last)
    done = run_fly(["--last"], env, cwd=elsewhere)
    check(done.returncode == 1 and "terrain-fly needs a folder holding Heightmap.png" in done.stderr,
          "--last with last-folder a FIFO: no hang (%s)" % done.returncode, done.stderr)
    check(os.listdir(elsewhere) == [], "--last wrote nothing in the working folder")


def hostile():
    gdal.UseExceptions()
    work = os.path.realpath(tempfile.mkdtemp(prefix="terrain-fly-hostile-"))
    maps = os.path.join(work, "maps")
    subprocess.run([GEN, "--size", "256", "--seed", "4", "--out", maps], check=True, capture_output=True)
    without_display(work, maps)
    if not os.environ.get("DISPLAY"):
        print("FAILED: the window's part needs an X server (DISPLAY)")
        return 1

    # In the window: K with its path file a FIFO, a device, or a file whose
    # last time leaves no room for another second; F12 with every name taken.
    env = dict(os.environ, HOME=os.path.join(work, "home"))
    env.pop("XDG_CONFIG_HOME", None)
    path = os.path.join(work, "keys.txt")
    os.mkfifo(path)
    keys = Keyboard()
    keys.point(320, 200)
    log = open(os.path.join(work, "out.txt"), "w+")
    fly = subprocess.Popen(FLY + ["--size", "320x200", "--scale", "2", "--path", path, maps], stdout=log,
                           stderr=subprocess.STDOUT, env=env)
    said = lambda: (log.flush(), open(log.name).read())[1]
    try:
        check(wait_for(lambda: keys.caption("terrain-fly:") != ""), "the window opens", said())
        caption = keys.caption("terrain-fly:")
        check("scaled (--scale 2)" in caption and "took over" not in caption,
              "--scale 2: the caption says it was asked for, not that frames were slow", caption)
        cases = [
            ("a FIFO", None, path + ": a FIFO, not a regular file: refusing to replace it; no keyframe appended"),
            ("a device", "/dev/zero", path + ": a device, not a regular file: refusing to replace it; no keyframe appended"),
            ("1e308 last", "0 1 2 3 4 5\n1e308 1 2 3 4 5\n", "its last keyframe's time (1e+308) leaves no room"),
            ("nan last", "0 1 2 3 4 5\nnan 1 2 3 4 5\n", "its last keyframe's time (nan) leaves no room"),
            ("inf last", "0 1 2 3 4 5\ninf 1 2 3 4 5\n", "its last keyframe's time (inf) leaves no room"),
            ("1e6 last", "0 1 2 3 4 5\n1000000 1 2 3 4 5\n", "leaves no room for one more keyframe (times go up to 1000000 s)"),
        ]
        for what, content, message in cases:
            if content is not None:
                os.remove(path)
                if content.startswith("/dev/"):
                    os.symlink(content, path)
                else:
                    with open(path, "w") as f:
                        f.write(content)
            before = said()
            keys.press("k")
            check(wait_for(lambda: message in said()[len(before):], 10), "K with its path file %s: %s" % (what, message),
                  said()[len(before):])
            check(fly.poll() is None, "K with its path file %s: still flying" % what)
            if content is not None and not content.startswith("/dev/"):
                check(open(path).read() == content, "K with its path file %s: the file as it was" % what)
        # C with its commands' file a FIFO: printed, said not kept, no hang.
        kept = os.path.join(maps, "terrain-fly-commands.txt")
        os.mkfifo(kept)
        before = said()
        keys.press("c")
        check(wait_for(lambda: "a FIFO, not a regular file" in said()[len(before):] and
                       "the command is not kept" in said()[len(before):], 10) and
              commands(said()[len(before):]) != [], "C with its file a FIFO prints, and says it is not kept",
              said()[len(before):])
        check(fly.poll() is None, "C with its file a FIFO: still flying")
        os.remove(kept)
        # A sound path file gets its keyframe the time flown after the last
        # (the window has flown for seconds: no K went through yet).
        os.remove(path)
        with open(path, "w") as f:
            f.write("0 1 2 3 4 5\n")
        keys.press("k")
        check(wait_for(lambda: len(open(path).read().splitlines()) == 2, 10) and
              float(open(path).read().splitlines()[1].split()[0]) > 1, "K appends to a sound path file",
              open(path).read())

        # Every frame name taken (links to nowhere count): F12 says so, saves nothing.
        for n in range(1, 100000):
            os.symlink("nowhere", os.path.join(maps, "terrain-fly-%d.png" % n))
        before = said()
        keys.press("F12")
        check(wait_for(lambda: "terrain-fly-99999.png are all taken: frame not saved" in said()[len(before):], 20),
              "F12 with every name taken says so", said()[len(before):])
        check(len(os.listdir(maps)) == 99999 + 2, "F12 with every name taken saves nothing")
        escape(keys, fly)
    finally:
        stop(fly)
    subprocess.run(["rm", "-rf", work])
    return verdict()


if __name__ == "__main__":
    sys.exit(hostile() if sys.argv[2:] == ["--hostile"] else main())
