// People's gestures read from their files, and each judged as a person would judge what came of
// it (GestureJudge.h).
#include "GestureJudge.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Ink.h"
#include "PluginDrawing.h"

namespace recognise {
namespace {

// What a person expects each gesture to become: the kinds of all its strokes together, as
// sorted letters (l: line, a: arc, r: round, c: free curve). Gestures not listed have no fixed
// form.
const std::map<std::string, std::vector<std::string>> kCleanForms = {
    {"triangle", {"lll"}},
    {"rectangle", {"llll"}},
    {"star", {"lllll"}},
    {"caret", {"ll"}},
    {"v", {"ll"}},
    {"check", {"ll", "al"}},
    {"x", {"lll"}},
    {"delete_mark", {"lll"}},
    {"left_sq_bracket", {"lll"}},
    {"right_sq_bracket", {"lll"}},
    {"arrow", {"llll"}},
    {"circle", {"r", "a"}},
    {"line", {"l"}},
    {"T", {"ll"}},
    {"X", {"ll"}},
    {"H", {"lll"}},
    {"I", {"lll"}},
    {"N", {"lll"}},
    {"asterisk", {"lll"}},
    {"arrowhead", {"lll"}},
    {"five_point_star", {"lllll"}},
    {"six_point_star", {"llllll"}},
    {"D", {"al"}},
    {"P", {"al"}},
    {"null", {"lr"}},
};

// Flowchart symbols, judged as drawings: a box is four lines however many strokes drew it, and a
// terminator a round or a stadium (two sides and two ends). An arrow has no fixed form.
const std::map<std::string, std::vector<std::string>> kDiagramForms = {
    {"rectangle", {"llll"}}, {"diamond", {"llll"}},         {"parallelogram", {"llll"}},
    {"circle", {"r"}},       {"terminator", {"r", "aall"}},
};

// Kinds that only flowcharts have: a document holding one is of flowchart symbols.
const char* const kOnlyDiagrams[] = {"diamond", "parallelogram", "terminator"};

// The gesture's clean forms, or nothing for a free one.
const std::vector<std::string>* cleanForms(const Gesture& g) {
  const auto& table = g.diagram ? kDiagramForms : kCleanForms;
  const auto form = table.find(g.kind);
  return form == table.end() ? nullptr : &form->second;
}

char letter(Kind kind) {
  switch (kind) {
    case Kind::Line:
      return 'l';
    case Kind::CircularArc:
    case Kind::EllipticArc:
      return 'a';
    case Kind::Circle:
    case Kind::Ellipse:
      return 'r';
    case Kind::OpenCurve:
    case Kind::ClosedCurve:
      return 'c';
  }
  return '?';
}

}  // namespace

bool readGestures(const std::string& text, bool withTimes, std::vector<Gesture>& gestures,
                  std::string& error) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("gestures") ||
      !json["gestures"].is_array()) {
    error = "not a gestures document";
    return false;
  }
  const double kNoTime = std::numeric_limits<double>::quiet_NaN();
  try {
    for (const auto& g : json["gestures"]) {
      Gesture gesture{g.at("kind"), g.at("subject"), g.value("device", "?"), {}};
      for (const auto& s : g.at("strokes")) {
        Stroke stroke;
        for (const auto& p : s)
          stroke.push_back({p.at(0).get<double>(), p.at(1).get<double>(),
                            withTimes && p.size() > 2 ? p.at(2).get<double>() : kNoTime});
        gesture.strokes.push_back(std::move(stroke));
      }
      gestures.push_back(std::move(gesture));
    }
  } catch (const nlohmann::json::exception& e) {
    error = e.what();
    return false;
  }
  const bool diagrams = std::any_of(gestures.begin(), gestures.end(), [](const Gesture& g) {
    return std::find(std::begin(kOnlyDiagrams), std::end(kOnlyDiagrams), g.kind) !=
           std::end(kOnlyDiagrams);
  });
  for (Gesture& g : gestures) g.diagram = diagrams;
  return true;
}

bool readGesturesFile(const std::string& path, bool withTimes, std::vector<Gesture>& gestures,
                      std::string& error) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    error = "cannot be read";
    return false;
  }
  return readGestures(text.str(), withTimes, gestures, error);
}

namespace {

std::vector<Vec2> inkPoints(const Stroke& stroke) {
  std::vector<Vec2> ink;
  for (const Sample& p : stroke) ink.push_back({p.x, p.y});
  return ink;
}

std::vector<Vec2> joined(const std::vector<std::vector<Vec2>>& pieces) {
  std::vector<Vec2> path;
  for (const auto& piece : pieces) path.insert(path.end(), piece.begin(), piece.end());
  return path;
}

// How far a path lies from its own stroke's ink (pixels); a path that is nothing lies within
// `bound` of a dot (ink that stays within the bound of where it began), which is no shape whatever
// the gesture, and infinitely far from anything longer.
double ownDeviation(const std::vector<Vec2>& path, const std::vector<Vec2>& ink, double bound) {
  if (!path.empty()) return distanceToInk(path, ink, kHookShare);
  double extent = 0;
  for (const Vec2& q : ink) extent = std::max(extent, std::hypot(q.x - ink[0].x, q.y - ink[0].y));
  return extent > bound ? std::numeric_limits<double>::infinity() : 0;
}

// Sorted letters of all the shapes' primitives together, "-" for nothing.
std::string sortedLetters(const zek::Strokes& shapes) {
  std::string letters;
  for (const zek::Stroke& shape : shapes) letters += formLetters(shape);
  std::sort(letters.begin(), letters.end());
  return letters.empty() ? "-" : letters;
}

bool isFormOf(const std::vector<std::string>* forms, const std::string& letters) {
  return !forms || std::find(forms->begin(), forms->end(), letters) != forms->end();
}

}  // namespace

bool hasFixedForm(const Gesture& g) {
  return cleanForms(g) != nullptr;
}

double gestureSize(const Gesture& g) {
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (const Stroke& s : g.strokes) {
    for (const Sample& p : s)
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y),
      y1 = std::max(y1, p.y);
  }
  return std::hypot(x1 - x0, y1 - y0);
}

double strokeDeviation(const Gesture& g, size_t stroke, const zek::Stroke& shape) {
  const double size = gestureSize(g);
  const auto drawn = drawnByPlugin({shape});
  if (drawn.empty()) return std::numeric_limits<double>::infinity();
  const double bound = (hasFixedForm(g) ? kFixedBound : kFreeBound) * size;
  return ownDeviation(joined(drawn[0]), inkPoints(g.strokes[stroke]), bound) / size;
}

std::string formLetters(const zek::Stroke& shape) {
  std::string letters;
  for (const auto& p : shape.primitives) letters += letter(kindOf(p));
  return letters;
}

Verdict judgeGesture(const Gesture& g, const zek::Strokes& shapes, InkOf inkOf) {
  Verdict out;
  std::vector<std::vector<Vec2>> inks;
  for (const Stroke& s : g.strokes) inks.push_back(inkPoints(s));
  const double size = gestureSize(g);
  const auto* forms = cleanForms(g);
  out.fixed = forms != nullptr;
  const double bound = (out.fixed ? kFixedBound : kFreeBound) * size;
  out.kinds = sortedLetters(shapes);
  out.kindsRight = isFormOf(forms, out.kinds);

  out.drawn = drawnByPlugin(shapes);
  const auto& drawn = out.drawn;
  out.withinBound = drawn.size() == shapes.size();
  for (size_t k = 0; k < shapes.size() && out.withinBound; ++k) {
    const std::vector<Vec2>& ink = inks[k];
    const std::vector<Vec2> path = joined(drawn[k]);
    double d = ownDeviation(path, ink, bound);
    if (path.empty()) {
      if (d > bound) out.withinBound = false, out.worst = 1;
      continue;
    }
    if (inkOf == InkOf::kWholeGesture) {
      d = inkToPath(ink, path, kHookShare);
      for (const Vec2& q : path) {
        double nearest = std::numeric_limits<double>::infinity();
        for (const std::vector<Vec2>& stroke : inks)
          nearest = std::min(nearest, distanceToPolyline(q, stroke));
        d = std::max(d, nearest);
      }
    }
    out.worst = std::max(out.worst, d / size);
    if (d > bound) out.withinBound = false;
  }
  return out;
}

Verdict judgeDrawing(const Gesture& g, const zek::Strokes& paths) {
  Verdict out;
  zek::Strokes shown;
  for (const zek::Stroke& path : paths)
    if (!path.primitives.empty()) shown.push_back(path);
  const double size = gestureSize(g);
  const auto* forms = cleanForms(g);
  out.fixed = forms != nullptr;
  const double bound = (out.fixed ? kFixedBound : kFreeBound) * size;
  out.kinds = sortedLetters(shown);
  out.kindsRight = isFormOf(forms, out.kinds);

  out.drawn = drawnByPlugin(shown);
  if (out.drawn.size() != shown.size()) {  // the plug-in refused the reply
    out.worst = std::numeric_limits<double>::infinity();
    return out;
  }
  // Both directions measured against everything at once: the inks and drawn pieces are built
  // first, since each distance keeps a reference to its polyline.
  std::vector<std::vector<Vec2>> inks;
  for (const Stroke& s : g.strokes)
    if (!s.empty()) inks.push_back(inkPoints(s));
  std::vector<const std::vector<Vec2>*> pieces;
  for (const auto& path : out.drawn)
    for (const auto& piece : path)
      if (!piece.empty()) pieces.push_back(&piece);
  std::vector<PolylineDistance> toInk, toDrawn;
  for (const auto& ink : inks) toInk.emplace_back(ink);
  for (const auto* piece : pieces) toDrawn.emplace_back(*piece);

  double worst = 0;
  for (const auto* piece : pieces)
    for (const Vec2& q : *piece) {
      double nearest = std::numeric_limits<double>::infinity();
      for (const PolylineDistance& d : toInk) nearest = std::min(nearest, d(q));
      worst = std::max(worst, nearest);
    }
  for (const auto& ink : inks) {
    double extent = 0;
    for (const Vec2& q : ink) extent = std::max(extent, std::hypot(q.x - ink[0].x, q.y - ink[0].y));
    if (extent <= bound) continue;  // a dot, which may be drawn as nothing
    // The first and last kHookShare of the stroke's length are hooks that a reading may drop.
    const double length = lengthOf(ink, 0, ink.size() - 1);
    double walked = 0;
    for (size_t i = 0; i < ink.size(); ++i) {
      if (i > 0) walked += std::hypot(ink[i].x - ink[i - 1].x, ink[i].y - ink[i - 1].y);
      if (walked < kHookShare * length || walked > (1 - kHookShare) * length) continue;
      double nearest = std::numeric_limits<double>::infinity();
      for (const PolylineDistance& d : toDrawn) nearest = std::min(nearest, d(ink[i]));
      worst = std::max(worst, nearest);
    }
  }
  out.worst = size > 0 ? worst / size : 0;
  out.withinBound = worst <= bound;
  return out;
}

}  // namespace recognise
