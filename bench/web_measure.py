#!/usr/bin/env python3
"""The web page's benchmarks, run by bench/web on the site make web built, in headless
Chromium from 127.0.0.1: page load to the first frame, the size of the wasm and the data,
the machine clock's pacing in the page over a whole 99-second round, and the browser's CPU
on the title, in a round and in a round whose tab is hidden (its processes by kind, each
screen measured for 20 s in several browsers). Prints one table like bench/run's; a figure
that misses its goal is reported, never a failure.
"""

import argparse
import collections
import gzip
import os
import re
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
sys.path.insert(0, HERE)
import browser  # noqa: E402
import measure  # noqa: E402  (the table, the open arena)

TICK_MS = measure.TICK_MS


def under(goal):
    return lambda median, values: max(values) < goal


def browser_processes(chromium):
    """The browser's processes (its session) by pid, each with its kind: browser, renderer,
    gpu-process, or utility/ and its service (AudioService, NetworkService …)."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) != chromium.proc.pid:  # the session id
                continue
            with open("/proc/%s/cmdline" % name) as f:
                command = f.read().replace("\0", " ")
        except OSError:
            continue
        kind = re.search(r"--type=(\S+)", command)
        service = re.search(r"--utility-sub-type=(\S+)", command)
        found[int(name)] = (kind.group(1) if kind else "browser") + ("/" + service.group(1).split(".")[-1] if service else "")
    return found


def cpu_by_kind(chromium, seconds):
    """Each kind of the browser's processes: its share of one core over the next seconds."""
    def sample():
        return {pid: (kind, measure.cpu_seconds(pid)) for pid, kind in browser_processes(chromium).items()
                if os.path.exists("/proc/%d" % pid)}
    before, began = sample(), time.monotonic()
    time.sleep(seconds)
    after, spent = sample(), time.monotonic() - began
    shares = {}
    for pid, (kind, cpu) in after.items():
        shares[kind] = shares.get(kind, 0) + (cpu - before.get(pid, (kind, 0))[1]) / spent * 100
    return shares


def first_frames(server, runs, results):
    for _ in range(runs):
        chromium = browser.Chromium()
        try:
            page = chromium.page()
            page.call("Network.enable")
            page.call("Network.setCacheDisabled", {"cacheDisabled": True})
            page.navigate(server.url("index.html"))
            shown = page.wait_for("window.kalo && kalo.firstPictureMs", 10)
            if shown:
                results["first_frame"].append(shown)
                results["first_text"].append(page.eval("kalo.firstTextMs"))
        finally:
            chromium.close()


OPEN_ARENA = """(() => { const FS = kalo.Module.FS, path = '/data/bmp/arena01.bmp';
    const data = FS.readFile(path), offset = data[10] | data[11] << 8 | data[12] << 16 | data[13] << 24;
    for (let i = offset; i < data.length; i++) if (data[i] === 3) data[i] = 0;
    FS.writeFile(path, data); })()"""


def event(text):
    return "kalo.events.some(e => e.text.startsWith(%r))" % text


def into_a_round(page):
    """From the start in real time to a round on level 1 (its wall taken out, so that the
    snakes run until the clock has run out); False when the round did not start."""
    page.eval(OPEN_ARENA)
    page.wait_for(event("cue intro1.wav"), 10)
    for key, after in (("Space", 1.0), ("Enter", 2.5), ("Enter", 6.0), ("Space", 0)):
        page.key(key)
        time.sleep(after)
    return bool(page.wait_for(event("cue go.wav"), 10))


def screen_cpu(server, seconds, results):
    """CPU of the browser's processes, and the game's wakes, over seconds: on the title
    (after the intro, sound started), in a round, and in that round with its tab hidden
    (another tab brought to the front)."""
    chromium = browser.Chromium()
    try:
        other = chromium.page()
        page = chromium.page(background=True)
        page.call("Page.bringToFront")
        page.navigate(server.url("index.html"))
        page.wait_for("window.kalo && kalo.state === 'running'", 10)
        page.wait_for(event("cue intro1.wav"), 10)
        time.sleep(1.0)
        page.key("Space")  # the intro's end, and the audio started
        time.sleep(3.0)

        def take(screen):
            sleeps = page.eval("kalo.sleeps")
            shares = cpu_by_kind(chromium, seconds)
            results[screen + "_wakes"].append((page.eval("kalo.sleeps") - sleeps) / seconds)
            results[screen + "_goal"].append(sum(v for k, v in shares.items()
                                                 if k in ("renderer", "gpu-process", "utility/AudioService")))
            results[screen + "_browser"].append(shares.get("browser", 0))
            results[screen + "_all"].append(sum(shares.values()))
        take("title")
        page.eval(OPEN_ARENA)
        for key, after in (("Enter", 2.5), ("Enter", 6.0), ("Space", 0)):
            page.key(key)
            time.sleep(after)
        if not page.wait_for(event("cue go.wav"), 10):
            print("bench: the round did not start", file=sys.stderr)
            return
        time.sleep(1.0)
        take("round")
        other.call("Page.bringToFront")
        page.wait_for("document.hidden", 5)
        time.sleep(1.0)
        take("hidden")
    finally:
        chromium.close()


def round_pacing(server, results):
    """A whole round on level 1 with its wall taken out (both snakes live until the clock
    runs out), played in real time; the pacer's figures from the start signal to time-up."""
    chromium = browser.Chromium()
    try:
        page = chromium.page()
        page.navigate(server.url("index.html"))
        page.wait_for("window.kalo && kalo.state === 'running'", 10)
        # The arena as measure.open_arena makes it, in the page's packaged data (in memory).
        if not into_a_round(page):
            print("bench: the round did not start", file=sys.stderr)
            return
        page.eval("kalo.pacing()")  # from the start signal on
        began = page.eval("kalo.events.find(e => e.text.startsWith('cue go.wav')).micros")
        if not page.wait_for(event("cue timeup.wav"), 150, every=0.5):
            print("bench: the round did not end", file=sys.stderr)
            return
        figures = page.eval("kalo.pacing()")
        ended = page.eval("kalo.events.find(e => e.text.startsWith('cue timeup.wav')).micros")
        results["round_seconds"].append((ended - began) / 1e6)
        results["worst_lag"].append(figures["worstLagMicros"] / 1000)
        results["worst_tick_lag"].append(figures["worstTickLagMicros"] / 1000)
        results["late_ticks"].append(figures["lateTicks"])
    finally:
        chromium.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--site", required=True, help="the folder make web built")
    parser.add_argument("--runs", type=int, default=5, help="page loads for the first frame")
    parser.add_argument("--rounds", type=int, default=1, help="99-second rounds played")
    parser.add_argument("--cpu-runs", type=int, default=3, help="browsers measured on each screen")
    parser.add_argument("--cpu-seconds", type=float, default=20, help="how long each screen is measured")
    args = parser.parse_args()
    if not browser.find_chromium():
        print("bench: chromium is not installed (scripts/install-deps.sh browser)", file=sys.stderr)
        return 1
    results = collections.defaultdict(list)
    server = browser.Server(args.site)
    try:
        first_frames(server, args.runs, results)
        for _ in range(args.cpu_runs):
            screen_cpu(server, args.cpu_seconds, results)
        for _ in range(args.rounds):
            round_pacing(server, results)
    finally:
        server.close()

    sizes = {n: os.path.getsize(os.path.join(args.site, n)) for n in ("index.wasm", "index.data", "index.js")}
    packed = {}
    for n in sizes:
        with open(os.path.join(args.site, n), "rb") as f:
            packed[n] = len(gzip.compress(f.read(), 6))
    mib = 1024 * 1024
    table = measure.Table()
    table.add("page load to the first graphics frame (127.0.0.1, no cache)", results["first_frame"], "ms",
              "under 1 s", under(1000))
    table.add("  of it: page load to the start-up's text screen", results["first_text"], "ms", "(reported)")
    table.add("index.wasm + index.data", [(sizes["index.wasm"] + sizes["index.data"]) / mib], "MiB", "under 5 MB",
              under(5e6 / mib), digits=2)
    for name in ("index.wasm", "index.data", "index.js"):
        table.add("  %s" % name, [sizes[name] / mib], "MiB", "(reported)", digits=2)
    table.add("  the three gzipped, as a server could send them", [sum(packed.values()) / mib], "MiB", "(reported)",
              digits=2)
    table.add("a 99-second round in the page: ticks reached a tick late", results["late_ticks"], "", "none",
              lambda median, values: max(values) == 0, digits=0)
    table.add("  the most a tick of the clock was reached after its time", results["worst_tick_lag"], "ms",
              "under a tick (%.1f ms)" % TICK_MS, under(TICK_MS))
    table.add("  the most the machine clock fell behind the page's at all", results["worst_lag"], "ms",
              "(reported)")
    table.add("  the round from the start signal to time-up, machine time", results["round_seconds"], "s", "(reported)")
    goals = {"title": 3.0, "round": 5.0, "hidden": None}
    names = {"title": "on the title (after the intro)", "round": "in a round", "hidden": "in a round, its tab hidden"}
    for screen in ("title", "round", "hidden"):
        goal = goals[screen]
        table.add("CPU %s: renderer + audio + GPU (%% of a core)" % names[screen], results[screen + "_goal"], "%",
                  "at most %.0f %%" % goal if goal else "(reported)", under(goal + 1e-9) if goal else None, digits=2)
        table.add("  the browser's own process", results[screen + "_browser"], "%", "(reported)", digits=2)
        table.add("  the whole browser", results[screen + "_all"], "%", "(reported)", digits=2)
        table.add("  the page's wakes a second", results[screen + "_wakes"], "", "(reported)")
    table.print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
