#!/usr/bin/env python3
"""The benchmark suite's measurements, run by bench/run on a release build: the real kalo
played under a private X server (its wake-ups and CPU on every screen over 20 s, the host's
load beside them; a fade-out's frames in the window against kalo-sim's at the same machine
times, in windows of two sizes and on a host whose every core is busy; a drawn pixel to the
window at two sizes; key press to the turn on screen; time to the first frame; peak memory),
the bench programs (step length on the real backend, a 99-second round on the simulated
machine, the sound's start on a simulated device and on the real one, Delay, the scaler),
kalo-sim's own peak memory and kalo-relay under load (bench/relay_figures.py; `--only relay`
measures that alone, `--only game` all but that). Prints one table: each figure as the median of several runs with its
spread, beside its goal. A figure that misses its goal is reported, never a failure.
"""

import argparse
import collections
import contextlib
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import e2e  # noqa: E402  (the end-to-end harness: X server, window pixels, the game's logs)
import netplay_figures  # noqa: E402
import relay_figures  # noqa: E402
import replay_figures  # noqa: E402

TICK_MS = 65536 / 1193182 * 1000  # 54.925 ms
FRAME_MS = 1000 / 70.086


# --- figures ------------------------------------------------------------------------------

class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, values, unit, goal, met=None, digits=1):
        """A row: the median of values and their spread (min-max); met(median, values)
        tells whether the goal is reached."""
        if not values:
            self.rows.append((figure, "n/a", "", goal, "n/a"))
            return
        median = statistics.median(values)
        fmt = "%%.%df" % digits
        spread = (fmt + " to " + fmt) % (min(values), max(values)) if len(values) > 1 else ""
        verdict = "" if met is None else ("yes" if met(median, values) else "NO")
        self.rows.append((figure, (fmt + " %s") % (median, unit), spread, goal, verdict))

    def print(self):
        head = ("figure", "median", "spread (min to max)", "goal", "met")
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(5)]
        line = "| " + " | ".join("%-*s" % (widths[i], head[i]) for i in range(5)) + " |"
        print(line)
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for row in self.rows:
            print("| " + " | ".join("%-*s" % (widths[i], row[i]) for i in range(5)) + " |")


# --- processes ----------------------------------------------------------------------------

def thread_counts(pid):
    """Each thread of a process so far: {name: (context switches, CPU seconds)}, the switches
    voluntary and not (each a wake-up of the thread), the CPU from the scheduler's count."""
    out = {}
    for task in os.listdir("/proc/%d/task" % pid):
        base = "/proc/%d/task/%s/" % (pid, task)
        try:
            with open(base + "comm") as f:
                name = f.read().strip()
            switches = 0
            with open(base + "status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            with open(base + "schedstat") as f:
                cpu = int(f.read().split()[0]) / 1e9
        except (FileNotFoundError, ProcessLookupError):
            continue
        # The game's thread is the process's first, named as the program is.
        name = {"kalo": "game", "pad_bench": "game", "kalo-window": "window"}.get(name, name)
        if name.startswith("SDLAudio"):
            name = "audio"
        old = out.get(name, (0, 0.0))
        out[name] = (old[0] + switches, old[1] + cpu)
    return out


def quiet_figures(pid, seconds):
    """Over some seconds: the process's wake-ups a second (every thread's), its share of one
    core in per cent, the host's load average over the last minute at the end, and the
    wake-ups a second of each of its threads."""
    a, t0 = thread_counts(pid), time.monotonic()
    time.sleep(seconds)
    b, t1 = thread_counts(pid), time.monotonic()
    span = t1 - t0
    per = {name: (b[name][0] - a.get(name, (0, 0.0))[0]) / span for name in b}
    cpu = sum(b[name][1] - a.get(name, (0, 0.0))[1] for name in b)
    return sum(per.values()), 100 * cpu / span, os.getloadavg()[0], per


def peak_memory_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def palette_rgb(data, index):
    with open(os.path.join(data, "system", "kalo!.pal"), "rb") as f:
        pal = f.read()
    return bytes(((v & 63) << 2) | ((v & 63) >> 4) for v in pal[index * 3:index * 3 + 3])


# --- the machine's clock on the host's ------------------------------------------------------

def clock_start(game):
    """Where the machine's time 0 lies on the host's monotonic clock (time.monotonic)."""
    for line in game.read(game.trace_path).splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] == "clock-start":
            return float(parts[2])
    raise e2e.Failure("the trace has no clock-start line")


def tick_before(game, machine_us):
    """The machine time of the last tick of the clock of the day at or before a moment."""
    day = game.start_of_day()
    k = (day + machine_us) * 1193182 // (65536 * 1000000)
    return -(-k * 65536 * 1000000 // 1193182) - day


def frame_start_after(machine_us):
    """The machine time of the first frame start after a moment: the frame that shows what
    was drawn then."""
    k = machine_us * 70086 // 1000000000 + 1
    return -(-k * 1000000000 // 70086)


def event_lags(game):
    """(text, wall clock minus machine clock in microseconds) for each event, from the trace."""
    out = []
    for line in game.read(game.trace_path).splitlines():
        parts = line.split(" ", 3)
        if len(parts) == 4 and parts[1] == "lag":
            out.append((parts[3], int(parts[2])))
    return out


# --- a drawn pixel and a turn, to the window -------------------------------------------------

def trail_path(points, start):
    """The trail's pixels in order from its start (a trail is one unbranched path)."""
    path, seen = [start], {start}
    while True:
        x, y = path[-1]
        nxt = [p for p in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)) if p in points and p not in seen]
        if not nxt:
            return path
        path.append(nxt[0])
        seen.add(nxt[0])


def window_centre(view, px, py):
    x0, y0, w, h = view
    return x0 + ((2 * px + 1) * w) // (2 * e2e.WIDTH), y0 + ((2 * py + 1) * h) // (2 * e2e.HEIGHT)


def head_of(game, p1):
    picture, _ = game.grab().picture()
    path = trail_path(e2e.pixels_of(picture, p1), e2e.P1_START)
    (hx, hy), (px, py) = path[-1], path[-2]
    return (hx, hy), (hx - px, hy - py)


def measure_draws(game, p1, count):
    """Player 1 goes straight: for each of count steps, the time from the step that draws
    the head's next pixel (the tick it starts on, on the machine's clock, which keeps to the
    host's) to the first reading of that one window pixel that shows it, and from the frame
    start that shows it (the first after that tick). Pairs in milliseconds. The first step is
    left out: the X server is still busy with the reading of the whole window that found the
    head, which delays the window's own drawing."""
    xd = game.x_display
    view = e2e.fit_view(*game.geometry())
    colour = bytes((p1[2], p1[1], p1[0]))  # as the X server holds it: blue, green, red
    origin = clock_start(game)
    (x, y), ahead = head_of(game, p1)
    times = []
    for _ in range(count + 1):
        x, y = x + ahead[0], y + ahead[1]
        cx, cy = window_centre(view, x, y)
        began = time.monotonic()
        shown = None
        while time.monotonic() - began < 0.3:
            shot = xd.grab(game.window, (cx, cy, 1, 1))
            now = time.monotonic()
            if shot and shot.data[0:3] == colour:
                shown = now
                break
        if shown is None:
            break
        machine = int((shown - origin) * 1e6)
        tick = tick_before(game, machine)
        times.append(((machine - tick) / 1000, (machine - frame_start_after(tick)) / 1000))
    return times[1:]


def measure_turns(game, p1, turns, settle=0.3):
    """Player 1 runs a staircase right and down; for each turn, the key's press (sent
    through XTest) and the first window reading that shows the new direction's first
    pixel, both on the host's monotonic clock. Reads only the few window pixels where that
    pixel can appear."""
    xd = game.x_display
    width, height = game.geometry()
    view = e2e.fit_view(width, height)
    colour = bytes((p1[2], p1[1], p1[0]))
    codes = {"Right": xd.keycode("Right"), "Down": xd.keycode("Down")}
    out = []
    for _ in range(turns):
        (hx, hy), ahead = head_of(game, p1)
        key, side = ("Down", (0, 1)) if ahead == (1, 0) else ("Right", (1, 0))
        # The head goes on until the step that reads the key: the turn's first pixel lies
        # beside one of the next few pixels ahead.
        spots = [(hx + ahead[0] * k + side[0], hy + ahead[1] * k + side[1]) for k in range(0, 8)]
        centres = [window_centre(view, sx, sy) for sx, sy in spots]
        left, top = min(c[0] for c in centres), min(c[1] for c in centres)
        right, bottom = max(c[0] for c in centres), max(c[1] for c in centres)
        area = (left, top, right - left + 1, bottom - top + 1)
        offsets = [((cy - top) * area[2] + (cx - left)) * 4 for cx, cy in centres]
        keys_before = len(game.timed_keys())
        pressed = time.monotonic()
        xd.fake_key(codes[key], True)
        shown = None
        while time.monotonic() - pressed < 0.5:
            shot = xd.grab(game.window, area)
            now = time.monotonic()
            if shot and any(shot.data[o:o + 3] == colour for o in offsets):
                shown = now
                break
        xd.fake_key(codes[key], False)
        if shown is None:
            break  # the snake is not where it was thought to be; the turns so far count
        out.append((pressed, shown, keys_before))
        time.sleep(settle)
    return out


def turn_parts(game, turns):
    """Each turn's time split up: from the press to the key reaching the game's keyboard,
    from there to the step that draws the turn's first pixel (what the game's own rules
    add: the step reads keys as it starts and moves after that), and from that step to the
    window. In milliseconds."""
    origin = clock_start(game)
    keys = game.timed_keys()
    out = []
    for pressed, shown, index in turns:
        if index >= len(keys):
            continue
        arrived = keys[index][0]
        shown_us = int((shown - origin) * 1e6)
        drawn = tick_before(game, shown_us)
        out.append(((arrived - (pressed - origin) * 1e6) / 1000, (drawn - arrived) / 1000, (shown_us - drawn) / 1000))
    return out


# --- the runs -----------------------------------------------------------------------------

def harness_suite(args, work):
    """The end-to-end harness over the release build, one for the whole run."""
    if getattr(args, "suite", None) is None:
        harness = argparse.Namespace(kalo=args.kalo, kalons="", sim=args.sim, data=args.data)
        args.suite = e2e.Suite(harness, work)
    return args.suite


QUIT_KEYS = ("Down", "Down", "Down", "Down", "Return")


@contextlib.contextmanager
def run_of(game, what):
    """One run of kalo: a failure is reported (the figures so far count) and the game ends
    either way."""
    try:
        yield game
    except e2e.Failure as failure:
        print("bench: %s failed: %s" % (what, failure), file=sys.stderr)
    finally:
        game.close()


def past_the_intro(game):
    """The window open, the intro cut short, its last sound started: the title menu."""
    game.wait_window()
    game.key("space")
    game.wait_event("cue intro2.wav", timeout=10)


def resize(game, size):
    """The window made this size and put in the screen's corner, so all of it can be read."""
    game.x("xdotool", "windowsize", "--sync", game.window, str(size[0]), str(size[1]))
    game.x("xdotool", "windowmove", "--sync", game.window, "0", "0")
    game.wait_for(lambda: game.geometry() == size, "the window to become %dx%d" % size)


def brightest_pixel(picture):
    """The picture pixel (x, y) with the brightest component (the last of its kind): its
    colour steps down with every step of a fade, so each frame of one shows it anew."""
    best, at = -1, (0, 0)
    for i in range(0, len(picture), 3):
        v = max(picture[i:i + 3])
        if v >= best:
            best, at = v, ((i // 3) % e2e.WIDTH, (i // 3) // e2e.WIDTH)
    return at


def fade_run(args, work, size, busy, pixel):
    """One run of kalo that quits from the title menu in a window of the size (and with
    every core of the host kept busy by other processes, when busy): during the goodbye's
    pause and fade-out one window pixel is read as fast as the X server answers; then
    kalo-sim, given the keys kalo read at the machine times it read them, takes a shot at
    every frame start of the same stretch. Each colour the window showed names the frame of
    kalo-sim's that has it: the window's frames in order, the first and the last, and how
    long after its frame start each appeared. Returns a dict of those."""
    suite = harness_suite(args, work)
    screen = "%dx%dx24" % (max(1280, size[0] + 64), max(1024, size[1] + 64))
    game = suite.game("kalo", env={"SDL_DISKAUDIOFILE": "/dev/null"}, screen=screen)
    hogs = []
    seen = []  # (host's monotonic seconds, (r, g, b))
    try:
        game.wait_window()
        if size != (960, 720):
            resize(game, size)
        game.key("space")
        game.wait_event("cue intro2.wav", timeout=10)
        if busy:
            hogs = [e2e.start(["sh", "-c", "while :; do :; done"], stdout=subprocess.DEVNULL)
                    for _ in range(os.cpu_count() or 1)]
            time.sleep(0.5)
        game.press(*QUIT_KEYS)
        time.sleep(0.3)
        view = e2e.fit_view(*game.geometry())
        cx, cy = window_centre(view, *pixel)
        xd = game.x_display
        game.press("Down")
        game.key("Return")
        began = time.monotonic()
        while time.monotonic() - began < 3:
            shot = xd.grab(game.window, (cx, cy, 1, 1))
            now = time.monotonic()
            if shot is None:
                break
            rgb = (shot.data[2], shot.data[1], shot.data[0])
            if not seen or seen[-1][1] != rgb:
                seen.append((now, rgb))
        game.wait_exit(timeout=20)
    finally:
        for hog in hogs:
            e2e.end(hog)
        game.close()

    events = game.machine_events()
    cue = [t for t, e in events if e.startswith("cue gb.wav")][-1]
    text = [t for t, e in events if e == "mode text"][-1]
    frames = list(range(cue * 70086 // 1000000000 + 1, text * 70086 // 1000000000 + 1))
    starts = [-(-k * 1000000000 // 70086) for k in frames]
    simulated = suite.replay(game, shots=[("f%04d" % k, at) for k, at in zip(frames, starts)])
    at = (pixel[1] * e2e.WIDTH + pixel[0]) * 3
    colours = [tuple(simulated.picture("f%04d" % k)[at:at + 3]) for k in frames]
    # The fade's frames: from the first that differs from the picture before it to the last
    # before the switch to text (or the first black one).
    first = next(i for i, c in enumerate(colours) if c != colours[0])
    last = next((i for i in range(first, len(colours)) if colours[i] == (0, 0, 0)), len(colours) - 1)
    fade = {colours[i]: i for i in range(first, last + 1)}
    origin = clock_start(game)
    shown = []  # (kalo-sim's frame, ms after its frame start)
    for when, rgb in seen:
        if rgb in fade:
            i = fade[rgb]
            shown.append((i, (when - origin) * 1000 - starts[i] / 1000))
    order = [i for i, _ in shown]
    if os.environ.get("KALO_BENCH_DEBUG"):
        print("fade %s: kalo-sim %s; window %s" % (size, colours[first:last + 1], seen), file=sys.stderr)
    return {"frames": last - first + 1, "shown": len(set(order)), "in_order": order == sorted(order),
            "first": bool(order) and order[0] == first, "last": bool(order) and order[-1] == last,
            "after": [ms for _, ms in shown]}


def play_runs(args, work, runs, size, results, turns=True):
    """kalo played to a round in a window of the size: the time from a drawn pixel to the
    window, and from the frame start that shows it; in the usual window also the key-to-turn
    times, and kalo's peak memory at the end."""
    suite = harness_suite(args, work)
    p1 = palette_rgb(args.data, 1)
    screen = "%dx%dx24" % (max(1280, size[0] + 64), max(1024, size[1] + 64))
    name = "%dx%d" % size
    for _ in range(runs):
        with run_of(suite.game("kalo", env={"SDL_DISKAUDIOFILE": "/dev/null"}, screen=screen),
                    "a run of kalo") as game:
            game.wait_window()
            if size != (960, 720):
                resize(game, size)
            game.key("space")
            game.wait_event("cue intro2.wav", timeout=10)
            time.sleep(1.0)
            game.press("Return")
            time.sleep(1.0)  # the fades to the level select
            game.press("Return")
            game.press("space")  # cuts the start animation short
            time.sleep(1.5)  # the round screen fades in and waits for the start
            game.press("space")
            game.wait_event("cue go.wav")
            time.sleep(0.3)
            game.press("Right", "a")  # player 1 right, player 2 left: both have room
            time.sleep(0.3)
            results["draw " + name].extend(measure_draws(game, p1, 16))
            if turns:
                done = measure_turns(game, p1, 8)
                results["turn"].extend((shown - pressed) * 1000 for pressed, shown, _ in done)
                results["turn_parts"].extend(turn_parts(game, done))
                results["kalo_memory"].append(peak_memory_kib(game.proc.pid) / 1024)


def quick_match(folder):
    """Level 1 with player 2 facing the wall beside it: player 2 crashes in every round's
    first step, and six rounds make a match."""
    with open(os.path.join(folder, "system", "level01.txt"), "wb") as f:
        f.write(b"arena01.bmp\r\n0\r\n1\r\n100\r\n110\r\n4\r\n307\r\n89\r\n")


# The screens the wake-ups are counted on: the key of the figure, the screen, and its goal
# (still screens at most 30 a second, those whose picture moves every tick at most 60).
QUIET = [("intro", "the intro (moving)", 60), ("title", "the title menu", 30), ("quit", "the quit box", 30),
         ("help", "the help screen's demonstrations (moving)", 60), ("controls", "the controls screen (moving)", 60),
         ("levels", "the level select", 30), ("round", "a round, both snakes running spirals (moving)", 60),
         ("pause", "the pause box", 30), ("timeup", "the time-up picture", 30),
         ("results", "the results, counted up (its dots move)", 30), ("pad", "the title menu, a controller plugged in", 60)]


# A round's turns: both snakes run spirals of their own (arms of 12, 12, 24, 24, ... pixels),
# player 1 from (100, 110) upwards with the arrow keys, player 2 from (277, 89) downwards with
# W, A, S, D, for 20 s without meeting a trail, each other or the wall closing in. The step
# (counted from the round's first) before which each turn is pressed, and the keys.
SPIRAL = [(12, "Right a"), (24, "Down w"), (48, "Left d"), (72, "Up s"), (108, "Right a"), (144, "Down w"),
          (192, "Left d"), (240, "Up s"), (300, "Right a")]


def steer_spirals(game):
    """Presses the spirals' turns at their steps (from the start signal in the event log),
    on a thread of its own while the figures are taken."""
    go = game.event_times("cue go.wav")[-1]
    start = clock_start(game) + go

    def turns():
        for step, keys in SPIRAL:
            delay = start + (step - 0.5) * TICK_MS / 1000 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            game.key(*keys.split())

    thread = threading.Thread(target=turns, daemon=True)
    thread.start()
    return thread


def quiet_runs(args, work, runs, seconds, results):
    """Wake-ups and CPU on every screen, each over `seconds`, with sound on and SDL's disk
    driver for the audio device (its thread runs as a sound card's does): one run of kalo
    from the intro through the title menu, the quit box, the help and controls screens, the
    level select and a round in which both snakes run spirals (level 1 without its wall) with
    its pause box; one whose snakes run straight off the field, so they live until the clock
    runs out, to the time-up picture; one through a match of six quick rounds to the results,
    counted up; and the title menu of kalo with a controller plugged in (bench/pad_bench)."""
    suite = harness_suite(args, work)

    def measure(game, key):
        results["quiet " + key].append(quiet_figures(game.proc.pid, seconds))

    def to_the_round(game):
        game.press("Return")
        game.press("space")  # cuts the start animation short
        time.sleep(1.5)
        game.press("space")
        game.wait_event("cue go.wav")

    for _ in range(runs):
        with run_of(suite.game("kalo", env={"SDL_DISKAUDIOFILE": "/dev/null"}, prepare=open_arena),
                    "a run of kalo through the screens") as game:
            game.wait_window()
            time.sleep(1.0)  # the title fades in; the intro's sound plays
            measure(game, "intro")
            game.key("space")
            game.wait_event("cue intro2.wav", timeout=10)
            time.sleep(1.5)  # its sound, and the audio device's rest
            measure(game, "title")
            game.press("Down", "Down", "Down", "Down", "Return")
            time.sleep(1.5)
            measure(game, "quit")
            game.press("Escape")
            time.sleep(1.0)
            game.press("Up", "Return")
            time.sleep(2.0)  # the fades to the help screen
            measure(game, "help")
            game.press("Escape")
            time.sleep(2.0)
            game.press("Up", "Return")
            time.sleep(2.0)
            measure(game, "controls")
            game.press("Escape")
            time.sleep(2.0)
            game.press("Up", "Up", "Return")
            time.sleep(2.0)
            measure(game, "levels")
            to_the_round(game)
            steering = steer_spirals(game)
            time.sleep(0.3)
            measure(game, "round")
            steering.join()
            game.press("Escape")
            time.sleep(1.5)
            measure(game, "pause")
        with run_of(suite.game("kalo", env={"SDL_DISKAUDIOFILE": "/dev/null"}, prepare=open_arena),
                    "a run of kalo to the time-up picture") as game:
            past_the_intro(game)
            time.sleep(1.0)
            game.press("Return")
            time.sleep(1.5)
            to_the_round(game)
            game.wait_event("cue timeup.wav", timeout=130)
            time.sleep(2.0)
            measure(game, "timeup")
        with run_of(suite.game("kalo", env={"SDL_DISKAUDIOFILE": "/dev/null"}, prepare=quick_match),
                    "a run of kalo to the results") as game:
            past_the_intro(game)
            game.press("Return")
            time.sleep(1.0)
            game.press("Return")
            game.press("space")
            for rounds in range(1, 7):
                time.sleep(1.0)
                game.press("space")  # starts the round
                game.wait_event("cue dead.wav", count=rounds, timeout=10)
                time.sleep(0.4)
                game.press("space")  # cuts the time bonus short
                time.sleep(0.3)
                game.press("space")  # cuts the darkening short
            game.wait_for(lambda: game.event_times("cue match.wav") or game.event_times("cue newhs.wav"),
                          "the results screen", timeout=10)
            time.sleep(0.5)
            game.press("space")  # the count-up done at once
            game.wait_event("cue cashreg.wav")
            time.sleep(1.5)
            measure(game, "results")
        with run_of(suite.game("kalo", env={"SDL_DISKAUDIOFILE": "/dev/null"},
                               path=os.path.join(args.bench, "pad_bench")),
                    "a run of kalo with a controller") as game:
            past_the_intro(game)
            time.sleep(1.5)
            measure(game, "pad")


def first_frame_runs(args, work, runs, results):
    data = os.path.join(work, "first-frame-data")
    shutil.copytree(args.data, data)
    for run in range(runs):
        trace, events = os.path.join(work, "trace%d" % run), os.path.join(work, "events%d" % run)
        env = dict(os.environ, KALO_TRACE=trace, KALO_EVENT_LOG=events, SDL_DISKAUDIOFILE="/dev/null",
                   KALO_NO_DIALOG="1")
        began = time.monotonic()
        proc = e2e.start([args.kalo, "--data", data, "--user", data], cwd=work, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shown = None
        deadline = began + 10
        while shown is None and time.monotonic() < deadline:
            if os.path.exists(trace):
                with open(trace) as f:
                    for line in f:
                        parts = line.split()
                        if len(parts) == 3 and parts[1] == "first-frame":
                            shown = (float(parts[0]), float(parts[2]))
            time.sleep(0.005)
        e2e.end(proc)
        if shown is None:
            continue
        total = (shown[1] - began) * 1000
        results["first_frame"].append(total)
        with open(events) as f:
            switched = [float(line.split()[0]) for line in f if line.split()[1:] == ["mode", "graphics"]]
        if switched:
            window = (shown[0] - switched[0]) * 1000
            results["switch_to_frame"].append(window)
            results["start_to_switch"].append(total - window)


def bench_program(args, name, *argv, env=None, timeout=120):
    done = subprocess.run([os.path.join(args.bench, name)] + list(argv), capture_output=True, text=True,
                          env=env, timeout=timeout)
    if done.returncode != 0:
        print("bench: %s failed: %s" % (name, done.stderr.strip()), file=sys.stderr)
        return ""
    return done.stdout


def number(pattern, text):
    found = re.search(pattern, text)
    return float(found.group(1)) if found else None


def open_arena(folder):
    """Level 1's arena without its wall, so both snakes run off the screen and live until
    the clock runs out; the wall still closes in as in every round."""
    path = os.path.join(folder, "bmp", "arena01.bmp")
    with open(path, "rb") as f:
        data = bytearray(f.read())
    offset = int.from_bytes(data[10:14], "little")
    data[offset:] = data[offset:].replace(b"\x03", b"\x00")
    with open(path, "wb") as f:
        f.write(data)


def sim_peak_kib(args, round_data, script, work):
    """kalo-sim's own peak resident size over a whole round, as GNU time reports it for the
    program it runs (a child's rusage from a fork of this harness would hold the harness's
    pages too)."""
    done = subprocess.run(["/usr/bin/time", "-f", "%M", args.sim, "--data", round_data, "--out", work, script],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = done.stderr.strip().splitlines()
    return int(lines[-1]) if done.returncode == 0 and lines and lines[-1].isdigit() else None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="the release build folder")
    parser.add_argument("--runs", type=int, default=3, help="runs of kalo for the fade, pixel and key figures")
    parser.add_argument("--quiet-runs", type=int, default=1, help="runs of the wake-up figures (20 s a screen)")
    parser.add_argument("--quiet-seconds", type=float, default=20)
    parser.add_argument("--only", choices=("relay", "game", "netplay"),
                        help="measure only kalo-relay under load, only the game (all but the relay), or only a "
                        "network match")
    args = parser.parse_args()
    args.kalo = os.path.join(args.build, "src", "programs", "kalo")
    args.sim = os.path.join(args.build, "src", "programs", "kalo-sim")
    args.data = os.path.join(args.build, "data")
    args.bench = os.path.join(args.build, "bench")

    signal.signal(signal.SIGTERM, e2e.on_signal)
    signal.signal(signal.SIGINT, e2e.on_signal)
    if args.only == "netplay":
        work = tempfile.mkdtemp(prefix="kalo-bench-")
        try:
            results = {}
            netplay_figures.measure(args, work, results)
            table = Table()
            netplay_figures.add_rows(table, results)
            print()
            table.print()
        finally:
            e2e.end_all()
            shutil.rmtree(work, ignore_errors=True)
        return 0
    if args.only == "relay":
        results = {}
        relay_figures.measure(args, results)
        table = Table()
        relay_figures.add_rows(table, results)
        print()
        table.print()
        return 0
    work = tempfile.mkdtemp(prefix="kalo-bench-")
    results = collections.defaultdict(list)
    fades = {}
    sound, audio_start, delay, scale = "", "", [], {}
    load_before = os.getloadavg()
    began = time.strftime("%Y-%m-%d %H:%M")
    try:
        xvfb = e2e.Xvfb()
        os.environ.update(DISPLAY=xvfb.display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="disk", KALO_NO_DIALOG="1")
        quiet_runs(args, work, args.quiet_runs, args.quiet_seconds, results)
        # The picture the goodbye fades out: the quit box on the title menu, QUIT chosen.
        picture = harness_suite(args, work).sim_shot(
            "key Space\nwait 3\nkey Down Down Down Down Enter\nwait 1\nkey Down\nwait 0.5", "quit")
        pixel = brightest_pixel(picture)
        for name, size, busy in (("960x720", (960, 720), False), ("2880x2160", (2880, 2160), False),
                                 ("960x720, every core busy", (960, 720), True)):
            fades[name] = []
            for _ in range(args.runs):
                try:
                    fades[name].append(fade_run(args, work, size, busy, pixel))
                except (e2e.Failure, StopIteration) as failure:
                    print("bench: a fade run (%s) failed: %s" % (name, failure), file=sys.stderr)
        play_runs(args, work, args.runs, (960, 720), results)
        play_runs(args, work, args.runs, (2880, 2160), results, turns=False)
        first_frame_runs(args, work, 5, results)

        for _ in range(3):
            out = bench_program(args, "step_bench", args.data, "100")
            if out:
                results["step_mean"].append(number(r"mean_us=(\d+)", out) / 1000)
                results["step_least"].append(number(r"min_us=(\d+)", out) / 1000)
                results["step_worst"].append(number(r"max_us=(\d+)", out) / 1000)
        out = bench_program(args, "delay_bench", "50", "window")
        delay = [number(r" median_us=(\d+)", out), number(r" max_us=(\d+)", out),
                 number(r"frame_median_us=(\d+)", out), number(r"frame_max_us=(\d+)", out)] if out else []
        out = bench_program(args, "scale_bench")
        scale = {size: number(size + r" median_us=(\d+)", out) for size in ("960x720", "1920x1080", "3840x2160")}
        sound = bench_program(args, "sound_bench")
        audio_dir = os.path.join(work, "audio-start")
        os.makedirs(audio_dir)
        audio_start = bench_program(args, "audio_start_bench", audio_dir, "20",
                                    env=dict(os.environ, SDL_VIDEODRIVER="dummy"))

        # The simulated machine: a whole round, with no wall to end it early.
        round_data = os.path.join(work, "round-data")
        shutil.copytree(args.data, round_data)
        open_arena(round_data)
        for run in range(5):
            out_dir = os.path.join(work, "round-out%d" % run)
            os.makedirs(out_dir)
            out = bench_program(args, "round_bench", round_data, out_dir)
            if out:
                results["sim_round"].append(number(r"round_us=(\d+)", out) / 1000)
        script = os.path.join(work, "round.kss")
        with open(script, "w") as f:
            f.write("key Space Enter\nwait 5\nkey Enter\nwait 0.5\nkey Space\nwait 3\nkey Space\nwait 118\n")
        for run in range(3):
            peak = sim_peak_kib(args, round_data, script, work)
            if peak is not None:
                results["sim_memory"].append(peak / 1024)
        replay_figures.measure(args, work, results)
        netplay_figures.measure(args, work, results)
        if args.only != "game":
            relay_figures.measure(args, results)
    finally:
        e2e.end_all()
        shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()

    table = Table()
    under = lambda goal: (lambda median, values: median < goal)  # noqa: E731
    frame = lambda median, values: max(values) < FRAME_MS  # noqa: E731
    for key, screen, goal in QUIET:
        runs = results["quiet " + key]
        table.add("wake-ups a second: " + screen, [r[0] for r in runs], "/s", "at most %d" % goal,
                  lambda m, v, goal=goal: max(v) <= goal)
        table.add("  CPU of kalo the same %g s (%% of one core)" % args.quiet_seconds, [r[1] for r in runs], "%",
                  "(reported)", None, 2)
    table.add("  the host's load (1-minute average) as each was measured",
              [r[2] for key, _, _ in QUIET for r in results["quiet " + key]], "", "(reported)", None)
    for name, runs in fades.items():
        table.add("fade-out: kalo-sim's frames the window showed (%s)" % name,
                  [100 * r["shown"] / r["frames"] for r in runs], "%", "every one", lambda m, v: min(v) == 100)
        table.add("  in kalo-sim's order, its first and its last among them", [
            100.0 * (r["in_order"] and r["first"] and r["last"]) for r in runs], "%", "every run",
                  lambda m, v: min(v) == 100, 0)
        table.add("  each frame after its frame start", [ms for r in runs for ms in r["after"]], "ms",
                  "under a frame (%.1f ms)" % FRAME_MS, frame)
    lengths = [r["frames"] for runs in fades.values() for r in runs]
    table.add("  kalo-sim's frames in the fade-out", lengths, "", "(reported)", None, 0)
    for size in ("960x720", "2880x2160"):
        draws = results["draw " + size]
        table.add("a pixel a step draws, to the window (%s, %d steps)" % (size, len(draws)), [d[0] for d in draws],
                  "ms", "median within 1.5 ms of the VGA's 7.1", lambda m, v: abs(m - FRAME_MS / 2) <= 1.5)
        table.add("  after the frame start that shows it", [d[1] for d in draws], "ms",
                  "under a frame (%.1f ms)" % FRAME_MS, frame)
    table.add("step of a round on the real backend, mean of each run", results["step_mean"], "ms",
              "within 1 ms of %.2f ms" % TICK_MS, lambda m, v: abs(m - TICK_MS) <= 1, 2)
    table.add("  the shortest of each run (at its frame start: 3 frames, %.1f ms)" % (3 * FRAME_MS),
              results["step_least"], "ms", "(reported)", None, 2)
    table.add("  the longest of each run (4 frames, %.1f ms)" % (4 * FRAME_MS), results["step_worst"], "ms",
              "under 2 ticks (%.1f ms)" % (2 * TICK_MS), lambda m, v: max(v) < 2 * TICK_MS, 2)
    table.add("key press to the turn on screen (%d turns)" % len(results["turn"]), results["turn"], "ms", "(reported)", None)
    parts = results["turn_parts"]
    table.add("  of it: the press to the key in the game's keyboard", [p[0] for p in parts], "ms", "(reported)", None)
    table.add("  of it: the game's rules (the key to the step that draws the turn)", [p[1] for p in parts], "ms",
              "(1 to 2 ticks: %.0f to %.0f ms)" % (TICK_MS, 2 * TICK_MS), None)
    table.add("  of it: that step to the window", [p[2] for p in parts], "ms", "(a frame at most)", None)
    table.add("program start to the first graphics frame, less the 0.1 s pause", [t - 100 for t in results["first_frame"]],
              "ms", "under 100 ms", under(100))
    table.add("  of it: start to the switch to graphics (the pause included)", results["start_to_switch"], "ms",
              "(the pause ends on a tick: 55 to 110 ms)", None)
    table.add("  of it: the switch to graphics to the first frame shown", results["switch_to_frame"], "ms",
              "(reported)", None)
    table.add("a 99-second round on the simulated machine", results["sim_round"], "ms", "under 50 ms", under(50))
    start = [number(p, sound) for p in (r"min ([\d.]+) ms", r"median ([\d.]+) ms", r"max ([\d.]+) ms")]
    if None not in start:
        table.rows.append(("StartTransfer to the first sample, simulated device (40 starts)", "%.1f ms" % start[1],
                           "%.1f to %.1f" % (start[0], start[2]), "under 15 ms", "yes" if start[2] < 15 else "NO"))
    else:
        table.add("StartTransfer to the first sample, simulated device", [], "ms", "under 15 ms")
    for state, what in (("resting", "the device resting"), ("running", "the device running")):
        found = re.search(state + r": starts=(\d+) min_ms=([\d.]+) median_ms=([\d.]+) max_ms=([\d.]+)", audio_start)
        if found:
            low, med, high = (float(found.group(i)) for i in (2, 3, 4))
            table.rows.append(("  the real audio device (SDL's disk driver), %s (%s starts)" % (what, found.group(1)),
                               "%.2f ms" % med, "%.2f to %.2f" % (low, high), "under 15 ms",
                               "yes" if high < 15 else "NO"))
    replay_figures.add_rows(table, results, TICK_MS)
    table.add("peak memory of kalo", results["kalo_memory"], "MiB", "(reported)", None)
    table.add("peak memory of kalo-sim (a whole round, GNU time)", results["sim_memory"], "MiB", "(reported)", None)
    if None not in delay and delay:
        table.rows.append(("Delay (1), 0.1 s, returns after the frame start after the tick (50 calls)",
                           "%.0f us" % delay[2], "max %.0f" % delay[3], "median within 1000 us",
                           "yes" if delay[2] <= 1000 else "NO"))
        table.rows.append(("  after the clock's tick itself", "%.1f ms" % (delay[0] / 1000), "max %.1f" % (delay[1] / 1000),
                           "(up to a frame, %.1f ms)" % FRAME_MS, ""))
    for size, value in scale.items():
        if value is not None:
            table.rows.append(("a fade frame scaled into a %s window" % size, "%.1f ms" % (value / 1000), "",
                               "under a frame (%.1f ms)" % FRAME_MS, "yes" if value / 1000 < FRAME_MS else "NO"))
    netplay_figures.add_rows(table, results)
    if args.only != "game":
        relay_figures.add_rows(table, results)
    print()
    print("Measured %s on %s: %d cores; the host's load average (1, 5, 15 min) %.2f %.2f %.2f at the start, "
          "%.2f %.2f %.2f at the end." % ((began, os.uname().nodename, os.cpu_count() or 0) + load_before + load_after))
    print()
    table.print()
    print()
    print("Wake-ups a second by thread (the game's, the window's, the audio device's, the rest):")
    for key, screen, _ in QUIET:
        for wakes, _, _, per in results["quiet " + key]:
            others = sum(v for k, v in per.items() if k not in ("game", "window", "audio"))
            print("  %-45s %6.1f %6.1f %6.1f %6.1f" % (screen, per.get("game", 0), per.get("window", 0),
                                                        per.get("audio", 0), others))
    return 0


if __name__ == "__main__":
    sys.exit(main())
