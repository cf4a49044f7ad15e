// What the ranking of readings learns from: every gesture of a labelled gestures file, and for each
// of its strokes every reading the recogniser considers, with its measures (Ranking.h), the kinds
// it draws as the judge's letters, how far its drawn path lies from the stroke's ink (a share of
// the gesture's size, as the judge measures it) and whether the hand-set rules chose it. One JSON
// object per gesture and line, for scripts/train-ranking.py:
//
//   {"kind", "subject", "device", "strokes": [[{"letters", "deviation", "hand", "features"}, ...]]}
//
//   reading_features FILE [--no-times]
//   reading_features --generated N
//
// --generated writes N strokes of each of the stroke generator's figures instead (seeded), as
// gestures of subject "generator" whose kind is "generated"; a reading's deviation is then 0
// where it is what the figure should become and 1e9 where it is not.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "GestureJudge.h"
#include "Ranking.h"
#include "StrokeGenerator.h"

namespace {

template <class DeviationOf>
nlohmann::json readingsJson(const recognise::Stroke& stroke, const DeviationOf& deviationOf) {
  nlohmann::json readings = nlohmann::json::array();
  for (const recognise::Considered& c : recognise::considerStroke(stroke)) {
    const zek::Stroke shape = recognise::valueOf(c.reading.shape);
    const double deviation = deviationOf(shape);
    readings.push_back({{"letters", recognise::formLetters(shape)},
                        {"deviation", std::isfinite(deviation) ? deviation : 1e9},
                        {"hand", c.handSet},
                        {"features", c.features}});
  }
  return readings;
}

int generated(int count) {
  std::mt19937 random(7);
  for (recognise::Figure figure : recognise::allFigures())
    for (int k = 0; k < count; ++k) {
      const recognise::GeneratedStroke g = recognise::generateStroke(figure, random);
      auto deviation = [&](const zek::Stroke& shape) {
        return recognise::recognisedCorrectly(shape, g) ? 0.0 : 1e9;
      };
      const nlohmann::json line = {
          {"kind", "generated"},
          {"subject", "generator"},
          {"device", recognise::figureName(figure)},
          {"strokes", nlohmann::json::array({readingsJson(g.stroke, deviation)})}};
      std::printf("%s\n", line.dump().c_str());
    }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reading_features FILE [--no-times] | --generated N\n");
    return 2;
  }
  if (std::string(argv[1]) == "--generated" && argc > 2) return generated(std::atoi(argv[2]));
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
      auto deviation = [&](const zek::Stroke& shape) {
        return recognise::strokeDeviation(g, k, shape);
      };
      strokes.push_back(readingsJson(g.strokes[k], deviation));
    }
    const nlohmann::json line = {{"kind", g.kind},
                                 {"subject", g.subject},
                                 {"device", g.device},
                                 {"strokes", std::move(strokes)}};
    std::printf("%s\n", line.dump().c_str());
  }
  return 0;
}
