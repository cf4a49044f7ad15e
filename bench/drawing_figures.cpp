// The recogniser judged on what a person gets: each gesture of a gestures file ({"gestures":
// [{"kind", "subject", "device", "strokes": [[[x, y, t], ...], ...]}, ...]}) drawn as one drawing
// through the Drawing with its defaults, as drav-recognise draws it with no switches, with the
// pen's times where the set has them, and judged as a drawing (judgeDrawing in GestureJudge.h): the
// kinds of all its paths together, every drawn point within the bound of some of its ink and
// every ink point near some drawn path. Printed as markdown:
//
// - fixed-form gestures right, in all, per device, per kind and per person (and the spread across
//   people, since the figure that counts is the one on people never seen);
// - small symbols: the fixed-form gestures scaled down so that their larger side is 20 to 60 px,
//   every point rounded to a whole pixel, as a pen on a small symbol reports it;
// - gestures within their bound;
// - flowchart rectangles, diamonds and parallelograms that come out as four lines, and of those
//   the ones whose opposite sides are parallel (and a rectangle's adjacent sides square) within
//   kExactDegrees;
// - in a set of pen gestures, pairs of strokes each drawn as one line whose ink lies 15-75 degrees
//   apart: how many stay 10-80 degrees apart once drawn (tidying must not fold an X shut, nor
//   square what was drawn slanted).
//
//   drawing_figures FILE [--no-times] [--people A,B] [--leave-out A,B] [--sizes 20,30,40,60]
//                        [--only KIND,...] [--misses N --svg FILE]
//
// --people keeps only those people, --leave-out drops them (say, the people a rule was tuned on);
// --only keeps only those kinds;
// --misses lists the first N wrong gestures on stderr, and the boxes not made exact and the
// gestures whose lines left the band, and --svg draws them (ink grey, each drawn primitive in
// colour).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Drawing.h"
#include "GestureJudge.h"
#include "Ink.h"
#include "MissSheet.h"
#include "Recogniser.h"

namespace {

using recognise::Gesture;
using recognise::Sample;
using recognise::Stroke;
using recognise::Vec2;
using recognise::Verdict;
using Polyline = std::vector<Vec2>;

constexpr double kPi = 3.141592653589793;
// Opposite sides of a box count as parallel, and a rectangle's corners as square, within this.
constexpr double kExactDegrees = 0.05;
// Lines whose ink lies this far apart were meant apart, and must stay within the wider band.
constexpr double kApartLow = 15, kApartHigh = 75;
constexpr double kKeptLow = 10, kKeptHigh = 80;
const std::set<std::string> kBoxes = {"rectangle", "diamond", "parallelogram"};

// What a gesture's drawing lands in the document as: the one place to say which of the
// Drawing's views that is.
zek::Strokes pathsOf(const recognise::Drawing& drawing) {
  return drawing.paths();
}

// n of N, as "97.1% (n/N)".
struct Count {
  int n = 0, of = 0;
  void add(bool yes) { n += yes, ++of; }
  double share() const { return of ? double(n) / of : 0; }
  std::string text() const {
    if (!of) return "-";
    char out[64];
    std::snprintf(out, sizeof out, "%.1f%% (%d/%d)", 100.0 * share(), n, of);
    return out;
  }
};

struct Tally {
  Count fixed, within;
  std::map<std::string, int> became;  // what the wrong fixed-form gestures came out as
  void add(const Verdict& v) {
    within.add(v.withinBound);
    if (!v.fixed) return;
    fixed.add(v.right());
    if (!v.right()) ++became[v.kindsRight ? "far" : v.kinds];
  }
  std::string misses() const {
    std::vector<std::pair<int, std::string>> order;
    for (const auto& [what, n] : became) order.push_back({-n, what});
    std::sort(order.begin(), order.end());
    std::string out;
    for (size_t i = 0; i < order.size() && i < 4; ++i)
      out += (i ? ", " : "") + order[i].second + " " + std::to_string(-order[i].first);
    return out;
  }
};

struct Drawn {
  zek::Strokes paths;
  std::vector<zek::Stroke> added;  // each stroke's shape as it was added
};

Drawn drawAsOne(const Gesture& g) {
  recognise::Drawing drawing;
  Drawn out;
  for (const Stroke& s : g.strokes) out.added.push_back(drawing.add(s));
  out.paths = pathsOf(drawing);
  return out;
}

// The gesture scaled about its bounding box's corner so that its larger side is `side` pixels,
// every point rounded to a whole pixel; times kept.
Gesture scaledTo(const Gesture& g, double side) {
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (const Stroke& s : g.strokes)
    for (const Sample& p : s)
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y),
      y1 = std::max(y1, p.y);
  const double k = side / std::max({x1 - x0, y1 - y0, 1e-9});
  Gesture out = g;
  for (Stroke& s : out.strokes)
    for (Sample& p : s)
      p.x = std::round(x0 + (p.x - x0) * k), p.y = std::round(y0 + (p.y - y0) * k);
  return out;
}

// A direction's angle in degrees, taken modulo a half turn.
double lineAngle(Vec2 a, Vec2 b) {
  const double degrees = std::atan2(b.y - a.y, b.x - a.x) * 180 / kPi;
  return std::fmod(degrees + 360, 180.0);
}

// How far apart two line angles lie, 0 to 90 degrees.
double angleBetween(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 180.0);
  return std::min(d, 180 - d);
}

// The direction of the ink's least-squares line (its principal axis), in degrees modulo 180; the
// hooks that the judge excuses are left out of it too.
double inkAngle(const Stroke& s) {
  Polyline ink;
  for (const Sample& p : s) ink.push_back({p.x, p.y});
  const double length = recognise::lengthOf(ink, 0, ink.size() - 1);
  Polyline body;
  double walked = 0;
  for (size_t i = 0; i < ink.size(); ++i) {
    if (i > 0) walked += recognise::distance(ink[i - 1], ink[i]);
    if (walked >= recognise::kHookShare * length && walked <= (1 - recognise::kHookShare) * length)
      body.push_back(ink[i]);
  }
  if (body.size() < 2) body = ink;
  double mx = 0, my = 0;
  for (const Vec2& p : body) mx += p.x, my += p.y;
  mx /= double(body.size()), my /= double(body.size());
  double sxx = 0, syy = 0, sxy = 0;
  for (const Vec2& p : body)
    sxx += (p.x - mx) * (p.x - mx), syy += (p.y - my) * (p.y - my), sxy += (p.x - mx) * (p.y - my);
  const double degrees = 0.5 * std::atan2(2 * sxy, sxx - syy) * 180 / kPi;
  return std::fmod(degrees + 360, 180.0);
}

// The drawn lines of a verdict (each a first and last point), in order.
std::vector<std::pair<Vec2, Vec2>> drawnLines(const zek::Strokes& paths, const Verdict& v) {
  std::vector<std::pair<Vec2, Vec2>> lines;
  size_t k = 0;
  for (const zek::Stroke& path : paths) {
    if (path.primitives.empty()) continue;  // judgeDrawing leaves these out too
    if (k >= v.drawn.size()) break;
    for (size_t i = 0; i < path.primitives.size() && i < v.drawn[k].size(); ++i) {
      const Polyline& piece = v.drawn[k][i];
      if (recognise::kindOf(path.primitives[i]) == recognise::Kind::Line && !piece.empty())
        lines.push_back({piece.front(), piece.back()});
    }
    ++k;
  }
  return lines;
}

// A four-line box: its opposite sides are the pairing whose other pairs (the adjacent sides)
// come nearest to sharing ends. The largest angle off parallel, and off square, in degrees.
struct BoxAngles {
  double parallel = 0, square = 0;
};

BoxAngles boxAngles(const std::vector<std::pair<Vec2, Vec2>>& sides) {
  auto gap = [&](size_t i, size_t j) {
    const auto& [a, b] = sides[i];
    const auto& [c, d] = sides[j];
    return std::min({recognise::distance(a, c), recognise::distance(a, d),
                     recognise::distance(b, c), recognise::distance(b, d)});
  };
  const size_t pairings[3][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}};
  size_t best = 0;
  double bestGap = std::numeric_limits<double>::infinity();
  for (size_t p = 0; p < 3; ++p) {
    const auto& [a, b, c, d] = pairings[p];
    const double adjacent = gap(a, c) + gap(a, d) + gap(b, c) + gap(b, d);
    if (adjacent < bestGap) bestGap = adjacent, best = p;
  }
  const auto& [a, b, c, d] = pairings[best];
  double angle[4];
  for (size_t i = 0; i < 4; ++i) angle[i] = lineAngle(sides[i].first, sides[i].second);
  BoxAngles out;
  out.parallel = std::max(angleBetween(angle[a], angle[b]), angleBetween(angle[c], angle[d]));
  for (size_t i : {a, b})
    for (size_t j : {c, d})
      out.square = std::max(out.square, 90 - angleBetween(angle[i], angle[j]));
  return out;
}

struct Boxes {
  int symbols = 0;
  Count fourLines, parallel, exact;  // exact: parallel, and for a rectangle square too
  Count onePath;                     // the four lines one path, its last point on its first
  std::vector<double> worst;         // of the four-line ones, the largest angle off
};

// Points this close (pixels) are one: the plug-in rounds every point to a whole view pixel.
constexpr double kSamePoint = 1e-6;

// Whether the drawing is one path that ends where it began.
bool oneClosedPath(const Verdict& v) {
  if (v.drawn.size() != 1 || v.drawn[0].empty()) return false;
  const auto& path = v.drawn[0];
  if (path.front().empty() || path.back().empty()) return false;
  return recognise::distance(path.front().front(), path.back().back()) <= kSamePoint;
}

double median(std::vector<double> v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::set<std::string> listOf(const char* text) {
  std::set<std::string> out;
  std::stringstream list(text);
  for (std::string s; std::getline(list, s, ',');) out.insert(s);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: drawing_figures FILE [--no-times] [--people A,B] [--leave-out A,B] "
                 "[--sizes 20,30,40,60] [--only KIND,...] [--misses N --svg FILE]\n");
    return 2;
  }
  bool withTimes = true;
  int misses = 0;
  std::set<std::string> people, leftOut, kinds;
  std::vector<double> sizes = {20, 30, 40, 60};
  std::string svg;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    const bool more = i + 1 < argc;
    if (option == "--no-times")
      withTimes = false;
    else if (option == "--people" && more)
      people = listOf(argv[++i]);
    else if (option == "--leave-out" && more)
      leftOut = listOf(argv[++i]);
    else if (option == "--only" && more)
      kinds = listOf(argv[++i]);
    else if (option == "--misses" && more)
      misses = std::atoi(argv[++i]);
    else if (option == "--svg" && more)
      svg = argv[++i];
    else if (option == "--sizes" && more) {
      sizes.clear();
      for (const std::string& s : listOf(argv[++i])) sizes.push_back(std::atof(s.c_str()));
      std::sort(sizes.begin(), sizes.end());
    } else {
      std::fprintf(stderr, "drawing_figures: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  std::vector<Gesture> gestures;
  std::string error;
  if (!recognise::readGesturesFile(argv[1], withTimes, gestures, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  bool timed = false;
  for (const Gesture& g : gestures)
    for (const Stroke& s : g.strokes)
      for (const Sample& p : s) timed = timed || std::isfinite(p.t);

  Tally total;
  std::map<std::string, Tally> byDevice, byKind, bySubject;
  std::map<double, Tally> bySize;
  std::map<double, std::map<std::string, Tally>> bySizeDevice, bySizeSubject;
  std::map<std::string, Boxes> boxes;
  // Pairs of lines, their ink's direction taken two ways: the chord from the stroke's first to its
  // last point, and the least-squares line of its ink without hooks. A pair whose ink lies near
  // an edge of the band falls in or out of it by the way taken, so both are shown.
  struct Apart {
    const char* how;
    Count kept;
    // The gestures whose pairs left the band, and which way: folded towards parallel, or opened
    // to square (a line turned onto the axis or square with another).
    std::map<std::string, int> outOfBand;
  } apart[] = {{"the chord from first to last point", {}, {}},
               {"a least-squares line, hooks left out", {}, {}}};
  int shown = 0;
  recognise::MissSheet sheet;
  for (size_t index = 0; index < gestures.size(); ++index) {
    const Gesture& g = gestures[index];
    if ((!people.empty() && !people.count(g.subject)) || leftOut.count(g.subject)) continue;
    if (!kinds.empty() && !kinds.count(g.kind)) continue;
    const Drawn d = drawAsOne(g);
    const Verdict v = recognise::judgeDrawing(g, d.paths);
    total.add(v);
    byDevice[g.device].add(v);
    byKind[g.kind].add(v);
    const std::string person = g.subject + " (" + g.device + ")";
    bySubject[person].add(v);
    if (!v.right() && shown < misses) {
      ++shown;
      std::fprintf(stderr, "miss: %s %s #%zu got %s worst %.3f\n", g.kind.c_str(),
                   g.subject.c_str(), index, v.kinds.c_str(), v.worst);
      sheet.add(g, v, index);
    }

    if (g.diagram && kBoxes.count(g.kind)) {
      Boxes& b = boxes[g.kind];
      ++b.symbols;
      b.fourLines.add(v.kinds == "llll");
      const auto sides = drawnLines(d.paths, v);
      if (v.kinds == "llll" && sides.size() == 4) {
        const BoxAngles a = boxAngles(sides);
        const bool parallel = a.parallel <= kExactDegrees;
        b.parallel.add(parallel);
        const bool square = g.kind != "rectangle" || a.square <= kExactDegrees;
        b.exact.add(parallel && square);
        b.worst.push_back(std::max(a.parallel, g.kind == "rectangle" ? a.square : 0.0));
        b.onePath.add(oneClosedPath(v));
        if (!(parallel && square) && v.right() && shown < misses) {
          ++shown;
          std::fprintf(
              stderr, "box: %s %s #%zu %.2f deg off parallel, %.2f off square, %zu paths\n",
              g.kind.c_str(), g.subject.c_str(), index, a.parallel, a.square, v.drawn.size());
          sheet.add(g, v, index);
        }
      }
    }

    // Pairs of strokes each added as one line, matched to the drawn line nearest their ink.
    if (!g.diagram) {
      const auto lines = drawnLines(d.paths, v);
      struct Single {
        double chord, fit, drawn;  // the ink's directions, the drawn line's (NaN: none)
      };
      std::vector<Single> single;
      for (size_t k = 0; k < g.strokes.size(); ++k) {
        const auto& prims = d.added[k].primitives;
        if (prims.size() != 1 || recognise::kindOf(prims[0]) != recognise::Kind::Line) continue;
        Polyline ink;
        for (const Sample& p : g.strokes[k]) ink.push_back({p.x, p.y});
        double nearest = std::numeric_limits<double>::infinity(), drawn = std::nan("");
        for (const auto& [a, b] : lines) {
          const double far = recognise::distanceToInk({a, b}, ink, recognise::kHookShare);
          if (far < nearest) nearest = far, drawn = lineAngle(a, b);
        }
        single.push_back({lineAngle(ink.front(), ink.back()), inkAngle(g.strokes[k]), drawn});
      }
      for (size_t i = 0; i < single.size(); ++i)
        for (size_t j = i + 1; j < single.size(); ++j)
          for (int how = 0; how < 2; ++how) {
            const double inkApart = how == 0 ? angleBetween(single[i].chord, single[j].chord)
                                             : angleBetween(single[i].fit, single[j].fit);
            if (inkApart < kApartLow || inkApart > kApartHigh) continue;
            const double drawnApart = angleBetween(single[i].drawn, single[j].drawn);
            const bool kept = drawnApart >= kKeptLow && drawnApart <= kKeptHigh;
            apart[how].kept.add(kept);
            if (kept) continue;
            ++apart[how].outOfBand[g.kind + (drawnApart > kKeptHigh ? " squared" : " folded")];
            if (how == 0 && v.right() && shown < misses) {  // a wrong one is on the sheet already
              ++shown;
              std::fprintf(stderr, "pair: %s %s #%zu ink %.1f deg apart, drawn %.1f\n",
                           g.kind.c_str(), g.subject.c_str(), index, inkApart, drawnApart);
              sheet.add(g, v, index);
            }
          }
    }

    if (!v.fixed) continue;
    for (double side : sizes) {
      const Gesture small = scaledTo(g, side);
      const Verdict s = recognise::judgeDrawing(small, drawAsOne(small).paths);
      bySize[side].add(s);
      bySizeDevice[side][g.device].add(s);
      bySizeSubject[side][person].add(s);
    }
  }

  std::printf("## %s\n\n", argv[1]);
  std::printf("Each gesture one drawing through the Drawing's defaults, %s; judged as a drawing.",
              timed ? "with the pen's times" : "without times");
  if (!people.empty() || !leftOut.empty()) {
    std::string which;
    for (const std::string& p : people.empty() ? leftOut : people) which += " " + p;
    std::printf(" %s:%s.", people.empty() ? "People left out" : "Only", which.c_str());
  }
  std::printf("\n\n| | fixed-form right | within bound |\n|---|---|---|\n");
  std::printf("| **all** | **%s** | %s |\n", total.fixed.text().c_str(),
              total.within.text().c_str());
  for (const auto& [device, t] : byDevice)
    std::printf("| %s | %s | %s |\n", device.c_str(), t.fixed.text().c_str(),
                t.within.text().c_str());

  std::printf("\n| gesture | fixed-form right | within bound | what the misses became |\n");
  std::printf("|---|---|---|---|\n");
  for (const auto& [kind, t] : byKind)
    std::printf("| %s | %s | %s | %s |\n", kind.c_str(), t.fixed.text().c_str(),
                t.within.text().c_str(), t.misses().c_str());

  std::printf("\n| person | fixed-form right | within bound |");
  for (const auto& [side, unused] : bySize) std::printf(" right at %.0f px |", side);
  std::printf("\n|---|---|---|");
  for (size_t i = 0; i < bySize.size(); ++i) std::printf("---|");
  std::printf("\n");
  std::vector<double> fixedShares, withinShares;
  std::map<double, std::vector<double>> sizeShares;
  for (const auto& [subject, t] : bySubject) {
    std::printf("| %s | %s | %s |", subject.c_str(), t.fixed.text().c_str(),
                t.within.text().c_str());
    for (auto& [side, people] : bySizeSubject) {
      const Count& c = people[subject].fixed;
      std::printf(" %s |", c.text().c_str());
      if (c.of) sizeShares[side].push_back(c.share());
    }
    std::printf("\n");
    if (t.fixed.of) fixedShares.push_back(t.fixed.share());
    withinShares.push_back(t.within.share());
  }
  auto spread = [](const char* what, std::vector<double> v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    std::printf("- %s across %zu people: lowest %.1f%%, median %.1f%%, highest %.1f%%\n", what,
                v.size(), 100 * v.front(), 100 * median(v), 100 * v.back());
  };
  std::printf("\n");
  spread("fixed-form right", fixedShares);
  spread("within bound", withinShares);
  for (const auto& [side, shares] : sizeShares) {
    char what[48];
    std::snprintf(what, sizeof what, "fixed-form right at %.0f px", side);
    spread(what, shares);
  }

  if (!bySize.empty()) {
    std::printf(
        "\nSmall symbols: the fixed-form gestures scaled so that their larger side is this many "
        "pixels, points rounded to whole pixels.\n\n| larger side | fixed-form right |");
    for (const auto& [device, t] : byDevice) std::printf(" %s |", device.c_str());
    std::printf("\n|---|---|");
    for (size_t i = 0; i < byDevice.size(); ++i) std::printf("---|");
    std::printf("\n");
    for (const auto& [side, t] : bySize) {
      std::printf("| %.0f px | %s |", side, t.fixed.text().c_str());
      for (const auto& [device, unused] : byDevice)
        std::printf(" %s |", bySizeDevice[side][device].fixed.text().c_str());
      std::printf("\n");
    }
  }

  if (!boxes.empty()) {
    std::printf(
        "\nBoxes that come out as four lines, and of those the ones whose opposite sides are "
        "parallel (a rectangle's corners also square) within %.2f degrees.\n\n"
        "| kind | four lines | parallel | parallel and square | one closed path | median "
        "largest angle off |\n|---|---|---|---|---|---|\n",
        kExactDegrees);
    for (const auto& [kind, b] : boxes)
      std::printf("| %s | %s | %s | %s | %s | %.3f deg |\n", kind.c_str(),
                  b.fourLines.text().c_str(), b.parallel.text().c_str(),
                  kind == "rectangle" ? b.exact.text().c_str() : "-", b.onePath.text().c_str(),
                  median(b.worst));
  }

  if (apart[0].kept.of || apart[1].kept.of) {
    std::printf(
        "\nPairs of strokes of one gesture, each added as one line, whose ink lies %.0f-%.0f "
        "degrees apart, drawn %.0f-%.0f degrees apart:\n\n| the ink's direction | kept apart | the "
        "others |\n|---|---|---|\n",
        kApartLow, kApartHigh, kKeptLow, kKeptHigh);
    for (const Apart& a : apart) {
      std::string where;
      for (const auto& [kind, n] : a.outOfBand)
        where += (where.empty() ? "" : ", ") + kind + " " + std::to_string(n);
      std::printf("| %s | %s | %s |\n", a.how, a.kept.text().c_str(), where.c_str());
    }
  }

  std::printf(
      "\n(l: line, a: arc, r: circle or ellipse, c: free curve, sorted over the whole drawing; "
      "far: the right kinds drawn beyond the bound)\n");
  if (!svg.empty() && !sheet.write(svg)) {
    std::fprintf(stderr, "%s: cannot be written\n", svg.c_str());
    return 1;
  }
  return 0;
}
