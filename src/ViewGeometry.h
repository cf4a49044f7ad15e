// Where the document is shown on the screen, and how its view and grid map into model space.
// The Plugin operations (getViewportInfo, computeViewportMapping, computeGridMapping,
// computeDefaultGridMapping) are defined with these helpers in ViewGeometry.cpp.
#pragma once

#include "winapi.h"
#include "zekGeometry.h"

// The host's main window, and the window that shows a document view, by Windows class.
constexpr const char* kMainWindowClass = "Illustrator";
constexpr const char* kDocumentViewClass = "OWL.Document";

// Generations below the start window that the search examines: the first, then ten rounds of two.
constexpr int kSearchGenerations = 21;

// The rectangle reported when there is no document view window; its height is read as "missing".
constexpr RECT kNoWindowRect = {0, 0, 16, 16};
// Rows of a window rectangle that are not part of the viewport.
constexpr int32_t kViewportHeightTrim = 15;
// The viewport height of the fallback rectangle, by which the start command knows that no window
// was found (a window exactly 16 pixels high looks the same, and counts as missing too).
constexpr int32_t kNoWindowHeight =
    static_cast<int32_t>(kNoWindowRect.bottom - kNoWindowRect.top - kViewportHeightTrim);
static_assert(kNoWindowHeight == 1, "a viewport 1 pixel high stands for a missing window");

// The grid used when the document's grid is not both shown and snapped to.
constexpr float kDefaultUnitSpacing = 50.0f;
constexpr int32_t kDefaultScaleFactor = 2;

// The document view window below the foreground window, or null.
HWND findDocumentWindow();
// The first descendant of `start`, generation by generation, whose class is kDocumentViewClass.
HWND findDocumentView(HWND start);
