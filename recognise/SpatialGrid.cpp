/*
 * Keeps items in a hash map from packed (level, cell) keys to item lists. insert picks a box's
 * level with levelOf and lists the item in every cell its range covers, and remove finds those
 * same cells again from the same box. query gathers lists either from its own cell ranges or from
 * a scan of the stored cells, whichever touches fewer. perLevel_ lets query skip empty levels, and
 * everywhere_ holds boxes that get no level.
 */
#include "SpatialGrid.h"

#include <algorithm>
#include <cmath>

namespace recognise {
namespace {

// Cell indices are clamped to 29 bits each way, so that a key holds both and the level; a box
// beyond them shares the edge cells, which only adds items to a query.
constexpr int64_t kMostIndex = (int64_t{1} << 28) - 1;
constexpr int kIndexBits = 29;

void sortUnique(std::vector<uint64_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

bool finite(const Box& b) {
  return std::isfinite(b.low.x) && std::isfinite(b.low.y) && std::isfinite(b.high.x) &&
         std::isfinite(b.high.y);
}

}  // namespace

double SpatialGrid::coarsestCell() const {
  return std::ldexp(cell_, kLevels - 1);
}

int64_t SpatialGrid::index(double v, int level) const {
  const double i = std::floor(v / std::ldexp(cell_, level));
  // The comparisons are negated so that a NaN quotient also falls to a clamp, here the low one.
  if (!(i > -double(kMostIndex))) return -kMostIndex;
  if (!(i < double(kMostIndex))) return kMostIndex;
  return static_cast<int64_t>(i);
}

// Offsetting by kMostIndex maps [-kMostIndex, kMostIndex] to [0, 2^29 - 2], within 29 bits. The
// level, below 40, sits above bit 58, so the three fields never overlap.
uint64_t SpatialGrid::key(int level, int64_t ix, int64_t iy) {
  return (static_cast<uint64_t>(level) << (2 * kIndexBits)) |
         (static_cast<uint64_t>(ix + kMostIndex) << kIndexBits) |
         static_cast<uint64_t>(iy + kMostIndex);
}

int SpatialGrid::levelOf(const Box& box) const {
  const double side = std::max(box.high.x - box.low.x, box.high.y - box.low.y);
  if (!finite(box) || !(side <= coarsestCell())) return -1;
  int level = 0;
  while (std::ldexp(cell_, level) < side) ++level;
  return level;
}

SpatialGrid::Range SpatialGrid::range(const Box& box, int level) const {
  return {index(box.low.x, level), index(box.high.x, level), index(box.low.y, level),
          index(box.high.y, level)};
}

void SpatialGrid::insert(uint64_t item, const Box& box) {
  const int level = levelOf(box);
  if (level < 0) {
    everywhere_.push_back(item);
    return;
  }
  const Range r = range(box, level);
  for (int64_t ix = r.x0; ix <= r.x1; ++ix)
    for (int64_t iy = r.y0; iy <= r.y1; ++iy) cells_[key(level, ix, iy)].push_back(item);
  ++perLevel_[size_t(level)];
}

void SpatialGrid::remove(uint64_t item, const Box& box) {
  auto drop = [item](std::vector<uint64_t>& list) {
    const auto at = std::find(list.begin(), list.end(), item);
    if (at == list.end()) return false;
    *at = list.back();
    list.pop_back();
    return true;
  };
  const int level = levelOf(box);
  if (level < 0) {
    drop(everywhere_);
    return;
  }
  const Range r = range(box, level);
  bool found = false;
  for (int64_t ix = r.x0; ix <= r.x1; ++ix) {
    for (int64_t iy = r.y0; iy <= r.y1; ++iy) {
      const auto cell = cells_.find(key(level, ix, iy));
      if (cell == cells_.end()) continue;
      found = drop(cell->second) || found;
      // Erasing emptied cells keeps cells_.size() equal to the number of occupied cells, which
      // query compares its cell count against.
      if (cell->second.empty()) cells_.erase(cell);
    }
  }
  // The count drops once per item, not once per cell it was listed in.
  if (found) --perLevel_[size_t(level)];
}

void SpatialGrid::query(const Box& box, std::vector<uint64_t>& items) const {
  items = everywhere_;
  std::array<Range, kLevels> ranges;
  ranges.fill({1, 0, 1, 0});  // empty
  double cells = 0;
  for (int level = 0; level < kLevels; ++level) {
    if (perLevel_[size_t(level)] == 0) continue;
    const Range& r = ranges[size_t(level)] = range(box, level);
    // Summed as doubles, since a clamped range can reach about 2^29 cells per axis.
    cells += (double(r.x1 - r.x0) + 1) * (double(r.y1 - r.y0) + 1);
  }
  auto take = [&items](const std::vector<uint64_t>& listed) {
    items.insert(items.end(), listed.begin(), listed.end());
  };
  if (cells > double(cells_.size())) {
    // A box that meets more cells than the grid holds: the grid's own cells that it meets.
    const uint64_t mask = (uint64_t{1} << kIndexBits) - 1;
    for (const auto& [k, listed] : cells_) {
      // Levels skipped above keep the empty range {1, 0, 1, 0}, so their cells never match.
      const Range& r = ranges[size_t(k >> (2 * kIndexBits))];
      const int64_t ix = int64_t((k >> kIndexBits) & mask) - kMostIndex;
      const int64_t iy = int64_t(k & mask) - kMostIndex;
      if (ix >= r.x0 && ix <= r.x1 && iy >= r.y0 && iy <= r.y1) take(listed);
    }
  } else {
    for (int level = 0; level < kLevels; ++level) {
      if (perLevel_[size_t(level)] == 0) continue;
      const Range& r = ranges[size_t(level)];
      for (int64_t ix = r.x0; ix <= r.x1; ++ix) {
        for (int64_t iy = r.y0; iy <= r.y1; ++iy) {
          const auto cell = cells_.find(key(level, ix, iy));
          if (cell != cells_.end()) take(cell->second);
        }
      }
    }
  }
  // An item listed in several of the met cells is gathered once per cell.
  sortUnique(items);
}

}  // namespace recognise
