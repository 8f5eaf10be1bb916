#!/usr/bin/env python3
"""The benchmark suite's measurements, run by bench/run on a release build: the real kalo
played under a private X server (a fade-out against kalo-sim's in windows of two sizes and
on a host whose every core is busy, CPU on seven screens, a drawn pixel to the window, key
press to the turn on screen, time to the first frame, peak memory), the bench programs
(step length on the real backend, a 99-second round on the simulated machine, the sound's
start, Delay, the scaler), kalo-sim's peak memory and kalo-relay under load
(bench/relay_figures.py; `--only relay` measures that alone). Prints one table: each figure as the
median of several runs with its spread, beside its goal. A figure that misses its goal is
reported, never a failure.
"""

import argparse
import contextlib
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import e2e  # noqa: E402  (the end-to-end harness: X server, window pixels, the game's logs)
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

def cpu_seconds(pid):
    """CPU time of every thread of a process so far (the scheduler's nanosecond count)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


def cpu_share(pid, seconds):
    """The share of one core a process used over some seconds, in per cent."""
    a, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    b, t1 = cpu_seconds(pid), time.monotonic()
    return 100 * (b - a) / (t1 - t0)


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
    host's) to the first reading of that one window pixel that shows it."""
    xd = game.x_display
    view = e2e.fit_view(*game.geometry())
    colour = bytes((p1[2], p1[1], p1[0]))  # as the X server holds it: blue, green, red
    origin = clock_start(game)
    (x, y), ahead = head_of(game, p1)
    times = []
    for _ in range(count):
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
        times.append((machine - tick_before(game, machine)) / 1000)
    return times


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


def fade_run(args, work, size, busy):
    """One run of kalo that quits from the title menu in a window of the size (and with
    every core of the host kept busy by other processes, when busy): the goodbye's pause
    and fade-out (from its cue to the switch to text) by kalo's event log, and as the wall
    clock saw it, each against kalo-sim's given the same keys at the same machine times.
    Returns (machine difference, wall difference, kalo-sim's length), in milliseconds."""
    suite = harness_suite(args, work)
    screen = "%dx%dx24" % (max(1280, size[0] + 64), max(1024, size[1] + 64))
    game = suite.game("kalo", env={"SDL_DISKAUDIOFILE": "/dev/null"}, screen=screen)
    hogs = []
    try:
        game.wait_window()
        if size != (960, 720):
            game.x("xdotool", "windowsize", "--sync", game.window, str(size[0]), str(size[1]))
            game.wait_for(lambda: game.geometry() == size, "the window to become %dx%d" % size)
        game.key("space")
        game.wait_event("cue intro2.wav", timeout=10)
        if busy:
            hogs = [e2e.start(["sh", "-c", "while :; do :; done"], stdout=subprocess.DEVNULL)
                    for _ in range(os.cpu_count() or 1)]
            time.sleep(0.5)
        game.press(*QUIT_KEYS)
        time.sleep(0.3)
        game.press("Down", "Return")
        game.wait_exit(timeout=20)
    finally:
        for hog in hogs:
            e2e.end(hog)
        game.close()

    def length(events):
        cue = [t for t, e in events if e.startswith("cue gb.wav")][-1]
        text = [t for t, e in events if e == "mode text"][-1]
        return text - cue

    simulated = suite.replay(game).events
    real = game.machine_events()
    lags = dict(event_lags(game))
    wall = length(real) + lags["mode text"] - lags["cue gb.wav 22050"]
    return abs(length(real) - length(simulated)) / 1000, abs(wall - length(simulated)) / 1000, length(simulated) / 1000


def play_runs(args, work, runs, cpu_window, results):
    """kalo played through the title, the level select, a round and the pause menu, the
    help and the controls screens, with its CPU share measured on each; in the round the
    time from a drawn pixel to the window and key-to-turn times; then its peak memory."""
    suite = harness_suite(args, work)
    p1 = palette_rgb(args.data, 1)
    for _ in range(runs):
        with run_of(suite.game("kalo", env={"SDL_DISKAUDIOFILE": "/dev/null"}), "a run of kalo") as game:
            past_the_intro(game)
            time.sleep(1.0)
            results["title"].append(cpu_share(game.proc.pid, cpu_window))
            game.press("Return")
            time.sleep(1.0)  # the fades to the level select
            results["levels"].append(cpu_share(game.proc.pid, cpu_window))
            game.press("Return")
            game.press("space")  # cuts the start animation short
            time.sleep(1.5)  # the round screen fades in and waits for the start
            game.press("space")
            game.wait_event("cue go.wav")
            time.sleep(0.3)
            game.press("Right", "a")  # player 1 right, player 2 left: both have room
            time.sleep(0.3)
            results["round"].append(cpu_share(game.proc.pid, cpu_window))
            game.press("Escape")
            time.sleep(0.5)
            results["pause"].append(cpu_share(game.proc.pid, cpu_window))
            game.press("Escape")
            time.sleep(0.5)  # the colours come back
            results["draw"].extend(measure_draws(game, p1, 16))
            turns = measure_turns(game, p1, 8)
            results["turn"].extend((shown - pressed) * 1000 for pressed, shown, _ in turns)
            results["turn_parts"].extend(turn_parts(game, turns))
            results["kalo_memory"].append(peak_memory_kib(game.proc.pid) / 1024)
            # Out of the match, back to the title, then the help and the controls screens.
            game.press("Escape")
            time.sleep(0.3)
            game.press("Down", "Return")
            time.sleep(1.0)
            game.press("Escape")
            time.sleep(1.0)
            game.press("Down", "Down", "Down", "Return")
            time.sleep(1.5)
            results["help"].append(cpu_share(game.proc.pid, cpu_window))
            game.press("Escape")
            time.sleep(1.0)
            game.press("Up", "Return")
            time.sleep(1.0)
            results["controls"].append(cpu_share(game.proc.pid, cpu_window))


def quick_match(folder):
    """Level 1 with player 2 facing the wall beside it: player 2 crashes in every round's
    first step, and six rounds make a match."""
    with open(os.path.join(folder, "system", "level01.txt"), "wb") as f:
        f.write(b"arena01.bmp\r\n0\r\n1\r\n100\r\n110\r\n4\r\n307\r\n89\r\n")


def results_runs(args, work, runs, cpu_window, results):
    """kalo played through a match of six quick rounds to the results screen, whose CPU
    share is measured while its count-up and dots run."""
    suite = harness_suite(args, work)
    for _ in range(runs):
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
            results["results"].append(cpu_share(game.proc.pid, cpu_window))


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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="the release build folder")
    parser.add_argument("--runs", type=int, default=3, help="runs of kalo for the CPU and key figures")
    parser.add_argument("--cpu-seconds", type=float, default=2.5)
    parser.add_argument("--only", choices=("relay",), help="measure only kalo-relay under load")
    args = parser.parse_args()
    args.kalo = os.path.join(args.build, "src", "programs", "kalo")
    args.sim = os.path.join(args.build, "src", "programs", "kalo-sim")
    args.data = os.path.join(args.build, "data")
    args.bench = os.path.join(args.build, "bench")

    signal.signal(signal.SIGTERM, e2e.on_signal)
    signal.signal(signal.SIGINT, e2e.on_signal)
    if args.only == "relay":
        results = {}
        relay_figures.measure(args, results)
        table = Table()
        relay_figures.add_rows(table, results)
        print()
        table.print()
        return 0
    work = tempfile.mkdtemp(prefix="kalo-bench-")
    results = {k: [] for k in ("title", "levels", "round", "pause", "results", "help", "controls", "draw", "turn",
                               "turn_parts", "kalo_memory", "first_frame", "switch_to_frame", "start_to_switch",
                               "step_median", "step_worst", "sim_round", "sim_memory", "sim_replay", "replay_lag")}
    fades = {}
    sound, delay, scale = "", [], {}
    try:
        xvfb = e2e.Xvfb()
        os.environ.update(DISPLAY=xvfb.display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="disk", KALO_NO_DIALOG="1")
        for name, size, busy in (("960x720", (960, 720), False), ("2880x2160", (2880, 2160), False),
                                 ("960x720, every core busy", (960, 720), True)):
            fades[name] = []
            for _ in range(args.runs):
                try:
                    fades[name].append(fade_run(args, work, size, busy))
                except e2e.Failure as failure:
                    print("bench: a fade run (%s) failed: %s" % (name, failure), file=sys.stderr)
        play_runs(args, work, args.runs, args.cpu_seconds, results)
        results_runs(args, work, args.runs, args.cpu_seconds, results)
        first_frame_runs(args, work, 5, results)

        for _ in range(3):
            out = bench_program(args, "step_bench", args.data, "100")
            if out:
                results["step_median"].append(number(r"median_us=(\d+)", out) / 1000)
                results["step_worst"].append(number(r"max_us=(\d+)", out) / 1000)
        out = bench_program(args, "delay_bench", "50", "window")
        delay = [number(r"median_us=(\d+)", out), number(r"max_us=(\d+)", out)] if out else []
        out = bench_program(args, "scale_bench")
        scale = {size: number(size + r" median_us=(\d+)", out) for size in ("960x720", "1920x1080", "3840x2160")}
        sound = bench_program(args, "sound_bench")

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
            proc = subprocess.Popen([args.sim, "--data", round_data, "--out", work, script], stdout=subprocess.DEVNULL)
            _, status, usage = os.wait4(proc.pid, 0)  # the child's own peak, which wait() does not give
            proc.returncode = os.waitstatus_to_exitcode(status)
            results["sim_memory"].append(usage.ru_maxrss / 1024)
        replay_figures.measure(args, work, results)
        relay_figures.measure(args, results)
    finally:
        e2e.end_all()
        shutil.rmtree(work, ignore_errors=True)

    table = Table()
    under = lambda goal: (lambda median, values: median < goal)  # noqa: E731
    frame = lambda median, values: max(values) < FRAME_MS  # noqa: E731
    for name, runs in fades.items():
        table.add("fade-out against kalo-sim, event log (%s)" % name, [r[0] for r in runs], "ms",
                  "equal within a frame (%.1f ms)" % FRAME_MS, frame, 2)
        table.add("  the same, as the wall clock saw it", [r[1] for r in runs], "ms",
                  "equal within a frame (%.1f ms)" % FRAME_MS, frame, 2)
    lengths = [r[2] for runs in fades.values() for r in runs]
    table.add("  kalo-sim's goodbye: a 0.2 s pause (whole ticks) and the fade-out", lengths, "ms", "(reported)", None)
    for key, screen in (("title", "on the title screen (% of one core)"), ("levels", "in the level select"),
                        ("round", "during a round"), ("pause", "in the pause box"), ("results", "on the results screen"),
                        ("help", "on the help screen"), ("controls", "on the controls screen")):
        table.add("CPU of kalo " + screen, results[key], "%", "under 1 %", under(1), 2)
    table.add("step of a round on the real backend, median of each run", results["step_median"], "ms",
              "within 1 ms of %.2f ms" % TICK_MS, lambda m, v: abs(m - TICK_MS) <= 1, 2)
    table.add("step of a round on the real backend, worst of each run", results["step_worst"], "ms",
              "under 2 ticks (%.1f ms)" % (2 * TICK_MS), lambda m, v: max(v) < 2 * TICK_MS, 2)
    table.add("a pixel a step draws, to the window (%d steps)" % len(results["draw"]), results["draw"], "ms",
              "median under 8 ms (a frame at most)", lambda m, v: m < 8)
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
        med = start[1]
        table.rows.append(("StartTransfer to the first sample at the audio device (40 starts)", "%.1f ms" % med,
                           "%.1f to %.1f" % (start[0], start[2]), "under 15 ms", "yes" if start[2] < 15 else "NO"))
    else:
        table.add("StartTransfer to the first sample at the audio device", [], "ms", "under 15 ms")
    replay_figures.add_rows(table, results, TICK_MS)
    table.add("peak memory of kalo", results["kalo_memory"], "MiB", "(reported)", None)
    table.add("peak memory of kalo-sim (a whole round)", results["sim_memory"], "MiB", "(reported)", None)
    if None not in delay and delay:
        table.rows.append(("Delay (1), 0.1 s, returns after the clock's tick (50 calls)", "%.0f us" % delay[0],
                           "max %.0f" % delay[1],
                           "median within 1000 us", "yes" if delay[0] <= 1000 else "NO"))
    for size, value in scale.items():
        if value is not None:
            table.rows.append(("a fade frame scaled into a %s window" % size, "%.1f ms" % (value / 1000), "",
                               "under a frame (%.1f ms)" % FRAME_MS, "yes" if value / 1000 < FRAME_MS else "NO"))
    relay_figures.add_rows(table, results)
    print()
    table.print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
