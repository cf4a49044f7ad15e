#!/usr/bin/env python3
"""Everything the programs put on the wire or on disk, recorded so that a change meant to keep it
(a refactor) can be held to it byte for byte.

    scripts/wire-corpus.py record DIR [STROKES_DIR]
    scripts/wire-corpus.py compare DIR [STROKES_DIR]

record writes into DIR (new or empty):
  demo/         the demo's out/ (scripts/demo.sh) and the line it prints;
  integration/  what each exchange of the integration tests leaves behind, named after the test
                (tests/integration/corpus.py): host dumps and drawings, requests saved by the
                peer, replies read from it, sketches that drav-recognise made for it;
  strokes/      drav-recognise's sketch for each gesture of each gesture set (*.json) in
                STROKES_DIR, each gesture a drawing of its own, with its default switches,
                --no-snap and --circles: one file per set and switch, the gestures in the set's
                order, each after a line "== gesture N" and its fields.
Without STROKES_DIR there is no strokes/.

compare records afresh into a temporary folder and compares every file with DIR byte for byte:
it prints each file that differs with its first difference, and each file found on one side only,
and exits 1 if there is any (keeping the fresh recording and saying where); otherwise it prints
"N files byte-equal" and exits 0.

A step that fails (a test, the demo) is named with its log and makes either verb exit 1; a wrong
command line exits 2.

The programs come from VORPIN_BIN when it is set (nothing is built), else they are built with the
native preset into build/bin. VORPIN_CORPUS_JOBS: drav-recognise processes at once [2]. The
recording runs in a network namespace of its own where the system allows one, so that the
plug-in's fixed port 4910 is nobody else's; elsewhere it waits for the port and runs a failed step
again, twice at most.

What varies from run to run stays out of the corpus rather than being normalised: the tests'
temporary folders, the ports the peers are given and the tests' timings show only in their logs
and standard output, which are not recorded, and drav-recognise is run in the folder of its
gesture's file so that a message of its would name no temporary folder. The one thing normalised
is the demo's printed line, which names the folder the demo wrote (replaced by $VORPIN_OUT).
"""
import concurrent.futures
import ctypes
import fcntl
import filecmp
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INTEGRATION = os.path.join(ROOT, "tests", "integration")
DRAV_PORT = 4910
USAGE = "usage: wire-corpus.py record|compare DIR [STROKES_DIR]"
NO_NAMESPACE = 77  # the child's status when it could not take a namespace, before any work
# drav-recognise processes at once: the development machines have two cores.
JOBS = int(os.environ.get("VORPIN_CORPUS_JOBS", "2"))
TARGETS = ["vorpin", "vorpin-host", "dravpeer", "drav-recognise", "dravpad", "probe"]

# The groups whose tests run exchanges (or one side of one) and so leave recordings, in the order
# they run: (test file, group).
GROUPS = [("exchange_test", group) for group in
          ("HostTest", "PeerTest", "WarningBoxTest", "RequestTest", "ArtTest", "MessageTest",
           "HostilePeerTest", "DemoTest")]
GROUPS += [("snapping_test", "SnappedSketchTest"), ("snapping_test", "GridSnapTest")]
GROUPS += [("hostile_test", group) for group in
           ("BrokenReplyTest", "SlowPeerTest", "HugeReplyTest", "ManyTurnReplyTest",
            "EnduranceTest")]
GROUPS += [("pad_hostile_test", "RealPluginTest")]

# drav-recognise's switches for each recording of a gesture set.
MODES = [("default", []), ("no-snap", ["--no-snap"]), ("circles", ["--circles"])]
GESTURE_MARK = b"== gesture "


class Failed(Exception):
    pass


# --- where the programs listen

def private_loopback():
    """Moves this process into a network namespace of its own with its loopback up; False when
    the system allows none (then nothing has changed)."""
    CLONE_NEWUSER, CLONE_NEWNET = 0x10000000, 0x40000000
    SIOCSIFFLAGS = 0x8914
    IFF_UP, IFF_LOOPBACK, IFF_RUNNING = 0x1, 0x8, 0x40
    libc = ctypes.CDLL(None, use_errno=True)
    uid, gid = os.getuid(), os.getgid()
    if libc.unshare(CLONE_NEWNET) != 0:
        if libc.unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0:
            return False
        # The same user inside as outside, so that the files written are the user's own.
        for name, text in (("setgroups", "deny"), ("uid_map", f"{uid} {uid} 1"),
                           ("gid_map", f"{gid} {gid} 1")):
            with open(f"/proc/self/{name}", "w") as f:
                f.write(text)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH22x", b"lo",
                                                 IFF_UP | IFF_LOOPBACK | IFF_RUNNING))
    return True


def isolated(work):
    """work(shared) in a child process inside a namespace of its own (shared=False), or here on
    the system's loopback (shared=True) when there is none; its exit status."""
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        try:
            own = private_loopback()
        except OSError:
            own = False  # the namespace is taken but useless: the parent goes on without one
        try:
            status = work(False) if own else NO_NAMESPACE
        except BaseException as e:  # the parent must never go on in the child's place
            print(f"wire-corpus: {e!r}", file=sys.stderr)
            status = 1
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(status)
    _, status = os.waitpid(pid, 0)
    status = os.waitstatus_to_exitcode(status)
    if status != NO_NAMESPACE:
        return status
    print(f"wire-corpus: no network namespace of its own; port {DRAV_PORT} is shared, so each "
          "step waits for it and runs again if it fails")
    return work(True)


def port_free():
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", DRAV_PORT))
            return True
        except OSError:
            return False


def attempt(shared, step, name):
    """Runs step(); on the shared loopback waits for the port first and tries twice more."""
    tries = 3 if shared else 1
    for n in range(1, tries + 1):
        if shared:
            for _ in range(120):
                if port_free():
                    break
                time.sleep(0.5)
        try:
            return step()
        except Failed as failure:
            if n == tries:
                raise
            print(f"wire-corpus: {name} failed ({failure}); again, as port {DRAV_PORT} is shared")


# --- recording

def programs():
    """The folder of built programs: VORPIN_BIN, or build/bin built now."""
    given = os.environ.get("VORPIN_BIN")
    if given:
        return os.path.abspath(given)
    log = os.path.join(tempfile.gettempdir(), f"wire-corpus-build-{os.getpid()}.log")
    with open(log, "w") as f:
        for command in (["cmake", "--preset", "native"],
                        ["cmake", "--build", "--preset", "native", "-j2", "--target", *TARGETS]):
            if subprocess.run(command, cwd=ROOT, stdout=f, stderr=subprocess.STDOUT).returncode:
                raise Failed(f"the build failed (log: {log})")
    os.unlink(log)
    return os.path.join(ROOT, "build", "bin")


def record_demo(bin_dir, out, logs):
    def step():
        shutil.rmtree(out, ignore_errors=True)
        done = subprocess.run([os.path.join(ROOT, "scripts", "demo.sh")], capture_output=True,
                              env=dict(os.environ, VORPIN_BIN=bin_dir, VORPIN_OUT=out))
        with open(os.path.join(logs, "demo.log"), "wb") as f:
            f.write(done.stdout + done.stderr)
        if done.returncode != 0 or done.stderr:
            raise Failed("scripts/demo.sh: " + done.stderr.decode(errors="replace").strip())
        # The line names the folder written, which is temporary when comparing.
        with open(os.path.join(out, "summary.txt"), "wb") as f:
            f.write(done.stdout.replace(out.encode(), b"$VORPIN_OUT"))
    return step


def record_group(bin_dir, test_file, group, out, logs):
    env = dict(os.environ, VORPIN_HOST=os.path.join(bin_dir, "vorpin-host"),
               DRAVPEER=os.path.join(bin_dir, "dravpeer"),
               PROBE_MODULE=os.path.join(bin_dir, "probe.aip"),
               VORPIN_MODULE=os.path.join(bin_dir, "vorpin.aip"),
               DRAV_RECOGNISE=os.path.join(bin_dir, "drav-recognise"),
               DRAVPAD=os.path.join(bin_dir, "dravpad"), VORPIN_SOURCE=ROOT)

    def step():
        kept = os.path.join(logs, group)
        shutil.rmtree(kept, ignore_errors=True)
        env["VORPIN_CORPUS_DIR"] = kept
        log = os.path.join(logs, group + ".log")
        with open(log, "wb") as f:
            done = subprocess.run([sys.executable, os.path.join(INTEGRATION, test_file + ".py"),
                                   group], stdout=f, stderr=subprocess.STDOUT, env=env,
                                  cwd=INTEGRATION, timeout=900)
        if done.returncode != 0:
            raise Failed(f"{test_file}.py {group} failed (log: {log})")
        os.makedirs(out, exist_ok=True)
        for name in sorted(os.listdir(kept)):
            os.replace(os.path.join(kept, name), os.path.join(out, name))
    return step


def gesture_header(index, gesture):
    fields = " ".join(f"{k}={v}" for k, v in gesture.items() if k != "strokes")
    return GESTURE_MARK + f"{index} {fields}\n".encode()


def record_strokes(bin_dir, strokes_dir, out, work):
    """One drav-recognise per gesture and switch, JOBS at a time: it reads one drawing a file,
    and a whole set in one file would snap unrelated gestures together."""
    recognise = os.path.join(bin_dir, "drav-recognise")
    sets = sorted(n for n in os.listdir(strokes_dir) if n.endswith(".json"))
    if not sets:
        raise Failed(f"{strokes_dir} holds no gesture set (*.json)")
    os.makedirs(out, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        for name in sets:
            started = time.monotonic()
            with open(os.path.join(strokes_dir, name)) as f:
                gestures = json.load(f)["gestures"]
            folder = os.path.join(work, name[:-len(".json")])
            os.makedirs(folder)
            files = []
            for index, gesture in enumerate(gestures):
                # A gesture's strokes as they are, each number written to read back the same.
                files.append(f"g{index:05d}.json")
                with open(os.path.join(folder, files[-1]), "w") as f:
                    json.dump({"strokes": gesture["strokes"]}, f, separators=(",", ":"))

            def run(job):
                flags, file = job
                # Run where the file is, so that a message names the file, not the folder.
                return subprocess.run([recognise, *flags, file], capture_output=True,
                                      cwd=folder)

            for mode, flags in MODES:
                target = os.path.join(out, f"{name[:-len('.json')]}.{mode}.txt")
                with open(target, "wb") as f:
                    results = pool.map(run, [(flags, file) for file in files])
                    for index, (gesture, done) in enumerate(zip(gestures, results)):
                        f.write(gesture_header(index, gesture))
                        if done.returncode != 0:
                            f.write(f"status {done.returncode}\n".encode() + done.stderr)
                        f.write(done.stdout)
            shutil.rmtree(folder)
            print(f"  {name}: {len(gestures)} gestures, {len(MODES)} ways: "
                  f"{time.monotonic() - started:.1f} s")
            sys.stdout.flush()


def record(target, strokes_dir, shared):
    """Records the whole corpus into target; 0, or 1 with the steps that failed."""
    bin_dir = programs()
    missing = [p for p in ("vorpin-host", "vorpin.aip", "dravpeer", "drav-recognise", "dravpad",
                           "probe.aip") if not os.path.exists(os.path.join(bin_dir, p))]
    if missing:
        raise Failed(f"{bin_dir} lacks {', '.join(missing)}")
    logs = tempfile.mkdtemp(prefix="wire-corpus-logs-")
    failed = []
    steps = [("demo", record_demo(bin_dir, os.path.join(target, "demo"), logs))]
    steps += [(f"{test}.py {group}", record_group(bin_dir, test, group,
                                                  os.path.join(target, "integration"), logs))
              for test, group in GROUPS]
    for name, step in steps:
        started = time.monotonic()
        try:
            attempt(shared, step, name)
            print(f"  {name}: {time.monotonic() - started:.1f} s")
        except (Failed, subprocess.SubprocessError) as failure:
            failed.append(name)
            print(f"wire-corpus: {failure}", file=sys.stderr)
        sys.stdout.flush()
    if strokes_dir:
        try:
            record_strokes(bin_dir, strokes_dir, os.path.join(target, "strokes"), logs)
        except (Failed, OSError, ValueError, KeyError) as failure:
            failed.append("gesture sets")
            print(f"wire-corpus: gesture sets: {failure!r}", file=sys.stderr)
    if failed:
        print(f"wire-corpus: failed: {', '.join(failed)} (logs in {logs})", file=sys.stderr)
        return 1
    shutil.rmtree(logs)
    return 0


# --- comparing

def files_under(top):
    found = set()
    for folder, _, names in os.walk(top):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), top))
    return found


def excerpt(data, at, line_start):
    """The bytes around offset `at` on its line, at most 60 either side."""
    end = data.find(b"\n", at)
    end = len(data) if end < 0 else end
    start = max(line_start, at - 60)
    stop = min(end, at + 60)
    text = data[start:stop].decode("utf-8", "backslashreplace")
    return ("..." if start > line_start else "") + text + ("..." if stop < end else "")


def first_difference(old, new):
    """Lines that say where two different byte strings first part, and what each holds there."""
    at, block = 0, 1 << 16
    while at < min(len(old), len(new)) and old[at:at + block] == new[at:at + block]:
        at += block
    at = next((i for i in range(at, min(len(old), len(new), at + block)) if old[i] != new[i]),
              min(len(old), len(new), at + block))
    line_start = old.rfind(b"\n", 0, at) + 1
    line = old.count(b"\n", 0, at) + 1
    said = [f"  first difference at byte {at} (line {line}, column {at - line_start + 1}):"]
    for side, data in (("base: ", old), ("fresh:", new)):
        said.append(f"    {side} " + (excerpt(data, at, line_start) if at < len(data)
                                       else f"(ends after {len(data)} bytes)"))
    if old.startswith(GESTURE_MARK) and new.startswith(GESTURE_MARK):
        said.append(gestures_differing(old, new))
    return said


def gestures_differing(old, new):
    """How many gestures of a strokes/ file differ, and the first of them."""
    def sections(data):
        return [GESTURE_MARK + s for s in data[len(GESTURE_MARK):].split(b"\n" + GESTURE_MARK)]
    a, b = sections(old), sections(new)
    count = max(len(a), len(b))
    differing = [i for i in range(count) if i >= len(a) or i >= len(b) or a[i] != b[i]]
    first = (a + b[len(a):])[differing[0]].split(b"\n", 1)[0]
    return (f"    {len(differing)} of {count} gestures differ, the first: "
            + first.decode("utf-8", "backslashreplace"))


def compare(base, fresh):
    """Prints every difference between the two folders: (files that differ, files in all)."""
    old, new = files_under(base), files_under(fresh)
    differing = 0
    for name in sorted(old | new):
        if name not in new:
            print(f"only in {base}: {name}")
        elif name not in old:
            print(f"only in the fresh recording: {name}")
        elif filecmp.cmp(os.path.join(base, name), os.path.join(fresh, name), shallow=False):
            continue
        else:
            print(f"differs: {name}")
            with open(os.path.join(base, name), "rb") as a:
                before = a.read()
            with open(os.path.join(fresh, name), "rb") as b:
                after = b.read()
            print("\n".join(first_difference(before, after)))
        differing += 1
    return differing, len(old | new)


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in ("record", "compare"):
        print(USAGE, file=sys.stderr)
        return 2
    verb, target = sys.argv[1], os.path.abspath(sys.argv[2])
    strokes_dir = os.path.abspath(sys.argv[3]) if len(sys.argv) == 4 else None
    if strokes_dir and not os.path.isdir(strokes_dir):
        print(f"wire-corpus: {strokes_dir} is not a folder", file=sys.stderr)
        return 2
    if verb == "record" and os.path.exists(target) and os.listdir(target):
        print(f"wire-corpus: {target} is not empty: record into a new folder", file=sys.stderr)
        return 2
    if verb == "compare" and not os.path.isdir(target):
        print(f"wire-corpus: {target} is not a folder", file=sys.stderr)
        return 2
    fresh = target if verb == "record" else tempfile.mkdtemp(prefix="wire-corpus-")
    os.makedirs(fresh, exist_ok=True)
    started = time.monotonic()
    print(f"wire-corpus: recording into {fresh}")

    def work(shared):
        try:
            return record(fresh, strokes_dir, shared)
        except Failed as failure:
            print(f"wire-corpus: {failure}", file=sys.stderr)
            return 1

    status = isolated(work)
    print(f"wire-corpus: {'recorded' if status == 0 else 'stopped'} in "
          f"{time.monotonic() - started:.0f} s")
    if verb == "record":
        if status == 0:
            print(f"{len(files_under(fresh))} files recorded in {fresh}")
        return status
    differing, total = compare(target, fresh)
    if differing or status:
        print(f"{differing} of {total} files differ" + (", and a step failed" if status else "")
              + f"; the fresh recording is kept in {fresh}")
        return 1
    shutil.rmtree(fresh)
    print(f"{total} files byte-equal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
