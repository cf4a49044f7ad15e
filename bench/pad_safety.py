#!/usr/bin/env python3
"""The sketch end's figures under attack: dravpad's peak memory (VmHWM) under each attack and at
the largest drawing its bounds allow, /status latency while slow and idle clients hold
connections, and drav-recognise's peak memory against its file. Each dravpad row runs in a fresh
process; each row is measured RUNS times and reported as a range.

Usage: pad_safety.py BIN_DIR [--runs N] [--before OLD_BIN_DIR] [--out FILE] [--only TEXT]

--only runs the dravpad rows whose name holds TEXT, and drav-recognise's rows only when TEXT is
"zigzag" (then only its zigzags), for a quick look at one figure.

BIN_DIR holds dravpad and drav-recognise. --before measures the same rows with an earlier build
(rows it cannot run, for want of what they use, are marked). Runs on ports of its own (0); run it
where nothing else loads the machine. Only the standard library is used.
"""
import argparse
import http.client
import json
import math
import os
import re
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

GOAL_MIB = 64
LATENCY_GOAL_MS = 100
RECOGNISE_FACTOR = 4

# dravpad's bounds (pad/PadStrokes.h).
MAX_STROKE_POINTS = 10000
MAX_DRAWING_POINTS = 250000
MAX_POST_BYTES = 2 << 20


class Pad:
    def __init__(self, binary):
        self.process = subprocess.Popen([binary, "--port", "0", "--http-port", "0"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        found = re.search(r"http://127\.0\.0\.1:(\d+)/, DRAV on 127\.0\.0\.1:(\d+)",
                          self.process.stdout.readline())
        self.http_port, self.drav_port = int(found.group(1)), int(found.group(2))
        self.host = f"127.0.0.1:{self.http_port}"
        self.token = self.request("GET", "/status")[1].get("token", "")

    def request(self, method, path, body=None, headers=None, timeout=60):
        """(status, JSON answer or {}, bytes of the answer as sent)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            answer = connection.getresponse()
            data = answer.read()
            try:
                return answer.status, json.loads(data), len(data)
            except ValueError:
                return answer.status, {}, len(data)
        finally:
            connection.close()

    def post(self, path, body=b"{}"):
        return self.request("POST", path, body, {"Content-Type": "application/json",
                                                 "X-Drav-Token": self.token})

    def memory(self):
        """(peak, now) resident MiB; for a dravpad that has ended, as it was just before."""
        if self.process.poll() is not None:
            return self.last_memory
        with open(f"/proc/{self.process.pid}/status") as f:
            text = f.read()
        kib = [int(re.search(rf"^{key}:\s+(\d+) kB", text, re.M).group(1))
               for key in ("VmHWM", "VmRSS")]
        return kib[0] / 1024, kib[1] / 1024

    def stop(self):
        if self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def http_request(method, path, host, headers=(), body=b""):
    head = f"{method} {path} HTTP/1.1\r\nHost: {host}\r\n"
    head += "".join(f"{name}: {value}\r\n" for name, value in headers) + "\r\n"
    return head.encode() + body


def send_until_refused(port, head, piece, limit_bytes):
    """Sends `head`, then `piece` again and again until the pad stops taking it or `limit_bytes`
    have gone; reads meanwhile. Bytes sent."""
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    stop = threading.Event()

    def drain():
        try:
            while not stop.is_set() and s.recv(65536):
                pass
        except OSError:
            pass

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    sent = 0
    try:
        s.sendall(head)
        while sent < limit_bytes:
            s.sendall(piece)
            sent += len(piece)
    except OSError:
        pass
    stop.set()
    s.close()
    reader.join(timeout=5)
    return sent


def scribble(seed, points):
    """A hand's long scribble over an 800 x 600 view: loops of drifting size, a sample every 8
    ms, coordinates with two decimals as the page writes them."""
    out = []
    for i in range(points):
        a = i * 0.021 + seed
        r = 120 + 80 * math.sin(i * 0.0013 + seed)
        out.append([round(400 + r * math.cos(a) + 150 * math.sin(i * 0.0007 + seed), 2),
                    round(300 + r * math.sin(a * 1.1) + 100 * math.cos(i * 0.0005), 2),
                    round(8.0 * i, 1)])
    return out


def zigzag(seed, points=400):
    """A long zigzag across the view, a sample every 8 ms: recognised as one free curve of some
    340 cubics, whose outline crosses thousands of cells of the drawing's index."""
    y = 60 + (seed * 37) % 480
    return [[round(40 + i * 1.8, 2), y + (12 if i % 2 else -12), 8 * i] for i in range(points)]


def fill(pad, strokes, points):
    """Posts `strokes` scribbles of `points` samples; (post answer bytes, seconds) of the last."""
    last = (0, 0.0)
    for k in range(strokes):
        body = json.dumps({"points": scribble(k, points)}).encode()
        start = time.monotonic()
        status, _, size = pad.post("/strokes", body)
        last = (size, time.monotonic() - start)
        if status != 200:
            raise RuntimeError(f"stroke {k} refused: {status}")
    return last


def parallel(count, action):
    threads = [threading.Thread(target=action, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def request_line(width=800, height=585):
    identity = "".join(f' m{r}{c}="{1 if r == c else 0}"' for r in range(4) for c in range(4))
    return ('<?xml version="1.0" encoding="UTF-8" standalone="no"?><drav>'
            f'<viewport_information height="{height}" width="{width}" x="0" y="0"/>'
            f'<model_space_information><viewport_space_to_model_space_mapping_matrix{identity}/>'
            f'<snapping_information><unit_grid_space_to_model_space_mapping_matrix{identity}/>'
            '<derivational_scale_factor>2</derivational_scale_factor></snapping_information>'
            '</model_space_information></drav>\n')


# --- the rows: each takes a fresh pad and returns a note, or raises when it cannot run

def row_idle(pad):
    pad.request("GET", "/status")
    return ""


def row_smuggling(pad):
    stroke = b'{"points": [[1, 2], [90, 2]]}'
    inner = http_request("POST", "/strokes", pad.host,
                         [("Content-Type", "application/json"), ("X-Drav-Token", pad.token),
                          ("Content-Length", len(stroke))], stroke)
    def attack(i):
        for k in range(i, 500, 25):
            padding = b"x" * (3300 + k)
            body = padding + inner
            message = http_request("POST", "/strokes", pad.host,
                                   [("Content-Type", "text/plain"),
                                    ("Content-Length", len(body))], body)
            # A pad that keeps the connection open is left after a second.
            with socket.create_connection(("127.0.0.1", pad.http_port), timeout=1) as s:
                s.sendall(message)
                try:
                    while s.recv(65536):
                        pass
                except OSError:
                    pass
    parallel(25, attack)
    strokes = len(pad.request("GET", "/drawing")[1].get("strokes", []))
    return f"{strokes} strokes drawn"


def row_chunked(pad):
    head = http_request("POST", "/strokes", pad.host,
                        [("Content-Type", "application/json"), ("X-Drav-Token", pad.token),
                         ("Transfer-Encoding", "chunked")])
    piece = b"%x\r\n%s\r\n" % (1 << 20, b" " * (1 << 20))
    sent = send_until_refused(pad.http_port, head, piece, 1 << 30)
    return f"{sent >> 20} MiB sent before the pad hung up"


def row_headers(pad):
    head = b"GET /status HTTP/1.1\r\nHost: %s\r\n" % pad.host.encode()
    piece = b"X: a\r\n" * 10000
    sent = send_until_refused(pad.http_port, head, piece, 10000000 * 6)
    return f"{sent // 6:,} header lines sent before the pad hung up"


def hold_idle(port, count, stop):
    held = []
    while not stop.is_set():
        for s in [s for s in held if select.select([s], [], [], 0)[0]]:
            held.remove(s)
            s.close()
        while len(held) < count:
            try:
                held.append(socket.create_connection(("127.0.0.1", port), timeout=30))
            except OSError:
                break
        stop.wait(0.2)
    for s in held:
        s.close()


def trickle(port, stop):
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                s.sendall(b"GET /status HTTP/1.1\r\n")
                while not stop.wait(2.0):
                    s.sendall(b"X-Slow: a\r\n")
        except OSError:
            pass


LATENCIES = []


def row_slow_clients(pad):
    """8 clients that trickle a header line every 2 s and 200 idle ones (both coming back when
    cut off), for 15 s, while the page polls /status every 100 ms."""
    stop = threading.Event()
    attackers = [threading.Thread(target=trickle, args=(pad.http_port, stop)) for _ in range(8)]
    attackers.append(threading.Thread(target=hold_idle, args=(pad.http_port, 200, stop)))
    for t in attackers:
        t.start()
    time.sleep(1)
    latencies = []
    until = time.monotonic() + 15
    while time.monotonic() < until:
        start = time.monotonic()
        try:
            pad.request("GET", "/status", timeout=30)
            latencies.append((time.monotonic() - start) * 1000)
        except OSError:
            latencies.append(float("inf"))
        time.sleep(0.1)
    stop.set()
    for t in attackers:
        t.join()
    LATENCIES.append(latencies)
    return f"{len(latencies)} polls, median {statistics.median(latencies):.1f} ms"


def fetch_all(pad, count):
    """`count` fetches at once of the drawing and its strokes, asking for compression as a
    browser does."""
    def get(i):
        pad.request("GET", "/drawing" if i % 2 == 0 else "/strokes.json", timeout=120,
                    headers={"Accept-Encoding": "gzip, deflate, br"})
    parallel(count, get)


POST_ANSWERS = []


def row_largest_long(pad):
    """25 scribbles of 10,000 samples (the drawing's whole allowance), then 8 parallel fetches
    of the drawing and its strokes, three times, and a send to a plug-in."""
    size, seconds = fill(pad, MAX_DRAWING_POINTS // MAX_STROKE_POINTS, MAX_STROKE_POINTS)
    POST_ANSWERS.append((size, seconds))
    drawing = pad.request("GET", "/drawing")[2]
    for _ in range(3):
        fetch_all(pad, 8)
    with socket.create_connection(("127.0.0.1", pad.drav_port), timeout=30) as plugin:
        plugin.sendall(request_line().encode())
        while not pad.request("GET", "/status")[1].get("waiting"):
            time.sleep(0.05)
        version = pad.request("GET", "/status")[1]["version"]
        status, answer, _ = pad.post("/send", json.dumps({"version": version}).encode())
        reply = plugin.makefile("rb").readline()
    return (f"drawing {drawing / 1e6:.1f} MB as JSON, reply {len(reply) / 1e6:.1f} MB, "
            f"{answer.get('sent')} shapes sent")


def row_largest_many(pad):
    """1,000 strokes of 250 samples, then 8 parallel fetches three times."""
    fill(pad, 1000, MAX_DRAWING_POINTS // 1000)
    drawing = pad.request("GET", "/drawing")[2]
    for _ in range(3):
        fetch_all(pad, 8)
    return f"drawing {drawing / 1e6:.1f} MB as JSON"


def row_pinned(pad):
    """Two clients read the whole drawing a byte at a time, each keeping one drawing alive,
    while it is cleared and drawn again twice."""
    readers = []
    for _ in range(2):
        fill(pad, MAX_DRAWING_POINTS // MAX_STROKE_POINTS, MAX_STROKE_POINTS)
        s = socket.create_connection(("127.0.0.1", pad.http_port), timeout=30)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(http_request("GET", "/drawing", pad.host))
        s.recv(1)
        readers.append(s)
        pad.post("/clear")
    fill(pad, MAX_DRAWING_POINTS // MAX_STROKE_POINTS, MAX_STROKE_POINTS)
    for s in readers:
        s.close()
    return ""


def row_history(pad):
    """What undo and redo hold at most: the largest drawing of many strokes drawn, cleared and
    drawn again three times, every step that can be undone undone, then redone."""
    for _ in range(3):
        fill(pad, 1000, MAX_DRAWING_POINTS // 1000)
        pad.post("/clear")
    fill(pad, 1000, MAX_DRAWING_POINTS // 1000)
    steps = {}
    for path in ("/undo", "/redo"):
        while pad.post(path)[0] == 200:
            steps[path] = steps.get(path, 0) + 1
    return f"{steps.get('/undo', 0)} steps undone and redone"


def row_refused_bodies(pad):
    """100 posts of 2 MiB that are refused only at their end (a member of 2 MiB that is
    skipped, then no end), 8 at a time."""
    body = b'{"note": "' + b"a" * (MAX_POST_BYTES - 20) + b'", '

    def post(i):
        for _ in range(13):
            pad.post("/strokes", body)
    parallel(8, post)
    return ""


def row_parallel_posts(pad):
    """64 clients at once, each posting a body of 2 MiB slowly (in 64 KiB pieces)."""
    body = b'{"note": "' + b"a" * (MAX_POST_BYTES - 40) + b'", "points": [[1,2],[3,4]]}'

    def post(i):
        with socket.create_connection(("127.0.0.1", pad.http_port), timeout=60) as s:
            s.sendall(http_request("POST", "/strokes", pad.host,
                                   [("Content-Type", "application/json"),
                                    ("X-Drav-Token", pad.token), ("Content-Length", len(body))]))
            try:
                for k in range(0, len(body), 65536):
                    s.sendall(body[k:k + 65536])
                    time.sleep(0.01)
                s.recv(100)
            except OSError:
                pass
    parallel(64, post)
    return ""


ZIGZAGS = []  # per run: {"first", "last" (post ms), "drawing", "posted" (bytes), "status" [ms]}
ZIGZAG_STROKES = MAX_DRAWING_POINTS // 400


def row_zigzags(pad):
    """625 zigzags of 400 samples (the drawing's whole allowance) posted one after another;
    the drawing fetched; then four clients undo and post a zigzag again, over and over, for 10 s
    while the page polls /status every 50 ms."""
    posts, posted = [], 0
    for k in range(ZIGZAG_STROKES):
        body = json.dumps({"points": zigzag(k)}).encode()
        posted += len(body)
        start = time.monotonic()
        status, _, _ = pad.post("/strokes", body)
        posts.append((time.monotonic() - start) * 1000)
        if status != 200:
            raise RuntimeError(f"zigzag {k} refused: {status}")
    drawing = pad.request("GET", "/drawing", timeout=120)[2]
    stop = threading.Event()

    def edit(i):
        k = ZIGZAG_STROKES + i
        while not stop.is_set():
            pad.post("/undo")
            pad.post("/strokes", json.dumps({"points": zigzag(k)}).encode())
            k += 4

    editors = [threading.Thread(target=edit, args=(i,)) for i in range(4)]
    for t in editors:
        t.start()
    latencies = []
    until = time.monotonic() + 10
    while time.monotonic() < until:
        start = time.monotonic()
        pad.request("GET", "/status", timeout=60)
        latencies.append((time.monotonic() - start) * 1000)
        time.sleep(0.05)
    stop.set()
    for t in editors:
        t.join()
    # Ten posts at each end, so that one slow moment does not stand for the drawing's size.
    ZIGZAGS.append({"first": statistics.median(posts[:10]), "last": statistics.median(posts[-10:]),
                    "drawing": drawing, "posted": posted, "status": latencies})
    return (f"posts {posts[0]:.0f} ms first, {posts[-1]:.0f} ms last; drawing "
            f"{drawing / 1e6:.1f} MB for {posted / 1e6:.1f} MB posted")


INTERRUPTS = []  # seconds from SIGINT to exit, a send under way to a plug-in that reads nothing


def row_interrupted_send(pad):
    """60 zigzags sent to a plug-in that reads nothing, and dravpad interrupted meanwhile."""
    for k in range(60):
        pad.post("/strokes", json.dumps({"points": zigzag(k)}).encode())
    plugin = socket.socket()
    plugin.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    plugin.connect(("127.0.0.1", pad.drav_port))
    plugin.sendall(request_line().encode())
    while not pad.request("GET", "/status")[1].get("waiting"):
        time.sleep(0.05)
    version = pad.request("GET", "/status")[1]["version"]
    send = threading.Thread(target=lambda: pad.post("/send", json.dumps(
        {"version": version}).encode()), daemon=True)
    send.start()
    while pad.request("GET", "/status")[1].get("waiting"):
        time.sleep(0.05)
    time.sleep(0.5)
    pad.last_memory = pad.memory()
    start = time.monotonic()
    pad.process.send_signal(signal.SIGINT)
    pad.process.wait(timeout=60)
    INTERRUPTS.append(time.monotonic() - start)
    plugin.close()
    return f"ended {INTERRUPTS[-1]:.2f} s after the interrupt"


def row_plugin_port(pad):
    """40 clients each send 1 MiB without a line feed, 16 plug-ins queue, 100 more connect and
    say nothing."""
    held = []
    for _ in range(40):
        s = socket.create_connection(("127.0.0.1", pad.drav_port), timeout=30)
        try:
            s.sendall(b"<" * ((1 << 20) - 1))
        except OSError:
            pass
        held.append(s)
    for _ in range(16):
        s = socket.create_connection(("127.0.0.1", pad.drav_port), timeout=30)
        s.sendall(request_line().encode())
        held.append(s)
    for _ in range(100):
        held.append(socket.create_connection(("127.0.0.1", pad.drav_port), timeout=30))
    time.sleep(1)
    queued = pad.request("GET", "/status")[1].get("requests")
    for s in held:
        s.close()
    return f"{queued} plug-ins queued"


ROWS = [
    ("idle, after one /status", row_idle),
    ("500 refused posts hiding a post at byte 4096 (smuggling)", row_smuggling),
    ("a chunked post of 1 GiB", row_chunked),
    ("10 million header lines", row_headers),
    ("8 slow clients (a header line every 2 s) and 200 idle ones, 15 s", row_slow_clients),
    ("100 posts of 2 MiB refused at their end, 8 at once", row_refused_bodies),
    ("64 slow posts of 2 MiB at once", row_parallel_posts),
    ("the plug-in's port: 40 lines of 1 MiB, 16 queued, 100 silent", row_plugin_port),
    ("largest drawing: 25 strokes of 10,000 samples, fetched 8 at a time, sent", row_largest_long),
    ("largest drawing: 1,000 strokes of 250 samples, fetched 8 at a time", row_largest_many),
    ("2 slow readers of /drawing keep 2 largest drawings alive past their clearing", row_pinned),
    ("largest drawing of 1,000 strokes cleared 3 times, then all undone and redone", row_history),
    ("625 zigzags of 400 samples, then 4 clients undo and post again for 10 s", row_zigzags),
    ("a send to a plug-in that reads nothing, interrupted", row_interrupted_send),
]


def measure_pad(binary, runs):
    results = {}
    for name, row in ROWS:
        peaks, rests, notes = [], [], []
        for _ in range(runs):
            pad = Pad(binary)
            try:
                notes.append(row(pad))
                time.sleep(0.5)
                peak, rest = pad.memory()
                peaks.append(peak)
                rests.append(rest)
            except Exception as e:  # an earlier build lacks what a row needs
                notes.append(f"did not run: {e}")
            finally:
                pad.stop()
        results[name] = (peaks, rests, notes)
        print(f"{name}: peak {fmt_range(peaks)} MiB, after {fmt_range(rests)} MiB; {notes[-1]}",
              file=sys.stderr)
    return results


# --- drav-recognise

TRAMPOLINE = """
import os, sys, time
start = time.monotonic()
pid = os.fork()
if pid == 0:
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss, time.monotonic() - start)
"""


def recognise_files(directory):
    files = []

    def write(name, text):
        path = os.path.join(directory, name)
        with open(path, "w") as f:
            f.write(text)
        files.append((name, path, len(text)))

    write("1M strokes of one point [x,y]", '{"strokes": [' + "[[1,2]]," * 999999 + "[[1,2]]]}")
    write("1M strokes of two timed points",
          '{"strokes": [' + ",".join("[[%d.5,%d.25,%d],[%d.5,%d.25,%d]]" % (
              i % 800, i % 600, i, i % 800 + 3, i % 600 + 4, i + 8)
              for i in range(1000000)) + "]}")
    write("one stroke of 1M timed points",
          '{"strokes": [[' + ",".join("[%.2f,%.2f,%.1f]" % tuple(p)
                                      for p in scribble(1, 1000000)) + "]]}")
    return files


def measure_recognise(binary, files, runs):
    results = {}
    for name, path, size in files:
        peaks, seconds, statuses = [], [], set()
        for _ in range(runs):
            # Each stroke alone: the bound is on reading the file into its store, and a million
            # strokes piled 400 deep on 2,400 places would each be fitted to hundreds of others.
            done = subprocess.run([sys.executable, "-c", TRAMPOLINE, binary, "--no-snap", path],
                                  capture_output=True, text=True, timeout=600)
            status, peak, took = done.stdout.split()
            statuses.add(int(status))
            peaks.append(int(peak) / 1024)
            seconds.append(float(took))
        results[name] = (size, peaks, seconds, statuses)
        print(f"{name}: file {size / 2**20:.1f} MiB, peak {fmt_range(peaks)} MiB, "
              f"{fmt_range(seconds, 2)} s, status {statuses}", file=sys.stderr)
    return results


ZIGZAG_FILE_STROKES = 400
ZIGZAG_TIMES = []


def measure_zigzags(binary, directory, runs):
    """drav-recognise on 400 zigzags, snapping on and off: (seconds on, seconds off), fresh
    processes, interleaved."""
    path = os.path.join(directory, "zigzags.json")
    with open(path, "w") as f:
        json.dump({"strokes": [zigzag(k) for k in range(ZIGZAG_FILE_STROKES)]}, f)
    on, off = [], []
    for _ in range(runs):
        for flags, into in (([], on), (["--no-snap"], off)):
            done = subprocess.run([sys.executable, "-c", TRAMPOLINE, binary, *flags, path],
                                  capture_output=True, text=True, timeout=600)
            into.append(float(done.stdout.split()[2]))
    print(f"drav-recognise on {ZIGZAG_FILE_STROKES} zigzags: {fmt_range(on, 2)} s snapping, "
          f"{fmt_range(off, 2)} s --no-snap", file=sys.stderr)
    return on, off


def fmt_range(values, digits=1):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    low, high = min(values), max(values)
    if f"{low:.{digits}f}" == f"{high:.{digits}f}":
        return f"{low:.{digits}f}"
    return f"{low:.{digits}f}-{high:.{digits}f}"


def report(after, before, recognise_after, recognise_before, runs, machine):
    lines = [f"Measured by `bench/pad_safety.py` ({runs} runs a row; ranges are min-max), "
             f"{machine}.", ""]
    lines += ["## dravpad: peak memory (VmHWM) under each attack", "",
              f"Goal: under {GOAL_MIB} MiB in every row. Each row is a fresh dravpad; "
              "\"after\" is its resident memory once the row is done.", ""]
    head = "| row | peak MiB | after MiB | what happened |"
    rule = "|---|---|---|---|"
    if before:
        head = "| row | peak MiB | after MiB | before: peak MiB | what happened |"
        rule = "|---|---|---|---|---|"
    lines += [head, rule]
    for name, _ in ROWS:
        peaks, rests, notes = after[name]
        cells = [name, fmt_range(peaks), fmt_range(rests)]
        if before:
            old_peaks, _, old_notes = before[name]
            cells.append(fmt_range(old_peaks) if old_peaks else "(" + old_notes[-1][:60] + ")")
        cells.append(notes[-1])
        lines.append("| " + " | ".join(cells) + " |")
    lines += ["", "## /status latency while attacked", "",
              "8 slow clients and 200 idle ones (both back as soon as they are cut off), the page "
              f"polling /status every 100 ms for 15 s. Goal: under {LATENCY_GOAL_MS} ms.", ""]
    all_latencies = [v for run in LATENCIES for v in run]
    if all_latencies:
        ordered = sorted(all_latencies)
        p99 = ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))]
        per_run = [f"{statistics.median(run):.2f}" for run in LATENCIES[:runs]]
        lines += ["| polls | min ms | median ms (per run) | 99th percentile ms | max ms |",
                  "|---|---|---|---|---|",
                  f"| {len(ordered)} | {ordered[0]:.2f} | {', '.join(per_run)} | {p99:.2f} | "
                  f"{ordered[-1]:.2f} |", ""]
    if POST_ANSWERS:
        size, seconds = POST_ANSWERS[0]
        lines += [f"A stroke post at the largest drawing is answered with {size:,} bytes in "
                  f"{seconds * 1000:.0f} ms (the answer carries the stroke's shape and the "
                  "version, not the drawing).", ""]
    if ZIGZAGS:
        lines += ["## Long free curves", "",
                  f"{ZIGZAG_STROKES} zigzags of 400 samples (each one free curve of some 340 "
                  "cubics) posted one after another. Goals: the last post within 2x the first, "
                  "`/drawing` at most 4x the bytes posted, /status under 10 ms at the median "
                  "while four clients undo and post again.", "",
                  "| run | first posts ms | last posts ms | last / first | /drawing MB | posted MB "
                  "| drawing / posted | /status median ms | /status max ms |",
                  "|---|---|---|---|---|---|---|---|---|"]
        for i, z in enumerate(ZIGZAGS[:runs], 1):
            lines.append(f"| {i} | {z['first']:.1f} | {z['last']:.1f} | "
                         f"{z['last'] / z['first']:.2f} | {z['drawing'] / 1e6:.2f} | "
                         f"{z['posted'] / 1e6:.2f} | {z['drawing'] / z['posted']:.2f} | "
                         f"{statistics.median(z['status']):.2f} | {max(z['status']):.1f} |")
        lines.append("")
    if ZIGZAG_TIMES:
        on, off = ZIGZAG_TIMES
        lines += [f"drav-recognise on {ZIGZAG_FILE_STROKES} of them in a fresh process: "
                  f"{fmt_range(on, 2)} s snapping, {fmt_range(off, 2)} s with `--no-snap` "
                  f"(ratio {fmt_range([a / b for a, b in zip(on, off)], 2)}; goal at most 2).",
                  ""]
    if INTERRUPTS:
        lines += [f"Interrupted (SIGINT) while sending to a plug-in that reads nothing, dravpad "
                  f"ended in {fmt_range(INTERRUPTS[:runs], 2)} s (goal: within 2 s).", ""]
    lines += ["## drav-recognise: peak memory against the file", "",
              f"Goal: at most {RECOGNISE_FACTOR}x the file plus a few MiB. Each stroke is "
              "recognised alone (`--no-snap`): the bound is on holding the file.", ""]
    head = "| file | size MiB | peak MiB | peak / file | seconds |"
    rule = "|---|---|---|---|---|"
    if recognise_before:
        head += " before: peak MiB | before: seconds |"
        rule += "---|---|"
    lines += [head, rule]
    for name, (size, peaks, seconds, statuses) in recognise_after.items():
        cells = [name, f"{size / 2**20:.1f}", fmt_range(peaks),
                 fmt_range([p * 2**20 / size for p in peaks], 2), fmt_range(seconds, 2)]
        if recognise_before:
            _, old_peaks, old_seconds, _ = recognise_before[name]
            cells += [fmt_range(old_peaks), fmt_range(old_seconds, 2)]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--before")
    parser.add_argument("--out")
    parser.add_argument("--only")
    args = parser.parse_args()
    machine = f"{os.cpu_count()} cores, Linux {os.uname().release}"
    if args.only:
        ROWS[:] = [(name, row) for name, row in ROWS if args.only in name]

    after = measure_pad(os.path.join(args.bin, "dravpad"), args.runs)
    latencies = list(LATENCIES)
    posts = list(POST_ANSWERS)
    zigzags, interrupts = list(ZIGZAGS), list(INTERRUPTS)
    before = None
    if args.before:
        before = measure_pad(os.path.join(args.before, "dravpad"), 1)
    LATENCIES[:] = latencies
    POST_ANSWERS[:] = posts
    ZIGZAGS[:], INTERRUPTS[:] = zigzags, interrupts
    recognise_after, recognise_before = {}, None
    with tempfile.TemporaryDirectory() as work:
        if not args.only:
            files = recognise_files(work)
            recognise_after = measure_recognise(os.path.join(args.bin, "drav-recognise"), files,
                                                args.runs)
            if args.before:
                recognise_before = measure_recognise(
                    os.path.join(args.before, "drav-recognise"), files, 1)
        if not args.only or args.only == "zigzag":
            ZIGZAG_TIMES[:] = measure_zigzags(os.path.join(args.bin, "drav-recognise"), work,
                                              args.runs)
    text = report(after, before, recognise_after, recognise_before, args.runs, machine)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    print(text)


if __name__ == "__main__":
    main()
