// Finding the document view window, and the view and grid mappings.
#include "ViewGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

#include "FakeHost.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Window discovery over the stand-in's window tree.

class WindowSearchTest : public ::testing::Test {
 protected:
  // Each test starts and ends with an empty window tree, so windows made by one test cannot be
  // found by the next.
  void SetUp() override { winshim::reset(); }
  void TearDown() override { winshim::reset(); }

  // Makes a window of class `cls` with the given rectangle under `parent`; a null parent makes a
  // top-level window.
  static HWND make(HWND parent, const char* cls, int x = 0, int y = 0, int w = 10, int h = 10) {
    return CreateWindowExA(0, cls, "", 0, x, y, w, h, parent, nullptr, nullptr, nullptr);
  }
  // Children in Windows order (first child first): a new window goes on top, so the last one
  // made is the first child.
  static std::vector<HWND> children(HWND parent, std::initializer_list<const char*> classes) {
    // Classes are made from the last one back, so the first listed is made last, goes on top and
    // becomes the first child, while `made[i]` still follows list order. For example, {"Ruler",
    // "OWL.Document", "OWL.Document"} yields Ruler, then the two documents, as children in that
    // order.
    std::vector<HWND> made(classes.size());
    size_t i = classes.size();
    for (auto it = classes.end(); it != classes.begin();) made[--i] = make(parent, *--it);
    return made;
  }
  // findDocumentWindow searches below the foreground window, so every test that expects a match
  // makes its top window through this helper.
  static HWND foreground(const char* cls = kMainWindowClass) {
    HWND top = make(nullptr, cls, 0, 0, 1200, 900);
    SetForegroundWindow(top);
    return top;
  }
  // A chain of `depth` windows below `start`; the last is of class `last`.
  static HWND chain(HWND start, int depth, const char* last) {
    // Makes `depth - 1` "Pane" windows, each under the one before, then the `last` window, which
    // lands `depth` generations below `start`.
    HWND at = start;
    for (int g = 1; g < depth; ++g) at = make(at, "Pane");
    return make(at, last);
  }
};

// The search goes generation by generation, so the generation-2 match in the second branch beats
// the generation-3 match in the first.
TEST_F(WindowSearchTest, ShallowerGenerationWinsOverEarlierBranch) {
  HWND top = foreground();
  std::vector<HWND> gen1 = children(top, {"Pane", "Pane"});
  chain(gen1[0], 2, "OWL.Document");             // generation 3, in the first branch
  HWND shallow = make(gen1[1], "OWL.Document");  // generation 2, in the second
  EXPECT_EQ(findDocumentWindow(), shallow);
}

// In generation 2, gen1[0]'s children come before gen1[1]'s child. Among gen1[0]'s children, the
// Ruler is skipped and the first OWL.Document, underFirst[1], wins.
TEST_F(WindowSearchTest, WithinAGenerationParentOrderThenSiblingOrder) {
  HWND top = foreground();
  std::vector<HWND> gen1 = children(top, {"Pane", "Pane"});
  children(gen1[1], {"OWL.Document"});
  std::vector<HWND> underFirst = children(gen1[0], {"Ruler", "OWL.Document", "OWL.Document"});
  EXPECT_EQ(findDocumentView(top), underFirst[1]);
}

TEST_F(WindowSearchTest, OnlyTheExactClassNameMatches) {
  // Each class name differs from "OWL.Document" by a suffix, by case, by a missing letter or by a
  // trailing space; none of them may match.
  for (const char* cls : {"OWL.DocumentWindow", "owl.document", "OWL.Documen", "OWL.Document "}) {
    SCOPED_TRACE(cls);
    winshim::reset();
    HWND top = foreground();
    make(top, cls);
    EXPECT_EQ(findDocumentWindow(), nullptr);
  }
}

// The start window itself has the searched class but is never returned; only its descendants are.
TEST_F(WindowSearchTest, StartWindowIsNotACandidate) {
  HWND top = foreground("OWL.Document");
  EXPECT_EQ(findDocumentView(top), nullptr);
  HWND below = make(top, "OWL.Document");
  EXPECT_EQ(findDocumentView(top), below);
}

// A match 21 generations down is found, while one 22 generations down is not.
TEST_F(WindowSearchTest, SearchReachesTwentyOneGenerations) {
  HWND top = foreground();
  HWND deepest = chain(top, 21, "OWL.Document");
  EXPECT_EQ(findDocumentWindow(), deepest);

  winshim::reset();
  top = foreground();
  chain(top, 22, "OWL.Document");
  EXPECT_EQ(findDocumentWindow(), nullptr);
}

TEST_F(WindowSearchTest, GenerationsWiderThan256AreSearchedInOrder) {
  HWND top = foreground();
  std::vector<HWND> gen1(300);
  // Filling from the back makes gen1[0] the first child and gen1[299] the last.
  for (size_t i = gen1.size(); i-- > 0;) gen1[i] = make(top, "Pane");
  // Generation 2: the one under parent 280 comes before the one under parent 290, although
  // parent 290's was made first.
  HWND later = make(gen1[290], "OWL.Document");
  HWND expected = make(gen1[280], "OWL.Document");
  EXPECT_EQ(findDocumentWindow(), expected);
  // Once the earlier match is destroyed, the search falls through to the match under parent 290.
  DestroyWindow(expected);
  EXPECT_EQ(findDocumentWindow(), later);
}

TEST_F(WindowSearchTest, LastWindowOfAWideGenerationComesBeforeTheNextGeneration) {
  HWND top = foreground();
  // This window is the last of 301 siblings in generation 1, yet it still comes before the
  // generation-2 match under the first sibling.
  HWND lastOfFirst = make(top, "OWL.Document");  // made first, so the last sibling
  HWND firstPane = nullptr;
  for (int i = 0; i < 300; ++i) firstPane = make(top, "Pane");
  make(firstPane, "OWL.Document");  // generation 2, under the first sibling
  EXPECT_EQ(findDocumentWindow(), lastOfFirst);
}

TEST_F(WindowSearchTest, NoForegroundWindowFindsNothing) {
  // A matching tree under a top-level window of the main class gives nothing unless that window is
  // in the foreground.
  make(make(nullptr, kMainWindowClass), "OWL.Document");
  EXPECT_EQ(findDocumentWindow(), nullptr);
}

struct ViewportCase {
  const char* name;
  bool withView;
  int x, y, width, height;
  zek::ViewportInfo expected;
};

TEST_F(WindowSearchTest, ViewportFromTheViewWindowRectangle) {
  // The width and position come through unchanged, but the height loses 15 pixels: 600 gives 585,
  // 115 gives 100 and 16 gives 1. With no view window, the result is {0, 0, 16, 1}.
  const ViewportCase cases[] = {
      {"800x600 at (100,50)", true, 100, 50, 800, 600, {100, 50, 800, 585}},
      {"16 pixels high", true, 300, 200, 640, 16, {300, 200, 640, 1}},
      {"left of and above the screen", true, -8, -20, 100, 115, {-8, -20, 100, 100}},
      {"no view window", false, 0, 0, 0, 0, {0, 0, 16, 1}},
  };
  for (const ViewportCase& c : cases) {
    SCOPED_TRACE(c.name);
    winshim::reset();
    HWND top = foreground();
    // The "OWL.DocumentWindow" frame does not match itself, so only the view made under it can.
    HWND frame = make(top, "OWL.DocumentWindow");
    if (c.withView) make(frame, "OWL.Document", c.x, c.y, c.width, c.height);
    // Starting from zeros means every expected value, including those of the no-view case, must be
    // written by getViewportInfo.
    zek::ViewportInfo vi(0, 0, 0, 0);
    getViewportInfo(vi);
    EXPECT_EQ(vi.x, c.expected.x);
    EXPECT_EQ(vi.y, c.expected.y);
    EXPECT_EQ(vi.width, c.expected.width);
    EXPECT_EQ(vi.height, c.expected.height);
  }
}

// ---------------------------------------------------------------------------------------------
// The viewport mapping.

class MappingTest : public ::testing::Test {
 protected:
  // The host's settable origin, zoom and grid fields are read through `host.views` and
  // `host.grids`, and the host counts calls by name.
  FakeHost host;
};

void expectRows(const zek::Matrix4& m, const double (&rows)[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      SCOPED_TRACE(testing::Message() << "m" << r << c);
      // The tolerance is relative to the expected entry, plus an absolute 1e-12 for entries near
      // zero.
      EXPECT_NEAR(m.m[r][c], rows[r][c], 1e-12 * (1.0 + std::fabs(rows[r][c])));
    }
}

TEST_F(MappingTest, HalfScaleViewGivesTheHalfMatrixWithM11Negated) {
  // View pixels (0,0), (100,0), (0,100) land on (10,500), (60,500), (10,450).
  host.originX = 10;
  host.originY = 500;
  host.zoom = 2;
  zek::ModelSpaceInfo mi = computeViewportMapping(host.views);
  // A pixel step of 100 moves the model by 50, so the scale is 0.5. Model y falls as view y grows,
  // 500 to 450, yet m11 is stored as +0.5 because it is negated. The grid matrix is left as the
  // identity.
  expectRows(mi.viewportToModel, {{0.5, 0, 0, 10}, {0, 0.5, 0, 500}, {0, 0, 0.5, 0}, {0, 0, 0, 1}});
  expectRows(mi.unitGridToModel, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  EXPECT_EQ(host.calls("view.9"), 1);
  EXPECT_EQ(host.calls("view.7"), 3);
}

TEST_F(MappingTest, FitMatchesTheClosedFormForAnyView) {
  struct View {
    double originX, originY, zoom;
  };
  for (View v : {View{0, 600, 1}, View{-250.5, 1200.25, 4}, View{1000, -300, 0.25},
                 View{12345.5, 678.75, 3.2}}) {
    SCOPED_TRACE(testing::Message() << v.originX << "," << v.originY << " zoom " << v.zoom);
    host.originX = v.originX;
    host.originY = v.originY;
    host.zoom = v.zoom;
    // The closed form is built from three probed pixels: column differences divided by 100 give
    // the linear part, m11 flips the sign of the vertical slope, and m22 repeats the horizontal
    // scale.
    const host::ModelPoint p0 = host.toModel({0, 0}), p1 = host.toModel({100, 0}),
                           p2 = host.toModel({0, 100});
    const double s = (double{p1.h} - p0.h) / 100;
    zek::ModelSpaceInfo mi = computeViewportMapping(host.views);
    expectRows(mi.viewportToModel,
               {{s, (double{p2.h} - p0.h) / 100, 0, p0.h},
                {(double{p1.v} - p0.v) / 100, -(double{p2.v} - p0.v) / 100, 0, p0.v},
                {0, 0, s, 0},
                {0, 0, 0, 1}});
  }
}

// ---------------------------------------------------------------------------------------------
// The grid mappings.

struct GridCase {
  const char* name;
  // `unit` and `factor` are the expected grid cell size and derivational scale factor for the
  // given spacing and subdivisions.
  float spacing;
  int32_t subdivisions;
  double unit;
  int32_t factor;
};

TEST_F(MappingTest, GridMappingScalesByOneSubdivision) {
  const float inf = std::numeric_limits<float>::infinity();
  // A valid case gives spacing / subdivisions as a float (72 / 8 = 9) with the subdivisions as the
  // factor. Each rejected input (non-positive subdivisions, spacing that is non-positive, infinite
  // or NaN, or 1e-45 / 8, which underflows) falls back to unit 50 and factor 2.
  const GridCase cases[] = {
      {"72 by 8", 72.0f, 8, 9.0, 8},
      // The float nearest 10/3, not the double.
      {"10 by 3", 10.0f, 3, 3.3333332538604736, 3},
      {"no subdivisions", 72.0f, 0, 50.0, 2},
      {"negative subdivisions", 72.0f, -4, 50.0, 2},
      {"zero spacing", 0.0f, 4, 50.0, 2},
      {"negative spacing", -10.0f, 2, 50.0, 2},
      {"infinite spacing", inf, 4, 50.0, 2},
      {"NaN spacing", std::nanf(""), 4, 50.0, 2},
      {"unit below float range", 1e-45f, 8, 50.0, 2},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.gridSpacing = c.spacing;
    host.gridSubdivisions = c.subdivisions;
    zek::Matrix4 viewport;
    viewport.m[0][3] = 17;
    zek::ModelSpaceInfo mi(viewport, zek::Matrix4());
    computeGridMapping(host.grids, mi);
    EXPECT_EQ(mi.derivationalScaleFactor, c.factor);
    const double u = c.unit;
    expectRows(mi.unitGridToModel, {{u, 0, 0, 0}, {0, u, 0, 0}, {0, 0, u, 0}, {0, 0, 0, 1}});
    EXPECT_EQ(mi.unitGridToModel.m[0][0], c.unit);  // exactly, not just nearly
    // The grid mapping leaves viewportToModel untouched.
    EXPECT_EQ(mi.viewportToModel.m[0][3], 17.0);
  }
}

TEST_F(MappingTest, DefaultGridIgnoresTheDocumentGrid) {
  host.gridSpacing = 72.0f;
  host.gridSubdivisions = 8;
  zek::ModelSpaceInfo mi{zek::Matrix4(), zek::Matrix4()};
  computeDefaultGridMapping(mi);
  expectRows(mi.unitGridToModel, {{50, 0, 0, 0}, {0, 50, 0, 0}, {0, 0, 50, 0}, {0, 0, 0, 1}});
  EXPECT_EQ(mi.derivationalScaleFactor, 2);
  // The default mapping is fixed at unit 50 and factor 2 and asks the host nothing.
  EXPECT_EQ(host.totalCalls(), 0);
}

}  // namespace
