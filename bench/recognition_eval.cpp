// The recogniser judged on labelled gestures that people drew: a gestures file in the form
// {"gestures": [{"kind", "subject", "device", "speed", "strokes": [[[x, y, t], ...], ...]}, ...]}.
// Each gesture of fixed form must come out as its clean form (the primitive kinds of all its
// strokes together, in any order) with every stroke's drawn path within 10% of the gesture's size
// of its ink; a gesture of free form only within 5%. The path is what the plug-in draws: the
// sketch document through the peer's mapping and the plug-in's reader and conic conversion.
//
//   recognition_eval FILE [--no-times] [--tuned-on SUBJECT,...] [--misses N] [--svg FILE]
//
// --no-times drops every time; --tuned-on names the people the tolerances were set on, so that
// the people it leaves out give the figure on hands the tuning never saw; --misses lists the
// first N wrong gestures on stderr, and --svg draws them (ink in grey, each primitive in colour).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PluginDrawing.h"
#include "Recogniser.h"

namespace {

using recognise::Kind;
using recognise::Sample;
using recognise::Shape;
using recognise::Stroke;
using recognise::Vec2;

constexpr double kFixedBound = 0.10;  // of the gesture's size, for gestures of fixed form
constexpr double kFreeBound = 0.05;   // for the others
constexpr double kHookShare = 0.03;   // of the ink's length, excused at either end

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

double segmentDistance(Vec2 q, Vec2 a, Vec2 b) {
  const double dx = b.x - a.x, dy = b.y - a.y, dd = dx * dx + dy * dy;
  const double t = dd > 0 ? std::clamp(((q.x - a.x) * dx + (q.y - a.y) * dy) / dd, 0.0, 1.0) : 0.0;
  return std::hypot(a.x + t * dx - q.x, a.y + t * dy - q.y);
}

double polylineDistance(Vec2 q, const std::vector<Vec2>& line) {
  if (line.size() == 1) return std::hypot(q.x - line[0].x, q.y - line[0].y);
  double best = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i + 1 < line.size(); ++i)
    best = std::min(best, segmentDistance(q, line[i], line[i + 1]));
  return best;
}

// The symmetric Hausdorff distance between the drawn path and the ink, leaving the ink's first
// and last kHookShare of its length out of the ink-to-path direction.
double inkDistance(const std::vector<Vec2>& path, const std::vector<Vec2>& ink) {
  double worst = 0;
  for (const Vec2& q : path) worst = std::max(worst, polylineDistance(q, ink));
  double length = 0;
  for (size_t i = 1; i < ink.size(); ++i)
    length += std::hypot(ink[i].x - ink[i - 1].x, ink[i].y - ink[i - 1].y);
  double walked = 0;
  for (size_t i = 0; i < ink.size(); ++i) {
    if (i > 0) walked += std::hypot(ink[i].x - ink[i - 1].x, ink[i].y - ink[i - 1].y);
    if (walked < kHookShare * length || walked > (1 - kHookShare) * length) continue;
    worst = std::max(worst, polylineDistance(ink[i], path));
  }
  return worst;
}

struct Gesture {
  std::string kind, subject, device;
  std::vector<Stroke> strokes;
};

std::vector<Gesture> readGestures(const char* path, bool withTimes) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  const nlohmann::json json = nlohmann::json::parse(in);
  std::vector<Gesture> gestures;
  const double kNoTime = std::numeric_limits<double>::quiet_NaN();
  for (const auto& g : json.at("gestures")) {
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
  return gestures;
}

struct Outcome {
  std::vector<std::vector<std::vector<Vec2>>> drawn;
  bool fixed = false;
  bool kindsRight = false;
  bool withinBound = false;
  std::string got;
  double worst = 0;  // the largest stroke distance, as a share of the size
};

Outcome judge(const Gesture& g) {
  Outcome out;
  std::vector<Shape> shapes;
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (const Stroke& s : g.strokes) {
    shapes.push_back(recognise::recogniseStroke(s));
    for (const Sample& p : s)
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y),
      y1 = std::max(y1, p.y);
  }
  const double size = std::hypot(x1 - x0, y1 - y0);
  const auto form = kCleanForms.find(g.kind);
  out.fixed = form != kCleanForms.end();
  const double bound = (out.fixed ? kFixedBound : kFreeBound) * size;

  std::string letters;
  for (const Shape& shape : shapes)
    for (const auto& p : shape.primitives) letters += letter(p.kind);
  std::sort(letters.begin(), letters.end());
  out.got = letters.empty() ? "-" : letters;
  out.kindsRight = !out.fixed || std::find(form->second.begin(), form->second.end(), letters) !=
                                     form->second.end();

  out.drawn = recognise::drawnByPlugin(shapes);
  const auto& drawn = out.drawn;
  out.withinBound = drawn.size() == shapes.size();
  for (size_t k = 0; k < shapes.size() && out.withinBound; ++k) {
    std::vector<Vec2> ink, path;
    for (const Sample& p : g.strokes[k]) ink.push_back({p.x, p.y});
    for (const auto& piece : drawn[k]) path.insert(path.end(), piece.begin(), piece.end());
    if (path.empty()) {
      // A dot may be drawn as nothing in a gesture of free form.
      double extent = 0;
      for (const Vec2& q : ink)
        extent = std::max(extent, std::hypot(q.x - ink[0].x, q.y - ink[0].y));
      if (out.fixed || extent > bound) out.withinBound = false, out.worst = 1;
      continue;
    }
    const double d = inkDistance(path, ink);
    out.worst = std::max(out.worst, d / size);
    if (d > bound) out.withinBound = false;
  }
  return out;
}

struct Tally {
  int fixed = 0, fixedRight = 0, all = 0, within = 0;
  void add(const Outcome& o) {
    ++all;
    within += o.withinBound;
    if (o.fixed) {
      ++fixed;
      fixedRight += o.kindsRight && o.withinBound;
    }
  }
  std::string fixedText() const {
    if (!fixed) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f%% (%d/%d)", 100.0 * fixedRight / fixed, fixedRight,
                  fixed);
    return text;
  }
  std::string withinText() const {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * within / all);
    return text;
  }
};

// A grid of gestures: the ink in grey under what the plug-in draws, one colour per primitive.
class MissSheet {
 public:
  void add(const Gesture& g, const Outcome& o, size_t index) {
    constexpr double kCell = 220, kMargin = 15;
    constexpr int kColumns = 8;
    const double cx = kCell * double(count_ % kColumns), cy = kCell * double(count_ / kColumns);
    ++count_;
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (const Stroke& s : g.strokes)
      for (const Sample& p : s)
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y),
        y1 = std::max(y1, p.y);
    const double scale = (kCell - 2 * kMargin - 20) / std::max({x1 - x0, y1 - y0, 1.0});
    auto at = [&](double x, double y) {
      char text[48];
      std::snprintf(text, sizeof text, "%.1f,%.1f ", cx + kMargin + (x - x0) * scale,
                    cy + kMargin + 20 + (y - y0) * scale);
      return std::string(text);
    };
    char label[160];
    std::snprintf(label, sizeof label,
                  "<text x='%.0f' y='%.0f' font-size='11'>#%zu %s %s: %s</text>\n", cx + 4, cy + 12,
                  index, g.kind.c_str(), g.subject.c_str(), o.got.c_str());
    body_ += label;
    for (const Stroke& s : g.strokes) {
      body_ += "<polyline fill='none' stroke='#bbb' stroke-width='5' points='";
      for (const Sample& p : s) body_ += at(p.x, p.y);
      body_ += "'/>\n";
      if (!s.empty())
        body_ += "<circle r='3' fill='#888' cx='" +
                 at(s[0].x, s[0].y).substr(0, at(s[0].x, s[0].y).find(',')) + "' cy='" +
                 std::to_string(cy + kMargin + 20 + (s[0].y - y0) * scale) + "'/>\n";
    }
    static const char* kColours[] = {"#d62728", "#1f77b4", "#2ca02c",
                                     "#9467bd", "#ff7f0e", "#8c564b"};
    int colour = 0;
    for (const auto& stroke : o.drawn)
      for (const auto& piece : stroke) {
        body_ += std::string("<polyline fill='none' stroke-width='1.5' stroke='") +
                 kColours[colour++ % 6] + "' points='";
        for (const Vec2& q : piece) body_ += at(q.x, q.y);
        body_ += "'/>\n";
      }
  }
  void write(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    std::fprintf(f,
                 "<svg xmlns='http://www.w3.org/2000/svg' width='1760' height='%d'>\n"
                 "<rect width='100%%' height='100%%' fill='white'/>\n%s</svg>\n",
                 220 * ((count_ + 7) / 8), body_.c_str());
    std::fclose(f);
  }

 private:
  int count_ = 0;
  std::string body_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: recognition_eval FILE [--no-times] [--tuned-on SUBJECT,...] "
                 "[--misses N]\n");
    return 2;
  }
  bool withTimes = true;
  int misses = 0;
  std::set<std::string> tunedOn;
  std::string svg, only;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--no-times") withTimes = false;
    if (option == "--misses" && i + 1 < argc) misses = std::atoi(argv[++i]);
    if (option == "--svg" && i + 1 < argc) svg = argv[++i];
    if (option == "--only" && i + 1 < argc) only = argv[++i];
    if (option == "--tuned-on" && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      for (std::string s; std::getline(list, s, ',');) tunedOn.insert(s);
    }
  }
  const std::vector<Gesture> gestures = readGestures(argv[1], withTimes);

  Tally total, heldOut, tuned;
  std::map<std::string, Tally> byKind, bySubject, byDevice;
  std::map<std::string, std::map<std::string, int>> confusion;
  int shown = 0;
  MissSheet sheet;
  for (const Gesture& g : gestures) {
    if (!only.empty() && g.kind != only) continue;
    const Outcome o = judge(g);
    total.add(o);
    (tunedOn.count(g.subject) ? tuned : heldOut).add(o);
    byKind[g.kind].add(o);
    bySubject[g.subject + " (" + g.device + ")"].add(o);
    byDevice[g.device].add(o);
    if (o.fixed) ++confusion[g.kind][o.kindsRight ? (o.withinBound ? "right" : "far") : o.got];
    if ((!o.kindsRight || !o.withinBound) && shown < misses) {
      ++shown;
      std::fprintf(stderr, "miss: %s %s #%zu got %s worst %.3f\n", g.kind.c_str(),
                   g.subject.c_str(), static_cast<size_t>(&g - gestures.data()), o.got.c_str(),
                   o.worst);
      sheet.add(g, o, static_cast<size_t>(&g - gestures.data()));
    }
  }

  std::printf("## %s%s\n\n", argv[1], withTimes ? "" : " (times removed)");
  std::printf("| | fixed-form right | within bound |\n|---|---|---|\n");
  std::printf("| **all** | **%s** | %s |\n", total.fixedText().c_str(), total.withinText().c_str());
  if (!tunedOn.empty()) {
    std::printf("| people tuned on | %s | %s |\n", tuned.fixedText().c_str(),
                tuned.withinText().c_str());
    std::printf("| people left out | %s | %s |\n", heldOut.fixedText().c_str(),
                heldOut.withinText().c_str());
  }
  for (const auto& [device, t] : byDevice)
    std::printf("| %s | %s | %s |\n", device.c_str(), t.fixedText().c_str(),
                t.withinText().c_str());
  for (const auto& [subject, t] : bySubject)
    std::printf("| %s%s | %s | %s |\n", subject.c_str(),
                tunedOn.count(subject.substr(0, subject.find(' '))) ? " (tuned on)" : "",
                t.fixedText().c_str(), t.withinText().c_str());
  std::printf("\n| gesture | fixed-form right | within bound | what the misses became |\n");
  std::printf("|---|---|---|---|\n");
  for (const auto& [kind, t] : byKind) {
    std::string became;
    for (const auto& [what, n] : confusion[kind])
      if (what != "right") became += (became.empty() ? "" : ", ") + what + " " + std::to_string(n);
    std::printf("| %s | %s | %s | %s |\n", kind.c_str(), t.fixedText().c_str(),
                t.withinText().c_str(), became.c_str());
  }
  if (!svg.empty()) sheet.write(svg);
  std::printf(
      "\n(l: line, a: arc, r: circle or ellipse, c: free curve; far: the right kinds "
      "drawn beyond the bound)\n");
  return 0;
}
