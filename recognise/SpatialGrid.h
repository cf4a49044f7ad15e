// Boxes indexed by a hashed grid at many cell sizes, so that it needs no extent and no item is
// listed in more than four cells: cells at level L are `cell` 2^L wide, and an item goes to the
// finest level whose cells are at least as wide as its box, where its box meets at most 2 x 2 of
// them. A query visits, at each level that holds items, the cells its box meets; where its box
// meets more cells there than the grid holds in all, it looks at the grid's cells instead, so a
// query costs at most its own extent in cells or the grid's size, whichever is less.
//
// An item wider than the coarsest cells (coarsestCell()) or whose box is not finite is kept on one
// list that every query visits: a guard for coordinates near the doubles' limits, which the
// drawing's pieces never reach from strokes within the sketch pad's bounds (Drawing.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Geometry.h"

namespace recognise {

class SpatialGrid {
 public:
  static constexpr int kLevels = 40;

  explicit SpatialGrid(double cell) : cell_(cell) {}

  void insert(uint64_t item, const Box& box);
  // Takes out an item inserted with this box.
  void remove(uint64_t item, const Box& box);

  // Every item listed in a cell that meets the box, each once, in increasing order.
  void query(const Box& box, std::vector<uint64_t>& items) const;

  // The widest box that the grid lists cell by cell.
  double coarsestCell() const;
  // How many items are kept on the list that every query visits.
  size_t everywhere() const { return everywhere_.size(); }

 private:
  struct Range {
    int64_t x0, x1, y0, y1;
  };
  int levelOf(const Box& box) const;
  Range range(const Box& box, int level) const;
  int64_t index(double v, int level) const;
  static uint64_t key(int level, int64_t ix, int64_t iy);

  double cell_;
  std::unordered_map<uint64_t, std::vector<uint64_t>> cells_;
  std::array<size_t, kLevels> perLevel_{};  // items listed at each level
  std::vector<uint64_t> everywhere_;
};

}  // namespace recognise
