#!/usr/bin/python3
"""Learns the order of a stroke's readings from people's labelled gestures.

    scripts/train-ranking.py STROKES_DIR [--bin DIR] [--weights FILE] [--report FILE] [--c C]

STROKES_DIR holds the development sets (unistroke-dev.json, multistroke-dev.json,
diagrams-dev.json). For every gesture, with and without the pen's times, `reading_features` (bench
preset) lists each stroke's readings with their measures, the kinds they draw and how far they lie
from the ink. The target of each stroke comes from its gesture's form:

- a gesture of fixed form: of all choices of one reading per stroke that make the form with every
  stroke within the bound, the one closest to the ink (the least summed distance) gives each stroke
  its target;
- a gesture of free form: each stroke's readings within the bound are all right.

Strokes with no right reading teach nothing and are left out. The model is a linear score learned
as a pairwise logistic regression (scikit-learn): each right reading against each wrong one of the
same stroke. Features are scaled by their spread (not centred, so that the weights stay a plain dot
product) and the weights written back unscaled.

It is validated by leaving each development person out in turn: the model trained on everyone else
orders that person's readings, and the report gives, per set and device, with and without times,
the first reading right and the right reading among the first three, against the hand-set rules
that the learned order replaced. The final weights are trained on every person and written as C++
(recognise/RankingWeights.h); the report goes to bench/results/ranking.md. Everything is
deterministic: the same sets give the same weights.
"""

import argparse
import itertools
import json
import os
import subprocess
import sys

import numpy as np
from sklearn.linear_model import LogisticRegression

FAMILIES = ["lines", "mixed", "round", "arc", "curve"]
MEASURES = ["bias", "stray_in", "stray_out", "rms_in", "unexplained", "pieces", "cost", "closed",
            "corners", "curly", "aspect", "sweep", "log_size", "timed", "origin", "strict"]

FIXED_BOUND, FREE_BOUND = 0.10, 0.05

# What a person expects each gesture to become: the kinds of all its strokes together, as sorted
# letters (l line, a arc, r round, c free curve). The judge's table, and the flowchart symbols'.
FORMS = {
    "triangle": ["lll"], "rectangle": ["llll"], "star": ["lllll"], "caret": ["ll"], "v": ["ll"],
    "check": ["ll", "al"], "x": ["lll"], "delete_mark": ["lll"], "left_sq_bracket": ["lll"],
    "right_sq_bracket": ["lll"], "arrow": ["llll"], "circle": ["r", "a"], "line": ["l"],
    "T": ["ll"], "X": ["ll"], "H": ["lll"], "I": ["lll"], "N": ["lll"], "asterisk": ["lll"],
    "arrowhead": ["lll"], "five_point_star": ["lllll"], "six_point_star": ["llllll"],
    "D": ["al"], "P": ["al"], "null": ["lr"],
}
DIAGRAM_FORMS = {
    "rectangle": ["llll"], "diamond": ["llll"], "parallelogram": ["llll"], "circle": ["r"],
    "terminator": ["r", "aall"],
}
# The most right choices weighed for one gesture; a gesture with more is a free-for-all that
# teaches little.
MOST_COMBINATIONS = 20000
TOP = 3


def forms_of(set_name, kind):
    table = DIAGRAM_FORMS if set_name == "diagrams" else FORMS
    if set_name == "diagrams" and kind == "arrow":
        return None
    return table.get(kind)


def read_features(binary, path, times):
    args = [binary, path] + ([] if times else ["--no-times"])
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


class Gesture:
    def __init__(self, set_name, times, record):
        self.set = set_name
        self.times = times
        self.kind = record["kind"]
        self.subject = record["subject"]
        self.device = record["device"]
        # Per stroke, its readings; a stroke with none (a tap) is drawn as nothing, which the judge
        # lets a dot be.
        nothing = {"letters": "", "deviation": 0.0, "hand": True,
                   "features": [0.0] * (len(FAMILIES) * len(MEASURES))}
        self.strokes = [s if s else [nothing] for s in record["strokes"]]
        self.forms = forms_of(set_name, self.kind)
        self.bound = FIXED_BOUND if self.forms else FREE_BOUND

    def within(self, reading):
        return reading["deviation"] <= self.bound

    def right(self, choice):
        """Whether one reading per stroke (indices) is what the person meant."""
        picked = [self.strokes[k][i] for k, i in enumerate(choice)]
        if not all(self.within(r) for r in picked):
            return False
        if self.forms is None:
            return True
        return "".join(sorted("".join(r["letters"] for r in picked))) in self.forms

    def right_among(self, orders, depth):
        """Whether some choice among each stroke's first `depth` readings of `orders` is right."""
        if self.forms is None:
            return all(any(self.within(self.strokes[k][i]) for i in order[:depth])
                       for k, order in enumerate(orders))
        options = [[i for i in order[:depth] if self.within(self.strokes[k][i])]
                   for k, order in enumerate(orders)]
        return any(self.right(c) for c in itertools.product(*options))

    def targets(self):
        """Per stroke, the set of right readings to learn (empty: nothing to learn)."""
        if self.forms is None:
            return [{i for i, r in enumerate(s) if self.within(r)} for s in self.strokes]
        options = [[i for i, r in enumerate(s) if self.within(r)] for s in self.strokes]
        count = 1
        for o in options:
            count *= len(o)
        if count == 0 or count > MOST_COMBINATIONS:
            return [set() for _ in self.strokes]
        best, best_distance = None, None
        for choice in itertools.product(*options):
            if not self.right(choice):
                continue
            d = sum(self.strokes[k][i]["deviation"] for k, i in enumerate(choice))
            if best is None or d < best_distance:
                best, best_distance = choice, d
        if best is None:
            return [set() for _ in self.strokes]
        return [{i} for i in best]


def load(strokes_dir, binary):
    gestures = []
    for set_name, file_name in [("unistroke", "unistroke-dev.json"),
                                ("multistroke", "multistroke-dev.json"),
                                ("diagrams", "diagrams-dev.json")]:
        path = os.path.join(strokes_dir, file_name)
        for times in (True, False):
            if set_name == "diagrams" and not times:
                continue  # the set has no times
            print(f"reading {file_name}{'' if times else ' without times'}", file=sys.stderr)
            for record in read_features(binary, path, times):
                gestures.append(Gesture(set_name, times, record))
    return gestures


def pairs(gestures):
    """Differences right minus wrong, for every stroke with something to learn."""
    rows = []
    for g in gestures:
        for stroke, right in zip(g.strokes, g.targets()):
            if not right or len(right) == len(stroke):
                continue
            for i in right:
                for j in range(len(stroke)):
                    if j not in right:
                        rows.append(np.subtract(stroke[i]["features"], stroke[j]["features"]))
    return np.array(rows)


def train(gestures, c):
    x = pairs(gestures)
    scale = np.maximum(np.abs(x).max(axis=0), 1e-12)
    xs = x / scale
    # Each difference both ways round, so the two classes balance and no intercept is needed.
    features = np.vstack([xs, -xs])
    labels = np.concatenate([np.ones(len(xs)), np.zeros(len(xs))])
    model = LogisticRegression(C=c, fit_intercept=False, max_iter=5000, random_state=0)
    model.fit(features, labels)
    return model.coef_[0] / scale


def order(stroke, weights):
    scores = [float(np.dot(weights, r["features"])) for r in stroke]
    return sorted(range(len(stroke)), key=lambda i: -scores[i])


def hand_order(stroke):
    hand = [i for i, r in enumerate(stroke) if r["hand"]]
    return hand + [i for i in range(len(stroke)) if i not in hand]


class Tally:
    def __init__(self):
        self.n = self.first = self.top = self.hand = self.within = self.all = 0

    def add(self, g, weights):
        orders = [order(s, weights) for s in g.strokes]
        self.all += 1
        self.within += all(g.within(s[o[0]]) for s, o in zip(g.strokes, orders))
        if g.forms is None:
            return
        self.n += 1
        self.first += g.right_among(orders, 1)
        self.top += g.right_among(orders, TOP)
        self.hand += g.right_among([hand_order(s) for s in g.strokes], 1)

    def row(self, name):
        if not self.n:
            return f"| {name} | - | - | - | - | {100.0 * self.within / self.all:.1f}% |"
        pct = lambda k: f"{100.0 * k / self.n:.1f}%"
        return (f"| {name} | {pct(self.hand)} | {pct(self.first)} ({self.first}/{self.n}) | "
                f"{pct(self.top)} ({self.top}/{self.n}) | {self.first - self.hand:+d} | "
                f"{100.0 * self.within / self.all:.1f}% |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("strokes")
    parser.add_argument("--bin", default="build-bench/bin")
    parser.add_argument("--weights", default="recognise/RankingWeights.h")
    parser.add_argument("--report", default="bench/results/ranking.md")
    parser.add_argument("--c", type=float, default=1.0, help="inverse regularisation strength")
    args = parser.parse_args()

    gestures = load(args.strokes, os.path.join(args.bin, "reading_features"))
    people = sorted({g.subject for g in gestures})
    tallies = {}
    within = {}
    for person in people:
        print(f"leaving out {person}", file=sys.stderr)
        weights = train([g for g in gestures if g.subject != person], args.c)
        for g in gestures:
            if g.subject != person:
                continue
            for key in [(g.set, g.device, g.times), (g.set, "all", g.times)]:
                tallies.setdefault(key, Tally()).add(g, weights)
    final = train(gestures, args.c)
    write_weights(args.weights, final)
    write_report(args.report, tallies, final, people, args.c)


def write_weights(path, weights):
    lines = ["// Learned by scripts/train-ranking.py from the development strokes; do not edit by hand.",
             "#pragma once", "", "namespace recognise {", "",
             "// Per family (Family in Ranking.h), a weight per measure (Measure), in their order.",
             "inline constexpr double kRankingWeights[] = {"]
    for f, family in enumerate(FAMILIES):
        lines.append(f"    // {family}: " + ", ".join(MEASURES))
        row = weights[f * len(MEASURES):(f + 1) * len(MEASURES)]
        lines.append("    " + ", ".join(repr(float(w)) for w in row) + ",")
    lines += ["};", "", "}  // namespace recognise", ""]
    with open(path, "w") as out:
        out.write("\n".join(lines))


def write_report(path, tallies, weights, people, c):
    out = ["# The order of readings, learned",
           "",
           "Written by `scripts/train-ranking.py` (see its opening comment for how targets are "
           "derived). Each development person is left out in turn: the model trained on everyone "
           "else orders that person's readings. Gestures of fixed form, each stroke recognised "
           "alone; \"hand-set\" is the first reading of the rules the learned order replaced; "
           "\"among three\" lets the person choose freely for each stroke among its first three.",
           "",
           f"People: {len(people)} ({', '.join(people)}). Regularisation C = {c}.",
           "",
           "| set, device, times | hand-set first | learned first | right among three | gain | "
           "all within bound (learned first) |",
           "|---|---|---|---|---|---|"]
    for key in sorted(tallies):
        set_name, device, times = key
        out.append(tallies[key].row(f"{set_name}, {device}, {'times' if times else 'no times'}"))
    out += ["", "Weights (final model, every person):", "",
            "| family | " + " | ".join(MEASURES) + " |",
            "|---|" + "---|" * len(MEASURES)]
    for f, family in enumerate(FAMILIES):
        row = weights[f * len(MEASURES):(f + 1) * len(MEASURES)]
        out.append(f"| {family} | " + " | ".join(f"{w:.3g}" for w in row) + " |")
    with open(path, "w") as report:
        report.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
