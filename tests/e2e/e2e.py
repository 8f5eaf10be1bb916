#!/usr/bin/env python3
"""End-to-end tests of the real programs: kalo and kalons in an X window (Xvfb), keys sent
with xdotool, window screenshots compared with kalo-sim's shots of the same moment.

Each test is a function marked @test; run one with --test NAME or all without. Every process
the harness starts (Xvfb, the game) is ended when the test ends, however it ends.
"""

import argparse
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

SKIP = 77
WIDTH, HEIGHT = 320, 200

TESTS = {}


def test(fn):
    TESTS[fn.__name__] = fn
    return fn


class Failure(Exception):
    pass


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


def on_signal(signum, _frame):
    end_all()
    sys.exit(128 + signum)


class Xvfb:
    """A private X server on a free display number."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.proc = start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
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


# --- pictures --------------------------------------------------------------------------

def read_ppm(data):
    """(width, height, rgb bytes) of a binary PPM."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        startpos = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[startpos:pos])
    check(fields[0] == b"P6" and fields[3] == b"255", "not an 8-bit PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    check(len(pixels) == width * height * 3, "short PPM")
    return width, height, pixels


def image_file_to_ppm(path):
    return read_ppm(subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout)


def fit_view(width, height):
    """Where the backend puts the picture: 4:3, centred (the same sums as the backend)."""
    if width * 3 >= height * 4:
        h, w = height, (height * 4 + 1) // 3
    else:
        w, h = width, (width * 3 + 2) // 4
    w, h = min(w, width), min(h, height)
    return (width - w) // 2, (height - h) // 2, w, h


def sample_window(shot):
    """The 320x200 picture read back from a window shot at each pixel's centre, and whether
    everything around the picture is black."""
    width, height, rgb = shot
    x0, y0, w, h = fit_view(width, height)
    xs = [x0 + ((2 * x + 1) * w) // (2 * WIDTH) for x in range(WIDTH)]
    out = bytearray()
    for y in range(HEIGHT):
        row = (y0 + ((2 * y + 1) * h) // (2 * HEIGHT)) * width
        for x in xs:
            i = (row + x) * 3
            out += rgb[i:i + 3]
    black = True
    for y in range(height):
        line = rgb[y * width * 3:(y + 1) * width * 3]
        if y < y0 or y >= y0 + h:
            black = black and not any(line)
        else:
            black = black and not any(line[:x0 * 3]) and not any(line[(x0 + w) * 3:])
    return bytes(out), black


def differences(a, b):
    return sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])


# --- the programs ----------------------------------------------------------------------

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

    def sim_shot(self, script, name, prepare=None, nosound=False):
        """kalo-sim's picture of the moment a script reaches, as 320x200 RGB."""
        folder = self.data_copy(prepare)
        out = os.path.join(self.work, "sim%d" % self.runs)
        os.makedirs(out)
        script_path = os.path.join(out, "script.kss")
        with open(script_path, "w") as f:
            f.write(script + "\nshot %s\n" % name)
        args = [self.args.sim, "--data", folder, "--out", out] + (["--nosound"] if nosound else []) + [script_path]
        subprocess.run(args, check=True, capture_output=True, timeout=60)
        width, height, rgb = image_file_to_ppm(os.path.join(out, name + ".png"))
        check((width, height) == (WIDTH, HEIGHT), "kalo-sim shot is %dx%d" % (width, height))
        return rgb

    def game(self, program="kalo", prepare=None):
        return Game(self, getattr(self.args, program), self.data_copy(prepare))


class Game:
    """One run of kalo or kalons on its own X server, from its own copy of the data."""

    def __init__(self, suite, program, folder):
        self.folder = folder
        self.xvfb = Xvfb()
        base = folder + ".run"
        self.stdout_path = base + ".stdout"
        self.events_path = base + ".events"
        self.trace_path = base + ".trace"
        self.audio_path = base + ".audio"
        env = dict(os.environ, DISPLAY=self.xvfb.display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE=self.audio_path, KALO_EVENT_LOG=self.events_path, KALO_TRACE=self.trace_path)
        self.env = env
        with open(self.stdout_path, "wb") as out, open(base + ".stderr", "wb") as err:
            self.proc = start([program], cwd=folder, env=env, stdout=out, stderr=err)
        self.window = None

    def x(self, *args, timeout=10):
        return subprocess.run(list(args), env=self.env, capture_output=True, timeout=timeout)

    def windows(self):
        return self.x("xdotool", "search", "--onlyvisible", "--name", "^Vornix$").stdout.split()

    def wait_window(self, timeout=10):
        try:
            found = self.x("xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vornix$", timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("no window within %d s" % timeout)
        ids = found.stdout.split()
        check(ids, "no window")
        self.window = ids[0].decode()
        self.x("xdotool", "windowfocus", "--sync", self.window)
        return self.window

    def key(self, *names):
        self.x("xdotool", "key", "--delay", "30", *names)

    def shot(self):
        data = self.x("import", "-window", self.window, "-depth", "8", "ppm:-").stdout
        return read_ppm(data)

    def geometry(self):
        width, height, _ = self.shot()
        return width, height

    def wait_picture(self, expected, timeout=20):
        """Waits until the window shows exactly the expected picture (sampled back to
        320x200, black around it) and still shows it a moment later."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            shot = self.shot()
            picture, black = sample_window(shot)
            if picture == expected and black:
                time.sleep(0.3)
                again, black_again = sample_window(self.shot())
                if again == expected and black_again:
                    return shot
            last = (shot, picture, black)
            time.sleep(0.2)
        if last:
            shot, picture, black = last
            with open(self.folder + ".window.ppm", "wb") as f:
                f.write(b"P6\n%d %d\n255\n" % (shot[0], shot[1]) + shot[2])
            raise Failure("window %dx%d never showed the expected picture: %d of %d pixels differ%s (see %s)" %
                          (shot[0], shot[1], differences(picture, expected), WIDTH * HEIGHT,
                           "" if black else ", the bars are not black", self.folder + ".window.ppm"))
        raise Failure("no screenshot")

    def close_window(self):
        """Asks the window to close, as a window manager's close button does."""
        x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class XEvent(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        display = x11.XOpenDisplay(self.xvfb.display.encode())
        check(display, "cannot open the X display")
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(self.window)
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, int(self.window), 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        x11.XCloseDisplay(display)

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

    def events(self):
        return [line.split(" ", 1)[1] for line in self.read(self.events_path).splitlines()]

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
            time.sleep(0.05)
        raise Failure("timed out waiting for " + what)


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
            print("     (no window manager: full-screen size not checked)")
            break
        game.wait_picture(expected)
    check(game.keys_queued() == ["20"], "keys that reached the game: %s" % game.keys_queued())
    check(game.proc.poll() is None, "the game ended")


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


@test
def error_report_at_startup(suite):
    """Without system/sound.txt the error report is printed in the terminal, no window ever
    opens, and the program ends with a failure status."""
    game = suite.game("kalo", prepare=remove("system/sound.txt"))
    status = game.wait_exit()
    check(status != 0, "exit status 0 after an error")
    check(game.stdout() == "Can't find one of the files needed to play ...\nGAME OVER\n", "terminal:\n" + game.stdout())
    check(not game.trace_has("first-frame") and not game.windows(), "a window opened")


@test
def error_report_in_graphics(suite):
    """A missing bitmap on the way to the level select closes the window and leaves the
    report in the terminal."""
    game = suite.game("kalo", prepare=remove("bmp/levels.bmp"))
    game.wait_window()
    game.key("space", "Return")
    status = game.wait_exit()
    check(status != 0, "exit status 0 after an error")
    report = "I think you're missing one of the required image-files needed to play, sorry.\nGAME OVER\n"
    check(game.stdout() == "\n".join(STARTUP_TEXT) + "\n" + report, "terminal:\n" + game.stdout())
    check(not game.windows(), "a window is left")


@test
def window_close(suite):
    """Closing the window ends the program at once."""
    game = suite.game("kalo")
    game.wait_window()
    time.sleep(0.5)
    game.close_window()
    status = game.wait_exit(timeout=3)
    check(status == 0, "exit status %d" % status)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--kalo")
    parser.add_argument("--kalons")
    parser.add_argument("--sim")
    parser.add_argument("--data")
    parser.add_argument("--test", action="append", help="run only these tests (default: all)")
    parser.add_argument("--keep", action="store_true", help="keep the work folders")
    parser.add_argument("--list", action="store_true", help="print the tests' names")
    args = parser.parse_args()
    if args.list:
        print("\n".join(TESTS))
        return 0
    if not (args.kalo and args.kalons and args.sim and args.data):
        parser.error("--kalo, --kalons, --sim and --data are needed")
    for tool in ("Xvfb", "xdotool", "import", "convert"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    names = args.test or list(TESTS)
    unknown = [n for n in names if n not in TESTS]
    if unknown:
        parser.error("no such test: " + ", ".join(unknown))
    for path in (args.kalo, args.kalons, args.sim):
        if not os.path.exists(path):
            parser.error("no such program: " + path)
    args.kalo, args.kalons, args.sim, args.data = map(os.path.abspath, (args.kalo, args.kalons, args.sim, args.data))

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    failed = []
    for name in names:
        work = tempfile.mkdtemp(prefix="kalo-e2e-%s-" % name)
        began = time.monotonic()
        try:
            TESTS[name](Suite(args, work))
            print("ok   %s (%.1f s)" % (name, time.monotonic() - began))
        except Exception as error:  # report every failure, then go on with the next test
            failed.append(name)
            detail = str(error) if isinstance(error, Failure) else traceback.format_exc()
            print("FAIL %s (%.1f s): %s\n     work folder kept: %s" % (name, time.monotonic() - began, detail, work))
        finally:
            end_all()
            STARTED.clear()
        if name not in failed and not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
