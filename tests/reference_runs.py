#!/usr/bin/env python3
"""Reference runs: a fixed set of kalo-sim runs and mkdata outputs, written to a folder, and a
byte-for-byte comparison of two such folders.

A change that should change nothing the game does (a move of files, a new shape of the code)
records the runs before and after and compares them:

    python3 tests/reference_runs.py record --build build-before --out /tmp/ref-before
    python3 tests/reference_runs.py record --build build --out /tmp/ref-after
    python3 tests/reference_runs.py compare /tmp/ref-before /tmp/ref-after

Each run keeps kalo-sim's event log, its error output and status, its shots and text dumps,
its --audio WAVE when it takes one, and the player's files as the run left them. The runs go
through every screen (intro, title menu, quit box, level select, rounds, pause box, results,
controls, help, the error report), with and without sound, under other BLASTER settings,
random keys from fixed seeds, and a recording with its replay. mkdata's data set, --preview
and --icon are kept too.
"""

import argparse
import concurrent.futures
import filecmp
import os
import random
import shutil
import subprocess
import sys
import tempfile

# The game's keys the random runs press: both players' steering, the menus' keys, a few
# letters and the function keys the game ignores.
RANDOM_KEYS = ["Up", "Down", "Left", "Right", "w", "s", "a", "d", "W", "S", "A", "D", "Enter", "Esc",
               "Space", "Tab", "x", "F1", "Home", "1"]


def random_script(seed, seconds, shot_every):
    """Keys at random moments from a fixed seed, with a shot and a text dump now and then."""
    rng = random.Random(seed)
    lines = []
    t = 0.0
    next_shot = shot_every
    shot = 0
    while t < seconds:
        step = rng.choice([0.02, 0.05, 0.1, 0.3, 0.7, 1.5])
        lines.append("wait %.3f" % step)
        t += step
        keys = [rng.choice(RANDOM_KEYS) for _ in range(rng.choice([1, 1, 1, 2, 3]))]
        lines.append("key " + " ".join(keys))
        if t >= next_shot:
            lines.append("shot s%02d" % shot)
            if shot % 3 == 0:
                lines.append("text t%02d" % shot)
            shot += 1
            next_shot += shot_every
    lines.append("shot last")
    return "\n".join(lines) + "\n"


# The title menu's entries, from the top: start, practice, controls, help, quit.
INTRO_OVER = "wait 3\nkey Enter\nwait 1.5\n"

SCRIPTS = {
    "boot": "text boot0\nwait 0.3\ntext boot1\nwait 0.7\nshot intro1\nwait 1\nshot intro2\nwait 2\nshot intro3\n"
            "wait 4\nshot intro4\n",
    "title_menu": INTRO_OVER + "shot menu0\nkey Down\nwait 0.3\nshot menu1\nkey Down\nwait 0.3\nshot menu2\n"
                  "key Down Down\nwait 0.3\nshot menu4\nkey Down\nwait 0.3\nshot menu5\nkey Up Up Up Up Up\n"
                  "wait 0.3\nshot menu_top\nkey Esc\nwait 0.5\nshot menu_esc\n",
    "quit": INTRO_OVER + "key Down Down Down Down\nwait 0.3\nkey Enter\nwait 0.5\nshot box\nkey Down\nwait 0.2\nshot box_down\n"
            "key Up\nwait 0.2\nkey Enter\nwait 0.5\nshot stayed\nkey Enter\nwait 0.4\n"
            "key Down\nwait 0.1\nkey Enter\nwait 0.05\nshot fade1\nwait 0.05\nshot fade2\nuntil-end\ntext end\n",
    "quit_esc": INTRO_OVER + "key Down Down Down Down Enter\nwait 0.5\nkey Esc\nwait 0.5\nshot back\n",
    "level_select": INTRO_OVER + "key Enter\nwait 0.6\nshot select0\nkey Right\nwait 0.4\nshot select1\n"
                    "key Right Right Right Right Right\nwait 0.6\nshot select_end\nkey Left Left\nwait 0.4\n"
                    "shot select_back\nkey Esc\nwait 0.6\nshot title_again\n",
    "level_start": INTRO_OVER + "key Enter\nwait 0.6\nkey Right Right\nwait 0.3\nkey Enter\nwait 0.3\n"
                   "shot anim1\nwait 0.5\nshot anim2\nwait 1\nshot anim3\nwait 2\nshot ready\nkey Space\n"
                   "wait 0.5\nshot go\nwait 2\nshot run1\nwait 3\nshot run2\nwait 20\nshot run3\n",
    "match": INTRO_OVER + "key Enter\nwait 0.6\nkey Enter\nwait 0.2\nkey x\nwait 3\nkey Space\nwait 1\n"
             "key Up w\nwait 1.5\nkey Left a\nwait 2\nshot steer\nwait 0.5\nkey Down s\nwait 6\nshot crash\n"
             "wait 3\nkey Space\nwait 2\nshot after\nkey Space\nwait 3\nkey Space\nwait 2\nkey Right\n"
             "wait 8\nshot round2\nwait 30\nshot round2_late\nkey Space\nwait 5\nshot later\n",
    "full_round_timeout": INTRO_OVER + "key Enter\nwait 0.6\nkey Enter\nwait 0.2\nkey x\nwait 3\nkey Space\n"
                          "wait 1\nkey Up\nwait 0.4\nkey Right\nwait 0.4\nkey Down\nwait 0.4\nkey Left\n"
                          "wait 50\nshot half\nwait 60\nshot closing\nwait 10\nshot end\nkey Space\nwait 3\n"
                          "shot results\n",
    "pause": INTRO_OVER + "key Enter\nwait 0.6\nkey Enter\nwait 0.2\nkey x\nwait 3\nkey Space\nwait 2\n"
             "key Esc\nwait 0.5\nshot paused\nkey Down\nwait 0.3\nshot paused_quit\nkey Up\nwait 0.2\n"
             "key Enter\nwait 1\nshot resumed\nwait 1\nkey Esc\nwait 0.4\nkey Esc\nwait 1\nshot resumed2\n"
             "key Esc\nwait 0.4\nkey Down Enter\nwait 2\nshot left_match\n",
    "practice": INTRO_OVER + "key Down\nwait 0.2\nkey Enter\nwait 0.6\nshot select\nkey Enter\nwait 0.2\n"
                "key x\nwait 3\nshot ready\nkey Space\nwait 2\nkey Up\nwait 1\nkey Left\nwait 4\nshot mid\n"
                "wait 20\nshot late\nkey Esc\nwait 0.5\nkey Down Enter\nwait 2\nshot out\n",
    "controls_save": INTRO_OVER + "key Down Down\nwait 0.2\nkey Enter\nwait 0.8\nshot asked0\n"
                     "key i\nwait 0.3\nshot asked1\nkey k\nwait 0.3\nkey j\nwait 0.3\nkey l\nwait 0.3\n"
                     "shot asked4\nkey Up\nwait 0.3\nkey Down\nwait 0.3\nkey Left\nwait 0.3\nkey Right\n"
                     "wait 1\nshot saved\nwait 2\nshot after\nkey Up Up\nwait 0.3\nkey Enter\nwait 0.6\nkey Enter\nwait 0.2\n"
                     "key x\nwait 3\nkey Space\nwait 1\nkey i\nwait 2\nshot steered\n",
    "controls_clash": INTRO_OVER + "key Down Down\nwait 0.2\nkey Enter\nwait 0.8\nkey q\nwait 0.2\nkey q\n"
                      "wait 0.2\nkey e\nwait 0.2\nkey r\nwait 0.2\nkey t\nwait 0.2\nkey y\nwait 0.2\nkey u\n"
                      "wait 0.2\nkey o\nwait 0.5\nshot warned\nwait 2\nshot again\nkey Esc\nwait 1\n"
                      "shot left\n",
    "help": INTRO_OVER + "key Down Down Down\nwait 0.2\nkey Enter\nwait 0.5\nshot help0\nwait 1\nshot help1\n"
            "wait 2\nshot help2\nwait 3\nshot help3\nkey Enter\nwait 0.5\nshot help_enter\nkey Esc\n"
            "wait 1\nshot title\n",
    "results": INTRO_OVER + "key Enter\nwait 0.6\nkey Enter\nwait 0.2\nkey x\nwait 3\n"
               + "".join("key Space\nwait 1\nkey Up\nwait 0.3\nkey Left\nwait 12\nkey Space\nwait 3\n"
                         "key Space\nwait 3\n" for _ in range(7))
               + "shot late1\nkey Space\nwait 3\nshot late2\nkey Space\nwait 3\nshot late3\n",
    "limit": INTRO_OVER + "key Enter\nwait 30\nshot never\n",
}

RANDOM_RUNS = [(seed, seconds) for seed, seconds in ((1, 90), (2, 90), (3, 150), (4, 150), (5, 60),
                                                      (6, 200), (7, 120), (8, 120))]


def runs():
    """(name, kalo-sim options, script text, how the data set is changed) for every run."""
    out = []
    for name, script in SCRIPTS.items():
        if name != "limit":
            out.append((name, ["--audio", "audio.wav"], script, None))
    for name in ("boot", "match", "pause", "results", "controls_save"):
        out.append((name + "_nosound", ["--nosound"], SCRIPTS[name], None))
    out.append(("blaster_240", ["--env", "BLASTER=A240 I7 D3", "--audio", "audio.wav"], SCRIPTS["match"], None))
    out.append(("blaster_bad", ["--env", "BLASTER=A2X0", "--audio", "audio.wav"], SCRIPTS["level_start"], None))
    out.append(("start_late", ["--start", "23:59:58.5", "--audio", "audio.wav"], SCRIPTS["match"], None))
    out.append(("start_fraction", ["--start", "07:13:21.123456"], SCRIPTS["practice"], None))
    out.append(("time_limit", ["--max-seconds", "12"], SCRIPTS["limit"], None))
    out.append(("error_bitmap", [], INTRO_OVER + "key Enter\nuntil-end\ntext final\nshot final\n", "bmp"))
    out.append(("error_sprite", [], SCRIPTS["level_start"] + "until-end\ntext final\n", "sprite"))
    out.append(("error_level", [], SCRIPTS["level_start"] + "until-end\ntext final\n", "level"))
    out.append(("error_sound_nosound", ["--nosound"], SCRIPTS["boot"], "sound"))
    out.append(("error_sound", ["--max-seconds", "60"], INTRO_OVER + "key Enter\nuntil-end\ntext final\n", "sound"))
    for seed, seconds in RANDOM_RUNS:
        options = ["--audio", "audio.wav"] if seed % 2 else ["--nosound"]
        out.append(("random%d" % seed, options, random_script(seed, seconds, 4.0), None))
    return out


def damage(data, how):
    """Makes the data set fail in one place, for the error report's runs."""
    if how == "bmp":
        os.remove(os.path.join(data, "bmp", "levels.bmp"))
    elif how == "sprite":
        os.remove(os.path.join(data, "sprites", "0.awd"))
    elif how == "level":
        with open(os.path.join(data, "system", "level03.txt"), "w") as f:
            f.write("1,2\r\n")
    elif how == "sound":
        with open(os.path.join(data, "sounds", "select.wav"), "r+b") as f:
            f.truncate(3)


def run_sim(sim, data, out, work, name, options, script, how):
    folder = os.path.join(out, "sim", name)
    os.makedirs(folder)
    mine = os.path.join(work, name)
    shutil.copytree(data, mine)
    if how:
        damage(mine, how)
    script_path = os.path.join(work, name + ".script")
    with open(script_path, "w") as f:
        f.write(script)
    args = [sim, "--data", mine, "--out", os.path.join(folder, "shots")]
    args += [os.path.join(folder, o) if o == "audio.wav" else o for o in options]
    result = subprocess.run(args + [script_path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    with open(os.path.join(folder, "log.txt"), "wb") as f:
        f.write(result.stdout)
    with open(os.path.join(folder, "errors.txt"), "wb") as f:
        f.write(result.stderr.replace(mine.encode(), b"DATA").replace(work.encode(), b"WORK"))
    with open(os.path.join(folder, "status.txt"), "w") as f:
        f.write("%d\n" % result.returncode)
    shutil.copytree(os.path.join(mine, "system"), os.path.join(folder, "files"))
    return name


def record_replay(sim, data, out, work):
    """A session recorded on kalo-sim, then replayed with shots of its own."""
    folder = os.path.join(out, "sim", "record_replay")
    os.makedirs(folder)
    mine = os.path.join(work, "record_replay")
    shutil.copytree(data, mine)
    script_path = os.path.join(work, "record.script")
    with open(script_path, "w") as f:
        f.write(SCRIPTS["controls_save"] + "wait 2\nkey Esc\nwait 0.5\nkey Down Enter\nwait 3\n"
                "key Down Down Down Down\nwait 0.3\nkey Enter\nwait 0.5\nkey Down Enter\nuntil-end\n")
    recording = os.path.join(work, "session.rec")
    played = subprocess.run([sim, "--data", mine, "--out", os.path.join(folder, "played"), "--record", recording,
                             "--max-seconds", "600", script_path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    shots = os.path.join(work, "replay.script")
    with open(shots, "w") as f:
        f.write("wait 5\nshot r1\nwait 3\nshot r2\nwait 4\nshot r3\nuntil-end\nshot last\n")
    replayed = subprocess.run([sim, "--data", data, "--out", os.path.join(folder, "replayed"), "--replay",
                               recording, shots], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    for label, result in (("played", played), ("replayed", replayed)):
        with open(os.path.join(folder, label + "-log.txt"), "wb") as f:
            f.write(result.stdout)
        with open(os.path.join(folder, label + "-status.txt"), "w") as f:
            f.write("%d\n%s" % (result.returncode, result.stderr.decode(errors="replace").replace(work, "WORK")))
    shutil.copyfile(recording, os.path.join(folder, "session.rec"))
    shutil.copytree(os.path.join(mine, "system"), os.path.join(folder, "files"))
    return "record_replay"


def find(build, *names):
    for name in names:
        path = os.path.join(build, name)
        if os.path.exists(path):
            return path
    sys.exit("reference_runs: none of %s in %s" % (", ".join(names), build))


def record(build, out, jobs):
    # The programs sit in src/programs/ (mkdata in src/programs/mkdata/) or, in older builds, src/tools/.
    sim = find(build, "src/programs/kalo-sim", "src/tools/kalo-sim")
    mkdata = find(build, "src/programs/mkdata/mkdata", "src/tools/mkdata/mkdata")
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    # One fixed work folder: the error report names the folder of a file, so its path is part
    # of the runs' pictures and texts. Two records at once would share it: run one at a time.
    work = os.path.join(tempfile.gettempdir(), "vornix-reference-runs")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        data = os.path.join(out, "mkdata", "data")
        for label, option in (("data", None), ("preview", "--preview"), ("icon", "--icon")):
            target = os.path.join(out, "mkdata", label)
            subprocess.run([mkdata] + ([option] if option else []) + [target], check=True)
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = [pool.submit(run_sim, sim, data, out, work, *run) for run in runs()]
            futures.append(pool.submit(record_replay, sim, data, out, work))
            for future in concurrent.futures.as_completed(futures):
                future.result()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    count = sum(len(files) for _, _, files in os.walk(out))
    print("reference_runs: %d runs, %d files in %s" % (len(runs()) + 1, count, out))


def same(a, b):
    """Byte for byte; a recording's "build" line (the digest of the sources it was built from,
    which every change of a source changes) is left out."""
    if not a.endswith(".rec"):
        return filecmp.cmp(a, b, shallow=False)

    def without_build(path):
        with open(path, "rb") as f:
            return [line for line in f.read().split(b"\n") if not line.startswith(b"build ")]
    return without_build(a) == without_build(b)


def compare(first, second):
    """Every file of both folders, byte for byte; prints the differences, returns their number."""
    def listing(root):
        found = set()
        for folder, _, files in os.walk(root):
            for name in files:
                found.add(os.path.relpath(os.path.join(folder, name), root))
        return found

    a, b = listing(first), listing(second)
    faults = ["only in %s: %s" % (first, p) for p in sorted(a - b)]
    faults += ["only in %s: %s" % (second, p) for p in sorted(b - a)]
    for path in sorted(a & b):
        if not same(os.path.join(first, path), os.path.join(second, path)):
            faults.append("differs: " + path)
    for fault in faults:
        print(fault)
    print("reference_runs: %d files compared, %d differences" % (len(a | b), len(faults)))
    return len(faults)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    rec = commands.add_parser("record", help="run every reference run of a build into a folder")
    rec.add_argument("--build", required=True)
    rec.add_argument("--out", required=True)
    rec.add_argument("--jobs", type=int, default=6)
    cmp_ = commands.add_parser("compare", help="compare two recorded folders byte for byte")
    cmp_.add_argument("first")
    cmp_.add_argument("second")
    args = parser.parse_args()
    if args.command == "record":
        record(args.build, args.out, args.jobs)
        return 0
    return 1 if compare(args.first, args.second) else 0


if __name__ == "__main__":
    sys.exit(main())
