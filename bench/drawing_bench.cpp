// The cost of adding the k-th stroke to a drawing of long zigzags: each zigzag is one free curve
// of some 350 cubics, laid as bench/zigzags.py lays them (rows of six across a wide view, each
// overlapping its neighbours a little). The k-th zigzag is added to a drawing of the k - 1 before
// it and taken back by undo (untimed), so every iteration adds the same stroke to the same
// drawing; the first against the 625th (250,000 samples in all, dravpad's whole allowance) shows
// whether a stroke's cost grows with the drawing. A stroke's cost depends on what it overlaps, so
// strokes in the same place of their rows are timed too: the 7th and the 625th begin a row under
// a full one, the 11th and the 125th lie in a row's fifth place. Timed as recognised beforehand
// (the drawing's own work) and from the pen's samples (what a post to dravpad costs), with
// snapping on and off.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Drawing.h"
#include "Recogniser.h"

namespace {

using recognise::Drawing;
using recognise::Reading;
using recognise::SnapOptions;
using recognise::Stroke;

constexpr int kStrokes = 625;
constexpr int kSamples = 400;
// bench/zigzags.py's layout.
constexpr int kColumns = 6;
constexpr double kTooth = 60, kStep = 1, kPitchY = 50;

const std::vector<Stroke>& zigzags() {
  static const std::vector<Stroke> strokes = [] {
    std::mt19937 random(1);
    auto uniform = [&](double a, double b) {
      return std::uniform_real_distribution<double>(a, b)(random);
    };
    std::vector<Stroke> out;
    const double width = kStep * kSamples;
    for (int k = 0; k < kStrokes; ++k) {
      const double x0 = 20 + (k % kColumns) * 0.9 * width + uniform(-8, 8);
      const double y0 = 20 + (k / kColumns) * kPitchY + uniform(-8, 8);
      Stroke s;
      for (int i = 0; i < kSamples; ++i) {
        const double tip = i % 2 ? kTooth * uniform(0.85, 1.0) : uniform(0.0, 0.1 * kTooth);
        s.push_back({x0 + kStep * i + uniform(-0.3, 0.3), y0 + tip, 8.0 * i});
      }
      out.push_back(std::move(s));
    }
    return out;
  }();
  return strokes;
}

const std::vector<Reading>& readings() {
  static const std::vector<Reading> out = [] {
    std::vector<Reading> r;
    for (const Stroke& s : zigzags()) r.push_back(recognise::readStroke(s));
    return r;
  }();
  return out;
}

// range(0): which stroke is added (1-based); range(1): snapping on; range(2): from the samples.
void BM_AddZigzag(benchmark::State& state) {
  const size_t k = size_t(state.range(0));
  SnapOptions options;
  options.snap = state.range(1) != 0;
  const bool recognising = state.range(2) != 0;
  Drawing drawing(options);
  for (size_t i = 0; i + 1 < k; ++i) drawing.add(readings()[i]);
  for (auto _ : state) {
    if (recognising) {
      benchmark::DoNotOptimize(drawing.add(zigzags()[k - 1]));
    } else {
      state.PauseTiming();
      Reading copy = readings()[k - 1];
      state.ResumeTiming();
      benchmark::DoNotOptimize(drawing.add(std::move(copy)));
    }
    state.PauseTiming();
    drawing.undo();
    state.ResumeTiming();
  }
  state.counters["cubics"] =
      double(readings()[k - 1].shape.primitives.at(0).controlPoints.size() / 4);
}

BENCHMARK(BM_AddZigzag)
    ->ArgNames({"stroke", "snap", "recognise"})
    ->ArgsProduct({{1, 7, 11, 125, 625}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
