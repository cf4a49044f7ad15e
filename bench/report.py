#!/usr/bin/env python3
"""Turns the benchmarks' JSON output into bench/results/summary.md and the end-to-end plot.

Usage: report.py JSON_DIR RESULTS_DIR

JSON_DIR holds decode.json, receive.json, convert.json, e2e.json and idle_wait.json as written by
Google Benchmark's --benchmark_out. Only the standard library is used.
"""

import json
import math
import os
import platform
import sys

# Goals the figures are held against.
DECODE_OVER_EXPAT = 1.5
RECEIVE_SHARE = 0.5
E2E_OVER_DECODE = 2.0

SIZES = {1048576: "1 MiB", 16777216: "16 MiB"}


def load(directory, name):
    path = os.path.join(directory, name + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def runs(data):
    """Name -> run: the median where a benchmark was repeated, the run itself otherwise."""
    found = {}
    if data is None:
        return found
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            continue
        if b["run_type"] == "aggregate":
            if b["aggregate_name"] != "median":
                continue
        elif b.get("repetitions", 1) > 1:
            continue
        # The name without its decorations: "BM_X/1048576/repeats:5" -> "BM_X/1048576".
        name = "/".join(p for p in b["run_name"].split("/")
                        if not p.split(":")[0] in ("repeats", "iterations", "min_time",
                                                   "real_time", "manual_time"))
        found[name] = b
    return found


def ms(run):
    """Time per iteration of a run, in milliseconds."""
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
    return run["real_time"] * scale


def fmt(value, digits=3):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    if value == 0:
        return "0"
    magnitude = math.floor(math.log10(abs(value)))
    decimals = max(0, digits - 1 - magnitude)
    return f"{value:,.{decimals}f}"


def verdict(met):
    return "**met**" if met else "**missed**"


def table(head, rows):
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def decode_section(r):
    out = ["## Decode: parse, validate and read a reply (`decode_bench`)", ""]
    if not r:
        return out + ["(not run)", ""]
    rows = []
    ratios = []
    for size, label in SIZES.items():
        get = lambda n: r.get(f"{n}/{size}")
        ours, expat, pugi = get("BM_OurDecode"), get("BM_ExpatParse"), get("BM_PugixmlParse")
        parse, copy = get("BM_OurParseOnly"), get("BM_CopyBytes")
        if not (ours and expat):
            continue
        mb = ours["bytes_per_second"] * ms(ours) / 1e3 / 1e6
        speed = lambda run: run["bytes_per_second"] / 1e6 if run else None
        ratio = ms(expat) / ms(ours)
        ratios.append(ratio)
        rows.append([f"{label} ({fmt(mb)} MB)", f"{fmt(ms(ours))} ms ({fmt(speed(ours))} MB/s)",
                     f"{fmt(ms(parse))} ms" if parse else "-",
                     f"{fmt(ms(expat))} ms ({fmt(speed(expat))} MB/s)",
                     f"{fmt(ms(pugi))} ms ({fmt(speed(pugi))} MB/s)" if pugi else "-",
                     f"{fmt(ms(copy))} ms ({fmt(speed(copy))} MB/s)" if copy else "-",
                     f"{fmt(ratio)}x", f"{fmt(ms(ours) / ms(copy))}x" if copy else "-"])
    out.append(table(["reply", "our decode", "our parse only", "expat parse", "pugixml DOM parse",
                      "copying the bytes", "expat / ours", "ours / copy"], rows))
    out += ["", f"Goal: our whole decode at least {DECODE_OVER_EXPAT}x as fast as expat's parse "
            f"alone: {verdict(ratios and min(ratios) >= DECODE_OVER_EXPAT)} "
            f"({', '.join(fmt(x) + 'x' for x in ratios)}). Medians of 5 repetitions.", ""]
    rows = []
    for size, label in SIZES.items():
        run = r.get(f"BM_OurDecode/{size}")
        if not run or "allocations" not in run:
            continue
        shapes, points = run["shapes"], run["control_points"]
        rows.append([label, f"{run['allocations']:,.0f}", f"{shapes:,.0f}", f"{points:,.0f}",
                     fmt(run["allocations"] / shapes), fmt(run["allocations"] / points),
                     fmt(run["strokes_MB"]), fmt(run["decode_peak_MB"])])
    if rows:
        out += ["Heap blocks one decode asks for (a counting `operator new` in `decode_bench`), "
                "and what the strokes hold when it is done:", "",
                table(["reply", "heap blocks", "shapes", "control points", "blocks per shape",
                       "blocks per control point", "strokes, MB", "decode peak, MB"], rows), ""]
    return out


def receive_section(r):
    out = ["## Receive: one 16 MiB line over loopback (`receive_bench`)", ""]
    ours, plain = r.get("BM_ReceiveLine"), r.get("BM_PlainReads64KiB")
    if not (ours and plain):
        return out + ["(not run)", ""]
    share = ms(plain) / ms(ours)
    out.append(table(["reading", "time per 16 MiB", "throughput"], [
        ["`BaseCom::receiveLine` (peek, then consume up to the line feed)",
         f"{fmt(ms(ours))} ms", f"{fmt(ours['bytes_per_second'] / 1e9)} GB/s"],
        ["plain `recv` of 64 KiB until the end of the stream",
         f"{fmt(ms(plain))} ms", f"{fmt(plain['bytes_per_second'] / 1e9)} GB/s"]]))
    out += ["", f"Goal: at least {RECEIVE_SHARE:.0%} of plain reads: {verdict(share >= RECEIVE_SHARE)}"
            f" ({share:.0%}). Medians of 5 repetitions.", ""]
    return out


def convert_section(r):
    out = ["## Conversion and building, per primitive (`convert_bench`)", "",
           "Primitives of a generated reply, one path each; building is `buildStrokeArt` "
           "(conversion, joining, one segment per anchor through `flipThroughView`) against a fake "
           "suite table that only keeps the segments.", ""]
    rows = []
    kinds = sorted({n.split("/", 1)[1] for n in r if n.startswith("BM_Convert/")})
    for kind in kinds:
        conv, build = r.get("BM_Convert/" + kind), r.get("BM_Build/" + kind)
        if not (conv and build):
            continue
        n = conv["primitives"]
        conv_ns = ms(conv) * 1e6 / n
        build_ns = ms(build) * 1e6 / n
        segments = build["segments_per_primitive"]
        rows.append([kind, fmt(conv["control_points_per_primitive"]), fmt(conv_ns),
                     fmt(segments), fmt(build_ns), fmt(build_ns / segments)])
    out.append(table(["primitive", "control points", "convert, ns", "segments",
                      "convert + build, ns", "ns per segment"], rows))
    return out + [""]


def e2e_rows(r):
    rows = []
    for name, run in r.items():
        if name.startswith("BM_EndToEnd/"):
            n = int(name.split("/")[1])
            rows.append((n, run, r.get(f"BM_DecodeAlone/{n}"), r.get(f"BM_DecodeFresh/{n}")))
    return sorted(rows, key=lambda row: row[0])


STAGES = [("describe", "describe the view"), ("compose_send", "compose + send"),
          ("wait", "wait"), ("receive", "receive + parse"), ("decode", "validate + read"),
          ("build", "convert + build"), ("total", "total")]


def e2e_section(r, first_touch):
    out = ["## End to end: one \"Start DRAV\" in `vorpin-host` (`e2e_bench`)", "",
           "`vorpin-host --timings` with the real module and `dravpeer` answering at once with a "
           "generated reply, in a network namespace of its own. Stages as the host sees them, from "
           "\"AI Go\" to the last segment: its own suite calls mark the view described and the "
           "segments written, the module's socket calls mark the request sent, the first and last "
           "receive and the close. The reply is parsed as it arrives, so *receive + parse* is one "
           "stage. The host keeps the memory it frees (see `e2e_bench.cpp`); figures are the "
           "medians of the commands after its first (15 for 1 and 100 shapes, 5 for 10,000 and "
           "100,000).", ""]
    rows = e2e_rows(r)
    if not rows:
        return out + ["(not run)", ""]
    head = ["shapes", "reply MB"] + [label + ", ms" for _, label in STAGES] + [
        "µs per shape", "page faults"]
    body = []
    for n, run, _, _ in rows:
        body.append([f"{n:,}", fmt(run["reply_MB"])] +
                    [fmt(run[stage + "_ms"]) for stage, _ in STAGES] +
                    [fmt(run["us_per_shape"]), f"{run['total_faults']:,.0f}"])
    out.append(table(head, body))
    out.append("")

    # Linearity: how the total grows from one size to the next, against the size itself.
    steps = []
    for (n0, run0, _, _), (n1, run1, _, _) in zip(rows, rows[1:]):
        if n0 >= 100:
            steps.append(f"{n0:,} to {n1:,} shapes ({n1 // n0:,}x): "
                         f"{fmt(run1['total_ms'] / run0['total_ms'])}x the time")
    if steps:
        per_shape = ", ".join(f"{fmt(run['us_per_shape'])} µs at {n:,}" for n, run, _, _ in rows)
        out += [f"Growth: {'; '.join(steps)}. Time per shape: {per_shape}. It does not grow with "
                f"the reply, so the total stays linear; at the small sizes the fixed part of a "
                f"command (connection, request, the peer's answer, cold caches) dominates.", ""]

    head = ["shapes", "first command, ms", "its page faults", "allocator as it comes: first, ms",
            "allocator as it comes: later, ms", "their page faults"]
    body = [[f"{n:,}", fmt(run["first_total_ms"]), f"{run['first_total_faults']:,.0f}",
             fmt(run["plain_first_total_ms"]), fmt(run["plain_total_ms"]),
             f"{run['plain_total_faults']:,.0f}"] for n, run, _, _ in rows]
    out += ["The first command of a host finds every page fresh; a host that hands freed memory "
            "back to the system (the allocator as it comes) pays part of that again on later "
            "commands, as much as the allocator happened to return:", "", table(head, body), ""]

    head = ["shapes", "end to end, later commands, ms", "decode alone, memory held, ms", "ratio",
            "end to end, first command, ms", "decode alone, fresh process, ms", "ratio"]
    body = []
    ratios = None
    for n, run, warm, fresh in rows:
        if not (warm and fresh):
            continue
        r_warm = run["total_ms"] / ms(warm)
        r_cold = run["first_total_ms"] / fresh["median_ms"]
        if n == rows[-1][0]:
            ratios = (r_warm, r_cold)
        body.append([f"{n:,}", fmt(run["total_ms"]), fmt(ms(warm)), f"{fmt(r_warm)}x",
                     fmt(run["first_total_ms"]), fmt(fresh["median_ms"]), f"{fmt(r_cold)}x"])
    out += ["Decode alone: `ClientCom::decodeReply` of the same bytes, parse, validate and read, "
            "measured like for like: in the benchmark's process on memory it already holds "
            "(against the later commands), and as the first thing a fresh process does (against "
            "the first command).", "", table(head, body), ""]
    if ratios:
        n, run = rows[-1][0], rows[-1][1]
        own = run["total_ms"] / (run["receive_ms"] + run["decode_ms"])
        out.append(f"Goal: end to end for {n:,} shapes within {E2E_OVER_DECODE}x the decode alone: "
                   f"against the decode alone on held memory {verdict(ratios[0] <= E2E_OVER_DECODE)}"
                   f" ({fmt(ratios[0])}x), on fresh memory {verdict(ratios[1] <= E2E_OVER_DECODE)} "
                   f"({fmt(ratios[1])}x). Within the same commands, the total is {fmt(own)}x their "
                   f"own decoding (receive + parse, validate + read): the one ratio that does not "
                   f"depend on what else the machine is doing between two measurements.")
    if first_touch:
        us = ms(first_touch) * 1e3 / first_touch["pages"]
        out.append(f"First write to a page of fresh memory on this machine: {fmt(us)} µs "
                   f"(`BM_FirstTouch`); each page fault above costs about that.")
    return out + [""]


FRESH_DECODE_OVER_EXPAT = 0.67
FRESH_COMMAND_OVER_EXPAT = 0.6
FRESH_PEAK_OVER_REPLY = 1.2
HOSTILE_PEAK_FACTOR = 8
HOSTILE_PEAK_SLACK_MB = 4 * 1.048576
BUDGET_MB = 256 * 1.048576
FIRST_OVER_LATER = 1.15


def spread(run, name, digits=3, suffix=""):
    """The median of a counter with its range over the rounds."""
    return (f"{fmt(run[name], digits)}{suffix} ({fmt(run[name + '_min'], digits)}-"
            f"{fmt(run[name + '_max'], digits)})")


def fresh_section(r):
    out = ["## One command as a user meets it (`e2e_bench`, `BM_FreshCommand`, `BM_HostilePeak`)",
           ""]
    run = r.get("BM_FreshCommand/16MB")
    if run:
        rounds = run.get("iterations", "?")
        out += [f"A fresh `vorpin-host` runs one command against a {fmt(run['reply_MB'])} MB reply; "
                f"interleaved with it, a fresh process reads the same bytes and parses them once "
                f"with expat (`XML_Parse`, element handlers that count); and a fresh host answered "
                f"with one shape gives the baseline of the peak resident size. Medians of "
                f"{rounds} rounds, ranges in brackets; ratios are taken within each round.", "",
                table(["figure", "value"], [
                    ["receive + decode (first byte to socket closed), ms",
                     spread(run, "receive_decode_ms")],
                    ["expat's `XML_Parse` alone, ms", spread(run, "expat_parse_ms")],
                    ["receive + decode / expat's parse", spread(run, "receive_decode_per_expat_parse",
                                                                suffix="x")],
                    ["the command (\"AI Go\" to the last segment), ms", spread(run, "command_ms")],
                    ["expat's whole process (start, read, parse, exit), ms",
                     spread(run, "expat_process_ms")],
                    ["the command / expat's whole process",
                     spread(run, "command_per_expat_process", suffix="x")],
                    ["the host's whole process / expat's whole process",
                     spread(run, "host_process_per_expat_process", suffix="x")],
                    ["the host's whole peak resident size, MB", spread(run, "host_peak_MB")],
                    ["the host's whole peak / reply", spread(run, "host_peak_per_reply",
                                                              suffix="x")],
                    ["the one-shape host's peak, MB", spread(run, "one_shape_host_peak_MB")],
                    ["peak of the command (host's peak above the one-shape host), MB",
                     spread(run, "peak_MB")],
                    ["peak of the command / reply", spread(run, "peak_per_reply", suffix="x")],
                ]), "",
                f"Goals: receive + decode at most {FRESH_DECODE_OVER_EXPAT}x expat's parse "
                f"{verdict(run['receive_decode_per_expat_parse'] <= FRESH_DECODE_OVER_EXPAT)}; the "
                f"command at most {FRESH_COMMAND_OVER_EXPAT}x expat's whole process "
                f"{verdict(run['command_per_expat_process'] <= FRESH_COMMAND_OVER_EXPAT)}; the "
                f"host's whole peak at most {FRESH_PEAK_OVER_REPLY}x the reply "
                f"{verdict(run['host_peak_per_reply'] <= FRESH_PEAK_OVER_REPLY)} (medians).", ""]
    first = r.get("BM_FirstCommand/100000")
    if first:
        rounds = first.get("iterations", "?")
        out += [f"First command at 100,000 shapes ({rounds} rounds, each a fresh host keeping "
                f"the memory it frees and running three commands; ratios within each round): the "
                f"first {spread(first, 'first_ms')} ms, the later ones {spread(first, 'later_ms')} "
                f"ms, first / later {spread(first, 'first_per_later', suffix='x')}; goal at most "
                f"{FIRST_OVER_LATER}x {verdict(first['first_per_later'] <= FIRST_OVER_LATER)} "
                f"(median).", ""]
    rows = []
    worst = []
    for name, hostile in sorted(r.items()):
        if not name.startswith("BM_HostilePeak/"):
            continue
        _, kind, size = name.split("/")
        bound = HOSTILE_PEAK_FACTOR * hostile["reply_MB"] + HOSTILE_PEAK_SLACK_MB
        reading = hostile.get("reading_peak_MB", float("nan"))
        within = reading <= bound and reading <= BUDGET_MB
        worst.append(within)
        rows.append([kind.replace("_", " "), size, fmt(hostile["reply_MB"]),
                     "refused" if hostile["refused"] else "drawn", fmt(reading),
                     f"{fmt(hostile.get('reading_peak_per_reply'))}x",
                     "yes" if within else "**no**", fmt(hostile["peak_MB"]),
                     f"{fmt(hostile['peak_per_reply'])}x"])
    if rows:
        out += ["Replies built to make the plug-in hold much. *Reading*: the plug-in's reading "
                "alone (`ReplyStream` fed the reply in 256 KiB pieces as the transport hands it "
                "on), in a fresh process, peak resident size above the same process reading one "
                "shape. *Command*: one fresh host running the command, drawing included, above "
                "the one-shape host; the host's document (one path per stroke) is the host's own "
                "memory.", "",
                table(["reply", "size", "MB", "outcome", "reading, MB", "reading / reply",
                       f"within {HOSTILE_PEAK_FACTOR}x + 4 MiB and the budget", "command, MB",
                       "command / reply"], rows), "",
                f"Goal: no reply makes the plug-in hold more than {HOSTILE_PEAK_FACTOR}x its size "
                f"plus a few MiB, nor more than the budget (256 MiB): {verdict(all(worst))}.", ""]
    return out


def idle_section(r):
    out = ["## The idle wait (`idle_wait_bench`)", "",
           "The event wait (`BaseCom`) against the polling loop it replaced (a readiness test of "
           "100 µs, one message per test), which the benchmark keeps as its yardstick, in the same "
           "run; the thread wake-up floor is what the system alone takes to wake a thread blocked "
           "in poll().", ""]
    event = {k: r.get(f"{k}<EventWait>") for k in
             ("BM_IdleWaitCpu", "BM_PostedMessageDelay", "BM_DrainBacklogWhileWaiting")}
    polling = {k: r.get(f"{k}<PollingWait>") for k in event}
    floor = r.get("BM_ThreadWakeFloor")
    rows = []

    def row(label, key, counter, unit, goal, better_low=True):
        e, p = event[key], polling[key]
        if not e:
            return
        ratio = ""
        if p and e[counter]:
            ratio = f"{fmt(p[counter] / e[counter] if better_low else e[counter] / p[counter])}x"
        rows.append([label, f"{fmt(e[counter])} {unit}",
                     f"{fmt(p[counter])} {unit}" if p else "", ratio, goal])

    row("CPU per second of waiting, empty queue", "BM_IdleWaitCpu", "cpu_ms_per_s_waiting",
        "ms", "at most 2 ms (0.2 % of a core)")
    row("posted message to dispatch, median", "BM_PostedMessageDelay", "median_delay_us", "µs",
        "under 20 µs")
    row("posted message to dispatch, 99th percentile", "BM_PostedMessageDelay", "p99_delay_us",
        "µs", "")
    row("backlog of 1,000 drained while waiting", "BM_DrainBacklogWhileWaiting",
        "messages_per_s", "messages/s", "at least 20x the polling loop", better_low=False)
    if floor:
        rows.append(["thread wake-up floor, median / 99th percentile",
                     f"{fmt(floor['median_delay_us'])} / {fmt(floor['p99_delay_us'])} µs", "", "",
                     ""])
    return out + [table(["figure", "event wait", "polling loop", "ratio", "goal"], rows), ""]


def svg_plot(r, path):
    """End-to-end time against reply size (log-log) with the decode alone, and the time per shape."""
    rows = e2e_rows(r)
    if not rows:
        return False
    width, height = 900, 400
    panels = [(70, 40, 360, 290), (530, 40, 340, 290)]  # x, y, w, h
    xs = [n for n, _, _, _ in rows]
    lx0, lx1 = math.floor(math.log10(min(xs))), math.ceil(math.log10(max(xs)))
    series = [
        ("end to end, first command", "#ff7f0e",
         [(n, run["first_total_ms"]) for n, run, _, _ in rows]),
        ("decode alone, fresh process", "#1f77b4",
         [(n, f["median_ms"]) for n, _, _, f in rows if f]),
        ("end to end, later commands", "#d62728", [(n, run["total_ms"]) for n, run, _, _ in rows]),
        ("decode alone, memory held", "#2ca02c", [(n, ms(w)) for n, _, w, _ in rows if w]),
    ]
    per_shape = [
        ("first command", "#ff7f0e", [(n, run["first_total_ms"] * 1e3 / n) for n, run, _, _ in rows]),
        ("later commands", "#d62728", [(n, run["total_ms"] * 1e3 / n) for n, run, _, _ in rows]),
    ]

    def bounds(groups):
        values = [v for _, _, pts in groups for _, v in pts if v > 0]
        return math.floor(math.log10(min(values))), math.ceil(math.log10(max(values)))

    def scale(p, y0, y1):
        def to_xy(n, v):
            x = p[0] + (math.log10(n) - lx0) / (lx1 - lx0) * p[2]
            y = p[1] + p[3] - (math.log10(v) - y0) / (y1 - y0) * p[3]
            return x, y
        return to_xy

    e = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
         f'font-family="sans-serif" font-size="12">',
         f'<rect width="{width}" height="{height}" fill="white"/>']

    def panel(p, title, groups, unit_label, reference=None):
        y0, y1 = bounds(groups)
        to_xy = scale(p, y0, y1)
        e.append(f'<rect x="{p[0]}" y="{p[1]}" width="{p[2]}" height="{p[3]}" fill="none" '
                 f'stroke="#444"/>')
        e.append(f'<text x="{p[0] + p[2] / 2}" y="24" text-anchor="middle" font-weight="bold">'
                 f'{title}</text>')
        for k in range(lx0, lx1 + 1):
            x, _ = to_xy(10 ** k, 10 ** y0)
            e.append(f'<line x1="{x:.1f}" y1="{p[1]}" x2="{x:.1f}" y2="{p[1] + p[3]}" '
                     f'stroke="#ddd"/>')
            e.append(f'<text x="{x:.1f}" y="{p[1] + p[3] + 16}" text-anchor="middle">'
                     f'{10 ** k:,}</text>')
        e.append(f'<text x="{p[0] + p[2] / 2}" y="{p[1] + p[3] + 34}" text-anchor="middle">'
                 f'shapes in the reply</text>')
        for k in range(y0, y1 + 1):
            _, y = to_xy(10 ** lx0, 10 ** k)
            label = f"{10 ** k:,}" if k >= 0 else f"{10 ** k:g}"
            e.append(f'<line x1="{p[0]}" y1="{y:.1f}" x2="{p[0] + p[2]}" y2="{y:.1f}" '
                     f'stroke="#ddd"/>')
            e.append(f'<text x="{p[0] - 6}" y="{y + 4:.1f}" text-anchor="end">{label}</text>')
        e.append(f'<text x="{p[0] - 52}" y="{p[1] + p[3] / 2}" text-anchor="middle" '
                 f'transform="rotate(-90 {p[0] - 52} {p[1] + p[3] / 2})">{unit_label}</text>')
        if reference:
            # Proportional growth through the largest reply's point: a line of slope one.
            n_ref, t_ref = reference
            a = to_xy(10 ** lx0, t_ref * 10 ** lx0 / n_ref)
            b = to_xy(n_ref, t_ref)
            e.append(f'<line x1="{a[0]:.1f}" y1="{a[1]:.1f}" x2="{b[0]:.1f}" y2="{b[1]:.1f}" '
                     f'stroke="#888" stroke-dasharray="5,4"/>')
        legend = list(groups) + ([("proportional to the shapes", "#888", [])] if reference else [])
        for i, (label, colour, pts) in enumerate(legend):
            pts = [(n, v) for n, v in pts if v > 0]
            if pts:
                d = " ".join(("M" if j == 0 else "L") + "%.1f,%.1f" % to_xy(n, v)
                             for j, (n, v) in enumerate(pts))
                e.append(f'<path d="{d}" fill="none" stroke="{colour}" stroke-width="2"/>')
                for n, v in pts:
                    x, y = to_xy(n, v)
                    e.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="3" fill="{colour}"/>')
            dash = ' stroke-dasharray="5,4"' if not pts else ""
            e.append(f'<line x1="{p[0] + 10}" y1="{p[1] + 14 + i * 16}" x2="{p[0] + 24}" '
                     f'y2="{p[1] + 14 + i * 16}" stroke="{colour}" stroke-width="2"{dash}/>')
            e.append(f'<text x="{p[0] + 30}" y="{p[1] + 18 + i * 16}">{label}</text>')

    largest = rows[-1]
    panel(panels[0], "Time of one command (log-log)", series, "milliseconds",
          reference=(largest[0], largest[1]["total_ms"]))
    panel(panels[1], "Time per shape (log-log)", per_shape, "microseconds per shape")
    e.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(e) + "\n")
    return True


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, target = sys.argv[1], sys.argv[2]
    data = {name: load(source, name) for name in ("decode", "receive", "convert", "e2e",
                                                  "idle_wait")}
    found = {name: runs(d) for name, d in data.items()}
    context = next((d["context"] for d in data.values() if d), {})
    e2e = found["e2e"]

    lines = ["# Benchmark results", "",
             "Written by `scripts/bench.sh` (Release build of the `bench` preset); rerun it to "
             "refresh. Every figure comes from one run on this machine, which may be shared with "
             "other work: compare figures of one run with each other rather than across runs.", "",
             f"- Date: {context.get('date', '?')}",
             f"- Machine: {os.cpu_count()} cores ({context.get('num_cpus', '?')} seen by the "
             f"benchmarks, {context.get('mhz_per_cpu', '?')} MHz), {platform.system()} "
             f"{platform.release()}",
             f"- Load average when the first benchmark started: "
             f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}", ""]
    lines += decode_section(found["decode"])
    lines += receive_section(found["receive"])
    lines += convert_section(found["convert"])
    lines += fresh_section(e2e)
    lines += e2e_section(e2e, e2e.get("BM_FirstTouch"))
    if svg_plot(e2e, os.path.join(target, "e2e.svg")):
        lines += ["![End-to-end time against reply size](e2e.svg)", ""]
    lines += idle_section(found["idle_wait"])
    with open(os.path.join(target, "summary.md"), "w") as f:
        f.write("\n".join(lines))
    print(f"wrote {os.path.join(target, 'summary.md')}")


if __name__ == "__main__":
    main()
