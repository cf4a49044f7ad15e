#!/usr/bin/env python3
"""dravpad attacked as a program on the same machine, or a page of another origin, would attack
it: requests hidden in the bodies of refused ones, bodies and heads past every bound, clients that
trickle or sit idle, plug-in connections that say nothing, say it slowly or say nonsense. The page
keeps answering, nothing is drawn that the page did not post, and a plug-in is served at once.
Run one group: pad_hostile_test.py GROUP.

Paths come from the environment that ctest sets: DRAVPAD, VORPIN_HOST and VORPIN_MODULE.
"""
import http.client
import json
import math
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402
from exchange_test import HOST, MODULE, insane_requests, request_line  # noqa: E402

DRAVPAD = os.environ.get("DRAVPAD", "")
SANITIZED = os.environ.get("VORPIN_SANITIZED") == "1"
DRAV_PORT = 4910
WAIT_S = 20  # for anything that should come at once: a loaded machine, a sanitizer build

# dravpad's bounds (pad/HttpFront.h, pad/PadStrokes.h, pad/PadSession.h, peer/PeerSocket.h).
MAX_POST_BYTES = 2 << 20
MAX_HEADER_LINES = 64
MAX_HEAD_BYTES = 16 << 10
REQUEST_SECONDS = 10
IDLE_SECONDS = 5
MAX_CONNECTIONS = 256
FIRST_LINE_SECONDS = 5
MAX_QUEUED = 16
MAX_READING = 32
MAX_REQUEST_LINE = 1 << 20
# What a refused client may still push before its connection ends (kLingerBytes), and the
# socket buffers between.
LINGER_BYTES = 8 << 20

STROKE = json.dumps({"points": [[10, 20, 0], [60, 20, 40], [110, 20, 80]]}).encode()


def s_curve(x=100, y=300, r=60):
    """An S of two half circles, a sample every 8 ms: read as a chain of arcs, one line, or the
    free curve as drawn."""
    points = []
    for i in range(121):
        a = math.pi * (i % 60) / 60
        if i < 60:
            points.append([x + r - r * math.cos(a), y - r * math.sin(a)])
        else:
            points.append([x + 3 * r - r * math.cos(a), y + r * math.sin(a)])
    return [[round(px, 2), round(py, 2), 8 * i] for i, (px, py) in enumerate(points)]


class Pad:
    """dravpad in the background on ports of its own; its first line of output names them."""

    def __init__(self, drav_port=0):
        self.process = subprocess.Popen([DRAVPAD, "--port", str(drav_port), "--http-port", "0"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = self.process.stdout.readline()
        found = re.search(r"http://127\.0\.0\.1:(\d+)/, DRAV on 127\.0\.0\.1:(\d+)", first)
        if not found:
            self.process.kill()
            raise RuntimeError("dravpad did not start: " + first + self.process.stderr.read())
        self.http_port, self.drav_port = int(found.group(1)), int(found.group(2))
        self.host = f"127.0.0.1:{self.http_port}"
        self.token = self.get("/status").get("token", "")
        self.stderr = None

    def request(self, method, path, body=None, headers=None, timeout=WAIT_S):
        """(status, JSON answer), over a connection of its own."""
        connection = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            answer = connection.getresponse()
            return answer.status, json.loads(answer.read())
        finally:
            connection.close()

    def get(self, path, timeout=WAIT_S):
        status, answer = self.request("GET", path, timeout=timeout)
        if status != 200:
            raise AssertionError(f"GET {path}: {status} {answer}")
        return answer

    def post(self, path, body=b"{}", timeout=WAIT_S):
        """A post as the page makes it."""
        return self.request("POST", path, body, {"Content-Type": "application/json",
                                                 "X-Drav-Token": self.token}, timeout=timeout)

    def send(self):
        """Send, as the page presses it: the drawing at the version the pad holds now."""
        return self.post("/send", json.dumps({"version": self.get("/status")["version"]}).encode())

    def peak_kib(self):
        with open(f"/proc/{self.process.pid}/status") as f:
            return int(re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M).group(1))

    def wait_status(self, condition, timeout=WAIT_S):
        deadline = time.monotonic() + timeout
        while True:
            status = self.get("/status")
            if condition(status):
                return status
            if time.monotonic() > deadline:
                raise AssertionError(f"dravpad's status never came: {status}")
            time.sleep(0.05)

    def stop(self):
        """Interrupts dravpad: its exit status; what it logged is in self.stderr."""
        if self.stderr is not None:
            return self.status
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            status = self.process.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = "did not stop"
        self.stderr = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        self.status = status
        return status

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.stop()


class PadCase(unittest.TestCase):
    def start(self, drav_port=0):
        pad = Pad(drav_port)
        self.addCleanup(self.stop, pad)
        return pad

    def stop(self, pad):
        self.assertEqual(pad.stop(), 0, pad.stderr)

    def assert_nothing_drawn(self, pad):
        self.assertEqual(pad.get("/drawing"), {"version": 0, "strokes": []})


# --- HTTP on the wire

def http_request(method, path, host, headers=(), body=b"", line_end="\r\n"):
    head = f"{method} {path} HTTP/1.1{line_end}Host: {host}{line_end}"
    head += "".join(f"{name}: {value}{line_end}" for name, value in headers) + line_end
    return head.encode() + body


def stroke_post(pad, body=STROKE):
    """A post that the pad takes and draws, whole."""
    return http_request("POST", "/strokes", pad.host,
                        [("Content-Type", "application/json"), ("X-Drav-Token", pad.token),
                         ("Content-Length", len(body))], body)


def chunked(body, size):
    """`body` in chunks of `size`, the last chunk and an empty trailer."""
    pieces = [b"%x;piece=%d\r\n%s\r\n" % (len(body[i:i + size]), i, body[i:i + size])
              for i in range(0, len(body), size)]
    return b"".join(pieces) + b"0\r\n\r\n"


def outer_to(offset, pad, headers, inner):
    """The head of a post to /strokes with `headers`, and padding to follow it, such that a body
    of padding and `inner` begins `inner` at byte `offset`."""
    for digits in range(1, 8):
        head = http_request("POST", "/strokes", pad.host, headers + [("Content-Length",
                                                                       "9" * digits)])
        padding = b"x" * (offset - len(head))
        if len(str(len(padding) + len(inner))) == digits:
            break
    head = http_request("POST", "/strokes", pad.host,
                        headers + [("Content-Length", len(padding) + len(inner))])
    assert len(head) + len(padding) == offset
    return head, padding


class Exchange:
    """One connection: bytes written in pieces, each on its own (split writes), while a thread
    reads whatever comes back until the pad closes."""

    def __init__(self, port, timeout=WAIT_S):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.opened = time.monotonic()
        self.closed_at = None
        self.received = b""
        self.closed = threading.Event()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        try:
            while chunk := self.socket.recv(65536):
                self.received += chunk
        except OSError:
            pass
        self.closed_at = time.monotonic()
        self.closed.set()

    def send(self, *pieces, pause=0.05):
        """Sends each piece; how many bytes went before the pad stopped taking them."""
        sent = 0
        for piece in pieces:
            try:
                self.socket.sendall(piece)
            except OSError:
                break
            sent += len(piece)
            time.sleep(pause)
        return sent

    def finish(self, timeout=WAIT_S):
        """The statuses of the answers, once the pad has closed the connection (None: it did
        not close within `timeout`)."""
        ended = self.closed.wait(timeout)
        self.socket.close()
        self.reader.join()
        return statuses(self.received) if ended else None


def statuses(data):
    """The status of each answer in `data`, answers read one after another by their framing."""
    found = []
    while data:
        head, blank, data = data.partition(b"\r\n\r\n")
        if not blank:
            raise AssertionError(f"an answer cut short: {head[:200]!r}")
        lines = head.split(b"\r\n")
        found.append(int(lines[0].split()[1]))
        fields = {k.strip().lower(): v.strip() for k, _, v in (line.partition(b":")
                                                               for line in lines[1:])}
        if fields.get(b"transfer-encoding") == b"chunked":
            while True:
                size, _, data = data.partition(b"\r\n")
                size = int(size.split(b";")[0], 16)
                data = data[size + 2:]
                if size == 0:
                    break
        else:
            data = data[int(fields.get(b"content-length", b"0")):]
    return found


def exchange(port, *pieces, pause=0.05):
    connection = Exchange(port)
    connection.send(*pieces, pause=pause)
    return connection.finish()


class SmugglingTest(PadCase):
    """A request hidden in, or after, the body of a refused request is never read as one: the
    refusal ends the connection."""

    def test_requests_sent_back_to_back_are_each_answered(self):
        # The hidden request of the cases below is drawn when it comes as a request of its own.
        pad = self.start()
        status = http_request("GET", "/status", pad.host)
        for name, pieces in [("in one write", [status + stroke_post(pad)]),
                             ("in two writes", [status, stroke_post(pad)]),
                             ("one byte a write", [bytes([b]) for b in status + stroke_post(pad)])]:
            with self.subTest(name):
                connection = Exchange(pad.http_port)
                connection.send(*pieces, pause=0.001)
                connection.send(http_request("GET", "/status", pad.host,
                                             [("Connection", "close")]))
                self.assertEqual(connection.finish(), [200, 200, 200])
        self.assertEqual(len(pad.get("/drawing")["strokes"]), 3)

    def refused_outer(self, pad):
        """(name, headers, expected status) of posts refused before their body is looked at."""
        json_type = ("Content-Type", "application/json")
        token = ("X-Drav-Token", pad.token)
        return [
            ("posted as text, as a page of another origin may", [("Content-Type", "text/plain")],
             415),
            ("from another origin's page", [json_type, token, ("Origin", "http://evil.example")],
             403),
            ("without the page's token", [json_type], 403),
        ]

    def test_a_request_hidden_in_a_refused_body_is_never_read(self):
        pad = self.start()
        inner = stroke_post(pad)
        for name, headers, expected in self.refused_outer(pad):
            # The hidden request begins at byte 4096 of the connection, where a first read of 4
            # KiB ends.
            head, padding = outer_to(4096, pad, headers, inner)
            message = head + padding + inner
            for split, pieces in [("whole", [message]),
                                  ("head, padding, hidden request", [head, padding, inner]),
                                  ("at every 1000th byte", [message[i:i + 1000]
                                                            for i in range(0, len(message),
                                                                           1000)])]:
                with self.subTest(name, split=split):
                    self.assertEqual(exchange(pad.http_port, *pieces), [expected])
        self.assert_nothing_drawn(pad)

    def test_a_request_after_a_refused_one_is_never_read(self):
        pad = self.start()
        inner = stroke_post(pad)
        cases = [(name, http_request("POST", "/strokes", pad.host,
                                     headers + [("Content-Length", 2)], b"{}"), expected)
                 for name, headers, expected in self.refused_outer(pad)]
        cases += [
            ("a page that is not there", http_request("GET", "/nowhere", pad.host), 404),
            ("another host's name", http_request("GET", "/status", "drav.example"), 403),
            ("a body larger than the limit", http_request(
                "POST", "/strokes", pad.host, [("Content-Type", "application/json"),
                                               ("Content-Length", MAX_POST_BYTES + 1)]), 413),
        ]
        for name, outer, expected in cases:
            with self.subTest(name):
                self.assertEqual(exchange(pad.http_port, outer, inner), [expected])
        self.assert_nothing_drawn(pad)

    def test_framings_that_readers_disagree_on_are_refused(self):
        pad = self.start()
        inner = stroke_post(pad)
        json_type = [("Content-Type", "application/json"), ("X-Drav-Token", pad.token)]
        zero_chunk = b"0\r\n\r\n"

        def post(headers, body=zero_chunk, **kw):
            return http_request("POST", "/strokes", pad.host, json_type + headers, body, **kw)

        cases = [
            ("Content-Length and chunks", post([("Content-Length", len(zero_chunk)),
                                                ("Transfer-Encoding", "chunked")]), 400),
            ("chunks and Content-Length", post([("Transfer-Encoding", "chunked"),
                                                ("Content-Length", 3)]), 400),
            ("two Content-Lengths", post([("Content-Length", 0), ("Content-Length", 5)], b""),
             400),
            ("a Content-Length with a sign", post([("Content-Length", "+5")], b""), 400),
            ("a blank before the colon",
             post([("Content-Length", 0)], b"").replace(b"Content-Type:", b"Content-Type :"), 400),
            ("a folded header line", post([("X-A", "b\r\n c"), ("Content-Length", 0)], b""), 400),
            ("lines ending with a bare line feed", post([("Content-Length", 0)], b"",
                                                        line_end="\n"), 400),
            ("a coding other than chunked", post([("Transfer-Encoding", "gzip, chunked")]), 501),
            ("chunks twice", post([("Transfer-Encoding", "chunked"),
                                   ("Transfer-Encoding", "chunked")]), 400),
            ("a chunk size past any length", post([("Transfer-Encoding", "chunked")],
                                                  b"1" + b"0" * 20 + b"\r\n"), 400),
            ("a chunk without its line end", post([("Transfer-Encoding", "chunked")],
                                                  b"2\r\n{}XX0\r\n\r\n"), 400),
            ("two Hosts", http_request("GET", "/status", pad.host, [("Host", "drav.example")]),
             400),
            ("HTTP/2 on a request line", b"GET /status HTTP/2.0\r\n\r\n", 505),
            ("no version", b"GET /status\r\n\r\n", 400),
        ]
        for name, outer, expected in cases:
            with self.subTest(name):
                self.assertEqual(exchange(pad.http_port, outer, inner), [expected])
        self.assert_nothing_drawn(pad)


class HttpLimitTest(PadCase):
    """Bodies, heads and header lines past their bounds are refused as they arrive, whatever
    their framing, before they are held."""

    def flood(self, pad, head, piece, pieces):
        """Sends `head`, then `piece` up to `pieces` times while the pad takes them: the bytes
        that went and the statuses of the answers."""
        connection = Exchange(pad.http_port)
        sent = connection.send(head, *([piece] * pieces), pause=0)
        return sent, connection.finish()

    def assert_small(self, pad):
        # Under a sanitizer the process is far larger by design; elsewhere the flood must not
        # have been held (it once was, at twice its size).
        if not SANITIZED:
            self.assertLess(pad.peak_kib(), 64 << 10)

    def test_a_chunked_body_past_the_limit_is_refused_as_it_arrives(self):
        pad = self.start()
        head = http_request("POST", "/strokes", pad.host,
                            [("Content-Type", "application/json"), ("X-Drav-Token", pad.token),
                             ("Transfer-Encoding", "chunked")])
        chunk = chunked(b" " * (1 << 20), 1 << 20)[:-len(b"0\r\n\r\n")]
        sent, statuses = self.flood(pad, head, chunk, 256)
        self.assertEqual(statuses, [413])
        self.assertLess(sent, 3 * MAX_POST_BYTES + LINGER_BYTES + (16 << 20), "read past the limit")
        self.assert_small(pad)
        self.assert_nothing_drawn(pad)

    def test_chunked_bodies_within_the_limit_are_read(self):
        pad = self.start()
        points = {"points": [[i, 2 * i, i] for i in range(9000)], "note": "x" * 1500000}
        for name, body in (("a stroke", STROKE), ("a stroke of 9000 points, 1.8 MB long",
                                                  json.dumps(points).encode())):
            with self.subTest(name):
                post = http_request("POST", "/strokes", pad.host,
                                    [("Content-Type", "application/json"),
                                     ("X-Drav-Token", pad.token),
                                     ("Transfer-Encoding", "chunked"), ("Connection", "close")],
                                    chunked(body, 7000))
                self.assertEqual(exchange(pad.http_port, post, pause=0), [200])
        self.assertEqual(len(pad.get("/drawing")["strokes"]), 2)

    def test_header_lines_past_the_cap_are_refused_as_they_arrive(self):
        pad = self.start()
        head = b"GET /status HTTP/1.1\r\nHost: %s\r\n" % pad.host.encode()
        sent, statuses = self.flood(pad, head, b"X: a\r\n" * 1000, 10000)
        self.assertEqual(statuses, [431])
        self.assertLess(sent, 10000 * 6000, "read every header line")
        self.assert_small(pad)
        # As many as a browser sends, and more, are taken.
        lines = [(f"X-{i}", "a") for i in range(MAX_HEADER_LINES - 2)]
        self.assertEqual(exchange(pad.http_port, http_request(
            "GET", "/status", pad.host, lines + [("Connection", "close")])), [200])

    def test_heads_alone_hold_none_of_the_budget(self):
        # Eight posts announce 15.5 MiB between them and send no byte of it: the pad's 16 MiB for
        # requests held at once is not spent on what has not come, and a post of 600 kB whose
        # body comes after its head is read.
        pad = self.start()
        announcing = []
        for _ in range(8):
            connection = Exchange(pad.http_port)
            connection.send(http_request("POST", "/strokes", pad.host,
                                         [("Content-Type", "application/json"),
                                          ("X-Drav-Token", pad.token),
                                          ("Content-Length", MAX_POST_BYTES - (64 << 10))]),
                            pause=0)
            announcing.append(connection)
        stroke = json.loads(STROKE)
        post = stroke_post(pad, json.dumps({**stroke, "note": "x" * 600000}).encode())
        head_end = post.index(b"\r\n\r\n") + 4
        self.assertEqual(exchange(pad.http_port, post[:head_end], post[head_end:] +
                                  http_request("GET", "/status", pad.host,
                                               [("Connection", "close")]), pause=0.2),
                         [200, 200])
        for connection in announcing:
            connection.socket.close()

    def test_a_head_past_its_size_is_refused(self):
        pad = self.start()
        for name, request in [
                ("one long header line", http_request("GET", "/status", pad.host,
                                                      [("X-Long", "a" * MAX_HEAD_BYTES)])),
                ("a long request line", http_request("GET", "/" + "a" * MAX_HEAD_BYTES,
                                                     pad.host)),
                ("line ends without end", b"\r\n" * MAX_HEAD_BYTES)]:
            with self.subTest(name):
                self.assertEqual(exchange(pad.http_port, request, pause=0), [431])


def trickle(port, stop, lines_sent, pause=1.0):
    """A slow client: the start of a request, then a header line every `pause` seconds, never
    the end of its head; when the pad ends the connection, a new one."""
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=WAIT_S) as s:
                s.sendall(b"GET /status HTTP/1.1\r\n")
                while not stop.wait(pause):
                    s.sendall(b"X-Slow: a\r\n")
                    lines_sent.append(1)
        except OSError:
            pass


def hold_idle(port, count, stop):
    """`count` connections that send nothing, each opened again when the pad ends it."""
    held = []
    while not stop.is_set():
        for s in [s for s in held if select.select([s], [], [], 0)[0]]:
            held.remove(s)
            s.close()
        while len(held) < count:
            try:
                held.append(socket.create_connection(("127.0.0.1", port), timeout=WAIT_S))
            except OSError:
                break
        stop.wait(0.2)
    for s in held:
        s.close()


class SlowClientTest(PadCase):
    """Clients that hold connections without finishing a request hold no worker: the page is
    answered meanwhile, and they are cut off by their deadlines."""
    SLOW = 8
    IDLE = 200
    # A generous bound on one answer while attacked: its goal (under 0.1 s) is measured by the
    # benchmark; the connections of this attack once kept it from answering for a minute.
    ANSWER_S = 5

    def test_the_page_is_answered_while_slow_and_idle_clients_hold_connections(self):
        pad = self.start()
        stop, lines = threading.Event(), []
        self.addCleanup(stop.set)
        attackers = [threading.Thread(target=trickle, args=(pad.http_port, stop, lines))
                     for _ in range(self.SLOW)]
        attackers.append(threading.Thread(target=hold_idle, args=(pad.http_port, self.IDLE, stop)))
        for thread in attackers:
            thread.daemon = True
            thread.start()
        # Past the slow clients' deadline, so that they are cut off and come back meanwhile.
        until = time.monotonic() + REQUEST_SECONDS + 2
        while time.monotonic() < until:
            status = pad.get("/status", timeout=self.ANSWER_S)
            self.assertFalse(status["waiting"])
            self.assertEqual(pad.post("/strokes", STROKE, timeout=self.ANSWER_S)[0], 200)
            time.sleep(0.5)
        self.assertGreater(len(lines), self.SLOW, "the slow clients never trickled")
        stop.set()
        for thread in attackers:
            thread.join()

    def test_slow_and_idle_clients_are_cut_off(self):
        pad = self.start()
        slow = Exchange(pad.http_port)
        idle = Exchange(pad.http_port)
        start = time.monotonic()
        slow.send(b"GET /status HTTP/1.1\r\n")
        while not slow.closed.wait(1.0) and time.monotonic() - start < REQUEST_SECONDS + WAIT_S:
            slow.send(b"X-Slow: a\r\n", pause=0)
        self.assertEqual(slow.finish(timeout=0), [408])
        self.assertEqual(idle.finish(timeout=0), [], "an idle connection outlived its bound")

    def test_connections_past_the_cap_make_room_for_the_page(self):
        pad = self.start()
        first = Exchange(pad.http_port)
        rest = [socket.create_connection(("127.0.0.1", pad.http_port))
                for _ in range(MAX_CONNECTIONS + 50)]
        self.addCleanup(lambda: [s.close() for s in rest])
        self.assertEqual(pad.get("/status", timeout=self.ANSWER_S)["requests"], 0)
        # The connection that waited longest made room, before its idle bound.
        self.assertEqual(first.finish(), [])
        self.assertLess(first.closed_at - first.opened, IDLE_SECONDS)


# --- the plug-in's port

def plugin(port):
    return socket.create_connection(("127.0.0.1", port), timeout=WAIT_S)


def ended_unanswered(connection):
    """Whether the pad closed `connection` without a byte of reply."""
    try:
        return connection.recv(1) == b""
    except ConnectionResetError:
        return True


class PluginPortTest(PadCase):
    """Connections to the plug-in's port are read at once, all together; plug-ins wait in the
    order their requests came; a client that is no plug-in never holds one up."""

    def test_plug_ins_wait_in_the_order_their_requests_came(self):
        pad = self.start()
        # Connected in the order A, B, C, silent first; requests sent in the order B, C, A.
        clients = {name: plugin(pad.drav_port) for name in "ABC"}
        silent = plugin(pad.drav_port)
        self.addCleanup(silent.close)
        widths = {"A": 301, "B": 302, "C": 303}
        for count, name in enumerate("BCA", 1):
            clients[name].sendall(request_line(width=widths[name]).encode() + b"\n")
            pad.wait_status(lambda s: s["requests"] == count)
        for name in "BCA":
            status = pad.get("/status")
            self.assertEqual(status["view"]["width"], widths[name])
            self.assertEqual(pad.post("/strokes", STROKE)[0], 200)
            self.assertEqual(pad.send()[1]["sent"], 1)
            reply = clients[name].makefile("rb").readline()
            self.assertTrue(reply.startswith(b"<drav><shape><line>"), reply)
        for client in clients.values():
            client.close()
        self.assertFalse(pad.get("/status")["waiting"])

    def test_a_silent_or_trickling_client_holds_up_no_plug_in(self):
        pad = self.start()
        silent = plugin(pad.drav_port)
        trickler = plugin(pad.drav_port)
        self.addCleanup(silent.close)
        self.addCleanup(trickler.close)
        trickler.sendall(b"<")
        good = plugin(pad.drav_port)
        self.addCleanup(good.close)
        good.sendall(request_line().encode() + b"\n")
        # At once, whatever the others do: the bound they get is no one else's wait.
        pad.wait_status(lambda s: s["waiting"], timeout=FIRST_LINE_SECONDS)
        for _ in range(FIRST_LINE_SECONDS + 2):
            try:
                trickler.sendall(b"?")
            except OSError:
                break
            time.sleep(1)
        self.assertTrue(ended_unanswered(silent))
        self.assertTrue(ended_unanswered(trickler))
        self.assertTrue(pad.get("/status")["waiting"])
        self.assertEqual(pad.stop(), 0)
        self.assertEqual(pad.stderr.count(
            f"no whole request line within {FIRST_LINE_SECONDS} s"), 2, pad.stderr)

    def test_plug_ins_past_the_queue_are_closed_unanswered(self):
        pad = self.start()
        queued = []
        for _ in range(MAX_QUEUED):
            queued.append(plugin(pad.drav_port))
            queued[-1].sendall(request_line().encode() + b"\n")
        self.addCleanup(lambda: [s.close() for s in queued])
        pad.wait_status(lambda s: s["requests"] == MAX_QUEUED)
        one_more = plugin(pad.drav_port)
        one_more.sendall(request_line().encode() + b"\n")
        self.assertTrue(ended_unanswered(one_more))
        status = pad.get("/status")
        self.assertEqual((status["requests"], status["queued"]), (MAX_QUEUED, MAX_QUEUED - 1))
        # A place in the queue is free again once one is answered.
        self.assertEqual(pad.send()[0], 200)
        again = plugin(pad.drav_port)
        self.addCleanup(again.close)
        again.sendall(request_line().encode() + b"\n")
        pad.wait_status(lambda s: s["requests"] == MAX_QUEUED + 1)
        self.assertEqual(pad.stop(), 0)
        self.assertIn(f"{MAX_QUEUED} plug-ins are waiting already", pad.stderr)

    def test_clients_past_the_readers_make_room_for_a_plug_in(self):
        pad = self.start()
        silent = [plugin(pad.drav_port) for _ in range(MAX_READING + 8)]
        self.addCleanup(lambda: [s.close() for s in silent])
        good = plugin(pad.drav_port)
        self.addCleanup(good.close)
        good.sendall(request_line().encode() + b"\n")
        pad.wait_status(lambda s: s["waiting"], timeout=FIRST_LINE_SECONDS)
        self.assertEqual(pad.stop(), 0)
        # The first to connect made room, one for each past the bound.
        self.assertEqual(pad.stderr.count(f"{MAX_READING} connections were sending"), 9,
                         pad.stderr)

    def test_requests_with_numbers_no_view_has_are_closed_unanswered(self):
        pad = self.start()
        cases = dict(insane_requests())
        cases["a line longer than 1 MiB"] = ("<" * (MAX_REQUEST_LINE + 1),
                                             f"longer than {MAX_REQUEST_LINE} bytes")
        for name, (request, _) in cases.items():
            with self.subTest(name):
                connection = plugin(pad.drav_port)
                try:
                    connection.sendall(request.encode() + b"\n")
                except OSError:
                    pass  # refused before it was all sent
                self.assertTrue(ended_unanswered(connection))
                connection.close()
        self.assertEqual(pad.get("/status")["requests"], 0)
        self.assertEqual(pad.stop(), 0)
        for name, (_, words) in cases.items():
            self.assertRegex(pad.stderr, r"(?m)^dravpad: bad request: .*" + re.escape(words), name)


class RealPluginTest(PadCase):
    """The plug-in itself, in the host, on port 4910 behind clients that say nothing."""

    def test_a_plug_in_behind_a_silent_and_a_trickling_client_is_served_at_once(self):
        pad = self.start(drav_port=DRAV_PORT)
        silent, trickler = plugin(DRAV_PORT), plugin(DRAV_PORT)
        self.addCleanup(silent.close)
        self.addCleanup(trickler.close)
        trickler.sendall(b"<?xml")
        with tempfile.TemporaryDirectory() as work:
            dump = os.path.join(work, "dump.json")
            kept = corpus.start()
            host = subprocess.Popen([HOST, "--plugin", MODULE, "--dump", dump],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            try:
                pad.wait_status(lambda s: s["waiting"], timeout=FIRST_LINE_SECONDS)
                self.assertEqual(pad.post("/strokes", STROKE)[0], 200)
                self.assertEqual(pad.send()[1]["sent"], 1)
                _, stderr = host.communicate(timeout=WAIT_S)
            finally:
                if host.poll() is None:
                    host.kill()
                    host.communicate()
            self.assertEqual(host.returncode, 0, stderr)
            corpus.copy(kept, "dump.json", dump)
            with open(dump) as f:
                record = json.load(f)
        self.assertEqual(record["boxes"], [])
        self.assertEqual(len(record["art"]), 1)



# --- what every answer says, and who may read the drawing

GUARDS = {"x-frame-options": "DENY", "x-content-type-options": "nosniff",
          "content-security-policy": "default-src 'self'; frame-ancestors 'none'"}


def raw_answer(port, request, timeout=WAIT_S):
    """Everything the pad sends back to one request until it closes or goes quiet: (status,
    [(header name in lower case, value)], body as it came)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        data = b""
        try:
            while b"\r\n\r\n" not in data or len(data) < 4096:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
                s.settimeout(0.5)
        except socket.timeout:
            pass
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    fields = [(k.strip().lower(), v.strip()) for k, _, v in (line.partition(":")
                                                             for line in lines[1:])]
    return int(lines[0].split()[1]), fields, body


class AnswerTest(PadCase):
    """Every answer forbids framing and type sniffing and says once whether the connection ends;
    only the page itself reads the drawing; requests are judged on their heads."""

    def test_every_answer_forbids_framing_and_sniffing(self):
        pad = self.start()
        token = [("X-Drav-Token", pad.token)]
        cases = [
            ("the page", http_request("GET", "/", pad.host), 200),
            ("the status", http_request("GET", "/status", pad.host), 200),
            ("the drawing", http_request("GET", "/drawing", pad.host), 200),
            ("no such page", http_request("GET", "/nothing", pad.host), 404),
            ("a refused post", http_request("POST", "/undo", pad.host,
                                            [("Content-Type", "application/json"),
                                             ("Content-Length", 2)] + token, b"{}"), 409),
            ("a refused post asking to close", http_request(
                "POST", "/undo", pad.host, [("Content-Type", "application/json"),
                                            ("Content-Length", 2), ("Connection", "close")]
                + token, b"{}"), 409),
            ("refused by the front", http_request("GET", "/", pad.host,
                                                  [("Transfer-Encoding", "gzip")]), 501),
            ("another host", http_request("GET", "/", "evil.example"), 403),
        ]
        for name, request, expected in cases:
            with self.subTest(name):
                status, fields, _ = raw_answer(pad.http_port, request)
                self.assertEqual(status, expected)
                for header, value in GUARDS.items():
                    self.assertEqual([v for k, v in fields if k == header], [value], header)
                connection = [v.lower() for k, v in fields if k == "connection"]
                if status >= 400:
                    self.assertEqual(connection, ["close"])
                    self.assertNotIn("keep-alive", [k for k, _ in fields])
                else:
                    self.assertLessEqual(len(connection), 1)

    def test_only_the_page_itself_reads_the_drawing(self):
        pad = self.start()
        self.assertEqual(pad.post("/strokes", STROKE)[0], 200)
        for path in ("/drawing", "/strokes.json", "/status", "/pad.js", "/readings?id=1"):
            for site, expected in (("cross-site", 403), ("same-site", 403), ("same-origin", 200),
                                   ("none", 200), (None, 200)):
                with self.subTest(path=path, site=site):
                    headers = [("Sec-Fetch-Site", site)] if site else []
                    status, _, body = raw_answer(pad.http_port,
                                                 http_request("GET", path, pad.host, headers))
                    self.assertEqual(status, expected, body[:200])
        # The page itself may be opened from anywhere: framing it is what is forbidden.
        status, _, _ = raw_answer(pad.http_port, http_request(
            "GET", "/", pad.host, [("Sec-Fetch-Site", "cross-site")]))
        self.assertEqual(status, 200)

    def test_ranges_http_1_0_and_continue_are_answered_plainly(self):
        pad = self.start()
        self.assertEqual(pad.post("/strokes", STROKE)[0], 200)
        whole = raw_answer(pad.http_port, http_request("GET", "/drawing", pad.host))
        for ranges in ("bytes=0-5", "bytes=0-5,10-20", "bytes=100000-"):
            with self.subTest(ranges):
                status, fields, body = raw_answer(
                    pad.http_port, http_request("GET", "/drawing", pad.host, [("Range", ranges)]))
                self.assertEqual((status, body), (200, whole[2]))
                self.assertNotIn("content-range", dict(fields))

        status, fields, body = raw_answer(
            pad.http_port, f"GET /drawing HTTP/1.0\r\nHost: {pad.host}\r\n\r\n".encode())
        self.assertEqual(status, 200)
        self.assertNotIn("transfer-encoding", dict(fields))
        self.assertEqual(json.loads(body)["version"], 1)

        # A post that asks to continue is refused on its head, with no 100 Continue first.
        for name, headers in (("no token", []), ("another origin", [
                ("X-Drav-Token", pad.token), ("Origin", "http://127.0.0.1:1")])):
            with self.subTest(name):
                status, _, _ = raw_answer(pad.http_port, http_request(
                    "POST", "/strokes", pad.host, [("Content-Type", "application/json"),
                                                   ("Expect", "100-continue"),
                                                   ("Content-Length", len(STROKE))] + headers))
                self.assertEqual(status, 403)
        status, _, _ = raw_answer(pad.http_port, http_request(
            "POST", "/strokes", pad.host, [("Content-Type", "application/json"),
                                           ("X-Drav-Token", pad.token), ("Expect", "100-continue"),
                                           ("Content-Length", len(STROKE))]))
        self.assertEqual(status, 100)

    def test_strokes_with_a_byte_order_mark_or_a_nul_are_refused(self):
        pad = self.start()
        for name, body in (("a byte-order mark", b"\xef\xbb\xbf" + STROKE),
                           ("a NUL after the stroke", STROKE + b"\0garbage"),
                           ("a NUL within", STROKE[:5] + b"\0" + STROKE[5:])):
            with self.subTest(name):
                self.assertEqual(pad.post("/strokes", body)[0], 400)
        self.assert_nothing_drawn(pad)


class ReadingTest(PadCase):
    """A stroke's readings are read and chosen, and steps redone, only as the page asks: any other
    request is refused in words, on its head where it can be, and changes nothing."""

    def test_bad_choices_readings_and_redos_are_refused_and_change_nothing(self):
        pad = self.start()
        drawn = post_points(pad, s_curve())["stroke"]
        self.assertGreaterEqual(len(drawn["readings"]), 2, drawn)
        page = {"Content-Type": "application/json", "X-Drav-Token": pad.token}

        def choice(**body):
            return json.dumps({"id": drawn["id"], "reading": 2, **body}).encode()

        cases = [
            ("choose: not JSON", "POST", "/choose", b'{"id": 1,', page, 400),
            ("choose: no id", "POST", "/choose", b'{"reading": 2}', page, 400),
            ("choose: an id in words", "POST", "/choose", choice(id="1"), page, 400),
            ("choose: an id that is not whole", "POST", "/choose", choice(id=1.5), page, 400),
            ("choose: no reading", "POST", "/choose", b'{"id": 1}', page, 400),
            ("choose: reading 0", "POST", "/choose", choice(reading=0), page, 400),
            ("choose: a reading not offered", "POST", "/choose",
             choice(reading=len(drawn["readings"]) + 1), page, 400),
            ("choose: a version in words", "POST", "/choose", choice(version="1"), page, 400),
            ("choose: a stroke never drawn", "POST", "/choose", choice(id=99), page, 404),
            ("choose: a drawing changed since", "POST", "/choose", choice(version=0), page, 409),
            ("choose: posted as a form", "POST", "/choose", choice(),
             {**page, "Content-Type": "text/plain"}, 415),
            ("choose: from another site's page", "POST", "/choose", choice(),
             {**page, "Origin": "http://evil.example"}, 403),
            ("choose: from another port of this machine", "POST", "/choose", choice(),
             {**page, "Origin": "http://127.0.0.1:1"}, 403),
            ("choose: without the page's token", "POST", "/choose", choice(),
             {"Content-Type": "application/json"}, 403),
            ("choose: through another host name", "POST", "/choose", choice(),
             {**page, "Host": f"drav.example:{pad.http_port}"}, 403),
            ("redo: nothing undone", "POST", "/redo", b"{}", page, 409),
            ("redo: from another site's page", "POST", "/redo", b"{}",
             {**page, "Origin": "http://evil.example"}, 403),
            ("redo: without the page's token", "POST", "/redo", b"{}",
             {"Content-Type": "application/json"}, 403),
            ("readings: no id", "GET", "/readings", None, {}, 400),
            ("readings: an id in words", "GET", "/readings?id=one", None, {}, 400),
            ("readings: a negative id", "GET", "/readings?id=-1", None, {}, 400),
            ("readings: an id past any long", "GET", "/readings?id=" + "9" * 30, None, {}, 400),
            ("readings: a stroke never drawn", "GET", "/readings?id=99", None, {}, 404),
            ("readings: for another site's page", "GET", "/readings?id=1", None,
             {"Sec-Fetch-Site": "cross-site"}, 403),
            ("readings: for another port's page", "GET", "/readings?id=1", None,
             {"Sec-Fetch-Site": "same-site"}, 403),
        ]
        before = pad.get("/drawing")
        for name, method, path, body, headers, expected in cases:
            with self.subTest(name):
                status, answer = pad.request(method, path, body, headers)
                self.assertEqual(status, expected, answer)
                self.assertIsInstance(answer["error"], str)
                self.assertEqual(pad.get("/drawing"), before)
                status = pad.get("/status")
                self.assertEqual((status["canUndo"], status["canRedo"]), (True, False))

        # What the page asks is answered: the readings as the stroke's post offered them, the
        # second chosen, undone and redone.
        self.assertEqual(pad.get(f"/readings?id={drawn['id']}"),
                         {"id": drawn["id"], "reading": 1, "readings": drawn["readings"]})
        status, answer = pad.post("/choose", choice(version=before["version"]))
        self.assertEqual((status, answer["stroke"]["reading"]), (200, 2), answer)
        self.assertEqual(pad.post("/undo")[1]["undid"], "choice")
        self.assertEqual(pad.post("/redo")[1]["redid"], "choice")
        self.assertEqual(pad.get("/drawing")["strokes"][0]["reading"], 2)


# --- sends

IDENTITY = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]


def zigzag(seed, points=400):
    """A long zigzag across the view, a sample every 8 ms: as a free curve, one of hundreds of
    pieces, whose reply runs to tens of kilobytes."""
    y = 60 + (seed * 37) % 480
    return [[round(40 + i * 1.8, 2), y + (12 if i % 2 else -12), 8 * i] for i in range(points)]


def post_zigzag(pad, seed):
    """A zigzag drawn as its free curve, whichever reading the recogniser thinks likelier."""
    stroke = post_points(pad, zigzag(seed))["stroke"]
    kinds = [[p["kind"] for p in shape["primitives"]] for shape in stroke["readings"]]
    curve = kinds.index(["open_free_curve"]) + 1
    if curve != stroke["reading"]:
        status, answer = pad.post("/choose", json.dumps({"id": stroke["id"],
                                                         "reading": curve}).encode())
        if status != 200:
            raise AssertionError(f"a zigzag's free curve was refused: {status} {answer}")


def pen_line(x0, y0, x1, y1):
    return [[x0 + (x1 - x0) * i / 40, y0 + (y1 - y0) * i / 40, 8 * i] for i in range(41)]


def post_points(pad, points):
    status, answer = pad.post("/strokes", json.dumps({"points": points}).encode())
    if status != 200:
        raise AssertionError(f"a stroke was refused: {status} {answer}")
    return answer


def waiting_plugin(pad, reads=True):
    """A plug-in whose request the pad has queued; one that does not read takes in little."""
    s = socket.socket()
    if not reads:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(WAIT_S)
    s.connect(("127.0.0.1", pad.drav_port))
    s.sendall(request_line(matrix=IDENTITY).encode() + b"\n")
    pad.wait_status(lambda status: status["waiting"])
    return s


def read_to_end(connection, timeout):
    """What the pad sent, and whether it ended the connection within `timeout` of going quiet."""
    connection.settimeout(timeout)
    data = b""
    try:
        while chunk := connection.recv(1 << 16):
            data += chunk
    except socket.timeout:
        return data, False
    return data, True


class Send(threading.Thread):
    """The page's Send in the background, naming the version it shows."""

    def __init__(self, pad, version):
        super().__init__(daemon=True)
        self.pad, self.version, self.answer = pad, version, None
        self.start()

    def run(self):
        try:
            self.answer = self.pad.post("/send", json.dumps({"version": self.version}).encode(),
                                        timeout=60)
        except OSError as e:
            self.answer = (None, str(e))


class SendCase(PadCase):
    LONG = 60  # zigzags: a reply far larger than a socket takes in while the plug-in waits

    def start_send(self, pad, strokes):
        for k in range(strokes):
            post_zigzag(pad, k)
        bar = post_points(pad, pen_line(100, 100, 300, 100))
        plug = waiting_plugin(pad, reads=False)
        self.addCleanup(plug.close)
        send = Send(pad, bar["version"])
        pad.wait_status(lambda status: not status["waiting"])
        time.sleep(0.3)
        self.assertTrue(send.is_alive(), send.answer)
        return plug, send


class SendTest(SendCase):
    """A send takes exactly the drawing the page shows, ends the plug-in's connection as soon as
    the reply is written, leaves what is drawn meanwhile as the page shows it, and gives way when
    dravpad is interrupted."""

    def test_the_plug_in_sees_the_end_right_after_its_reply(self):
        pad = self.start()
        post_points(pad, pen_line(10, 10, 200, 10))
        plug = waiting_plugin(pad)
        self.addCleanup(plug.close)
        status, answer = pad.post("/send", json.dumps({"version": 1}).encode())
        self.assertEqual((status, answer["sent"]), (200, 1), answer)
        # At once, not when something else next wakes the pad's plug-in side.
        reply, ended = read_to_end(plug, 5)
        self.assertTrue(ended, reply)
        self.assertTrue(reply.startswith(b"<drav><shape><line>") and reply.endswith(b"</drav>\n"))

    def test_a_send_takes_the_version_shown_or_nothing(self):
        pad = self.start()
        post_points(pad, pen_line(10, 10, 200, 10))
        plug = waiting_plugin(pad)
        self.addCleanup(plug.close)
        for body in (b"{}", b'{"version": "1"}', b'{"version": 1.5}'):
            with self.subTest(body):
                self.assertEqual(pad.post("/send", body)[0], 400)
        status, answer = pad.post("/send", b'{"version": 0}')
        self.assertEqual(status, 409, answer)
        self.assertEqual(pad.get("/status")["waiting"], True)
        self.assertEqual(len(pad.get("/drawing")["strokes"]), 1)

    def test_a_stroke_drawn_while_a_send_goes_keeps_its_shape_on_both_sides(self):
        pad = self.start()
        plug, send = self.start_send(pad, self.LONG)
        # What is being sent stays as it went: neither undone nor cleared meanwhile.
        for path in ("/undo", "/clear"):
            status, answer = pad.post(path)
            self.assertEqual(status, 409, answer)
        # A stem whose end stops short of the bar that is being sent.
        stem = post_points(pad, pen_line(200, 105, 200, 300))
        shown = stem["stroke"]["shape"]

        reply, ended = read_to_end(plug, WAIT_S)
        self.assertTrue(ended)
        send.join(WAIT_S)
        status, answer = send.answer
        # Every stroke went; zigzags that meet end to end went as one shape.
        self.assertEqual((status, len(answer["removed"])), (200, self.LONG + 1), answer)
        self.assertEqual(reply.count(b"<shape>"), answer["sent"])
        self.assertLessEqual(answer["sent"], self.LONG + 1)
        drawing = pad.get("/drawing")
        self.assertEqual([s["id"] for s in drawing["strokes"]], [stem["stroke"]["id"]])
        self.assertEqual(drawing["strokes"][0]["shape"], shown)

        # The next send carries the stem as the page shows it.
        second = waiting_plugin(pad)
        self.addCleanup(second.close)
        status, answer = pad.post("/send", json.dumps({"version": drawing["version"]}).encode())
        self.assertEqual(status, 200, answer)
        reply, _ = read_to_end(second, WAIT_S)
        ends = re.findall(rb'<(?:start|end) x="([^"]+)" y="([^"]+)"', reply)
        self.assertEqual(len(ends), 2, reply)
        for (x, y), (px, py) in zip(ends, shown["primitives"][0]["points"]):
            self.assertAlmostEqual(float(x), px, delta=0.006)
            self.assertAlmostEqual(float(y), py, delta=0.006)

    def test_an_interrupt_ends_dravpad_during_a_send_that_is_not_read(self):
        pad = self.start()
        self.start_send(pad, self.LONG)
        started = time.monotonic()
        self.assertEqual(pad.stop(), 0, pad.stderr)
        self.assertLess(time.monotonic() - started, WAIT_S)
        self.assertIn("dravpad stops: the drawing was not sent", pad.stderr)


class SendHistoryTest(SendCase):
    """While a send goes, the strokes being sent are out of reach of choices, undo and redo; once
    sent, they are gone from the history too."""

    def test_choices_undo_and_redo_leave_what_is_sent_alone(self):
        pad = self.start()
        for k in range(self.LONG):
            post_zigzag(pad, k)
        s = post_points(pad, s_curve())["stroke"]
        self.assertEqual(pad.post("/choose", json.dumps({"id": s["id"], "reading": 2}).encode())[0],
                         200)
        self.assertEqual(pad.post("/undo")[1]["undid"], "choice")
        plug = waiting_plugin(pad, reads=False)
        self.addCleanup(plug.close)
        send = Send(pad, pad.get("/status")["version"])
        pad.wait_status(lambda status: not status["waiting"])
        time.sleep(0.3)
        self.assertTrue(send.is_alive(), send.answer)

        # Neither the choice undone before the send, nor another, nor undo reaches the S.
        for path, body in (("/redo", b"{}"), ("/undo", b"{}"),
                           ("/choose", json.dumps({"id": s["id"], "reading": 2}).encode())):
            with self.subTest(path):
                status, answer = pad.post(path, body)
                self.assertEqual(status, 409, answer)
        # A stroke drawn meanwhile is the page's: its reading chosen, the choice undone.
        later = post_points(pad, s_curve(y=450))["stroke"]
        for path, body in (("/choose", json.dumps({"id": later["id"], "reading": 2}).encode()),
                           ("/undo", b"{}")):
            self.assertEqual(pad.post(path, body)[0], 200)

        _, ended = read_to_end(plug, WAIT_S)
        self.assertTrue(ended)
        send.join(WAIT_S)
        self.assertEqual(send.answer[0], 200, send.answer)
        # Afterwards the S is gone from the drawing and from its history, and nothing is left to
        # redo; the stroke drawn meanwhile can still be undone, then nothing.
        self.assertEqual(pad.request("GET", f"/readings?id={s['id']}")[0], 404)
        self.assertEqual(pad.post("/choose", json.dumps({"id": s["id"], "reading": 1}).encode())[0],
                         404)
        self.assertEqual(pad.post("/redo")[0], 409)
        self.assertEqual([pad.post("/undo")[1].get("undid") for _ in range(2)], ["stroke", None])
        self.assertEqual(pad.get("/drawing")["strokes"], [])

if __name__ == "__main__":
    corpus.main("usage: pad_hostile_test.py GROUP")
