#!/usr/bin/env python3
"""End-to-end cases of the program: the real executable (its e2e build) on the test display.

Every launch gets a fresh HOME and fresh XDG folders. The e2e build traces the desktop layer on standard
error ("tk-e2e: <event>"); a probe script in the main page exercises the scheme and reports through it.
A case is a function decorated with @case; it gets the Session, whose first program is already running
with its main window loaded. Cases run in the order they are defined; add new ones at the end. Cases
decorated with @final_case run after all of them (they leave more windows open, or end the program).
"""
import argparse
import glob
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

CASES = []
FINAL_CASES = []  # they run after all others: they open more windows or end the program
STANDIN_CASES = []  # the program's stand-in variant against the stand-in upstream service (--standin)
UPDATE_CASES = []  # the update variant against the stand-in's update host (--update-next)


def case(fn):
    CASES.append(fn)
    return fn


def final_case(fn):
    FINAL_CASES.append(fn)
    return fn


def standin_case(fn):
    STANDIN_CASES.append(fn)
    return fn


def update_case(fn):
    UPDATE_CASES.append(fn)
    return fn


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Program:
    """One run of the executable, its trace collected line by line."""

    def __init__(self, binary, env, log_path):
        self.lines = []
        self._changed = threading.Condition()
        self._log = open(log_path, "w")
        self.process = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stderr:
            self._log.write(line)
            self._log.flush()
            with self._changed:
                self.lines.append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def trace(self):
        with self._changed:
            return [l[len("tk-e2e: "):] for l in self.lines if l.startswith("tk-e2e: ")]

    def wait_for(self, pattern, timeout=30, after=0):
        """The first trace event from index `after` on that matches the regular expression, as
        (index, match); fails after `timeout` seconds or when the program ends first."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                events = [l[len("tk-e2e: "):] for l in self.lines if l.startswith("tk-e2e: ")]
                for i in range(after, len(events)):
                    m = regex.fullmatch(events[i])
                    if m:
                        return i, m
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self.process.stderr.readable()):
                    break
                if self.process.poll() is not None:
                    self._changed.wait(0.2)
                    if time.monotonic() > deadline:
                        break
                    continue
                self._changed.wait(min(left, 0.5))
        raise Failure(f"no trace event matching {pattern!r} within {timeout}s; trace so far:\n  " +
                      "\n  ".join(self.trace()[-40:]) + "\n  stderr tail:\n  " + "\n  ".join(self.lines[-20:]))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


class Standin:
    """The stand-in upstream service, run as its own program on a fixed port."""

    def __init__(self, binary, certs, port, log_path, updates=None, update_port=None, extra=()):
        command = [binary, "--certs", certs, "--port", str(port), *extra]
        if updates:
            command += ["--updates", updates, "--update-port", str(update_port)]
        self.log_path = log_path
        self.certs = certs
        self.port = port
        # The ports are fixed when the variants are built, so another build's end-to-end run on this machine
        # may hold them for a while: a start that cannot listen is tried again until they are free.
        busy_until = time.monotonic() + 240
        while True:
            self._log = open(log_path, "w")
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT)
            deadline = time.monotonic() + 20
            while "serving" not in open(log_path).read() and self.process.poll() is None:
                check(time.monotonic() < deadline, "the stand-in service did not start")
                time.sleep(0.05)
            if self.process.poll() is None:
                return
            busy = "cannot listen" in open(log_path).read()
            check(busy and time.monotonic() < busy_until, f"the stand-in service ended at start (see {log_path})")
            time.sleep(2)

    def set_reachable(self, reachable):
        """The service's network switch: unreachable, its port refuses connections."""
        line = "tandeko-standin: reachable again" if reachable else "tandeko-standin: unreachable"
        seen = open(self.log_path).read().count(line + "\n")
        self.process.send_signal(signal.SIGUSR2 if reachable else signal.SIGUSR1)
        deadline = time.monotonic() + 10
        while open(self.log_path).read().count(line + "\n") == seen:
            check(time.monotonic() < deadline, f"the stand-in service did not switch ({line!r})")
            time.sleep(0.05)

    def call(self, method, path, body=None, token=None):
        """One request to the service itself, as the harness (not the program) sees it."""
        import ssl
        import urllib.request
        context = ssl.create_default_context(cafile=os.path.join(self.certs, "ca.pem"))
        request = urllib.request.Request(f"https://127.0.0.1:{self.port}{path}", method=method,
                                         data=None if body is None else json.dumps(body).encode())
        request.add_header("Content-Type", "application/json")
        if token:
            request.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(request, context=context, timeout=10) as answer:
            return json.loads(answer.read() or b"null")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Session:
    def __init__(self, binary, out, standin=None):
        self.binary = binary
        self.out = out
        self.standin = standin
        self.home = tempfile.mkdtemp(prefix="tk-e2e-home-")
        self.env = fresh_environment(self.home)
        self.launches = 0
        self.program = self.launch()

    def launch(self):
        self.launches += 1
        return Program(self.binary, self.env, os.path.join(self.out, f"program-{self.launches}.log"))

    def close(self):
        self.program.stop()
        if self.standin:
            self.standin.stop()
        shutil.rmtree(self.home, ignore_errors=True)


def fresh_environment(home):
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env["HOME"] = home
    for var, sub in [("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                     ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state"), ("XDG_RUNTIME_DIR", "run")]:
        env[var] = os.path.join(home, sub)
        os.makedirs(env[var], mode=0o700, exist_ok=True)
    # The test display has no accessibility bus; WebKit's web process must not wait for one.
    env["NO_AT_BRIDGE"] = "1"
    install_recording_pdf_handler(home, env)
    return env


def install_recording_pdf_handler(home, env):
    """The desktop's default application for PDF files in this HOME: it appends the files it is given to
    HOME/opened.txt."""
    script = os.path.join(home, "record-opened")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nfor f in "$@"; do printf \'%s\\n\' "$f" >> "$HOME/opened.txt"; done\n')
    os.chmod(script, 0o755)
    applications = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "tk-e2e-viewer.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script +
                " %f\nMimeType=application/pdf;\nNoDisplay=true\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\napplication/pdf=tk-e2e-viewer.desktop\n")


# ---- the X display: windows, focus, screenshots ---------------------------------------------------------

def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20).stdout.split()


def window_ids(name):
    return [int(w) for w in xdotool("search", "--onlyvisible", "--name", f"^{re.escape(name)}$")]


def window_geometry(window):
    values = dict(line.split("=", 1) for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", str(window)], capture_output=True, text=True,
        timeout=20).stdout.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def focused_window():
    ids = xdotool("getwindowfocus", "-f")
    return int(ids[0]) if ids else None


def screenshot(path, window):
    """The window's contents as a PNG file; returns its rows of (r, g, b) pixels."""
    raw = subprocess.run(["xwd", "-id", str(window), "-silent"], capture_output=True, timeout=30, check=True).stdout
    fields = struct.unpack(">25I", raw[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    check(bits_per_pixel == 32, f"unexpected window format: {bits_per_pixel} bits per pixel")
    step = 4
    data = raw[header_size + 12 * ncolors:]
    w, h = width, height
    rows = []
    for y in range(h):
        line = data[y * bytes_per_line: y * bytes_per_line + step * w]
        if byte_order == 0:  # LSB first: B G R x
            rows.append([(line[i + 2], line[i + 1], line[i]) for i in range(0, len(line), step)])
        else:  # x R G B
            rows.append([(line[i + 1], line[i + 2], line[i + 3]) for i in range(0, len(line), step)])
    png_rows = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(png_rows, 6)) + chunk(b"IEND", b""))
    return rows


def large_sum(size):
    """What the probe script computes over the large answer (every 4099th byte, mod 65521)."""
    total = 0
    for i in range(0, size, 4099):
        total = (total + (i * 31 + 7) % 251) % 65521
    return total


# ---- cases ----------------------------------------------------------------------------------------------

@case
def main_window_loads_the_program_page(s):
    s.program.wait_for(r"load-finished main tk://localhost/", timeout=60)
    s.program.wait_for(r"scheme GET tk://localhost/ 200")
    s.program.wait_for(r"scheme GET tk://localhost/\S+\.m?js 200")


@case
def session_route_answers_through_the_scheme(s):
    s.program.wait_for(r"scheme GET tk://localhost/api/desktop/session 200")
    s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?session=200&signed_in=false 204")


@case
def the_page_finds_no_native_bridge(s):
    """No script message handler is registered and nothing is injected into the page: the tk scheme is the
    only road to the program."""
    _, found = s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?bridge=(\S+) 204", timeout=30)
    seen = json.loads(urllib.parse.unquote(found.group(1)))
    check(seen["handlers"] == [], f"the page sees script message handlers: {seen['handlers']}")
    check(seen["globals"] == [], f"the page has globals a fresh frame lacks: {seen['globals']}")


@case
def slow_request_does_not_hold_up_a_fast_one(s):
    s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?order=fast-200,slow-200 204")
    fast, _ = s.program.wait_for(r"scheme GET tk://localhost/api/desktop/session\?fast 200")
    slow, _ = s.program.wait_for(r"scheme GET tk://localhost/api/desktop/session\?slow 200")
    check(fast < slow, "the fast request was answered after the slow one")


@case
def large_bodies_cross_the_scheme_whole(s):
    size = 40 * 1024 * 1024
    s.program.wait_for(rf"scheme GET tk://localhost/__e2e/report\?large={size}&sum={large_sum(size)}"
                       r"&type=application%2Foctet-stream&x=large&status=200 204", timeout=60)
    s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?echo=POST%20" + str(25 * 1024 * 1024) +
                       r"%20sevens%20probe%3Dyes 204", timeout=60)
    s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?done 204", timeout=30)


@case
def updater_page_draws_under_its_policy(s):
    _, found = s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?(updater-page=\S+) 204", timeout=60)
    report = urllib.parse.parse_qs(found.group(1))
    check(int(report["updater-page"][0]) > 0, "the animation player drew nothing")
    check(report["card"][0] == "240x250", f"the card is {report['card'][0]}, not 240x250")
    status = report["status"][0]
    check(status in ("Verificando conexión…", "Checking the connection…"), f"the status line reads {status!r}")
    for path in ("/_updater/lottie_light.min.js", "/_updater/updater.js", "/_updater/tandeko.json"):
        s.program.wait_for(rf"scheme GET tk://localhost{re.escape(path)} 200")


@case
def window_has_the_common_look(s):
    s.program.wait_for(r"load-finished main tk://localhost/", timeout=60)
    windows = window_ids("Tandeko")
    check(len(windows) == 1, f"expected one window titled Tandeko, found {len(windows)}")
    _, _, w, h = window_geometry(windows[0])
    check(w >= 1280 and h >= 820, f"the main window is {w}x{h}")
    rows = screenshot(os.path.join(s.out, "main-window.png"), windows[0])
    # The title bar shows the window's white background and no title text: left of the window buttons
    # it is white through and through, whatever the page draws below it.
    title_bar = [px for row in rows[6:36] for px in row[w // 10: w * 7 // 10]]
    off_white = sum(1 for px in title_bar if px != (255, 255, 255))
    check(off_white == 0, f"{off_white} pixels of the title bar are not white")


@case
def second_launch_exits_and_focuses_the_first(s):
    main = window_ids("Tandeko")[0]
    # Move the focus elsewhere first, so that the first instance has to take it back.
    other = subprocess.Popen(["xlogo", "-geometry", "200x200+1300+10", "-title", "tk-e2e-other"],
                             env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while not window_ids("tk-e2e-other") and time.monotonic() < deadline:
            time.sleep(0.1)
        xdotool("windowfocus", "--sync", str(window_ids("tk-e2e-other")[0]))
        check(focused_window() != main, "the focus did not move away from the main window")
        before = len(s.program.trace())
        second = s.launch()
        try:
            code = second.process.wait(30)
        except subprocess.TimeoutExpired:
            second.stop()
            raise Failure("the second launch did not exit")
        check(code == 0, f"the second launch exited with {code}")
        check(not any(l.startswith("load-finished") for l in second.trace()), "the second launch opened a window")
        s.program.wait_for(r"second-instance", after=before, timeout=10)
        s.program.wait_for(r"focus main", after=before, timeout=10)
        deadline = time.monotonic() + 10
        while focused_window() != main and time.monotonic() < deadline:
            time.sleep(0.1)
        check(focused_window() == main, "the main window does not hold the focus")
        check(s.program.process.poll() is None, "the first instance ended")
    finally:
        other.terminate()
        other.wait(10)


def type_sign_in(window, email, password):
    """Types into the sign-in form, which has the keyboard: e-mail, Tab, password, Return."""
    xdotool("windowfocus", "--sync", str(window))
    xdotool("type", "--window", str(window), "--delay", "15", email)
    xdotool("key", "--window", str(window), "Tab")
    xdotool("type", "--window", str(window), "--delay", "15", password)
    xdotool("key", "--window", str(window), "Return")


def colour_count(rows, colour):
    return sum(1 for row in rows for px in row if px == colour)


@case
def main_window_shows_the_sign_in_screen(s):
    """The web application's own sign-in screen, drawn under the program's content security policy, and
    live: typing into it reaches the sign-in route."""
    for path in ("/css/app.css", "/js/main.mjs", "/js/screens/signin.mjs"):
        s.program.wait_for(rf"scheme GET tk://localhost{re.escape(path)} 200", timeout=30)
    window = window_ids("Tandeko")[0]
    teal, black, red = (15, 118, 110), (0, 0, 0), (185, 28, 28)
    # The sign-in button (teal) and the Apple button (black) are each about 380 by 34 pixels.
    deadline = time.monotonic() + 20
    while True:
        rows = screenshot(os.path.join(s.out, "sign-in.png"), window)
        if colour_count(rows, teal) > 8000 and colour_count(rows, black) > 8000 or time.monotonic() > deadline:
            break
        time.sleep(0.3)
    check(colour_count(rows, teal) > 8000, "no sign-in button on the screen (sign-in.png)")
    check(colour_count(rows, black) > 8000, "no Apple sign-in button on the screen (sign-in.png)")

    before = len(s.program.trace())
    type_sign_in(window, "nadie@tandeko.test", "clave-mala")
    s.program.wait_for(r"scheme POST tk://localhost/api/auth/login \d{3}", after=before, timeout=60)
    # Whatever the sign-in service answered, the refusal is written in the form's error line.
    deadline = time.monotonic() + 15
    while True:
        rows = screenshot(os.path.join(s.out, "sign-in-refused.png"), window)
        if colour_count(rows, red) > 50 or time.monotonic() > deadline:
            break
        time.sleep(0.3)
    check(colour_count(rows, red) > 50, "the refused sign-in shows no error text (sign-in-refused.png)")


@final_case
def link_to_a_new_window_opens_a_page_window(s):
    """A click on the probe's target=_blank link to an own URL: the webview opens no window itself, the
    program opens a page window on the path and query (no fragment), and the main page stays."""
    s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?link-ready 204", timeout=30)
    main = window_ids("Tandeko")[0]
    _, _, _, h = window_geometry(main)
    before = len(s.program.trace())
    xdotool("mousemove", "--window", str(main), "20", str(h - 20))
    xdotool("click", "1")
    _, m = s.program.wait_for(r"load-finished (page-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})"
                              r" tk://localhost/\?from=e2e", after=before, timeout=30)
    check(not any(e.startswith("load-finished main") for e in s.program.trace()[before:]),
          "the main window navigated away")
    deadline = time.monotonic() + 10
    while len(window_ids("Tandeko")) < 2 and time.monotonic() < deadline:
        time.sleep(0.1)
    check(len(window_ids("Tandeko")) == 2, "no second window titled Tandeko")


@final_case
def window_open_opens_exactly_one_page_window(s):
    """A click on the probe's button, whose handler calls window.open on an own URL: the webview asks for a
    new view (its create signal), and the program opens exactly one page window on the path and query."""
    s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?open-ready 204", timeout=30)
    main = window_ids("Tandeko")[0]
    windows_before = len(window_ids("Tandeko"))
    _, _, _, h = window_geometry(main)
    xdotool("windowraise", str(main))  # the page window of the link covers the corner
    before = len(s.program.trace())
    xdotool("mousemove", "--window", str(main), "68", str(h - 20))
    xdotool("click", "1")
    opened = r"load-finished page-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12} tk://localhost/\?from=open$"
    s.program.wait_for(opened, after=before, timeout=30)
    # A second window on the same request would have loaded by now.
    deadline = time.monotonic() + 3
    while len(window_ids("Tandeko")) <= windows_before + 1 and time.monotonic() < deadline:
        time.sleep(0.1)
    loads = [e for e in s.program.trace()[before:] if re.match(opened, e)]
    check(len(loads) == 1, f"{len(loads)} page windows loaded the opened URL")
    check(len(window_ids("Tandeko")) == windows_before + 1,
          f"{len(window_ids('Tandeko')) - windows_before} windows opened, not one")
    check(not any(e.startswith("load-finished main") for e in s.program.trace()[before:]),
          "the main window navigated away")
    # The main window goes back under the page windows (the search lists windows bottom first), where the
    # next case finds it.
    for window in window_ids("Tandeko"):
        if window != main:
            xdotool("windowraise", str(window))


@final_case
def main_window_reopens_where_it_was(s):
    """The window state is kept when the program ends, for the main window only, and the next run's main
    window opens there."""
    main = window_ids("Tandeko")[0]
    xdotool("windowmove", "--sync", str(main), "60", "40")
    time.sleep(0.5)  # the program takes in the move from the display's configure event
    _, _, width, height = window_geometry(main)
    code = s.program.stop()
    check(code == 0, f"the program ended with {code}")
    path = os.path.join(s.env["XDG_CONFIG_HOME"], "com.tandeko.desktop.registerapp", ".window-state.json")
    check(os.path.exists(path), f"no window-state file at {path}")
    with open(path) as f:
        states = json.load(f)
    check(list(states) == ["main"], f"the window-state file keeps {list(states)}")
    check(set(states["main"]) == {"x", "y", "width", "height", "maximized"}, f"unexpected keys in {states['main']}")

    s.program = s.launch()
    s.program.wait_for(r"load-finished main tk://localhost/", timeout=60)
    deadline = time.monotonic() + 10
    while not window_ids("Tandeko") and time.monotonic() < deadline:
        time.sleep(0.1)
    geometry = window_geometry(window_ids("Tandeko")[0])
    check(geometry == (60, 40, width, height), f"the main window reopened at {geometry}, not (60, 40, {width}, {height})")


@final_case
def html_page_prints_through_the_print_window(s):
    """A launch whose pages print to a file: the main page posts a piece of HTML, a print window opens on
    its "/_print/" page, prints it once loaded into a non-empty PDF, and the page is not served again."""
    s.program.stop()
    printed = os.path.join(s.home, "printed.pdf")
    env = dict(s.env, TK_E2E_PRINT_FILE=printed)
    s.launches += 1
    s.program = Program(s.binary, env, os.path.join(s.out, f"program-{s.launches}.log"))
    s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?print-html=200&body=%7B%22ok%22%3Atrue%7D 204",
                       timeout=60)
    _, m = s.program.wait_for(r"load-finished (print-([0-9a-f]{32})) tk://localhost/_print/\2", timeout=30)
    label, ident = m.group(1), m.group(2)
    s.program.wait_for(rf"scheme GET tk://localhost/_print/{ident} 200")
    s.program.wait_for(rf"print {label}", timeout=30)
    s.program.wait_for(rf"print-finished {label}", timeout=60)
    failed = [e for e in s.program.trace() if e.startswith("print-failed")]
    check(not failed, f"printing failed: {failed}")
    deadline = time.monotonic() + 20
    while not (os.path.exists(printed) and os.path.getsize(printed) > 0) and time.monotonic() < deadline:
        time.sleep(0.1)
    check(os.path.exists(printed) and os.path.getsize(printed) > 0, f"no printed file at {printed}")
    with open(printed, "rb") as f:
        head = f.read(8)
    check(head.startswith(b"%PDF-") or head.startswith(b"%!PS"), f"the printed file starts with {head!r}")
    s.program.wait_for(rf"scheme GET tk://localhost/__e2e/report\?print-again=404&id={ident} 204", timeout=30)
    check(sum(1 for e in s.program.trace() if e.startswith(f"scheme GET tk://localhost/_print/{ident} 200")) == 1,
          "the print page was served more than once")
    check(not any("print-script-ran" in e for e in s.program.trace()), "a script of the printed HTML ran")


@final_case
def print_window_without_a_file_printer_asks_with_the_print_dialog(s):
    """The shipped way: the print window, once loaded, lets the user choose in the system's print dialog."""
    s.program.stop()
    env = dict(s.env, TK_E2E_PRINT_FILE="")
    s.launches += 1
    s.program = Program(s.binary, env, os.path.join(s.out, f"program-{s.launches}.log"))
    _, m = s.program.wait_for(r"load-finished (print-[0-9a-f]{32}) tk://localhost/_print/[0-9a-f]{32}", timeout=60)
    s.program.wait_for(rf"print {m.group(1)}", timeout=30)
    deadline = time.monotonic() + 30
    while not window_ids("Print") and time.monotonic() < deadline:
        time.sleep(0.2)
    check(len(window_ids("Print")) == 1, "no print dialog opened")


# ---- the stand-in variant against the stand-in upstream service --------------------------------------


def sign_in_window(s):
    s.program.wait_for(r"scheme GET tk://localhost/js/screens/signin\.mjs 200", timeout=60)
    s.program.wait_for(r"scheme GET tk://localhost/api/desktop/session 200", timeout=30)
    deadline = time.monotonic() + 20
    while not window_ids("Tandeko") and time.monotonic() < deadline:
        time.sleep(0.1)
    check(window_ids("Tandeko"), "no window titled Tandeko")
    return window_ids("Tandeko")[0]


def type_search(window, text):
    xdotool("key", "--window", str(window), "ctrl+a", "BackSpace")
    xdotool("type", "--window", str(window), "--delay", "15", text)
    xdotool("key", "--window", str(window), "Return")


@standin_case
def signs_in_through_the_form_and_lists_the_items(s):
    """The demo account typed into the web application's sign-in form: the program signs in at the stand-in
    service and the item list arrives through the relay."""
    window = sign_in_window(s)
    time.sleep(0.5)  # the form takes the keyboard once drawn
    before = len(s.program.trace())
    type_sign_in(window, "demo@tandeko.test", "demo1234")
    s.program.wait_for(r"scheme POST tk://localhost/api/auth/login 200", after=before, timeout=60)
    s.program.wait_for(r"scheme GET tk://localhost/api/backend/companies 200", after=before, timeout=30)
    s.program.wait_for(r"scheme GET tk://localhost/api/backend/companies/7/items\?\S* 200", after=before, timeout=30)
    s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?items=itm_1,itm_2,itm_3,itm_4,itm_5,itm_6,itm_7,itm_8"
                       r"&offline=0 \d{3}", after=before, timeout=30)
    before = len(s.program.trace())
    type_search(window, "arroz")
    s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?items=itm_1&offline=0 \d{3}", after=before, timeout=30)


@standin_case
def finds_the_items_offline_once_the_service_is_gone(s):
    """With the stand-in service stopped, a search of the item list is answered from the offline catalog
    that the online list filled, and the page shows its offline banner."""
    window = window_ids("Tandeko")[0]
    s.standin.set_reachable(False)
    before = len(s.program.trace())
    xdotool("windowfocus", "--sync", str(window))
    type_search(window, "pan")
    s.program.wait_for(r"scheme GET tk://localhost/api/backend/companies/7/items\?\S*search=pan\S* 200",
                       after=before, timeout=30)
    s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?items=itm_8&offline=1 \d{3}", after=before, timeout=30)


@standin_case
def printers_screen_saves_through_its_form(s):
    """The printers screen lists the test scheduler's queues, saves what its form holds into printers.json
    and shows the status with the label queue's size; settings that break a rule show the program's
    message and leave the file as it was. The stand-in service is not needed for any of it."""
    window = window_ids("Tandeko")[0]
    before = len(s.program.trace())
    xdotool("windowfocus", "--sync", str(window))
    type_search(window, "e2e:printers")
    s.program.wait_for(r"scheme GET tk://localhost/api/desktop/printers 200", after=before, timeout=30)
    _, queues = s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?printers-queues=(\S*) \d{3}",
                                   after=before, timeout=30)
    check(urllib.parse.unquote(queues.group(1)) == ",tk-file,tk-labels", f"the label queues offered: {queues.group(1)}")
    s.program.wait_for(r"scheme PUT tk://localhost/api/desktop/printers 200", after=before, timeout=30)
    _, saved = s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?printers-saved=(\S*)&status=(\S*) \d{3}",
                                  after=before, timeout=30)
    status = urllib.parse.unquote(saved.group(2))
    check("tk-file · 576 (72 mm) · ESC/POS directo" in status, f"the status shows no ticket printer: {status}")
    check("tk-labels · 57.1 × 31.7 mm" in status, f"the status shows no label size: {status}")
    data = s.env["XDG_DATA_HOME"]
    found = [os.path.join(data, d, "printers.json") for d in os.listdir(data)
             if os.path.exists(os.path.join(data, d, "printers.json"))]
    check(len(found) == 1, f"no single printers.json in the data folder: {found}")
    settings_file = found[0]
    with open(settings_file, encoding="utf-8") as f:
        written = json.load(f)
    check(written["ticket"]["target"] == {"kind": "system", "name": "tk-file"},
          f"printers.json holds {written}")
    check(written["labels"] == {"name": "tk-labels", "flip": False}, f"printers.json holds {written}")
    s.program.wait_for(r"scheme PUT tk://localhost/api/desktop/printers 422", after=before, timeout=30)
    _, refused = s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?printers-refused=(\S*) \d{3}",
                                    after=before, timeout=30)
    check(urllib.parse.unquote(refused.group(1)) == "Elige la impresora.", f"the screen showed {refused.group(1)}")
    with open(settings_file, encoding="utf-8") as f:
        check(json.load(f) == written, "a refused save changed printers.json")


def sale_step(s, step):
    with open(os.path.join(s.env["XDG_RUNTIME_DIR"], "tk-e2e-step"), "w") as f:
        f.write(step)


@standin_case
def a_sale_made_offline_reaches_the_service_once_it_is_back(s):
    """A sale made in the sale screen while the service cannot be reached gets a provisional ticket; when
    the service is back the sync loop pushes it by itself, the outbox empties and the service holds the
    sale exactly once."""
    s.standin.set_reachable(True)
    before = len(s.program.trace())
    sale_step(s, "prepare")
    s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?prepared=1 \d{3}", after=before, timeout=60)

    s.standin.set_reachable(False)
    before = len(s.program.trace())
    sale_step(s, "sell")
    _, m = s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?(receipt|step-error)=(\S*) \d{3}",
                              after=before, timeout=60)
    receipt = urllib.parse.unquote(m.group(2))
    check(m.group(1) == "receipt", f"the sale did not go through: {receipt}")
    check(re.search(r"\bP-\d+\b", receipt), f"the receipt reads {receipt!r}, not a provisional ticket")
    s.program.wait_for(r"scheme POST tk://localhost/api/backend/companies/7/invoices 202", after=before, timeout=5)

    before = len(s.program.trace())
    sale_step(s, "watch")
    s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?pending=1&rows=pending \d{3}", after=before,
                       timeout=30)
    s.standin.set_reachable(True)
    # The loop probes every 10 seconds while offline, after a wait of up to a minute begun while online.
    s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?pending=0&rows=issued \d{3}", after=before,
                       timeout=100)

    token = s.standin.call("POST", "/auth/login", {"email": "demo@tandeko.test", "password": "demo1234"})["access_token"]
    invoices = s.standin.call("GET", "/companies/7/invoices", token=token)["data"]
    check(len(invoices) == 1, f"the service holds {len(invoices)} sales: {invoices}")
    check(invoices[0].get("offline_ref"), f"the sale the service holds was not sent from the outbox: {invoices[0]}")



@standin_case
def the_item_lists_show_the_stock_an_offline_sale_left_and_the_banner_goes_when_the_service_is_back(s):
    """After a sale made offline the sale screen's list and the item list show the lowered stock that the
    item's own answer shows; once the service is back the offline banner goes by itself, on the screen it was
    shown on."""
    s.standin.set_reachable(False)
    try:
        before = len(s.program.trace())
        sale_step(s, "sell again")
        _, m = s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?(receipt|step-error)=(\S*) \d{3}",
                                  after=before, timeout=60)
        check(m.group(1) == "receipt" and re.search(r"\bP-\d+\b", urllib.parse.unquote(m.group(2))),
              f"no offline sale: {urllib.parse.unquote(m.group(2))}")
        before = len(s.program.trace())
        sale_step(s, "stock")
        _, m = s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?(stock-sale=(\S*)&stock-list=(\S*)"
                                  r"&stock-item=(\d+)&banner=(\d)|step-error=\S*) \d{3}", after=before, timeout=60)
        check(m.group(2) is not None, f"no item lists: {urllib.parse.unquote(m.group(1))}")
        sale_row, list_row = urllib.parse.unquote(m.group(2)), urllib.parse.unquote(m.group(3))
        milli, banner = int(m.group(4)), m.group(5)
        check(banner == "1", "the item list read offline shows no offline banner")
        # Every demo item starts with a whole number in stock and the sale took one.
        shown = f"Existencia: {milli // 1000}"
        check(milli % 1000 == 0 and shown in list_row, f"the item list shows {list_row!r}, the item {milli} thousandths")
        check(shown in sale_row, f"the sale screen's list shows {sale_row!r}, the item {milli} thousandths")

        before = len(s.program.trace())
        sale_step(s, "banner")
        s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?banner=1 \d{3}", after=before, timeout=30)
    finally:
        s.standin.set_reachable(True)
    # The sync loop probes every 10 seconds while offline; the page asks every 5 seconds while its banner is up.
    s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?banner=0 \d{3}", after=before, timeout=60)


def sell_and_click_the_invoice_link(s, window, step, screenshot_path=None):
    """An online sale through the driver's step (a "document" step), then a click on its receipt's invoice
    link as a user's; returns the invoice number."""
    before = len(s.program.trace())
    sale_step(s, step)
    _, ready = s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?(document-ready|step-error)=(\S*) \d{3}",
                                  after=before, timeout=60)
    check(ready.group(1) == "document-ready", f"no receipt: {urllib.parse.unquote(ready.group(2))}")
    _, _, _, h = window_geometry(window)
    if screenshot_path:
        screenshot(screenshot_path, window)
    xdotool("mousemove", "--window", str(window), "20", str(h - 20))
    xdotool("click", "1")
    return urllib.parse.unquote(ready.group(2)).split()[-1]


@standin_case
def a_document_link_is_saved_and_opened(s):
    """The receipt's invoice link after a sale: the program fetches the document through the router, saves it
    in the cache's documents folder under the answer's name and hands it to the desktop's default application
    (a recording handler for PDF files in this HOME)."""
    window = window_ids("Tandeko")[0]
    before = len(s.program.trace())
    number = sell_and_click_the_invoice_link(s, window, "document", os.path.join(s.out, "receipt.png"))
    s.program.wait_for(r"new-window \S+ main tk://localhost/api/backend/companies/7/invoices/\S+/pdf", after=before,
                       timeout=30)
    documents = os.path.join(s.env["XDG_CACHE_HOME"], "com.tandeko.desktop.registerapp", "documents")
    expected = os.path.join(documents, f"factura-{number}.pdf")
    deadline = time.monotonic() + 30
    opened = os.path.join(s.home, "opened.txt")
    while time.monotonic() < deadline and not (os.path.exists(opened) and expected in open(opened).read()):
        time.sleep(0.2)
    check(os.path.exists(expected), f"no document at {expected}; the folder holds "
          f"{os.listdir(documents) if os.path.isdir(documents) else 'nothing'}")
    with open(expected, "rb") as f:
        check(f.read().startswith(b"%PDF-"), "the saved document is not the PDF the service sent")
    check(os.path.exists(opened) and expected in open(opened).read().splitlines(),
          f"the document was not handed to its default application ({opened})")
    check(not any(l.startswith("load-finished page-") for l in s.program.trace()[before:]),
          "the document opened a page window")
    # One click, one document: saved once and opened once.
    check(os.listdir(documents) == [os.path.basename(expected)], f"the documents folder holds {os.listdir(documents)}")
    check(open(opened).read().splitlines() == [expected], f"opened: {open(opened).read().splitlines()}")


@standin_case
def a_document_that_no_application_opens_says_so(s):
    """With no application for PDF files, the receipt's invoice link still saves the document, and the
    program tells the page, which says that it could not be opened."""
    window = window_ids("Tandeko")[0]
    os.remove(os.path.join(s.env["XDG_CONFIG_HOME"], "mimeapps.list"))
    os.remove(os.path.join(s.env["XDG_DATA_HOME"], "applications", "tk-e2e-viewer.desktop"))
    time.sleep(1)  # GIO learns of the removed association through its file monitors
    before = len(s.program.trace())
    number = sell_and_click_the_invoice_link(s, window, "document again")
    s.program.wait_for(r"page-event main tk-document-no-application", after=before, timeout=30)
    sale_step(s, "receiptMessage")
    _, m = s.program.wait_for(r"scheme GET tk://localhost/__e2e/report\?(receipt-message|step-error)=(\S*) \d{3}",
                              after=before, timeout=30)
    message = urllib.parse.unquote(m.group(2))
    check(m.group(1) == "receipt-message" and message.startswith("No se pudo abrir la factura"),
          f"the receipt says {message!r}")
    screenshot(os.path.join(s.out, "document-not-opened.png"), window)
    documents = os.path.join(s.env["XDG_CACHE_HOME"], "com.tandeko.desktop.registerapp", "documents")
    check(os.path.exists(os.path.join(documents, f"factura-{number}.pdf")), "the document was not saved")


# ---- the update variant against the stand-in's update host ----------------------------------------------

class UpdateRun:
    """One installation of the update variant: its own copy of the executable (which an update replaces)
    and its own HOME, started once by the case."""

    def __init__(self, args, name):
        self.args = args
        self.name = name
        self.dir = tempfile.mkdtemp(prefix="tk-e2e-update-")
        self.executable = os.path.join(self.dir, "tandeko")
        shutil.copy2(args.program, self.executable)
        os.chmod(self.executable, 0o755)
        self.env = fresh_environment(os.path.join(self.dir, "home"))
        self.program = None

    def launch(self):
        self.program = Program(self.executable, self.env, os.path.join(self.args.out, f"{self.name}.log"))

    def startup_log(self):
        """The messages of the start-up log (in the log folder of the build's identifier), without their
        timestamps."""
        for path in glob.glob(os.path.join(self.env["XDG_STATE_HOME"], "*", "startup.log")):
            with open(path) as f:
                return [line.rstrip("\n").split(" ", 1)[1] for line in f if " " in line]
        return []

    def wait_log(self, pattern, timeout=60):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(regex.fullmatch(m) for m in self.startup_log()):
                return
            time.sleep(0.1)
        raise Failure(f"no start-up log line matching {pattern!r} within {timeout}s; the log:\n  " +
                      "\n  ".join(self.startup_log()))

    def close(self):
        if self.program:
            self.program.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def publish(args, package_source, version, tamper=False):
    """Publishes the file as the package of `version`, signed for it; `tamper` changes one byte of the
    package after signing."""
    package = os.path.join(args.updates, f"tandeko-{version}")
    shutil.copyfile(package_source, package)
    key = os.path.join(args.update_key, "update.key")
    subprocess.run([args.signer, "sign", key, package, version], check=True, timeout=60)
    # The signing tool writes a manifest only for a package that verifies: the tampering comes after it.
    url = f"https://127.0.0.1:{args.update_port}/descargas/desktop/tandeko-{version}"
    subprocess.run([args.signer, "manifest", os.path.join(args.update_key, "update.pub"), version, url, package,
                    os.path.join(args.updates, "latest.json")], check=True, timeout=60)
    if tamper:
        with open(package, "r+b") as f:
            f.seek(4096)
            byte = f.read(1)
            f.seek(4096)
            f.write(bytes([byte[0] ^ 0xFF]))


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def wait_for_updater_window():
    """The updater window on the screen: 272 by 282, without a frame."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        for window in window_ids("Tandeko"):
            if window_geometry(window)[2:] == (272, 282):
                return
        time.sleep(0.1)
    raise Failure("no updater window of 272x282 on the screen")


@update_case
def starts_on_the_updater_window_installs_and_restarts_into_the_new_version(args):
    run = UpdateRun(args, "update-installs")
    try:
        publish(args, args.update_next, args.update_next_version)
        run.launch()
        run.program.wait_for(r"load-finished updater tk://localhost/_updater", timeout=60)
        wait_for_updater_window()
        check(not any(e.startswith("load-finished main") for e in run.program.trace()),
              "the main window opened before the update")
        # The restarted process is the new build: its own start-up line, then no newer version.
        run.wait_log(r"start " + re.escape(args.update_next_version), timeout=90)
        _, _ = run.program.wait_for(r"load-finished main tk://localhost/", timeout=60)
        run.wait_log(r"main window opened", timeout=30)
        log = run.startup_log()
        expected = ["start 1.7.0", "online true", f"update {args.update_next_version} found", f"start {args.update_next_version}",
                    "online true", "no update", "main window opened"]
        got = [re.sub(r" \(\d+ ms\)$", "", m) for m in log]
        check(got == expected, f"the start-up log reads {log}")
        check(file_bytes(run.executable) == file_bytes(args.update_next), "the executable is not the new build")
        check(os.stat(run.executable).st_mode & 0o777 == 0o755, "the new executable lost its mode")
        check(sorted(os.listdir(run.dir)) == ["home", "tandeko"], f"files left beside the program: {os.listdir(run.dir)}")
        check(run.program.process.poll() is None, "the program ended instead of restarting")
    finally:
        run.close()


@update_case
def a_tampered_package_leaves_the_old_program_running_with_its_main_window(args):
    run = UpdateRun(args, "update-tampered")
    try:
        publish(args, args.update_next, args.update_next_version, tamper=True)
        before = file_bytes(run.executable)
        run.launch()
        run.program.wait_for(r"load-finished updater tk://localhost/_updater", timeout=60)
        run.wait_log(r"update failed: the update signature does not match the package", timeout=90)
        run.program.wait_for(r"load-finished main tk://localhost/", timeout=60)
        run.wait_log(r"main window opened", timeout=30)
        check(not any(m.startswith(f"start {args.update_next_version}") for m in run.startup_log()),
              "the tampered build started")
        check(file_bytes(run.executable) == before, "the executable changed")
        check(sorted(os.listdir(run.dir)) == ["home", "tandeko"], f"files left beside the program: {os.listdir(run.dir)}")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            sizes = [window_geometry(w)[2:] for w in window_ids("Tandeko")]
            if len(sizes) == 1 and sizes[0][0] >= 1280:
                break
            time.sleep(0.1)
        check(len(sizes) == 1 and sizes[0][0] >= 1280, f"the windows titled Tandeko are {sizes}, not the main window alone")
        check(run.program.process.poll() is None, "the program ended")
    finally:
        run.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--only", help="run only the cases whose name contains this text")
    parser.add_argument("--standin", help="the stand-in service's program: run the stand-in cases")
    parser.add_argument("--standin-certs")
    parser.add_argument("--standin-port", type=int)
    parser.add_argument("--update-next", help="the second build (another version): run the update cases")
    parser.add_argument("--update-next-version")
    parser.add_argument("--update-port", type=int)
    parser.add_argument("--signer")
    parser.add_argument("--update-key")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if not os.environ.get("DISPLAY"):
        print("harness: no DISPLAY; run under scripts/with-test-services", file=sys.stderr)
        return 1
    if args.update_next:
        return run_update_cases(args)
    standin = None
    cases = CASES + FINAL_CASES
    if args.standin:
        standin = Standin(args.standin, args.standin_certs, args.standin_port, os.path.join(args.out, "standin.log"))
        cases = STANDIN_CASES
    session = Session(args.program, args.out, standin)
    try:
        failed = run_cases(cases, session, args.only)
    finally:
        code = session.close()
    print(f"trace and logs in {args.out}")
    return 1 if failed else 0


def run_cases(cases, subject, only):
    """Runs each case (those whose name holds `only`, when given) on subject; returns how many failed."""
    failed = 0
    for fn in cases:
        if only and only not in fn.__name__:
            continue
        started = time.monotonic()
        try:
            fn(subject)
            print(f"PASS {fn.__name__} ({time.monotonic() - started:.1f}s)")
        except Failure as failure:
            failed += 1
            print(f"FAIL {fn.__name__}: {failure}")
    return failed


def run_update_cases(args):
    args.updates = tempfile.mkdtemp(prefix="tk-e2e-updates-")
    standin = Standin(args.standin, args.standin_certs, args.standin_port, os.path.join(args.out, "standin.log"),
                      updates=args.updates, update_port=args.update_port)
    try:
        failed = run_cases(UPDATE_CASES, args, args.only)
    finally:
        standin.stop()
        shutil.rmtree(args.updates, ignore_errors=True)
    print(f"trace and logs in {args.out}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
