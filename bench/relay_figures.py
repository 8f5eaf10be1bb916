"""Benchmarks of kalo-relay (bench/relay_load): one relay process, rooms of two players who
each send a promise-sized message every frame (1/70.086 s), at each number of rooms of a
ladder up to 5,000 (10,000 players): the forwarding delay (median and 99th percentile, from
the sender's send to the other player's read), the relay's CPU and memory, what it passed on
a second, and what the load's own clients used. Also the kernel's own cost of one loopback
TCP message, the least a relay can pay per message it passes on. All on 127.0.0.1, each step
bounded in time (setting up, 2 s of warm-up, 5 s measured)."""

import os
import re
import subprocess
import sys

FRAME_HZ = 70.086
LADDER = (250, 500, 1000, 2000, 5000)


def run_load(args, rooms, threads):
    done = subprocess.run([os.path.join(args.bench, "relay_load"), "--relay", args.relay, "--rooms", str(rooms),
                           "--threads", str(threads), "--warmup", "2", "--seconds", "5"],
                          capture_output=True, text=True, timeout=180)
    if done.returncode != 0:
        print("bench: relay_load failed: %s" % done.stderr.strip(), file=sys.stderr)
        return None
    return {k: float(v) for k, v in re.findall(r"(\w+)=([\d.]+)", done.stdout)}


def measure(args, results, runs=2):
    args.relay = os.path.join(args.build, "src", "programs", "relay", "kalo-relay")
    # The load's clients cost about what the relay does: they get half the cores, at most 8.
    threads = max(2, min(8, (os.cpu_count() or 4) // 2))
    results["relay_threads"] = threads
    done = subprocess.run([os.path.join(args.bench, "relay_load"), "--floor"], capture_output=True, text=True,
                          timeout=60)
    floor = re.search(r"floor_us=([\d.]+)", done.stdout)
    results["relay_floor"] = [float(floor.group(1))] if floor else []
    for rooms in LADDER:
        results["relay_%d" % rooms] = [r for r in (run_load(args, rooms, threads) for _ in range(runs)) if r]
    with open("/proc/loadavg") as f:
        results["relay_loadavg"] = f.read().split()[0]


def add_rows(table, results):
    table.add("kernel's cost of one loopback TCP message, sent and received", results["relay_floor"], "us",
              "(reported: the least per message passed on)", None, 2)
    for rooms in LADDER:
        runs = results["relay_%d" % rooms]
        offered = rooms * 2 * FRAME_HZ
        last = rooms == LADDER[-1]
        table.add("relay, %d rooms (%d players, a promise a frame each): rooms held" % (rooms, 2 * rooms),
                  [r["paired"] for r in runs], "", "%d" % rooms, lambda m, v, n=rooms: min(v) >= n, 0)
        table.add("  median forwarding delay", [r["median_us"] / 1000 for r in runs], "ms",
                  "under 1 ms" if last else "(reported)", (lambda m, v: m < 1) if last else None, 2)
        table.add("  99th percentile", [r["p99_us"] / 1000 for r in runs], "ms", "(reported)", None, 2)
        # Under one core while keeping up: a relay at its limit passes on less than offered.
        keeps_up = all(r["messages_per_s"] >= 0.99 * offered for r in runs)
        table.add("  relay's CPU (% of one core)", [r["relay_cpu_pct"] for r in runs], "%",
                  "under one core, keeping up" if last else "(reported)",
                  (lambda m, v: m < 100 and keeps_up) if last else None)
        table.add("    of it in the kernel (sockets, loopback delivery)", [r["relay_kernel_share_pct"] for r in runs],
                  "%", "(reported)", None, 0)
        table.add("  messages passed on a second (%.0f offered)" % offered, [r["messages_per_s"] for r in runs], "/s",
                  "(reported)", None, 0)
        table.add("  relay's memory", [r["relay_rss_mib"] for r in runs], "MiB", "(reported)", None)
        table.add("  the load's own clients' CPU (%d threads)" % results["relay_threads"],
                  [r["load_cpu_pct"] for r in runs], "%", "(reported)", None)
