#!/usr/bin/env python3
"""The benchmark suite's measurements, run by bench/run on a release build: the real kalo
played under a private X server (CPU on each screen, key press to the turn on screen, time
to the first frame, peak memory), the bench programs (step length on the real backend, a
99-second round on the simulated machine, the sound's start, Delay, the scaler) and
kalo-sim's peak memory. Prints one table: each figure as the median of several runs with
its spread, beside its goal. A figure that misses its goal is reported, never a failure.
"""

import argparse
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


# --- key press to the turn on screen ------------------------------------------------------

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


def measure_turns(game, p1, turns, settle=0.3):
    """Player 1 runs a staircase right and down; for each turn, the time from the key's
    press (sent through XTest) to the first window reading that shows the new direction's
    first pixel. Reads only the few window pixels where that pixel can appear."""
    xd = game.x_display
    width, height = game.geometry()
    view = e2e.fit_view(width, height)
    colour = bytes((p1[2], p1[1], p1[0]))  # as the X server holds it: blue, green, red
    codes = {"Right": xd.keycode("Right"), "Down": xd.keycode("Down")}
    times = []
    for _ in range(turns):
        picture, _ = game.grab().picture()
        path = trail_path(e2e.pixels_of(picture, p1), e2e.P1_START)
        (hx, hy), (px, py) = path[-1], path[-2]
        ahead = (hx - px, hy - py)
        key, side = ("Down", (0, 1)) if ahead == (1, 0) else ("Right", (1, 0))
        # The head goes on until the step that reads the key: the turn's first pixel lies
        # beside one of the next few pixels ahead.
        spots = [(hx + ahead[0] * k + side[0], hy + ahead[1] * k + side[1]) for k in range(0, 8)]
        centres = [window_centre(view, sx, sy) for sx, sy in spots]
        left, top = min(c[0] for c in centres), min(c[1] for c in centres)
        right, bottom = max(c[0] for c in centres), max(c[1] for c in centres)
        area = (left, top, right - left + 1, bottom - top + 1)
        offsets = [((cy - top) * area[2] + (cx - left)) * 4 for cx, cy in centres]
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
        times.append((shown - pressed) * 1000)
        time.sleep(settle)
    return times


# --- the runs -----------------------------------------------------------------------------

def play_runs(args, work, runs, cpu_window, results):
    """kalo played through the title, the level select, a round and the pause menu, with
    its CPU share measured on each; then key-to-turn times; then its peak memory."""
    harness = argparse.Namespace(kalo=args.kalo, kalons=args.kalo, sim=args.sim, data=args.data)
    suite = e2e.Suite(harness, work)
    p1 = palette_rgb(args.data, 1)
    for _ in range(runs):
        game = suite.game("kalo", env={"SDL_DISKAUDIOFILE": "/dev/null"})
        try:
            game.wait_window()
            game.key("space")
            game.wait_event("cue intro2.wav", timeout=10)
            time.sleep(1.0)
            results["title"].append(cpu_share(game.proc.pid, cpu_window))
            game.press("Return")
            time.sleep(2.5)  # the fade to the level select
            results["levels"].append(cpu_share(game.proc.pid, cpu_window))
            game.press("Return")
            game.press("space")  # cuts the start animation short
            time.sleep(3.0)  # the round screen fades in and waits for the start
            game.press("space")
            game.wait_event("cue go.wav")
            time.sleep(0.3)
            game.press("Right", "a")  # player 1 right, player 2 left: both have room
            time.sleep(0.3)
            results["round"].append(cpu_share(game.proc.pid, cpu_window))
            game.press("Escape")
            time.sleep(1.0)
            results["pause"].append(cpu_share(game.proc.pid, cpu_window))
            game.press("Escape")
            time.sleep(1.3)  # the colours come back
            results["turn"].extend(measure_turns(game, p1, 8))
            results["kalo_memory"].append(peak_memory_kib(game.proc.pid) / 1024)
        except e2e.Failure as failure:
            print("bench: a run of kalo failed: %s" % failure, file=sys.stderr)
        finally:
            game.close()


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
    args = parser.parse_args()
    args.kalo = os.path.join(args.build, "src", "tools", "kalo")
    args.sim = os.path.join(args.build, "src", "tools", "kalo-sim")
    args.data = os.path.join(args.build, "data")
    args.bench = os.path.join(args.build, "bench")

    signal.signal(signal.SIGTERM, e2e.on_signal)
    signal.signal(signal.SIGINT, e2e.on_signal)
    work = tempfile.mkdtemp(prefix="kalo-bench-")
    results = {k: [] for k in ("title", "levels", "round", "pause", "turn", "kalo_memory", "first_frame",
                               "switch_to_frame", "start_to_switch", "step_median", "step_worst", "sim_round",
                               "sim_memory", "sim_replay")}
    sound, delay, scale = "", [], {}
    try:
        xvfb = e2e.Xvfb()
        os.environ.update(DISPLAY=xvfb.display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="disk", KALO_NO_DIALOG="1")
        play_runs(args, work, args.runs, args.cpu_seconds, results)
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
    finally:
        e2e.end_all()
        shutil.rmtree(work, ignore_errors=True)

    table = Table()
    under = lambda goal: (lambda median, values: median < goal)  # noqa: E731
    table.add("CPU of kalo on the title screen (% of one core)", results["title"], "%", "under 3 %", under(3), 2)
    table.add("CPU of kalo in the level select", results["levels"], "%", "under 3 %", under(3), 2)
    table.add("CPU of kalo during a round", results["round"], "%", "under 3 %", under(3), 2)
    table.add("CPU of kalo in the pause menu", results["pause"], "%", "under 3 %", under(3), 2)
    table.add("step of a round on the real backend, median of each run", results["step_median"], "ms",
              "within 1 ms of %.2f ms" % TICK_MS, lambda m, v: abs(m - TICK_MS) <= 1, 2)
    table.add("step of a round on the real backend, worst of each run", results["step_worst"], "ms",
              "under 2 ticks (%.1f ms)" % (2 * TICK_MS), lambda m, v: max(v) < 2 * TICK_MS, 2)
    table.add("key press to the turn on screen (%d turns)" % len(results["turn"]), results["turn"], "ms",
              "at most a tick and a frame (%.1f ms)" % (TICK_MS + FRAME_MS), lambda m, v: max(v) <= TICK_MS + FRAME_MS)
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
    replay_figures.add_rows(table, results)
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
    print()
    table.print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
