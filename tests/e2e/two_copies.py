#!/usr/bin/env python3
"""Two copies of the game on one player's folder, as two real kalo-sim processes: started
together on a new folder, every start reaches the title and the folder holds whole copies
of the shipped files; in the interleavings that lost and mixed data (one copy's write held
up before its rename while the other reads and writes), every file is whole, the last key
set saved is the controls file and the best score is the higher one.

A write is held through the programs' KALO_FILE_HOLD socket: each copy tells the test the
moments a write may be held at ("write PATH" before the rename, "wait PATH" when the other
copy holds the folder's lock) and goes on when the test answers. Nothing is timed by the
test's clock: it waits for those moments and for the programs' ends.

Each test is a function marked @test; run one with --test NAME or all without.
"""

import argparse
import fcntl
import os
import queue
import shutil
import socket
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import e2e  # noqa: E402
from e2e import check, note  # noqa: E402

TESTS = {}
# How long a test waits for a moment that must come: only a failing test waits that long.
EVENT_WAIT = 60


def test(fn):
    TESTS[fn.__name__] = fn
    return fn


PLAYER_FILES = (["system/controls.txt", "system/sound.txt", "system/computer.txt"] +
                ["system/level0%d.txt" % n for n in range(1, 6)])
# What a start seeds: the files read before the first round (the controls, the sound switch,
# player 2's seat) and level 1's.
STARTED_FILES = PLAYER_FILES[:4]

# To the title, into the level select and into level 1's round: every player's file read.
TO_A_ROUND = ("wait 2\nkey Space\nwait 1\nshot title\nkey Enter\nwait 2\nshot levels\nkey Enter\nwait 0.5\nkey Space\n"
              "wait 3\nshot round\n")

# Level 1 with player 2 next to the wall, facing it: it crashes at its first step and player
# 1 wins six quick rounds. Player 2 turned up at the first round's start lives a few seconds
# more, so that match scores a little less.
QUICK_MATCH_LEVEL = b"arena01.bmp\r\n0\r\n1\r\n100\r\n110\r\n4\r\n307\r\n100\r\n"
MATCH = "key Space Enter\nwait 5\nkey Enter\nwait 0.5\n" + "key Space\nwait 0.5\n" * 60
LONGER_FIRST_ROUND = ("key Space Enter\nwait 5\nkey Enter\nwait 0.5\nkey Space\nwait 0.5\nkey Space\nwait 0.3\n"
                      "key w\nwait 0.2\n" + "key Space\nwait 0.5\n" * 80)

# Past the intro to the controls screen, where one set of keys is typed and saved.
def saving_keys(keys):
    return "wait 2.5\nkey Space\nwait 0.3\nkey Down Down\nkey Enter\nwait 2.2\nkey %s\nwait 3\n" % keys


def read(path):
    with open(path, "rb") as f:
        return f.read()


def folder_files(folder):
    return e2e.folder_files(folder) if os.path.isdir(folder) else {}


class Holds:
    """The test's end of KALO_FILE_HOLD: every moment a copy reports waits in a queue, its
    copy standing still, until the test lets it go."""

    def __init__(self, work):
        self.path = os.path.join(work, "hold.sock")
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen(16)
        self.moments = queue.Queue()
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            line = b""
            while not line.endswith(b"\n"):
                chunk = connection.recv(256)
                if not chunk:
                    break
                line += chunk
            moment, path, pid = line.decode().split()
            self.moments.put(Moment(moment, path, int(pid), connection))

    def next(self, what):
        try:
            return self.moments.get(timeout=EVENT_WAIT)
        except queue.Empty:
            raise e2e.Failure("no copy came to %s" % what)

    def until(self, wanted, what, let_go_others=True):
        """The first moment wanted(moment) takes; every other one is let go on its way."""
        while True:
            moment = self.next(what)
            if wanted(moment):
                return moment
            check(let_go_others, "came to %s before %s" % (moment, what))
            moment.let_go()

    def close(self):
        self.server.close()


class Moment:
    def __init__(self, moment, path, pid, connection):
        self.moment, self.path, self.pid, self.connection = moment, path, pid, connection

    def let_go(self):
        try:
            self.connection.sendall(b"go\n")
        except OSError:
            pass
        self.connection.close()

    def __repr__(self):
        return "%s %s (process %d)" % (self.moment, self.path, self.pid)


class Copy:
    """One kalo-sim on the shipped set and the shared player's folder."""

    def __init__(self, suite, name, script, user, holds=None):
        self.out = os.path.join(suite.work, name)
        os.makedirs(self.out)
        script_path = os.path.join(self.out, "script.kss")
        with open(script_path, "w") as f:
            f.write(script)
        env = dict(os.environ)
        env.pop("KALO_FILE_HOLD", None)
        if holds:
            env["KALO_FILE_HOLD"] = holds.path
        self.stdout = open(os.path.join(self.out, "log.txt"), "wb")
        self.stderr = open(os.path.join(self.out, "stderr.txt"), "wb")
        self.proc = e2e.start([suite.args.sim, "--data", suite.args.data, "--user", user, "--out", self.out,
                               "--max-seconds", "120", script_path], stdout=self.stdout, stderr=self.stderr, env=env)
        self.pid = self.proc.pid

    def finish(self):
        """Waits for the end; the exit status and the event log's texts."""
        try:
            status = self.proc.wait(timeout=EVENT_WAIT)
        except subprocess.TimeoutExpired:
            raise e2e.Failure("kalo-sim in %s did not end" % self.out)
        self.stdout.close()
        self.stderr.close()
        events = [line.partition(" ")[2] for line in read(os.path.join(self.out, "log.txt")).decode().splitlines()]
        return status, events

    def errors(self):
        return read(os.path.join(self.out, "stderr.txt")).decode()

    def shot(self, name):
        return read(os.path.join(self.out, name + ".bmp"))


class Suite:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.folders = 0

    def new_folder(self, files=None):
        """A player's folder that is not there yet, or one holding these files."""
        self.folders += 1
        folder = os.path.join(self.work, "player%d" % self.folders)
        if files:
            e2e.write_files(folder, files)
        return folder

    def alone(self, name, script, files=None):
        """One copy on a player's folder of its own: what a copy does when nobody shares it."""
        folder = self.new_folder(files)
        copy = Copy(self, name, script, folder)
        status, events = copy.finish()
        check(status == 0, "%s alone ended with %d: %s" % (name, status, copy.errors()))
        return copy, events, folder_files(folder)


def finish_all(holds, copies):
    """Waits for every copy's end, letting each moment they come to go on at once; their
    exit statuses and event logs."""
    ends = {}

    def finish(copy):
        try:
            ends[copy.pid] = copy.finish()
        except e2e.Failure as failure:
            ends[copy.pid] = failure
    waiters = [threading.Thread(target=finish, args=(copy,), daemon=True) for copy in copies]
    for waiter in waiters:
        waiter.start()
    while any(waiter.is_alive() for waiter in waiters):
        try:
            holds.moments.get(timeout=0.05).let_go()
        except queue.Empty:
            pass
    for copy in copies:
        if isinstance(ends[copy.pid], e2e.Failure):
            raise ends[copy.pid]
    return [ends[copy.pid] for copy in copies]


def shipped_player_files(data, paths):
    return {path: read(os.path.join(data, path)) for path in paths}


def check_whole_folder(folder, expected, what):
    files = folder_files(folder)
    check(files == expected, "%s: the player's folder holds %s, not %s" %
          (what, {k: v[:40] for k, v in files.items()}, {k: v[:40] for k, v in expected.items()}))


@test
def first_starts_together(suite):
    """Two copies started at the same moment on a new player's folder, 60 times: every start
    reaches the title, the level select and a round as a copy alone does, with the same
    events, and the folder holds the shipped player's files whole, nothing beside them."""
    reference, lone_events, lone_files = suite.alone("alone", TO_A_ROUND)
    check(sorted(lone_files) == sorted(STARTED_FILES), "a lone start made %s" % sorted(lone_files))
    pictures = {name: reference.shot(name) for name in ("title", "levels", "round")}
    for run in range(60):
        folder = suite.new_folder()
        copies = [Copy(suite, "run%d-%d" % (run, k), TO_A_ROUND, folder) for k in (1, 2)]
        for k, copy in enumerate(copies, 1):
            status, events = copy.finish()
            check(status == 0, "start %d of run %d ended with %d: %s; %s" % (k, run, status, events[-3:], copy.errors()))
            check(events == lone_events, "start %d of run %d: events %s" % (k, run, events))
            for name, picture in pictures.items():
                check(copy.shot(name) == picture, "start %d of run %d: the %s differs" % (k, run, name))
            shutil.rmtree(copy.out)
        check_whole_folder(folder, lone_files, "run %d" % run)
    note("120 starts, 60 pairs")


@test
def first_start_while_the_other_copies(suite):
    """The first start's copy from the shipped set held up before its rename: the other copy,
    started then, waits for it and copies nothing over it; both play as a copy alone does."""
    _, lone_events, lone_files = suite.alone("alone", TO_A_ROUND)
    holds = Holds(suite.work)
    try:
        folder = suite.new_folder()
        first = Copy(suite, "first", TO_A_ROUND, folder, holds)
        held = holds.until(lambda m: m.pid == first.pid and m.moment == "write", "the first copy's first write",
                           let_go_others=False)
        second = Copy(suite, "second", TO_A_ROUND, folder, holds)
        waiting = holds.until(lambda m: m.pid == second.pid, "the second copy's wait", let_go_others=False)
        check(waiting.moment == "wait" and waiting.path == held.path,
              "the second copy came to %s while the first held %s" % (waiting, held))
        held.let_go()
        waiting.let_go()
        for copy, (status, events) in zip((first, second), finish_all(holds, (first, second))):
            check(status == 0, "a copy ended with %d: %s" % (status, copy.errors()))
            check(events == lone_events, "events %s" % events)
        check_whole_folder(folder, lone_files, "after both")
    finally:
        holds.close()


def level_best(text):
    return float(text.split(b"\r\n")[1])


@test
def best_scores_of_two_copies(suite):
    """The best score in the interleaving that lowered it: one copy's new best held up before
    its rename, the other plays its whole match meanwhile (reading the old best) and comes to
    its results. It waits for the first copy's write, reads the best again and keeps its own
    only when it is higher: the file holds the higher score whole, the second copy's results
    say "new best" only when its score was kept, and the first copy's always."""
    with_level = {"system/level01.txt": QUICK_MATCH_LEVEL}
    scores = {}
    for name, script in (("high", MATCH), ("low", LONGER_FIRST_ROUND)):
        _, events, files = suite.alone(name + "-alone", script, with_level)
        check("write system/level01.txt" in events, "%s alone set no new best: %s" % (name, events))
        scores[name] = (script, files["system/level01.txt"])
    check(level_best(scores["high"][1]) > level_best(scores["low"][1]) > 0, "the two matches' scores: %s" % scores)
    note("the matches score %s and %s" % (level_best(scores["high"][1]), level_best(scores["low"][1])))
    for first_name, second_name in (("high", "low"), ("low", "high")):
        holds = Holds(suite.work)
        try:
            folder = suite.new_folder(with_level)
            first = Copy(suite, first_name + "-first", scores[first_name][0], folder, holds)
            held = holds.until(lambda m: m.pid == first.pid and m.path == "system/level01.txt",
                               "the first copy's new best")
            check(held.moment == "write", "the first copy came to %s" % held)
            second = Copy(suite, second_name + "-second", scores[second_name][0], folder, holds)
            waiting = holds.until(lambda m: m.pid == second.pid and m.path == "system/level01.txt",
                                  "the second copy's results")
            check(waiting.moment == "wait", "the second copy came to %s while the first held its write" % waiting)
            held.let_go()
            waiting.let_go()
            ends = dict(zip((first.pid, second.pid), finish_all(holds, (first, second))))
            higher = scores["high"][1]
            kept = read(os.path.join(folder, "system", "level01.txt"))
            check(kept == higher, "%s then %s: the level file holds %r, not %r" % (first_name, second_name, kept, higher))
            for copy, name in ((first, first_name), (second, second_name)):
                status, events = ends[copy.pid]
                check(status == 0, "%s ended with %d: %s" % (name, status, copy.errors()))
                kept_own = copy is first or name == "high"
                check(("write system/level01.txt" in events) == kept_own,
                      "%s: %s the best score: %s" % (name, "did not keep" if kept_own else "kept", events))
                results = [e for e in events if e.startswith("cue newhs.wav") or e.startswith("cue match.wav")]
                check(results == ["cue newhs.wav 22050" if kept_own else "cue match.wav 22050"],
                      "%s: the results played %s" % (name, results))
            check(sorted(folder_files(folder)) == sorted(STARTED_FILES), "beside the files: %s" %
                  sorted(folder_files(folder)))
        finally:
            holds.close()
            os.remove(holds.path)


@test
def key_sets_of_two_copies(suite):
    """The controls file in the interleaving that mixed it: one copy's new keys held up before
    their rename, the other copy saves its own set meanwhile. It waits for the first and then
    writes: the file is the second copy's set, whole, as a copy alone writes it."""
    sets = {"first": "I K J L 8 2 4 6", "second": "Q A O P T G F H"}
    alone = {name: suite.alone(name + "-alone", saving_keys(keys))[2]["system/controls.txt"]
             for name, keys in sets.items()}
    check(alone["first"] != alone["second"], "the two sets are written alike: %s" % alone)
    holds = Holds(suite.work)
    try:
        folder = suite.new_folder(shipped_player_files(suite.args.data, PLAYER_FILES[:3]))
        first = Copy(suite, "first", saving_keys(sets["first"]), folder, holds)
        held = holds.until(lambda m: m.pid == first.pid, "the first copy's new keys", let_go_others=False)
        check(held.moment == "write" and held.path == "system/controls.txt", "the first copy came to %s" % held)
        second = Copy(suite, "second", saving_keys(sets["second"]), folder, holds)
        waiting = holds.until(lambda m: m.pid == second.pid, "the second copy's new keys", let_go_others=False)
        check(waiting.moment == "wait" and waiting.path == "system/controls.txt",
              "the second copy came to %s while the first held its keys" % waiting)
        held.let_go()
        waiting.let_go()
        written = holds.until(lambda m: m.pid == second.pid, "the second copy's write", let_go_others=False)
        check(written.moment == "write" and written.path == "system/controls.txt", "then it came to %s" % written)
        check(read(os.path.join(folder, "system", "controls.txt")) == alone["first"],
              "the first copy's keys are not the file while the second's wait for their rename")
        written.let_go()
        for copy in (first, second):
            status, events = copy.finish()
            check(status == 0, "a copy ended with %d: %s" % (status, copy.errors()))
            check(events.count("write system/controls.txt") == 1, "events: %s" % events)
        check(read(os.path.join(folder, "system", "controls.txt")) == alone["second"],
              "the controls file holds %r" % read(os.path.join(folder, "system", "controls.txt")))
        check(sorted(folder_files(folder)) == sorted(PLAYER_FILES[:3]),
              "beside the files: %s" % sorted(folder_files(folder)))
    finally:
        holds.close()


@test
def a_copy_that_never_lets_go(suite):
    """Another copy holds the player's folder's lock and never lets it go (it hangs): the
    first start's copy from the shipped set waits a few seconds, then the game ends with the
    error report for a refused access (code 70), naming the folder another copy holds, and
    one line saying why, and the folder is as it was."""
    folder = suite.new_folder()
    os.makedirs(folder)
    with open(os.path.join(folder, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        before = folder_files(folder)
        copy = Copy(suite, "waiting", "wait 1\ntext report\nuntil-end\ntext report\n", folder)
        status, events = copy.finish()
        check(status == 1, "the copy ended with %d: %s" % (status, events))
        check("error 70" in events, "events: %s" % events)
        report = e2e.terminal_lines(read(os.path.join(copy.out, "report.txt")).decode("cp437").splitlines())
        expected = e2e.report_text("Error # 70 has occured.", [
            "Another copy of the game holds the folder: " + folder, "Close the other copy, then start the game again."])
        check(report == expected.splitlines(), "the report: %s" % report)
        errors = copy.errors().splitlines()
        check(len(errors) == 1 and folder in errors[0] and "another copy" in errors[0], "it said: %s" % errors)
        check(folder_files(folder) == before, "the folder changed: %s" % sorted(folder_files(folder)))
    note(errors[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--sim")
    parser.add_argument("--data")
    e2e.add_test_options(parser)
    args = parser.parse_args()
    if args.list:
        print("\n".join(TESTS))
        return 0
    if not (args.sim and args.data):
        parser.error("--sim and --data are needed")
    names = e2e.chosen_tests(parser, args, TESTS)
    args.sim, args.data = map(os.path.abspath, (args.sim, args.data))

    def run(fn, work):
        try:
            fn(Suite(args, work))
        finally:
            e2e.end_all()
    return e2e.run_tests(TESTS, names, "kalo-copies", run, args.keep)


if __name__ == "__main__":
    sys.exit(main())
