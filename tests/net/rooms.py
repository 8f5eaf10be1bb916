#!/usr/bin/env python3
"""Matches in rooms on a relay, all on 127.0.0.1: a kalo-relay (port 0, its port read from
`listening on PORT`), a kalo-sim host that opens a room and prints `room CODE`, a kalo-sim
guest that joins it through our delaying proxy, and kalo-sim spectators, one there from the
start and one that comes in the middle of the round. Both players' recordings are the same
but for the line that names the side, both replay exactly, and each spectator's recording is
the players' (a spectator's names no side), its events theirs, its shots theirs.

What goes wrong ends in one line and a documented status, never a hang: a code that is none
(status 2), a room that is not there or is full, a relay that is not there (status 1), and a
relay that goes away in the middle (the players play on alone, the spectators stop where both
players had promised).

Nothing is timed by the test's clock: the test waits on the programs' lines. Each test is a
function marked @test; run one with --test NAME.
"""

import os
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import e2e  # noqa: E402
from e2e import check, note  # noqa: E402
from match_proxy import Proxy  # noqa: E402
import netplay  # noqa: E402
from netplay import GUEST_KEYS, HOST_KEYS, MATCH_END, PATIENCE, SHOTS, check_exact, png, recording_lines  # noqa: E402

TESTS = {}


def test(fn):
    TESTS[fn.__name__] = fn
    return fn


def wait_for(what, condition, proc=None, why=lambda: ""):
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        if proc is not None and proc.poll() is not None:
            raise e2e.Failure("ended (%s) before %s: %s" % (proc.poll(), what, why()))
        time.sleep(0.02)
    raise e2e.Failure("never %s: %s" % (what, why()))


class Relay:
    """A kalo-relay on 127.0.0.1, on a free port."""

    def __init__(self, suite):
        self.out_path = os.path.join(suite.work, "relay.out")
        self.err_path = os.path.join(suite.work, "relay.err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = e2e.start([suite.args.relay, "--port", "0", "--bind", "127.0.0.1"], stdout=out, stderr=err)

        def port():
            with open(self.out_path) as f:
                first = f.readline()
            return first.endswith("\n") and first.startswith("listening on ") and int(first.split()[2])
        self.port = wait_for("said it listens", port, self.proc, lambda: open(self.err_path).read())

    def address(self, code=None):
        return "127.0.0.1:%d" % self.port + ("/" + code if code else "")


class RoomSim(netplay.Sim):
    """One kalo-sim in a room: a player with its script, or a spectator with or without one."""

    def __init__(self, suite, name, args, script_text=None, data=None):
        self.name = name
        self.data = data or suite.data_copy()
        self.out = os.path.join(suite.work, name)
        os.makedirs(self.out)
        self.recording = os.path.join(suite.work, name + ".vrp")
        scripts = []
        if script_text is not None:
            self.script = os.path.join(suite.work, name + ".kss")
            with open(self.script, "w") as f:
                f.write(script_text)
            scripts = [self.script]
        self.stdout_path = os.path.join(suite.work, name + ".stdout")
        self.stderr_path = os.path.join(suite.work, name + ".stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = e2e.start([suite.args.sim, "--data", self.data, "--out", self.out, "--max-seconds", "600",
                                   "--record", self.recording] + args + scripts, stdout=out, stderr=err)

    def code(self):
        """The room's code, from the host's first line."""
        def first():
            text = self.stdout()
            line = text.split("\n", 1)[0]
            return "\n" in text and line.startswith("room ") and line.split()[1]
        code = wait_for("said its room", first, self.proc, self.stderr)
        check(len(code) == 6 and code.isalpha() and code.isupper(), "the room's code is %r" % code)
        return code

    def events(self):
        """The event log, the line that names the room left out."""
        return [line for line in self.stdout().splitlines() if not line.startswith("room ")]

    def wait_said(self, text):
        wait_for("said '%s'" % text, lambda: self.said(text), self.proc, self.stderr)


def without_side(lines):
    return [line for line in lines if not line.startswith("side ")]


def check_watched(host, spectator, shots=()):
    """The spectator ended as the players did; its recording is theirs but for the side, its
    events theirs, and its shots theirs."""
    check(spectator.status == host.status, "%s ended with %s, the host with %s: %s" %
          (spectator.name, spectator.status, host.status, spectator.stderr()))
    theirs, ours = without_side(recording_lines(host.recording)), recording_lines(spectator.recording)
    check(not any(line.startswith("side ") for line in ours), "%s's recording names a side" % spectator.name)
    if theirs != ours:
        n = next((i for i, (a, b) in enumerate(zip(theirs, ours)) if a != b), min(len(theirs), len(ours)))
        raise e2e.Failure("%s's recording differs from the players' from line %d: players %r, %s %r" %
                          (spectator.name, n + 1, theirs[n:n + 2], spectator.name, ours[n:n + 2]))
    check(spectator.events() == host.events(), "%s logged other events: %s, the host %s" %
          (spectator.name, spectator.events(), host.events()))
    for shot in (line for _, line in shots):
        check(png(spectator.out, shot) == png(host.out, shot), "%s's %s differs from the host's" %
              (spectator.name, shot[5:]))


def watch_script():
    """A spectator's script: the players' shots, no keys."""
    return netplay.script(SHOTS, MATCH_END)


def room_match(suite, relay, round_trip, jitter):
    """A host in a room, a spectator from the start, a guest through the proxy, and a
    spectator that comes once the round has begun. Returns them all, ended."""
    host = RoomSim(suite, "host", ["--host-room", relay.address()], netplay.script(HOST_KEYS + SHOTS, MATCH_END))
    code = host.code()
    early = RoomSim(suite, "early", ["--watch", relay.address(code)], watch_script())
    early.wait_said("waiting for the match to begin")
    proxy = Proxy(relay.port, round_trip, jitter)
    try:
        guest = RoomSim(suite, "guest", ["--join-room", "127.0.0.1:%d/%s" % (proxy.port, code)],
                        netplay.script(GUEST_KEYS + SHOTS, MATCH_END))
        host.wait_event("cue go.wav")
        late = RoomSim(suite, "late", ["--watch", relay.address(code)])
        for side in (host, guest, early, late):
            side.status = side.wait()
    finally:
        proxy.close()
    return host, guest, early, late


def through_proxy_at(round_trip):
    def run(suite):
        relay = Relay(suite)
        host, guest, early, late = room_match(suite, relay, round_trip, 10)
        check_exact(suite, host, guest)
        check_watched(host, early, SHOTS)
        check_watched(host, late)
        check(host.said("1 spectator watches") and host.said("2 spectators watch"),
              "the host was not told of its spectators: %s" % host.stderr())
        # The late one came in the middle of the round: it took the keys before it from the
        # relay's record (its recording has them all).
        check(late.said("the match has begun: following it"), "late: %s" % late.stderr())
        check(relay.proc.poll() is None, "the relay ended (%s)" % relay.proc.poll())
        note("round trip %d ms through the proxy: two players and two spectators, one match" % round_trip)
    run.__name__ = "room_match_round_trip_%d_ms" % round_trip
    run.__doc__ = ("A room's match with a %d ms round trip between the guest and the relay is exact, and both "
                   "spectators' recordings are the players'." % round_trip)
    return run


for _rtt in (0, 60):
    test(through_proxy_at(_rtt))


@test
def the_computer_plays_the_hosts_snake_in_a_room_and_for_its_spectator(suite):
    """The host lets the computer play player 1 (--computer 1=easy) in a room: the computer
    runs on both players' machines and on a spectator's that comes in the middle of the
    round, on the seats of the host's start; its keys never travel, and the spectator's
    recording (the computer's keys in it) is the players'."""
    relay = Relay(suite)
    end = netplay.seconds(24)
    shots = SHOTS + [(netplay.seconds(t), "shot c%02d" % i) for i, t in enumerate((18.0, 23.5))]
    host = RoomSim(suite, "host", ["--host-room", relay.address(), "--computer", "1=easy"],
                   netplay.script(netplay.MENU_KEYS + shots, end))
    code = host.code()
    guest = RoomSim(suite, "guest", ["--join-room", relay.address(code)], netplay.script(GUEST_KEYS + shots, end))
    host.wait_event("cue go.wav")
    late = RoomSim(suite, "late", ["--watch", relay.address(code)], netplay.script(shots, end))
    for side in (host, guest, late):
        side.status = side.wait()
    check_exact(suite, host, guest, shots, keys_in=((" 53", "the guest's Down (player 2's S)"),))
    check_watched(host, late, shots)
    pressed = [line for line in recording_lines(late.recording)
               if line.startswith("key ") and line.endswith(netplay.ARROWS)]
    check(len(pressed) >= 3, "the computer pressed %d of player 1's keys" % len(pressed))
    note("the computer pressed %d keys, the same on the spectator's machine" % len(pressed))


def free_port():
    """A port nothing listens on (it was free a moment ago)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@test
def what_goes_wrong_ends_in_one_line(suite):
    """A table of rooms that cannot be played or watched: each ends with its status and the
    one line that says why, at once, while a match plays on in another room unharmed."""
    relay = Relay(suite)
    host = RoomSim(suite, "host", ["--host-room", relay.address()], netplay.script(HOST_KEYS + SHOTS, MATCH_END))
    code = host.code()
    guest = RoomSim(suite, "guest", ["--join-room", relay.address(code)], netplay.script(GUEST_KEYS + SHOTS, MATCH_END))
    guest.wait_said("this is the guest")
    nobody = free_port()
    with open(os.path.join(suite.work, "keys.kss"), "w") as f:
        f.write("key Space\nwait 1\n")
    keys = os.path.join(suite.work, "keys.kss")
    cases = [
        (["--join-room", relay.address("AB")], 2, "'AB' is no room code"),
        (["--watch", relay.address("AB0")], 2, "is no room code"),
        (["--join-room", relay.address()], 2, "is no room: give RELAY/CODE"),
        (["--join-room", relay.address("BCDFGH")], 1,
         "cannot join %s: the relay says: no room has that code" % relay.address("BCDFGH")),
        (["--watch", relay.address("BCDFGH")], 1,
         "cannot watch %s: the relay says: no room has that code" % relay.address("BCDFGH")),
        (["--join-room", relay.address(code)], 1,
         "cannot join %s: the relay says: that room has its two players" % relay.address(code)),
        (["--join-room", relay.address(code.lower())], 1, "that room has its two players"),
        (["--join-room", "127.0.0.1:%d/BCDFGH" % nobody], 1, "cannot reach the relay"),
        (["--watch", "127.0.0.1:%d/BCDFGH" % nobody], 1, "cannot reach the relay"),
        (["--host-room", "127.0.0.1:%d" % nobody], 1, "cannot open a room on 127.0.0.1:%d: cannot reach the relay" % nobody),
        (["--watch", relay.address(code), keys], 2, "a spectator gives no keys"),
        (["--host-room", relay.address(), "--host", "0", keys], 2, "usage:"),
        (["--watch", relay.address(code), "--start", "10:00:00"], 2, "usage:"),
    ]
    for args, status, line in cases:
        done = subprocess.run([suite.args.sim, "--data", suite.args.data, "--out", os.path.join(suite.work, "x")] +
                              args + ([keys] if args[0] != "--watch" and keys not in args else []),
                              capture_output=True, timeout=PATIENCE)
        said = done.stderr.decode()
        check(done.returncode == status, "%s ended with %d, not %d: %s" % (args, done.returncode, status, said))
        check(line in said, "%s did not say '%s': %s" % (args, line, said))
        check(said.startswith("usage:") or len(said.strip().splitlines()) == 1, "%s said more than one line: %s" %
              (args, said))
        check(not done.stdout, "%s printed %r" % (args, done.stdout))
    host.status, guest.status = host.wait(), guest.wait()
    check_exact(suite, host, guest)
    note("%d cases, each one line; the match beside them exact" % len(cases))


@test
def the_relay_goes_away(suite):
    """The relay killed in the middle of the round: both players say so and play on alone to
    their ends (their recordings replay to them), and the spectator stops where both players
    had promised, with a line that says so; its recording is the players' up to there."""
    relay = Relay(suite)
    host = RoomSim(suite, "host", ["--host-room", relay.address()], netplay.script(HOST_KEYS + SHOTS, MATCH_END))
    code = host.code()
    spectator = RoomSim(suite, "spectator", ["--watch", relay.address(code)])
    spectator.wait_said("waiting for the match to begin")
    guest = RoomSim(suite, "guest", ["--join-room", relay.address(code)], netplay.script(GUEST_KEYS + SHOTS, MATCH_END))
    host.wait_event("cue go.wav")
    relay.proc.send_signal(signal.SIGKILL)
    for side in (host, guest, spectator):
        side.status = side.wait()
    for side in (host, guest):
        netplay.check_plays_on(suite, side, "the connection to the other player ended")
    check(spectator.status == 0, "the spectator ended with %s: %s" % (spectator.status, spectator.stderr()))
    check(spectator.said("the match is over") and spectator.said("watched up to"), spectator.stderr())
    ours = recording_lines(spectator.recording)
    check(ours[-2].startswith("end stop 0 "), "the spectator's recording ends %r" % ours[-2])
    stopped_at = int(ours[-2].split()[-1])
    # Up to where it stopped, the players' match: the same head, the same keys before then.
    theirs = [line for line in without_side(recording_lines(host.recording))
              if not line.startswith("key ") or int(line.split()[1]) < stopped_at]
    check(ours[:-2] == theirs[:len(ours) - 2], "the spectator's recording is not the players' up to %d" % stopped_at)
    check(stopped_at > 8000000, "the spectator stopped at %d, before the round began" % stopped_at)


def main():
    return netplay.run(TESTS, "rooms", ["--relay"])


if __name__ == "__main__":
    sys.exit(main())
