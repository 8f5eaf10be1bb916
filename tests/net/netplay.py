#!/usr/bin/env python3
"""Network matches of two kalo-sim machines on 127.0.0.1, a host and a guest, with a proxy of
our own between them that delays each direction by half a round trip, give or take a jitter,
and can stall both: both recordings are the same but for the line that names the side, both
machines log the same events, each recording replays on kalo-sim to its machine's event log,
and the shots both machines and the replays took at one machine time are the same bytes.
The faults: a stall, a guest stopped for three seconds (both wait, then go on exactly), a guest
killed and one gone silent (the other plays on alone, and its recording replays to the same
end), guests that break the rules (closed with a clear message, the host's game unharmed),
and a guest with another data set (refused on both sides).

Nothing is timed by the test's clock but the faults themselves: the machines keep to each
other, not to the wall clock. Each test is a function marked @test; run one with --test NAME.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import e2e  # noqa: E402
from e2e import check, note  # noqa: E402
from match_proxy import Proxy  # noqa: E402

TESTS = {}
# How long a test waits for what must come: only a failing test waits that long.
PATIENCE = 90


def test(fn):
    TESTS[fn.__name__] = fn
    return fn


def script(lines, end_us):
    """A kalo-sim script from (microseconds, line) pairs, running to end_us."""
    return e2e.timed_script(list(lines) + [(end_us, "# the end")])


def seconds(s):
    return int(s * 1000000)


# A short match: the host walks to level 1's round and steers; the guest steers its snake;
# both machines take the same shots at the same machine times.
SHOTS = [(seconds(t), "shot s%02d" % i) for i, t in enumerate((4.0, 9.0, 10.2, 11.0, 12.5, 13.9))]
HOST_KEYS = [(0, "key Space Enter"), (seconds(5), "key Enter"), (seconds(5.5), "key Space"),
             (seconds(8.5), "key Space"), (seconds(9.5), "key Left"), (seconds(11.5), "key Up")]
GUEST_KEYS = [(seconds(9.8), "key Down"), (seconds(10.6), "key Left"), (seconds(12.0), "key Esc"),
              (seconds(12.6), "key Esc")]
MATCH_END = seconds(14)


class Sim:
    """One kalo-sim of a match: its folders, its process, its logs."""

    def __init__(self, suite, name, args, script_text, data=None):
        self.name = name
        self.data = data or suite.data_copy()
        self.out = os.path.join(suite.work, name)
        os.makedirs(self.out)
        self.recording = os.path.join(suite.work, name + ".vrp")
        self.script = os.path.join(suite.work, name + ".kss")
        with open(self.script, "w") as f:
            f.write(script_text)
        self.stdout_path = os.path.join(suite.work, name + ".stdout")
        self.stderr_path = os.path.join(suite.work, name + ".stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = e2e.start([suite.args.sim, "--data", self.data, "--out", self.out, "--max-seconds", "600",
                                   "--record", self.recording] + args + [self.script], stdout=out, stderr=err)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout(self):
        return self.read(self.stdout_path)

    def stderr(self):
        return self.read(self.stderr_path)

    def port(self):
        """The port the host listens on, from its first line."""
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            first = self.stdout().split("\n", 1)[0]
            if first.startswith("listening on ") and "\n" in self.stdout():
                return int(first.split()[2])
            check(self.proc.poll() is None, "%s ended (%s) before it listened: %s" %
                  (self.name, self.proc.poll(), self.stderr()))
            time.sleep(0.02)
        raise e2e.Failure("%s never said it listens" % self.name)

    def wait(self):
        try:
            return self.proc.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise e2e.Failure("%s did not end within %d s: %s" % (self.name, PATIENCE, self.stderr()))

    def events(self):
        """The event log, the line that names the port left out."""
        return [line for line in self.stdout().splitlines() if not line.startswith("listening on ")]

    def wait_event(self, text):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            if any(line.split(" ", 1)[-1].startswith(text) for line in self.events()):
                return
            check(self.proc.poll() is None, "%s ended before '%s'" % (self.name, text))
            time.sleep(0.01)
        raise e2e.Failure("%s never logged '%s'" % (self.name, text))

    def said(self, text):
        return text in self.stderr()


class Suite:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.runs = 0

    def data_copy(self, prepare=None):
        self.runs += 1
        folder = os.path.join(self.work, "data%d" % self.runs)
        shutil.copytree(self.args.data, folder)
        if prepare:
            prepare(folder)
        return folder


def match(suite, round_trip=0, jitter=0, during=None, host_keys=HOST_KEYS, guest_keys=GUEST_KEYS, end=MATCH_END,
          shots=SHOTS):
    """A match through the proxy; `during(host, guest, proxy)` acts while it runs. Returns
    both sides, ended."""
    host = Sim(suite, "host", ["--host", "0"], script(host_keys + shots, end))
    proxy = Proxy(host.port(), round_trip, jitter)
    guest = Sim(suite, "guest", ["--join", "127.0.0.1:%d" % proxy.port], script(guest_keys + shots, end))
    try:
        if during:
            during(host, guest, proxy)
        host.status, guest.status = host.wait(), guest.wait()
    finally:
        proxy.close()
    host.proxy_bytes = dict(proxy.bytes)
    return host, guest


def recording_lines(path):
    with open(path, "rb") as f:
        return f.read().decode("ascii").split("\n")


def replay(suite, side, shots=SHOTS):
    """kalo-sim --replay of a side's recording, with the shots at their times."""
    out = os.path.join(suite.work, side.name + "-replay")
    os.makedirs(out)
    script_path = os.path.join(suite.work, side.name + "-replay.kss")
    with open(script_path, "w") as f:
        f.write(e2e.timed_script(list(shots) + [(shots[-1][0] + 1, "until-end")]) if shots else "until-end\n")
    done = subprocess.run([suite.args.sim, "--data", suite.args.data, "--out", out, "--replay", side.recording,
                           script_path], capture_output=True, timeout=PATIENCE)
    check(done.returncode == side.status, "the replay of %s's recording ended with %d, the match with %d: %s" %
          (side.name, done.returncode, side.status, done.stderr.decode()))
    return out, done.stdout.decode().splitlines()


def png(folder, shot):
    with open(os.path.join(folder, shot[5:] + ".png"), "rb") as f:
        return f.read()


def check_exact(suite, host, guest, shots=SHOTS, keys_in=((" 004b", "the host's Left"),
                                                          (" 53", "the guest's Down (player 2's S)"))):
    """Both sides played one match: the same recording bar the side, the same events, each
    replays to its log, and every shot is the same bytes on both and in both replays."""
    check(host.status == 0 and guest.status == 0, "the match ended with %s and %s:\nhost: %s\nguest: %s" %
          (host.status, guest.status, host.stderr(), guest.stderr()))
    theirs, ours = recording_lines(host.recording), recording_lines(guest.recording)
    check("side host" in theirs and "side guest" in ours, "the recordings do not name their sides")
    theirs = [line for line in theirs if line != "side host"]
    ours = [line for line in ours if line != "side guest"]
    if theirs != ours:
        n = next((i for i, (a, b) in enumerate(zip(theirs, ours)) if a != b), min(len(theirs), len(ours)))
        raise e2e.Failure("the recordings differ from line %d: host %r, guest %r" %
                          (n + 1, theirs[n:n + 2], ours[n:n + 2]))
    keys = [line for line in theirs if line.startswith("key ")]
    for ending, whose in keys_in:
        check(any(line.endswith(ending) for line in keys), "%s is not in the recording" % whose)
    if host.events() != guest.events():
        a, b = host.events(), guest.events()
        n = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        raise e2e.Failure("the machines logged other events from line %d: host %r, guest %r" %
                          (n + 1, a[n:n + 2], b[n:n + 2]))
    for side in (host, guest):
        out, events = replay(suite, side, shots)
        check(events == side.events(), "%s's recording replays to other events" % side.name)
        for shot in (line for _, line in shots):
            check(png(out, shot) == png(side.out, shot), "%s's replay shows another %s" % (side.name, shot[5:]))
    for shot in (line for _, line in shots):
        check(png(host.out, shot) == png(guest.out, shot), "the machines' %s differ" % shot[5:])
    note("%d keys, %d events, %d shots the same on both machines and in both replays" %
         (len(keys), len(host.events()), len(shots)))


def exact_at(round_trip):
    def run(suite):
        host, guest = match(suite, round_trip=round_trip, jitter=10)
        check_exact(suite, host, guest)
        check(not host.said("has not answered") and not guest.said("has not answered"), "a side gave up")
        note("round trip %d ms: %s" % (round_trip, [l for l in host.stderr().splitlines() if "input delay" in l]))
    run.__name__ = "exact_round_trip_%d_ms" % round_trip
    run.__doc__ = "A match with a %d ms round trip, give or take 10 ms each way, is exact." % round_trip
    return run


for _rtt in (0, 20, 50, 100, 200):
    test(exact_at(_rtt))


@test
def a_stall_of_two_seconds(suite):
    """Both directions held for two seconds in the middle: both machines wait, say so, and go
    on exactly."""
    def during(host, guest, proxy):
        host.wait_event("cue go.wav")
        proxy.stall(2.0)
    host, guest = match(suite, round_trip=50, jitter=10, during=during)
    check_exact(suite, host, guest)
    for side in (host, guest):
        check(side.said("waiting for the other player"), "%s did not say it waits" % side.name)
        check(side.said("going on after a wait of"), "%s did not say it goes on" % side.name)


def stopped_for_three_seconds(which):
    def run(suite):
        def during(host, guest, proxy):
            host.wait_event("cue go.wav")
            stopped = host if which == "host" else guest
            stopped.proc.send_signal(signal.SIGSTOP)
            time.sleep(3)
            stopped.proc.send_signal(signal.SIGCONT)
        host, guest = match(suite, round_trip=20, jitter=10, during=during)
        check_exact(suite, host, guest)
        other = guest if which == "host" else host
        check(other.said("waiting for the other player"), "the %s did not say it waits" % other.name)
        check(not other.said("has not answered"), "the %s gave up on a peer stopped for three seconds" % other.name)
    run.__name__ = "a_%s_stopped_for_three_seconds" % which
    run.__doc__ = ("SIGSTOP of the %s for three seconds: the other side waits and says so, then both go on "
                   "exactly (five seconds of silence would be a peer gone)." % which)
    return run


for _which in ("guest", "host"):
    test(stopped_for_three_seconds(_which))


# The host's keys when the computer plays its snake: the menus only.
MENU_KEYS = [k for k in HOST_KEYS if k[1] in ("key Space Enter", "key Enter", "key Space")]
ARROWS = (" 0048", " 0050", " 004b", " 004d")


@test
def the_computer_plays_the_hosts_snake_on_both_machines(suite):
    """The host lets the computer play player 1 (--computer 1=easy, whose slips follow the
    moment it looks) through a 50 ms round trip that makes both machines wait, each its own
    way: the computer runs on both, on the seats of the host's start, looking once an idle,
    and its keys, which never travel, are the same on both; the match is exact."""
    # Long enough for the computer to turn a few times.
    end = seconds(30)
    shots = SHOTS + [(seconds(t), "shot c%02d" % i) for i, t in enumerate((18.0, 24.0, 29.5))]
    host = Sim(suite, "host", ["--host", "0", "--computer", "1=easy"], script(MENU_KEYS + shots, end))
    proxy = Proxy(host.port(), 50, 10)
    guest = Sim(suite, "guest", ["--join", "127.0.0.1:%d" % proxy.port], script(GUEST_KEYS + shots, end))
    try:
        host.status, guest.status = host.wait(), guest.wait()
    finally:
        proxy.close()
    check_exact(suite, host, guest, shots, keys_in=((" 53", "the guest's Down (player 2's S)"),))
    for side in (host, guest):
        check("computer easy -" in recording_lines(side.recording), "%s's recording does not give the computer "
              "player 1" % side.name)
    pressed = [line for line in recording_lines(host.recording) if line.startswith("key ") and line.endswith(ARROWS)]
    check(len(pressed) >= 3, "the computer pressed %d of player 1's keys" % len(pressed))
    note("the computer pressed %d keys" % len(pressed))


# A computer seat the command line cannot give in a match, and what the program says.
REFUSED_SEATS = [
    (["--host", "0", "--computer", "2"], "--computer 2: in a network match player 2 is the guest's"),
    (["--join", "127.0.0.1:9", "--computer", "1=easy"], "a guest plays the host's machine, and its seats are the host's"),
]


@test
def computer_seats_a_match_cannot_have_are_refused(suite):
    """Player 2 is the guest's, and a guest's seats are the host's: kalo-sim says so and ends
    with 2 before it listens or connects."""
    for args, said in REFUSED_SEATS:
        script_path = os.path.join(suite.work, "refused.kss")
        with open(script_path, "w") as f:
            f.write("wait 1\n")
        done = subprocess.run([suite.args.sim, "--data", suite.args.data, "--out", suite.work] + args + [script_path],
                              capture_output=True, timeout=PATIENCE)
        check(done.returncode == 2 and said in done.stderr.decode(), "%s: ended with %d: %s" %
              (" ".join(args), done.returncode, done.stderr.decode()))
        check(b"listening on" not in done.stdout, "%s listened" % " ".join(args))


def check_plays_on(suite, side, told):
    """The side said why it plays on alone, ended as its script did, and its recording
    replays to the same end."""
    check(side.status == 0, "%s ended with %s: %s" % (side.name, side.status, side.stderr()))
    check(side.said(told) and side.said("plays on alone"), "%s did not say '%s': %s" % (side.name, told, side.stderr()))
    out, events = replay(suite, side)
    check(events == side.events(), "%s's recording replays to other events" % side.name)
    lines = recording_lines(side.recording)
    check(lines[-2] == "end stop 0 %d" % MATCH_END, "%s's recording ends %r" % (side.name, lines[-2]))


@test
def a_guest_killed(suite):
    """The guest killed in the middle of the round: the host says so and plays on alone to
    its end; its recording replays to the same end."""
    def during(host, guest, proxy):
        host.wait_event("cue go.wav")
        guest.proc.kill()
    host, guest = match(suite, during=during)
    check_plays_on(suite, host, "the connection to the other player ended")


@test
def a_guest_gone_silent(suite):
    """Nothing passes any more while the connection stays: after five seconds both sides say
    the other has not answered and play on alone; each recording replays to the same end."""
    def during(host, guest, proxy):
        host.wait_event("cue go.wav")
        proxy.silence()
    host, guest = match(suite, during=during)
    for side in (host, guest):
        check_plays_on(suite, side, "has not answered for 5 s")


# The guests that break the rules, and what the host says of each.
HOSTILE = {
    "text": "sent a text message",
    "junk": "sent a message of another version",
    "too-long": "sent a message too long",
    "bad-key": "sent a key that reads as none",
    "key-in-the-past": "sent a key at 2.500000 s, in the past of its own promise (3.000000 s)",
    "promise-back": "sent a promise that goes back (2.500000 s after 3.000000 s)",
    "digest-out-of-order": "sent its digests out of order",
    "flood": "sent more messages than it may",
}


def hostile(case, said):
    def run(suite):
        host = Sim(suite, "host", ["--host", "0"], script(HOST_KEYS[:3] + SHOTS[:1], MATCH_END))
        before = sorted(os.listdir(suite.work))
        data_before = e2e.player_files(host.data)
        guest = subprocess.run([suite.args.hostile, str(host.port()), case], capture_output=True, timeout=PATIENCE)
        check(guest.returncode == 0, "the hostile guest: %s" % guest.stderr.decode())
        host.status = host.wait()
        # Nothing written but the host's own: its output, its recording, its player's files.
        check(sorted(os.listdir(suite.work)) == sorted(before + ["host.vrp"]), "files appeared beside the host's: %s" %
              sorted(set(os.listdir(suite.work)) - set(before)))
        check(e2e.player_files(host.data) == data_before, "the host's player's files changed")
        check_plays_on(suite, host, said)
    run.__name__ = "hostile_guest_" + case.replace("-", "_")
    run.__doc__ = "A guest that %s is closed with a clear line; the host's game plays on unharmed." % said
    return run


for _case, _said in HOSTILE.items():
    test(hostile(_case, _said))


@test
def machines_that_disagree_stop_naming_the_moment(suite):
    """A guest whose digest of the first second is not what the host's machine showed (as a
    machine that parted would send): the host stops the match with status 5, naming the
    machine time, and its recording is kept whole and replays to the same end."""
    host = Sim(suite, "host", ["--host", "0"], script(HOST_KEYS[:3] + SHOTS[:1], MATCH_END))
    guest = subprocess.run([suite.args.hostile, str(host.port()), "disagree"], capture_output=True, timeout=PATIENCE)
    check(guest.returncode == 0, "the disagreeing guest: %s" % guest.stderr.decode())
    host.status = host.wait()
    check(host.status == 5, "the host ended with %s: %s" % (host.status, host.stderr()))
    check(host.said("the two machines disagree at 0.000000 s of machine time: the match stops"),
          "the host did not say where: %s" % host.stderr())
    lines = recording_lines(host.recording)
    check(lines[-1] == "" and lines[-2].startswith("end "), "the recording ends %r" % lines[-2:])
    out, events = replay(suite, host, shots=[])
    check(events == host.events(), "the host's recording replays to other events")


@test
def a_guest_with_another_data_set_is_refused(suite):
    """A guest whose data set differs (one sound changed) is refused, and both say why; the
    match never starts and neither records."""
    def changed(folder):
        with open(os.path.join(folder, "sounds", "go.wav"), "ab") as f:
            f.write(b"\x80" * 64)
    host = Sim(suite, "host", ["--host", "0"], script(HOST_KEYS, MATCH_END))
    guest = Sim(suite, "guest", ["--join", "127.0.0.1:%d" % host.port()], script(GUEST_KEYS, MATCH_END),
                data=suite.data_copy(changed))
    host.status, guest.status = host.wait(), guest.wait()
    check(guest.status == 1 and host.status == 1, "ended with %s and %s" % (host.status, guest.status))
    why = "the host has another data set"
    check(guest.said("cannot join: " + why) and guest.said("sounds/go.wav changed"), "guest: %s" % guest.stderr())
    check(host.said("the guest could not join: " + why), "host: %s" % host.stderr())
    check(not os.path.exists(host.recording) and not os.path.exists(guest.recording), "a recording was made")
    check(host.events() == [] and guest.events() == [], "a game ran")


def run(tests, name, options):
    """Runs the tests a harness holds (--test NAME one of them, --list their names), each in a
    work folder of its own, kept when it fails (and from then on) or with --keep. options: the
    harness's own options beside --sim and --data."""
    parser = argparse.ArgumentParser()
    for option in ["--sim", "--data"] + options:
        parser.add_argument(option)
    parser.add_argument("--test")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if args.list:
        print("\n".join(tests))
        return 0
    names = [args.test] if args.test else list(tests)
    status = 0
    for test in names:
        work = tempfile.mkdtemp(prefix="kalo-%s-%s-" % (name, test))
        try:
            tests[test](Suite(args, work))
            print("PASS %s" % test)
        except e2e.Failure as failure:
            print("FAIL %s: %s (work folder %s)" % (test, failure, work))
            status = 1
            args.keep = True
        finally:
            e2e.end_all()
            if not args.keep:
                shutil.rmtree(work, ignore_errors=True)
    return status


def main():
    return run(TESTS, "netplay", ["--hostile"])


if __name__ == "__main__":
    sys.exit(main())
