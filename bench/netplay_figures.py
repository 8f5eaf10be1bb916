"""Benchmarks of a network match: two kalo windows (each on an X server of its own, the sound
card's output to SDL's disk driver, into /dev/null, whose cues the event log tells) play a
99-second round of level 1 without its wall (both snakes live until the clock runs out) in
lockstep through the tests' delaying proxy on 127.0.0.1, at round trips of 50 and 100 ms
with 10 ms of jitter each way. From each side's trace: how many frames it waited for the
other (each hold of a millisecond or more counts the frames it spans) and its longest wait;
the input delay chosen; the bytes a second each way through the proxy; each side's CPU and
wake-ups (its threads' context switches) over ten seconds of the round."""

import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "net"))

import e2e  # noqa: E402
from match_proxy import Proxy  # noqa: E402

FRAME_US = 1e6 / 70.086
ROUND_TRIPS = (50, 100)
JITTER_MS = 10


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


def switches(pid):
    """Context switches of every thread of a process so far: its wake-ups, near enough."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def holds(trace_path, first_us, last_us):
    """The waits a side's trace tells of between two machine times: (frames, longest ms)."""
    frames, longest = 0, 0.0
    with open(trace_path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[1] == "held":
                at = float(parts[0]) * 1e6
                held = int(parts[2])
                if first_us <= at <= last_us and held >= 1000:
                    frames += int(-(-held // FRAME_US))
                    longest = max(longest, held / 1000)
    return frames, longest


def one_match(args, work, round_trip):
    data = os.path.join(work, "net-data-%d" % round_trip)
    shutil.copytree(args.data, data)
    from measure import open_arena  # noqa: E402
    open_arena(data)
    sides = {}
    for name in ("host", "guest"):
        folder = os.path.join(work, "net-%s-%d" % (name, round_trip))
        shutil.copytree(data, folder)
        sides[name] = folder
    xvfbs = [e2e.Xvfb(), e2e.Xvfb()]
    procs, outs = {}, {}
    proxy = None
    try:
        def start(name, xvfb, extra):
            base = os.path.join(work, "net-%s-%d" % (name, round_trip))
            env = dict(os.environ, DISPLAY=xvfb.display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="disk",
                       SDL_DISKAUDIOFILE="/dev/null", KALO_NO_DIALOG="1",
                       KALO_TRACE=base + ".trace", KALO_EVENT_LOG=base + ".events")
            outs[name] = base
            with open(base + ".stdout", "wb") as out, open(base + ".stderr", "wb") as err:
                procs[name] = e2e.start([args.kalo, "--data", sides[name], "--user", sides[name]] + extra, env=env,
                                        stdout=out, stderr=err)

        def read(name, what):
            path = outs[name] + what
            return open(path, errors="replace").read() if os.path.exists(path) else ""

        def wait_for(condition, what, timeout=60):
            deadline = time.monotonic() + timeout
            while not condition():
                if time.monotonic() > deadline or any(p.poll() is not None for p in procs.values()):
                    raise e2e.Failure("waiting for %s: %s %s" % (what, read("host", ".stderr"), read("guest", ".stderr")))
                time.sleep(0.05)

        def events(name):
            return [line.split(" ", 1) for line in read(name, ".events").splitlines() if " " in line]

        def has(name, cue, count=1):
            return sum(1 for _, text in events(name) if text.startswith(cue)) >= count

        start("host", xvfbs[0], ["--host", "0"])
        wait_for(lambda: read("host", ".stdout").startswith("listening on ") and "\n" in read("host", ".stdout"),
                 "the host's port")
        proxy = Proxy(int(read("host", ".stdout").split()[2]), round_trip, JITTER_MS)
        start("guest", xvfbs[1], ["--join", "127.0.0.1:%d" % proxy.port])
        wait_for(lambda: "input delay" in read("guest", ".stderr"), "the match to start")

        x_env = dict(os.environ, DISPLAY=xvfbs[0].display)

        def key(*names):
            e2e.subprocess.run(["xdotool", "key", "--delay", "30", *names], env=x_env, timeout=10)

        wait_for(lambda: has("host", "mode graphics"), "the window")
        found = e2e.subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vornix"], env=x_env,
                                   capture_output=True, timeout=20).stdout.split()
        if found:
            e2e.subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], env=x_env, timeout=10)
        time.sleep(1)
        key("space", "Return")
        wait_for(lambda: has("host", "cue select.wav"), "the level select")
        time.sleep(4.5)
        key("Return")
        wait_for(lambda: has("host", "cue select.wav", 2), "level 1")
        while not has("host", "cue go.wav"):
            key("space")
            time.sleep(0.7)
        bytes_at, wall_at = dict(proxy.bytes), time.monotonic()
        # Ten seconds of the round, some way into it.
        time.sleep(20)
        cpu = {n: (cpu_seconds(p.pid), switches(p.pid), time.monotonic()) for n, p in procs.items()}
        time.sleep(10)
        for n, p in procs.items():
            c0, s0, t0 = cpu[n]
            c1, s1, t1 = cpu_seconds(p.pid), switches(p.pid), time.monotonic()
            cpu[n] = (100 * (c1 - c0) / (t1 - t0), (s1 - s0) / (t1 - t0))
        wait_for(lambda: has("host", "cue 1.wav"), "the round's end", timeout=150)
        wall = time.monotonic() - wall_at
        traffic = {k: (proxy.bytes[k] - bytes_at[k]) / wall for k in proxy.bytes}
        go_us = float([t for t, e in events("host") if e.startswith("cue go.wav")][0]) * 1e6
        end_us = float([t for t, e in events("host") if e.startswith("cue 1.wav")][0]) * 1e6
        figures = {"round_trip": round_trip, "frames": (end_us - go_us) / FRAME_US, "traffic": traffic}
        for name in ("host", "guest"):
            figures[name] = {"waits": holds(outs[name] + ".trace", go_us, end_us), "cpu": cpu[name]}
        delay = [l for l in read("host", ".stderr").splitlines() if "input delay" in l]
        figures["delay"] = delay[0].split("input delay ", 1)[1] if delay else "?"
        return figures
    finally:
        for p in procs.values():
            e2e.end(p)
        if proxy:
            proxy.close()
        for x in xvfbs:
            e2e.end(x.proc)


def measure(args, work, results):
    for round_trip in ROUND_TRIPS:
        try:
            results["net_%d" % round_trip] = one_match(args, work, round_trip)
        except e2e.Failure as failure:
            print("bench: the network match at %d ms failed: %s" % (round_trip, failure), file=sys.stderr)


def add_rows(table, results):
    for round_trip in ROUND_TRIPS:
        f = results.get("net_%d" % round_trip)
        if not f:
            continue
        frames = f["frames"]
        goal = "none" if round_trip == 50 else "under 1 % of the frames"
        for side in ("host", "guest"):
            waited, longest = f[side]["waits"]
            met = (lambda m, v: m == 0) if round_trip == 50 else (lambda m, v, n=frames: m < n / 100)
            table.add("%d ms round trip +-%d ms: frames the %s waited (of %.0f)" % (round_trip, JITTER_MS, side, frames),
                      [waited], "", goal, met, 0)
            table.add("  its longest wait", [longest], "ms", "(reported)", None)
        # "4 frames (57 ms), round trip 53 ms": the delay, and the round trip it was chosen by.
        chosen, _, measured = f["delay"].partition(", ")
        table.rows.append(("  the input delay chosen", chosen, measured, "(reported)", ""))
        for way, name in (("to_host", "guest to host"), ("to_guest", "host to guest")):
            table.add("  traffic, %s" % name, [f["traffic"][way] / 1024], "KiB/s", "under 2 KB/s",
                      lambda m, v: m * 1024 < 2000, 2)
        for side in ("host", "guest"):
            share, wakes = f[side]["cpu"]
            table.add("  CPU of the %s in the round (%% of one core)" % side, [share], "%", "under 1 %",
                      lambda m, v: m < 1, 2)
            table.add("  its wake-ups", [wakes], "/s", "(reported)", None, 0)
