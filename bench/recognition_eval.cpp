// The recogniser judged on labelled gestures that people drew: a gestures file in the form
// {"gestures": [{"kind", "subject", "device", "speed", "strokes": [[[x, y, t], ...], ...]}, ...]}.
// Each gesture of fixed form must come out as its clean form (the primitive kinds of all its
// strokes together, in any order) with every stroke's drawn path within 10% of the gesture's size
// of its ink; a gesture of free form only within 5%. The path is what the plug-in draws: the
// sketch document through the peer's mapping and the plug-in's reader and conic conversion.
//
//   recognition_eval FILE [--no-times] [--snap [--own-ink]] [--tuned-on SUBJECT,...] [--misses N]
//   [--svg FILE]
//
// --no-times drops every time; --snap draws each gesture as one drawing, its strokes snapped and
// tidied as the drawing's defaults do (Drawing.h), and holds each drawn point to any of the
// gesture's ink (a snapped end lies on the stroke it meets; InkOf in GestureJudge.h), or to its
// own stroke's with --own-ink; --tuned-on names the people the tolerances were
// set on, so that the people it leaves out give the figure on hands the tuning never saw; --misses
// lists the first N wrong gestures of the people tuned on on stderr, and --svg draws them (ink in
// grey, each primitive in colour).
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

#include "Drawing.h"
#include "GestureJudge.h"
#include "MissSheet.h"
#include "Recogniser.h"

namespace {

using recognise::Gesture;
using recognise::Sample;
using recognise::Stroke;
using recognise::Vec2;
using recognise::Verdict;

struct Tally {
  int fixed = 0, fixedRight = 0, all = 0, within = 0;
  void add(const Verdict& o) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: recognition_eval FILE [--no-times] [--tuned-on SUBJECT,...] "
                 "[--misses N]\n");
    return 2;
  }
  bool withTimes = true, showAll = false, snap = false, ownInk = false;
  int misses = 0;
  std::set<std::string> tunedOn;
  std::string svg, only;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--no-times") withTimes = false;
    if (option == "--all") showAll = true;
    if (option == "--snap") snap = true;
    if (option == "--own-ink") ownInk = true;
    if (option == "--misses" && i + 1 < argc) misses = std::atoi(argv[++i]);
    if (option == "--svg" && i + 1 < argc) svg = argv[++i];
    if (option == "--only" && i + 1 < argc) only = argv[++i];
    if (option == "--tuned-on" && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      for (std::string s; std::getline(list, s, ',');) tunedOn.insert(s);
    }
  }
  std::vector<Gesture> gestures;
  std::string error;
  if (!recognise::readGesturesFile(argv[1], withTimes, gestures, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }

  Tally total, heldOut, tuned;
  std::map<std::string, Tally> byKind, bySubject, byDevice;
  std::map<std::string, std::map<std::string, int>> confusion;
  int shown = 0;
  recognise::MissSheet sheet;
  for (const Gesture& g : gestures) {
    if (!only.empty() && g.kind != only) continue;
    zek::Strokes shapes;
    recognise::Drawing drawing;
    for (const recognise::Stroke& s : g.strokes)
      if (snap)
        drawing.add(s);
      else
        shapes.push_back(recognise::recogniseStroke(s));
    if (snap) shapes = drawing.shapes();
    const Verdict o = recognise::judgeGesture(
        g, shapes,
        snap && !ownInk ? recognise::InkOf::kWholeGesture : recognise::InkOf::kOwnStroke);
    total.add(o);
    (tunedOn.count(g.subject) ? tuned : heldOut).add(o);
    byKind[g.kind].add(o);
    bySubject[g.subject + " (" + g.device + ")"].add(o);
    byDevice[g.device].add(o);
    if (o.fixed) ++confusion[g.kind][o.kindsRight ? (o.withinBound ? "right" : "far") : o.kinds];
    // Only the people tuned on are looked at closely, so that the others stay unseen.
    const bool seen = tunedOn.empty() || tunedOn.count(g.subject);
    if (seen && (showAll || !o.kindsRight || !o.withinBound) && shown < misses) {
      ++shown;
      std::fprintf(stderr, "miss: %s %s #%zu got %s worst %.3f\n", g.kind.c_str(),
                   g.subject.c_str(), static_cast<size_t>(&g - gestures.data()), o.kinds.c_str(),
                   o.worst);
      sheet.add(g, o, static_cast<size_t>(&g - gestures.data()));
    }
  }

  std::printf("## %s%s%s\n\n", argv[1], withTimes ? "" : " (times removed)",
              snap ? " (each gesture one drawing, snapped)" : "");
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
