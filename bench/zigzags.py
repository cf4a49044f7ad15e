#!/usr/bin/env python3
"""Zigzag strokes in drav-recognise's input form ({"strokes": [[[x, y, t], ...], ...]}): the
stroke that a fast scribbled zigzag makes, one tooth per sample, so that the recogniser draws it
as one free curve of about as many pieces as samples. The strokes are laid in rows across a wide
view, a row after another as a person scrolls down, each overlapping its neighbours a little.

Usage: zigzags.py N SAMPLES [--seed S] > strokes.json

Each zigzag runs 1 px on per sample and its teeth stand about 60 px tall, so its path is some
24 px a sample long. A sample every 8 ms; coordinates with two decimals as the page writes them.
Only the standard library is used.
"""
import argparse
import json
import random
import sys

COLUMNS = 6
TOOTH = 60.0  # px from a tooth's foot to its tip
STEP = 1.0  # px on per sample
PITCH_Y = 50.0  # px between rows: teeth of neighbouring rows overlap


def zigzag(rng, x0, y0, samples):
    points = []
    for i in range(samples):
        tip = TOOTH * rng.uniform(0.85, 1.0) if i % 2 else rng.uniform(0.0, 0.1 * TOOTH)
        points.append([round(x0 + STEP * i + rng.uniform(-0.3, 0.3), 2), round(y0 + tip, 2),
                       round(8.0 * i, 1)])
    return points


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("n", type=int)
    parser.add_argument("samples", type=int)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    width = STEP * args.samples
    strokes = []
    for k in range(args.n):
        # Neighbours in a row overlap by a tenth of a zigzag's width.
        x0 = 20 + (k % COLUMNS) * 0.9 * width + rng.uniform(-8, 8)
        y0 = 20 + (k // COLUMNS) * PITCH_Y + rng.uniform(-8, 8)
        strokes.append(zigzag(rng, x0, y0, args.samples))
    json.dump({"strokes": strokes}, sys.stdout, separators=(",", ":"))
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
