#include "ViewGeometry.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int kClassNameBuffer = 256;
constexpr int kClassNameCount = kClassNameBuffer - 1;

bool isDocumentView(HWND window) {
  char wndClassName[kClassNameBuffer];
  int length = GetClassNameA(window, wndClassName, kClassNameCount);
  return length > 0 && static_cast<size_t>(length) == std::strlen(kDocumentViewClass) &&
         std::memcmp(wndClassName, kDocumentViewClass, static_cast<size_t>(length)) == 0;
}

// Differences of screen coordinates, kept inside 32 bits whatever the rectangle says.
int32_t clampToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

HWND findDocumentWindow() {
  HWND foreground = GetForegroundWindow();
  if (foreground == nullptr) return nullptr;
  return findDocumentView(foreground);
}

// Breadth first: a generation is every child of the previous one, parents in the order they were
// found and each parent's children from the first. The lists grow as needed: a generation may hold
// any number of windows, and each is compared before anything of the next generation.
HWND findDocumentView(HWND start) {
  if (start == nullptr) return nullptr;
  std::vector<HWND> parents{start};
  std::vector<HWND> children;
  for (int generation = 1; generation <= kSearchGenerations; ++generation) {
    children.clear();
    for (HWND parent : parents) {
      for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
           child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
        if (isDocumentView(child)) return child;
      }
    }
    if (children.empty()) return nullptr;
    parents.swap(children);
  }
  return nullptr;
}

void getViewportInfo(zek::ViewportInfo& vi) {
  RECT window_rect = kNoWindowRect;
  HWND view = findDocumentWindow();
  RECT read{};
  if (view != nullptr && GetWindowRect(view, &read)) window_rect = read;
  vi.x = window_rect.left;
  vi.y = window_rect.top;
  vi.width = clampToInt32(int64_t{window_rect.right} - window_rect.left);
  vi.height = clampToInt32(int64_t{window_rect.bottom} - window_rect.top - kViewportHeightTrim);
}

// The view is sampled at three pixels; the fourth reference point lies above the origin at the
// model length that 100 pixels have along x, so the fit also scales z by the view's scale. The
// fitted matrix maps view pixels (y down) onto model space (y up); m11 is then negated so that the
// sketch application sees y growing the same way in both. The art builder undoes the mirror.
zek::ModelSpaceInfo computeViewportMapping(const host::DocumentViewSuite& views) {
  const zek::Point drav_point[4] = {zek::Point(0, 0, 0), zek::Point(100, 0, 0),
                                    zek::Point(0, 100, 0), zek::Point(0, 0, 100)};
  zek::Point ai_point[4];

  host::ViewHandle currentview = nullptr;
  views.getNthView(0, &currentview);
  for (int i = 0; i < 3; ++i) {
    host::ViewPoint viewport_point{static_cast<int32_t>(drav_point[i].x),
                                   static_cast<int32_t>(drav_point[i].y)};
    host::ModelPoint model_space_point{0.0f, 0.0f};
    views.viewToModel(currentview, &viewport_point, &model_space_point);
    ai_point[i] = zek::Point(model_space_point.h, model_space_point.v, 0.0);
  }
  ai_point[3] = zek::Point(ai_point[0].x, ai_point[0].y, ai_point[1].x - ai_point[0].x);

  zek::ModelSpaceInfo mi = zek::fitAffine(drav_point, ai_point);
  mi.viewportToModel.m[1][1] *= -1.0;
  return mi;
}

// The unit grid is one subdivision of the document grid: u = spacing / subdivisions, computed in
// 32-bit float as the host keeps it. A grid that gives no positive, finite unit (no subdivisions,
// a negative count, a spacing of zero, below or beyond float range) would send the sketch
// application a degenerate or infinite grid: the defaults are sent instead.
void computeGridMapping(const host::GridSuite& grids, zek::ModelSpaceInfo& mi) {
  host::GridSettings grid_setting{};
  grids.getSettings(&grid_setting);
  if (grid_setting.subdivisions < 1) {
    computeDefaultGridMapping(mi);
    return;
  }
  const float u = grid_setting.spacing / static_cast<float>(grid_setting.subdivisions);
  if (!std::isfinite(u) || !(u > 0.0f)) {
    computeDefaultGridMapping(mi);
    return;
  }
  mi.derivationalScaleFactor = grid_setting.subdivisions;
  mi.unitGridToModel = zek::Matrix4();
  for (int d = 0; d < 3; ++d) mi.unitGridToModel.m[d][d] = u;
}

void computeDefaultGridMapping(zek::ModelSpaceInfo& mi) {
  mi.derivationalScaleFactor = kDefaultScaleFactor;
  mi.unitGridToModel = zek::Matrix4();
  for (int d = 0; d < 3; ++d) mi.unitGridToModel.m[d][d] = kDefaultUnitSpacing;
}
