// Snapping judged on multi-stroke gestures that people drew ({"gestures": [{"kind", "subject",
// "device", "strokes": [[[x, y, t], ...], ...]}, ...]}), each gesture one drawing in stroke order,
// drawn as the plug-in draws it (the sketch document through the peer's mapping, the plug-in's
// reader and conic conversion, in sketch pixels before the view's whole-pixel rounding).
//
// - A stroke end is meant to meet when its first or last sample lies within 10% of the gesture's
//   size (the diagonal of all its ink's bounding box) of another stroke's ink polyline, in T, H,
//   I, N, D, P and arrowheads; it is drawn closed when its drawn end lies within 0.5 px of that
//   stroke's drawn path.
// - An end whose ink stayed farther than a quarter of the size from every other stroke (any
//   gesture) must not be pulled onto one: its drawn end farther than 0.5 px from every other
//   stroke's drawn path.
// - The gaps that snapping must close: the recognised end's distance from the other stroke's
//   recognised path, in pixels and as a share of the end's own stroke's size.
// - The cost of snapping a stroke into drawings of 1,000 strokes (the gestures' own strokes laid
//   out side by side, or piled onto one 800 x 600 view), warm, timed with steady_clock.
//
//   snapping_figures FILE [--no-times] [--misses N] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Drawing.h"
#include "GestureJudge.h"
#include "Ink.h"
#include "PluginDrawing.h"
#include "Recogniser.h"

namespace {

using recognise::Drawing;
using recognise::Gesture;
using recognise::Reading;
using recognise::Sample;
using recognise::SnapOptions;
using recognise::Stroke;
using recognise::Vec2;

constexpr double kMeantShare = 0.10;  // of the gesture's size: an end meant to meet
constexpr double kFarShare = 0.25;    // farther than this: an end meant to stay apart
constexpr double kClosedPixels = 0.5;
// Points per drawn cubic when junctions are measured: chords then stray under 1e-5 of a radius.
constexpr int kFineSteps = 256;
const std::set<std::string> kMeetingKinds = {"T", "H", "I", "N", "D", "P", "arrowhead"};

// The timed drawings.
constexpr size_t kDrawingStrokes = 1000;
constexpr int kProbes = 2000;
constexpr double kPitch = 220;  // pixels between gestures laid side by side
constexpr double kViewWidth = 800, kViewHeight = 600;

using Polyline = std::vector<Vec2>;
using Drawn = std::vector<std::vector<Polyline>>;  // per stroke, per primitive

double polylineDistance(Vec2 q, const Polyline& line) {
  return line.empty() ? std::numeric_limits<double>::infinity()
                      : recognise::distanceToPolyline(q, line);
}

double pathDistance(Vec2 q, const std::vector<Polyline>& path) {
  double best = std::numeric_limits<double>::infinity();
  for (const Polyline& piece : path) best = std::min(best, polylineDistance(q, piece));
  return best;
}

Polyline inkOf(const Stroke& s) {
  Polyline out;
  for (const Sample& p : s) out.push_back({p.x, p.y});
  return out;
}

// An end of a stroke and the stroke its ink came nearest.
struct End {
  size_t stroke = 0;
  bool last = false;
  size_t other = 0;
  double inkDistance = 0;
};

std::vector<End> endsOf(const Gesture& g) {
  std::vector<End> ends;
  std::vector<Polyline> ink;
  for (const Stroke& s : g.strokes) ink.push_back(inkOf(s));
  for (size_t i = 0; i < ink.size(); ++i) {
    if (ink[i].empty()) continue;
    for (bool last : {false, true}) {
      const Vec2 q = last ? ink[i].back() : ink[i].front();
      End e{i, last, i, std::numeric_limits<double>::infinity()};
      for (size_t j = 0; j < ink.size(); ++j) {
        if (j == i) continue;
        const double d = polylineDistance(q, ink[j]);
        if (d < e.inkDistance) e.inkDistance = d, e.other = j;
      }
      if (e.other != i) ends.push_back(e);
    }
  }
  return ends;
}

bool drawnEnd(const Drawn& drawn, const End& e, Vec2& at) {
  if (e.stroke >= drawn.size() || drawn[e.stroke].empty()) return false;
  const auto& path = drawn[e.stroke];
  const Polyline& piece = e.last ? path.back() : path.front();
  if (piece.empty()) return false;
  at = e.last ? piece.back() : piece.front();
  return true;
}

Drawn drawGesture(const std::vector<Reading>& readings, const SnapOptions& options) {
  Drawing drawing(options);
  for (const Reading& r : readings) drawing.add(r);
  return recognise::drawnByPlugin(drawing.shapes(), kFineSteps);
}

struct Mode {
  const char* name;
  SnapOptions options;
};

struct Tally {
  int meant = 0, closed = 0, far = 0, farKept = 0;
};

std::string percent(int part, int whole) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%% (%d/%d)", whole ? 100.0 * part / whole : 0.0, part,
                whole);
  return text;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * double(v.size())))];
}

// --- the cost of a stroke in a large drawing

Stroke moved(const Stroke& s, double dx, double dy) {
  Stroke out = s;
  for (Sample& p : out) p.x += dx, p.y += dy;
  return out;
}

struct Timing {
  double median = 0, p90 = 0, p99 = 0, max = 0;
};

Timing summarise(std::vector<double> us) {
  return {quantile(us, 0.5), quantile(us, 0.9), quantile(us, 0.99),
          *std::max_element(us.begin(), us.end())};
}

// Strokes of whole gestures in order, each gesture shifted by its place in the layout.
std::vector<Stroke> layOut(const std::vector<Gesture>& gestures, bool piled, size_t count,
                           size_t first, std::mt19937& random) {
  std::vector<Stroke> out;
  const size_t columns = 32;
  std::uniform_real_distribution<double> x(0, kViewWidth - 200), y(0, kViewHeight - 200);
  for (size_t g = first; out.size() < count; ++g) {
    const Gesture& gesture = gestures[g % gestures.size()];
    double x0 = 1e300, y0 = 1e300;
    for (const Stroke& s : gesture.strokes)
      for (const Sample& p : s) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
    const size_t place = g - first;
    const double dx = piled ? x(random) - x0 : kPitch * double(place % columns) - x0;
    const double dy = piled ? y(random) - y0 : kPitch * double(place / columns) - y0;
    for (const Stroke& s : gesture.strokes)
      if (out.size() < count) out.push_back(moved(s, dx, dy));
  }
  return out;
}

// Microseconds of one add() into a drawing of kDrawingStrokes (each probe taken back by undo),
// with the stroke recognised beforehand, and with its recognition included.
void timeDrawing(const std::vector<Gesture>& gestures, bool piled, int rounds) {
  std::mt19937 random(7);
  std::vector<Reading> base;
  for (const Stroke& s : layOut(gestures, piled, kDrawingStrokes, 0, random))
    base.push_back(recognise::readStroke(s));
  const std::vector<Stroke> probeStrokes =
      layOut(gestures, piled, kProbes, gestures.size() / 2, random);
  std::vector<Reading> probes;
  for (const Stroke& s : probeStrokes) probes.push_back(recognise::readStroke(s));
  for (int round = 0; round < rounds; ++round) {
    for (bool empty : {true, false}) {
      Drawing drawing;
      if (!empty)
        for (const Reading& r : base) drawing.add(r);
      std::vector<double> snap, whole;
      for (size_t i = 0; i < probes.size(); ++i) {
        Reading copy = probes[i];
        const auto t0 = std::chrono::steady_clock::now();
        drawing.add(std::move(copy));
        const auto t1 = std::chrono::steady_clock::now();
        drawing.undo();
        const auto t2 = std::chrono::steady_clock::now();
        drawing.add(probeStrokes[i]);
        const auto t3 = std::chrono::steady_clock::now();
        drawing.undo();
        snap.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        whole.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
      }
      const Timing a = summarise(snap), b = summarise(whole);
      std::printf("| %s | %d | %s | %.1f / %.1f / %.1f / %.1f | %.0f / %.0f / %.0f |\n",
                  piled ? "piled on 800 x 600" : "side by side", round + 1,
                  empty ? "empty" : "1,000 strokes", a.median, a.p90, a.p99, a.max, b.median, b.p90,
                  b.p99);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: snapping_figures FILE [--no-times] [--misses N] [--rounds N]\n");
    return 2;
  }
  bool withTimes = true;
  int misses = 0, rounds = 3;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--no-times") withTimes = false;
    if (option == "--misses" && i + 1 < argc) misses = std::atoi(argv[++i]);
    if (option == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
  }
  std::vector<Gesture> gestures;
  std::string error;
  if (!recognise::readGesturesFile(argv[1], withTimes, gestures, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }

  SnapOptions alone;
  alone.snap = alone.axis = alone.metLines = alone.concentric = false;
  SnapOptions snapOnly = alone;
  snapOnly.snap = true;
  const std::vector<Mode> modes = {{"recognised alone", alone},
                                   {"snapping, no tidying", snapOnly},
                                   {"snapping and the default tidying", SnapOptions{}}};

  std::vector<Tally> total(modes.size());
  std::vector<std::map<std::string, Tally>> byKind(modes.size()), byPerson(modes.size());
  std::vector<double> gapPixels, gapShare;
  std::map<std::string, int> missReasons;
  int shown = 0;
  for (size_t gi = 0; gi < gestures.size(); ++gi) {
    const Gesture& g = gestures[gi];
    if (g.strokes.size() < 2) continue;
    const double size = gestureSize(g);
    const bool meeting = kMeetingKinds.count(g.kind) > 0;
    std::vector<Reading> readings;
    for (const Stroke& s : g.strokes) readings.push_back(recognise::readStroke(s));
    const std::vector<End> ends = endsOf(g);
    std::vector<Drawn> drawn;
    for (const Mode& mode : modes) drawn.push_back(drawGesture(readings, mode.options));
    for (const End& e : ends) {
      const bool meant = meeting && e.inkDistance <= kMeantShare * size;
      const bool far = e.inkDistance > kFarShare * size;
      if (!meant && !far) continue;
      for (size_t m = 0; m < modes.size(); ++m) {
        Vec2 at{0, 0};
        const bool has = drawnEnd(drawn[m], e, at);
        const double gap = has && e.other < drawn[m].size()
                               ? pathDistance(at, drawn[m][e.other])
                               : std::numeric_limits<double>::infinity();
        Tally& t = total[m];
        Tally& k = byKind[m][g.kind];
        Tally& person = byPerson[m][g.subject + " (" + g.device + ")"];
        if (meant) {
          ++t.meant, ++k.meant, ++person.meant;
          if (gap <= kClosedPixels) ++t.closed, ++k.closed, ++person.closed;
        }
        if (far) {
          double nearest = std::numeric_limits<double>::infinity();
          for (size_t j = 0; has && j < drawn[m].size(); ++j)
            if (j != e.stroke) nearest = std::min(nearest, pathDistance(at, drawn[m][j]));
          ++t.far, ++k.far;
          if (nearest > kClosedPixels) ++t.farKept, ++k.farKept;
        }
        if (meant && m == 0 && has) {
          gapPixels.push_back(gap);
          const double strokeSize = recognise::strokeSize(readings[e.stroke]);
          gapShare.push_back(strokeSize > 0 ? gap / strokeSize : 0);
        }
        if (meant && m + 1 == modes.size() && !(gap <= kClosedPixels)) {
          Vec2 before;
          const bool had = drawnEnd(drawn[0], e, before);
          const double was = had ? pathDistance(before, drawn[0][e.other]) : -1;
          const double reach = recognise::snapReach(readings[e.stroke]);
          const char* reason = !has          ? "not drawn"
                               : was > reach ? "gap beyond the reach"
                                             : "within reach, not closed";
          ++missReasons[reason];
          if (shown < misses) {
            ++shown;
            std::fprintf(stderr,
                         "miss: #%zu %s %s stroke %zu %s: gap %.2f px (was %.2f, reach %.1f)\n", gi,
                         g.kind.c_str(), g.subject.c_str(), e.stroke, e.last ? "last" : "first",
                         gap, was, reach);
          }
        }
      }
    }
  }

  std::printf("## %s%s\n\n", argv[1], withTimes ? "" : " (times removed)");
  std::printf("### Ends meant to meet, drawn closed (within %.1f px)\n\n", kClosedPixels);
  std::printf("| gesture |");
  for (const Mode& m : modes) std::printf(" %s |", m.name);
  std::printf("\n|---|");
  for (size_t m = 0; m < modes.size(); ++m) std::printf("---|");
  std::printf("\n| **all** |");
  for (const Tally& t : total) std::printf(" **%s** |", percent(t.closed, t.meant).c_str());
  std::printf("\n");
  for (const auto& [kind, t0] : byKind[0]) {
    if (!t0.meant) continue;
    std::printf("| %s |", kind.c_str());
    for (size_t m = 0; m < modes.size(); ++m) {
      const Tally& t = byKind[m][kind];
      std::printf(" %s |", percent(t.closed, t.meant).c_str());
    }
    std::printf("\n");
  }
  std::printf("| each person: least - most |");
  for (size_t m = 0; m < modes.size(); ++m) {
    double least = 1, most = 0;
    for (const auto& [who, t] : byPerson[m]) {
      if (!t.meant) continue;
      least = std::min(least, double(t.closed) / t.meant);
      most = std::max(most, double(t.closed) / t.meant);
    }
    std::printf(" %.1f%% - %.1f%% |", 100 * least, 100 * most);
  }
  std::printf("\n\nMeant ends left open with snapping and tidying:");
  for (const auto& [reason, n] : missReasons) std::printf(" %s %d;", reason.c_str(), n);
  std::printf("\n\n### Ends far from every other stroke, not pulled onto one\n\n");
  std::printf("| |");
  for (const Mode& m : modes) std::printf(" %s |", m.name);
  std::printf("\n|---|");
  for (size_t m = 0; m < modes.size(); ++m) std::printf("---|");
  std::printf("\n| all gestures of two strokes or more |");
  for (const Tally& t : total) std::printf(" %s |", percent(t.farKept, t.far).c_str());
  std::printf("\n\n### The gaps snapping must close\n\n");
  std::printf(
      "Recognised alone, the distance from a meant end as drawn to the other stroke as drawn:\n\n"
      "| quantile | pixels | share of the end's stroke size |\n|---|---|---|\n");
  for (double q : {0.5, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995})
    std::printf("| %.1f%% | %.1f | %.3f |\n", 100 * q, quantile(gapPixels, q),
                quantile(gapShare, q));
  std::printf("\nReach: %.2f of the stroke's size, at least %.0f px and at most %.0f px.\n",
              recognise::kSnapShare, recognise::kSnapPixels, recognise::kSnapMostPixels);

  if (rounds > 0) {
    std::printf(
        "\n### Cost of one stroke (microseconds: median / 90%% / 99%% / max; with recognition: "
        "median / 90%% / 99%%)\n\n"
        "| layout | round | drawing | snapping | recognition and snapping "
        "|\n|---|---|---|---|---|\n");
    for (bool piled : {false, true}) timeDrawing(gestures, piled, rounds);
  }
  return 0;
}
