// What the ranking of readings learns from: every gesture of a labelled gestures file, and for each
// of its strokes every reading the recogniser considers, with its measures (Ranking.h), the kinds
// it draws as the judge's letters, how far its drawn path lies from the stroke's ink (a share of
// the gesture's size, as the judge measures it) and whether the hand-set rules chose it. One JSON
// object per gesture and line, for scripts/train-ranking.py:
//
//   {"kind", "subject", "device", "strokes": [[{"letters", "deviation", "hand", "features"}, ...]]}
//
//   reading_features FILE [--no-times]
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "GestureJudge.h"
#include "Ranking.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reading_features FILE [--no-times]\n");
    return 2;
  }
  const bool withTimes = !(argc > 2 && std::string(argv[2]) == "--no-times");
  std::vector<recognise::Gesture> gestures;
  std::string error;
  if (!recognise::readGesturesFile(argv[1], withTimes, gestures, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  for (const recognise::Gesture& g : gestures) {
    nlohmann::json strokes = nlohmann::json::array();
    for (size_t k = 0; k < g.strokes.size(); ++k) {
      nlohmann::json readings = nlohmann::json::array();
      for (const recognise::Considered& c : recognise::considerStroke(g.strokes[k])) {
        const zek::Stroke shape = recognise::valueOf(c.reading.shape);
        const double deviation = recognise::strokeDeviation(g, k, shape);
        readings.push_back({{"letters", recognise::formLetters(shape)},
                            {"deviation", std::isfinite(deviation) ? deviation : 1e9},
                            {"hand", c.handSet},
                            {"features", c.features}});
      }
      strokes.push_back(std::move(readings));
    }
    const nlohmann::json line = {{"kind", g.kind},
                                 {"subject", g.subject},
                                 {"device", g.device},
                                 {"strokes", std::move(strokes)}};
    std::printf("%s\n", line.dump().c_str());
  }
  return 0;
}
