#!/usr/bin/env python3
"""Runs one case of the Start DRAV command twice, with the same options: in a Windows build under
wine (real windows, Winsock and message boxes) and in the native build, each against dravpeer
running natively. The two dumps must be equal, the requests DRAV received must be equal byte for
byte, and each case's own expectations must hold.

The Windows build is either one: the 64-bit host and module run under wine64, the shipped 32-bit
ones under 32-bit wine, whose i386 code this machine's kernel hands to qemu-i386's user-mode
emulation (scripts/deps-win32.sh installs and registers it). Both use the same 64-bit prefix, so
only the 32-bit host itself is emulated. --fpu-control sets the x87 precision both hosts run the
plug-in with: a 32-bit host chooses it, and the plug-in's results must not depend on it.

Wine runs inside an Xvfb display of the test's own (without a display wine creates no window) and
a private wine prefix under the build tree. Where the system allows it the test also takes a
network namespace of its own, so that its port 4910 is nobody else's; the ctest resource lock
keeps the runs of one ctest apart either way.

Exit status: 0 passed, 1 failed, 77 skipped (the Windows tier runs only when VORPIN_WINDOWS_TIER
is set in the environment, as `ctest --preset windows` does).
"""

import argparse
import ctypes
import fcntl
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import typing

SKIPPED = 77
DRAV_PORT = 4910
HOST_TIMEOUT = 120  # seconds; a box left open would otherwise wait for a person for ever
# The host's CPU time is sampled over IDLE_SPAN seconds of a wait for DRAV, starting IDLE_SETTLE
# seconds after DRAV received the request. The bound is generous (the goal is 0.2 %, and the
# clock ticks every 10 ms); a wait that polls costs several percent.
IDLE_SETTLE = 0.5
IDLE_SPAN = 2.5
IDLE_CPU_BOUND = 0.03
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
WINE32 = "/usr/lib/wine/wine"  # wine64 hands 32-bit programs to this loader
PE32_MACHINE = 0x014C


def box(text, owner):
    return {"title": "DRAV information", "text": text, "style": 0x30, "owner": owner}


class Case(typing.NamedTuple):
    host_options: list
    peer_options: list = []  # None: nothing listens on the port
    boxes: list = []
    draws: bool = False
    posted_received: int = 0
    session: bool = False  # DRAV receives a request (always, when the command draws)
    quit_exit_code: typing.Optional[int] = None  # the host's own loop sees WM_QUIT with this code
    idle_cpu: bool = False  # the host's CPU time while it waits is measured and bounded


POSTED = 40
CASES = {
    "exchange": Case([], draws=True),
    "no_peer": Case([], peer_options=None, boxes=[box("Unable to start DRAV", "none")]),
    # The plug-in names the view window; Windows itself would make the main window own the box.
    "minimised": Case(["--minimised"], boxes=[box("Unable to find document.", "OWL.Document")]),
    "no_view_window": Case(["--no-view-window"], boxes=[box("Unbale to find document", "none")]),
    # While DRAV takes its time, the wait keeps dispatching the host's messages.
    "message_pump": Case(["--post-during-wait", str(POSTED)], peer_options=["--delay", "1500"],
                         draws=True, posted_received=POSTED),
    # The main window is closed while DRAV sketches: the wait puts the WM_QUIT back, the command
    # ends without a box, and the host's loop sees the quit and sends no second command.
    "quit_put_back": Case(["--close-during-wait", "9", "--go", "2"],
                          peer_options=["--delay", "5000"], session=True, quit_exit_code=9),
    # Waiting for DRAV costs next to nothing.
    "idle_wait": Case([], peer_options=["--delay", str(int(1000 * (IDLE_SETTLE + IDLE_SPAN + 1)))],
                      draws=True, idle_cpu=True),
}


class Failure(Exception):
    pass


def private_loopback():
    """Moves this process into a network namespace of its own with the loopback device up."""
    CLONE_NEWNET = 0x40000000
    SIOCSIFFLAGS = 0x8914
    IFF_UP, IFF_LOOPBACK, IFF_RUNNING = 0x1, 0x8, 0x40
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return False
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", b"lo", IFF_UP | IFF_LOOPBACK | IFF_RUNNING)
        fcntl.ioctl(s, SIOCSIFFLAGS, request)
    return True


class Xvfb:
    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp"],
            pass_fds=[write_end],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.process.kill()
            raise Failure("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait()


class Wine:
    """wine64 with a private prefix; created once, under a lock, by whichever test comes first."""

    def __init__(self, prefix, display):
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "WINEARCH", "WINESERVER"):
            self.env.pop(name, None)
        self.env.update(
            WINEPREFIX=prefix,
            DISPLAY=display,
            WINEDEBUG="-all",
            # No Mono or Gecko installer dialogs, no menu entries written to the user's desktop.
            WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
        )
        os.makedirs(os.path.dirname(prefix), exist_ok=True)
        # A server left over from a run that was cut short would still be on its old display.
        self.close()
        with open(prefix + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            # A prefix made before 32-bit wine was installed has nothing to start a 32-bit
            # program with; without its update stamp, wine lays out both halves again.
            wow64 = os.path.join(prefix, "drive_c", "windows", "syswow64", "kernel32.dll")
            stamp = os.path.join(prefix, ".update-timestamp")
            update = os.path.exists(WINE32) and os.path.exists(stamp) and not os.path.exists(wow64)
            if update:
                os.remove(stamp)
            if update or not os.path.exists(os.path.join(prefix, "system.reg")):
                subprocess.run([WINE, "wineboot", "--init"], env=self.env, check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    def close(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=self.env, stderr=subprocess.DEVNULL)


def cpu_seconds(pid):
    """User and system time of process `pid` so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_cpu_share(host, request):
    """The share of one core that `host` uses while it waits, once DRAV has its request."""
    deadline = time.monotonic() + HOST_TIMEOUT
    while not (os.path.exists(request) and os.path.getsize(request) > 0):
        if host.poll() is not None or time.monotonic() > deadline:
            raise Failure("the host never sent its request")
        time.sleep(0.01)
    time.sleep(IDLE_SETTLE)
    start, cpu = time.monotonic(), cpu_seconds(host.pid)
    time.sleep(IDLE_SPAN)
    return (cpu_seconds(host.pid) - cpu) / (time.monotonic() - start)


def run_once(name, host_command, env, peer, peer_options, reply, work, measure_idle=False):
    """One command run; returns (dump, the request DRAV received or b"", host stderr, the share of
    a core the host used while waiting or None)."""
    dump = os.path.join(work, f"{name}.json")
    request = os.path.join(work, f"{name}.request")
    for path in (dump, request):
        if os.path.exists(path):
            os.remove(path)
    peer_process = None
    if peer_options is not None:
        peer_process = subprocess.Popen(
            [peer, "--reply", reply, "--save-request", request, "--count", "1"] + peer_options,
            cwd=work,
            stdout=subprocess.PIPE,
            text=True,
        )
        # Its first line says that it listens.
        if not peer_process.stdout.readline():
            peer_process.wait()
            raise Failure(f"dravpeer did not start listening on port {DRAV_PORT}")
    idle = None
    try:
        host = subprocess.Popen(host_command + ["--dump", f"{name}.json"], cwd=work, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                errors="replace")
        try:
            if measure_idle:
                idle = idle_cpu_share(host, request)
            _, stderr = host.communicate(timeout=HOST_TIMEOUT)
        except (subprocess.TimeoutExpired, Failure) as failure:
            host.kill()
            host.communicate()
            if isinstance(failure, Failure):
                raise
            raise Failure(f"{name}: the host did not finish within {HOST_TIMEOUT} s")
    finally:
        if peer_process:
            if peer_process.poll() is None:
                peer_process.send_signal(signal.SIGTERM)
            peer_process.communicate()
    if host.returncode != 0:
        raise Failure(f"{name}: host exited with {host.returncode}\n{stderr}")
    with open(dump) as f:
        result = json.load(f)
    sent = b""
    if os.path.exists(request):
        with open(request, "rb") as f:
            sent = f.read()
    return result, sent, stderr, idle


def check_case(case, wine_dir, native_dir, prefix, work, reply, extra_options=()):
    expected = CASES[case]
    options = expected.host_options + list(extra_options)
    os.makedirs(work, exist_ok=True)
    peer = os.path.join(native_dir, "dravpeer")
    native = [os.path.join(native_dir, "vorpin-host"), "--plugin",
              os.path.join(native_dir, "vorpin.aip")] + options
    native_dump, native_request, _, native_idle = run_once(
        "native", native, os.environ, peer, expected.peer_options, reply, work, expected.idle_cpu)

    with Xvfb() as display:
        wine = Wine(prefix, display.display)
        try:
            # The Windows host loads the vorpin.aip beside it.
            windows = [WINE, os.path.join(wine_dir, "vorpin-host.exe")] + options
            windows_dump, windows_request, log, windows_idle = run_once(
                "windows", windows, wine.env, peer, expected.peer_options, reply, work,
                expected.idle_cpu)
        finally:
            wine.close()

    faults = []
    if windows_dump != native_dump:
        faults.append("the dumps differ:\n  windows " + json.dumps(windows_dump, sort_keys=True) +
                      "\n  native  " + json.dumps(native_dump, sort_keys=True))
    if windows_request != native_request:
        faults.append(f"the requests differ:\n  windows {windows_request!r}\n"
                      f"  native  {native_request!r}")
    if windows_dump.get("boxes") != expected.boxes:
        faults.append(f"boxes {windows_dump.get('boxes')}, expected {expected.boxes}")
    if windows_dump.get("postedMessagesReceived") != expected.posted_received:
        faults.append(f"{windows_dump.get('postedMessagesReceived')} posted messages received "
                      f"during the wait, expected {expected.posted_received}")
    if windows_dump.get("quitExitCode") != expected.quit_exit_code:
        faults.append(f"the host's loop saw the quit code {windows_dump.get('quitExitCode')}, "
                      f"expected {expected.quit_exit_code}")
    for build, idle in (("windows", windows_idle), ("native", native_idle)):
        if idle is not None:
            print(f"{build}: {100 * idle:.2f} % of a core while waiting")
            if idle > IDLE_CPU_BOUND:
                faults.append(f"the {build} host used {100 * idle:.1f} % of a core while waiting "
                              f"(bound {100 * IDLE_CPU_BOUND:.0f} %)")
    art = windows_dump.get("art", [])
    if expected.draws:
        if len(art) != reply_shapes(reply) or not all(path.get("segments") for path in art):
            faults.append(f"expected one path with segments per shape of the reply, got {art}")
    elif art:
        faults.append(f"expected no art, got {art}")
    if expected.draws or expected.session:
        if not windows_request:
            faults.append("DRAV received no request")
    elif windows_request:
        faults.append("a session was opened although the command should have refused")
    if faults:
        raise Failure("\n".join(faults) + ("\nwindows host stderr:\n" + log if log else ""))
    print(f"ok: {case}: windows and native dumps agree ({len(art)} paths, "
          f"{len(expected.boxes)} boxes)")


def reply_shapes(reply):
    with open(reply) as f:
        return f.read().count("<shape>")


def pe_machine(path):
    """The machine field of a PE file's header."""
    with open(path, "rb") as f:
        data = f.read(4096)
    (header,) = struct.unpack_from("<I", data, 0x3C)
    if data[:2] != b"MZ" or data[header:header + 4] != b"PE\0\0":
        raise Failure(f"{path} is not a PE file")
    return struct.unpack_from("<H", data, header + 4)[0]


def check_32bit_wine():
    """32-bit wine starts: i386 programs run here (through emulation, on a 64-bit-only kernel)."""
    try:
        subprocess.run([WINE32, "--version"], check=True, capture_output=True, timeout=60)
    except (subprocess.SubprocessError, OSError) as failure:
        raise Failure(f"32-bit wine does not start ({failure}); scripts/deps-win32.sh installs it "
                      "and registers qemu-i386 for i386 programs")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--wine-bin", required=True,
                        help="bin folder of the Windows build to run (win64 or win32)")
    parser.add_argument("--native-bin", required=True, help="bin folder of the native build")
    parser.add_argument("--prefix", required=True, help="the wine prefix (created if absent)")
    parser.add_argument("--work", required=True, help="folder for this case's files")
    parser.add_argument("--reply", required=True, help="the reply dravpeer sends")
    parser.add_argument("--fpu-control", choices=["extended", "double"],
                        help="the x87 precision both hosts run the plug-in with")
    args = parser.parse_args()

    if not os.environ.get("VORPIN_WINDOWS_TIER"):
        print("SKIP: the Windows tiers run with `ctest --preset windows` and `ctest --preset "
              "win32` after the win32 and win64 builds")
        return SKIPPED
    needed = [os.path.join(args.wine_bin, name) for name in ("vorpin-host.exe", "vorpin.aip")]
    needed += [WINE, WINESERVER, shutil.which("Xvfb") or "Xvfb"]
    missing = [path for path in needed if not os.path.exists(path)]
    if missing:
        print("FAIL: missing " + ", ".join(missing))
        return 1

    if not private_loopback():
        print(f"note: no network namespace of its own; port {DRAV_PORT} is shared with the system")
    extra_options = ["--fpu-control", args.fpu_control] if args.fpu_control else []
    try:
        if pe_machine(needed[0]) == PE32_MACHINE:
            check_32bit_wine()
        check_case(args.case, args.wine_bin, args.native_bin, args.prefix, args.work, args.reply,
                   extra_options)
    except (Failure, subprocess.SubprocessError, OSError) as failure:
        print(f"FAIL: {args.case}: {failure}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
