// A probe plug-in for testing vorpin-host on its own: it answers every message, registers a menu
// item at start-up, and at the menu command calls the host's suites and reports what they
// answered as "probe:" lines on the standard error stream, for the tests to compare.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HostInterface.h"
#include "winapi.h"

namespace {

using namespace host;

// Asks the host's basic suite for the named suite at the given version; on a failed call it prints
// the code as a probe line and returns null, so each caller only tests for null.
template <typename Suite>
const Suite* acquire(const MessageHeader* header, const char* name, int32_t version) {
  const void* suite = nullptr;
  ErrorCode rc = header->basic->acquireSuite(name, version, &suite);
  if (rc != kNoError) std::fprintf(stderr, "probe: cannot acquire %s: %d\n", name, rc);
  return rc == kNoError ? static_cast<const Suite*>(suite) : nullptr;
}

// Registers the menu item with a copy of the item text, then prints the codes of three dispose
// calls: the original, the copy, and the copy a second time.
void startup(const MessageHeader* header) {
  auto* menu = acquire<MenuSuite>(header, kMenuSuite, kMenuSuiteVersion);
  auto* text = acquire<UnicodeStringSuite>(header, kUnicodeStringSuite, kUnicodeStringSuiteVersion);
  if (menu == nullptr || text == nullptr) return;
  TextHandle itemText = nullptr, copy = nullptr;
  // The length 10 is the character count of "Start DRAV".
  text->make(&itemText, "Start DRAV", 10, 0);
  text->copy(&copy, itemText);
  MenuData data{"View Utilities", copy};
  MenuItemHandle item = nullptr;
  // The code addMenuItem returns is what the test reads; `item` is not used afterwards.
  std::fprintf(stderr, "probe: menu %d\n",
               menu->addMenuItem(header->self, "DRAV", &data, 1, &item));
  ErrorCode first = text->dispose(itemText);
  ErrorCode second = text->dispose(copy);
  std::fprintf(stderr, "probe: dispose %d %d %d\n", first, second, text->dispose(copy));
}

// Serves the host's windows as the plug-in does while it waits for DRAV, until PROBE_PUMP
// messages have been dispatched (or a few seconds have passed).
void pumpMessages() {
  // With PROBE_PUMP unset, `remaining` is 0 and the loop never runs.
  const char* wanted = std::getenv("PROBE_PUMP");
  int remaining = wanted ? std::atoi(wanted) : 0;
  for (int waited = 0; remaining > 0 && waited < 5000; ++waited) {
    MSG msg;
    // Drains whatever is queued now, stopping as soon as the requested count of messages has been
    // dispatched.
    while (remaining > 0 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      --remaining;
    }
    // One millisecond per pass, so 5000 passes bound the wait at about five seconds plus dispatch
    // time.
    usleep(1000);
  }
}

void go(const MessageHeader* header) {
  auto* views = acquire<DocumentViewSuite>(header, kDocumentViewSuite, kDocumentViewSuiteVersion);
  auto* grid = acquire<GridSuite>(header, kGridSuite, kGridSuiteVersion);
  auto* layers = acquire<LayerSuite>(header, kLayerSuite, kLayerSuiteVersion);
  auto* arts = acquire<ArtSuite>(header, kArtSuite, kArtSuiteVersion);
  auto* paths = acquire<PathSuite>(header, kPathSuite, kPathSuiteVersion);
  // acquire has already printed which suite was missing, so the command simply ends.
  if (!views || !grid || !layers || !arts || !paths) return;

  // Starting at -1 shows in the output whether getDocumentFlag wrote the value.
  int32_t show = -1;
  ErrorCode rc = views->getDocumentFlag(&show);
  std::fprintf(stderr, "probe: flag %d %d\n", rc, show);

  ViewHandle view = nullptr, other = nullptr;
  // Both lookups' codes are printed; only the first view is used for the mappings below.
  std::fprintf(stderr, "probe: views %d %d\n", views->getNthView(0, &view),
               views->getNthView(1, &other));
  const ViewPoint pixels[] = {{0, 0}, {100, 0}, {0, 100}, {-3, 7}};
  for (const ViewPoint& pixel : pixels) {
    // Zeroed, so a refused mapping prints zeros rather than stale values.
    ModelPoint model{};
    rc = views->viewToModel(view, &pixel, &model);
    std::fprintf(stderr, "probe: model %d %.9g %.9g\n", rc, model.h, model.v);
  }
  const ModelPoint models[] = {{12.5f, 480.25f}, {9.75f, 500.25f}};
  for (const ModelPoint& model : models) {
    ViewPoint pixel{};
    rc = views->modelToView(view, &model, &pixel);
    std::fprintf(stderr, "probe: view %d %d %d\n", rc, pixel.h, pixel.v);
  }
  ViewPoint pixel{};
  // The codes of calls given a null view or a null out-pointer, plus unused1, printed together.
  std::fprintf(stderr, "probe: refused %d %d %d\n", views->modelToView(nullptr, &models[0], &pixel),
               views->unused1(), views->getDocumentFlag(nullptr));

  GridSettings settings{};
  rc = grid->getSettings(&settings);
  std::fprintf(stderr, "probe: grid %d %d %d %.9g %d\n", rc, grid->isGridVisible(view),
               grid->isSnapOn(view), settings.spacing, settings.subdivisions);

  LayerHandle layer = nullptr;
  ArtHandle group = nullptr, path = nullptr, bad = nullptr;
  layers->getCurrentLayer(&layer);
  arts->getLayerGroup(layer, &group);
  // The new path goes inside the current layer's group, and its code is printed with the segment
  // results.
  rc = arts->newArt(kPathArt, kPlaceInsideOnTop, group, &path);
  const PathSegment segments[] = {
      {{10.0f, 20.0f}, {10.0f, 20.0f}, {0.1f, 40.0f}, 1},
      {{100.0f, 20.0f}, {60.0f, 0.1f}, {100.0f, 20.0f}, 1},
  };
  // Segments are set one at a time at indices 0 and 1; the later call at index 3 is past both of
  // them.
  ErrorCode first = paths->setSegments(path, 0, 1, &segments[0]);
  ErrorCode second = paths->setSegments(path, 1, 1, &segments[1]);
  std::fprintf(stderr, "probe: art %d %d %d %d %d\n", rc, first, second,
               paths->setSegments(path, 3, 1, &segments[0]),
               arts->newArt(99, kPlaceInsideOnTop, group, &bad));

  // The box is modal, and pumpMessages then serves the host's windows the way the plug-in does
  // while it waits.
  MessageBoxA(FindWindowA("Illustrator", nullptr), "probe box", "probe", MB_ICONWARNING);
  pumpMessages();
}

}  // namespace

// Every message is logged with its caller and selector. Only the startup selector and the menu
// command selector do any work, and every message returns 0.
extern "C" ErrorCode PluginMain(const char* caller, const char* selector, void* message) {
  auto* header = static_cast<const MessageHeader*>(message);
  std::fprintf(stderr, "probe: message %d %s/%s\n", header->basic->isEqual(caller, "SP Interface"),
               caller, selector);
  if (std::strcmp(caller, "SP Interface") == 0 && std::strcmp(selector, "Startup") == 0)
    startup(header);
  if (std::strcmp(caller, "AI Menu") == 0 && std::strcmp(selector, "AI Go") == 0) go(header);
  return 0;
}
