/*
 * Implements the fake host's suite functions and wires them into its tables. The constructor fills
 * each table with the FakeHostCalls functions the tests use and a shared stub for every other
 * slot, then makes itself the current host. Each suite function finds that host through current()
 * and counts its call under a short name via note(). It then answers from the host's public
 * settings and records what the plug-in did in its acquisition, menu, text and art fields. Text
 * and art handles are 1-based numbers, while view and layer handles are addresses of private char
 * tokens.
 */
#include "FakeHost.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// Set by the most recently constructed host, and cleared only when that same host is destroyed.
FakeHost* gHost = nullptr;

constexpr host::ErrorCode kRefused = 1;
constexpr host::ErrorCode kBadArgument = 2;

// Throwing turns a plug-in call made while no host is alive into a test failure instead of a null
// dereference.
FakeHost& current() {
  if (gHost == nullptr) throw std::logic_error("no FakeHost");
  return *gHost;
}

// Stands in for every table slot the tests do not exercise; it fails with kBadArgument and is not
// counted in callCounts.
host::ErrorCode unusedSlot() {
  return kBadArgument;
}

}  // namespace

// The suite functions; friends of FakeHost so that they may hand out its tokens.
struct FakeHostCalls {
  // Every request is counted and ordered before it is checked, so refused and unknown names still
  // appear in acquisitions. A name must match with its exact version; asking for a known suite at
  // another version returns kRefused, as an unknown name does.
  static host::ErrorCode acquireSuite(const char* name, int32_t version, const void** suite) {
    FakeHost& h = current();
    std::string key = name;
    h.acquisitions[key] += 1;
    h.acquisitionOrder.push_back(key);
    // Refusal is checked before emptiness, so a name in both sets is refused.
    if (h.refusedSuites.count(key)) return kRefused;
    if (h.emptySuites.count(key)) {
      *suite = nullptr;
      return host::kNoError;
    }
    struct Entry {
      const char* name;
      int32_t version;
      const void* table;
    };
    const Entry entries[] = {
        {host::kMenuSuite, host::kMenuSuiteVersion, &h.menus},
        {host::kUnicodeStringSuite, host::kUnicodeStringSuiteVersion, &h.texts},
        {host::kBlocksSuite, host::kBlocksSuiteVersion, &h.blocks},
        {host::kDocumentViewSuite, host::kDocumentViewSuiteVersion, &h.views},
        {host::kGridSuite, host::kGridSuiteVersion, &h.grids},
        {host::kLayerSuite, host::kLayerSuiteVersion, &h.layers},
        {host::kArtSuite, host::kArtSuiteVersion, &h.arts},
        {host::kPathSuite, host::kPathSuiteVersion, &h.paths},
        {host::kDocumentSuite, host::kDocumentSuiteVersion, &h.documents},
    };
    for (const Entry& e : entries) {
      if (key == e.name && version == e.version) {
        *suite = e.table;
        return host::kNoError;
      }
    }
    return kRefused;
  }

  // Only counts a "release <name>" call; acquisitions are left as they were.
  static host::ErrorCode releaseSuite(const char* name, int32_t) {
    current().note(std::string("release ") + name);
    return host::kNoError;
  }

  // Returns 1 exactly when the strings are equal, otherwise 0.
  static int32_t isEqual(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

  static host::ErrorCode addMenuItem(host::PluginRef self, const char* itemName,
                                     const host::MenuData* data, int32_t options,
                                     host::MenuItemHandle* item) {
    FakeHost& h = current();
    h.note("menu.1");
    if (h.addMenuResult != host::kNoError) return h.addMenuResult;
    // The item text must still be in liveTexts, so a text never made or already disposed gives
    // kBadArgument.
    auto text = h.liveTexts.find(reinterpret_cast<uintptr_t>(data->itemText));
    if (text == h.liveTexts.end()) return kBadArgument;
    // The text is copied into the item, so disposing it afterwards does not change the record; the
    // returned handle is the item's 1-based position.
    h.menuItems.push_back({self, data->groupName, itemName, text->second, options});
    *item = reinterpret_cast<host::MenuItemHandle>(h.menuItems.size());
    return host::kNoError;
  }

  static host::ErrorCode makeText(host::TextHandle* text, const char* bytes, int32_t length,
                                  int32_t encoding) {
    FakeHost& h = current();
    h.note("text.1");
    if (h.textMakeResult != host::kNoError) return h.textMakeResult;
    // Only encoding 0 is accepted; the string is built with its exact length, so embedded zero
    // bytes are kept.
    if (encoding != 0 || length < 0) return kBadArgument;
    // Ids start at 1 and are never reused, so a disposed handle stays invalid.
    uintptr_t id = h.nextText_++;
    h.liveTexts[id] = std::string(bytes, static_cast<size_t>(length));
    h.textsMade += 1;
    *text = reinterpret_cast<host::TextHandle>(id);
    return host::kNoError;
  }

  static host::ErrorCode disposeText(host::TextHandle text) {
    FakeHost& h = current();
    h.note("text.4");
    // Disposing an unknown or already disposed handle erases nothing and gives kBadArgument.
    return h.liveTexts.erase(reinterpret_cast<uintptr_t>(text)) ? host::kNoError : kBadArgument;
  }

  static host::ErrorCode copyText(host::TextHandle* text, host::TextHandle source) {
    FakeHost& h = current();
    h.note("text.7");
    if (h.textCopyResult != host::kNoError) return h.textCopyResult;
    auto from = h.liveTexts.find(reinterpret_cast<uintptr_t>(source));
    if (from == h.liveTexts.end()) return kBadArgument;
    // A null destination gets a fresh id; a non-null one is written through operator[], so it
    // holds the copy whether or not it was live before.
    if (*text == nullptr) {
      uintptr_t id = h.nextText_++;
      h.textsMade += 1;
      *text = reinterpret_cast<host::TextHandle>(id);
    }
    h.liveTexts[reinterpret_cast<uintptr_t>(*text)] = from->second;
    return host::kNoError;
  }

  static host::ErrorCode modelToView(host::ViewHandle view, const host::ModelPoint* model,
                                     host::ViewPoint* pixel) {
    FakeHost& h = current();
    h.note("view.6");
    if (view != h.view()) return kBadArgument;
    *pixel = h.toView(*model);
    return host::kNoError;
  }

  static host::ErrorCode viewToModel(host::ViewHandle view, const host::ViewPoint* pixel,
                                     host::ModelPoint* model) {
    FakeHost& h = current();
    h.note("view.7");
    if (view != h.view()) return kBadArgument;
    *model = h.toModel(*pixel);
    return host::kNoError;
  }

  static host::ErrorCode getNthView(int32_t index, host::ViewHandle* view) {
    FakeHost& h = current();
    h.note("view.9");
    // The hook runs before the index is checked, so it also runs on calls that fail.
    if (h.duringNthView) h.duringNthView();
    if (index != 0) return kBadArgument;
    *view = h.view();
    return host::kNoError;
  }

  static host::ErrorCode getDocumentFlag(int32_t* show) {
    FakeHost& h = current();
    h.note("view.21");
    if (h.duringDocumentFlag) h.duringDocumentFlag();
    *show = h.documentFlag;
    // The flag is written even when the configured result is an error code.
    return h.documentFlagResult;
  }

  // The output is reset to a default GridSettings first, so fields other than spacing and
  // subdivisions come back at their defaults.
  static host::ErrorCode getGridSettings(host::GridSettings* settings) {
    FakeHost& h = current();
    h.note("grid.1");
    *settings = host::GridSettings{};
    settings->spacing = h.gridSpacing;
    settings->subdivisions = h.gridSubdivisions;
    return host::kNoError;
  }

  static int32_t isGridVisible(host::ViewHandle) {
    FakeHost& h = current();
    h.note("grid.5");
    return h.gridShown;
  }

  static int32_t isSnapOn(host::ViewHandle) {
    FakeHost& h = current();
    h.note("grid.6");
    return h.snapping;
  }

  static host::ErrorCode getCurrentLayer(host::LayerHandle* layer) {
    FakeHost& h = current();
    h.note("layer.3");
    *layer = reinterpret_cast<host::LayerHandle>(&h.layerToken_);
    return host::kNoError;
  }

  static host::ErrorCode getLayerGroup(host::LayerHandle layer, host::ArtHandle* group) {
    FakeHost& h = current();
    h.note("art.5");
    // Accepts only the handle getCurrentLayer hands out.
    if (layer != reinterpret_cast<host::LayerHandle>(&h.layerToken_)) return kBadArgument;
    *group = h.layerGroup();
    return host::kNoError;
  }

  static host::ErrorCode newArt(int32_t kind, int32_t placement, host::ArtHandle reference,
                                host::ArtHandle* art) {
    FakeHost& h = current();
    h.note("art.1");
    if (h.newArtResult != host::kNoError) return h.newArtResult;
    // Only path art placed inside on top is accepted; the reference is kept as placedBy and the
    // handle is the art's 1-based index.
    if (kind != host::kPathArt || placement != host::kPlaceInsideOnTop) return kBadArgument;
    h.art.push_back({reference, {}, {}});
    *art = reinterpret_cast<host::ArtHandle>(h.art.size());
    return host::kNoError;
  }

  static host::ErrorCode setSegments(host::ArtHandle path, uint16_t index, uint16_t count,
                                     const host::PathSegment* segment) {
    FakeHost& h = current();
    h.note("path.4");
    uintptr_t n = reinterpret_cast<uintptr_t>(path);
    // Handle n refers to art[n - 1]; only one segment per call is accepted.
    if (n == 0 || n > h.art.size() || count != 1) return kBadArgument;
    FakeHost::PathArt& target = h.art[n - 1];
    // An index equal to the current size appends; for example, with 2 segments index 2 appends and
    // index 3 fails.
    if (index > target.segments.size()) return kBadArgument;
    if (index == target.segments.size()) target.segments.push_back(*segment);
    target.segments[index] = *segment;
    // Records each write, including overwrites of an existing index.
    target.writes.push_back(index);
    return host::kNoError;
  }
};

FakeHost::FakeHost() {
  basic.acquireSuite = &FakeHostCalls::acquireSuite;
  basic.releaseSuite = &FakeHostCalls::releaseSuite;
  basic.isEqual = &FakeHostCalls::isEqual;
  header.self = reinterpret_cast<host::PluginRef>(this);
  header.basic = &basic;

  menus.addMenuItem = &FakeHostCalls::addMenuItem;
  texts = {&FakeHostCalls::makeText,    &unusedSlot, &unusedSlot,
           &FakeHostCalls::disposeText, &unusedSlot, &unusedSlot,
           &FakeHostCalls::copyText};
  blocks.unused1 = &unusedSlot;
  documents.unused1 = &unusedSlot;

  // Slot positions follow the struct's field order, so the 6th and 7th view slots are the
  // functions counted as "view.6" and "view.7".
  views = {&unusedSlot,
           &unusedSlot,
           &unusedSlot,
           &unusedSlot,
           &unusedSlot,
           &FakeHostCalls::modelToView,
           &FakeHostCalls::viewToModel,
           &unusedSlot,
           &FakeHostCalls::getNthView,
           &unusedSlot,
           &unusedSlot,
           &unusedSlot,
           &unusedSlot,
           &unusedSlot,
           &unusedSlot,
           &unusedSlot,
           &unusedSlot,
           &unusedSlot,
           &unusedSlot,
           &unusedSlot,
           &FakeHostCalls::getDocumentFlag};
  grids = {&FakeHostCalls::getGridSettings,
           &unusedSlot,
           &unusedSlot,
           &unusedSlot,
           &FakeHostCalls::isGridVisible,
           &FakeHostCalls::isSnapOn};
  layers = {&unusedSlot, &unusedSlot, &FakeHostCalls::getCurrentLayer};
  arts = {&FakeHostCalls::newArt, &unusedSlot, &unusedSlot, &unusedSlot,
          &FakeHostCalls::getLayerGroup};
  paths = {&unusedSlot, &unusedSlot, &unusedSlot, &FakeHostCalls::setSegments};

  // Registered last, so the newest host becomes current even if an older one is still alive.
  gHost = this;
}

FakeHost::~FakeHost() {
  // The check keeps the destruction of an older host from unregistering a newer one.
  if (gHost == this) gHost = nullptr;
}

// Model y grows upward and pixel y downward, and both axes round to the nearest pixel. For
// example, with origin (0, 600) and zoom 2, model (10, 590) maps to pixel (20, 20).
host::ViewPoint FakeHost::toView(host::ModelPoint model) const {
  return {static_cast<int32_t>(std::lround((model.h - originX) * zoom)),
          static_cast<int32_t>(std::lround((originY - model.v) * zoom))};
}

host::ModelPoint FakeHost::toModel(host::ViewPoint pixel) const {
  // This is the unrounded inverse of toView, so pixel (20, 20) maps back to (10, 590).
  return {static_cast<float>(originX + pixel.h / zoom),
          static_cast<float>(originY - pixel.v / zoom)};
}

int FakeHost::calls(const std::string& name) const {
  auto found = callCounts.find(name);
  // An unknown name gives 0 without adding an entry.
  return found == callCounts.end() ? 0 : found->second;
}

// Only the counts are reset; acquisitions, menu items, texts and art are kept.
void FakeHost::clearCalls() {
  callCounts.clear();
  totalCalls_ = 0;
}

void FakeHost::note(std::string_view call) {
  // The transparent comparator lets a string_view be looked up directly; a std::string is built
  // only the first time a name is seen.
  auto found = callCounts.find(call);
  if (found == callCounts.end()) found = callCounts.emplace(std::string(call), 0).first;
  ++found->second;
  ++totalCalls_;
}
