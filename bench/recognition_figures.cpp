// The recogniser's figures: accuracy on the seeded stroke generator (all or nothing per stroke,
// per figure, with a confusion table) and the time to recognise a stroke of 200 points, warm and
// in a fresh process. Not a timed test: it reports what it measures.
//
//   recognition_figures [--strokes N] [--seed S] [--fresh RUNS]
//   recognition_figures --first SEED   (internal: time the first stroke of a fresh process)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "Recogniser.h"
#include "ShapeWriter.h"
#include "StrokeGenerator.h"

namespace {

using recognise::Figure;
using recognise::GeneratedStroke;
using recognise::Stroke;

// Points per stroke for the timings.
constexpr size_t kTimedPoints = 200;

using Clock = std::chrono::steady_clock;

// The stroke resampled in time to exactly `count` samples, as a pen reporting that often would;
// a stroke without times is resampled along its samples and stays without.
Stroke retimed(const Stroke& s, size_t count) {
  // Walks the source once with a cursor i that only moves forward, because the target times rise
  // with k; each output sample is a straight-line blend of s[i] and s[i + 1].
  Stroke out;
  // Times count only when both ends carry finite ones; otherwise the sample index serves as the
  // clock, so the output is spaced evenly by sample rather than by time.
  const bool timed = std::isfinite(s.front().t) && std::isfinite(s.back().t);
  auto clock = [&](size_t i) { return timed ? s[i].t : double(i); };
  const double t0 = clock(0), t1 = clock(s.size() - 1);
  size_t i = 0;
  for (size_t k = 0; k < count; ++k) {
    // Targets are evenly spaced from t0 to t1 inclusive: with count 200, t0 0 and t1 398, they
    // fall at 0, 2, 4, … 398.
    const double t = t0 + (t1 - t0) * double(k) / double(count - 1);
    while (i + 2 < s.size() && clock(i + 1) < t) ++i;
    const double span = clock(i + 1) - clock(i);
    // A zero span, from two samples sharing a time, takes s[i] as it is; the clamp keeps u inside
    // the segment.
    const double u = span > 0 ? std::clamp((t - clock(i)) / span, 0.0, 1.0) : 0;
    // An untimed stroke keeps the source sample's own time, so the output stays untimed.
    out.push_back({s[i].x + u * (s[i + 1].x - s[i].x), s[i].y + u * (s[i + 1].y - s[i].y),
                   timed ? t : s[i].t});
  }
  return out;
}

// The column of the confusion table: the single kind recognised, or "chain" or "empty".
std::string outcome(const zek::Stroke& shape) {
  // A shape with several primitives is "lines" when every one is a Line and "chain" when any is
  // not.
  if (shape.primitives.empty()) return "empty";
  if (shape.primitives.size() > 1) {
    bool lines = true;
    for (const auto& p : shape.primitives) lines = lines && std::holds_alternative<zek::Line>(p);
    return lines ? "lines" : "chain";
  }
  return zek::elementName(shape.primitives[0]);
}

// Joins the primitive names with '+'; a shape with none gives "(empty)". Only the verbose miss
// lines use it.
std::string kindsOf(const zek::Stroke& shape) {
  std::string out;
  for (const auto& p : shape.primitives)
    out += std::string(out.empty() ? "" : "+") + zek::elementName(p);
  return out.empty() ? "(empty)" : out;
}

// Nearest rank with rounding: the index is q·(n − 1) + 0.5, truncated. With 10 values, q 0.9 gives
// 8.6, so index 8, and q 1.0 gives the maximum. The vector is taken by value, so sorting leaves
// the caller's order alone.
double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * double(v.size() - 1) + 0.5))];
}

double microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Runs in a child process started by main's fresh loop. It prints the microseconds and the
// primitive count on stdout, which the parent reads back with fscanf.
int firstStroke(unsigned seed) {
  std::mt19937 random(seed);
  const auto& figures = recognise::allFigures();
  // The seed picks the figure by modulo, so successive fresh runs cycle through the figures.
  const Figure f = figures[seed % figures.size()];
  const Stroke stroke = retimed(recognise::generateStroke(f, random).stroke, kTimedPoints);
  const auto start = Clock::now();
  const zek::Stroke shape = recognise::recogniseStroke(stroke);
  const auto end = Clock::now();
  std::printf("%.1f %zu\n", microseconds(end - start), shape.primitives.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int strokes = 500, freshRuns = 30;
  unsigned seed = 2024;
  // Options are read in pairs, so an option given without a value is ignored. --first returns at
  // once, skipping every report.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--first") return firstStroke(static_cast<unsigned>(std::atoi(argv[i + 1])));
    if (option == "--strokes") strokes = std::atoi(argv[i + 1]);
    if (option == "--seed") seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (option == "--fresh") freshRuns = std::atoi(argv[i + 1]);
  }
  // Only the presence of the variable matters: it turns on one stderr line per wrong stroke.
  const bool verbose = std::getenv("RECOGNITION_VERBOSE") != nullptr;

  // Accuracy.
  const std::vector<std::string> columns = {"line",
                                            "circle",
                                            "circular_arc",
                                            "ellipse",
                                            "elliptic_arc",
                                            "open_free_curve",
                                            "closed_free_curve",
                                            "lines",
                                            "chain",
                                            "empty"};
  std::printf(
      "## Accuracy (%d strokes per figure, seed %u, judged as people's gestures: fixed forms kind "
      "for kind within 10%% of the ink's size, free ones within 5%%)\n\n",
      strokes, seed);
  std::printf("| figure | right | %% |");
  for (const auto& c : columns) std::printf(" %s |", c.c_str());
  std::printf("\n|---|---|---|");
  for (size_t c = 0; c < columns.size(); ++c) std::printf("---|");
  std::printf("\n");
  int allRight = 0, all = 0;
  // One generator serves every figure in turn, so a figure's strokes depend on the seed, on the
  // figure order and on --strokes.
  std::mt19937 random(seed);
  std::vector<double> deviations;
  for (Figure f : recognise::allFigures()) {
    std::map<std::string, int> counts;
    int right = 0;
    for (int k = 0; k < strokes; ++k) {
      const GeneratedStroke g = recognise::generateStroke(f, random);
      const zek::Stroke shape = recognise::recogniseStroke(g.stroke);
      const bool ok = recognise::recognisedCorrectly(shape, g);
      right += ok;
      // Counts are keyed by outcome, but only the outcomes named in columns are printed.
      ++counts[outcome(shape)];
      if (!ok && verbose)
        std::fprintf(stderr, "%s #%d (%.0f px): %s, %.2f of the bound\n", recognise::figureName(f),
                     k, g.size, kindsOf(shape).c_str(), recognise::inkDeviation(shape, g));
    }
    allRight += right;
    all += strokes;
    std::printf("| %s | %d | %.1f |", recognise::figureName(f), right, 100.0 * right / strokes);
    for (const auto& c : columns)
      std::printf(" %s |", counts[c] ? std::to_string(counts[c]).c_str() : "");
    std::printf("\n");
  }
  std::printf("| **all** | %d | **%.2f** |\n\n", allRight, 100.0 * allRight / all);

  // Time per stroke of 200 points, warm.
  std::vector<double> times;
  // A separate generator seeded from seed + 1 keeps the timing strokes apart from the accuracy
  // strokes.
  std::mt19937 timing(seed + 1);
  // Three rounds over every figure, each figure taking strokes / 5 strokes but at least 1: the
  // default 500 gives 100 per figure per round.
  for (int round = 0; round < 3; ++round)
    for (Figure f : recognise::allFigures())
      for (int k = 0; k < std::max(1, strokes / 5); ++k) {
        const Stroke stroke = retimed(recognise::generateStroke(f, timing).stroke, kTimedPoints);
        const auto start = Clock::now();
        const zek::Stroke shape = recognise::recogniseStroke(stroke);
        const auto end = Clock::now();
        // An empty shape is reported but its time is still kept.
        if (shape.primitives.empty()) std::fprintf(stderr, "unexpected empty shape\n");
        times.push_back(microseconds(end - start));
      }
  std::printf("## Time per stroke of %zu points, one core\n\n", kTimedPoints);
  std::printf(
      "| run | strokes | median us | p90 us | p99 us | max us |\n|---|---|---|---|---|---|\n");
  std::printf("| warm loop | %zu | %.0f | %.0f | %.0f | %.0f |\n", times.size(),
              percentile(times, 0.5), percentile(times, 0.9), percentile(times, 0.99),
              percentile(times, 1.0));

  // The first stroke of a fresh process each time.
  std::vector<double> fresh;
  for (int run = 0; run < freshRuns; ++run) {
    // Each run uses its own seed, seed + 100 + run, passed to a fresh copy of this program through
    // --first.
    const std::string command =
        std::string(argv[0]) + " --first " + std::to_string(seed + 100 + run);
    FILE* pipe = popen(command.c_str(), "r");
    double us = 0;
    size_t primitives = 0;
    // A run counts only when both values parse, so fewer than freshRuns times may be kept.
    if (pipe && std::fscanf(pipe, "%lf %zu", &us, &primitives) == 2) fresh.push_back(us);
    if (pipe) pclose(pipe);
  }
  // With no run read, the fresh row is left out.
  if (!fresh.empty())
    std::printf("| first stroke of a fresh process | %zu | %.0f | %.0f | %.0f | %.0f |\n",
                fresh.size(), percentile(fresh, 0.5), percentile(fresh, 0.9),
                percentile(fresh, 0.99), percentile(fresh, 1.0));
  return 0;
}
