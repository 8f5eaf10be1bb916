#!/usr/bin/env python3
"""Tests of the web page (make web) in headless Chromium: the page loads and shows the text
screen, the title fades in, keys typed into the page walk to a round, and the canvas shows
at chosen machine times what kalo-sim shows at the same times of the same key script; best
scores survive a reload; Web Audio gets the card's samples after the first key, click or
tap, and rests while the card is silent; the quit box and the error report end the game on
the page; a hidden tab holds the game; every failure to load says so; the picture refits to
every size; controllers and the touch buttons steer; the site folder holds the site alone.

The page runs on the machine clock paced against the page's clock. To compare it with
kalo-sim, the test holds that clock at each time of the script (the page's hold), types the
script's keys there through Chromium's input (as a player's keys) and reads the 320x200
canvas. Nothing is measured by the test's own clock.

Each test is a function marked @test; run one with --test NAME or all without.
"""

import argparse
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)

import browser  # noqa: E402
import e2e  # noqa: E402
from e2e import Failure, check, note  # noqa: E402

SKIP = 77
START = "12:00:00"
TESTS = {}


def test(fn):
    TESTS[fn.__name__] = fn
    return fn


# --- scripts that both kalo-sim and the page run ---------------------------------------

def script_text(steps):
    """kalo-sim's script of steps: ("wait", seconds), ("key", [names]), ("shot", name),
    ("text", name)."""
    lines = []
    for kind, value in steps:
        if kind == "wait":
            lines.append("wait %.3f" % value)
        elif kind == "key":
            lines.append("key " + " ".join(value))
        else:
            lines.append("%s %s" % (kind, value))
    return "\n".join(lines) + "\n"


class WebGame:
    """The page in one tab of a browser, started at the script's time of day."""

    def __init__(self, suite, speed=1, chromium=None, server=None, before=None, background=False):
        self.suite = suite
        self.browser = chromium or suite.browser()
        self.page = self.browser.page(background=background)
        self.speed = speed
        self.server = server or suite.server
        self.holds_seen = 0
        # Script run in the page before its own (a browser without IndexedDB, say).
        if before:
            self.page.call("Page.addScriptToEvaluateOnNewDocument", {"source": before})

    def open(self, held=True, extra=""):
        """Opens the page; held, the machine waits at time 0 for the test's first hold."""
        query = "start=%s&speed=%d%s%s" % (START, self.speed, "&hold=0" if held else "", extra)
        self.page.navigate(self.server.url("index.html?" + query))
        self.wait("window.kalo && (kalo.state === 'running' || kalo.state === 'ended')", "the game to start")

    def eval(self, expression):
        return self.page.eval(expression)

    def wait(self, expression, what, timeout=20):
        value = self.page.wait_for(expression, timeout)
        if not value:
            state = self.page.eval("window.kalo && JSON.stringify({state: kalo.state, now: kalo.now(), "
                                   "heldAt: kalo.heldAt, holds: kalo.holds, status: kalo.statusText()})")
            raise Failure("the page did not get to %s (%s): %s; console: %s" %
                          (what, expression, state, " | ".join(self.page.console()[-8:])))
        return value

    def hold(self, seconds):
        """Holds the machine clock at this time and waits until it gets there."""
        micros = int(round(seconds * 1e6))
        self.eval("kalo.holds = 0; kalo.hold(%d)" % micros)
        self.wait("kalo.heldAt === %d" % micros, "machine time %.3f s" % seconds)

    def release(self):
        self.eval("kalo.hold(-1)")

    def keys(self, names):
        """Types the keys at the held time: each arrives there, as kalo-sim's do."""
        for name in names:
            seen = self.eval("kalo.holds")
            self.page.key(name)
            self.wait("kalo.holds > %d || kalo.state !== 'running'" % seen, "the key %s to be taken" % name)

    def picture(self):
        """The canvas's 320x200 picture as RGB."""
        data = self.eval("""(() => { const d = kalo.screen.getContext('2d').getImageData(0, 0, 320, 200).data;
            let s = ''; for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
            return btoa(s); })()""")
        return base64.b64decode(data)

    def run(self, steps, sim, compare=True):
        """Runs the steps on the page; each shot must equal kalo-sim's of the same name."""
        t = 0.0
        for kind, value in steps:
            if kind == "wait":
                t += value
            elif kind == "key":
                self.hold(t)
                self.keys(value)
            elif kind == "text":
                self.hold(t)
                if compare:
                    shown, expected = e2e.terminal_lines(self.text_screen()), e2e.terminal_lines(sim.text(value))
                    check(shown == expected, "text %s at %.3f s:\n  page: %s\n  sim:  %s" % (value, t, shown, expected))
            else:
                self.hold(t)
                if compare:
                    shown, expected = self.picture(), sim.picture(value)
                    if shown != expected:
                        e2e.save_picture(os.path.join(self.suite.work, value + "-page.ppm"), shown)
                        e2e.save_picture(os.path.join(self.suite.work, value + "-sim.ppm"), expected)
                    check(shown == expected, "shot %s at %.3f s: %s" % (value, t, e2e.describe(e2e.differing(shown, expected))))
        self.release()
        return t

    def events(self):
        """The page's event log: (machine microseconds, text), as kalo-sim's SimRun has it."""
        return [(int(e["micros"]), e["text"]) for e in self.eval("kalo.events")]

    def event_texts(self):
        return [text for _, text in self.events()]

    def text_screen(self):
        return self.eval("document.getElementById('text').textContent").split("\n")

    def status(self):
        return self.eval("document.getElementById('status').textContent")


class Suite:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.sims = e2e.Suite(args, work)
        self.server = browser.Server(args.site)
        self.browsers = []

    def browser(self, profile=None, extra_args=()):
        b = browser.Chromium(profile=profile, extra_args=extra_args)
        self.browsers.append(b)
        return b

    def sim(self, steps, prepare=None, extra=()):
        return self.sims.sim(script_text(steps), prepare=prepare, extra=extra)

    def close(self):
        for b in self.browsers:
            b.close()
        self.server.close()


# From the start to the title menu: the start-up (0.1 s), the fade to the title, the intro.
TO_TITLE = [("wait", 2.0), ("key", ["Space"]), ("wait", 1.0)]


def brightness(picture):
    return sum(picture) / len(picture)


@test
def start_up_and_title_fade(suite):
    """The page shows the start-up's text screen, then the title fading in: every shot, a
    frame apart or so, equals kalo-sim's at the same machine time, and the title's colours
    rise from black through several steps."""
    game = WebGame(suite)
    game.open()
    count = 80
    steps = [("wait", 0.05), ("text", "startup")] + [x for i in range(count) for x in (("wait", 0.03), ("shot", "f%02d" % i))]
    sim = suite.sim(steps + [("wait", 0.01)])
    game.hold(0.05)
    check(not game.eval("kalo.graphics"), "the page is not showing the text screen at 0.05 s")
    check(any("Loading Sprites" in line for line in game.text_screen()), "the start-up's lines are not on the page")
    game.run(steps, sim)
    check(game.eval("kalo.graphics"), "the page does not show the canvas")
    levels = [brightness(sim.picture("f%02d" % i)) for i in range(count)]
    title = levels[-1]
    dark = max(i for i, level in enumerate(levels) if level == 0)
    # The fade: from the last black picture to the first in the title's full colours (the
    # title's own animation goes on after it).
    lit = next(i for i in range(dark, count) if levels[i] >= 0.99 * title)
    rise = levels[dark:lit + 1]
    check(title > 0 and all(a <= b for a, b in zip(rise, rise[1:])),
          "the title does not fade in from black: %s" % [round(v) for v in levels])
    check(len({round(v, 3) for v in rise if 0 < v < title}) >= 3,
          "no steps between black and the title: %s" % [round(v) for v in rise])
    check(game.event_texts()[:2] == ["mode text", "mode graphics"], "events: %s" % game.event_texts())


@test
def keys_walk_to_a_round(suite):
    """Keys typed into the page take it from the title through the level select into a
    round where both snakes turn; the canvas equals kalo-sim's shot at every step."""
    steps = TO_TITLE + [("shot", "title"), ("key", ["Down"]), ("wait", 0.3), ("shot", "menu2"),
                        ("key", ["Up"]), ("wait", 0.3), ("key", ["Enter"]), ("wait", 2.0), ("shot", "levels"),
                        ("key", ["Right"]), ("wait", 0.5), ("key", ["Left"]), ("wait", 0.5), ("shot", "level1"),
                        ("key", ["Enter"]), ("wait", 1.5), ("key", ["Space"]), ("wait", 3.0), ("shot", "waiting"),
                        ("key", ["Space"]), ("wait", 1.5), ("shot", "go"), ("wait", 0.4),
                        ("key", ["Right"]), ("wait", 0.2), ("key", ["a"]), ("wait", 0.5), ("shot", "turned"),
                        ("key", ["Down", "s"]), ("wait", 0.4), ("shot", "turned2")]
    sim = suite.sim(steps + [("wait", 0.01)])
    game = WebGame(suite)
    game.open()
    game.run(steps, sim)
    # The same game: the page's event log holds kalo-sim's events at kalo-sim's times,
    # up to the last shot (pickups are random but seeded alike).
    end = round(sum(v for k, v in steps if k == "wait") * 1e6)
    page = [(t, text) for t, text in game.events() if t <= end]
    simulated = [(t, text) for t, text in sim.events if t <= end]
    check(page == simulated, "events differ from kalo-sim's:\n  page: %s\n  sim:  %s" % (page, simulated))
    game.hold((game.eval("kalo.now()") + 100_000) / 1e6)
    place = check_picture_on_screen(game, "a round")
    note("the picture at %s in a stage of %s" % (place["picture"], place["stage"]))


# Where the canvas is and how big the stage around it, in CSS pixels (the tests run at one
# device pixel to one CSS pixel).
PLACE = """(() => {
    const r = document.getElementById('view').getBoundingClientRect();
    const s = document.getElementById('stage').getBoundingClientRect();
    return {picture: [r.left, r.top, r.width, r.height], stage: [s.left, s.top, s.width, s.height],
            ratio: window.devicePixelRatio};
  })()"""


def placed_well(place):
    """The picture 4:3, centred in the stage and as large as it goes there."""
    (x, y, w, h), (sx, sy, sw, sh) = place["picture"], place["stage"]
    return (abs(w * 3 - h * 4) <= 4 and abs((x - sx) - (sx + sw - x - w)) <= 1.01 and
            abs((y - sy) - (sy + sh - y - h)) <= 1.01 and (abs(w - sw) <= 1.01 or abs(h - sh) <= 1.01))


def check_picture_on_screen(game, what):
    """What the page shows (a screenshot) has the picture in its 4:3 place, every pixel sharp:
    the centre of each of the 320x200 pixels, where the browser scaled it to, has its colour."""
    place = game.eval(PLACE)
    check(placed_well(place), "%s: the picture is not in its 4:3 place: %s" % (what, place))
    width, height, rows = browser.decode_png(game.page.screenshot_png())
    check(width >= place["stage"][2] and height >= place["stage"][3], "%s: a screenshot of %dx%d" % (what, width, height))
    picture = game.picture()
    (x0, y0, w, h) = place["picture"]
    wrong = []
    for y in range(200):
        row = rows[int(y0 + (y + 0.5) * h / 200)]
        for x in range(320):
            at = int(x0 + (x + 0.5) * w / 320) * 3
            expected = picture[(y * 320 + x) * 3:(y * 320 + x) * 3 + 3]
            if any(abs(a - b) > 2 for a, b in zip(row[at:at + 3], expected)):
                wrong.append((x, y))
    check(not wrong, "%s: %d picture pixels are not shown sharply, e.g. %s, in %s" % (what, len(wrong), wrong[:5], place))
    return place


@test
def computer_plays_player_two(suite):
    """?computer=2:normal: the computer plays player 2 in the page. The round starts with the
    CPU mark under player 2's tag, and the computer steers player 2 with its own keys
    exactly as kalo-sim's --computer 2=normal does at the same machine times: every shot
    equals kalo-sim's and both event logs are the same."""
    steps = TO_TITLE + [("key", ["Enter"]), ("wait", 2.0), ("key", ["Enter"]), ("wait", 4.0)]
    # The labels blink (shown four passes of the wait, hidden four): shots through a whole
    # blink, then the start and the computer at work.
    for i in range(10):
        steps += [("wait", 0.06), ("shot", "wait%02d" % i)]
    steps += [("key", ["Space"]), ("wait", 1.0)]
    for i in range(12):
        steps += [("wait", 0.5), ("shot", "play%02d" % i)]
    sim = suite.sim(steps + [("wait", 0.01)], extra=["--computer", "2=normal"])
    game = WebGame(suite)
    game.open(extra="&computer=2:normal")
    game.run(steps, sim)
    end = round(sum(v for k, v in steps if k == "wait") * 1e6)
    page = [(t, text) for t, text in game.events() if t <= end]
    simulated = [(t, text) for t, text in sim.events if t <= end]
    check(page == simulated, "events differ from kalo-sim's:\n  page: %s\n  sim:  %s" % (page, simulated))
    # The page showed what kalo-sim showed, and that is the computer's doing: without it the
    # same keys give no mark under player 2's tag, and player 2 no turn (it runs on into the
    # wall).
    plain = suite.sim(steps + [("wait", 0.01)])
    check(any(plain.picture("wait%02d" % i) != sim.picture("wait%02d" % i) for i in range(10)),
          "no mark under player 2's tag")
    check(plain.picture("play11") != sim.picture("play11"), "player 2 went as it would with nobody steering")


SIM_KEY_NAMES = {(0, 72): "Up", (0, 80): "Down", (0, 75): "Left", (0, 77): "Right", (13,): "Enter", (27,): "Esc",
                 (32,): "Space"}


def sim_key_name(codes):
    codes = tuple(codes)
    if codes in SIM_KEY_NAMES:
        return SIM_KEY_NAMES[codes]
    check(len(codes) == 1 and 32 < codes[0] < 127, "no script name for the key %s" % (codes,))
    return chr(codes[0])


def check_replays_on_sim(suite, game, what):
    """Holds the page half a second or so on, and gives kalo-sim the keys the page took at the
    machine times it took them: kalo-sim plays the same game, the same events at the same
    times, the same last picture."""
    end = (game.eval("kalo.now()") // 1000 + 500) * 1000
    game.hold(end / 1e6)
    typed = game.eval("kalo.keys")
    steps, at = [], 0
    for key in typed:
        steps += [("wait", (key["micros"] - at) / 1e6), ("key", [sim_key_name(key["codes"])])]
        at = key["micros"]
    steps += [("wait", (end - at) / 1e6), ("shot", "end")]
    sim = suite.sims.sim("".join("wait %.6f\n" % v if k == "wait" else "key %s\n" % v[0] if k == "key" else
                                 "shot %s\n" % v for k, v in steps) + "wait 0.001\n")
    page = [(t, text) for t, text in game.events() if t <= end]
    simulated = [(t, text) for t, text in sim.events if t <= end]
    check(page == simulated, "%s: events differ from kalo-sim's:\n  page: %s\n  sim:  %s" % (what, page, simulated))
    shown, expected = game.picture(), sim.picture("end")
    check(shown == expected, "%s: the last picture: %s" % (what, e2e.describe(e2e.differing(shown, expected))))
    return typed


@test
def keys_in_real_time_replay_on_kalo_sim(suite):
    """Keys typed into the running page as a player types them, with no hold: the page
    keeps the machine time each key arrived at, and kalo-sim given the same keys at those
    times plays the same game: the same events at the same times, the same last picture."""
    game = WebGame(suite)
    game.open(held=False)
    game.wait("kalo.events.some(e => e.text.startsWith('cue intro1.wav'))", "the intro's first sound", 10)
    for key, after in (("Space", 1.0), ("Enter", 2.5), ("Right", 0.4), ("Left", 0.4), ("Enter", 6.0), ("Space", 0)):
        game.page.key(key)
        time.sleep(after)
    game.wait("kalo.events.some(e => e.text.startsWith('cue go.wav'))", "the round's start", 10)
    time.sleep(0.6)
    for key in ("Right", "a", "Up", "s", "Left", "d"):
        game.page.key(key)
        time.sleep(0.35)
    typed = check_replays_on_sim(suite, game, "typed in real time")
    check(len(typed) == 12, "the page took %d keys: %s" % (len(typed), typed))
    note("keys at %s s" % ", ".join("%.3f" % (k["micros"] / 1e6) for k in typed))


def level_file_text(data, name):
    with open(os.path.join(data, "system", name), "rb") as f:
        return f.read().decode("latin-1")


@test
def best_score_survives_reload(suite):
    """A match played to its end in the page (player 2 turns away and wins every round as
    player 1 runs into the wall) writes a new best score for level 1; the page keeps it in the browser's
    storage: after a reload the game reads the same file, and its level select shows the
    score as kalo-sim shows it from that file."""
    shipped = level_file_text(suite.args.data, "level01.txt")
    profile = tempfile.mkdtemp(prefix="kalo-profile-", dir=suite.work)
    first = WebGame(suite, speed=25, chromium=suite.browser(profile))
    first.open()
    # Title, level 1, then player 2's left key: it starts every round, turns player 2 away
    # from the wall and takes the results along, until the best score is written.
    first.run(TO_TITLE + [("key", ["Enter"]), ("wait", 2.0), ("key", ["Enter"])], None, compare=False)
    deadline = time.monotonic() + 60
    while "write system/level01.txt" not in first.event_texts():
        check(time.monotonic() < deadline, "no best score was written: %s" % first.event_texts()[-5:])
        first.page.key("a")
        time.sleep(0.05)
    first.wait("!kalo.storage.busy && !kalo.storage.again && kalo.storage.saves > 0", "the storage to be written")
    written = first.eval("kalo.readFile('/player/system/level01.txt')")
    check(written and written != shipped, "the level file did not change: %r" % written)
    check(first.eval("kalo.storage.errors.length") == 0, "storage errors: %s" % first.eval("kalo.storage.errors"))
    best = written.split("\r\n")[1]
    check(float(best) > 0, "the best score is %s" % best)
    note("best score %s" % best)

    # A reload (the same browser and profile): the game starts again on the kept file.
    again = WebGame(suite, chromium=first.browser)
    again.open()
    check(again.eval("kalo.readFile('/player/system/level01.txt')") == written, "the level file was not kept")
    # The round screen shows the level's best score.
    steps = TO_TITLE + [("key", ["Enter"]), ("wait", 2.0), ("key", ["Enter"]), ("wait", 8.0), ("shot", "round")]

    def with_best(folder):
        with open(os.path.join(folder, "system", "level01.txt"), "wb") as f:
            f.write(written.encode("latin-1"))
    sim = suite.sim(steps + [("wait", 0.01)], prepare=with_best)
    plain = suite.sim(steps + [("wait", 0.01)])
    check(sim.picture("round") != plain.picture("round"), "the round screen does not show the best score")
    again.run(steps, sim)


@test
def audio_after_first_key(suite):
    """No audio runs before the first key (browsers allow it only then): the intro's first
    sound plays to nobody. The first key starts Web Audio, which from then on pulls the
    card's output: the intro's second sound (which that key sets off) reaches it. Once the
    card is silent the audio rests; a menu click wakes it and arrives as the click's own
    samples. Served cross-origin isolated (as make serve-web serves it), the page plays in an
    AudioWorklet; otherwise through a ScriptProcessor."""
    isolated = browser.Server(suite.args.site, isolated=True)
    try:
        for server, kind in ((suite.server, "script-processor"), (isolated, "worklet")):
            audio_of_first_key(suite, server, kind)
    finally:
        isolated.close()


def audio_of_first_key(suite, server, kind):
    game = WebGame(suite, server=server)
    game.open(held=False)
    game.wait("kalo.events.some(e => e.text.startsWith('cue intro1.wav'))", "the intro's first sound", 10)
    time.sleep(0.5)
    check(game.eval("kalo.audio.state") == "none" and game.eval("kalo.audio.frames") == 0,
          "audio ran before a key: %s" % game.eval("JSON.stringify(kalo.audio)"))
    game.eval("kalo.audio.recording = []")
    game.page.key("Space")
    game.wait("kalo.events.some(e => e.text.startsWith('cue intro2.wav'))", "the intro's second sound")
    game.wait("kalo.audio.loudFrames > 0", "the intro's sound to reach Web Audio (%s)" % kind)
    check(game.eval("kalo.audio.kind") == kind, "the audio plays through %s, not %s" % (game.eval("kalo.audio.kind"), kind))
    rate = game.eval("kalo.audio.rate")
    # The sound, then a quarter second of silence. The audio rests half a second after the
    # card fell silent, so what it recorded may be barely more than the sound and that rest.
    game.wait("(r => r.some(v => v !== 0) && r.length > %d && r.slice(-%d).every(v => v === 0))(kalo.audio.recording)"
              % (rate // 2, rate // 4), "the intro's sound to end")
    # The card is silent: the audio rests.
    game.wait("kalo.audio.state === 'suspended' && kalo.audio.rests > 0", "the audio to rest (%s)" % kind, 5)
    frames = game.eval("kalo.audio.frames")
    time.sleep(0.3)
    check(game.eval("kalo.audio.frames") == frames, "the resting audio still pulls the card's output")

    game.eval("kalo.audio.recording = []")
    game.page.key("Down")
    game.wait("kalo.events.some(e => e.text.startsWith('cue bclick.wav'))", "the click's cue")
    check(any(t == "cue bclick.wav 22050" for t in game.event_texts()), "events: %s" % game.event_texts()[-3:])
    game.wait("kalo.audio.state === 'running' && kalo.audio.wakes > 0", "the audio to wake for the click")
    expected = e2e.resample(e2e.played_samples(suite.args.data, "bclick.wav"), e2e.CARD_RATE, rate)
    game.wait("kalo.audio.recording.length > %d" % int(len(expected) + 0.3 * rate), "the click to be pulled")
    # Silence went before the recording (the intro had ended): it may start at the click.
    heard = [0.0] * 200 + game.eval("kalo.audio.recording")
    loud = [i for i, v in enumerate(heard) if abs(v) > 0.02]
    check(loud, "only silence reached Web Audio after the click")
    onset = loud[0]
    best = max(e2e.correlation(heard[k:k + len(expected)], expected) for k in range(max(0, onset - 150), onset + 10))
    if best <= 0.95:
        for name, samples in (("heard", heard), ("expected", expected)):
            with open(os.path.join(suite.work, "%s-%s.txt" % (kind, name)), "w") as f:
                f.write("\n".join("%.5f" % v for v in samples))
    check(best > 0.95, "the sound is not the click: correlation %.3f (samples in %s-heard.txt, %s-expected.txt)" %
          (best, kind, kind))
    note("%s at %d Hz; the click's correlation with its samples %.3f" % (kind, rate, best))


@test
def tap_first_starts_the_sound(suite):
    """With the browser's rule that audio waits for a player's gesture: a key that is no such
    gesture (Esc) makes the audio try and wait; the first tap on a touch screen (whose
    pointerdown is no gesture, its touchend is) starts it, and the card's output reaches it."""
    chromium = suite.browser(extra_args=["--autoplay-policy=document-user-activation-required"])
    game = WebGame(suite, chromium=chromium)
    game.page.call("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
    game.open(held=False)
    game.wait("kalo.events.some(e => e.text.startsWith('cue intro1.wav'))", "the intro's first sound", 10)
    game.page.key("Esc")
    game.wait("kalo.events.some(e => e.text.startsWith('cue intro2.wav'))", "the intro's second sound")
    time.sleep(0.3)
    check(game.eval("kalo.audio.state") == "suspended", "after Esc the audio is %s" % game.eval("kalo.audio.state"))
    x, y = game.eval("(r => [r.left + r.width / 2, r.top + r.height / 2])("
                     "document.getElementById('stage').getBoundingClientRect())")
    game.page.call("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [{"x": x, "y": y}]})
    time.sleep(0.3)
    check(game.eval("kalo.audio.state") == "suspended", "audio started on a touch's first contact")
    game.page.call("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})
    game.wait("kalo.audio.state === 'running'", "the tap to start the audio")
    game.wait("kalo.audio.loudFrames > 0", "the intro's sound to reach Web Audio")


@test
def a_frozen_page_lets_the_time_go(suite):
    """A page that stops for a while (here in the debugger; a hidden tab whose timers the
    browser slows down, a suspended computer) goes on where it stood, rather than racing
    through the time it missed."""
    game = WebGame(suite)
    game.open(held=False)
    game.wait("kalo.now() > 500000", "half a second")
    game.page.call("Debugger.enable")
    before = game.eval("kalo.now()")
    game.page.call("Debugger.pause")
    time.sleep(2.0)
    game.page.call("Debugger.resume")
    game.page.call("Debugger.disable")
    game.wait("kalo.now() > %d" % before, "the machine to go on")
    after = game.eval("kalo.now()")
    check(after - before < 1_000_000, "after 2 s stopped the machine ran %.3f s at once" % ((after - before) / 1e6))


@test
def default_actions_of_game_keys(suite):
    """The page keeps the browser from acting on the game's keys (scrolling with the
    arrows and Space, leaving with Backspace, moving the focus with Tab) and leaves the
    browser its own (F12)."""
    game = WebGame(suite)
    game.open(held=False)
    game.eval("""kalo.prevented = {}; window.addEventListener('keydown', e => { kalo.prevented[e.key] = e.defaultPrevented; })""")
    for name in ("Down", "Up", "Space", "Tab", "Backspace"):
        game.page.key(name)
    game.page.call("Input.dispatchKeyEvent", {"type": "rawKeyDown", "key": "F12", "code": "F12", "windowsVirtualKeyCode": 123})
    game.page.call("Input.dispatchKeyEvent", {"type": "keyUp", "key": "F12", "code": "F12", "windowsVirtualKeyCode": 123})
    prevented = game.wait("Object.keys(kalo.prevented).length >= 6 && kalo.prevented", "the keys to arrive")
    expected = {"ArrowDown": True, "ArrowUp": True, " ": True, "Tab": True, "Backspace": True, "F12": False}
    check(prevented == expected, "default actions prevented: %s" % prevented)


@test
def quit_box_ends_the_page(suite):
    """Yes in the title's quit box ends the game: the page says so, takes no more keys, and
    offers to play again, which starts the game anew."""
    steps = TO_TITLE + [("key", ["Down", "Down", "Down", "Down"]), ("wait", 0.3), ("key", ["Enter"]), ("wait", 0.3),
                        ("key", ["Down"]), ("wait", 0.3), ("key", ["Enter"])]
    game = WebGame(suite)
    game.open()
    game.run(steps, None, compare=False)
    game.wait("kalo.state === 'ended'", "the end", 10)
    check(game.eval("kalo.endedStatus") == 0, "ended with %s" % game.eval("kalo.endedStatus"))
    check(game.status() == "Vornix has ended.", "the page says %r" % game.status())
    check(game.event_texts()[-1] == "end 0", "events: %s" % game.event_texts()[-3:])
    check(not game.eval("kalo.graphics"), "the canvas is still shown")
    # Play again: the game starts anew.
    check(game.eval("!document.getElementById('again').hidden"), "no button to play again")
    game.eval("kalo.startedBefore = true; document.getElementById('again').click()")
    game.wait("window.kalo && !kalo.startedBefore && kalo.state === 'running'", "the game to start again")
    game.release()
    game.wait("kalo.events.some(e => e.text === 'mode graphics')", "the game's graphics mode again")


@test
def sound_switch_button(suite):
    """The button under the picture writes the sound switch, whole, into the browser's
    storage; from the next start the game reads it: sound disabled, no cue played."""
    profile = tempfile.mkdtemp(prefix="kalo-profile-", dir=suite.work)
    chromium = suite.browser(profile)
    game = WebGame(suite, chromium=chromium)
    game.open(held=False)
    game.wait("!document.getElementById('sound').hidden", "the sound switch's button")
    check(game.eval("document.getElementById('sound').textContent") == "Sound: on", "the button says %r" %
          game.eval("document.getElementById('sound').textContent"))
    game.eval("document.getElementById('sound').click()")
    check(game.eval("kalo.readFile('/player/system/sound.txt')") == "0\r\n", "the switch holds %r" %
          game.eval("kalo.readFile('/player/system/sound.txt')"))
    game.wait("!kalo.storage.busy && !kalo.storage.again && kalo.storage.saves > 0", "the storage to be written")
    again = WebGame(suite, chromium=chromium)
    again.open()
    again.hold(0.05)
    check("Initializing Sound...DISABLED" in again.text_screen(), "the start-up says: %s" % again.text_screen()[:8])
    again.run(TO_TITLE + [("key", ["Down"]), ("wait", 0.5), ("shot", "after")], None, compare=False)
    check(again.eval("document.getElementById('sound').textContent") == "Sound: off", "the button says %r" %
          again.eval("document.getElementById('sound').textContent"))
    texts = again.event_texts()
    check(texts == ["mode text", "mode graphics"], "events with the sound off: %s" % texts)


@test
def error_report_on_the_page(suite):
    """A broken player's file (an empty sound switch in the browser's storage) ends the
    start-up in the error report, whose text the page shows."""
    profile = tempfile.mkdtemp(prefix="kalo-profile-", dir=suite.work)
    chromium = suite.browser(profile)
    game = WebGame(suite, chromium=chromium)
    game.open(held=False)
    # Once the start-up has read the player's files (and copied them from the shipped set).
    game.wait("kalo.events.some(e => e.text === 'mode graphics')", "the graphics mode")
    game.eval("kalo.Module.FS.writeFile('/player/system/sound.txt', ''); kalo.storeFile('system/sound.txt', false)")
    game.wait("!kalo.storage.busy && !kalo.storage.again && kalo.storage.saves > 0", "the storage to be written")
    again = WebGame(suite, chromium=chromium)
    again.open(held=False)
    again.wait("kalo.state === 'ended'", "the error report", 10)
    lines = [line.rstrip() for line in again.text_screen()]
    check("Error # 62 has occured." in lines and "GAME OVER" in lines, "the page shows: %s" % lines[:12])
    check(again.eval("kalo.endedStatus") == 1, "ended with %s" % again.eval("kalo.endedStatus"))
    check(again.status().startswith("Vornix stopped with the error above.") and "clearing this site" in again.status(),
          "the page says %r" % again.status())
    check(again.eval("!document.getElementById('again').hidden"), "no button to play again")


# From the title in real time into a round: play, level 1, the start; then the snakes run.
INTO_A_ROUND = (("Space", 1.0), ("Enter", 2.5), ("Enter", 6.0), ("Space", 0))


@test
def a_hidden_tab_holds_the_game(suite):
    """A tab sent to the back (another brought to the front), then frozen as the browser
    freezes hidden tabs, holds the machine's clock where it stood: no machine time passes
    and nothing happens in the game while it is hidden, however long. Shown again it goes on
    from there at the page's pace, never racing; and kalo-sim given the keys at the machine
    times the page took them plays the same game, so a replay of the session is unaffected."""
    chromium = suite.browser()
    # A tab beside another in one window (a target of its own would be a window of its own).
    other = chromium.page()
    game = WebGame(suite, chromium=chromium, background=True)
    game.page.call("Page.bringToFront")
    game.open(held=False)
    check(not game.eval("document.hidden"), "the tab is hidden from the start")
    game.wait("kalo.events.some(e => e.text.startsWith('cue intro1.wav'))", "the intro's first sound", 10)
    for key, after in INTO_A_ROUND:
        game.page.key(key)
        time.sleep(after)
    game.wait("kalo.events.some(e => e.text.startsWith('cue go.wav'))", "the round's start", 10)
    time.sleep(0.4)
    game.page.key("Right")
    time.sleep(0.3)
    before = game.eval("kalo.now()")
    other.call("Page.bringToFront")
    game.wait("document.hidden && kalo.hiddenHeldAt !== null", "the hidden tab to hold")
    held = game.eval("kalo.hiddenHeldAt")
    check(held >= before, "held at %d, before %d" % (held, before))
    events = len(game.events())
    seen = set()
    for _ in range(10):
        time.sleep(0.2)
        seen.add(game.eval("kalo.now()"))
    game.page.call("Page.setWebLifecycleState", {"state": "frozen"})
    time.sleep(1.5)
    game.page.call("Page.setWebLifecycleState", {"state": "active"})
    seen.add(game.eval("kalo.now()"))
    check(seen == {held}, "the hidden tab's machine time moved: %s, held at %d" % (sorted(seen), held))
    check(len(game.events()) == events, "the game went on while hidden: %s" % game.event_texts()[events:])
    game.page.call("Page.bringToFront")
    shown = game.wait("kalo.shown && kalo.shownSinceMs", "the tab to show")
    time.sleep(1.0)
    after, page_ms = game.eval("[kalo.now(), performance.now()]")
    # On from where it stood, at the page's pace: no more than it lagged when hidden (on a
    # still picture the page lets it lag a tick and a frame) and a millisecond ahead.
    check(held < after <= held + (page_ms - shown) * 1000 + 75_000,
          "shown again after %.3f s, the machine went from %d to %d" % ((page_ms - shown) / 1000, held, after))
    for key in ("a", "Up", "s"):
        game.page.key(key)
        time.sleep(0.3)
    typed = check_replays_on_sim(suite, game, "a session with the tab hidden")
    note("held at %.3f s; keys at %s s" % (held / 1e6, ", ".join("%.3f" % (k["micros"] / 1e6) for k in typed)))


def site_copy(suite, name, change):
    """A copy of the site in the test's folder, changed by change(folder)."""
    folder = os.path.join(suite.work, name)
    shutil.copytree(suite.args.site, folder)
    change(folder)
    return folder


def flip_a_byte(folder):
    with open(os.path.join(folder, "index.data"), "r+b") as f:
        f.seek(200_000)
        byte = f.read(1)
        f.seek(200_000)
        f.write(bytes([byte[0] ^ 0x40]))


@test
def every_failure_to_load_says_so(suite):
    """Each way the game's files can fail to arrive says so under the picture within a few
    seconds, in plain words with what to do, instead of leaving "Loading..." for ever: a
    file missing from the site, a server that cannot be reached or stops sending, a damaged
    file (checked against the site's list whether the browser's own SHA-256 is there or the
    page's), and the page opened as a file."""
    no_subtle = "Object.defineProperty(window.crypto, 'subtle', {value: undefined});"
    cases = [
        ("index.data missing", site_copy(suite, "missing", lambda f: os.remove(os.path.join(f, "index.data"))), {},
         None, "missing", "index.data is missing from this site"),
        ("the list of files missing", site_copy(suite, "no-list", lambda f: os.remove(os.path.join(f, "site.json"))),
         {}, None, "missing", "site.json is missing from this site"),
        ("unreachable", suite.args.site, {"index.wasm": "close"}, None, "unreachable", "The server cannot be reached"),
        ("stopped sending", suite.args.site, {"index.data": "stall"}, None, "stalled",
         "The server stopped sending the game"),
        ("damaged", site_copy(suite, "damaged", flip_a_byte), {}, None, "damaged", "index.data arrived damaged"),
        ("damaged, the page's own SHA-256", os.path.join(suite.work, "damaged"), {}, no_subtle, "damaged",
         "index.data arrived damaged"),
    ]
    for what, folder, faults, before, kind, words in cases:
        server = browser.Server(folder, faults=faults)
        try:
            game = WebGame(suite, server=server, before=before)
            game.page.navigate(server.url("index.html"))
            if kind == "stalled":
                # Until then the progress bar shows what came.
                progress = game.wait("window.kalo && kalo.state === 'loading' && "
                                     "document.getElementById('progress').value", "the progress bar to move")
                check(progress >= 1000 and "Loading" in game.status(), "%s: the page says %r at %s bytes" %
                      (what, game.status(), progress))
            game.wait("window.kalo && kalo.state === 'failed'", "the page to say it failed (%s)" % what, 15)
            check(game.eval("kalo.failure") == kind, "%s: the failure is %s" % (what, game.eval("kalo.failure")))
            check(words in game.status(), "%s: the page says %r" % (what, game.status()))
            check(not game.eval("kalo.events.length"), "%s: the game ran" % what)
        finally:
            server.close()
    # The page's own SHA-256 (where the browser keeps its own to secure pages) is SHA-256.
    game = WebGame(suite)
    game.open(held=False)
    with open(os.path.join(suite.args.site, "index.data"), "rb") as f:
        data = f.read()
    for length in (0, 3, 55, 56, 63, 64, 65, 1000, len(data)):
        sample = data[:length]
        got = game.eval("kalo.sha256(Uint8Array.from(atob(%r), c => c.charCodeAt(0)))" %
                        base64.b64encode(sample).decode())
        check(got == hashlib.sha256(sample).hexdigest(), "the page's SHA-256 of %d bytes: %s" % (length, got))
    # Opened as a file.
    game = WebGame(suite)
    game.page.navigate("file://" + os.path.join(suite.args.site, "index.html"))
    game.wait("window.kalo && kalo.state === 'failed'", "the page to say it needs a server", 10)
    check(game.eval("kalo.failure") == "file" and "needs a web server" in game.status(), "from a file: %r" % game.status())


@test
def storage_that_keeps_nothing_says_so(suite):
    """A browser with no IndexedDB, or one that blocks the site's storage, still plays, with
    the player's files in memory; the page says so from the start, and the line stays until
    the first key has been seen (the game's own lines come after it)."""
    blocked = ("IDBFactory.prototype.open = function () {"
               " throw new DOMException('The user denied permission to access the database.', 'SecurityError'); };")
    cases = [
        ("no IndexedDB", "Object.defineProperty(window, 'indexedDB', {value: undefined});", "it has no IndexedDB"),
        ("storage blocked", blocked, "its storage is blocked"),
    ]
    for what, before, words in cases:
        game = WebGame(suite, before=before)
        game.open(held=False)
        game.wait("kalo.events.some(e => e.text === 'mode graphics')", "the graphics mode (%s)" % what)
        time.sleep(0.5)
        check("keeps no records" in game.status() and words in game.status(), "%s: the page says %r" % (what, game.status()))
        check(game.eval("kalo.readFile('/player/system/controls.txt')"), "%s: no controls file in memory" % what)
        game.page.key("Space")
        game.wait("kalo.keys.length > 0", "the first key")
        # The sound switch is written in memory still.
        game.wait("!document.getElementById('sound').hidden", "the sound switch's button")
        game.eval("document.getElementById('sound').click()")
        check(game.eval("kalo.readFile('/player/system/sound.txt')") == "0\r\n", "%s: the switch holds %r" %
              (what, game.eval("kalo.readFile('/player/system/sound.txt')")))
        check(game.eval("kalo.state") == "running", "%s: the game is %s" % (what, game.eval("kalo.state")))


# Key events with their modifiers as DevTools numbers them: Alt 1, Ctrl 2, Meta 4, Shift 8.
CTRL_KEYS = [
    # (what, key, code, key code, modifiers, default prevented, the bytes the game gets)
    ("Ctrl+L (the address bar)", "l", "KeyL", 76, 2, False, [12]),
    ("Ctrl+T (a new tab)", "t", "KeyT", 84, 2, False, [20]),
    ("Ctrl+W (close the tab)", "w", "KeyW", 87, 2, False, [23]),
    ("Ctrl+R (reload)", "r", "KeyR", 82, 2, False, [18]),
    ("Ctrl+Shift+I (the developer tools)", "I", "KeyI", 73, 10, False, [9]),
    ("Ctrl+Down", "ArrowDown", "ArrowDown", 40, 2, False, [0, 80]),
    ("Meta+Q", "q", "KeyQ", 81, 4, False, None),
    ("Down", "ArrowDown", "ArrowDown", 40, 0, True, [0, 80]),
    ("AltGr+Q typing @", "@", "KeyQ", 81, 3, True, [64]),
]


@test
def ctrl_keys_are_the_browsers(suite):
    """Every Ctrl and Meta shortcut keeps its browser meaning (the page never prevents it),
    as the README says; the game still sees Ctrl+letter as its control character. The game's
    own keys (an arrow, AltGr's characters) are kept from the browser."""
    game = WebGame(suite)
    game.open(held=False)
    game.eval("kalo.prevented = []; window.addEventListener('keydown', e => kalo.prevented.push(e.defaultPrevented))")
    for what, key, code, vk, modifiers, prevented, codes in CTRL_KEYS:
        seen, taken = game.eval("[kalo.prevented.length, kalo.keys.length]")
        for kind in ("rawKeyDown", "keyUp"):
            event = {"type": kind, "key": key, "code": code, "windowsVirtualKeyCode": vk, "modifiers": modifiers}
            if kind == "rawKeyDown" and modifiers == 3:
                event.update(type="keyDown", text=key)
            game.page.call("Input.dispatchKeyEvent", event)
        game.wait("kalo.prevented.length > %d" % seen, "the key %s" % what)
        check(game.eval("kalo.prevented[%d]" % seen) == prevented,
              "%s: the browser's action %s" % (what, "kept" if prevented else "prevented"))
        if codes is not None:
            got = game.wait("kalo.keys.length > %d && kalo.keys[%d].codes" % (taken, taken), "the game to take %s" % what)
            check(got == codes, "%s: the game got %s" % (what, got))


@test
def the_picture_refits_to_every_size(suite):
    """The picture takes its 4:3 place again, every pixel sharp, whenever the stage around it
    changes size: the window's size, full screen on and off (the stage then fills the
    screen without the window changing: over the browser's own full screen), and the stage
    alone."""
    game = WebGame(suite)
    game.open()
    game.hold(2.0)
    game.keys(["Space"])
    game.hold(3.0)
    check_picture_on_screen(game, "at the start")

    def changed(what, action):
        before = game.eval(PLACE)
        game.page.call(*action) if isinstance(action, tuple) else game.eval(action)
        game.wait("(p => JSON.stringify(p.stage) !== %r && p)(%s)" % (json.dumps(before["stage"], separators=(",", ":")),
                                                                    PLACE), "the stage to change (%s)" % what)
        game.wait("(%s)(%s)" % (PLACED_WELL_JS, PLACE), "the picture to refit (%s)" % what)
        return check_picture_on_screen(game, what)

    metrics = "Emulation.setDeviceMetricsOverride"
    changed("a wide window", (metrics, {"width": 1280, "height": 600, "deviceScaleFactor": 1, "mobile": False}))
    changed("a tall window", (metrics, {"width": 500, "height": 900, "deviceScaleFactor": 1, "mobile": False}))
    changed("back", (metrics, {"width": 960, "height": 760, "deviceScaleFactor": 1, "mobile": False}))
    result = game.page.call("Runtime.evaluate", {"expression": "document.getElementById('stage').requestFullscreen()"
                                                 ".then(() => 'ok', e => String(e))", "userGesture": True,
                                                 "awaitPromise": True, "returnByValue": True})
    check(result.get("result", {}).get("value") == "ok", "no full screen: %s" % result)
    full = game.wait("document.fullscreenElement && (%s)(%s) && %s" % (PLACED_WELL_JS, PLACE, PLACE), "the full screen")
    check(full["stage"][3] == game.eval("window.innerHeight"), "the full screen's stage: %s" % full)
    check_picture_on_screen(game, "full screen")
    changed("full screen off", "document.exitFullscreen()")
    changed("the stage alone", "document.getElementById('stage').style.bottom = '10em'")


PLACED_WELL_JS = """(p => { const [x, y, w, h] = p.picture, [sx, sy, sw, sh] = p.stage;
    return Math.abs(w * 3 - h * 4) <= 4 && Math.abs((x - sx) - (sx + sw - x - w)) <= 1.01 &&
      Math.abs((y - sy) - (sy + sh - y - h)) <= 1.01 && (Math.abs(w - sw) <= 1.01 || Math.abs(h - sh) <= 1.01); })"""


SITE_FILES = {"index.html", "kalo_page.js", "kalo_audio.js", "index.js", "index.wasm", "index.data", "favicon.png",
              "site.json"}


@test
def the_site_folder_holds_the_site(suite):
    """make web writes the site into a folder of its own holding only what a server is to
    publish: the page, its scripts, the wasm, the data, the favicon (our icon) and the list
    of the game's files with their sizes and SHA-256; serving that folder publishes nothing
    of the build."""
    site = suite.args.site
    check(set(os.listdir(site)) == SITE_FILES, "the site folder holds %s" % sorted(os.listdir(site)))
    with open(os.path.join(site, "site.json")) as f:
        listed = json.load(f)["files"]
    check(set(listed) == {"index.js", "index.wasm", "index.data"}, "site.json lists %s" % sorted(listed))
    for name, entry in listed.items():
        with open(os.path.join(site, name), "rb") as f:
            data = f.read()
        check(entry == {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()},
              "site.json's %s: %s" % (name, entry))
    with open(os.path.join(site, "favicon.png"), "rb") as f, open(suite.args.icon, "rb") as g:
        check(f.read() == g.read(), "the favicon is not the program's icon")
    game = WebGame(suite)
    game.open(held=False)
    failed = [r for r in suite.server.requests if r[1] >= 400]
    check(not failed, "the page asked for what the site does not hold: %s" % failed)
    check(game.eval("document.querySelector('link[rel=icon]').getAttribute('href')") == "favicon.png",
          "the page names no favicon")
    answers = game.eval("Promise.all(['favicon.png', 'CMakeCache.txt', 'compile_commands.json'].map(n => "
                        "fetch(n).then(r => [n, r.status, r.headers.get('content-type')])))")
    check(answers[0][1:] == [200, "image/png"], "the favicon is served as %s" % answers[0])
    check(all(a[1] == 404 for a in answers[1:]), "the build's files are served: %s" % answers[1:])


# A stand-in for the Gamepad API: the test sets kalo.fakePads and tells the page one came.
FAKE_PADS = """kalo.fakePads = [];
navigator.getGamepads = () => kalo.fakePads.map(p => ({index: p.index, id: p.id, connected: true,
  mapping: 'standard', axes: [p.x || 0, p.y || 0, 0, 0],
  buttons: Array.from({length: 17}, (_, i) => ({pressed: (p.buttons >> i & 1) === 1, value: p.buttons >> i & 1}))}));"""


@test
def controllers_steer_through_the_gamepad_api(suite):
    """Controllers (the Gamepad API, driven by the test) give keys by the window's rules: the
    first connected steers player 1 and its directions are player 1's keys, the second
    player 2's; the bottom button is Enter, the right one Esc, the stick a direction when it
    leans past half way. The game takes them as keys, at the times they came."""
    game = WebGame(suite)
    game.open(held=False)
    game.wait("kalo.events.some(e => e.text.startsWith('cue intro1.wav'))", "the intro's first sound", 10)
    game.eval(FAKE_PADS)
    pad_a, pad_b = {"index": 0, "id": "pad A", "buttons": 0}, {"index": 1, "id": "pad B", "buttons": 0}
    # Each press is let go as soon as the game has its key (before it would repeat).
    steps = [
        ("A's bottom button ends the intro", [dict(pad_a, buttons=1)], [pad_a], [13]),
        ("A's D-pad down: player 1's down", [dict(pad_a, buttons=1 << 13)], [pad_a], [0, 80]),
        ("B's D-pad down: player 2's down", [pad_a, dict(pad_b, buttons=1 << 13)], [pad_a, pad_b], [ord("S")]),
        ("A's stick up: player 1's up", [dict(pad_a, y=-0.8), pad_b], [pad_a, pad_b], [0, 72]),
        ("A's right button: Esc", [dict(pad_a, buttons=2), pad_b], [pad_a, pad_b], [27]),
    ]
    set_pads = "kalo.fakePads = %s; window.dispatchEvent(new Event('gamepadconnected'))"
    for what, pressed, released, codes in steps:
        taken = game.eval("kalo.keys.length")
        game.eval(set_pads % json.dumps(pressed))
        got = game.wait("kalo.keys.length > %d && kalo.keys[%d].codes" % (taken, taken), what)
        game.eval(set_pads % json.dumps(released))
        check(got == codes, "%s: the game got %s" % (what, got))
        time.sleep(0.2)
    check(game.eval("kalo.keys.length") == len(steps), "keys beyond the presses: %s" % game.eval("kalo.keys"))
    check("cue bclick.wav 22050" in game.event_texts(), "the title's menu did not move: %s" % game.event_texts())
    check_replays_on_sim(suite, game, "steered by controllers")


@test
def touch_arrows_steer_player_1(suite):
    """On a touch screen the page shows player 1's arrows, Enter and Esc: taps on them walk to
    a practice round and steer player 1's snake there, and kalo-sim given those keys at
    their times plays the same round."""
    game = WebGame(suite)
    game.page.call("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
    game.open(held=False)
    game.wait("!document.getElementById('touch').hidden", "the touch buttons")
    game.wait("kalo.events.some(e => e.text.startsWith('cue intro1.wav'))", "the intro's first sound", 10)

    def tap(name, after):
        taken = game.eval("kalo.keys.length")
        x, y = game.eval("(r => [r.left + r.width / 2, r.top + r.height / 2])("
                         "document.getElementById('t-%s').getBoundingClientRect())" % name)
        game.page.call("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [{"x": x, "y": y}]})
        game.page.call("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})
        game.wait("kalo.keys.length > %d" % taken, "the %s button's key" % name)
        time.sleep(after)

    for name, after in (("enter", 1.0), ("down", 0.3), ("enter", 2.5), ("enter", 6.0), ("enter", 0)):
        tap(name, after)
    game.wait("kalo.events.some(e => e.text.startsWith('cue go.wav'))", "the practice round's start", 10)
    time.sleep(0.4)
    for name in ("right", "down", "left"):
        tap(name, 0.4)
    typed = check_replays_on_sim(suite, game, "tapped")
    expected = [[13], [0, 80], [13], [13], [13], [0, 77], [0, 80], [0, 75]]
    check([k["codes"] for k in typed] == expected, "the taps gave %s" % [k["codes"] for k in typed])


# A child that starts the driver with its descriptors 3 and 4 as the case leaves them: its pipes
# then take those numbers themselves.
DRIVER_CHILD = r"""
import os, sys
sys.path.insert(0, sys.argv[1])
import browser
busy = [int(n) for n in sys.argv[2].split(",") if n]
for fd in busy:
    os.dup2(0, fd)
chromium = browser.Chromium()
try:
    print(chromium.page().eval("6 * 7"))
finally:
    chromium.close()
"""


@test
def driver_with_low_descriptors_free(suite):
    """The driver hands Chromium its pipe on descriptors 3 and 4 whichever numbers the pipe's
    own ends got: 3 and 4 themselves (nothing else open), one of them, or neither."""
    for busy in ("", "3", "4", "3,4"):
        done = subprocess.run([sys.executable, "-B", "-c", DRIVER_CHILD, HERE, busy], capture_output=True, text=True,
                              timeout=60, close_fds=True, stdin=subprocess.DEVNULL)
        check(done.returncode == 0 and done.stdout.strip() == "42",
              "with descriptors %s taken the driver failed (status %d): %s" %
              (busy or "none", done.returncode, (done.stdout + done.stderr).strip()[-300:]))


# The controls screen from the title, where a set of keys is typed and saved.
SAVE_KEYS = TO_TITLE + [("key", ["Down", "Down"]), ("wait", 0.3), ("key", ["Enter"]), ("wait", 2.2),
                        ("key", ["i", "k", "j", "l", "8", "2", "4", "6"]), ("wait", 1.0)]
STORED_IDLE = "!kalo.storage.busy && kalo.storage.errors.length === 0"


@test
def two_tabs_keep_each_others_saves(suite):
    """Two tabs of the page in one browser: new keys saved in one, the sound switch's button
    pressed in the other. The other tab sees the new keys at once; and even holding the keys
    it started with, it stores only the file it wrote: after a reload both saves are there."""
    profile = tempfile.mkdtemp(prefix="kalo-profile-", dir=suite.work)
    chromium = suite.browser(profile)
    keys_tab, sound_tab = WebGame(suite, chromium=chromium), WebGame(suite, chromium=chromium)
    sound_tab.open(held=False)
    sound_tab.wait("!document.getElementById('sound').hidden", "the sound switch's button")
    shipped_keys = sound_tab.eval("kalo.readFile('/player/system/controls.txt')")
    check(shipped_keys, "the second tab holds no controls file")
    keys_tab.open()
    keys_tab.run(SAVE_KEYS, None, compare=False)
    keys_tab.wait("kalo.events.some(e => e.text === 'write system/controls.txt')", "the keys to be saved")
    keys_tab.wait(STORED_IDLE, "the keys to be stored")
    saved_keys = keys_tab.eval("kalo.readFile('/player/system/controls.txt')")
    check(saved_keys == "I\r\nK\r\nJ\r\nL\r\n8\r\n2\r\n4\r\n6\r\n", "the keys saved: %r" % saved_keys)
    # The other tab hears of the save and holds the new keys before it reads them again.
    sound_tab.wait("kalo.readFile('/player/system/controls.txt') === %r" % saved_keys, "the other tab's new keys")
    # Had it missed the news and still held the keys it started with, its own save would
    # still store only its own file.
    sound_tab.eval("kalo.Module.FS.writeFile('/player/system/controls.txt', %r)" % shipped_keys)
    sound_tab.eval("document.getElementById('sound').click()")
    sound_tab.wait(STORED_IDLE, "the sound switch to be stored")
    keys_tab.wait("kalo.readFile('/player/system/sound.txt') === '0\\r\\n'", "the first tab's sound switch")
    check(sound_tab.eval("kalo.storage.saves") > 0, "the sound switch was not stored")

    for tab in (keys_tab, sound_tab):
        again = WebGame(suite, chromium=chromium)
        again.open(held=False)
        check(again.eval("kalo.readFile('/player/system/controls.txt')") == saved_keys, "the keys were lost: %r" %
              again.eval("kalo.readFile('/player/system/controls.txt')"))
        check(again.eval("kalo.readFile('/player/system/sound.txt')") == "0\r\n", "the sound switch was lost: %r" %
              again.eval("kalo.readFile('/player/system/sound.txt')"))
        again.wait("!document.getElementById('sound').hidden", "the sound switch's button")
        check(again.eval("document.getElementById('sound').textContent") == "Sound: off", "the button says %r" %
              again.eval("document.getElementById('sound').textContent"))


def level_text(best):
    return "arena01.bmp\r\n%d\r\n1\r\n100\r\n110\r\n2\r\n277\r\n89\r\n" % best


@test
def a_tab_never_lowers_a_best_score(suite):
    """A level file stored by one tab with a best score, then by another tab that had read
    the level before and sets a lower best: the store keeps the higher best (compared in the
    storing transaction) and gives it to the tab that stored the lower; a higher best from
    either tab replaces it."""
    profile = tempfile.mkdtemp(prefix="kalo-profile-", dir=suite.work)
    chromium = suite.browser(profile)
    first, second = WebGame(suite, chromium=chromium), WebGame(suite, chromium=chromium)
    for tab in (first, second):
        tab.open(held=False)
        tab.wait("kalo.events.some(e => e.text === 'mode graphics')", "the graphics mode")
    path = "/player/system/level01.txt"

    def write(tab, best):
        # As the game writes a new best: the file replaced in memory, then stored.
        tab.eval("kalo.Module.FS.writeFile(%r, %r); kalo.storeFile('system/level01.txt', false)" %
                 (path, level_text(best)))
        tab.wait(STORED_IDLE, "the level file to be stored")

    for writer, best, kept in ((first, 65940, 65940), (second, 65900, 65940), (second, 66000, 66000),
                               (first, 65940, 66000)):
        write(writer, best)
        for tab in (first, second):
            tab.wait("kalo.readFile(%r) === %r" % (path, level_text(kept)), "the best score %d in both tabs" % kept)
    again = WebGame(suite, chromium=chromium)
    again.open(held=False)
    check(again.eval("kalo.readFile(%r)" % path) == level_text(66000), "after a reload the level file holds %r" %
          again.eval("kalo.readFile(%r)" % path))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--site", help="the site make web built (build-web/site)")
    parser.add_argument("--built", help="a mark that the page was built anew for this run (the ctest set-up's)")
    parser.add_argument("--sim")
    parser.add_argument("--data")
    parser.add_argument("--icon", help="the program's icon the host's build drew (the site's favicon)")
    e2e.add_test_options(parser)
    args = parser.parse_args()
    if args.list:
        print("\n".join(TESTS))
        return 0
    if not (args.site and args.sim and args.data and args.icon):
        parser.error("--site, --sim, --data and --icon are needed")
    if not browser.find_chromium():
        print("skipped: chromium is not installed (scripts/install-deps.sh browser installs it)")
        return SKIP
    if args.built and not os.path.exists(args.built):
        print("skipped: the page was not built for this run (the test web.page_is_built builds it; it needs "
              "Debian's emscripten)")
        return SKIP
    if not all(os.path.exists(os.path.join(args.site, n)) for n in ("index.html", "index.js", "index.wasm", "index.data")):
        print("skipped: no web build in %s (make web builds it; it needs Debian's emscripten)" % args.site)
        return SKIP
    names = e2e.chosen_tests(parser, args, TESTS)
    args.site, args.sim, args.data, args.icon = map(os.path.abspath, (args.site, args.sim, args.data, args.icon))

    def run(fn, work):
        suite = Suite(args, work)
        try:
            fn(suite)
        finally:
            suite.close()
    return e2e.run_tests(TESTS, names, "kalo-web", run, args.keep)


if __name__ == "__main__":
    sys.exit(main())
