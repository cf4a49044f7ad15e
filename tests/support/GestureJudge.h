// Gestures that people drew, judged as a person would judge what the recogniser made of them.
// A gesture of fixed form (a triangle, an H) must come out as its clean form: the primitive kinds
// of all its strokes together, in any order. Every stroke's drawn path must lie close to its ink:
// within a tenth of the gesture's size for a fixed form, a twentieth for a free one, measured as
// the symmetric Hausdorff distance with the first and last 3% of the ink's length excused as
// hooks. The path is what the plug-in draws (PluginDrawing.h).
//
// A flowchart symbol is judged as a drawing (judgeDrawing): what all its strokes became together,
// strokes that meet end to end merged into one path or not, so that a rectangle drawn in three
// strokes is right as four lines; every drawn point within the bound of some of its ink, and
// every ink point near some drawn path.
#pragma once

#include <string>
#include <vector>

#include "Recogniser.h"

namespace recognise {

inline constexpr double kFixedBound = 0.10;  // of the gesture's size, for gestures of fixed form
inline constexpr double kFreeBound = 0.05;   // for the others
inline constexpr double kHookShare = 0.03;   // of the ink's length, excused at either end

struct Gesture {
  std::string kind, subject, device;
  std::vector<Stroke> strokes;
  // A flowchart symbol: its kind's clean form is the diagrams' (a flowchart's arrow has none, a
  // pen gesture's arrow is four lines).
  bool diagram = false;
};

// Reads {"gestures": [{"kind", "subject", "device", "strokes": [[[x, y, t], ...], ...]}, ...]};
// without times when `withTimes` is false. A document that holds a kind only flowcharts have (a
// diamond, a parallelogram, a terminator) is of flowchart symbols, every gesture in it. False with
// a one-line reason when it is not such a document.
bool readGestures(const std::string& text, bool withTimes, std::vector<Gesture>& gestures,
                  std::string& error);
// The same from the file at `path` ("cannot be read" when it cannot).
bool readGesturesFile(const std::string& path, bool withTimes, std::vector<Gesture>& gestures,
                      std::string& error);

struct Verdict {
  bool fixed = false;        // the gesture has a clean form
  bool kindsRight = false;   // ... and came out as it (always true for free forms)
  bool withinBound = false;  // every stroke drawn close to its ink
  std::string kinds;         // what came out, as sorted letters: l line, a arc, r round, c curve
  double worst = 0;          // the largest stroke distance, a share of the gesture's size
  std::vector<std::vector<std::vector<Vec2>>> drawn;  // per stroke (or path), per primitive
  bool right() const { return kindsRight && withinBound; }
};

// How a drawn path is held to the ink: to its own stroke's both ways, or, for a gesture drawn as
// one snapped drawing, each drawn point to any of the gesture's ink (an end snapped onto another
// stroke lies where the person meant it, on that stroke, not where their own ink stopped short
// or ran past), and the stroke's ink still to its own path.
enum class InkOf { kOwnStroke, kWholeGesture };

// Whether the gesture's kind has a clean form in its set.
bool hasFixedForm(const Gesture& gesture);

// The diagonal of the gesture's bounding box (pixels): what the bounds are shares of.
double gestureSize(const Gesture& gesture);

// How far one stroke's drawn shape lies from that stroke's ink, as a share of the gesture's size
// (what judgeGesture holds each stroke to); infinite where the plug-in would refuse it.
double strokeDeviation(const Gesture& gesture, size_t stroke, const zek::Stroke& shape);

// The kinds of the shape's primitives as judgeGesture's letters (l, a, r, c), in order.
std::string formLetters(const zek::Stroke& shape);

// `shapes` holds what became of each of the gesture's strokes, in order.
Verdict judgeGesture(const Gesture& gesture, const zek::Strokes& shapes,
                     InkOf inkOf = InkOf::kOwnStroke);

// The gesture judged as one drawing: `paths` is everything its strokes became together, in any
// number (strokes merged into one path, or one stroke drawn as two); empty ones are left out. The
// kinds of all their primitives together must be the clean form; every drawn point must lie
// within the bound of some of the gesture's ink, and every point of every stroke's ink (its hooks
// excused) within the bound of some drawn path. A stroke whose ink stays within the bound of
// where it began (a dot) may be drawn as nothing.
Verdict judgeDrawing(const Gesture& gesture, const zek::Strokes& paths);

}  // namespace recognise
