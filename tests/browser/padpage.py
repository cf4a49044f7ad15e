"""The sketch pad as a person meets it: dravpad running, its page open in headless Chromium, and
a pen that draws planned strokes on the canvas with pointer actions, at a pen's pace (slower into
corners). Shared by the browser tests and by record_drawing.py, which records examples/.

Debian's python3-selenium drives Debian's chromium through chromium-driver; run with the system
interpreter (/usr/bin/python3), which is the one that package is installed for.
"""
import json
import math
import os
import re
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.actions import interaction
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.pointer_input import PointerInput
from selenium.webdriver.support.ui import WebDriverWait

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# Chromium as root in a container: no sandbox, no GPU, nothing that reaches the network.
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--disable-dev-shm-usage"]
WINDOW = (1400, 1000)
WAIT_S = 20

# The pen: one pointer move per frame of a 125 Hz digitiser, fast along straight runs and slow
# into corners, as hands draw.
FRAME_MS = 8
FAST_PX_PER_MS = 0.7
SLOW_PX_PER_MS = 0.15
SLOWING_PX = 30  # how far from a corner the pen starts to slow
PEN_PRESSURE = 0.5
LEFT_BUTTON = 0  # the pen's tip, the mouse's main button


class Dravpad:
    """dravpad in the background; its first line of output names its two ports."""

    def __init__(self, binary, port=0, http_port=0):
        self.process = subprocess.Popen([binary, "--port", str(port), "--http-port", str(http_port)],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = self.process.stdout.readline()
        found = re.search(r"http://127\.0\.0\.1:(\d+)/, DRAV on 127\.0\.0\.1:(\d+)", first)
        if not found:
            self.process.kill()
            raise RuntimeError("dravpad did not start: " + first + self.process.stderr.read())
        self.url = f"http://127.0.0.1:{found.group(1)}"
        self.drav_port = int(found.group(2))

    @classmethod
    def at(cls, url):
        """A dravpad that someone else started, reached at `url`."""
        pad = cls.__new__(cls)
        pad.process, pad.url = None, url
        return pad

    def get(self, path):
        with urllib.request.urlopen(self.url + path, timeout=WAIT_S) as answer:
            return json.load(answer)

    def token(self):
        """The key that the page's posts carry, as the page reads it."""
        return self.get("/status").get("token", "")

    def post(self, path, body=b"{}", headers=None):
        """(HTTP status, JSON answer) of a post as the page makes it (with its token); a refusal
        is an answer, not an exception."""
        request = urllib.request.Request(self.url + path, data=body, method="POST",
                                         headers={"Content-Type": "application/json",
                                                  "X-Drav-Token": self.token(),
                                                  **(headers or {})})
        try:
            with urllib.request.urlopen(request, timeout=WAIT_S) as answer:
                return answer.status, json.load(answer)
        except urllib.error.HTTPError as refusal:
            return refusal.code, json.load(refusal)

    def send(self):
        """Send, as the page presses it: the drawing at the version dravpad holds now."""
        return self.post("/send", json.dumps({"version": self.get("/status")["version"]}).encode())

    def wait_status(self, condition):
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            status = self.get("/status")
            if condition(status):
                return status
            time.sleep(0.05)
        raise AssertionError(f"dravpad's status never came: {status}")

    def stop(self):
        """Interrupts dravpad; its exit status and what it wrote on stderr (the same again when
        it has stopped already)."""
        if getattr(self, "stopped", None):
            return self.stopped
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            status = self.process.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = "did not stop"
        stderr = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        self.stopped = status, stderr
        return self.stopped


def chromium(download_dir=None, window=WINDOW):
    profile = tempfile.mkdtemp(prefix="dravpad-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in CHROMIUM_FLAGS + [f"--user-data-dir={profile}", "--window-size=%d,%d" % window]:
        options.add_argument(flag)
    if download_dir:
        options.add_experimental_option("prefs", {"download.default_directory": download_dir,
                                                  "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.profile_dir = profile
    return driver


def close_chromium(driver):
    driver.quit()
    subprocess.run(["rm", "-rf", driver.profile_dir], check=False)


class PadPage:
    def __init__(self, driver, url):
        self.driver = driver
        driver.get(url + "/")
        self.wait(lambda d: d.find_element("tag name", "body").get_attribute("data-version"))

    def wait(self, condition, message="the page never got there"):
        return WebDriverWait(self.driver, WAIT_S).until(condition, message)

    def text(self, element_id):
        return self.driver.find_element("id", element_id).text

    def body(self, attribute):
        return self.driver.find_element("tag name", "body").get_attribute(attribute)

    def wait_waiting(self, waiting):
        self.wait(lambda d: self.body("data-waiting") == str(waiting).lower(),
                  f"the page never showed waiting={waiting}")

    def click(self, element_id):
        self.driver.find_element("id", element_id).click()

    def enabled(self, element_id):
        return self.driver.find_element("id", element_id).is_enabled()

    def kinds(self):
        """The recognised shapes the page lists, each a list of its primitives' kinds."""
        # One script reads the whole list: the page rebuilds it whenever the drawing changes.
        return [kinds.split() for kinds in self.driver.execute_script(
            "return [...document.querySelectorAll('#shapes li')].map(i => i.dataset.kinds);")]

    def wait_kinds(self, count):
        self.wait(lambda d: len(self.kinds()) == count and self.body("data-busy") == "0",
                  f"the page never listed {count} shapes")
        return self.kinds()

    def canvas_box(self):
        """Where the canvas's drawing area is in the window, the view size it stands for, the
        person's camera on it (the view pixel at its corner, the zoom) and its own pixels."""
        return self.driver.execute_script("""
            const c = document.getElementById('pad'), r = c.getBoundingClientRect();
            const [viewWidth, viewHeight] = c.dataset.view.split(' ').map(Number);
            const [panX, panY, zoom] = c.dataset.camera.split(' ').map(Number);
            return {left: r.left + c.clientLeft, top: r.top + c.clientTop,
                    width: c.clientWidth, height: c.clientHeight, viewWidth, viewHeight,
                    panX, panY, zoom, backingWidth: c.width, backingHeight: c.height};""")

    @staticmethod
    def on_screen(box, x, y):
        """Where view pixel (x, y) is shown in the window, as the camera shows it now."""
        scale = box["width"] / box["viewWidth"] * box["zoom"]
        return box["left"] + (x - box["panX"]) * scale, box["top"] + (y - box["panY"]) * scale

    @staticmethod
    def in_view(box, x, y):
        """The view pixel under window point (x, y)."""
        scale = box["width"] / box["viewWidth"] * box["zoom"]
        return box["panX"] + (x - box["left"]) / scale, box["panY"] + (y - box["top"]) / scale

    def alpha(self, x, y):
        """How much the canvas covers the paper at view pixel (x, y)."""
        box = self.canvas_box()
        k = box["backingWidth"] / box["viewWidth"] * box["zoom"]
        return self.driver.execute_script(
            "return document.getElementById('pad').getContext('2d')"
            ".getImageData(arguments[0], arguments[1], 1, 1).data[3];",
            math.floor((x - box["panX"]) * k), math.floor((y - box["panY"]) * k))

    def emulate(self, width, height, scale=1):
        """The window's size and the screen's pixels per CSS pixel, as a phone or another
        screen would have them (Chromium's headless window is never narrower than 500)."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": scale, "mobile": False})

    def offered(self):
        """The stroke whose readings the page offers (None when it offers none), and each
        preview's (reading, kinds, whether it is the one drawn)."""
        return self.driver.execute_script("""
            const box = document.getElementById('readings');
            if (box.hidden) return null;
            return [Number(document.body.dataset.offer),
                    [...box.querySelectorAll('.reading')].map((b) => [
                        Number(b.dataset.reading), b.dataset.kinds.split(' '),
                        b.getAttribute('aria-pressed') === 'true'])];""")

    def press(self, code, key, ctrl=False, shift=False):
        """A key pressed and let go, as the keyboard sends it: `code` names the key's place,
        `key` what the layout and Caps Lock make of it."""
        modifiers = (2 if ctrl else 0) | (8 if shift else 0)
        for kind in ("keyDown", "keyUp"):
            self.driver.execute_cdp_cmd("Input.dispatchKeyEvent", {
                "type": kind, "code": code, "key": key, "modifiers": modifiers})

    def tap(self, x, y, pointer=interaction.POINTER_PEN):
        """The pen (or mouse) put down at view pixel (x, y) and lifted without moving."""
        self.draw([(x, y, 0), (x, y, 60)], pointer)

    def tap_on(self, selector, pointer=interaction.POINTER_PEN):
        """A tap on the middle of the element that `selector` finds, over the canvas."""
        r = self.driver.execute_script(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2];", selector)
        self.tap(*self.in_view(self.canvas_box(), *r), pointer)

    def draw(self, samples, pointer=interaction.POINTER_PEN, down=True, up=True):
        """Draws one stroke: samples are (x, y, ms since the last) in view pixels. With
        down=False the pointer is down already (from a draw with up=False); with up=False it
        stays down."""
        box = self.canvas_box()

        def at(x, y):
            return tuple(round(c) for c in self.on_screen(box, x, y))

        names = {interaction.POINTER_PEN: "pen", interaction.POINTER_TOUCH: "finger"}
        pen = PointerInput(pointer, names.get(pointer, "mouse"))
        actions = ActionBuilder(self.driver, mouse=pen)
        if down:
            x, y, _ = samples[0]
            pen.create_pointer_move(duration=0, x=at(x, y)[0], y=at(x, y)[1], origin="viewport")
            pen.create_pointer_down(button=LEFT_BUTTON, pressure=PEN_PRESSURE)
        for x, y, ms in samples[1:] if down else samples:
            pen.create_pointer_move(duration=round(ms), x=at(x, y)[0], y=at(x, y)[1],
                                    origin="viewport", pressure=PEN_PRESSURE)
        if up:
            pen.create_pointer_up(LEFT_BUTTON)
        actions.perform()

    def act(self, tracks):
        """Pointers acting together, one step each a tick: `tracks` maps each pointer's name to
        (kind, steps), a step being ("at", x, y) (moved there at once), ("down", button),
        ("move", x, y, ms), ("up", button) or None (waits); x, y in window pixels."""
        builder = ActionBuilder(self.driver)
        sources = {name: builder.add_pointer_input(kind, name)
                   for name, (kind, _) in tracks.items()}
        for tick in range(max(len(steps) for _, steps in tracks.values())):
            for name, (_, steps) in tracks.items():
                source, step = sources[name], steps[tick] if tick < len(steps) else None
                if step is None:
                    source.create_pause(0)
                elif step[0] == "at":
                    source.create_pointer_move(duration=0, x=round(step[1]), y=round(step[2]),
                                               origin="viewport")
                elif step[0] == "down":
                    source.create_pointer_down(button=step[1], pressure=PEN_PRESSURE)
                elif step[0] == "move":
                    source.create_pointer_move(duration=round(step[3]), x=round(step[1]),
                                               y=round(step[2]), origin="viewport",
                                               pressure=PEN_PRESSURE)
                else:
                    source.create_pointer_up(step[1])
        builder.perform()

    def stroke_steps(self, samples):
        """A stroke's samples (view pixels, ms) as act()'s steps, aimed as the camera is now."""
        box = self.canvas_box()
        (x, y, _), rest = samples[0], samples[1:]
        return ([("at", *self.on_screen(box, x, y)), ("down", LEFT_BUTTON)] +
                [("move", *self.on_screen(box, x, y), ms) for x, y, ms in rest] +
                [("up", LEFT_BUTTON)])


# --- planning strokes: dense paths in view pixels, with the corners the pen slows into


class Path:
    def __init__(self, points, corners=()):
        self.points = [tuple(p) for p in points]
        self.corners = set(corners)  # indices into points

    def then(self, other):
        """This path, then `other` from where this one ends: a corner where they meet."""
        join = len(self.points) - 1
        shifted = {i + join for i in other.corners}
        return Path(self.points + other.points[1:], self.corners | shifted | {join})


def polyline(*vertices, step=2.0):
    points, corners = [vertices[0]], []
    for a, b in zip(vertices, vertices[1:]):
        n = max(1, math.ceil(math.dist(a, b) / step))
        points += [(a[0] + (b[0] - a[0]) * i / n, a[1] + (b[1] - a[1]) * i / n)
                   for i in range(1, n + 1)]
        corners.append(len(points) - 1)
    return Path(points, corners[:-1])


def arc(center, rx, ry, start, end, tilt=0.0, step=2.0):
    """From angle `start` to `end` (radians, x towards y; either way round) of an ellipse."""
    n = max(8, math.ceil(abs(end - start) * max(rx, ry) / step))
    c, s = math.cos(tilt), math.sin(tilt)
    points = []
    for i in range(n + 1):
        a = start + (end - start) * i / n
        u, v = rx * math.cos(a), ry * math.sin(a)
        points.append((center[0] + c * u - s * v, center[1] + s * u + c * v))
    return Path(points)


def curve(*controls, step=2.0):
    """A chain of cubic Bezier pieces: 4 control points, then 3 more per piece."""
    points = [controls[0]]
    for k in range(0, len(controls) - 1, 3):
        p0, p1, p2, p3 = controls[k:k + 4]
        length = math.dist(p0, p1) + math.dist(p1, p2) + math.dist(p2, p3)
        n = max(8, math.ceil(length / step))
        for i in range(1, n + 1):
            t = i / n
            w = ((1 - t) ** 3, 3 * t * (1 - t) ** 2, 3 * t * t * (1 - t), t ** 3)
            points.append(tuple(sum(wi * p[j] for wi, p in zip(w, (p0, p1, p2, p3)))
                                for j in range(2)))
    return Path(points)


def pen_samples(path):
    """The pen's samples along `path`: (x, y, ms since the last sample), one per frame."""
    points = path.points
    along = [0.0]
    for a, b in zip(points, points[1:]):
        along.append(along[-1] + math.dist(a, b))
    corners = sorted({0, len(points) - 1} | path.corners)
    corner_at = [along[i] for i in corners]

    def speed(s):
        near = min(abs(s - c) for c in corner_at)
        return SLOW_PX_PER_MS + (FAST_PX_PER_MS - SLOW_PX_PER_MS) * min(1.0, near / SLOWING_PX)

    samples, s, i = [(*points[0], 0.0)], 0.0, 0
    while s < along[-1]:
        s = min(along[-1], s + speed(s) * FRAME_MS)
        while i + 1 < len(along) - 1 and along[i + 1] < s:
            i += 1
        span = along[i + 1] - along[i]
        f = (s - along[i]) / span if span > 0 else 0.0
        a, b = points[i], points[i + 1]
        samples.append((a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, FRAME_MS))
    return samples
