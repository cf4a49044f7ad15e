#!/usr/bin/python3
"""Learns the order of a stroke's readings from people's labelled gestures.

    scripts/train-ranking.py STROKES_DIR [--bin DIR] [--model FILE] [--report FILE] [--folds N]

STROKES_DIR holds the development sets (unistroke-dev.json, multistroke-dev.json,
diagrams-dev.json). For every gesture, with and without the pen's times, `reading_features` (bench
preset) lists each stroke's readings with their measures, the kinds they draw and how far they lie
from the ink. The target of each stroke comes from its gesture's form:

- a gesture of fixed form: every choice of one reading per stroke that makes the form with every
  stroke within the bound is right, and each reading in such a choice is a right reading of its
  stroke (the closest of them, by summed distance, is the gesture's target choice; it is reported);
- a gesture of free form: each stroke's readings within the bound are right;
- a stroke of the project's stroke generator (always trained on, never judged here): the readings
  that are what its figure should become are right.

Strokes with no right reading, or only right ones, teach nothing and are left out. The model is
gradient-boosted regression trees (scikit-learn) that score each reading as right or not; readings
are offered in the order of that score. Each of the three sets weighs the same in training.

It is validated by folds of people: the development people are dealt into folds, and the model
trained on the other folds orders each fold's readings. The report gives, per set and device, with
and without times, the first reading right and the right reading among the first three, against
the hand-set rules that the learned order replaced. The final model is trained on every person and
written as C++ (recognise/RankingModel.h); the report goes to bench/results/ranking.md. Everything
is seeded: the same sets give the same model.
"""

import argparse
import itertools
import json
import os
import subprocess
import sys

import numpy as np
from sklearn.ensemble import GradientBoostingClassifier

FAMILIES = ["lines", "mixed", "round", "arc", "curve"]
MEASURES = ["family", "stray_in", "stray_out", "rms_in", "unexplained", "pieces", "cost", "closed",
            "corners", "curly", "aspect", "sweep", "log_size", "timed", "origin", "strict"]

FIXED_BOUND, FREE_BOUND = 0.10, 0.05
ORIGIN = MEASURES.index("origin")
LOOSE = 7  # Origin::kLoose in Recogniser.cpp
CURVE = FAMILIES.index("curve")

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
# The trees: enough to learn the families' ways apart, small enough to score a reading in a few
# hundred comparisons.
TREES, DEPTH, RATE = 100, 3, 0.1
# Strokes of each of the generator's figures; always trained on, never a fold of its own.
GENERATED = 150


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
                   "features": [0.0] * len(MEASURES)}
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

    def rights(self):
        """Per stroke, the set of its right readings (empty: nothing to learn)."""
        if self.forms is None:
            return [{i for i, r in enumerate(s) if self.within(r)} for s in self.strokes]
        options = [[i for i, r in enumerate(s) if self.within(r)] for s in self.strokes]
        count = 1
        for o in options:
            count *= len(o)
        rights = [set() for _ in self.strokes]
        if count == 0 or count > MOST_COMBINATIONS:
            return rights
        for choice in itertools.product(*options):
            if self.right(choice):
                for k, i in enumerate(choice):
                    rights[k].add(i)
        return rights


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
    # The stroke generator's figures teach what people's sets hold few of (clouds, waves, ovals),
    # each reading right exactly where it is what the figure should become.
    print("generating strokes", file=sys.stderr)
    out = subprocess.run([binary, "--generated", str(GENERATED)], check=True, capture_output=True,
                         text=True).stdout
    gestures += [Gesture("generated", True, json.loads(line)) for line in out.splitlines()]
    return gestures


def examples(gestures):
    """Every reading of every stroke with something to learn, whether it is right, and its weight."""
    rows, labels, sets = [], [], []
    for g in gestures:
        for stroke, right in zip(g.strokes, g.rights()):
            if not right or len(right) == len(stroke):
                continue
            for i, reading in enumerate(stroke):
                rows.append(reading["features"])
                labels.append(1 if i in right else 0)
                sets.append(g.set)
    sets = np.array(sets)
    weights = np.ones(len(sets))
    for name in set(sets):
        weights[sets == name] = len(sets) / (len(set(sets)) * np.sum(sets == name))
    return np.array(rows), np.array(labels), weights


def train(gestures):
    x, y, w = examples(gestures)
    model = GradientBoostingClassifier(n_estimators=TREES, max_depth=DEPTH, learning_rate=RATE,
                                       random_state=0)
    model.fit(x, y, sample_weight=w)
    return model


def order(stroke, model):
    if len(stroke) == 1:
        return [0]
    scores = model.decision_function(np.array([r["features"] for r in stroke]))
    ranked = sorted(range(len(stroke)), key=lambda i: -scores[i])
    # As the recogniser does: a loosely fitted round is never first over a firm reading.
    firm = [i for i in ranked if stroke[i]["features"][ORIGIN] != LOOSE]
    if firm:
        ranked.remove(firm[0])
        ranked.insert(0, firm[0])
    # ... and the free curve, as drawn, is always among the first three.
    curve = [i for i in ranked if stroke[i]["features"][0] == CURVE]
    if curve and ranked.index(curve[0]) > TOP - 1:
        ranked.remove(curve[0])
        ranked.insert(TOP - 1, curve[0])
    return ranked


def hand_order(stroke):
    hand = [i for i, r in enumerate(stroke) if r["hand"]]
    return hand + [i for i in range(len(stroke)) if i not in hand]


class Tally:
    def __init__(self):
        self.n = self.first = self.top = self.hand = self.within = self.all = 0

    def add(self, g, model):
        orders = [order(s, model) for s in g.strokes]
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
    parser.add_argument("--model", default="recognise/RankingModel.h")
    parser.add_argument("--report", default="bench/results/ranking.md")
    parser.add_argument("--folds", type=int, default=9, help="folds of people")
    args = parser.parse_args()

    gestures = load(args.strokes, os.path.join(args.bin, "reading_features"))
    people = sorted({g.subject for g in gestures if g.set != "generated"})
    folds = [people[k::args.folds] for k in range(args.folds)]
    tallies = {}
    for fold in folds:
        print(f"leaving out {', '.join(fold)}", file=sys.stderr)
        model = train([g for g in gestures if g.subject not in fold])
        for g in gestures:
            if g.subject not in fold:
                continue
            for key in [(g.set, g.device, g.times), (g.set, "all", g.times)]:
                tallies.setdefault(key, Tally()).add(g, model)
    final = train(gestures)
    write_model(args.model, final)
    write_report(args.report, tallies, final, folds)


def write_model(path, model):
    nodes, roots = [], []
    for tree in model.estimators_[:, 0]:
        t = tree.tree_
        roots.append(len(nodes))
        base = len(nodes)
        for k in range(t.node_count):
            leaf = t.children_left[k] == -1
            nodes.append((-1 if leaf else int(t.feature[k]), 0.0 if leaf else float(t.threshold[k]),
                          0 if leaf else base + int(t.children_left[k]),
                          0 if leaf else base + int(t.children_right[k]),
                          model.learning_rate * float(t.value[k][0][0]) if leaf else 0.0))
    lines = ["// Learned by scripts/train-ranking.py from the development strokes; do not edit by hand.",
             "// The ranking's trees: a node tests one measure (Measure in Ranking.h) against its",
             "// threshold and goes left when the measure is at most it; a leaf (feature -1) adds its",
             "// value to the reading's score.",
             "#pragma once", "", "#include <cstddef>", "", "namespace recognise {", "",
             f"constexpr size_t kRankingMeasures = {len(MEASURES)};", "",
             "struct RankingNode {", "  int feature;", "  double threshold;", "  int left, right;",
             "  double value;", "};", "",
             "inline constexpr RankingNode kRankingNodes[] = {"]
    for n in nodes:
        lines.append(f"    {{{n[0]}, {n[1]!r}, {n[2]}, {n[3]}, {n[4]!r}}},")
    lines += ["};", "", "inline constexpr int kRankingTrees[] = {"]
    for k in range(0, len(roots), 12):
        lines.append("    " + ", ".join(str(r) for r in roots[k:k + 12]) + ",")
    lines += ["};", "", "}  // namespace recognise", ""]
    with open(path, "w") as out:
        out.write("\n".join(lines))


def write_report(path, tallies, model, folds):
    people = sorted(p for fold in folds for p in fold)
    out = ["# The order of readings, learned",
           "",
           "Written by `scripts/train-ranking.py` (its opening comment says how each stroke's right "
           "readings are derived from its gesture's form). The development people are dealt into "
           f"{len(folds)} folds; the model trained on the other folds orders each fold's readings, "
           "so every figure is on people the model never saw. Gestures of fixed form, each stroke "
           "recognised alone; \"hand-set\" is the first reading of the rules the learned order "
           "replaced; \"among three\" lets the person choose freely for each stroke among its "
           "first three; the last column is every gesture, free forms too, drawn within its bound "
           "by the first readings.",
           "",
           f"People: {len(people)} ({', '.join(people)}). {TREES} trees of depth {DEPTH}, "
           f"learning rate {RATE}.",
           "",
           "| set, device, times | hand-set first | learned first | right among three | gain | "
           "all within bound (learned first) |",
           "|---|---|---|---|---|---|"]
    for key in sorted(tallies):
        set_name, device, times = key
        out.append(tallies[key].row(f"{set_name}, {device}, {'times' if times else 'no times'}"))
    out += ["", "What the final model (every person) leans on, as the trees' share of the gain:", "",
            "| measure | share |", "|---|---|"]
    for name, share in sorted(zip(MEASURES, model.feature_importances_), key=lambda m: -m[1]):
        out.append(f"| {name} | {share:.3f} |")
    with open(path, "w") as report:
        report.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
