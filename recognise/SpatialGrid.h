// A uniform grid over the plane, hashed so that it needs no extent: each item is listed in the
// cells it covers, and a query visits only the cells of a box. Items that would cover too many
// cells (a stroke of millions of pixels) are kept on one list that every query visits.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Geometry.h"

namespace recognise {

class SpatialGrid {
 public:
  explicit SpatialGrid(double cell) : cell_(cell) {}

  // The cells within `margin` of a polyline, or of a box.
  std::vector<uint64_t> cellsAlong(const std::vector<Vec2>& polyline, double margin) const;
  std::vector<uint64_t> cellsOfBox(Vec2 low, Vec2 high) const;

  // An item listed in the given cells (as cellsAlong or cellsOfBox give them; empty: too many).
  void insert(uint64_t item, std::vector<uint64_t> cells);
  void remove(uint64_t item);

  // Every item listed in a cell that meets the box, each once, in no particular order.
  void query(Vec2 low, Vec2 high, std::vector<uint64_t>& items) const;
  // Every item listed in a cell within `margin` of the polyline.
  void queryAlong(const std::vector<Vec2>& polyline, double margin,
                  std::vector<uint64_t>& items) const;

 private:
  void gather(const std::vector<uint64_t>& cells, std::vector<uint64_t>& items) const;
  uint64_t key(int64_t ix, int64_t iy) const;
  int64_t index(double v) const;

  double cell_;
  std::unordered_map<uint64_t, std::vector<uint64_t>> cells_;
  std::unordered_map<uint64_t, std::vector<uint64_t>> itemCells_;
  std::vector<uint64_t> everywhere_;
};

}  // namespace recognise
