"""Headless Chromium driven through its DevTools protocol over a pipe, and a private web
server on 127.0.0.1 for the page: what the web tests and benchmarks stand on.

Chromium reads the protocol's messages from its file descriptor 3 and writes to 4, each
message a JSON text ended by a zero byte (--remote-debugging-pipe): no port, no websocket.
"""

import base64
import fcntl
import functools
import http.server
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import zlib


class BrowserError(Exception):
    pass


def decode_png(data):
    """(width, height, rows) of an 8-bit RGB or RGBA PNG, as Chromium's screenshots are: each
    row a bytes of R, G, B per pixel."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise BrowserError("not a PNG")
    pos, compressed, header = 8, b"", None
    while pos < len(data):
        length, = struct.unpack_from(">I", data, pos)
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise BrowserError("PNG of depth %d, colour type %d, interlace %d" % (depth, colour, interlace))
    step = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(compressed), width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up, corner = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        previous = line
        rows.append(bytes(line) if step == 3 else bytes(b for i, b in enumerate(line) if i % 4 != 3))
    return width, height, rows


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Server:
    """http.server on a free port of 127.0.0.1, serving one folder, in a thread. isolated: with
    the headers of cross-origin isolation, as make serve-web serves the site. faults: by path
    (as requested, "index.data"), what goes wrong there: "close" (the connection ends with no
    answer), "stall" (the answer starts and then nothing more comes)."""

    def __init__(self, folder, isolated=False, faults=None):
        self.stop = threading.Event()
        handler = functools.partial(_QuietHandler, directory=folder, isolated=isolated, faults=faults or {},
                                    stop=self.stop)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.requests = []
        self.httpd.requests = self.requests
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path=""):
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def close(self):
        self.stop.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **{".wasm": "application/wasm"})

    def __init__(self, *args, isolated=False, faults=None, stop=None, **kwargs):
        self.isolated = isolated
        self.faults = faults
        self.stop = stop
        super().__init__(*args, **kwargs)

    def do_GET(self):
        path = self.path.split("?")[0].lstrip("/")
        fault = self.faults.get(path)
        if fault == "close":
            self.close_connection = True
            return
        if fault == "stall":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", "10000000")
            self.end_headers()
            self.wfile.write(b"\0" * 1000)
            self.wfile.flush()
            self.stop.wait(120)
            return
        super().do_GET()

    def send_response(self, code, message=None):
        self.server.requests.append((self.path, code))
        super().send_response(code, message)

    def end_headers(self):
        if self.isolated:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()

    def log_message(self, *args):
        pass


class Chromium:
    """One headless browser with a fresh profile; pages are opened with page()."""

    def __init__(self, profile=None, extra_args=()):
        path = find_chromium()
        if not path:
            raise BrowserError("chromium is not installed")
        self.own_profile = profile is None
        self.profile = profile or tempfile.mkdtemp(prefix="kalo-chromium-")
        args = [path, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + self.profile,
                "--remote-debugging-pipe", "--mute-audio"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        args.extend(extra_args)
        args.append("about:blank")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        # The pipe's ends may be 3 or 4 themselves (dup2 onto the same number leaves the
        # descriptor closed on exec), or each other's target: both go above 4 first.
        def fds():
            read_end = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 5)
            write_end = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 5)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)
            os.close(read_end)
            os.close(write_end)

        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(args, preexec_fn=fds, close_fds=False, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.log, start_new_session=True)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def send(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._receive(deadline)
            if reply is None:
                raise BrowserError("no answer to %s" % method)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise BrowserError("%s: %s" % (method, reply["error"].get("message")))
                return reply.get("result", {})
            self.events.append(reply)

    def _receive(self, deadline):
        while b"\0" not in self.buffer:
            ready, _, _ = select.select([self.from_browser], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                return None
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise BrowserError("chromium ended: %s" % self.stderr_tail())
            self.buffer += chunk
        end = self.buffer.index(b"\0")
        message, self.buffer = self.buffer[:end], self.buffer[end + 1:]
        return json.loads(message)

    def stderr_tail(self):
        self.log.seek(0)
        lines = [line for line in self.log.read().decode(errors="replace").splitlines() if "dbus" not in line]
        return " | ".join(lines[-5:])

    def page(self, width=960, height=760, background=False):
        """A new page: a window of its own, or in the background a tab beside the last page."""
        target = self.send("Target.createTarget", {"url": "about:blank", "background": background})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, session)
        page.call("Page.enable")
        page.call("Runtime.enable")
        page.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        # Emulated focus keeps a page visible whatever is in front of it: a tab in the
        # background is left to be hidden and shown as the browser's own tabs are.
        if not background:
            page.call("Emulation.setFocusEmulationEnabled", {"enabled": True})
        return page

    def close(self):
        try:
            if self.proc.poll() is None:
                self.send("Browser.close", timeout=5)
                self.proc.wait(timeout=5)
        except (BrowserError, OSError, subprocess.TimeoutExpired):
            pass
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        for fd in (self.to_browser, self.from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        if self.own_profile:
            shutil.rmtree(self.profile, ignore_errors=True)


# The DOM's key names and codes for the keys the scripts use, with the Windows key code
# Chromium needs to make a real keydown of them.
_NAMED_KEYS = {
    "Enter": ("Enter", "Enter", 13, "\r"), "Esc": ("Escape", "Escape", 27, ""), "Escape": ("Escape", "Escape", 27, ""),
    "Space": (" ", "Space", 32, " "), "Up": ("ArrowUp", "ArrowUp", 38, ""), "Down": ("ArrowDown", "ArrowDown", 40, ""),
    "Left": ("ArrowLeft", "ArrowLeft", 37, ""), "Right": ("ArrowRight", "ArrowRight", 39, ""),
    "Backspace": ("Backspace", "Backspace", 8, ""), "Tab": ("Tab", "Tab", 9, ""),
}


class Page:
    def __init__(self, browser, session):
        self.browser = browser
        self.session = session

    def call(self, method, params=None, timeout=30):
        return self.browser.send(method, params, self.session, timeout)

    def navigate(self, url):
        self.call("Page.navigate", {"url": url})

    def reload(self):
        self.call("Page.reload", {"ignoreCache": False})

    def eval(self, expression, timeout=30):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, timeout)
        if "exceptionDetails" in result:
            raise BrowserError("%s: %s" % (expression[:60], result["exceptionDetails"].get("text")))
        return result.get("result", {}).get("value")

    def wait_for(self, expression, timeout=15, every=0.02):
        deadline = time.monotonic() + timeout
        while True:
            value = self.eval(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                return value
            time.sleep(every)

    def key(self, name):
        """Presses and releases one key: a name of _NAMED_KEYS or one character."""
        if name in _NAMED_KEYS:
            key, code, vk, text = _NAMED_KEYS[name]
        else:
            key, text = name, name
            upper = name.upper()
            code = ("Key" + upper) if upper.isalpha() else ("Digit" + name if name.isdigit() else "")
            vk = ord(upper)
        down = {"type": "keyDown" if text else "rawKeyDown", "key": key, "code": code,
                "windowsVirtualKeyCode": vk, "nativeVirtualKeyCode": vk}
        if text:
            down["text"] = text
            down["unmodifiedText"] = text
        self.call("Input.dispatchKeyEvent", down)
        self.call("Input.dispatchKeyEvent", {"type": "keyUp", "key": key, "code": code,
                                             "windowsVirtualKeyCode": vk, "nativeVirtualKeyCode": vk})

    def screenshot_png(self):
        return base64.b64decode(self.call("Page.captureScreenshot", {"format": "png"})["data"])

    def console(self):
        """The page's console lines and uncaught exceptions so far."""
        lines = []
        for event in self.browser.events:
            if event.get("sessionId") != self.session:
                continue
            if event.get("method") == "Runtime.consoleAPICalled":
                lines.append(" ".join(str(a.get("value", a.get("description", ""))) for a in event["params"]["args"]))
            elif event.get("method") == "Runtime.exceptionThrown":
                details = event["params"]["exceptionDetails"]
                lines.append("exception: %s" % details.get("exception", {}).get("description", details.get("text")))
        return lines
