"""How far behind the door a live tile is, against mpv on the same stream in the same run. The
simulator paints a time code into every frame (tools/tovan-devsim/time_code.h: the milliseconds
of the day at which the frame was made). A grab of the whole screen finds the codes in the
console's tiles and in mpv's window; then, over and over, each is read from a grab of its own
small box and taken from the wall clock of that grab.

    unshare --net -- python3 bench/tile_delay_bench.py build/stage [options]

    --tiles N          tiles of the 4-tile layout that show the door (default 1)
    --seconds S        how long the grabs go on (default 30)
    --jitter MEAN,SPREAD   the simulator holds each frame MEAN +- SPREAD ms (default none)
    --fps N            frames per second of the stream (default 25)

Also prints how often the console opened a tile's stream again since it started (its watchdog's
"Retry to play video" and a failed stream's "opening it again") and the CPU of the console and
of mpv while the grabs went on.
"""

import argparse
import ctypes
import os
import random
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from desktop import Desktop, StagedProgram, wait_until  # noqa: E402

DOOR = "127.0.0.2"
URL = f"rtsp://{DOOR}/live/ch00"
DAY_MS = 86400000
CODE_BITS = 27
CODE_BLOCKS = CODE_BITS + 6
# Green channel at or above half is white; the code is black and white on a black margin.
WHITE = bytes(0x31 if value >= 128 else 0x30 for value in range(256))
RUN = re.compile(b"1+")


def decode_row(bits):
    """Each time code in one thresholded screen row: (x of its first block, block width,
    value). A code stands on black, begins with a single white block and ends with a double
    one, every block is one colour across its middle half, and its guards and parity hold."""
    runs = [(m.start(), m.end()) for m in RUN.finditer(bits)]
    found = []
    taken = 0  # codes do not overlap
    for i, (start, first_end) in enumerate(runs):
        block = first_end - start
        if start < taken or block < 5 or bits[max(0, start - block // 2):start].count(b"1"):
            continue
        for last_start, end in runs[i + 1:]:
            if end > start + CODE_BLOCKS * block * 1.2:
                break
            width = (end - start) / CODE_BLOCKS
            if end < start + CODE_BLOCKS * block * 0.8 or \
                    abs((end - last_start) - 2 * width) > width * 0.4 or \
                    abs(block - width) > width * 0.4 or \
                    bits[end:int(end + width / 2)].count(b"1"):
                continue
            blocks = []
            for k in range(CODE_BLOCKS):
                samples = {bits[int(start + (k + part) * width)] for part in (0.25, 0.5, 0.75)}
                if len(samples) != 1:
                    break
                blocks.append(samples.pop() == 0x31)
            if len(blocks) != CODE_BLOCKS or blocks[:2] != [True, False] or \
                    blocks[-3:] != [False, True, True]:
                continue
            data = blocks[2:2 + CODE_BITS]
            if (sum(data) + int(blocks[2 + CODE_BITS])) % 2 != 1:  # odd parity
                continue
            value = 0
            for bit in data:
                value = value * 2 + int(bit)
            if value < DAY_MS:
                found.append((start, width, value))
                taken = end
                break
    return found


class Screen:
    """One grab of the whole screen: 32-bit pixels, blue, green, red and a pad byte."""

    def __init__(self, data, width, height, stride):
        self.data, self.width, self.height, self.stride = data, width, height, stride

    def green(self, y):
        start = y * self.stride
        return self.data[start + 1:start + self.width * 4:4]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class Grabber:
    """Grabs the screen with one GetImage request, timed on its own: a grab program's start
    and its writing out would blur the moment by a hundred milliseconds or more."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XDisplayWidth.argtypes = self.x.XDisplayHeight.argtypes = [ctypes.c_void_p,
                                                                            ctypes.c_int]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")
        self.root = self.x.XDefaultRootWindow(self.display)
        self.width = self.x.XDisplayWidth(self.display, 0)
        self.height = self.x.XDisplayHeight(self.display, 0)

    def grab(self, box=None):
        """The screen or a box of it (x, y, width, height), the wall clock in the middle of the
        request in ms of the day, and how long the request took."""
        x, y, width, height = box or (0, 0, self.width, self.height)
        before = time.time()
        image = self.x.XGetImage(self.display, self.root, x, y, width, height,
                                 ctypes.c_ulong(-1).value, 2)  # all planes, ZPixmap
        after = time.time()
        if not image:
            raise RuntimeError("no screen grab")
        try:
            info = image.contents
            # Least significant byte first, four bytes a pixel.
            if info.bits_per_pixel != 32 or info.byte_order != 0:
                raise RuntimeError("a screen of 32-bit pixels in LSB order is needed")
            data = ctypes.string_at(info.data, info.bytes_per_line * info.height)
            screen = Screen(data, info.width, info.height, info.bytes_per_line)
        finally:
            self.x.XDestroyImage(image)
        moment = (before + after) / 2
        return screen, int((moment % 86400) * 1000), after - before

    def close(self):
        self.x.XCloseDisplay(self.display)


def read_codes(screen):
    """The time codes on a screen grab: x, first and last row, block width and value of each.
    Its blocks are one and a half
    times as high as wide: a code must read the same over more rows than 1.2 block widths,
    which the pixel font of the picture's clock does not."""
    readings = []
    for y in range(screen.height):
        bits = screen.green(y).translate(WHITE)
        if b"1" in bits:
            readings += [(x, y, width, value) for x, width, value in decode_row(bits)]
    codes = []
    for x, y, width, value in readings:
        for code in codes:
            if abs(code["x"] - x) <= 4 and 0 <= y - code["y1"] <= 3:
                code["y1"] = y
                code["values"].append(value)
                break
        else:
            codes.append({"x": x, "y0": y, "y1": y, "width": width, "values": [value]})
    result = []
    for code in codes:
        value, count = max(((v, code["values"].count(v)) for v in set(code["values"])),
                           key=lambda item: item[1])
        if count > code["width"] * 1.2:
            result.append(dict(code, value=value))
    return result


def behind(grab_ms, code_ms):
    return (grab_ms - code_ms + DAY_MS // 2) % DAY_MS - DAY_MS // 2


def percentile(values, percent):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, len(ordered) * percent // 100)]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("stage")
    parser.add_argument("--tiles", type=int, default=1, choices=range(1, 5))
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--jitter", default="")
    parser.add_argument("--fps", type=int, default=25)
    args = parser.parse_args()
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)

    desktop = Desktop(1920, 1080)
    program = StagedProgram(args.stage)
    devsim_args = [program.path("tovan-devsim"), "--no-stdin", "--video-size", "640x480",
                   "--video-fps", str(args.fps),
                   "--device", f"ip={DOOR},type=door,name=Door"]
    if args.jitter:
        devsim_args += ["--video-jitter", args.jitter]
    devsim_out = open(os.path.join(program.root, "devsim.txt"), "w+")
    devsim = subprocess.Popen(devsim_args, stdout=devsim_out, stderr=subprocess.STDOUT)
    mpv = None
    try:
        wait_until(lambda: devsim_out.seek(0) == 0 and "ready" in devsim_out.read(), 20,
                   "the simulator")
        rows = ";".join(f"insert into Devices(Type,IP,MAC,LocalName,IsShowView) "
                        f"values(0,'{DOOR}','0C1105AABB0{n}','Door {n}',1)"
                        for n in range(1, args.tiles + 1))
        subprocess.run(["sqlite3", program.path("DB/Tovan.db"), rows], check=True)
        with open(program.path("config/System/system.ini"), "w") as f:
            f.write("[GENERAL]\nViewCount=4\n")
        console = program.start(desktop.env)
        # mpv stays above the top of the right-hand tiles, clear of the time codes at the bottom
        # of their pictures.
        mpv = subprocess.Popen(["mpv", "--really-quiet", "--no-audio", "--profile=low-latency",
                                "--vo=x11", "--ontop", "--geometry=480x360+1430+90", URL],
                               env=desktop.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        window = wait_until(lambda: desktop.find_window("mpv"), 30, "mpv's window")
        grabber = Grabber(desktop.display)
        mx, my, mw, mh = desktop.window_geometry(window)

        def located():
            """The box of each code on the screen, and whether it is mpv's; None until all
            are seen."""
            codes = read_codes(grabber.grab()[0])
            boxes = []
            for code in codes:
                x0 = max(0, code["x"] - int(code["width"]))
                x1 = min(grabber.width, code["x"] + int((CODE_BLOCKS + 1) * code["width"]))
                y0, y1 = max(0, code["y0"] - 3), min(grabber.height, code["y1"] + 4)
                in_mpv = mx <= code["x"] < mx + mw and my <= code["y0"] < my + mh
                boxes.append(((x0, y0, x1 - x0, y1 - y0), in_mpv))
            players = sum(in_mpv for _, in_mpv in boxes)
            return boxes if players == 1 and len(boxes) == args.tiles + 1 else None

        boxes = wait_until(located, 60, "time codes in the tiles and in mpv")
        time.sleep(3)
        boxes = wait_until(located, 20, "the time codes again")
        cpu_console, cpu_mpv, started = cpu_seconds(console.pid), cpu_seconds(mpv.pid), \
            time.monotonic()
        tile_ms, mpv_ms, grab_ms, unread, slow = [], [], [], 0, 0
        while time.monotonic() - started < args.seconds:
            # Each code from a grab of its own box: a small request, so its moment is sharp.
            for box, in_mpv in boxes:
                screen, moment, took = grabber.grab(box)
                grab_ms.append(took * 1000)
                if took > 0.005:  # this process was held up: the grab's moment is not sharp
                    slow += 1
                    continue
                # A code more than ten seconds off is a misreading.
                delays = [d for d in (behind(moment, c["value"]) for c in read_codes(screen))
                          if abs(d) < 10000]
                if len(delays) != 1:
                    unread += 1
                    continue
                (mpv_ms if in_mpv else tile_ms).append(delays[0])
            time.sleep(random.uniform(0.05, 0.25))  # not in step with the frames
        elapsed = time.monotonic() - started
        grabber.close()
        cpu_console = cpu_seconds(console.pid) - cpu_console
        cpu_mpv = cpu_seconds(mpv.pid) - cpu_mpv
        log = program.read("log/tovan.log")  # the whole run, from the console's start
        retries = log.count("Retry to play video in channel")
        reopened = log.count("failed; opening it again.")

        if not tile_ms or not mpv_ms:
            sys.exit(f"no delays read: {len(tile_ms)} of the tiles, {len(mpv_ms)} of mpv")
        tile, player = statistics.median(tile_ms), statistics.median(mpv_ms)
        jitter = f", frames held {args.jitter} ms" if args.jitter else ""
        print(f"{args.tiles} of 4 tiles on one 640x480/{args.fps} stream{jitter}, {elapsed:.0f} s, "
              f"{len(grab_ms)} grabs of {statistics.median(grab_ms):.1f} ms ({slow} over 5 ms "
              f"left out), {unread} codes unread")
        print(f"  tile {min(tile_ms)}-{max(tile_ms)} ms (90%: {percentile(tile_ms, 90)}) over "
              f"{len(tile_ms)} readings, mpv {min(mpv_ms)}-{max(mpv_ms)} ms "
              f"(90%: {percentile(mpv_ms, 90)}) over {len(mpv_ms)}")
        print(f"  tile delay median {tile:.0f} ms, mpv {player:.0f} ms, "
              f"tile minus mpv {tile - player:.0f} ms (target: within 100 ms)")
        print(f"  console {cpu_console / elapsed * 100:.0f}% CPU, mpv "
              f"{cpu_mpv / elapsed * 100:.0f}% CPU; streams opened again: {retries} by the "
              f"watchdog, {reopened} after a failure")
    finally:
        if mpv is not None:
            mpv.terminate()
            mpv.wait(10)
        devsim.terminate()
        devsim.wait(20)
        devsim_out.close()
        program.close()
        desktop.close()


if __name__ == "__main__":
    main()
