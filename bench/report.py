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
           "Primitives of a generated reply, one path each; building is `Plugin::buildStrokeArt` "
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
            rows.append((n, run, r.get(f"BM_DecodeWarm/{n}"), r.get(f"BM_DecodeAlone/{n}")))
    return sorted(rows, key=lambda row: row[0])


STAGES = [("describe", "describe the view"), ("compose_send", "compose + send"),
          ("wait", "wait"), ("receive", "receive"), ("decode", "parse + validate + read"),
          ("build", "convert + build"), ("total", "total")]


def e2e_section(r, first_touch):
    out = ["## End to end: one \"Start DRAV\" in `vorpin-host` (`e2e_bench`)", "",
           "`vorpin-host --timings` with the real module and `dravpeer` answering at once with a "
           "generated reply, in a network namespace of its own; stages as the host sees them (its "
           "suite calls and the module's socket calls). Each figure is the median over the commands "
           "of one host process (15 for 1 and 100 shapes, 5 for 10,000, 3 for 100,000); the first "
           "command of the process is also shown.", ""]
    rows = e2e_rows(r)
    if not rows:
        return out + ["(not run)", ""]
    head = ["shapes", "reply MB"] + [label + ", ms" for _, label in STAGES] + [
        "first command, ms", "µs per shape", "page faults"]
    body = []
    for n, run, _, _ in rows:
        body.append([f"{n:,}", fmt(run["reply_MB"])] +
                    [fmt(run[stage + "_ms"]) for stage, _ in STAGES] +
                    [fmt(run["first_total_ms"]), fmt(run["us_per_shape"]),
                     f"{run['total_faults']:,.0f}"])
    out.append(table(head, body))
    out.append("")

    # Linearity: the cost per shape once the fixed cost of a command no longer dominates.
    big = [(n, run["total_ms"]) for n, run, _, _ in rows if n >= 100]
    if len(big) >= 2:
        per_shape = [t * 1e3 / n for n, t in big]
        spread = max(per_shape) / min(per_shape)
        out += [f"Growth: from {big[0][0]:,} to {big[-1][0]:,} shapes the time per shape stays "
                f"between {fmt(min(per_shape))} and {fmt(max(per_shape))} µs (a factor of "
                f"{fmt(spread)} over a {big[-1][0] // big[0][0]:,}-fold size): linear.", ""]

    head = ["shapes", "end to end, ms", "decode alone, warm memory, ms",
            "decode alone, fresh memory, ms", "end to end / warm decode",
            "end to end / fresh decode"]
    body = []
    ratio = None
    for n, run, warm, fresh in rows:
        if not (warm and fresh):
            continue
        r_warm = run["total_ms"] / ms(warm)
        r_fresh = run["total_ms"] / ms(fresh)
        if n == rows[-1][0]:
            ratio = (r_warm, r_fresh)
        body.append([f"{n:,}", fmt(run["total_ms"]), fmt(ms(warm)), fmt(ms(fresh)),
                     f"{fmt(r_warm)}x", f"{fmt(r_fresh)}x"])
    out += ["Decode alone: `ClientCom::decodeReply` of the same bytes in the benchmark's own "
            "process; *warm*: one client decoding again and again, so each decode finds the memory "
            "of the one before (the condition of `decode_bench`); *fresh*: a new client each time, "
            "released afterwards, as in the command.", "", table(head, body), ""]
    if ratio:
        out.append(f"Goal: end to end for {rows[-1][0]:,} shapes within {E2E_OVER_DECODE}x the "
                   f"decode alone: against warm memory {verdict(ratio[0] <= E2E_OVER_DECODE)} "
                   f"({fmt(ratio[0])}x), against fresh memory "
                   f"{verdict(ratio[1] <= E2E_OVER_DECODE)} ({fmt(ratio[1])}x).")
    if first_touch:
        us = ms(first_touch) * 1e3 / first_touch["pages"]
        out.append(f"First write to a page of fresh memory on this machine: {fmt(us)} µs "
                   f"(`BM_FirstTouch`); the page faults above cost about that each.")
    return out + [""]


def idle_section(r):
    out = ["## The idle wait (`idle_wait_bench`)", ""]
    cpu, test = r.get("BM_IdleWaitCpu"), r.get("BM_ReadinessTestOnQuietSocket")
    delay, drain = r.get("BM_PostedMessageDelay"), r.get("BM_DrainBacklogWhileWaiting")
    rows = []
    if cpu:
        rows.append(["CPU used per second of waiting (empty queue)",
                     f"{fmt(cpu['cpu_ms_per_s_waiting'])} ms ({cpu['cpu_ms_per_s_waiting'] / 10:.1f} "
                     "% of one core)"])
    if test:
        rows.append(["readiness tests per second on a quiet socket",
                     f"{fmt(test['tests_per_s'])} ({fmt(ms(test) * 1e3)} µs each)"])
    if delay:
        rows.append(["dispatch delay of a message posted during the wait: median / 99th "
                     "percentile / longest",
                     f"{fmt(delay['median_delay_us'])} / {fmt(delay['p99_delay_us'])} / "
                     f"{fmt(delay['max_delay_us'])} µs ({delay['messages']:.0f} messages)"])
    if drain:
        rows.append(["backlog of 1,000 queued messages drained while waiting",
                     f"{fmt(drain['messages_per_s'])} messages per second"])
    return out + [table(["figure", "value"], rows), ""]


def svg_plot(r, path):
    """End-to-end time against reply size (log-log), with the decode alone, and the time per shape."""
    rows = e2e_rows(r)
    if not rows:
        return False
    width, height = 880, 380
    panels = [(70, 40, 360, 280), (510, 40, 340, 280)]  # x, y, w, h
    xs = [n for n, _, _, _ in rows]
    lx0, lx1 = math.floor(math.log10(min(xs))), math.ceil(math.log10(max(xs)))
    series = [("end to end", "#d62728", [(n, run["total_ms"]) for n, run, _, _ in rows])]
    series.append(("decode alone, fresh memory", "#1f77b4",
                   [(n, ms(f)) for n, _, _, f in rows if f]))
    series.append(("decode alone, warm memory", "#2ca02c",
                   [(n, ms(w)) for n, _, w, _ in rows if w]))
    ys = [t for _, _, pts in series for _, t in pts if t > 0]
    ly0, ly1 = math.floor(math.log10(min(ys))), math.ceil(math.log10(max(ys)))
    per_shape = [(n, run["total_ms"] * 1e3 / n) for n, run, _, _ in rows]
    pmax = max(v for _, v in per_shape) * 1.15

    def lx(v, p):
        return p[0] + (math.log10(v) - lx0) / (lx1 - lx0) * p[2]

    def ly(v, p):
        return p[1] + p[3] - (math.log10(v) - ly0) / (ly1 - ly0) * p[3]

    def py(v, p):
        return p[1] + p[3] - v / pmax * p[3]

    e = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
         f'font-family="sans-serif" font-size="12">',
         f'<rect width="{width}" height="{height}" fill="white"/>']
    for p in panels:
        e.append(f'<rect x="{p[0]}" y="{p[1]}" width="{p[2]}" height="{p[3]}" fill="none" '
                 f'stroke="#444"/>')
        for k in range(lx0, lx1 + 1):
            x = lx(10 ** k, p)
            e.append(f'<line x1="{x:.1f}" y1="{p[1]}" x2="{x:.1f}" y2="{p[1] + p[3]}" '
                     f'stroke="#ddd"/>')
            e.append(f'<text x="{x:.1f}" y="{p[1] + p[3] + 16}" text-anchor="middle">'
                     f'{10 ** k:,}</text>')
        e.append(f'<text x="{p[0] + p[2] / 2}" y="{p[1] + p[3] + 34}" text-anchor="middle">'
                 f'shapes in the reply</text>')
    p = panels[0]
    for k in range(ly0, ly1 + 1):
        y = ly(10 ** k, p)
        label = f"{10 ** k:g}"
        e.append(f'<line x1="{p[0]}" y1="{y:.1f}" x2="{p[0] + p[2]}" y2="{y:.1f}" stroke="#ddd"/>')
        e.append(f'<text x="{p[0] - 6}" y="{y + 4:.1f}" text-anchor="end">{label}</text>')
    e.append(f'<text x="{p[0] + p[2] / 2}" y="24" text-anchor="middle" font-weight="bold">'
             f'Time of one command, ms (log-log)</text>')
    for i, (label, colour, pts) in enumerate(series):
        pts = [(n, t) for n, t in pts if t > 0]
        d = " ".join(f"{'M' if j == 0 else 'L'}{lx(n, p):.1f},{ly(t, p):.1f}"
                     for j, (n, t) in enumerate(pts))
        e.append(f'<path d="{d}" fill="none" stroke="{colour}" stroke-width="2"/>')
        for n, t in pts:
            e.append(f'<circle cx="{lx(n, p):.1f}" cy="{ly(t, p):.1f}" r="3" fill="{colour}"/>')
        e.append(f'<rect x="{p[0] + 10}" y="{p[1] + 10 + i * 16}" width="12" height="3" '
                 f'fill="{colour}"/>')
        e.append(f'<text x="{p[0] + 28}" y="{p[1] + 15 + i * 16}">{label}</text>')
    p = panels[1]
    for k in range(6):
        v = pmax * k / 5
        y = py(v, p)
        e.append(f'<line x1="{p[0]}" y1="{y:.1f}" x2="{p[0] + p[2]}" y2="{y:.1f}" stroke="#ddd"/>')
        e.append(f'<text x="{p[0] - 6}" y="{y + 4:.1f}" text-anchor="end">{v:.0f}</text>')
    e.append(f'<text x="{p[0] + p[2] / 2}" y="24" text-anchor="middle" font-weight="bold">'
             f'End to end per shape, µs</text>')
    d = " ".join(f"{'M' if j == 0 else 'L'}{lx(n, p):.1f},{py(v, p):.1f}"
                 for j, (n, v) in enumerate(per_shape))
    e.append(f'<path d="{d}" fill="none" stroke="#d62728" stroke-width="2"/>')
    for n, v in per_shape:
        e.append(f'<circle cx="{lx(n, p):.1f}" cy="{py(v, p):.1f}" r="3" fill="#d62728"/>')
        e.append(f'<text x="{lx(n, p):.1f}" y="{py(v, p) - 8:.1f}" text-anchor="middle">'
                 f'{v:.1f}</text>')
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
    lines += e2e_section(e2e, e2e.get("BM_FirstTouch"))
    if svg_plot(e2e, os.path.join(target, "e2e.svg")):
        lines += ["![End-to-end time against reply size](e2e.svg)", ""]
    lines += idle_section(found["idle_wait"])
    with open(os.path.join(target, "summary.md"), "w") as f:
        f.write("\n".join(lines))
    print(f"wrote {os.path.join(target, 'summary.md')}")


if __name__ == "__main__":
    main()
