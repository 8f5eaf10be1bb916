#!/usr/bin/env python3
"""The web page's benchmarks, run by bench/web on the page make web built, in headless
Chromium from 127.0.0.1: page load to the first frame, the size of the wasm and the data,
the machine clock's pacing in the page over a whole 99-second round, and the browser's CPU
on the title screen. Prints one table like bench/run's; a figure that misses its goal is
reported, never a failure.
"""

import argparse
import gzip
import os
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


def browser_cpu_seconds(chromium):
    """CPU time of every process of the browser (its session) so far."""
    total = 0
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == chromium.proc.pid:  # the session id
            total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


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


def title_cpu(server, seconds, results):
    chromium = browser.Chromium()
    try:
        page = chromium.page()
        page.navigate(server.url("index.html"))
        page.wait_for("window.kalo && kalo.state === 'running'", 10)
        time.sleep(1.0)
        page.key("Space")  # the intro's end, and the audio started
        time.sleep(2.0)
        before, began = browser_cpu_seconds(chromium), time.monotonic()
        time.sleep(seconds)
        results["title_cpu"].append((browser_cpu_seconds(chromium) - before) / (time.monotonic() - began) * 100)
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
        page.eval("""(() => { const FS = kalo.Module.FS, path = '/data/bmp/arena01.bmp';
            const data = FS.readFile(path), offset = data[10] | data[11] << 8 | data[12] << 16 | data[13] << 24;
            for (let i = offset; i < data.length; i++) if (data[i] === 3) data[i] = 0;
            FS.writeFile(path, data); })()""")

        def event(text):
            return "kalo.events.some(e => e.text.startsWith(%r))" % text
        page.wait_for(event("cue intro1.wav"), 10)
        for key, after in (("Space", 1.0), ("Enter", 2.5), ("Enter", 6.0), ("Space", 0)):
            page.key(key)
            time.sleep(after)
        if not page.wait_for(event("cue go.wav"), 10):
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
        results["late_ticks"].append(figures["lateTicks"])
    finally:
        chromium.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--site", required=True, help="the folder make web built")
    parser.add_argument("--runs", type=int, default=5, help="page loads for the first frame")
    parser.add_argument("--rounds", type=int, default=1, help="99-second rounds played")
    args = parser.parse_args()
    if not browser.find_chromium():
        print("bench: chromium is not installed (scripts/install-deps.sh browser)", file=sys.stderr)
        return 1
    results = {k: [] for k in ("first_frame", "first_text", "title_cpu", "round_seconds", "worst_lag", "late_ticks")}
    server = browser.Server(args.site)
    try:
        first_frames(server, args.runs, results)
        title_cpu(server, 3.0, results)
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
    table.add("  the most the machine clock fell behind the page's", results["worst_lag"], "ms",
              "under a tick (%.1f ms)" % TICK_MS, under(TICK_MS))
    table.add("  the round from the start signal to time-up, machine time", results["round_seconds"], "s", "(reported)")
    table.add("CPU of the browser on the title screen (% of one core)", results["title_cpu"], "%", "(reported)")
    table.print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
