// Where the document is shown on the screen, and how its view and grid map into model space.
#pragma once

#include "HostInterface.h"
#include "winapi.h"
#include "zekGeometry.h"

// The host's main window, and the window that shows a document view, by Windows class.
constexpr const char* kMainWindowClass = "Illustrator";
constexpr const char* kDocumentViewClass = "OWL.Document";

// Generations below the start window that the search examines: the first, then ten rounds of two.
// The host keeps its document view two generations below its main window (the document window,
// then the view); the depth leaves room for any layout of the host's, while a foreground window
// of some other program, whatever its tree, costs a bounded walk. A view deeper than this is not
// found; the exchange was made with this depth, so it stays.
constexpr int kSearchGenerations = 21;

// The rectangle reported when there is no document view window; its height is read as "missing".
constexpr RECT kNoWindowRect = {0, 0, 16, 16};
// Rows of the view window's rectangle that are not part of the viewport DRAV is told of: the band
// the host's view keeps along its lower edge, which is not drawn on. DRAV sizes its canvas by the
// height it receives, so the number belongs to the exchange (every request's height depends on
// it), and the missing-window rectangle below is made to read as a height of 1 through it.
constexpr int32_t kViewportHeightTrim = 15;
// The viewport height of the fallback rectangle, by which the start command knows that no window
// was found (a window exactly 16 pixels high looks the same, and counts as missing too).
constexpr int32_t kNoWindowHeight =
    static_cast<int32_t>(kNoWindowRect.bottom - kNoWindowRect.top - kViewportHeightTrim);
static_assert(kNoWindowHeight == 1, "a viewport 1 pixel high stands for a missing window");

// The grid sent when the document's grid is not both shown and snapped to: a unit of 50 model
// units with factor 2. DRAV cannot be told "no grid" (every request carries one), and these are
// the values the exchange fixes for that case, so that a peer can tell them from a document's own
// grid only by their being exactly these.
constexpr float kDefaultUnitSpacing = 50.0f;
constexpr int32_t kDefaultScaleFactor = 2;

// The document view window below the foreground window, or null.
HWND findDocumentWindow();
// The first descendant of `start`, generation by generation, whose class is kDocumentViewClass.
HWND findDocumentView(HWND start);

// The screen rectangle of the document view window as DRAV's viewport (kViewportHeightTrim rows
// shorter); the missing-window rectangle when there is none.
void getViewportInfo(zek::ViewportInfo& vi);
// The view pixels' mapping into model space, fitted from three conversions of the host's view,
// m11 negated; the grid matrix identity and the factor 0.
zek::ModelSpaceInfo computeViewportMapping(const host::DocumentViewSuite& views);
// The unit grid and factor from the document's grid, or the defaults when it gives no usable unit.
void computeGridMapping(const host::GridSuite& grids, zek::ModelSpaceInfo& mi);
void computeDefaultGridMapping(zek::ModelSpaceInfo& mi);
