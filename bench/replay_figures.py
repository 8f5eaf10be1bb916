"""Benchmarks of recordings: kalo-sim replaying a whole match, and kalo replaying one in
the window at speed 8. The match is recorded on the simulated machine first: level 1 with
player 2 started at the top, running down into the wall, so player 1 wins every round (a
round of about ten seconds, six of them, then the results, the title and the quit)."""

import os
import shutil
import subprocess
import time

import e2e  # noqa: E402  (the end-to-end harness: X server, the game's logs)


def match_script():
    s = "wait 2\nkey Space\nwait 1\nkey Enter\nwait 2\nkey Enter\n"
    s += "wait 0.5\nkey Space\n" * 220
    return s + ("wait 1\nkey Esc\nwait 2\nkey Down Down Down Down\nwait 0.5\nkey Enter\nwait 1\nkey Down\n"
                "wait 0.5\nkey Enter\nwait 5\n")


def record_match(args, work):
    """A data set and the recording of a whole match on it; the recording's path."""
    data = os.path.join(work, "match-data")
    shutil.copytree(args.data, data)
    with open(os.path.join(data, "system", "level01.txt"), "wb") as f:
        f.write(b"arena01.bmp\r\n0\r\n4\r\n100\r\n110\r\n2\r\n277\r\n11\r\n")
    script = os.path.join(work, "match.kss")
    with open(script, "w") as f:
        f.write(match_script())
    recording = os.path.join(work, "match.vrp")
    out = os.path.join(work, "match-out")
    os.makedirs(out)
    subprocess.run([args.sim, "--data", data, "--out", out, "--record", recording, script], check=True,
                   stdout=subprocess.DEVNULL)
    return data, recording


def sim_replay_seconds(args, data, recording, out):
    began = time.monotonic()
    done = subprocess.run([args.sim, "--data", data, "--out", out, "--replay", recording], stdout=subprocess.DEVNULL)
    took = time.monotonic() - began
    return took if done.returncode == 0 else None


def window_replay_lag_ms(args, data, recording, work, run):
    """kalo replaying the match in the window at speed 8: how far, at worst, the machine's
    clock fell behind the (eight times faster) wall clock while the window showed, from the
    backend's trace; None when the replay did not end as recorded."""
    trace = os.path.join(work, "replay%d.trace" % run)
    env = dict(os.environ, KALO_TRACE=trace, SDL_DISKAUDIOFILE=os.devnull)
    done = subprocess.run([args.kalo, "--data", data, "--user", data, "--replay", recording, "--speed", "8"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    if done.returncode != 0:
        return None
    with open(trace) as f:
        lags = [int(line.split()[2]) for line in f if line.split()[1:2] == ["lag-max"]]
    return max(lags) / 1000 if lags else None


def measure(args, work, results):
    data, recording = record_match(args, work)
    out = os.path.join(work, "replay-out")
    os.makedirs(out)
    for _ in range(5):
        took = sim_replay_seconds(args, data, recording, out)
        if took is not None:
            results["sim_replay"].append(took * 1000)
    for run in range(args.runs):
        lag = window_replay_lag_ms(args, data, recording, work, run)
        if lag is not None:
            results["replay_lag"].append(lag)


def add_rows(table, results, tick_ms):
    table.add("kalo-sim --replay of a whole 6-win match (121 s of play)", results["sim_replay"], "ms",
              "under 500 ms", lambda median, values: max(values) < 500)
    table.add("kalo --replay --speed 8 of that match: the clock's worst lag", results["replay_lag"], "ms",
              "under a tick (%.1f ms)" % tick_ms, lambda median, values: max(values) < tick_ms)
