// The learned score of a reading, and the names the training script and its report use.
#include "Ranking.h"

#include "RankingModel.h"

namespace recognise {

static_assert(kRankingMeasures == kMeasures, "the model was learned on these measures");

const char* familyName(Family family) {
  static const char* const kNames[] = {"lines", "mixed", "round", "arc", "curve"};
  return family < Family::kCount ? kNames[size_t(family)] : "";
}

const char* measureName(Measure measure) {
  static const char* const kNames[] = {
      "family",  "stray_in", "stray_out", "rms_in", "unexplained", "pieces", "cost",   "closed",
      "corners", "curly",    "aspect",    "sweep",  "log_size",    "timed",  "origin", "strict"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == kMeasures, "a name for every measure");
  return measure < kMeasures ? kNames[measure] : "";
}

double score(const Features& features) {
  double sum = 0;
  for (const int root : kRankingTrees) {
    int at = root;
    // The trees were grown on single-precision measures: compared as they were learned.
    while (kRankingNodes[at].feature >= 0)
      at = static_cast<float>(features[size_t(kRankingNodes[at].feature)]) <=
                   kRankingNodes[at].threshold
               ? kRankingNodes[at].left
               : kRankingNodes[at].right;
    sum += kRankingNodes[at].value;
  }
  return sum;
}

}  // namespace recognise
