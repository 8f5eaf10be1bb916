#!/usr/bin/env python3
"""End-to-end tests of the real programs: kalo and kalons in an X window (Xvfb), keys sent
with xdotool, the window's pixels read straight from the X server and compared with
kalo-sim's shots of the same moment, the audio device's output taken from SDL's disk driver.

Each test is a function marked @test; run one with --test NAME or all without. Every process
the harness starts (Xvfb, the game) is ended when the test ends, however it ends.
"""

import argparse
import array
import ctypes
import ctypes.util
import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import zlib

SKIP = 77
WIDTH, HEIGHT = 320, 200

TESTS = {}


def test(fn):
    TESTS[fn.__name__] = fn
    return fn


class Failure(Exception):
    pass


def note(message):
    """A line of information under the test's result."""
    print("     (%s)" % message)


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- processes -------------------------------------------------------------------------

STARTED = []  # every child started, ended at exit whatever happens


def start(args, **kwargs):
    proc = subprocess.Popen(args, start_new_session=True, **kwargs)
    STARTED.append(proc)
    return proc


def end(proc):
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(timeout=3)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()


def end_all():
    for proc in reversed(STARTED):
        end(proc)
    STARTED.clear()


def on_signal(signum, _frame):
    end_all()
    sys.exit(128 + signum)


class Xvfb:
    """A private X server on a free display number."""

    def __init__(self, screen="1280x1024x24"):
        read_fd, write_fd = os.pipe()
        self.proc = start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen,
                           "-nolisten", "tcp", "-noreset"],
                          pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 10
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        check(number.strip().isdigit(), "Xvfb did not start")
        self.display = ":" + number.strip().decode()


# --- the X server, spoken to directly ----------------------------------------------------

class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_LIBS = {}


def _xlib():
    if not _LIBS:
        x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                           ctypes.c_long, ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                           ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x11.XFree.argtypes = [ctypes.c_void_p]
        # A window that has gone (the game ended) makes requests fail: they report it
        # instead of ending this process, as Xlib's own handler would.
        _LIBS["handler"] = _ERROR_HANDLER(lambda _display, _event: 0)
        x11.XSetErrorHandler(_LIBS["handler"])
        _LIBS["x11"] = x11
        xtst_name = ctypes.util.find_library("Xtst") or "libXtst.so.6"
        try:
            xtst = ctypes.cdll.LoadLibrary(xtst_name)
            xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
            _LIBS["xtst"] = xtst
        except OSError:
            _LIBS["xtst"] = None
    return _LIBS["x11"]


class Shot:
    """One reading of a window's pixels: its size and its 32-bit BGRX pixels."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data
        self._picture = None

    def rgb(self):
        out = bytearray(self.width * self.height * 3)
        out[0::3], out[1::3], out[2::3] = self.data[2::4], self.data[1::4], self.data[0::4]
        return bytes(out)

    def picture(self):
        """The 320x200 picture read back at each pixel's centre, and whether everything
        around it is black."""
        if self._picture is None:
            self._picture = sample_window(self)
        return self._picture

    def save(self, path):
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.width, self.height) + self.rgb())


class XDisplay:
    """A connection to the test's X server: window sizes, the window's pixels, the window
    manager's close request, and key presses through the XTest extension."""

    def __init__(self, name):
        self.x11 = _xlib()
        self.display = self.x11.XOpenDisplay(name.encode())
        check(self.display, "cannot open the X display " + name)

    def close(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None

    def size(self, window):
        root, x, y, w, h, border, depth = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint(),
                                           ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint())
        ok = self.x11.XGetGeometry(self.display, int(window), *map(ctypes.byref, (root, x, y, w, h, border, depth)))
        return (w.value, h.value) if ok else None

    def grab(self, window, area=None):
        """The window's pixels (or those of area = (x, y, w, h)) as a Shot; None when the
        window cannot be read (it has gone)."""
        if area is None:
            size = self.size(window)
            if not size:
                return None
            area = (0, 0) + size
        x, y, w, h = area
        image = self.x11.XGetImage(self.display, int(window), x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        try:
            im = image.contents
            check(im.bits_per_pixel == 32 and im.bytes_per_line == im.width * 4 and im.byte_order == 0,
                  "unexpected X image layout")
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            return Shot(im.width, im.height, data)
        finally:
            self.x11.XDestroyImage(image)

    def close_window(self, window):
        """Asks the window to close, as a window manager's close button does."""
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = self.x11.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = self.x11.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        self.x11.XSendEvent(self.display, int(window), 0, 0, ctypes.byref(event))
        self.x11.XFlush(self.display)

    def _property(self, window, name):
        """A window property: bytes for 8-bit items, a list of numbers for 32-bit ones
        (which come as C longs); None when the window has none."""
        atom = self.x11.XInternAtom(self.display, name, 0)
        kind, fmt, items, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.x11.XGetWindowProperty(self.display, int(window), atom, 0, 1 << 22, 0, 0, ctypes.byref(kind),
                                       ctypes.byref(fmt), ctypes.byref(items), ctypes.byref(left),
                                       ctypes.byref(data)) != 0 or not data.value:
            return None
        try:
            if fmt.value == 8:
                return ctypes.string_at(data, items.value)
            words = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))
            return [words[i] & 0xFFFFFFFF for i in range(items.value)]
        finally:
            self.x11.XFree(data)

    def top_windows(self):
        """The windows right under the root, as (id, name)."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        out = []
        if self.x11.XQueryTree(self.display, self.x11.XDefaultRootWindow(self.display), ctypes.byref(root),
                               ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)):
            for i in range(count.value):
                name = self._property(children[i], b"_NET_WM_NAME") or self._property(children[i], b"WM_NAME")
                out.append((children[i], name.decode("utf-8", "replace") if isinstance(name, bytes) else ""))
            if children:
                self.x11.XFree(children)
        return out

    def icon(self, window):
        """The window's _NET_WM_ICON as (width, height, 0xAARRGGBB pixels), or None."""
        values = self._property(window, b"_NET_WM_ICON")
        if not isinstance(values, list) or len(values) < 2 or len(values) < 2 + values[0] * values[1]:
            return None
        width, height = values[0], values[1]
        return width, height, values[2:2 + width * height]

    def keycode(self, keysym_name):
        return self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(keysym_name.encode()))

    def fake_key(self, keycode, press):
        """A key press or release through XTest, as xdotool sends it; sent at once."""
        xtst = _LIBS["xtst"]
        check(xtst is not None, "libXtst is missing")
        xtst.XTestFakeKeyEvent(self.display, keycode, 1 if press else 0, 0)
        self.x11.XFlush(self.display)


# --- pictures --------------------------------------------------------------------------

def fit_view(width, height):
    """Where the backend puts the picture: 4:3, centred (the same sums as the backend)."""
    if width * 3 >= height * 4:
        h, w = height, (height * 4 + 1) // 3
    else:
        w, h = width, (width * 3 + 2) // 4
    w, h = min(w, width), min(h, height)
    return (width - w) // 2, (height - h) // 2, w, h


_SAMPLING = {}


def _sampling(width, height):
    """For a window size: the index of the window pixel at each picture pixel's centre, and
    the byte ranges of the bars around the picture."""
    key = (width, height)
    if key not in _SAMPLING:
        x0, y0, w, h = fit_view(width, height)
        xs = [x0 + ((2 * x + 1) * w) // (2 * WIDTH) for x in range(WIDTH)]
        index = []
        for y in range(HEIGHT):
            row = (y0 + ((2 * y + 1) * h) // (2 * HEIGHT)) * width
            index.extend(row + x for x in xs)
        bars = [(0, y0 * width * 4), ((y0 + h) * width * 4, height * width * 4)]
        if x0 > 0 or x0 + w < width:
            for y in range(y0, y0 + h):
                bars.append((y * width * 4, (y * width + x0) * 4))
                bars.append(((y * width + x0 + w) * 4, (y + 1) * width * 4))
        _SAMPLING[key] = (index, bars)
    return _SAMPLING[key]


TEXT_WIDTH, TEXT_HEIGHT = 640, 400


def sample_text_window(shot):
    """The window's pixels at the centres of the text screen's 640x400 picture, as RGB."""
    x0, y0, w, h = fit_view(shot.width, shot.height)
    words = memoryview(shot.data).cast("I")
    xs = [x0 + ((2 * x + 1) * w) // (2 * TEXT_WIDTH) for x in range(TEXT_WIDTH)]
    out = bytearray()
    for y in range(TEXT_HEIGHT):
        row = (y0 + ((2 * y + 1) * h) // (2 * TEXT_HEIGHT)) * shot.width
        for x in xs:
            word = words[row + x]
            out += bytes(((word >> 16) & 255, (word >> 8) & 255, word & 255))
    return bytes(out)


def png_rgb(path):
    """A PNG's pixels as RGB bytes, with its size."""
    width, height, pixels = read_png(path)
    return width, height, b"".join(bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255)) for p in pixels)


def sample_window(shot):
    index, bars = _sampling(shot.width, shot.height)
    words = memoryview(shot.data).cast("I")
    picked = array.array("I", map(words.__getitem__, index)).tobytes()
    out = bytearray(WIDTH * HEIGHT * 3)
    out[0::3], out[1::3], out[2::3] = picked[2::4], picked[1::4], picked[0::4]
    black = True
    for begin, finish in bars:
        part = shot.data[begin:finish]
        # The fourth byte of each pixel is padding.
        if part[0::4].count(0) + part[1::4].count(0) + part[2::4].count(0) != 3 * (len(part) // 4):
            black = False
            break
    return bytes(out), black


def pixel(picture, x, y):
    i = (y * WIDTH + x) * 3
    return picture[i:i + 3]


def differing(a, b, ignore=None):
    """The pixels (x, y) where two pictures differ, leaving out those ignore(x, y) names."""
    out = []
    for i in range(0, WIDTH * HEIGHT * 3, 3):
        if a[i:i + 3] != b[i:i + 3]:
            x, y = (i // 3) % WIDTH, (i // 3) // WIDTH
            if not (ignore and ignore(x, y)):
                out.append((x, y))
    return out


def describe(points):
    if not points:
        return "no pixel differs"
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return "%d pixels differ, within (%d, %d)-(%d, %d)" % (len(points), min(xs), min(ys), max(xs), max(ys))


def save_picture(path, picture):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT) + picture)


def read_bmp(path):
    """(colour indices, top row first; the colour table as 3-byte RGB) of an 8-bit BMP."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    bits, = struct.unpack_from("<H", data, 28)
    check((width, abs(height), bits) == (WIDTH, HEIGHT, 8), "%s is not a 320x200 8-bit bitmap" % path)
    table = data[54:54 + 1024]
    colours = [bytes((table[i + 2], table[i + 1], table[i])) for i in range(0, 1024, 4)]
    rows = [data[offset + r * WIDTH:offset + (r + 1) * WIDTH] for r in range(HEIGHT)]
    if height > 0:
        rows.reverse()
    return b"".join(rows), colours


def read_png(path):
    """(width, height, 0xAARRGGBB pixels) of an 8-bit RGBA or RGB PNG whose rows are
    unfiltered, as mkdata and kalo-sim write them (RGB pixels come opaque)."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "%s is no PNG" % path)
    pos, compressed, header = 8, b"", None
    while pos < len(data):
        length, = struct.unpack_from(">I", data, pos)
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
    width, height, depth, colour = header[:4]
    check(depth == 8 and colour in (2, 6), "%s is not 8-bit RGB or RGBA" % path)
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(compressed)
    pixels = []
    for y in range(height):
        row = raw[y * (1 + channels * width):(y + 1) * (1 + channels * width)]
        check(row[0] == 0, "%s has filtered rows" % path)
        for x in range(width):
            r, g, b = row[1 + channels * x:4 + channels * x]
            a = row[4 + channels * x] if channels == 4 else 255
            pixels.append(a << 24 | r << 16 | g << 8 | b)
    return width, height, pixels


def indices_to_rgb(indices, colours):
    out = bytearray(WIDTH * HEIGHT * 3)
    for channel in range(3):
        out[channel::3] = indices.translate(bytes(c[channel] for c in colours))
    return bytes(out)


def write_bitmap(path, colour):
    """A 320x200 bitmap of 8-bit colour indices, colour(x, y), bottom row first."""
    pixels = bytearray()
    for y in reversed(range(HEIGHT)):
        pixels += bytes(colour(x, y) & 0xFF for x in range(WIDTH))
    header = (b"BM" + (1078 + len(pixels)).to_bytes(4, "little") + bytes(4) + (1078).to_bytes(4, "little") +
              (40).to_bytes(4, "little") + WIDTH.to_bytes(4, "little") + HEIGHT.to_bytes(4, "little") +
              (1).to_bytes(2, "little") + (8).to_bytes(2, "little") + bytes(4) + len(pixels).to_bytes(4, "little") +
              bytes(8) + (256).to_bytes(4, "little") + bytes(4))
    table = b"".join(bytes((i, i, i, 0)) for i in range(256))
    with open(path, "wb") as f:
        f.write(header + table + pixels)


# --- the round's field ------------------------------------------------------------------

ARENA = (69, 9, 308, 190)  # the arena's border, corners included
CLOCK = (271, 0, 304, 8)   # the clock's frame, corners included
PAUSE_SIGN = (167, 95, 208, 108)
PAUSE_BOX = (11, 142, 53, 163)


def inside(box, x, y):
    return box[0] <= x <= box[2] and box[1] <= y <= box[3]


def in_field(x, y):
    """Inside the arena's border: where trails, pickups and labels go."""
    return ARENA[0] < x < ARENA[2] and ARENA[1] < y < ARENA[3]


def pixels_of(picture, rgb, within=in_field):
    """Every pixel (x, y) of a colour, within a part of the screen."""
    out = set()
    start = 0
    while True:
        i = picture.find(rgb, start)
        if i < 0:
            return out
        if i % 3 == 0:
            x, y = (i // 3) % WIDTH, (i // 3) // WIDTH
            if within(x, y):
                out.add((x, y))
            start = i + 3
        else:
            start = i + 1


def trail_shape(points, start, first, second):
    """Whether a set of trail pixels is exactly a run from start in direction first, then a
    run in direction second (directions as (dx, dy)), each at least 3 pixels long; returns
    (corner, end) or None."""
    def run(origin, step):
        x, y = origin
        while (x + step[0], y + step[1]) in points:
            x, y = x + step[0], y + step[1]
        return x, y
    if start not in points:
        return None
    corner = run(start, first)
    finish = run(corner, second)
    length1 = abs(corner[0] - start[0]) + abs(corner[1] - start[1])
    length2 = abs(finish[0] - corner[0]) + abs(finish[1] - corner[1])
    expected = {(start[0] + first[0] * i, start[1] + first[1] * i) for i in range(length1 + 1)}
    expected |= {(corner[0] + second[0] * i, corner[1] + second[1] * i) for i in range(length2 + 1)}
    if length1 < 3 or length2 < 3 or expected != points:
        return None
    return corner, finish


# --- the machine's timeline ---------------------------------------------------------------

FRAME_MILLIHZ = 70086  # the display's 70.086 Hz
TICK_US = 65536 * 1000000 / 1193182  # a tick of the clock of the day, 54,925 us


def frame_start(k):
    """The first microsecond of frame k of the machine's clock, as the backends count."""
    return (k * 1000000000 + FRAME_MILLIHZ - 1) // FRAME_MILLIHZ


def frame_index(micros):
    return micros * FRAME_MILLIHZ // 1000000000


def micros_of(stamp):
    """A time of the logs ("12.345678", seconds to the microsecond) as whole microseconds."""
    whole, _, fraction = stamp.partition(".")
    return int(whole) * 1000000 + int((fraction + "000000")[:6])


def stamp_of(micros):
    return "%d.%06d" % divmod(micros, 1000000)


_KEY_NAMES = {b"\r": "Enter", b"\x1b": "Esc", b" ": "Space", b"\t": "Tab", b"\b": "Backspace",
              b"\0H": "Up", b"\0P": "Down", b"\0K": "Left", b"\0M": "Right", b"\0G": "Home", b"\0O": "End",
              b"\0I": "PgUp", b"\0Q": "PgDn", b"\0R": "Ins", b"\0S": "Del", b"\0\x85": "F11", b"\0\x86": "F12"}
_KEY_NAMES.update({b"\0" + bytes([0x3B + i]): "F%d" % (i + 1) for i in range(10)})
_KEY_NAMES.update({bytes([i + 1]): "Ctrl+" + chr(ord("A") + i) for i in range(26) if i + 1 not in (8, 9, 13)})


def script_key(key):
    """A key as ReadKey gives it (bytes), as a line of a kalo-sim script."""
    if key in _KEY_NAMES:
        return "key " + _KEY_NAMES[key]
    if len(key) == 1 and 33 <= key[0] < 127:
        return "key " + key.decode()
    raise Failure("no script name for the key %s" % key.hex(" "))


def replay_script(keys, shots=(), end=None):
    """A kalo-sim script that gives the keys (microseconds, bytes) at their machine times,
    takes the shots (name, microseconds) at theirs, and then runs until the program ends
    (end None) or stops at the machine time end."""
    items = sorted([(us, 0, "shot " + name) for name, us in shots] + [(us, 1, script_key(k)) for us, k in keys])
    lines, at = [], 0
    for us, _, command in items:
        if us > at:
            lines.append("wait " + stamp_of(us - at))
            at = us
        lines.append(command)
    if end is None:
        lines.append("until-end")
    elif end > at:
        lines.append("wait " + stamp_of(end - at))
    return "\n".join(lines) + "\n"


# --- the programs ----------------------------------------------------------------------

class SimRun:
    """What kalo-sim wrote for one script: its shots, text screens and event log."""

    def __init__(self, out, events, status):
        self.out = out
        self.events = events  # (microseconds, text)
        self.status = status

    def indices(self, name):
        return read_bmp(os.path.join(self.out, name + ".bmp"))[0]

    def colours(self, name):
        return read_bmp(os.path.join(self.out, name + ".bmp"))[1]

    def picture(self, name):
        return indices_to_rgb(*read_bmp(os.path.join(self.out, name + ".bmp")))

    def series(self, prefix):
        """The shots named prefix000, prefix001, ... in order."""
        names = sorted(n[:-4] for n in os.listdir(self.out) if n.startswith(prefix) and n.endswith(".bmp")
                       and n[len(prefix):-4].isdigit())
        return [self.picture(n) for n in names]

    def text(self, name):
        with open(os.path.join(self.out, name + ".txt"), "rb") as f:
            return f.read().decode("cp437").splitlines()

    def text_picture(self, name):
        """The text screen as the window shows it, 640x400 RGB."""
        width, height, rgb = png_rgb(os.path.join(self.out, name + ".png"))
        check((width, height) == (TEXT_WIDTH, TEXT_HEIGHT), "%s.png is %dx%d" % (name, width, height))
        return rgb

    def event_texts(self):
        return [text for _, text in self.events]


def terminal_lines(text_screen):
    """A text screen's rows as the terminal shows them: blanks trimmed, no empty rows
    after the last written one."""
    lines = [line.rstrip() for line in text_screen]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def series_script(prefix, count, every):
    return "".join("shot %s%03d\nwait %.4f\n" % (prefix, i, every) for i in range(count))


class Suite:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.runs = 0

    def data_copy(self, prepare=None):
        self.runs += 1
        folder = os.path.join(self.work, "data%d" % self.runs)
        shutil.copytree(self.args.data, folder)
        stamp = os.path.join(folder, ".stamp")
        if os.path.exists(stamp):
            os.remove(stamp)
        if prepare:
            prepare(folder)
        return folder

    def sim(self, script, prepare=None, nosound=False, max_seconds=120, start=None, status=0, env=None, extra=(),
            folder=None):
        """Runs kalo-sim on a fresh copy of the data (or on folder) with a script (its clock
        of the day starting at start, "HH:MM:SS.ffffff", when given, and the environment's
        variables env) and the extra arguments; status is the exit status wanted."""
        folder = folder or self.data_copy(prepare)
        out = os.path.join(self.work, "sim%d" % self.runs)
        os.makedirs(out)
        script_path = os.path.join(out, "script.kss")
        with open(script_path, "w") as f:
            f.write(script + "\n")
        args = ([self.args.sim, "--data", folder, "--out", out, "--max-seconds", str(max_seconds)] +
                (["--nosound"] if nosound else []) + (["--start", start] if start else []) +
                [a for name, value in (env or {}).items() for a in ("--env", "%s=%s" % (name, value))] + list(extra) +
                [script_path])
        done = subprocess.run(args, capture_output=True, timeout=60)
        check(done.returncode == status, "kalo-sim ended with %d: %s" % (done.returncode, done.stderr.decode()))
        events = []
        for line in done.stdout.decode().splitlines():
            stamp, _, text = line.partition(" ")
            events.append((micros_of(stamp), text))
        return SimRun(out, events, done.returncode)

    def replay(self, game, shots=()):
        """kalo-sim given the keys the real program read, at the machine times it read
        them, from the same clock of the day and data: the same machine, step for step.
        Shots (name, microseconds) are taken at their machine times. The game should have
        ended or been closed first."""
        events = game.machine_events()
        status = game.proc.poll()
        ended = bool(events) and events[-1][1].startswith("end ")
        keys = game.timed_keys()
        last = max([t for t, _ in events] + [t for t, _ in keys] + [t for _, t in shots] + [0])
        day = game.start_of_day()
        start = "%02d:%02d:%02d.%06d" % (day // 3600000000, day // 60000000 % 60, day // 1000000 % 60, day % 1000000)
        script = replay_script(keys, shots, None if ended else last + 1)
        blaster = {"BLASTER": game.env["BLASTER"]} if "BLASTER" in game.env else {}
        return self.sim(script, game.prepare, nosound=game.program == self.args.kalons, max_seconds=last / 1e6 + 60,
                        start=start, status=status if ended else 0, env=blaster)

    def sim_shot(self, script, name, prepare=None, nosound=False):
        """kalo-sim's picture of the moment a script reaches, as 320x200 RGB."""
        return self.sim(script + "\nshot %s\n" % name, prepare, nosound).picture(name)

    def install(self, prefix=None):
        """`cmake --install` of the build under a prefix (a fresh one by default)."""
        check(self.args.build and self.args.cmake, "--build and --cmake are needed to install")
        prefix = prefix or os.path.join(self.work, "prefix")
        # Installing writes the build's install manifest: one install at a time.
        with open(os.path.join(self.args.build, ".e2e-install.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            done = subprocess.run([self.args.cmake, "--install", self.args.build, "--prefix", prefix],
                                  capture_output=True, timeout=60)
        check(done.returncode == 0, "cmake --install failed: %s" % done.stderr.decode())
        return prefix

    def game(self, program="kalo", prepare=None, env=None, args=(), folders=None, cwd=None, path=None, screen=None):
        """A run of kalo or kalons (or of the program at path) on a fresh copy of the data,
        on an X server of the screen size given ("WxHxDEPTH") or the usual one."""
        game = Game(self, path or getattr(self.args, program), self.data_copy(prepare), env, args, folders, cwd, screen)
        game.prepare = prepare
        return game


# The game's window: "Vornix", while a replay plays "Vornix - replay at speed N", in a network
# match "Vornix - network match, player N" or "Vornix - room CODE, player N" (or, while it
# waits, "Vornix - waiting ..."), a spectator's "Vornix - watching room CODE".
WINDOW_NAME = ("^Vornix( - replay at speed [1-8]| - network match, player [12]| - room [A-Z]{6}, player [12]"
               "| - watching room [A-Z]{6}| - waiting for the (other player|players).*)?$")


class Game:
    """One run of kalo or kalons on its own X server, with args after its folders. By default
    the game's own copy of the data is both its data set and its player's folder, as
    kalo-sim's --data folder is; folders replaces those options. It runs in the test's work
    folder, away from its data."""

    def __init__(self, suite, program, folder, extra_env=None, args=(), folders=None, cwd=None, screen=None):
        self.program = program
        self.prepare = None
        self.folder = folder
        self.xvfb = Xvfb(screen) if screen else Xvfb()
        base = folder + ".run"
        self.stdout_path = base + ".stdout"
        self.stderr_path = base + ".stderr"
        self.events_path = base + ".events"
        self.trace_path = base + ".trace"
        self.audio_path = base + ".audio"
        # With no terminal, the text screens would show in the window: tests want them in the
        # terminal's output only, but for those of the window's text screen.
        env = dict(os.environ, DISPLAY=self.xvfb.display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE=self.audio_path, KALO_EVENT_LOG=self.events_path, KALO_TRACE=self.trace_path,
                   KALO_NO_DIALOG="1")
        env.update(extra_env or {})
        env = {k: v for k, v in env.items() if v is not None}
        self.env = env
        self.x_display = XDisplay(self.xvfb.display)
        if folders is None:
            folders = ["--data", folder, "--user", folder]
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = start([program, *folders, *args], cwd=cwd or suite.work, env=env, stdout=out, stderr=err)
        self.window = None

    def close(self):
        """Ends the game and its X server."""
        self.x_display.close()
        for proc in (self.proc, self.xvfb.proc):
            end(proc)
            if proc in STARTED:
                STARTED.remove(proc)

    def x(self, *args, timeout=10):
        return subprocess.run(list(args), env=self.env, capture_output=True, timeout=timeout)

    def windows(self):
        return self.x("xdotool", "search", "--onlyvisible", "--name", WINDOW_NAME).stdout.split()

    def wait_window(self, timeout=10):
        try:
            found = self.x("xdotool", "search", "--sync", "--onlyvisible", "--name", WINDOW_NAME, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("no window within %d s" % timeout)
        ids = found.stdout.split()
        check(ids, "no window")
        self.window = ids[0].decode()
        self.x("xdotool", "windowfocus", "--sync", self.window)
        return self.window

    def key(self, *names):
        self.x("xdotool", "key", "--delay", "30", *names)

    def press(self, *names):
        """Types keys and waits until each has reached the game's key queue."""
        before = len(self.keys_queued())
        self.key(*names)
        self.wait_for(lambda: len(self.keys_queued()) >= before + len(names), "the keys %s to arrive" % " ".join(names))

    def grab(self):
        shot = self.x_display.grab(self.window)
        check(shot is not None, "the window cannot be read (has the game ended? status %s)" % self.proc.poll())
        return shot

    def geometry(self):
        return self.x_display.size(self.window)

    def wait_shot(self, condition, what, timeout=10):
        """Reads the window until condition(shot) holds; returns that shot."""
        deadline = time.monotonic() + timeout
        shot = None
        while time.monotonic() < deadline:
            shot = self.grab()
            if condition(shot):
                return shot
            time.sleep(0.02)
        if shot:
            shot.save(self.folder + ".window.ppm")
        raise Failure("timed out waiting for %s (last window shot: %s)" % (what, self.folder + ".window.ppm"))

    def wait_picture(self, expected, timeout=20, ignore=None, settle=0.3):
        """Waits until the window shows one of the expected pictures (sampled back to
        320x200, black around it; pixels ignore(x, y) names left out) and still shows one
        of them a moment later. Returns the picture shown."""
        if isinstance(expected, bytes):
            expected = [expected]
        masks = None
        if ignore:
            masks = [i for i in range(0, WIDTH * HEIGHT) if ignore(i % WIDTH, i // WIDTH)]

        def masked(picture):
            if not masks:
                return picture
            out = bytearray(picture)
            for i in masks:
                out[i * 3:i * 3 + 3] = b"\0\0\0"
            return bytes(out)

        wanted = {masked(e) for e in expected}
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            shot = self.grab()
            picture, black = shot.picture()
            if black and masked(picture) in wanted:
                time.sleep(settle)
                again, black_again = self.grab().picture()
                if black_again and masked(again) in wanted:
                    return picture
            last = (shot, picture, black)
            time.sleep(0.05)
        check(last is not None, "no window shot")
        shot, picture, black = last
        shot.save(self.folder + ".window.ppm")
        nearest = min(expected, key=lambda e: len(differing(picture, e, ignore)))
        save_picture(self.folder + ".expected.ppm", nearest)
        raise Failure("window %dx%d never showed the expected picture: %s%s (see %s and %s)" %
                      (shot.width, shot.height, describe(differing(picture, nearest, ignore)),
                       "" if black else ", the bars are not black", self.folder + ".window.ppm",
                       self.folder + ".expected.ppm"))

    def wait_still(self, timeout=10, still=0.1):
        """Waits until the window shows one picture for a while (what the game drew is on the
        screen, and nothing moves)."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            picture = self.grab().picture()[0]
            if picture == last:
                return picture
            last = picture
            time.sleep(still)
        raise Failure("the window never stood still")

    def close_window(self):
        self.x_display.close_window(self.window)

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within %d s" % timeout)

    def read(self, path):
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout(self):
        return self.read(self.stdout_path)

    def stderr(self):
        return self.read(self.stderr_path)

    def machine_events(self):
        """The event log: (machine microseconds, text)."""
        out = []
        for line in self.read(self.events_path).splitlines():
            stamp, _, text = line.partition(" ")
            out.append((micros_of(stamp), text))
        return out

    def timed_events(self):
        return [(us / 1e6, text) for us, text in self.machine_events()]

    def timed_keys(self):
        """The keys the game's keyboard took: (machine microseconds, the key's bytes)."""
        out = []
        for line in self.read(self.trace_path).splitlines():
            parts = line.split(" ")
            if len(parts) > 2 and parts[1] == "key":
                out.append((micros_of(parts[0]), bytes(int(h, 16) for h in parts[2:])))
        return out

    def start_of_day(self):
        """The machine's start as microseconds since midnight (the trace's clock-start)."""
        for line in self.read(self.trace_path).splitlines():
            parts = line.split()
            if len(parts) >= 5 and parts[1] == "clock-start" and parts[3] == "day":
                return int(parts[4])
        raise Failure("the trace has no clock-start line")

    def events(self):
        return [text for _, text in self.timed_events()]

    def keys_queued(self):
        return [line.split(" ", 2)[2] for line in self.read(self.trace_path).splitlines() if line.split(" ")[1] == "key"]

    def trace_has(self, what):
        return any(line.split(" ", 1)[1] == what or line.split(" ")[1] == what
                   for line in self.read(self.trace_path).splitlines())

    def wait_for(self, condition, what, timeout=5):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return
            check(self.proc.poll() is None or condition(), "the game ended (status %s) before %s" % (self.proc.poll(), what))
            time.sleep(0.02)
        raise Failure("timed out waiting for " + what)

    def event_times(self, text):
        """When the event log got a line (or a line that starts with text and a blank)."""
        return [t for t, e in self.timed_events() if e == text or e.startswith(text + " ")]

    def wait_event(self, text, count=1, timeout=5):
        """Waits until the event log holds a line count times; returns the time of the last."""
        self.wait_for(lambda: len(self.event_times(text)) >= count, "event '%s'" % text, timeout)
        return self.event_times(text)[count - 1]


# --- the tests -------------------------------------------------------------------------

STARTUP_TEXT = [
    "",
    "                 Vornix",
    "             Z A N T O R !",
    "           LOADING PROCEDURE.",
    "Setting Up Default Controls...DONE",
    "Initializing Sound...DONE",
    "Initializing Palette Info...DONE",
    "Loading Sprites (From /SPRITES/)...DONE",
    "Initializing Player Variables...DONE",
]


def patterned_title(folder):
    # Every pixel differs from each of its neighbours, so any blur or misplaced row shows.
    write_bitmap(os.path.join(folder, "bmp", "title.bmp"), lambda x, y: x * 7 + y * 13 + (x * y) % 5)


# The title menu's fifth item, then the quit box's second choice.
QUIT = ("Down", "Down", "Down", "Down", "Return", "Down", "Return")


def remove(relative):
    def prepare(folder):
        os.remove(os.path.join(folder, relative))
    return prepare


@test
def startup_and_quit(suite):
    """The start-up text reaches the terminal, the window opens, the audio device plays,
    and the quit box ends the program with status 0 and takes the window away."""
    game = suite.game("kalo")
    game.wait_window()
    game.key("space", *QUIT)
    status = game.wait_exit()
    check(status == 0, "exit status %d" % status)
    check(game.stdout().splitlines() == STARTUP_TEXT, "terminal text:\n" + game.stdout())
    check(game.events()[:2] == ["mode text", "mode graphics"], "events: %s" % game.events())
    check(game.events()[-2:] == ["mode text", "end 0"], "events: %s" % game.events())
    check(not game.windows(), "a window is left")
    check(os.path.getsize(game.audio_path) > 0, "the audio device played nothing")
    check_replay(suite, game)


@test
def kalons_startup(suite):
    """kalons prints no sound line, opens no audio device and plays no cue."""
    game = suite.game("kalons")
    game.wait_window()
    game.key("space", *QUIT)
    status = game.wait_exit()
    check(status == 0, "exit status %d" % status)
    expected = [line for line in STARTUP_TEXT if not line.startswith("Initializing Sound")]
    check(game.stdout().splitlines() == expected, "terminal text:\n" + game.stdout())
    check(not any(e.startswith("cue ") for e in game.events()), "cues: %s" % game.events())
    check(not os.path.exists(game.audio_path), "kalons opened an audio device")
    check_replay(suite, game)


@test
def no_gamepads_switch(suite):
    """kalons --no-gamepads plays as ever on the keyboard; an argument the programs do not
    know ends them at once with their usage and status 2, before any window."""
    game = suite.game("kalons", args=["--no-gamepads"])
    game.wait_window()
    game.key("space", *QUIT)
    status = game.wait_exit()
    check(status == 0, "exit status %d" % status)
    check(game.keys_queued()[:1] == ["20"], "keys: %s" % game.keys_queued())
    for program in ("kalo", "kalons"):
        wrong = suite.game(program, args=["--no-gamepad"])
        status = wrong.wait_exit()
        check(status == 2, "%s with a wrong argument: exit status %d" % (program, status))
        check("usage:" in wrong.stderr() and "[--no-gamepads]" in wrong.stderr(), "stderr: %r" % wrong.stderr())
        check(wrong.stdout() == "", "%s printed: %r" % (program, wrong.stdout()))


@test
def title_matches_sim(suite):
    """The still title screen equals kalo-sim's shot pixel for pixel, at the default size,
    after a resize (black bars) and in full screen; Alt+Enter does not reach the game."""
    expected = suite.sim_shot("key Space\nwait 5", "title", prepare=patterned_title)
    check(len(set(expected[i:i + 3] for i in range(0, len(expected), 3))) > 16, "the fixture shows few colours")
    game = suite.game("kalo", prepare=patterned_title)
    game.wait_window()
    check(game.geometry() == (960, 720), "default size %dx%d" % game.geometry())
    game.key("space")
    game.wait_picture(expected)
    game.x("xdotool", "windowmove", "--sync", game.window, "0", "0")
    for width, height in ((1000, 500), (700, 1000), (641, 481)):
        game.x("xdotool", "windowsize", "--sync", game.window, str(width), str(height))
        game.wait_for(lambda: game.geometry() == (width, height), "the window to become %dx%d" % (width, height))
        game.wait_picture(expected)
    # Full screen needs a window manager to carry it out; bare Xvfb has none, so there only
    # the switch itself and the key's not reaching the game are checked.
    for state, size in (("on", (1280, 1024)), ("off", (641, 481))):
        game.key("alt+Return")
        game.wait_for(lambda: game.trace_has("full-screen " + state), "full screen " + state)
        try:
            game.wait_for(lambda: game.geometry() == size, "the window to become %dx%d" % size, timeout=1.5)
        except Failure:
            check(state == "on" and game.geometry() == (641, 481), "the window became %dx%d" % game.geometry())
            note("no window manager: full-screen size not checked")
            break
        game.wait_picture(expected)
    check(game.keys_queued() == ["20"], "keys that reached the game: %s" % game.keys_queued())
    check(game.proc.poll() is None, "the game ended")
    check_replay(suite, game)


@test
def enter_and_esc(suite):
    """Enter on the title leads to the level select, Esc there back to the title, where Esc
    does nothing and the quit box ends the program; each screen as kalo-sim shows it."""
    title = suite.sim_shot("key Space\nwait 5", "title")
    levels = suite.sim_shot("key Space Enter\nwait 6", "levels")
    game = suite.game("kalo")
    game.wait_window()
    game.key("space", "Return")
    game.wait_picture(levels)
    game.key("Escape")
    game.wait_picture(title)
    game.key("Escape")
    game.wait_picture(title)
    game.key(*QUIT)
    status = game.wait_exit()
    check(status == 0, "exit status %d" % status)
    check(game.keys_queued()[:4] == ["20", "0d", "1b", "1b"], "keys: %s" % game.keys_queued())
    check_replay(suite, game)


@test
def keyboard(suite):
    """Keys reach the queue as the game reads them: characters as typed (Shift, Caps Lock),
    control keys, Ctrl+letter, extended keys with their scan codes."""
    cases = [
        ("a", "61"), ("shift+a", "41"), ("Caps_Lock a Caps_Lock", "41"), ("shift+1", "21"), ("space", "20"),
        ("Tab", "09"), ("BackSpace", "08"), ("ctrl+x", "18"), ("ctrl+a", "01"),
        ("Up", "00 48"), ("Down", "00 50"), ("Left", "00 4b"), ("Right", "00 4d"), ("Home", "00 47"),
        ("End", "00 4f"), ("Prior", "00 49"), ("Next", "00 51"), ("Insert", "00 52"), ("Delete", "00 53"),
        ("F1", "00 3b"), ("F10", "00 44"), ("F11", "00 85"), ("F12", "00 86"), ("KP_Enter", "0d"),
    ]
    game = suite.game("kalo")
    game.wait_window()
    # Space ends the intro; the title menu then reads every key and ignores all but Enter
    # and Esc. Keys sent before it reads would only fill the type-ahead queue.
    game.key("space")
    game.wait_for(lambda: "cue intro2.wav 22050" in game.events(), "the intro to end")
    expected = ["20"]
    for names, queued in cases:
        game.key(*names.split())
        expected.append(queued)
    game.wait_for(lambda: len(game.keys_queued()) >= len(expected), "every key to arrive")
    time.sleep(0.2)
    check(game.keys_queued() == expected, "keys: %s\nexpected: %s" % (game.keys_queued(), expected))
    check_replay(suite, game)


def report_text(message, cause):
    """The error report as the terminal shows it: the message, GAME OVER, a blank line and
    the cause's lines, a line longer than the 80 columns going on in the next."""
    rows = [message, "GAME OVER", ""]
    for line in cause:
        rows += [line[i:i + 80].rstrip(" ") for i in range(0, len(line), 80)] + ([""] if len(line) % 80 == 0 else [])
    while rows and not rows[-1]:
        rows.pop()
    return "\n".join(rows) + "\n"


def missing_cause(name, folder):
    return ["Missing file: " + name, "In the folder: " + folder, "Reinstall the game to put the file back."]


@test
def error_report_at_startup(suite):
    """Without system/sound.txt the error report is printed in the terminal, naming the file
    and its folder, no window ever opens (the text screens stay out of the window with
    KALO_NO_DIALOG=1), and the program ends with a failure status."""
    game = suite.game("kalo", prepare=remove("system/sound.txt"))
    status = game.wait_exit()
    check(status != 0, "exit status 0 after an error")
    report = report_text("Can't find one of the files needed to play ...",
                         missing_cause("sound.txt", os.path.join(game.folder, "system")))
    check(game.stdout() == report, "terminal:\n" + game.stdout())
    check(game.stderr() == report, "standard error:\n" + game.stderr())
    check(not game.trace_has("first-frame") and not game.windows(), "a window opened")
    check_replay(suite, game)


@test
def error_report_in_graphics(suite):
    """A missing bitmap on the way to the level select closes the window and leaves the
    report in the terminal."""
    game = suite.game("kalo", prepare=remove("bmp/levels.bmp"))
    game.wait_window()
    game.key("space", "Return")
    status = game.wait_exit()
    check(status != 0, "exit status 0 after an error")
    report = report_text("I think you're missing one of the required image-files needed to play, sorry.",
                         missing_cause("levels.bmp", os.path.join(game.folder, "bmp")))
    check(game.stdout() == "\n".join(STARTUP_TEXT) + "\n" + report, "terminal:\n" + game.stdout())
    check(not game.windows(), "a window is left")
    check_replay(suite, game)


def free_display():
    """A display number no X server answers on."""
    for number in range(150, 1000):
        if not any(os.path.exists(path % number) for path in ("/tmp/.X11-unix/X%d", "/tmp/.X%d-lock")):
            return ":%d" % number
    raise Failure("no free display number")


@test
def no_display(suite):
    """Without a display kalo and kalons print the start-up text, then one line that names
    the cause, and end with a failure status; a missing audio device is no error."""
    unreachable = free_display()
    cases = [
        ("kalo", {"DISPLAY": None}, "no display (DISPLAY is not set)"),
        ("kalons", {"DISPLAY": unreachable}, "no display (cannot connect to the X server at %s)" % unreachable),
    ]
    for program, changes, cause in cases:
        env = dict(os.environ, SDL_AUDIODRIVER="no-such-driver")
        for name in ("SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "DISPLAY"):
            env.pop(name, None)
        env.update({k: v for k, v in changes.items() if v is not None})
        proc = start([getattr(suite.args, program)], cwd=suite.data_copy(), env=env, stdout=subprocess.PIPE,
                     stderr=subprocess.STDOUT)
        try:
            out, _ = proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("%s went on without a display" % program)
        lines = out.decode().splitlines()
        startup = [line for line in STARTUP_TEXT if program == "kalo" or not line.startswith("Initializing Sound")]
        check(proc.returncode not in (0, None), "%s ended with status %s" % (program, proc.returncode))
        check(lines == startup + ["%s: cannot open a window: %s" % (program, cause)], "%s printed:\n%s" % (program, out.decode()))


@test
def slow_present(suite):
    """Presents made slower than a frame (40 ms each, what a very slow host takes to scale and
    upload one) change no machine time, because the window presents on a thread of its own:
    the machine keeps to the wall clock (nothing is let go), every picture the window showed
    during the fade to the level select is kalo-sim's frame of a moment of it, in order, and
    into a round kalo logs the same events at the same machine times as kalo-sim given the
    same keys. Were the presents on the game's thread, the machine would fall seconds behind
    and let the time go."""
    run = suite.sim("key Space Enter\nwait 5\nshot levels\n")
    game = suite.game("kalo", env={"KALO_PRESENT_DELAY_MS": "40"})
    game.wait_window()
    game.key("space", "Return")
    shown = watch_until(game, run.picture("levels"))
    check(game.trace_has("present-delay"), "the presents were not made slow")
    game.press("Return")
    game.press("space", "space")  # the first cuts the level's start short, the second starts the round
    game.wait_event("cue go.wav")
    enter_at = game.timed_keys()[1][0]
    frames = range(frame_index(enter_at) + 1, frame_index(enter_at + 2000000) + 1)
    replay = check_replay(suite, game, [("f%05d" % k, frame_start(k)) for k in frames])
    let_go = [line for line in game.read(game.trace_path).splitlines() if line.split()[1:2] == ["let-go"]]
    check(not let_go, "the machine fell behind the wall clock with slow presents: %s" % let_go)
    seen = check_frames_in_order(game, shown, [replay.picture("f%05d" % k) for k in frames])
    note("%d frames of the fade seen in the window" % len(set(seen)))


@test
def stopped_host(suite):
    """A host that stops the program for a while (2.5 s): the machine catches up one second
    of it and lets the rest go, and runs on as kalo-sim does given the same keys at the
    same machine times."""
    game = suite.game("kalo")
    game.wait_window()
    game.key("space")
    game.wait_event("cue intro2.wav", timeout=10)
    os.kill(game.proc.pid, signal.SIGSTOP)
    time.sleep(2.5)
    os.kill(game.proc.pid, signal.SIGCONT)
    game.press("Down", "Up")
    game.wait_event("cue bclick.wav", count=2)
    let_go = [int(line.split()[2]) for line in game.read(game.trace_path).splitlines() if line.split()[1:2] == ["let-go"]]
    check(len(let_go) == 1 and let_go[0] >= 1000000, "the time let go: %s us" % let_go)
    check_replay(suite, game)


@test
def window_close(suite):
    """Closing the window ends the program at once."""
    game = suite.game("kalo")
    game.wait_window()
    time.sleep(0.5)
    game.close_window()
    status = game.wait_exit(timeout=3)
    check(status == 0, "exit status %d" % status)
    check_replay(suite, game)


# --- screens as the player sees them ------------------------------------------------------

def walk_script(steps, wait=0.3):
    """A kalo-sim script for (sim key, xdotool key, shot name or None) steps."""
    return "".join("key %s\nwait %.2f\n%s" % (sim_key, wait, "shot %s\n" % name if name else "")
                   for sim_key, _, name in steps)


def walk(game, run, steps):
    """Types each step's key and waits for the window to show kalo-sim's shot of it."""
    for _, key, name in steps:
        game.press(key)
        if name:
            game.wait_picture(run.picture(name))


def watch_until(game, picture, timeout=20):
    """Every picture the window shows, each once, in order, until it shows this one."""
    shown = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        shot = game.x_display.grab(game.window)
        check(shot is not None, "the window cannot be read (status %s)" % game.proc.poll())
        current, bars_black = shot.picture()
        check(bars_black, "the bars around the picture are not black")
        if not shown or shown[-1] != current:
            shown.append(current)
        if current == picture:
            return shown
    raise Failure("the window never showed the picture waited for")


def watch_window(game):
    """Every picture the window shows until the program ends, each once, in order."""
    shown = []
    while game.proc.poll() is None:
        shot = game.x_display.grab(game.window)
        if shot is None:
            break
        picture, bars_black = shot.picture()
        check(bars_black, "the bars around the picture are not black")
        if not shown or shown[-1] != picture:
            shown.append(picture)
    return shown


def check_frames_in_order(game, shown, frames, fewest=3):
    """From the first picture of kalo-sim's frames (held long enough to be seen) on, every
    picture the window showed is one of kalo-sim's frames, in their order, and at least
    `fewest` of them were seen. Returns the index among the frames of each picture shown
    from then on."""
    order = {}
    for i, picture in enumerate(frames):
        order.setdefault(picture, i)
    check(frames[0] in shown, "the window never showed the first frame compared")
    shown = shown[shown.index(frames[0]):]
    for i, picture in enumerate(shown):
        if picture not in order:
            save_picture(game.folder + ".window.ppm", picture)
            raise Failure("window picture %d is none of kalo-sim's frames (see %s): nearest %s" %
                          (i, game.folder + ".window.ppm", describe(min((differing(picture, p) for p in frames), key=len))))
    seen = [order[p] for p in shown]
    check(seen == sorted(seen), "the window's pictures came out of order: frames %s" % seen)
    check(len(set(seen)) >= fewest, "the window showed hardly any of the frames: %s" % seen)
    return seen


def check_same_timed_events(real, simulated, what):
    """Two event logs, (microseconds, text) each, are the same line for line."""
    if real != simulated:
        n = next((i for i, (a, b) in enumerate(zip(real, simulated)) if a != b), min(len(real), len(simulated)))
        show = lambda events: ", ".join("%s %s" % (stamp_of(t), e) for t, e in events[max(0, n - 2):n + 3])  # noqa: E731
        raise Failure("the event log differs from %s, from line %d:\n  real: %s\n  sim:  %s" %
                      (what, n + 1, show(real), show(simulated)))


def check_replay(suite, game, shots=()):
    """Ends the game (if it still runs), gives its keys to kalo-sim at the machine times the
    game read them, and checks that both logged the same events at the same machine times.
    Returns kalo-sim's run, with the shots (name, microseconds) taken at their times."""
    if game.proc.poll() is None:
        game.close()
    run = suite.replay(game, shots)
    real = game.machine_events()
    check_same_timed_events(real, run.events, "kalo-sim's given the same keys at the same machine times")
    note("kalo-sim with the same %d keys at the same machine times: the same %d events at the same times" %
         (len(game.timed_keys()), len(real)))
    return run


def check_same_events(game, run):
    """The real program's event log, times left out, equals kalo-sim's."""
    real, simulated = game.events(), run.event_texts()
    check(real == simulated, "events differ from kalo-sim's:\n  real: %s\n  sim:  %s" % (real, simulated))


MENU_WALK = [
    ("Esc", "Escape", "menu1"),   # Esc on the menu does nothing
    ("Down", "Down", "menu2"),
    ("Down", "Down", "menu3"),
    ("Down", "Down", "menu4"),
    ("Down", "Down", "menu5"),
    ("Down", "Down", "menu5b"),   # nothing below the last item
    ("Up", "Up", "menu4b"),
    ("Down", "Down", "menu5c"),
    ("Enter", "Return", "box1"),  # the quit box, staying highlighted
    ("Down", "Down", "box2"),
    ("Up", "Up", "box1b"),
    ("Down", "Down", "box2b"),
    ("Esc", "Escape", "cancelled"),
    ("Enter", "Return", "box1c"),
    ("Down", "Down", "box2c"),
]


@test
def title_menu_and_quit(suite):
    """The menu moves with the arrows, the quit box opens and is cancelled without a trace,
    and the quit fades the screen out frame by frame as on kalo-sim: every picture the
    window shows is the one kalo-sim shows at the start of a frame, given the same keys at
    the same machine times, and they come in order. The program then ends with status 0,
    the window gone and the terminal's text as kalo-sim's."""
    script = ("key Space\nwait 0.05\ntext startup\nwait 2.4\n" + walk_script(MENU_WALK) +
              "key Enter\nuntil-end\nwait 5\ntext final\n")
    run = suite.sim(script)
    check(run.picture("cancelled") == run.picture("menu5"), "kalo-sim: the cancelled quit box left a trace")

    game = suite.game("kalo")
    game.wait_window()
    game.key("space")
    game.wait_picture(run.picture("menu1"))
    walk(game, run, MENU_WALK)
    game.key("Return")
    shown = watch_window(game)
    status = game.wait_exit()
    check(status == 0, "exit status %d" % status)
    check(not game.windows(), "a window is left")
    expected = terminal_lines(run.text("startup")) + terminal_lines(run.text("final"))
    check(game.stdout().splitlines() == expected, "terminal:\n%s\nexpected:\n%s" % (game.stdout(), "\n".join(expected)))
    check_same_events(game, run)

    # Every frame from the quit's Enter to the switch to text, on kalo-sim.
    enter_at = game.timed_keys()[-1][0]
    text_at = [t for t, e in game.machine_events() if e == "mode text"][-1]
    frames = range(frame_index(enter_at) + 1, frame_index(text_at) + 1)
    replay = check_replay(suite, game, [("f%05d" % k, frame_start(k)) for k in frames])
    pictures = [replay.picture("f%05d" % k) for k in frames]
    seen = check_frames_in_order(game, shown, pictures)
    steps = set(seen) - {0, pictures.index(pictures[-1])}
    check(pictures[0] == run.picture("box2c") and brightness(pictures[-1]) < 1,
          "kalo-sim's frames do not run from the quit box to black")
    check(steps, "the window showed no frame of the fade-out between the box and black: %s" % seen)
    note("%d of the %d frames of the fade-out seen in the window" % (len(steps), len(set(pictures)) - 2))


def region_is(picture, box, rgb):
    """Whether every pixel of a rectangle (corners included) has one colour."""
    x1, y1, x2, y2 = box
    row = rgb * (x2 - x1 + 1)
    return all(picture[(y * WIDTH + x1) * 3:(y * WIDTH + x2 + 1) * 3] == row for y in range(y1, y2 + 1))


def brightness(picture):
    return sum(picture) / len(picture)


class Field:
    """The colours of a round's screen, from kalo-sim's colour table of a shot: the players'
    trails and the pickups, and what the round's own pixels may change on the field."""

    def __init__(self, run, name):
        colours = run.colours(name)
        self.p1, self.p2 = colours[1], colours[2]
        self.moving = {colours[i] for i in (1, 2, 4, 5, 6, 7)}
        indices = run.indices(name)
        on_field = {indices[y * WIDTH + x] for y in range(ARENA[1] + 1, ARENA[3]) for x in range(ARENA[0] + 1, ARENA[2])}
        others = {colours[i] for i in on_field if i not in (1, 2, 4, 5, 6, 7)}
        check(not self.moving & others, "a picture colour on the field looks like a trail or a pickup")

    def trails(self, picture):
        return pixels_of(picture, self.p1), pixels_of(picture, self.p2)

    def ignore_moving(self, *pictures):
        """Leaves out the field's pixels that show a trail, a head or a pickup in any of
        the pictures, and the clock's digits (the frame around them is kept)."""
        def ignore(x, y):
            if inside((CLOCK[0] + 1, CLOCK[1], CLOCK[2] - 1, CLOCK[3] - 1), x, y):
                return True
            return in_field(x, y) and any(pixel(p, x, y) in self.moving for p in pictures)
        return ignore


# Level 1: player 1 starts at (100, 110) going up, player 2 at (277, 89) going down.
P1_START, P2_START = (100, 110), (277, 89)
UP, DOWN, LEFT, RIGHT = (0, -1), (0, 1), (-1, 0), (1, 0)
P2_SCORE = (27, 80, 66, 88)  # the digits of player 2's score on the panel
LEVEL_WALK = [
    ("Right", "Right", "levels2"),
    ("Right", "Right", "levels3"),
    ("Left", "Left", "levels2b"),
    ("Left", "Left", "levels1b"),
    ("Left", "Left", "levels1c"),  # nothing left of level 1
]
# From the title: the intro skipped, the first item confirmed, level 1 started, the start
# animation cut short by a key; then the round waits for its start.
TO_ROUND = "key Space Enter\nwait 5\nkey Enter\nwait 0.5\nkey Space\nwait 3\n"
BLINK = (30, 0.02)  # shots over more than one blink of the labels


def wait_round_start(game, pictures, timeout=15, ignore=None):
    check(len(set(pictures)) == 2, "kalo-sim: the labels do not blink while the round waits")
    return game.wait_picture(pictures, timeout=timeout, ignore=ignore)


def wait_turns(game, field, p1_turn, p2_turn, p1_first=UP, p2_first=DOWN):
    """Waits until both trails show their turn, and checks that each is exactly its run
    from the start and the run after the turn. Returns the picture."""
    def turned(shot):
        t1, t2 = field.trails(shot.picture()[0])
        return (trail_shape(t1, P1_START, p1_first, p1_turn) is not None and
                trail_shape(t2, P2_START, p2_first, p2_turn) is not None)
    try:
        shot = game.wait_shot(turned, "both snakes to turn", timeout=4)
    except Failure:
        t1, t2 = field.trails(game.grab().picture()[0])
        raise Failure("the trails are not the expected turns: player 1 %s, player 2 %s" %
                      (describe(sorted(t1)), describe(sorted(t2))))
    return shot.picture()[0]


@test
def level_select_and_round(suite):
    """The level select as kalo-sim shows it, moving with the arrows; a key cuts its start
    animation short; the round screen waits with blinking labels; both snakes move and
    turn on their keys; player 1 crashes into the wall, the arena fills with player 1's
    colour, and the next round waits with player 2's win on the panel."""
    script = ("key Space Enter\nwait 5\nshot levels1\n" + walk_script(LEVEL_WALK) +
              "key Enter\nwait 0.5\nkey Space\nwait 3\n" + series_script("start", *BLINK) +
              "key Space\nwait 0.6\nkey Left a\nwait 0.8\nshot play\nwait 14\n" + series_script("next", *BLINK))
    run = suite.sim(script)
    field = Field(run, "play")
    levels = run.picture("levels1")
    check(run.picture("levels1c") == levels, "kalo-sim: left of level 1 moved the frame")

    game = suite.game("kalo")
    game.wait_window()
    game.key("space", "Return")
    game.wait_picture(levels)
    walk(game, run, LEVEL_WALK)
    game.press("Return")
    game.wait_shot(lambda s: 0 < brightness(s.picture()[0]) < 0.9 * brightness(levels), "the level select to darken")
    game.press("space")
    wait_round_start(game, run.series("start"))

    game.press("space")
    game.wait_event("cue go.wav")
    # The first Space cut the start animation short: the round waited for its start, and
    # only the second Space started it.
    space = [t for t, k in game.timed_keys() if k == b" "]
    check(len(space) == 3 and game.event_times("cue go.wav")[0] > space[2] / 1e6,
          "the key did not cut the start animation short: Space at %s, the start signal at %s" %
          (space, game.event_times("cue go.wav")))
    time.sleep(0.4)
    game.key("Left", "a")
    picture = wait_turns(game, field, LEFT, LEFT)
    play = run.picture("play")
    rest = differing(picture, play, field.ignore_moving(picture, play))
    check(not rest, "besides the trails the round's screen differs from kalo-sim's: " + describe(rest))

    game.wait_event("cue dead.wav", timeout=5)
    game.wait_shot(lambda s: region_is(s.picture()[0], ARENA, field.p1), "the arena to fill with player 1's colour", 3)
    picked = [e for e in game.events() if e.startswith("cue pu0")]

    def ignore(x, y):
        # Player 2's score holds the time bonus, which depends on the second of the crash;
        # a pickup collected on the way also changes the panel.
        return inside(P2_SCORE, x, y) or (picked and x < ARENA[0])
    wait_round_start(game, run.series("next"), timeout=20, ignore=ignore)
    if picked:
        note("a pickup was collected: the panel is not compared")
    check_events_but_pickups(game, run)
    check_replay(suite, game)


def head_row(picture, rgb, column):
    """The topmost row of a colour in a column of the field (a head going up)."""
    rows = [y for y in range(ARENA[1] + 1, ARENA[3]) if pixel(picture, column, y) == rgb]
    check(rows, "no trail in column %d" % column)
    return rows[0]


def check_events_but_pickups(game, run, leave_out=("cue pu0",)):
    """The event log equals kalo-sim's, leaving out the cues of pickups, which fall where
    the random numbers of the moment put them."""
    real = [e for e in game.events() if not e.startswith(leave_out)]
    simulated = [e for e in run.event_texts() if not e.startswith(leave_out)]
    check(real == simulated, "events differ from kalo-sim's:\n  real: %s\n  sim:  %s" % (real, simulated))


@test
def pause_menu(suite):
    """Esc before the start opens the pause box, which moves with the arrows and closes on
    Esc; Esc during play dims the screen under the pause sign and the box while the snakes
    stand still, Esc again brings the colours back and play goes on; leaving the match
    through the box shows the level select."""
    script = (TO_ROUND + series_script("start", *BLINK) +
              "key Esc\nwait 0.5\n" + series_script("boxa", *BLINK) +
              "key Down\nwait 0.3\n" + series_script("boxb", *BLINK) +
              "key Up\nwait 0.3\n" + series_script("boxc", *BLINK) +
              "key Esc\nwait 0.3\n" + series_script("again", *BLINK) +
              "key Space\nwait 0.6\nkey Esc\nwait 0.5\n" + series_script("paused", *BLINK) +
              "key Esc\nwait 1.5\nshot resumed\n"
              "key Esc\nwait 0.3\nkey Down\nwait 0.3\nkey Enter\nwait 4\nshot levels\n")
    run = suite.sim(script)
    field = Field(run, "resumed")
    dimmed = run.colours("paused000")
    dim_moving = {dimmed[i] for i in (1, 2, 4, 5, 6, 7)}
    start, box_stay, box_leave = run.series("start"), run.series("boxa"), run.series("boxb")
    check(set(run.series("boxc")) == set(box_stay) and set(run.series("again")) == set(start),
          "kalo-sim: the box did not come back the same")

    def ignore_field(moving):
        """Leaves out the field but for the pause sign's place, and there whatever shows a
        trail or a pickup."""
        def ignore(x, y):
            return in_field(x, y) and (not inside(PAUSE_SIGN, x, y) or pixel(game_picture[0], x, y) in moving)
        return ignore
    game_picture = [None]

    game = suite.game("kalo")
    game.wait_window()
    game.key("space", "Return")
    game.wait_for(lambda: len(game.keys_queued()) >= 2, "the keys to arrive")
    game.wait_picture(run.picture("levels"), timeout=15)
    game.press("Return")
    game.press("space")
    wait_round_start(game, start)
    for key, pictures in (("Escape", box_stay), ("Down", box_leave), ("Up", box_stay), ("Escape", start)):
        game.press(key)
        wait_round_start(game, pictures)

    game.press("space")
    game.wait_event("cue go.wav")
    time.sleep(0.4)
    game.press("Escape")
    paused = run.series("paused")
    check(len(set(paused)) == 2, "kalo-sim: the labels do not blink in the pause")

    def shows_pause(shot):
        game_picture[0] = shot.picture()[0]
        ignore = ignore_field(dim_moving)
        return any(not differing(game_picture[0], p, ignore) for p in set(paused))
    game.wait_shot(shows_pause, "the dimmed screen with the pause sign and box")
    head = head_row(game.grab().picture()[0], dimmed[1], P1_START[0])
    time.sleep(0.5)
    check(head_row(game.grab().picture()[0], dimmed[1], P1_START[0]) == head, "player 1 moved during the pause")

    game.press("Escape")
    resumed = run.picture("resumed")

    def shows_play(shot):
        game_picture[0] = shot.picture()[0]
        ignore = ignore_field(field.moving)
        return not differing(game_picture[0], resumed, lambda x, y: ignore(x, y) or inside(CLOCK, x, y))
    game.wait_shot(shows_play, "the colours back, the pause sign and the box gone")
    head = head_row(game.grab().picture()[0], field.p1, P1_START[0])
    game.wait_for(lambda: head_row(game.grab().picture()[0], field.p1, P1_START[0]) < head, "player 1 to go on")

    game.key("Escape", "Down", "Return")
    game.wait_picture(run.picture("levels"), timeout=10)
    check_events_but_pickups(game, run)
    check_replay(suite, game)


NEW_KEYS = "ikjltgfh"  # player 1 up, down, left, right, then player 2's, typed in lower case
HELP_SERIES = (170, 0.027)  # a shot at every step of the demonstrations, from just after the fade-in, for 4.5 s


@test
def controls_and_help(suite):
    """The controls screen as kalo-sim shows it after every key; the new set is saved in
    the controls file and steers in the next round, where the old keys do nothing; the help
    screen's demonstrations run through kalo-sim's pictures; each screen returns to the
    title with its item highlighted."""
    script = ("key Space\nwait 3\nkey Down Down Enter\nwait 3\nshot keys0\n" +
              "".join("type %s\nwait 0.3\nshot keys%d\n" % (k, i + 1) for i, k in enumerate(NEW_KEYS[:-1])) +
              "type %s\nwait 3\nshot title3\nkey Down Enter\nwait 2.0\n" % NEW_KEYS[-1] + series_script("help", *HELP_SERIES) +
              "key Esc\nwait 3\nshot title4\nkey Up Up Up Enter\nwait 4\nshot levels\n"
              "key Enter\nwait 0.5\nkey Space\nwait 3\n" + series_script("start", *BLINK) + "key Space\nwait 1\n")
    run = suite.sim(script)
    help_pictures = set(run.series("help"))
    check(len(help_pictures) > 50, "kalo-sim: the help screen hardly moves")
    field = Field(run, "start000")

    game = suite.game("kalo")
    game.wait_window()
    game.key("space")
    game.wait_event("cue intro2.wav")
    game.key("Down", "Down", "Return")
    game.wait_picture(run.picture("keys0"))
    for i, key in enumerate(NEW_KEYS[:-1]):
        game.press(key)
        game.wait_picture(run.picture("keys%d" % (i + 1)))
    game.press(NEW_KEYS[-1])
    game.wait_picture(run.picture("title3"))
    with open(os.path.join(game.folder, "system", "controls.txt"), "rb") as f:
        saved = f.read()
    check(saved == b"".join(k.upper().encode() + b"\r\n" for k in NEW_KEYS), "controls file: %r" % saved)

    game.press("Down", "Return")
    game.wait_picture(list(help_pictures), settle=0)
    # The demonstrations move on the window through kalo-sim's pictures only.
    seen = set()
    deadline = time.monotonic() + 10
    while len(seen) < 5:
        shot = game.grab()
        picture, black = shot.picture()
        if not black or picture not in help_pictures:
            shot.save(game.folder + ".window.ppm")
            raise Failure("the help screen shows a picture kalo-sim never showed (see %s)" % (game.folder + ".window.ppm"))
        seen.add(picture)
        check(time.monotonic() < deadline, "the help screen's demonstrations hardly moved: %d pictures" % len(seen))
    game.press("Escape")
    game.wait_picture(run.picture("title4"))

    game.press("Up", "Up", "Up", "Return")
    game.wait_picture(run.picture("levels"))
    game.press("Return")
    game.press("space")
    wait_round_start(game, run.series("start"))
    game.press("space")
    game.wait_event("cue go.wav")
    time.sleep(0.4)
    game.press("Left", "a")  # the old keys of player 1's and player 2's left
    time.sleep(0.3)
    t1, t2 = field.trails(game.grab().picture()[0])
    check({x for x, _ in t1} == {P1_START[0]} and {x for x, _ in t2} == {P2_START[0]},
          "an old key turned a snake: player 1 %s, player 2 %s" % (describe(sorted(t1)), describe(sorted(t2))))
    game.key(NEW_KEYS[2], NEW_KEYS[6])  # the new left keys
    wait_turns(game, field, LEFT, LEFT)
    # (The real program's log has no "write" lines: kalo-sim's file observer makes those.)
    check_events_but_pickups(game, run, leave_out=("cue pu0", "write "))
    check_replay(suite, game)


# --- recordings ----------------------------------------------------------------------------

def read_recording(path):
    """A recording's keys [(microseconds, bytes)] and its end ("exit"/"stop", status,
    microseconds) or None."""
    keys, end = [], None
    with open(path, "rb") as f:
        lines = f.read().decode("ascii").split("\n")
    check(lines[0] == "vornix-replay 3", "%s: not a recording" % path)
    for line in lines:
        parts = line.split(" ")
        if parts[0] == "key":
            keys.append((int(parts[1]), bytes.fromhex(parts[2])))
        elif parts[0] == "end":
            end = (parts[1], int(parts[2]), int(parts[3]))
    return keys, end


def timed_script(lines):
    """A kalo-sim script from (microseconds, line) pairs: each line at its machine time."""
    out, at = [], 0
    for us, line in sorted(lines, key=lambda item: item[0]):
        if us > at:
            out.append("wait " + stamp_of(us - at))
            at = us
        out.append(line)
    return "\n".join(out) + "\n"


def frame_shots(first_us, last_us):
    """Shots at the start of every frame from first_us to last_us: (microseconds, line)."""
    return [(frame_start(k), "shot f%05d" % k) for k in range(frame_index(first_us) + 1, frame_index(last_us) + 1)]


def player_files(folder):
    out = {}
    for name in ("sound.txt", "controls.txt", "level01.txt", "level02.txt", "level03.txt", "level04.txt",
                 "level05.txt", "computer.txt"):
        path = os.path.join(folder, "system", name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                out[name] = f.read()
    return out


def quit_from_title(game):
    """On the title menu: the quit box, its second choice, and Enter once the window shows
    that choice (the menu and the box take their keys as they come, typed ahead)."""
    clicks = len(game.event_times("cue bclick.wav"))
    game.press("Down", "Down", "Down", "Down", "Return", "Down")
    game.wait_event("cue bclick.wav", count=clicks + 5)
    game.wait_still()
    game.key("Return")


@test
def recording_replays_on_kalo_sim(suite):
    """A session recorded in the window: new keys saved on the controls screen, a round
    steered with them, the pause, leaving the match, the quit. kalo-sim replays it from the
    recording alone: the same event log line for line, times included; the same files;
    every picture the window showed during the quit's fade-out is kalo-sim's frame of that
    moment, in order. The recording holds the keys as the game's queue took them and ends
    where the program did. The player's folder is the XDG data home's, apart from the data
    set and empty at first, and the recording goes into its replays/."""
    xdg = os.path.join(suite.work, "xdg")
    player = os.path.join(xdg, "vornix")
    data = suite.data_copy()
    game = Game(suite, suite.args.kalo, data, {"XDG_DATA_HOME": xdg}, ["--record", "session.vrp"], ["--data", data])
    game.wait_window()
    # Each step waits for the event that shows the screen before it took its keys; the keys
    # of the next wait in the queue until its screen reads them, as typed-ahead keys do.
    game.key("space")
    game.wait_event("cue intro2.wav")
    game.press("Down", "Down", "Return")  # the controls screen
    game.wait_event("cue select.wav")
    for key in NEW_KEYS:
        game.press(key)
    game.wait_event("write system/controls.txt")
    game.press("Up", "Up", "Return")  # back on the title: START
    game.wait_event("cue select.wav", count=3)
    game.press("Return")  # level 1
    game.wait_event("cue select.wav", count=4)
    game.press("space", "space")  # the start cut short; the round's start
    game.wait_event("cue go.wav")
    game.press(NEW_KEYS[2], NEW_KEYS[6])  # the new left keys
    game.press("Escape")  # the pause box
    game.wait_event("cue escback.wav")
    game.press("Escape")  # and on
    game.wait_event("cue escback.wav", count=2)
    game.press("Escape", "Down", "Return")  # the match left
    game.wait_event("cue select.wav", count=5)
    game.press("Escape")  # from the level select to the title
    game.wait_event("cue escback.wav", count=4)
    quit_from_title(game)
    shown = watch_window(game)
    check(game.wait_exit() == 0, "exit status %s" % game.proc.poll())
    real = game.machine_events()
    for wanted in ("write system/controls.txt", "cue go.wav", "cue escback.wav", "end 0"):
        check(any(e == wanted or e.startswith(wanted + " ") for _, e in real), "the session has no '%s'" % wanted)

    recording = os.path.join(player, "replays", "session.vrp")
    keys, end = read_recording(recording)
    check(keys == game.timed_keys(), "the recording's keys are not those the queue took")
    check(end == ("exit", 0, real[-1][0]), "the recording ends %s, the program at %s" % (end, real[-1]))

    enter_at = keys[-1][0]
    text_at = [t for t, e in real if e == "mode text"][-1]
    shots = frame_shots(enter_at, text_at)
    run = suite.sim(timed_script(shots + [(text_at, "until-end")]), folder=game.folder,
                    extra=["--replay", recording], max_seconds=3600)
    check_same_timed_events(real, run.events, "kalo-sim --replay's")
    # The player's folder holds the files the game wrote or copied on their first read; the
    # replay's holds them all, the others as shipped.
    expected = dict(player_files(suite.args.data), **player_files(player))
    check(player_files(os.path.join(run.out, "player")) == expected, "the replay's files differ from the session's")
    check("controls.txt" in player_files(player), "the session wrote no controls file")
    check(player_files(data) == player_files(suite.args.data), "the shipped settings changed")
    seen = check_frames_in_order(game, shown, [run.picture(line[5:]) for _, line in shots])
    note("%d events, %d keys, %d frames of the fade-out seen in the window" % (len(real), len(keys), len(set(seen))))


def sim_session_script():
    """A scripted session (a round steered and paused, the match left, the quit box, the
    quit) as (microseconds, line) pairs, and the moment of the quit's Enter."""
    lines, at = [], 0
    for seconds, line in ((0, "key Space Enter"), (1.5, "key Enter"), (0.5, "key Space"), (1.5, "key Space"),
                          (0.6, "key Right a"), (0.6, "key Esc"), (0.5, "key Esc"), (0.6, "key Esc"),
                          (0.3, "key Down"), (0.3, "key Enter"), (1.5, "key Esc"), (1.5, "key Down Down Down Down Enter"),
                          (0.8, "key Down"), (0.5, "key Enter")):
        at += int(seconds * 1000000)
        lines.append((at, line))
    return lines, at


@test
def sim_recording_replays_in_the_window(suite):
    """A session recorded on kalo-sim, watched in the window at normal speed and at speed 8,
    with the player's keys pressed meanwhile: the same event log, times included, and every
    picture of the quit's fade-out is kalo-sim's frame of that moment, in order; the program
    ends with the recorded status."""
    lines, enter_at = sim_session_script()
    shots = frame_shots(enter_at, enter_at + 800000)
    recording = os.path.join(suite.work, "sim-session.vrp")
    run = suite.sim(timed_script(lines + shots + [(enter_at + 800001, "until-end")]), extra=["--record", recording])
    frames = [run.picture(line[5:]) for _, line in shots]
    check(run.events[-1][1] == "end 0", "kalo-sim: the session did not end with the quit")
    for speed in ("1", "8"):
        game = suite.game("kalo", args=["--replay", recording, "--speed", speed])
        game.wait_window()
        game.key("Escape", "Return", "Up")  # the player's keys do nothing
        shown = watch_window(game)
        check(game.wait_exit(timeout=30) == 0, "exit status %s at speed %s" % (game.proc.poll(), speed))
        check_same_timed_events(game.machine_events(), run.events, "the recorded session's")
        # Eight times as fast the fade-out lasts some 21 ms of the wall clock: how many of
        # its frames a grab of the window catches depends on the host, so there only the
        # order and the pictures themselves are held to kalo-sim's.
        seen = check_frames_in_order(game, shown, frames, fewest=3 if speed == "1" else 1)
        note("speed %s: %d events the same, %d frames of the fade-out seen" % (speed, len(run.events), len(set(seen))))
        game.close()


@test
def recorded_error_report_replays(suite):
    """A session that ends in the error report (a level file with seven items) replays in
    the window, on a data set with a good level file, to the same report: the recording
    carries the player's files."""
    def seven_items(folder):
        with open(os.path.join(folder, "system", "level01.txt"), "wb") as f:
            f.write(b"arena01.bmp\r\n0\r\n1\r\n100\r\n110\r\n2\r\n277\r\n")
    game = suite.game("kalo", prepare=seven_items, args=["--record", "report.vrp"])
    game.wait_window()
    game.key("space", "Return")
    game.wait_event("cue select.wav")  # the title's START: the level select takes the next key
    game.key("Return")
    check(game.wait_exit() == 1, "exit status %s" % game.proc.poll())
    check("Error # 62 has occured." in game.stdout(), "no report: %s" % game.stdout())
    recording = os.path.join(game.folder, "replays", "report.vrp")

    watch = suite.game("kalo", args=["--replay", recording, "--speed", "8"])
    check(watch.wait_exit(timeout=20) == 1, "the replay ended with %s" % watch.proc.poll())
    # The report's cause names the folder the file was looked for in: the replay's own
    # scratch folder there, the session's data folder here. All else is the same.
    def masked(text):
        lines, goes_on = [], False
        for row in text.splitlines():
            # A row the line filled to the screen's edge goes on in the next one.
            if goes_on:
                lines[-1] += row
            else:
                lines.append(row)
            goes_on = len(row) == 80
        return [("In the folder: .../system" if line.startswith("In the folder: ") and line.endswith("/system")
                 else line) for line in lines]
    check(masked(watch.stdout()) == masked(game.stdout()) and "Damaged file: level01.txt" in game.stdout(),
          "the replay's terminal:\n%s\nthe session's:\n%s" % (watch.stdout(), game.stdout()))
    check_same_timed_events(watch.machine_events(), game.machine_events(), "the session's")
    check(player_files(watch.folder) == player_files(suite.args.data), "the replay changed the player's files")


@test
def killed_or_closed_recording(suite):
    """A session killed in the middle leaves its recording up to its last key, without an
    end; one whose window is closed ends its recording there. kalo-sim replays each to the
    same events, the closed one to the same end."""
    for ending in ("killed", "closed"):
        game = suite.game("kalo", args=["--record", ending + ".vrp"])
        game.wait_window()
        game.press("space")
        game.wait_event("cue intro2.wav")
        game.press("Return")
        game.wait_event("cue select.wav")
        game.press("Right", "Right")
        time.sleep(0.5)
        if ending == "killed":
            os.killpg(game.proc.pid, signal.SIGKILL)
            game.proc.wait()
        else:
            game.close_window()
            check(game.wait_exit() == 0, "closing the window ended the program with %s" % game.proc.poll())
        recording = os.path.join(game.folder, "replays", ending + ".vrp")
        keys, end = read_recording(recording)
        check(keys == game.timed_keys() and len(keys) == 4, "%s: the recording's keys %s are not the queue's %s" %
              (ending, keys, game.timed_keys()))
        real = game.machine_events()
        if ending == "killed":
            check(end is None, "a killed session's recording has an end: %s" % (end,))
            run = suite.sim("wait %s\n" % stamp_of(real[-1][0] + 1), folder=game.folder, extra=["--replay", recording])
        else:
            check(end is not None and end[:2] == ("stop", 0) and end[2] >= keys[-1][0], "the recording ends %s" % (end,))
            run = suite.sim("until-end\n", folder=game.folder, extra=["--replay", recording])
        check_same_timed_events(real, run.events, "kalo-sim --replay's")
        game.close()


@test
def recordings_refused(suite):
    """A replay that cannot be: one line and status 2 before any window opens."""
    data = suite.data_copy()
    good = os.path.join(suite.work, "good.vrp")
    suite.sim("wait 1\n", folder=data, extra=["--record", good])
    with open(good) as f:
        text = f.read()
    other = os.path.join(suite.work, "other.vrp")
    data_set = [line for line in text.split("\n") if line.startswith("data-set ")][0]
    with open(other, "w") as f:
        f.write(text.replace(data_set, "data-set " + "0" * 64))
    damaged = os.path.join(suite.work, "damaged.vrp")
    with open(damaged, "w") as f:
        f.write(text.replace("vornix-replay 3", "vornix-replay 7"))
    shutil.copy(good, os.path.join(suite.work, "here.vrp"))
    usage = "usage:"  # a command line that is wrong gets the usage
    cases = [
        ("kalo", ["--replay", good, "--speed", "9"], "kalo: --speed 9: the speed is a whole number from 1 to 8"),
        ("kalo", ["--speed", "2"], usage),
        ("kalo", ["--record", "a.vrp", "--replay", good], usage),
        ("kalo", ["--replay", os.path.join(suite.work, "none.vrp")], "none.vrp: no such file"),
        ("kalo", ["--replay", "none.vrp"], os.path.join(data, "replays", "none.vrp") + ": no such file"),
        ("kalo", ["--replay", other], "other.vrp: recorded with another data set (the recording's 00000000, "),
        ("kalo", ["--replay", "here.vrp"], "replays/here.vrp: no such file (a plain name is looked for in replays/; "
                                           "for the one in this folder, give ./here.vrp)"),
        ("kalo", ["--replay", damaged], "damaged.vrp: recording version 7 is not read"),
        ("kalons", ["--replay", good], "good.vrp: recorded by kalo: replay it with kalo"),
    ]
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    for program, args, reason in cases:
        done = subprocess.run([getattr(suite.args, program), "--data", data, "--user", data] + args, cwd=suite.work,
                              env=env, capture_output=True, timeout=10)
        lines = done.stderr.decode().splitlines()
        check(done.returncode == 2 and lines and reason in lines[0] and not done.stdout and
              (reason == usage or "--speed" in reason or len(lines) == 1),
              "%s %s: status %d, %r" % (program, " ".join(args), done.returncode, done.stderr.decode()))
    check(not os.path.exists(os.path.join(data, "replays")), "a refused replay wrote something")


@test
def record_targets_refused(suite):
    """--record makes a new file or none: an existing file, a link planted into the player's
    folder, a dangling link, a folder and a write-protected replays/ are each refused with one
    line and status 2 before any window opens, and nothing there changes."""
    data = suite.data_copy()
    replays = os.path.join(data, "replays")
    os.makedirs(os.path.join(replays, "folder.vrp"))
    with open(os.path.join(replays, "existing.txt"), "w") as f:
        f.write("the player's notes")
    os.symlink("../system/level01.txt", os.path.join(replays, "planted.vrp"))
    os.symlink("nowhere/at/all.vrp", os.path.join(replays, "dangling.vrp"))
    with open(os.path.join(data, "system", "level01.txt"), "rb") as f:
        level = f.read()

    def snapshot():
        out = {}
        for folder, dirs, files in os.walk(data):
            for name in dirs + files:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    out[path] = "-> " + os.readlink(path)
                elif os.path.isfile(path):
                    with open(path, "rb") as f:
                        out[path] = f.read()
                else:
                    out[path] = "folder %o" % (os.stat(path).st_mode & 0o777)
        return out

    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    cases = [("existing.txt", "it already exists"), ("planted.vrp", "it is a link"),
             ("dangling.vrp", "it is a link"), ("folder.vrp", "it is a folder"),
             ("locked.vrp", "its folder is write-protected")]
    for name, reason in cases:
        if name == "locked.vrp":
            os.chmod(replays, 0o500)
        before = snapshot()
        done = subprocess.run([suite.args.kalons, "--data", data, "--user", data, "--record", name], cwd=suite.work,
                              env=env, capture_output=True, timeout=10)
        lines = done.stderr.decode().splitlines()
        check(done.returncode == 2 and len(lines) == 1 and not done.stdout and
              ("cannot record into %s: %s" % (os.path.join(replays, name), reason)) in lines[0],
              "--record %s: status %d, %r" % (name, done.returncode, done.stderr.decode()))
        check(snapshot() == before, "--record %s changed the folder" % name)
    os.chmod(replays, 0o700)
    with open(os.path.join(data, "system", "level01.txt"), "rb") as f:
        check(f.read() == level, "the level file changed")


@test
def first_recording_is_private(suite):
    """A first run with --record and no name: the player's folder and its replays/ are made
    for their owner alone (0700) and the recording (0600), under the usual umask; the fresh
    name (the date and time) is printed; the program ends where the player quit, and
    kalo --recordings lists the recording with its program, length and end."""
    xdg = os.path.join(suite.work, "xdg")
    player = os.path.join(xdg, "vornix")
    data = suite.data_copy()
    mask = os.umask(0o022)
    try:
        game = Game(suite, suite.args.kalo, data, {"XDG_DATA_HOME": xdg}, ["--record"], ["--data", data])
    finally:
        os.umask(mask)
    game.wait_window()
    game.key("space")
    game.wait_event("cue intro2.wav")
    quit_from_title(game)
    check(game.wait_exit() == 0, "exit status %s" % game.proc.poll())
    names = os.listdir(os.path.join(player, "replays"))
    check(len(names) == 1 and names[0].endswith(".vrp"), "replays/ holds %s" % names)
    recording = os.path.join(player, "replays", names[0])
    check(game.stdout().startswith("kalo: recording into %s\n" % recording), "stdout: %r" % game.stdout()[:200])
    for path, mode in ((xdg, 0o700), (player, 0o700), (os.path.join(player, "replays"), 0o700), (recording, 0o600)):
        actual = os.stat(path).st_mode & 0o777
        check(actual == mode, "%s is %o, not %o" % (path, actual, mode))
    keys, end = read_recording(recording)
    check(end is not None and end[:2] == ("exit", 0), "the recording ends %s" % (end,))
    listed = subprocess.run([suite.args.kalo, "--recordings"], env=dict(os.environ, XDG_DATA_HOME=xdg),
                            capture_output=True, timeout=10)
    rows = listed.stdout.decode().splitlines()
    check(listed.returncode == 0 and len(rows) == 2 and rows[0].split() == ["NAME", "PROGRAM", "DATE", "LENGTH", "END"],
          "kalo --recordings: %r" % listed.stdout.decode())
    length = "%d:%02d" % (end[2] // 60000000, end[2] // 1000000 % 60)
    check(rows[1].split()[:2] == [names[0], "kalo"] and (" %s  quit, status 0" % length) in rows[1],
          "kalo --recordings lists %r" % rows[1])


@test
def replay_title_and_signals(suite):
    """While a replay plays, the window's title says so and at what speed; SIGTERM, SIGINT
    and SIGHUP each end it through its usual end, which removes its scratch folder, with
    128 and the signal's number as its status."""
    lines, _ = sim_session_script()
    recording = os.path.join(suite.work, "sim-session.vrp")
    suite.sim(timed_script(lines), extra=["--record", recording])
    temp = os.path.join(suite.work, "temp")
    os.makedirs(temp)
    for speed, signum in (("1", signal.SIGTERM), ("2", signal.SIGINT), ("3", signal.SIGHUP)):
        game = suite.game("kalo", env={"TMPDIR": temp}, args=["--replay", recording, "--speed", speed])
        window = game.wait_window()
        title = game.x("xdotool", "getwindowname", window).stdout.decode().strip()
        check(title == "Vornix - replay at speed " + speed, "the window's title is %r" % title)
        check(len(os.listdir(temp)) == 1, "the scratch folder: %s" % os.listdir(temp))
        os.kill(game.proc.pid, signum)
        status = game.wait_exit()
        check(status == 128 + signum, "%s ended the replay with %s" % (signal.Signals(signum).name, status))
        check(os.listdir(temp) == [], "%s left %s" % (signal.Signals(signum).name, os.listdir(temp)))
        game.close()


# --- sound -------------------------------------------------------------------------------

DEVICE_RATE = 48000  # the backend asks for 32-bit float mono at 48 kHz, which the disk driver takes
CARD_RATE = 1000000 / (256 - 211)  # the card's rate for the 22050 Hz cues: time constant 211


def audio_floats(path, first_byte=0):
    with open(path, "rb") as f:
        f.seek(first_byte)
        data = f.read()
    samples = array.array("f")
    samples.frombytes(data[:len(data) // 4 * 4])
    return samples


def played_samples(folder, name):
    """The samples of a sound file the card plays: L - 399 bytes from file byte 111."""
    with open(os.path.join(folder, "sounds", name), "rb") as f:
        data = f.read()
    return [(b - 128) / 128 for b in data[110:110 + len(data) - 399]]


def resample(samples, from_rate, to_rate):
    """Linear interpolation, as the backend turns the card's samples into the device's."""
    out = []
    step = from_rate / to_rate
    t = 0.0
    while t < len(samples) - 1:
        i = int(t)
        out.append(samples[i] + (samples[i + 1] - samples[i]) * (t - i))
        t += step
    return out


def correlation(a, b):
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    num = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    da = sum((x - ma) ** 2 for x in a) ** 0.5
    db = sum((y - mb) ** 2 for y in b) ** 0.5
    return num / (da * db) if da and db else 0.0


@test
def menu_click_sound(suite):
    """In kalo the audio device is silent once the intro's sound is over; a menu click puts
    the click's own samples, at the device's rate, into the disk driver's file, then silence
    again. kalons opens no audio device at all."""
    game = suite.game("kalo")
    game.wait_window()
    game.key("space")
    game.wait_event("cue intro2.wav")
    frame = 4

    def size():
        return os.path.getsize(game.audio_path) // frame * frame if os.path.exists(game.audio_path) else 0

    # The intro's last sound must have reached the file and ended there: the device writes
    # a little behind the game, so the file has to grow by the sound's length first.
    at_cue = size()
    intro_bytes = int((len(played_samples(game.folder, "intro2.wav")) / CARD_RATE + 0.25) * DEVICE_RATE) * frame

    def silent_tail():
        tail = int(0.2 * DEVICE_RATE) * frame
        return (size() >= at_cue + intro_bytes and size() > tail and
                max(map(abs, audio_floats(game.audio_path, size() - tail))) < 1e-4)
    game.wait_for(silent_tail, "the intro's sound to end")
    before = size()
    game.press("Down")
    game.wait_event("cue bclick.wav")
    expected = resample(played_samples(game.folder, "bclick.wav"), CARD_RATE, DEVICE_RATE)
    length = len(expected) / DEVICE_RATE
    game.wait_for(lambda: size() >= before + int((length + 0.3) * DEVICE_RATE) * frame, "the click to reach the file")
    heard = audio_floats(game.audio_path, before)
    loud = [i for i, v in enumerate(heard) if abs(v) > 0.02]
    check(loud, "only silence reached the audio device after the click")
    onset, last = loud[0], loud[-1]
    check(abs((last - onset) / DEVICE_RATE - length) < 0.004,
          "the sound lasted %.1f ms, the click %.1f ms" % ((last - onset) * 1000 / DEVICE_RATE, length * 1000))
    # The start and the end are smoothed over 2 ms.
    ramp = int(0.003 * DEVICE_RATE)
    check(max(map(abs, heard[:max(1, onset - ramp)])) < 1e-4, "noise before the click")
    check(max(map(abs, heard[last + ramp:])) < 1e-4, "noise after the click")
    best = max(correlation(heard[k:], expected) for k in range(max(0, onset - 150), onset + 10))
    check(best > 0.95, "the sound is not the click: correlation %.3f" % best)
    note("the click: %.1f ms, correlation with its samples %.3f" % ((last - onset) * 1000 / DEVICE_RATE, best))
    check(game.proc.poll() is None, "the game ended")
    check_replay(suite, game)

    game = suite.game("kalons")
    game.wait_window()
    game.key("space")
    game.wait_for(lambda: game.keys_queued() == ["20"], "the key to arrive")
    game.wait_still()  # the intro has ended and the title has faded in
    game.press("Down")
    time.sleep(0.5)
    check(not os.path.exists(game.audio_path), "kalons opened an audio device")
    check(game.events() == ["mode text", "mode graphics"], "events: %s" % game.events())
    check_replay(suite, game)


# --- the player's files and the installed game -----------------------------------------------

SOURCE_DATA = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "data")
# A player's own files: keys I, K, J, L and T, G, F, H, sound off, a best score on level 1.
PLAYER_FILES = {
    "system/controls.txt": b"I\r\nK\r\nJ\r\nL\r\nT\r\nG\r\nF\r\nH\r\n",
    "system/sound.txt": b"0\r\n",
    "system/level01.txt": b"arena01.bmp\r\n123456\r\n1\r\n100\r\n110\r\n2\r\n277\r\n89\r\n",
    # Player 2 the computer: the level select shows the player's own seat.
    "system/computer.txt": b"easy\r\n",
}


def folder_files(folder):
    """Every file under a folder, by its path inside it, with its bytes."""
    out = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = f.read()
    return out


def write_files(folder, files):
    for relative, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(folder, relative)), exist_ok=True)
        with open(os.path.join(folder, relative), "wb") as f:
            f.write(data)


def make_player_folder(suite):
    folder = os.path.join(suite.work, "player")
    write_files(folder, PLAYER_FILES)
    return folder


# From the title: the controls screen shows the player's keys; Esc leaves it unsaved; then
# level 1, whose round waits for its start with the player's best score on the panel.
WITH_PLAYER_FILES = ("key Space\nwait 3\nshot title\nkey Down Down Enter\nwait 3\nshot keys\nkey Esc\nwait 3\n"
                     "key Up Up Enter\nwait 4\nshot levels\nkey Enter\nwait 0.5\nkey Space\nwait 3\n" +
                     series_script("start", *BLINK))


def check_plays_with_player_files(suite, game, shipped):
    """The real game shows the player's keys and best score, as kalo-sim does on the
    shipped set with the player's files in it."""
    run = suite.sim(WITH_PLAYER_FILES, prepare=lambda folder: (
        shutil.rmtree(folder), shutil.copytree(shipped, folder), write_files(folder, PLAYER_FILES)))
    game.wait_window()
    game.key("space")
    game.wait_picture(run.picture("title"))
    game.key("Down", "Down", "Return")
    game.wait_picture(run.picture("keys"))
    game.press("Escape")
    game.press("Up", "Up", "Return")
    game.wait_picture(run.picture("levels"))
    game.press("Return")
    game.press("space")
    wait_round_start(game, run.series("start"))
    game.close_window()
    check(game.wait_exit() == 0, "the window's close did not end the game with 0")


@test
def player_files_survive_a_rebuild(suite):
    """The build writes the shipped set again from a changed source (as mkdata does after
    a change in data/levels.txt); the player's keys and best score, in their own folder,
    stay byte for byte and are what the next start plays with."""
    check(suite.args.build, "--build is needed")
    player = make_player_folder(suite)
    before = folder_files(player)
    shipped = suite.data_copy()
    source = os.path.join(suite.work, "source")
    shutil.copytree(SOURCE_DATA, source)
    levels = os.path.join(source, "levels.txt")
    with open(levels) as f:
        text = f.read()
    check("level 1 arena01.bmp  1 100 110" in text, "data/levels.txt has changed: mend this test's edit")
    with open(levels, "w") as f:
        f.write(text.replace("level 1 arena01.bmp  1 100 110", "level 1 arena01.bmp  1 120 110"))
    mkdata = os.path.join(suite.args.build, "src", "programs", "mkdata", "mkdata")
    done = subprocess.run([mkdata, "--source", source, shipped], capture_output=True, timeout=60)
    check(done.returncode == 0, "mkdata failed: %s" % done.stderr.decode())
    with open(os.path.join(shipped, "system", "level01.txt"), "rb") as f:
        check(b"\r\n120\r\n" in f.read(), "the rebuild did not write the changed level into the shipped set")
    check(folder_files(player) == before, "the rebuild changed the player's folder")

    game = suite.game("kalo", folders=["--data", shipped, "--user", player])
    check_plays_with_player_files(suite, game, shipped)
    check(folder_files(player) == before, "a start changed the player's folder: %s" % sorted(folder_files(player)))


@test
def player_files_survive_an_install(suite):
    """An install over an older one replaces the shipped set and leaves the player's
    folder byte for byte; the installed kalo then plays with the player's keys and best."""
    player = make_player_folder(suite)
    before = folder_files(player)
    prefix = suite.install()
    shipped = os.path.join(prefix, "share", "vornix")
    # An older install: other shipped settings and levels.
    write_files(shipped, {"system/controls.txt": b"old\r\n", "system/level01.txt": b"old.bmp\r\n7\r\n"})
    suite.install(prefix)
    check(folder_files(shipped) == {k: v for k, v in folder_files(suite.args.data).items() if k != ".stamp"},
          "the install did not bring the shipped set up to date")
    check(folder_files(player) == before, "the install changed the player's folder")

    game = suite.game(path=os.path.join(prefix, "bin", "kalo"), folders=["--user", player])
    check_plays_with_player_files(suite, game, shipped)
    check(folder_files(player) == before, "a start changed the player's folder")


@test
def install_is_exactly_the_data_set(suite):
    """An install over an older one whose data set held files this one does not ship (a
    sound, a whole folder, a file of the set's top folder) removes them, so the installed
    set is exactly the built one and its digest the built set's: a recording made on the
    build replays on the install. make uninstall then takes away every installed file and
    the data set's folder, and nothing of the player's folder."""
    player = make_player_folder(suite)
    before = folder_files(player)
    prefix = suite.install()
    shipped = os.path.join(prefix, "share", "vornix")
    write_files(shipped, {"sounds/old.wav": b"RIFF", "maps/extra.txt": b"1\r\n", "notes.txt": b"old\r\n"})
    suite.install(prefix)
    built = {k: v for k, v in folder_files(suite.args.data).items() if k != ".stamp"}
    check(folder_files(shipped) == built, "the install kept files of the older data set: %s" %
          sorted(set(folder_files(shipped)) - set(built)))
    check(not os.path.exists(os.path.join(shipped, "maps")), "the older data set's folder is left")

    # A recording of the build's data set is accepted by the installed program.
    recording = os.path.join(suite.work, "title.vrp")
    suite.sim("key Space\nwait 3", extra=("--record", recording))
    game = suite.game(path=os.path.join(prefix, "bin", "kalo"), folders=["--user", player],
                      args=["--replay", recording])
    check(game.wait_exit() == 0, "the installed kalo refused the build's recording: %s" % game.stderr())

    with open(os.path.join(suite.args.build, ".e2e-install.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        # The manifest is the last install's: this test's, made again under the lock.
        done = subprocess.run([suite.args.cmake, "--install", suite.args.build, "--prefix", prefix],
                              capture_output=True, timeout=60)
        check(done.returncode == 0, "cmake --install failed: %s" % done.stderr.decode())
        done = subprocess.run([suite.args.cmake, "--build", suite.args.build, "--target", "uninstall"],
                              capture_output=True, timeout=60)
    check(done.returncode == 0, "make uninstall failed: %s" % done.stderr.decode())
    left = folder_files(prefix)
    check(not left, "make uninstall left %s" % sorted(left)[:10])
    check(not os.path.exists(shipped), "make uninstall left the data set's folder")
    check(folder_files(player) == before, "the install or uninstall changed the player's folder")


@test
def installed_copy_plays(suite):
    """cmake --install puts the programs, the data set, a desktop entry and the icon under
    the prefix; the installed kalo, started with no options from another folder, reaches
    the title as kalo-sim shows it, gives its window the installed icon, and seeds the
    player's folder in the XDG data home with the shipped settings; with no XDG_DATA_HOME
    the folder is ~/.local/share/vornix."""
    prefix = suite.install()
    for relative in ("bin/kalo", "bin/kalons", "bin/kalo-sim", "share/vornix/system/kalo!.pal",
                     "share/vornix/bmp/title.bmp", "share/applications/vornix.desktop",
                     "share/metainfo/io.github.vornix.vornix.metainfo.xml", "share/man/man6/kalo.6",
                     "share/man/man6/kalons.6", "share/man/man6/kalo-sim.6"):
        check(os.path.isfile(os.path.join(prefix, relative)), "not installed: " + relative)
    with open(os.path.join(prefix, "share", "applications", "vornix.desktop")) as f:
        entry = f.read().splitlines()
    # The entry starts kalo from the PATH, so it holds wherever the prefix is moved.
    for line in ("[Desktop Entry]", "Type=Application", "Exec=kalo", "Icon=vornix", "StartupWMClass=kalo",
                 "Categories=Game;ActionGame;"):
        check(line in entry, "the desktop entry lacks %r: %s" % (line, entry))
    icon = read_png(os.path.join(prefix, "share", "icons", "hicolor", "48x48", "apps", "vornix.png"))
    check(icon[:2] == (48, 48), "the icon is %dx%d" % icon[:2])
    check(len({p >> 24 for p in icon[2]}) > 1 and len(set(icon[2])) > 4, "the icon is blank")
    # The larger icons are the same art, each pixel a whole block, centred.
    for size in (64, 96, 128, 192, 256):
        big = read_png(os.path.join(prefix, "share", "icons", "hicolor", "%dx%d" % (size, size), "apps", "vornix.png"))
        scale = size // 48
        margin = (size - 48 * scale) // 2
        drawn = [big[2][(margin + y) * size + margin + x] for y in range(48 * scale) for x in range(48 * scale)]
        expected = [icon[2][(y // scale) * 48 + x // scale] for y in range(48 * scale) for x in range(48 * scale)]
        check(big[:2] == (size, size) and drawn == expected, "the %d-pixel icon is not the art scaled %d times" %
              (size, scale))
        check(sum(big[2]) == sum(drawn), "the %d-pixel icon's margin is not clear" % size)
    shipped = os.path.join(prefix, "share", "vornix")

    title = suite.sim_shot("key Space\nwait 5", "title")
    elsewhere = os.path.join(suite.work, "elsewhere")
    os.makedirs(elsewhere)
    xdg, home = os.path.join(suite.work, "xdg"), os.path.join(suite.work, "home")
    kalo = os.path.join(prefix, "bin", "kalo")
    game = suite.game(path=kalo, folders=[], cwd=elsewhere, env={"XDG_DATA_HOME": xdg, "HOME": home})
    game.wait_window()
    game.key("space")
    game.wait_picture(title)
    check(game.x_display.icon(game.window) == icon, "the window's icon is not the installed one")
    seeded = folder_files(os.path.join(xdg, "vornix"))
    check(seeded == {p: folder_files(shipped)[p]
                     for p in ("system/controls.txt", "system/sound.txt", "system/computer.txt")},
          "the player's folder holds %s" % sorted(seeded))
    check(os.listdir(elsewhere) == [], "the game wrote into its working folder")
    game.key(*QUIT)
    check(game.wait_exit() == 0, "the quit did not end the game with 0")

    game = suite.game(path=kalo, folders=[], cwd=elsewhere, env={"XDG_DATA_HOME": None, "HOME": home})
    game.wait_window()
    check(sorted(folder_files(os.path.join(home, ".local", "share", "vornix"))) ==
          ["system/computer.txt", "system/controls.txt", "system/sound.txt"],
          "no player's folder in ~/.local/share/vornix")
    game.close_window()
    check(game.wait_exit() == 0, "the window's close did not end the game with 0")


# Level 1 with player 2 starting next to the wall, facing it: it crashes at the first step and
# player 1 takes every round, so a match is six quick rounds and sets a new best score.
QUICK_MATCH_LEVEL = b"arena01.bmp\r\n0\r\n1\r\n100\r\n110\r\n4\r\n307\r\n100\r\n"


def quick_match(folder):
    with open(os.path.join(folder, "system", "level01.txt"), "wb") as f:
        f.write(QUICK_MATCH_LEVEL)


def best_score_kept(suite, how):
    """Plays the quick match in the window to the results; during the count-up the
    program is ended (how: "close" the window, or "kill" it with SIGTERM); the level file
    holds the new best score exactly as kalo-sim's run of the whole screen writes it."""
    script = "key Space Enter\nwait 5\nkey Enter\nwait 0.5\n" + "key Space\nwait 0.5\n" * 60
    run = suite.sim(script + "shot levels\n", prepare=quick_match)
    check("write system/level01.txt" in run.event_texts(), "kalo-sim: the quick match set no new best")
    with open(os.path.join(suite.work, "data%d" % suite.runs, "system", "level01.txt"), "rb") as f:
        expected = f.read()
    levels = suite.sim_shot("key Space Enter\nwait 6", "levels", prepare=quick_match)

    game = suite.game("kalo", prepare=quick_match)
    level_file = os.path.join(game.folder, "system", "level01.txt")
    game.wait_window()
    game.key("space", "Return")
    game.wait_picture(levels)
    game.press("Return")
    game.press("space")
    for round_number in range(1, 7):
        # Every key is taken by the loop it is meant for, so none is left over to end the
        # results' count-up: keys start the round until it starts; after the crash one
        # cuts the time bonus count short and one the darkening.
        deadline = time.monotonic() + 15
        while len(game.event_times("cue go.wav")) < round_number:
            check(time.monotonic() < deadline, "round %d never started" % round_number)
            game.press("space")
            try:
                game.wait_event("cue go.wav", round_number, timeout=3)
            except Failure:
                pass
        game.wait_event("cue dead.wav", round_number, timeout=10)
        time.sleep(0.5)
        game.press("space")
        time.sleep(0.3)
        game.press("space")
    game.wait_event("cue newhs.wav", timeout=15)
    time.sleep(0.5)
    check("cue cashreg.wav" not in " ".join(game.events()), "the count-up ended before the program was ended")
    if how == "close":
        game.close_window()
        check(game.wait_exit() == 0, "closing the window did not end the game with 0")
    else:
        os.kill(game.proc.pid, signal.SIGTERM)
        check(game.wait_exit() == -signal.SIGTERM, "the game did not end by SIGTERM")
    with open(level_file, "rb") as f:
        kept = f.read()
    check(kept == expected, "the level file holds %r, kalo-sim wrote %r" % (kept, expected))
    events = game.events()
    check(events.index("write system/level01.txt") < events.index("cue newhs.wav 22050"),
          "the best score was written after the results faded in: %s" % events)


@test
def network_match_in_two_windows(suite):
    """A whole match between two windows over 127.0.0.1, each on its own X server: the host
    (player 1) plays the quick match, the guest (player 2) turns its snake away from the wall
    at the first round's start, the host quits from the title. Both recordings are the same
    but for the line naming the side; both windows logged the same events at the same
    machine times, the same as kalo-sim's replay of either recording; every picture both
    windows showed during the quit's fade-out is kalo-sim's frame of that moment, in order."""
    host_recording = os.path.join(suite.work, "host.vrp")
    guest_recording = os.path.join(suite.work, "guest.vrp")
    levels = suite.sim_shot("key Space Enter\nwait 6", "levels", prepare=quick_match)
    host = suite.game("kalo", prepare=quick_match, args=["--host", "0", "--record", host_recording])
    host.wait_for(lambda: host.stdout().startswith("listening on ") and "\n" in host.stdout(), "the host's port")
    port = int(host.stdout().split()[2])
    guest = suite.game("kalo", args=["--join", "127.0.0.1:%d" % port, "--record", guest_recording])
    host.wait_window()
    guest.wait_window()
    host.key("space", "Return")
    for game in (host, guest):
        game.wait_picture(levels)
    host.key("Return")
    host.wait_event("cue select.wav", count=2, timeout=10)
    host.key("space")
    for round_number in range(1, 7):
        deadline = time.monotonic() + 15
        while len(host.event_times("cue go.wav")) < round_number:
            check(time.monotonic() < deadline, "round %d never started" % round_number)
            host.key("space")
            try:
                host.wait_event("cue go.wav", round_number, timeout=3)
            except Failure:
                pass
        if round_number == 1:
            guest.key("Up")
        host.wait_event("cue dead.wav", round_number, timeout=15)
        time.sleep(0.5)
        host.key("space")
        time.sleep(0.3)
        host.key("space")
    host.wait_event("cue newhs.wav", timeout=20)
    # The count-up cut short, the final scores, the level select, then the title.
    # Keys until the level select shows (a space is nothing there): a screen on the way that
    # still waits for a key would take the Esc meant for the level select.
    deadline = time.monotonic() + 30
    while True:
        try:
            host.wait_picture(levels, timeout=1)
            break
        except Failure:
            check(time.monotonic() < deadline, "the results never led back to the level select")
            host.key("space")
    host.wait_still()
    host.key("Escape")
    host.wait_event("cue escback.wav", timeout=10)
    host.wait_still()
    clicks = len(host.event_times("cue bclick.wav"))
    host.key("Down", "Down", "Down", "Down", "Return", "Down")
    host.wait_event("cue bclick.wav", count=clicks + 5, timeout=10)
    host.wait_still()
    shown = {}
    watchers = [threading.Thread(target=lambda g=g: shown.__setitem__(g, watch_window(g))) for g in (host, guest)]
    for w in watchers:
        w.start()
    host.key("Return")
    for w in watchers:
        w.join(timeout=30)
    check(host.wait_exit() == 0 and guest.wait_exit() == 0,
          "the match ended with %s and %s: %s %s" % (host.proc.poll(), guest.proc.poll(), host.stderr(), guest.stderr()))
    with open(host_recording) as f:
        theirs = [line for line in f.read().split("\n") if line != "side host"]
    with open(guest_recording) as f:
        ours = [line for line in f.read().split("\n") if line != "side guest"]
    check(theirs == ours, "the two recordings differ")
    real = host.machine_events()
    check_same_timed_events(guest.machine_events(), real, "the host's")
    check(any(line.endswith(" 57") for line in theirs), "the guest's Up (player 2's W) is not in the recording")
    keys, end = read_recording(host_recording)
    check(end == ("exit", 0, real[-1][0]), "the recording ends %s, the program at %s" % (end, real[-1]))
    enter_at = keys[-1][0]
    text_at = [t for t, e in real if e == "mode text"][-1]
    shots = frame_shots(enter_at, text_at)
    frames = None
    for recording in (host_recording, guest_recording):
        run = suite.sim(timed_script(shots + [(text_at, "until-end")]), extra=["--replay", recording],
                        max_seconds=3600)
        check_same_timed_events(real, run.events, "kalo-sim --replay's of " + os.path.basename(recording))
        frames = frames or [run.picture(line[5:]) for _, line in shots]
    for game in (host, guest):
        seen = check_frames_in_order(game, shown.get(game, []), frames)
        note("%s: %d events, %d keys, %d frames of the fade-out seen" %
             ("host" if game is host else "guest", len(real), len(keys), len(set(seen))))


def start_relay(suite):
    """A kalo-relay on 127.0.0.1 on a free port: its process and its port."""
    out_path = os.path.join(suite.work, "relay.out")
    with open(out_path, "wb") as out:
        relay = start([suite.args.relay, "--port", "0", "--bind", "127.0.0.1"], stdout=out, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with open(out_path) as f:
            first = f.readline()
        if first.startswith("listening on ") and first.endswith("\n"):
            return relay, int(first.split()[2])
        check(relay.poll() is None, "the relay ended (%s)" % relay.poll())
        time.sleep(0.02)
    raise Failure("the relay never said it listens")


@test
def a_room_match_with_a_window_guest_and_a_late_window_spectator(suite):
    """A match in a room on a relay on 127.0.0.1: kalo-sim hosts it (its script walks to level
    1's round and steers, and stops at 14 s of machine time), kalo joins it by the code
    kalo-sim printed, and a second kalo comes to watch once the round has begun: it takes
    the match from its start, catches up at once and follows live. The spectator's window
    stops where the host stopped; its recording is the host's but for the side, its events
    the host's, at the same machine times; the guest's recording holds the same keys."""
    if not suite.args.relay:
        print("SKIP: this build has no kalo-relay")
        sys.exit(SKIP)
    relay, port = start_relay(suite)
    host_recording = os.path.join(suite.work, "host.vrp")
    watch_recording = os.path.join(suite.work, "watch.vrp")
    guest_recording = os.path.join(suite.work, "guest.vrp")
    host_out = os.path.join(suite.work, "host.stdout")
    host_err = os.path.join(suite.work, "host.stderr")
    host_script = os.path.join(suite.work, "host.kss")
    end_us = 14000000
    with open(host_script, "w") as f:
        f.write(timed_script([(0, "key Space Enter"), (5000000, "key Enter"), (5500000, "key Space"),
                              (8500000, "key Space"), (9500000, "key Left"), (11500000, "key Up"),
                              (end_us, "# the end")]))
    host_out_folder = os.path.join(suite.work, "host-out")
    with open(host_out, "wb") as out, open(host_err, "wb") as err:
        host = start([suite.args.sim, "--data", suite.data_copy(), "--out", host_out_folder, "--max-seconds", "600",
                      "--record", host_recording, "--host-room", "127.0.0.1:%d" % port, host_script],
                     stdout=out, stderr=err)

    def host_lines():
        with open(host_out) as f:
            return f.read().split("\n")
    deadline = time.monotonic() + 10
    while not (len(host_lines()) > 1 and host_lines()[0].startswith("room ")):
        check(time.monotonic() < deadline and host.poll() is None, "kalo-sim never told its room")
        time.sleep(0.02)
    code = host_lines()[0].split()[1]
    guest = suite.game("kalo", args=["--join-room", "127.0.0.1:%d/%s" % (port, code), "--record", guest_recording])
    guest.wait_window()
    guest.wait_event("cue go.wav", timeout=30)
    guest.key("Down")
    spectator = suite.game("kalo", args=["--watch", "127.0.0.1:%d/%s" % (port, code), "--record", watch_recording])
    try:
        host_status = host.wait(timeout=60)
    except subprocess.TimeoutExpired:
        raise Failure("kalo-sim's host did not end")
    check(host_status == 0, "kalo-sim's host ended with %d: %s" % (host_status, open(host_err).read()))
    check(spectator.wait_exit(timeout=30) == 0, "the spectator ended with %s: %s" %
          (spectator.proc.poll(), spectator.stderr()))
    guest.close_window()
    check(guest.wait_exit() == 0, "the guest ended with %s: %s" % (guest.proc.poll(), guest.stderr()))
    with open(host_recording) as f:
        theirs = [line for line in f.read().split("\n") if line != "side host"]
    with open(watch_recording) as f:
        ours = f.read().split("\n")
    check(theirs == ours, "the spectator's recording is not the host's:\n%s" %
          "\n".join(l for l in ours if l not in theirs))
    check(any(line.endswith(" 53") for line in theirs), "the guest's Down (player 2's S) is not in the recording")
    keys, _ = read_recording(host_recording)
    guest_keys, _ = read_recording(guest_recording)
    check(guest_keys[:len(keys)] == keys, "the guest's recording has other keys")
    simulated = []
    for line in host_lines()[1:]:
        if line:
            stamp, _, text = line.partition(" ")
            simulated.append((micros_of(stamp), text))
    watched = spectator.machine_events()
    check_same_timed_events(watched[:len(simulated)], simulated, "the host's")
    check("the match has begun: following it" in spectator.stderr(), "the spectator: %s" % spectator.stderr())
    note("room %s: %d keys, %d events the same in the late spectator's window" % (code, len(keys), len(simulated)))
    end(relay)


@test
def best_score_kept_when_the_window_closes(suite):
    """Closing the window during the results' count-up keeps the new best score."""
    best_score_kept(suite, "close")


@test
def best_score_kept_when_killed(suite):
    """SIGTERM during the results' count-up keeps the new best score."""
    best_score_kept(suite, "kill")


@test
def player_folder_refused(suite):
    """A player's folder that cannot be made or written ends the game at its first read
    of a player's file with the error report and the file layer's code."""
    blocked = os.path.join(suite.work, "blocked")
    os.makedirs(blocked)
    os.chmod(blocked, 0o555)
    plain_file = os.path.join(suite.work, "plain-file")
    with open(plain_file, "w") as f:
        f.write("x")
    cases = [(blocked, report_text("Error # 70 has occured.", [
                 "Cannot write into the folder: " + blocked, "Make the folder writable, then start the game again."])),
             (os.path.join(plain_file, "vornix"), report_text("Directory/Folder structure corrupt, reinstall...", [
                 "A file stands where this folder must be: " + plain_file,
                 "Move that file away, then start the game again."]))]
    try:
        for user, report in cases:
            game = suite.game("kalo", folders=["--data", suite.args.data, "--user", user])
            status = game.wait_exit()
            check(status == 1, "%s: exit status %s" % (user, status))
            check(game.stdout() == report, "%s: terminal:\n%s" % (user, game.stdout()))
            check(not game.windows(), "%s: a window is left" % user)
        check(os.listdir(blocked) == [], "something was made in the write-protected folder")
    finally:
        os.chmod(blocked, 0o755)


def wait_text_window(game, rows, timeout=10):
    """Waits until the window has shown the text screen whose rows (trailing blank rows left
    out) are given, by the backend's trace."""
    wanted = "|".join(rows) + "|"
    game.wait_for(lambda: any(line.split(" ", 2)[1:] == ["text-window", wanted]
                              for line in game.read(game.trace_path).splitlines()),
                  "the window to show the text screen %r" % wanted, timeout)


@test
def error_report_in_the_window(suite):
    """With no terminal to read (the standard output a file, as when started from a desktop)
    the start-up and the error report show in the game's own window, drawn as kalo-sim's
    text screen shows them, pixel for pixel; the report stays until a key, and the program
    then ends with status 1 (a second run: until the window is closed). The terminal's
    output and the standard error hold the report all the same."""
    run = suite.sim("until-end\ntext report", prepare=remove("system/sound.txt"), status=1)
    expected = run.text_picture("report")
    rows = terminal_lines(run.text("report"))
    for ending in ("key", "close"):
        game = suite.game("kalo", prepare=remove("system/sound.txt"), env={"KALO_NO_DIALOG": None})
        game.wait_window()
        report = report_text("Can't find one of the files needed to play ...",
                             missing_cause("sound.txt", os.path.join(game.folder, "system")))
        shown = report.rstrip("\n").split("\n")
        check(rows[:3] == shown[:3] and len(rows) == len(shown), "kalo-sim's report: %s" % rows)
        wait_text_window(game, shown)
        # Each of the text screen's pixels spans two or more of the window's here, so the
        # picture read back at their centres is exact.
        game.x("xdotool", "windowmove", "--sync", game.window, "0", "0")
        game.x("xdotool", "windowsize", "--sync", game.window, "1280", "960")
        game.wait_for(lambda: game.geometry() == (1280, 960), "the window to become 1280x960")
        deadline = time.monotonic() + 10
        while True:
            shot = game.grab()
            picture = sample_text_window(shot)
            # kalo-sim's report names its own copy of the data: only the folder's row differs.
            differ = [i // 3 for i in range(0, len(picture), 3) if picture[i:i + 3] != expected[i:i + 3]]
            text_rows = sorted({(i // TEXT_WIDTH) // 16 for i in differ})
            if set(text_rows) <= {4}:
                break
            if time.monotonic() > deadline:
                shot.save(game.folder + ".window.ppm")
                raise Failure("the window's report differs from kalo-sim's in text rows %s (see %s)" %
                              (text_rows, game.folder + ".window.ppm"))
            time.sleep(0.05)
        check(any(picture[i:i + 3] != b"\0\0\0" for i in range(0, TEXT_WIDTH * 16 * 3, 3)),
              "the report's first row is blank in the window")
        time.sleep(0.5)
        check(game.proc.poll() is None, "the program ended without waiting for the player")
        if ending == "key":
            game.key("space")
        else:
            game.close_window()
        check(game.wait_exit() == 1, "the program did not end with status 1 after the report (%s)" % ending)
        check(game.stdout() == report, "terminal:\n" + game.stdout())
        # SDL's disk audio driver says on the standard error that it is in use.
        check(game.stderr().endswith(report), "standard error:\n" + game.stderr())
    check(not game.windows(), "a window is left")


@test
def startup_in_the_window(suite):
    """With no terminal, the start-up's loading steps show in the window before the title:
    every text screen the window showed is one the start-up went through, and the game then
    goes on as ever (the terminal's output unchanged)."""
    game = suite.game("kalo", env={"KALO_NO_DIALOG": None})
    game.wait_window()
    game.wait_for(lambda: game.trace_has("first-frame"), "the first graphics frame")
    lines = game.read(game.trace_path).splitlines()
    first_frame = next(i for i, line in enumerate(lines) if line.split(" ")[1] == "first-frame")
    texts = [line.split(" ", 2)[2] for line in lines[:first_frame] if line.split(" ")[1] == "text-window"]
    check(texts, "no text screen showed in the window before the title")
    for text in texts:
        rows = text.split("|")[:-1]
        # Each screen is the start-up's lines so far, the last one maybe half printed.
        ok = (len(rows) <= len(STARTUP_TEXT) and rows[:-1] == STARTUP_TEXT[:len(rows) - 1] and
              STARTUP_TEXT[len(rows) - 1].startswith(rows[-1])) if rows else True
        check(ok, "the window showed %r, no screen of the start-up" % text)
    game.key("space", *QUIT)
    check(game.wait_exit() == 0, "the quit did not end the game with 0")
    check(game.stdout().splitlines() == STARTUP_TEXT, "terminal:\n" + game.stdout())
    note("%d text screens of the start-up shown" % len(texts))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--kalo")
    parser.add_argument("--kalons")
    parser.add_argument("--sim")
    parser.add_argument("--data")
    parser.add_argument("--relay", help="kalo-relay, for the tests of rooms (none: those are skipped)")
    parser.add_argument("--build", help="the build folder, for the tests that install it")
    parser.add_argument("--cmake", help="the cmake program, for the tests that install the build")
    add_test_options(parser)
    args = parser.parse_args()
    if args.list:
        print("\n".join(TESTS))
        return 0
    if not (args.kalo and args.kalons and args.sim and args.data):
        parser.error("--kalo, --kalons, --sim and --data are needed")
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    names = chosen_tests(parser, args, TESTS)
    for path in (args.kalo, args.kalons, args.sim):
        if not os.path.exists(path):
            parser.error("no such program: " + path)
    args.kalo, args.kalons, args.sim, args.data = map(os.path.abspath, (args.kalo, args.kalons, args.sim, args.data))
    if args.build:
        args.build = os.path.abspath(args.build)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    def run(fn, work):
        try:
            fn(Suite(args, work))
        finally:
            end_all()
    return run_tests(TESTS, names, "kalo-e2e", run, args.keep)


def add_test_options(parser):
    parser.add_argument("--test", action="append", help="run only these tests (default: all)")
    parser.add_argument("--keep", action="store_true", help="keep the work folders")
    parser.add_argument("--list", action="store_true", help="print the tests' names")


def chosen_tests(parser, args, tests):
    """The tests --test names (all without it); an unknown name ends the program."""
    names = args.test or list(tests)
    unknown = [n for n in names if n not in tests]
    if unknown:
        parser.error("no such test: " + ", ".join(unknown))
    return names


def run_tests(tests, names, prefix, run, keep=False):
    """Runs each named test in a work folder of its own (run(test, folder) runs it and ends
    what it started), prints ok or FAIL with the time taken and keeps the folder of a test
    that failed (of every test with keep). Returns the exit status: 1 when any failed."""
    failed = []
    for name in names:
        work = tempfile.mkdtemp(prefix="%s-%s-" % (prefix, name))
        began = time.monotonic()
        try:
            run(tests[name], work)
            print("ok   %s (%.1f s)" % (name, time.monotonic() - began))
        except Exception as error:  # report every failure, then go on with the next test
            failed.append(name)
            detail = str(error) if isinstance(error, Failure) else traceback.format_exc()
            print("FAIL %s (%.1f s): %s\n     work folder kept: %s" % (name, time.monotonic() - began, detail, work))
        if name not in failed:
            if keep:
                print("     work folder kept: %s" % work)
            else:
                shutil.rmtree(work, ignore_errors=True)
    sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
