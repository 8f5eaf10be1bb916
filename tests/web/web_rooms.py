#!/usr/bin/env python3
"""Rooms on a relay across the page and the window: a kalo-relay on 127.0.0.1, headless
Chromium's page and a kalo-sim in one room, the page as the host and as the guest; spectators
(a page and a kalo-sim) watching from before the match begins. Every recording is the
players' (the line that names the side left out), and what the page shows at each shot's
machine time is kalo-sim's shot of that time, byte for byte.

The page's machine is held at each moment of its script (the page's hold), its keys typed
there through Chromium's input, as in the page's other tests; kalo-sim keeps to the page's
promises, not to a clock. The test's clock only bounds how long it waits for what must come.
A page whose match it waits for sleeps: the page's own count of its waits stays small.

Each test is a function marked @test; run one with --test NAME or all without.
"""

import argparse
import os
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)

import browser  # noqa: E402
import e2e  # noqa: E402
import web_test  # noqa: E402
from e2e import Failure, check, note  # noqa: E402

SKIP = 77
TESTS = {}
# How long a test waits for what must come: only a failing test waits that long.
PATIENCE = 90


def test(fn):
    TESTS[fn.__name__] = fn
    return fn


def micros(seconds):
    return int(round(seconds * 1e6))


# A short match: the host walks to level 1's round and steers; the guest steers its snake
# and pauses; both machines show the same pictures at the same machine times.
HOST_KEYS = [(0.0, ["Space", "Enter"]), (5.0, ["Enter"]), (5.5, ["Space"]), (8.5, ["Space"]), (9.5, ["Left"]),
             (11.5, ["Up"])]
GUEST_KEYS = [(9.8, ["Down"]), (10.6, ["Left"]), (12.0, ["Esc"]), (12.6, ["Esc"])]
SHOTS = [4.0, 9.0, 10.2, 11.0, 12.5, 13.9]
END = 14.0
SPEED = 2


def sim_script(keys):
    """kalo-sim's side: its keys, the shots, and the end."""
    lines = [(micros(t), "key " + " ".join(names)) for t, names in keys]
    lines += [(micros(t), "shot s%02d" % i) for i, t in enumerate(SHOTS)]
    return e2e.timed_script(lines + [(micros(END), "# the end")])


def without_side(text):
    """A recording without the line that names the side that made it."""
    return "\n".join(line for line in text.split("\n") if not line.startswith("side "))


class Relay:
    """kalo-relay on 127.0.0.1, on a port it picks."""

    def __init__(self, suite):
        self.out_path = os.path.join(suite.work, "relay.stdout")
        self.err_path = os.path.join(suite.work, "relay.stderr")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = e2e.start([suite.args.relay, "--port", "0", "--bind", "127.0.0.1"], stdout=out, stderr=err)
        first = wait_line(self.out_path, "listening on ", self.proc, "kalo-relay")
        self.port = int(first.split()[2])
        self.address = "127.0.0.1:%d" % self.port


def wait_line(path, prefix, proc, name):
    """The first line of the file that starts with prefix, once it is whole."""
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        for line in text.split("\n")[:-1]:
            if line.startswith(prefix):
                return line
        check(proc.poll() is None, "%s ended (%s) before it said '%s'" % (name, proc.poll(), prefix))
        time.sleep(0.02)
    raise Failure("%s never said '%s'" % (name, prefix))


class Sim:
    """One kalo-sim in a room: its folders, its process, its recording."""

    def __init__(self, suite, name, args, script_text=None):
        self.name = name
        self.data = suite.sims.data_copy()
        self.out = os.path.join(suite.work, name)
        os.makedirs(self.out)
        self.recording = os.path.join(suite.work, name + ".vrp")
        script = []
        if script_text is not None:
            script = [os.path.join(suite.work, name + ".kss")]
            with open(script[0], "w") as f:
                f.write(script_text)
        self.stdout_path = os.path.join(suite.work, name + ".stdout")
        self.stderr_path = os.path.join(suite.work, name + ".stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = e2e.start([suite.args.sim, "--data", self.data, "--out", self.out, "--max-seconds", "600",
                                   "--record", self.recording] + args + script, stdout=out, stderr=err)

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def code(self):
        return wait_line(self.stdout_path, "room ", self.proc, self.name).split()[1]

    def wait(self):
        try:
            status = self.proc.wait(timeout=PATIENCE)
        except Exception:
            raise Failure("%s did not end within %d s: %s" % (self.name, PATIENCE, self.stderr()))
        return status

    def recorded(self):
        with open(self.recording, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def picture(self, name):
        return e2e.SimRun(self.out, [], 0).picture(name)


class RoomPage(web_test.WebGame):
    """The page in a room: opened with the room's address, held at 0 when it plays."""

    def open_room(self, relay, query, held=True):
        self.page.navigate(self.suite.server.url("index.html?start=%s&speed=%d%s&relay=%s&%s" % (
            web_test.START, self.speed, "&hold=0" if held else "", relay, query)))
        self.wait("window.kalo && kalo.room && kalo.room.state !== 'none'", "the room's lobby")

    def room(self):
        return self.eval("kalo.room")

    def wait_room(self, expression, what):
        try:
            return self.wait(expression, what, timeout=PATIENCE)
        except Failure as failure:
            raise Failure("%s; the room: %s" % (failure, self.room()))

    def wait_playing(self):
        self.wait_room("kalo.state === 'running' || kalo.room.state === 'failed'", "the match to begin")
        check(self.eval("kalo.state") == "running", "the match did not begin on the page: %s" % self.room())

    def play(self, keys, during=()):
        """Holds at each key's and shot's time (keys typed there) and at the end; the
        pictures at the shots' times. during: (time, fn) to call while held there."""
        moments = sorted([(t, 0, names) for t, names in keys] + [(t, 1, "s%02d" % i) for i, t in enumerate(SHOTS)] +
                         [(t, 2, i) for i, (t, _) in enumerate(during)])
        pictures = {}
        for t, kind, value in moments:
            self.hold(t)
            if kind == 0:
                self.keys(value)
            elif kind == 1:
                pictures[value] = self.picture()
            else:
                during[value][1]()
        self.hold(END)
        return pictures

    def leave(self):
        """Leaves the match where the machine holds; the recording the page made of it."""
        self.eval("kalo.leave()")
        self.wait_room("kalo.room.state === 'over'", "the match's end")
        return self.recorded()

    def recorded(self):
        text = self.eval("kalo.recording()")
        check(text, "the page has no recording of the match: %s" % self.room())
        return text


def check_pictures(page_pictures, sim):
    for name, shown in sorted(page_pictures.items()):
        expected = sim.picture(name)
        if shown != expected:
            e2e.save_picture(os.path.join(sim.out, name + "-page.ppm"), shown)
        check(shown == expected, "shot %s: the page's picture is not %s's: %s" % (
            name, sim.name, e2e.describe(e2e.differing(shown, expected))))


def check_same(what, theirs, players):
    if without_side(theirs) == without_side(players):
        return
    a, b = without_side(theirs).split("\n"), without_side(players).split("\n")
    first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    raise Failure("%s is not the players' recording: line %d is %r, the players' %r" % (
        what, first + 1, a[first] if first < len(a) else None, b[first] if first < len(b) else None))


def check_keys_both_sides(recording):
    keys = [line for line in recording.split("\n") if line.startswith("key ")]
    check(len(keys) >= len(HOST_KEYS) + len(GUEST_KEYS),
          "the recording holds %d keys, fewer than both players typed" % len(keys))


@test
def page_hosts_a_kalo_sim_guest_with_spectators(suite):
    """The page hosts a room; a kalo-sim spectator and a spectator page come before the
    guest, a kalo-sim, joins by the room's code, and another spectator page comes in the
    middle of the match. The guest's shots are what the page showed at their times; the
    page's recording, the guest's and the three spectators' are one."""
    relay = Relay(suite)
    host = RoomPage(suite, speed=SPEED)
    host.open_room(relay.address, "host=1")
    code = host.wait_room("kalo.room.code", "the room's code")
    check(len(code) == 6, "the room's code is %r" % code)
    links = host.eval("[document.getElementById('join-link').href, document.getElementById('watch-link').href]")
    check("room=" + code in links[0] and "relay=" + relay.address.replace(":", "%3A") in links[0],
          "the link to send a friend is %s" % links[0])
    check("watch=" + code in links[1], "the link to watch is %s" % links[1])
    watcher = Sim(suite, "watcher", ["--watch", relay.address + "/" + code])
    host.wait_room("kalo.room.watchers >= 1", "the first spectator")
    watching = RoomPage(suite, speed=SPEED, chromium=suite.browser())
    watching.open_room(relay.address, "watch=" + code, held=False)
    host.wait_room("kalo.room.watchers >= 2", "the spectator page")
    guest = Sim(suite, "guest", ["--join-room", relay.address + "/" + code], sim_script(GUEST_KEYS))
    host.wait_playing()
    late = RoomPage(suite, speed=1, chromium=suite.browser())

    def late_comer():
        # It catches up at once: its machine gets ahead of its own page's clock, which a
        # machine kept to the page's clock (from its start) never does.
        late.open_room(relay.address, "watch=" + code, held=False)
        late.wait_room("kalo.state === 'running' && kalo.now() > 1000 * performance.now() + 1e6",
                       "the late spectator caught up with the match")

    pictures = host.play(HOST_KEYS, during=[(9.0, late_comer)])
    played = host.leave()
    check(guest.wait() == 0, "the guest ended with %s: %s" % (guest.proc.returncode, guest.stderr()))
    check(watcher.wait() == 0, "the kalo-sim spectator ended with %s: %s" % (watcher.proc.returncode,
                                                                            watcher.stderr()))
    watching.wait_room("kalo.room.state === 'over'", "the spectator page's end")
    check("side host" in played.split("\n"), "the page's recording does not say it is the host's")
    check_keys_both_sides(played)
    check_same("the guest's recording", guest.recorded(), played)
    check_same("the kalo-sim spectator's recording", watcher.recorded(), played)
    check_same("the spectator page's recording", watching.recorded(), played)
    late.wait_room("kalo.room.state === 'over'", "the late spectator page's end")
    check_same("the late spectator page's recording", late.recorded(), played)
    check_pictures(pictures, guest)


@test
def kalo_sim_hosts_a_page_guest_with_a_spectator_page(suite):
    """kalo-sim hosts a room and prints its code; a spectator page comes first, then the
    page joins by the link ?relay=…&room=CODE. The page's shots are the host's; the page's
    recording, the host's and the spectator page's are one."""
    relay = Relay(suite)
    host = Sim(suite, "host", ["--start", web_test.START, "--host-room", relay.address], sim_script(HOST_KEYS))
    code = host.code()
    watching = RoomPage(suite, speed=SPEED, chromium=suite.browser())
    watching.open_room(relay.address, "watch=" + code, held=False)
    watching.wait_room("kalo.room.state === 'lobby' && kalo.noticeText && kalo.noticeText.indexOf('Watching') === 0",
                       "the spectator in the room")
    guest = RoomPage(suite, speed=SPEED)
    guest.open_room(relay.address, "room=" + code.lower())
    guest.wait_playing()
    # The host stops for a while: the page runs to the host's promise and waits there,
    # sleeping until a message may have come (a few wakes a second), not looking again and
    # again (a 4 ms poll would wake 250 times a second).
    os.kill(host.proc.pid, signal.SIGSTOP)
    try:
        guest.eval("kalo.hold(%d)" % micros(3.0))
        guest.wait_room("(kalo.noticeText || '').indexOf('Waiting for the host') === 0", "the wait for the host")
        began, sleeps = time.monotonic(), guest.eval("kalo.sleeps")
        guest.wait_room("/Waiting for the host\u2026 [2-9] s/.test(kalo.noticeText || '')", "two seconds of waiting")
        waited, woke = time.monotonic() - began, guest.eval("kalo.sleeps") - sleeps
    finally:
        os.kill(host.proc.pid, signal.SIGCONT)
    note("the page woke %d times in %.1f s of waiting for the host" % (woke, waited))
    check(woke <= 20 * waited + 5, "the page woke %d times in %.1f s of waiting for the host" % (woke, waited))
    pictures = guest.play(GUEST_KEYS)
    check(host.wait() == 0, "the host ended with %s: %s" % (host.proc.returncode, host.stderr()))
    played = guest.leave()
    watching.wait_room("kalo.room.state === 'over'", "the spectator page's end")
    check("side guest" in played.split("\n"), "the page's recording does not say it is the guest's")
    check_keys_both_sides(played)
    check_same("the host's recording", host.recorded(), played)
    check_same("the spectator page's recording", watching.recorded(), played)
    check_pictures(pictures, host)


@test
def the_computer_plays_player_1_alike_on_the_page_and_on_kalo_sim(suite):
    """The host's page gives player 1 to the computer (?computer=1:hard): it plays on both
    machines from the host's start, its keys never travelling; the machines stay in step (their
    digests agree, or both would stop) and the recordings are one."""
    relay = Relay(suite)
    host = RoomPage(suite, speed=SPEED)
    host.open_room(relay.address, "host=1&computer=1:hard")
    code = host.wait_room("kalo.room.code", "the room's code")
    guest = Sim(suite, "guest", ["--join-room", relay.address + "/" + code], sim_script(GUEST_KEYS))
    host.wait_playing()
    pictures = host.play(HOST_KEYS)
    played = host.leave()
    check(guest.wait() == 0, "the guest ended with %s: %s" % (guest.proc.returncode, guest.stderr()))
    check("computer hard -" in played.split("\n"), "the start does not give player 1 to the computer: %s" %
          [line for line in played.split("\n") if line.startswith("computer")])
    check_same("the guest's recording", guest.recorded(), played)
    check_pictures(pictures, guest)


@test
def a_room_that_cannot_be_joined_says_so(suite):
    """A code no room has, a code that is no code (markup among them) and a relay's address
    that is none: the page says which, in its line, and plays nothing."""
    relay = Relay(suite)
    cases = [(relay.address, "room=BCDFGH", "no room has that code"),
             (relay.address, "room=12", "is no room code"),
             (relay.address, "watch=BCDFGH", "no room has that code"),
             # Markup in the code stays text on the page.
             (relay.address, "room=%3Cb%20id%3Dinjected%3EX%3C%2Fb%3E", "is no room code"),
             ("a%20b", "room=BCDFGH", "is none this page can reach")]
    for address, query, said in cases:
        page = RoomPage(suite)
        page.open_room(address, query)
        page.wait_room("kalo.room.state === 'failed'", "the refusal of %s" % query)
        line = page.status()
        check(said in line.lower(), "for %s the page says %r" % (query, line))
        check(page.eval("kalo.state") != "running", "the page plays after %s" % query)
        check(page.eval("document.querySelectorAll('#room-info *').length") == 0,
              "the code became markup on the page: %s" % page.eval("document.getElementById('room-info').innerHTML"))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--site")
    parser.add_argument("--built")
    parser.add_argument("--sim")
    parser.add_argument("--relay")
    parser.add_argument("--data")
    e2e.add_test_options(parser)
    args = parser.parse_args()
    if args.list:
        print("\n".join(TESTS))
        return 0
    if not (args.site and args.sim and args.data):
        parser.error("--site, --sim and --data are needed")
    if not args.relay:
        print("skipped: this build has no kalo-relay (Boost was missing)")
        return SKIP
    if not browser.find_chromium():
        print("skipped: chromium is not installed (scripts/install-deps.sh browser installs it)")
        return SKIP
    if args.built and not os.path.exists(args.built):
        print("skipped: the page was not built for this run (the test web.page_is_built builds it)")
        return SKIP
    if not all(os.path.exists(os.path.join(args.site, n)) for n in ("index.html", "index.js", "index.wasm")):
        print("skipped: no web build in %s (make web builds it)" % args.site)
        return SKIP
    names = e2e.chosen_tests(parser, args, TESTS)
    args.site, args.sim, args.data, args.relay = map(os.path.abspath, (args.site, args.sim, args.data, args.relay))

    def run(fn, work):
        suite = web_test.Suite(args, work)
        try:
            fn(suite)
        finally:
            suite.close()
            e2e.end_all()
    return e2e.run_tests(TESTS, names, "kalo-rooms", run, args.keep)


if __name__ == "__main__":
    sys.exit(main())
