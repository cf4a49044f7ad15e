// The suites the substitute host offers, at the positions the plug-in calls them. Every handle
// handed out points into the host's own records, so each call can check that it was given one of
// ours; a slot the host does not implement answers kUnusedSlot.
#include "HostSuites.h"

#include <cstring>
#include <deque>
#include <unordered_set>

#include "HostTimings.h"

namespace hostapp {
namespace {

using host::ErrorCode;
using host::kNoError;

// A node of the host's document: the layer's group lists its children in painting order, and a
// path keeps its segments. Only path art and the one group are ever made.
struct Art {
  int32_t kind;
  std::vector<Art*> children;  // painting order, bottom first
  Path segments;
};
// newArt refuses this kind, so configureSuites makes the only group.
constexpr int32_t kGroupArt = 1;

// disposeText sets `live` to false and keeps the record. Later lookups of that handle then answer
// kBadParameter.
struct Text {
  std::string bytes;
  bool live = true;
};

// These records carry no data. Their addresses are the plug-in and view handles that the suite
// functions compare against.
struct PluginRecord {
  int unused = 0;
};
struct ViewRecord {
  int unused = 0;
};
struct LayerRecord {
  Art* group = nullptr;
};

// The one store behind every suite function. configureSuites resets all of it except the plug-in
// and view records.
struct HostState {
  SuiteConfig config;
  PluginRecord plugin;
  ViewRecord view;
  LayerRecord layer;
  std::deque<Art> arts;                       // deque: handles stay valid as art is added
  std::unordered_set<const Art*> artHandles;  // every handle handed out, found in constant time
  // A deque, like `arts`, so a text handle stays valid as more texts are made.
  std::deque<Text> texts;
  // Menu item handles are addresses of these elements.
  std::deque<MenuItemRecord> menu;
  // The number of successful acquireSuite calls, by suite name. releaseSuite never lowers it.
  std::map<std::string, int> acquired;
};

// A function-local static: it is built on the first call.
HostState& state() {
  static HostState s;
  return s;
}

// Fills every table slot whose function the host does not provide.
ErrorCode unusedSlot() {
  return kUnusedSlot;
}

// A view handle counts only if it is the address of the single ViewRecord.
bool isOurView(host::ViewHandle view) {
  return reinterpret_cast<ViewRecord*>(view) == &state().view;
}

// A lookup per segment written: a scan of every art object would make a large drawing take time
// in the square of its size.
Art* artOf(host::ArtHandle handle) {
  // The address is looked up in artHandles before it is used. An unknown address or null gives
  // nullptr.
  Art* art = reinterpret_cast<Art*>(handle);
  return state().artHandles.count(art) != 0 ? art : nullptr;
}

// Pushes the art first, then registers the address now at the back. A deque's push_back leaves
// earlier elements in place, so handles given out earlier still match.
Art* addArt(Art art) {
  state().arts.push_back(std::move(art));
  state().artHandles.insert(&state().arts.back());
  return &state().arts.back();
}

// A linear scan. Disposed texts stay in the deque, so the cost grows with every text made in a
// run.
Text* liveText(host::TextHandle handle) {
  for (Text& text : state().texts)
    if (reinterpret_cast<Text*>(handle) == &text) return text.live ? &text : nullptr;
  return nullptr;
}

host::TextHandle newText(std::string bytes) {
  state().texts.push_back({std::move(bytes), true});
  return reinterpret_cast<host::TextHandle>(&state().texts.back());
}

// --- AI Menu Suite
ErrorCode addMenuItem(host::PluginRef self, const char* itemName, const host::MenuData* data,
                      int32_t options, host::MenuItemHandle* item) {
  // A call with any plug-in reference other than pluginRef() is refused. The item's text bytes are
  // copied into the record, so disposing the text later leaves the menu item unchanged.
  if (self != pluginRef() || itemName == nullptr || data == nullptr || data->groupName == nullptr ||
      item == nullptr)
    return kBadParameter;
  Text* text = liveText(data->itemText);
  if (text == nullptr) return kBadParameter;
  state().menu.push_back({data->groupName, itemName, text->bytes, options});
  *item = reinterpret_cast<host::MenuItemHandle>(&state().menu.back());
  return kNoError;
}

// --- AI Unicode String Suite
constexpr int32_t kPlatformEncoding = 0;

// `length` counts bytes, and embedded zeros are kept. Null bytes are allowed only with length 0,
// which gives an empty text. For example, ("abc", 2) makes "ab".
ErrorCode makeText(host::TextHandle* text, const char* bytes, int32_t length, int32_t encoding) {
  if (text == nullptr || (bytes == nullptr && length != 0) || length < 0 ||
      encoding != kPlatformEncoding)
    return kBadParameter;
  *text = newText(std::string(bytes ? bytes : "", static_cast<size_t>(length)));
  return kNoError;
}

// A second dispose of the same handle finds it dead and answers kBadParameter.
ErrorCode disposeText(host::TextHandle text) {
  Text* t = liveText(text);
  if (t == nullptr) return kBadParameter;
  t->live = false;
  t->bytes.clear();
  return kNoError;
}

// Copies `source` into the object at `text`, making that object first when there is none.
ErrorCode copyText(host::TextHandle* text, host::TextHandle source) {
  Text* from = liveText(source);
  if (text == nullptr || from == nullptr) return kBadParameter;
  // If *text is null, unknown or disposed, a new text is made and *text is overwritten with its
  // handle.
  if (Text* to = liveText(*text))
    to->bytes = from->bytes;
  else
    *text = newText(from->bytes);
  return kNoError;
}

// --- AI Document View Suite
ErrorCode modelToView(host::ViewHandle view, const host::ModelPoint* model,
                      host::ViewPoint* pixel) {
  // Both conversions go through config.view. With the default origin (0, 600) and zoom 1, model
  // point (10, 590) becomes pixel (10, 10).
  if (!isOurView(view) || model == nullptr || pixel == nullptr) return kBadParameter;
  *pixel = state().config.view.toView(*model);
  return kNoError;
}

ErrorCode viewToModel(host::ViewHandle view, const host::ViewPoint* pixel,
                      host::ModelPoint* model) {
  if (!isOurView(view) || pixel == nullptr || model == nullptr) return kBadParameter;
  *model = state().config.view.toModel(*pixel);
  return kNoError;
}

ErrorCode getNthView(int32_t index, host::ViewHandle* view) {
  // The only view is the one at index 0.
  if (view == nullptr || index != 0) return kBadParameter;  // one document, one view
  *view = reinterpret_cast<host::ViewHandle>(&state().view);
  return kNoError;
}

ErrorCode getDocumentFlag(int32_t* show) {
  if (show == nullptr) return kBadParameter;
  *show = state().config.noDocument ? 1 : 0;
  return kNoError;
}

// --- AI Grid Suite
ErrorCode getGridSettings(host::GridSettings* settings) {
  // Value-initialising first leaves every field except spacing and subdivisions at zero.
  if (settings == nullptr) return kBadParameter;
  *settings = host::GridSettings{};
  settings->spacing = state().config.grid.spacing;
  settings->subdivisions = state().config.grid.subdivisions;
  return kNoError;
}

int32_t isGridShown(host::ViewHandle view) {
  // This runs on every call. mark keeps the last time for this point, so the stage ends at the
  // final grid question. Two grid slots both lead here.
  hosttimings::mark(hosttimings::kViewDescribed);
  return isOurView(view) && state().config.grid.shown ? 1 : 0;
}

// --- AI Layer Suite
ErrorCode getCurrentLayer(host::LayerHandle* layer) {
  if (layer == nullptr) return kBadParameter;
  *layer = reinterpret_cast<host::LayerHandle>(&state().layer);
  return kNoError;
}

// --- AI Art Suite
ErrorCode newArt(int32_t kind, int32_t placement, host::ArtHandle reference, host::ArtHandle* art) {
  // Only a path placed on top inside a group is accepted. The reference must be a handle handed
  // out this run.
  Art* group = artOf(reference);
  // The document holds paths only, placed inside a group on top of what it holds.
  if (art == nullptr || kind != host::kPathArt || placement != host::kPlaceInsideOnTop ||
      group == nullptr || group->kind != kGroupArt)
    return kBadParameter;
  // Marking at each new path means its start is timed even when segment sampling skips writes.
  hosttimings::mark(hosttimings::kLastSegment);
  Art* path = addArt({host::kPathArt, {}, {}});
  // Appending puts the newest path on top.
  group->children.push_back(path);
  *art = reinterpret_cast<host::ArtHandle>(path);
  return kNoError;
}

// layer.group is null until configureSuites has run.
ErrorCode getLayerGroup(host::LayerHandle layer, host::ArtHandle* group) {
  if (reinterpret_cast<LayerRecord*>(layer) != &state().layer || group == nullptr)
    return kBadParameter;
  *group = reinterpret_cast<host::ArtHandle>(state().layer.group);
  return kNoError;
}

// --- AI Path Suite
// Sets segments index .. index + count - 1; a path grows by segments written just past its end.
ErrorCode setSegments(host::ArtHandle path, uint16_t index, uint16_t count,
                      const host::PathSegment* segments) {
  // `index` may equal the current size, which appends, but may not exceed it. For example, with 3
  // segments, index 2 and count 3 overwrites segment 2 and appends segments 3 and 4, while index 4
  // is refused.
  Art* art = artOf(path);
  if (art == nullptr || art->kind != host::kPathArt || (segments == nullptr && count != 0) ||
      index > art->segments.size())
    return kBadParameter;
  for (uint16_t i = 0; i < count; ++i) {
    size_t at = size_t(index) + i;
    if (at == art->segments.size())
      art->segments.push_back(segments[i]);
    else
      art->segments[at] = segments[i];
  }
  // This counts once per call, not once per segment.
  hosttimings::segmentWritten();
  return kNoError;
}

// --- the tables, by function position
const host::MenuSuite kMenu = {addMenuItem};
// Each table is read by slot position, so the order of entries must follow the host:: suite
// struct's layout.
const host::UnicodeStringSuite kUnicodeString = {makeText,   unusedSlot, unusedSlot, disposeText,
                                                 unusedSlot, unusedSlot, copyText};
const host::BlocksSuite kBlocks = {unusedSlot};
const host::DocumentViewSuite kDocumentView = {
    unusedSlot, unusedSlot, unusedSlot, unusedSlot, unusedSlot, modelToView, viewToModel,
    unusedSlot, getNthView, unusedSlot, unusedSlot, unusedSlot, unusedSlot,  unusedSlot,
    unusedSlot, unusedSlot, unusedSlot, unusedSlot, unusedSlot, unusedSlot,  getDocumentFlag};
const host::GridSuite kGrid = {getGridSettings, unusedSlot,  unusedSlot,
                               unusedSlot,      isGridShown, isGridShown};
const host::LayerSuite kLayer = {unusedSlot, unusedSlot, getCurrentLayer};
const host::ArtSuite kArt = {newArt, unusedSlot, unusedSlot, unusedSlot, getLayerGroup};
const host::PathSuite kPath = {unusedSlot, unusedSlot, unusedSlot, setSegments};
const host::DocumentSuite kDocument = {unusedSlot};

struct SuiteEntry {
  const char* name;
  int32_t version;
  const void* table;
};

// A suite is found only when both its name and its version match.
const SuiteEntry kSuites[] = {
    {host::kMenuSuite, host::kMenuSuiteVersion, &kMenu},
    {host::kUnicodeStringSuite, host::kUnicodeStringSuiteVersion, &kUnicodeString},
    {host::kBlocksSuite, host::kBlocksSuiteVersion, &kBlocks},
    {host::kDocumentViewSuite, host::kDocumentViewSuiteVersion, &kDocumentView},
    {host::kGridSuite, host::kGridSuiteVersion, &kGrid},
    {host::kArtSuite, host::kArtSuiteVersion, &kArt},
    {host::kPathSuite, host::kPathSuiteVersion, &kPath},
    {host::kLayerSuite, host::kLayerSuiteVersion, &kLayer},
    {host::kDocumentSuite, host::kDocumentSuiteVersion, &kDocument},
};

// --- the basic suite
ErrorCode acquireSuite(const char* name, int32_t version, const void** suite) {
  if (name == nullptr || suite == nullptr) return kBadParameter;
  *suite = nullptr;
  // The pointer was set to null above, so every later failure leaves *suite null. A name in
  // config.unavailable fails even though it is listed below.
  if (state().config.unavailable.count(name) != 0) return kNoSuchSuite;
  for (const SuiteEntry& entry : kSuites) {
    if (std::strcmp(entry.name, name) != 0 || entry.version != version) continue;
    *suite = entry.table;
    ++state().acquired[name];
    return kNoError;
  }
  return kNoSuchSuite;
}

ErrorCode releaseSuite(const char* name, int32_t version) {
  // Releasing only checks that the name and version are known. A null name answers kNoSuchSuite.
  for (const SuiteEntry& entry : kSuites)
    if (name != nullptr && std::strcmp(entry.name, name) == 0 && entry.version == version)
      return kNoError;
  return kNoSuchSuite;
}

int32_t isEqual(const char* a, const char* b) {
  // Either side being null answers 0.
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0 ? 1 : 0;
}

const host::BasicSuite kBasic = {acquireSuite, releaseSuite, isEqual};

}  // namespace

// Call this before the plug-in acquires anything. It makes the layer group that newArt and
// getLayerGroup need. Clearing artHandles makes art handles from an earlier run fail artOf.
void configureSuites(const SuiteConfig& config) {
  HostState& s = state();
  s.config = config;
  s.arts.clear();
  s.artHandles.clear();
  s.texts.clear();
  s.menu.clear();
  s.acquired.clear();
  s.layer.group = addArt({kGroupArt, {}, {}});
}

const host::BasicSuite* basicSuite() {
  return &kBasic;
}

host::PluginRef pluginRef() {
  return reinterpret_cast<host::PluginRef>(&state().plugin);
}

const std::map<std::string, int>& acquisitions() {
  return state().acquired;
}

// Returns a copy, so later additions do not change it.
std::vector<MenuItemRecord> menuItems() {
  return std::vector<MenuItemRecord>(state().menu.begin(), state().menu.end());
}

std::vector<Path> documentPaths() {
  std::vector<Path> paths;
  // Reads only the direct children of the layer group.
  for (const Art* art : state().layer.group->children) paths.push_back(art->segments);
  return paths;
}

}  // namespace hostapp
