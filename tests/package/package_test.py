#!/usr/bin/env python3
"""Tests of the Debian package: it builds from the tree with dpkg-buildpackage, lintian
finds no error and no warning, it holds the programs, the data set, the desktop entry, the
icons, the AppStream metadata (which validates) and the manual pages where Debian keeps
them, and, installed with dpkg, the desktop entry's command reaches the title screen in a
real X window; removed, nothing of it is left but the player's own folder.

Each test is a function marked @test; run one with --test NAME. Installing needs root and a
system without the package; the tests skip (status 77) where a tool cannot be had.
"""

import argparse
import configparser
import glob
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e  # noqa: E402  the X server, the window's pictures, kalo-sim
from e2e import Failure, check, note  # noqa: E402

SKIP = 77
TESTS = {}
ICON_SIZES = (48, 64, 96, 128, 192, 256)
PROGRAMS = ("kalo", "kalons", "kalo-sim")


class Skip(Exception):
    pass


def test(fn):
    TESTS[fn.__name__] = fn
    return fn


def need(*tools):
    for tool in tools:
        if not shutil.which(tool):
            raise Skip("%s is not installed (make test installs it with apt-get)" % tool)


def run(args, timeout=120, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=timeout, **kwargs)


def the_package(args):
    """The .deb the build test made."""
    found = sorted(glob.glob(os.path.join(args.out, "vornix_*.deb")))
    if not found:
        raise Skip("no package was built in %s (the package's build was skipped or failed)" % args.out)
    return found[-1]


def files_under(folder):
    """Every file under a folder, as {relative path: bytes}."""
    out = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = f.read()
    return out


def desktop_entry(path):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    check(entry.has_section("Desktop Entry"), "%s has no [Desktop Entry]" % path)
    return entry["Desktop Entry"]


def changelog_version(source):
    done = run(["dpkg-parsechangelog", "-l", os.path.join(source, "debian", "changelog"), "-S", "Version"])
    check(done.returncode == 0, "dpkg-parsechangelog: %s" % done.stderr.decode())
    return done.stdout.decode().strip()


@test
def build(args, work):
    """dpkg-buildpackage -us -uc -b builds the package from a copy of the tree (make deb)."""
    need("dpkg-buildpackage", "dh", "fakeroot")
    done = run([os.path.join(args.source, "scripts", "build-deb.sh"), args.out, str(args.jobs)], timeout=900)
    log = os.path.join(work, "build.log")
    with open(log, "wb") as f:
        f.write(done.stdout + done.stderr)
    check(done.returncode == 0, "the package's build failed (%s):\n%s" % (log, done.stderr.decode()[-3000:]))
    deb = the_package(args)
    version = changelog_version(args.source)
    check(os.path.basename(deb).startswith("vornix_%s_" % version), "the package %s is not version %s" % (deb, version))
    shutil.copy(log, os.path.join(args.out, "build.log"))


@test
def lintian(args, work):
    """lintian reports no error and no warning on the package and its .changes."""
    need("lintian")
    deb = the_package(args)
    changes = glob.glob(os.path.join(args.out, "vornix_*.changes"))
    check(changes, "the build left no .changes file")
    done = run(["lintian", "--fail-on", "error,warning", "--display-info", changes[0]], timeout=300)
    report = done.stdout.decode()
    bad = [line for line in report.splitlines() if line[:2] in ("E:", "W:")]
    check(done.returncode == 0 and not bad, "lintian on %s:\n%s%s" % (deb, report, done.stderr.decode()))
    note("%d informational tags" % sum(line.startswith("I:") for line in report.splitlines()))


@test
def contents(args, work):
    """The package holds the programs in /usr/games (network matches and all), exactly the
    built data set in /usr/share/games/vornix, the desktop entry, the icon in every size, the
    AppStream metadata (which appstreamcli validates) and a manual page for each program."""
    need("dpkg-deb", "appstreamcli")
    deb = the_package(args)
    root = os.path.join(work, "root")
    done = run(["dpkg-deb", "-x", deb, root])
    check(done.returncode == 0, "dpkg-deb -x: %s" % done.stderr.decode())
    usr = os.path.join(root, "usr")
    for program in PROGRAMS:
        path = os.path.join(usr, "games", program)
        check(os.path.isfile(path) and os.access(path, os.X_OK), "no program /usr/games/" + program)
        check(os.path.isfile(os.path.join(usr, "share", "man", "man6", program + ".6.gz")),
              "no manual page for " + program)
    # Its programs play network matches: the packaged kalo-sim tries the host it is sent to
    # (nobody listens on port 1 of this computer) rather than saying it has no network.
    script = os.path.join(work, "join.kss")
    with open(script, "w") as f:
        f.write("wait 1\n")
    joined = run([os.path.join(usr, "games", "kalo-sim"), "--data", args.data, "--out", os.path.join(work, "out"),
                  "--join", "127.0.0.1:1", script], timeout=60)
    said = joined.stderr.decode(errors="replace")
    check(joined.returncode == 1 and "cannot join 127.0.0.1:1" in said and "no network play" not in said,
          "the packaged kalo-sim --join ended with %d: %s" % (joined.returncode, said))
    shipped = files_under(os.path.join(usr, "share", "games", "vornix"))
    built = {k: v for k, v in files_under(args.data).items() if k != ".stamp"}
    check(sorted(shipped) == sorted(built), "the packaged data set holds other files: %s" %
          sorted(set(shipped) ^ set(built)))
    check(shipped == built, "the packaged data set differs from the built one: %s" %
          sorted(k for k in built if shipped[k] != built[k]))
    for size in ICON_SIZES:
        icon = e2e.read_png(os.path.join(usr, "share", "icons", "hicolor", "%dx%d" % (size, size), "apps", "vornix.png"))
        check(icon[:2] == (size, size), "the %d-pixel icon is %dx%d" % ((size,) + icon[:2]))
    entry = desktop_entry(os.path.join(usr, "share", "applications", "vornix.desktop"))
    for key, value in (("Exec", "kalo"), ("Icon", "vornix"), ("StartupWMClass", "kalo"),
                       ("Categories", "Game;ActionGame;"), ("Type", "Application")):
        check(entry.get(key) == value, "the desktop entry's %s is %r, not %r" % (key, entry.get(key), value))
    check(entry.get("Keywords"), "the desktop entry has no keywords")
    metainfo = glob.glob(os.path.join(usr, "share", "metainfo", "*.metainfo.xml"))
    check(len(metainfo) == 1, "metainfo files: %s" % metainfo)
    done = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo[0]])
    check(done.returncode == 0, "appstreamcli validate:\n%s" % (done.stdout + done.stderr).decode())
    with open(metainfo[0], encoding="utf-8") as f:
        text = f.read()
    version = changelog_version(args.source)
    for part in ('<release version="%s"' % version, "<project_license>MIT</project_license>", "<caption>",
                 "<content_rating", "<control>keyboard</control>", "<control>gamepad</control>",
                 "<launchable type=\"desktop-id\">vornix.desktop</launchable>"):
        check(part in text, "the AppStream metadata lacks %s" % part)
    with open(os.path.join(usr, "share", "doc", "vornix", "copyright")) as f:
        check("License: Expat" in f.read(), "the copyright file names no MIT (Expat) licence")


def installed_files():
    done = run(["dpkg-query", "-L", "vornix"])
    check(done.returncode == 0, "dpkg-query -L vornix: %s" % done.stderr.decode())
    return [p for p in done.stdout.decode().splitlines() if p.startswith("/")]


@test
def install_and_remove(args, work):
    """dpkg -i installs the package; the desktop entry's command, started as a desktop
    starts it (the programs' folder on the PATH, no terminal), shows the start-up in its
    window and reaches the title screen as kalo-sim shows it, in a window of the desktop
    entry's class, and quits with 0; dpkg -r then leaves no file of the package, while the
    player's folder stays."""
    need("dpkg", "Xvfb", "xdotool")
    if os.geteuid() != 0:
        raise Skip("installing a package needs root")
    if run(["dpkg-query", "-W", "-f=${Status}", "vornix"]).stdout.decode().endswith(" installed"):
        raise Skip("a vornix package is installed on this system already: it is left alone")
    deb = the_package(args)
    done = run(["dpkg", "-i", deb], timeout=300)
    check(done.returncode == 0, "dpkg -i: %s" % (done.stdout + done.stderr).decode())
    try:
        files = installed_files()
        for path in ["/usr/games/" + p for p in PROGRAMS] + ["/usr/share/games/vornix/system/kalo!.pal",
                                                             "/usr/share/applications/vornix.desktop"]:
            check(path in files and os.path.exists(path), "not installed: " + path)
        entry = desktop_entry("/usr/share/applications/vornix.desktop")
        command = entry["Exec"].split()
        home = os.path.join(work, "home")
        os.makedirs(home)
        suite = e2e.Suite(argparse.Namespace(sim=args.sim, data=args.data, kalo=None, kalons=None), work)
        title = suite.sim_shot("key Space\nwait 5", "title")
        path = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"
        game = suite.game(path=command[0], folders=command[1:], cwd=home,
                          env={"PATH": path, "HOME": home, "XDG_DATA_HOME": None, "KALO_NO_DIALOG": None})
        game.wait_window()
        wm_class = game.x_display._property(game.window, b"WM_CLASS")
        check(wm_class and wm_class.split(b"\0")[1].decode() == entry["StartupWMClass"],
              "the window's class is %r, the desktop entry's StartupWMClass %r" % (wm_class, entry["StartupWMClass"]))
        game.key("space")
        game.wait_picture(title)
        check(game.trace_has("text-window"), "the start-up's text screen did not show in the window")
        game.key(*e2e.QUIT)
        check(game.wait_exit() == 0, "the quit did not end the game with 0")
        player = os.path.join(home, ".local", "share", "vornix")
        kept = files_under(player)
        check(sorted(kept) == ["system/computer.txt", "system/controls.txt", "system/sound.txt"],
              "the player's folder holds %s" % sorted(kept))
    finally:
        removed = run(["dpkg", "-r", "vornix"], timeout=300)
    check(removed.returncode == 0, "dpkg -r: %s" % (removed.stdout + removed.stderr).decode())
    left = [p for p in files if os.path.lexists(p) and not os.path.isdir(p)]
    check(not left, "dpkg -r left files of the package: %s" % left)
    check(not os.path.exists("/usr/share/games/vornix"), "dpkg -r left /usr/share/games/vornix")
    check(files_under(player) == kept, "removing the package changed the player's folder")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", help="the source tree")
    parser.add_argument("--out", help="where the package is built")
    parser.add_argument("--sim", help="kalo-sim, for the title screen to compare with")
    parser.add_argument("--data", help="the built data set")
    parser.add_argument("--jobs", type=int, default=4)
    e2e.add_test_options(parser)
    args = parser.parse_args()
    if args.list:
        print("\n".join(TESTS))
        return 0
    if not (args.source and args.out and args.sim and args.data):
        parser.error("--source, --out, --sim and --data are needed")
    args.source, args.out, args.sim, args.data = map(os.path.abspath, (args.source, args.out, args.sim, args.data))
    names = e2e.chosen_tests(parser, args, TESTS)
    skipped = []

    def run_one(fn, work):
        try:
            fn(args, work)
        except Skip as why:
            skipped.append(fn.__name__)
            print("skipped: %s" % why)
        finally:
            e2e.end_all()
    status = e2e.run_tests(TESTS, names, "kalo-package", run_one, args.keep)
    if status == 0 and skipped and len(skipped) == len(names):
        return SKIP
    return status


if __name__ == "__main__":
    sys.exit(main())
