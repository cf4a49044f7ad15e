#include "SpatialGrid.h"

#include <algorithm>
#include <cmath>

namespace recognise {
namespace {

// An item covering more cells than this goes on the list every query visits: listing it cell
// by cell would cost more than checking it each time.
constexpr double kMostCells = 4096;
// Cell indices are clamped to 31 bits each way, so that a key holds both.
constexpr int64_t kMostIndex = (int64_t{1} << 30) - 1;

void sortUnique(std::vector<uint64_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

int64_t SpatialGrid::index(double v) const {
  const double i = std::floor(v / cell_);
  if (!(i > -double(kMostIndex))) return -kMostIndex;
  if (!(i < double(kMostIndex))) return kMostIndex;
  return static_cast<int64_t>(i);
}

uint64_t SpatialGrid::key(int64_t ix, int64_t iy) const {
  return (static_cast<uint64_t>(ix + kMostIndex) << 32) | static_cast<uint64_t>(iy + kMostIndex);
}

std::vector<uint64_t> SpatialGrid::cellsOfBox(Vec2 low, Vec2 high) const {
  const int64_t x0 = index(low.x), x1 = index(high.x), y0 = index(low.y), y1 = index(high.y);
  if (double(x1 - x0 + 1) * double(y1 - y0 + 1) > kMostCells) return {};
  std::vector<uint64_t> out;
  for (int64_t ix = x0; ix <= x1; ++ix)
    for (int64_t iy = y0; iy <= y1; ++iy) out.push_back(key(ix, iy));
  return out;
}

// Each piece of the polyline is walked in steps of half a cell, and the cells within `margin`
// of every step are listed: a point of the piece lies within a quarter cell of a step.
std::vector<uint64_t> SpatialGrid::cellsAlong(const std::vector<Vec2>& polyline,
                                              double margin) const {
  std::vector<uint64_t> out;
  const double step = cell_ / 2, reach = margin + step / 2;
  double steps = 0;
  for (size_t i = 1; i < polyline.size(); ++i)
    steps += std::ceil(distance(polyline[i - 1], polyline[i]) / step);
  const double perStep = std::pow(std::ceil(2 * reach / cell_) + 1, 2);
  if (!(steps * perStep <= kMostCells)) return {};
  auto cover = [&](Vec2 q) {
    for (uint64_t k : cellsOfBox({q.x - reach, q.y - reach}, {q.x + reach, q.y + reach}))
      out.push_back(k);
  };
  if (polyline.size() == 1) cover(polyline[0]);
  for (size_t i = 1; i < polyline.size(); ++i) {
    const Vec2 a = polyline[i - 1], b = polyline[i];
    const int n = std::max(1, static_cast<int>(std::ceil(distance(a, b) / step)));
    for (int k = i == 1 ? 0 : 1; k <= n; ++k) cover(a + (double(k) / n) * (b - a));
  }
  sortUnique(out);
  if (double(out.size()) > kMostCells) return {};
  return out;
}

void SpatialGrid::insert(uint64_t item, std::vector<uint64_t> cells) {
  remove(item);
  if (cells.empty()) {
    everywhere_.push_back(item);
  } else {
    for (uint64_t c : cells) cells_[c].push_back(item);
  }
  itemCells_[item] = std::move(cells);
}

void SpatialGrid::remove(uint64_t item) {
  const auto found = itemCells_.find(item);
  if (found == itemCells_.end()) return;
  auto drop = [item](std::vector<uint64_t>& list) {
    const auto at = std::find(list.begin(), list.end(), item);
    if (at != list.end()) {
      *at = list.back();
      list.pop_back();
    }
  };
  if (found->second.empty()) drop(everywhere_);
  for (uint64_t c : found->second) {
    const auto cell = cells_.find(c);
    if (cell == cells_.end()) continue;
    drop(cell->second);
    if (cell->second.empty()) cells_.erase(cell);
  }
  itemCells_.erase(found);
}

void SpatialGrid::gather(const std::vector<uint64_t>& cells, std::vector<uint64_t>& items) const {
  items = everywhere_;
  if (cells.empty()) {
    // More cells than are worth visiting: every listed item.
    for (const auto& [item, listed] : itemCells_)
      if (!listed.empty()) items.push_back(item);
  } else {
    for (uint64_t c : cells) {
      const auto cell = cells_.find(c);
      if (cell != cells_.end()) items.insert(items.end(), cell->second.begin(), cell->second.end());
    }
  }
  sortUnique(items);
}

void SpatialGrid::query(Vec2 low, Vec2 high, std::vector<uint64_t>& items) const {
  gather(cellsOfBox(low, high), items);
}

void SpatialGrid::queryAlong(const std::vector<Vec2>& polyline, double margin,
                             std::vector<uint64_t>& items) const {
  if (polyline.empty()) {
    items.clear();
    return;
  }
  gather(cellsAlong(polyline, margin), items);
}

}  // namespace recognise
