#!/usr/bin/env python3
"""Tests of the web page (make web) in headless Chromium: the page loads and shows the text
screen, the title fades in, keys typed into the page walk to a round, and the canvas shows
at chosen machine times what kalo-sim shows at the same times of the same key script; best
scores survive a reload; Web Audio gets the card's samples after the first key; the quit
box and the error report end the game on the page.

The page runs on the machine clock paced against the page's clock. To compare it with
kalo-sim, the test holds that clock at each time of the script (the page's hold), types the
script's keys there through Chromium's input (as a player's keys) and reads the 320x200
canvas. Nothing is measured by the test's own clock.

Each test is a function marked @test; run one with --test NAME or all without.
"""

import argparse
import base64
import os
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

    def __init__(self, suite, speed=1, chromium=None):
        self.suite = suite
        self.browser = chromium or suite.browser()
        self.page = self.browser.page()
        self.speed = speed
        self.holds_seen = 0

    def open(self, held=True):
        """Opens the page; held, the machine waits at time 0 for the test's first hold."""
        query = "start=%s&speed=%d%s" % (START, self.speed, "&hold=0" if held else "")
        self.page.navigate(self.suite.server.url("index.html?" + query))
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

    def browser(self, profile=None):
        b = browser.Chromium(profile=profile)
        self.browsers.append(b)
        return b

    def sim(self, steps, prepare=None):
        return self.sims.sim(script_text(steps), prepare=prepare)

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
    # The view shows each pixel sharply: the centre of every picture pixel in the scaled
    # view has its colour.
    sharp = game.eval("""(() => {
        const view = document.getElementById('view'), fit = kalo.fitNow();
        const v = view.getContext('2d').getImageData(0, 0, view.width, view.height).data;
        const s = kalo.screen.getContext('2d').getImageData(0, 0, 320, 200).data;
        let wrong = 0;
        for (let y = 0; y < 200; y++) for (let x = 0; x < 320; x++) {
          const vx = Math.floor(fit.x + (x + 0.5) * fit.w / 320), vy = Math.floor(fit.y + (y + 0.5) * fit.h / 200);
          const i = (vy * view.width + vx) * 4, j = (y * 320 + x) * 4;
          if (Math.abs(v[i] - s[j]) > 2 || Math.abs(v[i + 1] - s[j + 1]) > 2 || Math.abs(v[i + 2] - s[j + 2]) > 2) wrong++;
        }
        return {wrong: wrong, w: fit.w, h: fit.h, view: [view.width, view.height]};
      })()""")
    check(sharp["wrong"] == 0, "%d picture pixels are blurred in the view: %s" % (sharp["wrong"], sharp))
    check(abs(sharp["w"] * 3 - sharp["h"] * 4) <= 4, "the view is not 4:3: %s" % sharp)
    note("view %dx%d in %dx%d" % (sharp["w"], sharp["h"], sharp["view"][0], sharp["view"][1]))


SIM_KEY_NAMES = {(0, 72): "Up", (0, 80): "Down", (0, 75): "Left", (0, 77): "Right", (13,): "Enter", (27,): "Esc",
                 (32,): "Space"}


def sim_key_name(codes):
    codes = tuple(codes)
    if codes in SIM_KEY_NAMES:
        return SIM_KEY_NAMES[codes]
    check(len(codes) == 1 and 32 < codes[0] < 127, "no script name for the key %s" % (codes,))
    return chr(codes[0])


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
    end = (game.eval("kalo.now()") // 1000 + 500) * 1000
    game.hold(end / 1e6)
    typed = game.eval("kalo.keys")
    check(len(typed) == 12, "the page took %d keys: %s" % (len(typed), typed))
    steps, at = [], 0
    for key in typed:
        steps += [("wait", (key["micros"] - at) / 1e6), ("key", [sim_key_name(key["codes"])])]
        at = key["micros"]
    steps += [("wait", (end - at) / 1e6), ("shot", "end")]
    sim = suite.sims.sim("".join("wait %.6f\n" % v if k == "wait" else "key %s\n" % v[0] if k == "key" else
                                 "shot %s\n" % v for k, v in steps) + "wait 0.001\n")
    page = [(t, text) for t, text in game.events() if t <= end]
    simulated = [(t, text) for t, text in sim.events if t <= end]
    check(page == simulated, "events differ from kalo-sim's:\n  page: %s\n  sim:  %s" % (page, simulated))
    shown, expected = game.picture(), sim.picture("end")
    check(shown == expected, "the last picture: %s" % e2e.describe(e2e.differing(shown, expected)))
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
    card's output: the intro's second sound (which that key sets off) reaches it, and a
    menu click afterwards arrives as the click's own samples."""
    game = WebGame(suite)
    game.open(held=False)
    game.wait("kalo.events.some(e => e.text.startsWith('cue intro1.wav'))", "the intro's first sound", 10)
    time.sleep(0.5)
    check(game.eval("kalo.audio.state") == "none" and game.eval("kalo.audio.frames") == 0,
          "audio ran before a key: %s" % game.eval("JSON.stringify(kalo.audio)"))
    game.eval("kalo.audio.recording = []")
    game.page.key("Space")
    game.wait("kalo.events.some(e => e.text.startsWith('cue intro2.wav'))", "the intro's second sound")
    game.wait("kalo.audio.loudFrames > 0", "the intro's sound to reach Web Audio")
    rate = game.eval("kalo.audio.rate")
    game.wait("(r => r.length > %d && r.slice(-%d).every(v => v === 0))(kalo.audio.recording)" % (rate, rate // 4),
              "the intro's sound to end")
    check(game.eval("kalo.audio.state") == "running", "the audio context is %s" % game.eval("kalo.audio.state"))

    game.eval("kalo.audio.recording = []")
    game.page.key("Down")
    game.wait("kalo.events.some(e => e.text.startsWith('cue bclick.wav'))", "the click's cue")
    check(any(t == "cue bclick.wav 22050" for t in game.event_texts()), "events: %s" % game.event_texts()[-3:])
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
            with open(os.path.join(suite.work, name + ".txt"), "w") as f:
                f.write("\n".join("%.5f" % v for v in samples))
    check(best > 0.95, "the sound is not the click: correlation %.3f (samples in heard.txt, expected.txt)" % best)
    note("%d Hz; the click's correlation with its samples %.3f" % (rate, best))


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
    """Yes in the title's quit box ends the game: the page says so and takes no more keys."""
    steps = TO_TITLE + [("key", ["Down", "Down", "Down", "Down"]), ("wait", 0.3), ("key", ["Enter"]), ("wait", 0.3),
                        ("key", ["Down"]), ("wait", 0.3), ("key", ["Enter"])]
    game = WebGame(suite)
    game.open()
    game.run(steps, None, compare=False)
    game.wait("kalo.state === 'ended'", "the end", 10)
    check(game.eval("kalo.endedStatus") == 0, "ended with %s" % game.eval("kalo.endedStatus"))
    check(game.status() == "Vornix has ended \u2014 reload to play again", "the page says %r" % game.status())
    check(game.event_texts()[-1] == "end 0", "events: %s" % game.event_texts()[-3:])
    check(not game.eval("kalo.graphics"), "the canvas is still shown")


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
    check(again.status() == "Vornix has ended \u2014 reload to play again", "the page says %r" % again.status())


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
    parser.add_argument("--site", help="the folder make web built (index.html, index.js, index.wasm, index.data)")
    parser.add_argument("--built", help="a mark that the page was built anew for this run (the ctest set-up's)")
    parser.add_argument("--sim")
    parser.add_argument("--data")
    e2e.add_test_options(parser)
    args = parser.parse_args()
    if args.list:
        print("\n".join(TESTS))
        return 0
    if not (args.site and args.sim and args.data):
        parser.error("--site, --sim and --data are needed")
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
    args.site, args.sim, args.data = map(os.path.abspath, (args.site, args.sim, args.data))

    def run(fn, work):
        suite = Suite(args, work)
        try:
            fn(suite)
        finally:
            suite.close()
    return e2e.run_tests(TESTS, names, "kalo-web", run, args.keep)


if __name__ == "__main__":
    sys.exit(main())
