// The order of a stroke's readings: every reading the recogniser considers is measured (how far it
// strays from its ink and its ink from it, what it costs to say, its corners, sweep and roundness),
// and a model learned from people's labelled strokes (scripts/train-ranking.py, the model in
// RankingModel.h) scores it; the readings are offered best first.
//
// The model is a hundred small regression trees (gradient boosting), so that each family of
// reading weighs the measures its own way (a stray that condemns a chain of lines is a free
// curve's usual) and a test a reading passed counts as much as it should: scoring a reading is a
// few hundred comparisons.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "Recogniser.h"

namespace recognise {

// What a reading is: a chain of lines (one line too), a chain with arcs, a closed circle or
// ellipse, one open arc of the whole stroke, or the free curve that follows the ink.
enum class Family : size_t { kLines, kMixed, kRound, kArc, kCurve, kCount };

// The measures of a reading, in the stroke's own frame (its size is 1).
enum Measure : size_t {
  kFamily,       // the Family, as a number
  kStrayIn,      // the farthest ink from the reading
  kStrayOut,     // the farthest point of the reading from the ink
  kRmsIn,        // the ink's root mean square distance from the reading
  kUnexplained,  // the share of the ink the reading leaves out (hooks, a lead-in)
  kPieces,       // primitives, or cubics of a free curve
  kCost,         // what it costs to say (the segmenter's prices)
  kClosed,       // 1 when the stroke closes on itself
  kCorners,      // where its primitives meet turning sharply
  kCurly,        // 1 for a chain that a curly stroke makes of itself (a brace, a pigtail)
  kAspect,       // a conic's minor over major radius; 0 for the others
  kSweep,        // a conic's sweep in turns; 0 for the others
  kLogSize,      // log10 of the stroke's size in pixels
  kTimed,        // 1 when the pen's times were usable
  kOrigin,       // how it was proposed (Origin in Recogniser.cpp)
  kStrict,       // 1 when it passed its kind's own test, not only proposed
  kMeasures
};

using Features = std::array<double, kMeasures>;

const char* familyName(Family family);
const char* measureName(Measure measure);

// The learned score: higher is likelier what the person meant.
double score(const Features& features);

// A reading as considered, with its measures, and whether the hand-set rules that the learned
// order replaced would have chosen it (to measure one against the other, never to score).
struct Considered {
  Reading reading;
  Features features{};
  bool handSet = false;
};

// Every distinct reading of the stroke, best first (readings() without them measured).
std::vector<Considered> considerStroke(const Stroke& stroke);

}  // namespace recognise
