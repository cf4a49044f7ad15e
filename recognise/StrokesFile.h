// The strokes file that drav-recognise reads and the sketch page sends:
// {"strokes": [[[x, y, t], ...], ...]}, t in milliseconds and optional ([x, y]).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "Recogniser.h"

namespace recognise {

// A file's strokes, held compactly while the rest of the file is read: a point's coordinates in
// 16 bytes, its time in 8 more only in a stroke that has times, 4 bytes a stroke, all in blocks
// that are filled and never copied to grow. The smallest point a file can hold ("[0,0],") is 6
// bytes and a timed one 8, so the store stays under 3 times the file, and one block of each.
class StrokeStore {
 public:
  StrokeStore();
  ~StrokeStore();
  StrokeStore(const StrokeStore&) = delete;
  StrokeStore& operator=(const StrokeStore&) = delete;

  size_t strokes() const { return strokeCount_; }
  size_t points() const { return pointCount_; }

  // Building, a stroke at a time: t is NaN when the point has none.
  void beginStroke();
  void add(double x, double y, double t, bool timed);
  // False when the stroke has more points than a stroke record counts.
  bool endStroke();

  // The next stroke, in file order, whole in `stroke`; false when every stroke has been taken.
  // The blocks of strokes taken are released as it goes, so that a stroke's copy and the store
  // are not held together for long.
  bool take(Stroke& stroke);

 private:
  template <typename T>
  class Blocks;

  std::unique_ptr<Blocks<Vec2>> coordinates_;
  std::unique_ptr<Blocks<double>> times_;
  std::unique_ptr<Blocks<uint32_t>> records_;  // a stroke's point count, and whether it is timed
  size_t strokeCount_ = 0, pointCount_ = 0;
  size_t open_ = 0;  // points of the stroke being built
  bool openTimed_ = false;
  size_t taken_ = 0;
};

// Reads the whole document from `in` into `store`, as it streams: no document tree is built.
// False with a one-line reason when it is not such a document. A number that is not finite
// (null, as a browser writes NaN and Infinity, or beyond the range of a double) makes its sample
// unusable, so that its stroke gives an empty shape; it is not a malformed file.
bool readStrokes(std::istream& in, StrokeStore& store, std::string& error);

// The same from text, each stroke a vector of its own.
bool readStrokes(const std::string& text, std::vector<Stroke>& strokes, std::string& error);

}  // namespace recognise
