// The learned score of a reading, and the names the training script and its report use.
#include "Ranking.h"

#include "RankingWeights.h"

namespace recognise {

static_assert(sizeof(kRankingWeights) / sizeof(kRankingWeights[0]) == kFeatures,
              "the weights were learned for these features");

const char* familyName(Family family) {
  static const char* const kNames[] = {"lines", "mixed", "round", "arc", "curve"};
  return family < Family::kCount ? kNames[size_t(family)] : "";
}

const char* measureName(Measure measure) {
  static const char* const kNames[] = {
      "bias",    "stray_in", "stray_out", "rms_in", "unexplained", "pieces", "cost",   "closed",
      "corners", "curly",    "aspect",    "sweep",  "log_size",    "timed",  "origin", "strict"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == kMeasures, "a name for every measure");
  return measure < kMeasures ? kNames[measure] : "";
}

double score(const Features& features) {
  double sum = 0;
  for (size_t k = 0; k < kFeatures; ++k) sum += kRankingWeights[k] * features[k];
  return sum;
}

}  // namespace recognise
