// Judged gestures drawn side by side in one SVG (MissSheet.h).
#include "MissSheet.h"

#include <algorithm>
#include <cstdio>

namespace recognise {
namespace {

// Each gesture gets a square cell of kCell pixels, padded by kMargin, with a strip of kLabel
// pixels at its top for the label line.
constexpr double kCell = 220, kMargin = 15, kLabel = 20;
constexpr int kColumns = 8;
const char* const kColours[] = {"#d62728", "#1f77b4", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"};

}  // namespace

void MissSheet::add(const Gesture& g, const Verdict& o, size_t index) {
  // Cells fill row by row, kColumns to a row: the tenth gesture added (count_ 9) goes to column 1
  // of row 1, its corner at (220, 220).
  const double cx = kCell * double(count_ % kColumns), cy = kCell * double(count_ / kColumns);
  ++count_;
  // Only the ink sets this box, so drawn paths that stray past the ink can run outside the cell.
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (const Stroke& s : g.strokes)
    for (const Sample& p : s)
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y),
      y1 = std::max(y1, p.y);
  // The ink's longer side fills the cell's inner 170 pixels (220 − 30 − 20) with its proportions
  // kept; the floor of 1 keeps a single point from dividing by zero.
  const double scale = (kCell - 2 * kMargin - kLabel) / std::max({x1 - x0, y1 - y0, 1.0});
  auto place = [&](double x, double y) {
    return Vec2{cx + kMargin + (x - x0) * scale, cy + kMargin + kLabel + (y - y0) * scale};
  };
  auto at = [&](double x, double y) {
    const Vec2 q = place(x, y);
    char text[48];
    std::snprintf(text, sizeof text, "%.1f,%.1f ", q.x, q.y);
    return std::string(text);
  };
  char label[200];
  std::snprintf(label, sizeof label,
                "<text x='%.0f' y='%.0f' font-size='11'>#%zu %s %s: %s</text>\n", cx + 4, cy + 12,
                index, g.kind.c_str(), g.subject.c_str(), o.kinds.c_str());
  body_ += label;
  for (const Stroke& s : g.strokes) {
    body_ += "<polyline fill='none' stroke='#bbb' stroke-width='5' points='";
    for (const Sample& p : s) body_ += at(p.x, p.y);
    body_ += "'/>\n";
    // An empty stroke still adds an empty polyline, but it has no first point to mark.
    if (s.empty()) continue;
    const Vec2 first = place(s[0].x, s[0].y);
    char dot[96];
    std::snprintf(dot, sizeof dot, "<circle r='3' fill='#888' cx='%.1f' cy='%.1f'/>\n", first.x,
                  first.y);
    body_ += dot;
  }
  int colour = 0;
  for (const auto& stroke : o.drawn)
    for (const auto& piece : stroke) {
      body_ += std::string("<polyline fill='none' stroke-width='1.5' stroke='") +
               kColours[colour++ % 6] + "' points='";
      for (const Vec2& q : piece) body_ += at(q.x, q.y);
      body_ += "'/>\n";
    }
}

bool MissSheet::write(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f,
               "<svg xmlns='http://www.w3.org/2000/svg' width='%.0f' height='%.0f'>\n"
               "<rect width='100%%' height='100%%' fill='white'/>\n%s</svg>\n",
               kCell * kColumns, kCell * double((count_ + kColumns - 1) / kColumns), body_.c_str());
  // Closing flushes the buffered text, so a failed flush also returns false.
  return std::fclose(f) == 0;
}

}  // namespace recognise
