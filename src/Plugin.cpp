#include "Plugin.h"

#include <new>
#include <utility>

#include "HostText.h"
#include "PathArt.h"
#include "ViewGeometry.h"
#include "winapi.h"
#include "zekClientCom.h"

Plugin* pluginInstance = nullptr;
const host::BlocksSuite* blocksSuite = nullptr;

namespace {

constexpr const char* kCallerAccess = "SP Access";
constexpr const char* kCallerInterface = "SP Interface";
constexpr const char* kCallerMenu = "AI Menu";
constexpr const char* kSelectorUnload = "Unload";
constexpr const char* kSelectorReload = "Reload";
constexpr const char* kSelectorStartup = "Startup";
constexpr const char* kSelectorAbout = "About";
constexpr const char* kSelectorShutdown = "Shutdown";
constexpr const char* kSelectorGo = "AI Go";

constexpr const char* kMenuGroup = "View Utilities";
constexpr const char* kMenuItemName = "DRAV";
constexpr char kMenuItemText[] = "Start DRAV";
constexpr int32_t kMenuItemOptions = 1;

// An acquisition that answered success without a suite.
constexpr host::ErrorCode kSuiteMissing = -1;
// What the host hears when a message could not be handled at all (no memory for the Plugin).
constexpr host::ErrorCode kDispatchFailed = -1;

constexpr UINT kWarningStyle = MB_OK | MB_ICONWARNING;

const host::MessageHeader* headerOf(void* message) {
  return static_cast<const host::MessageHeader*>(message);
}

// Acquires one suite into `suite`; a refusal, or success without a table, leaves it null.
template <typename Suite>
host::ErrorCode acquire(const host::BasicSuite& basic, const char* name, int32_t version,
                        const Suite*& suite) {
  const void* table = nullptr;
  host::ErrorCode code = basic.acquireSuite(name, version, &table);
  if (code == host::kNoError && table == nullptr) code = kSuiteMissing;
  suite = code == host::kNoError ? static_cast<const Suite*>(table) : nullptr;
  return code;
}

void showWarning(HWND owner, const char* text) {
  MessageBoxA(owner, text, kWarningTitle, kWarningStyle);
}

// For a box shown from a handler: no exception leaves it.
void showWarningSafely(HWND owner, const char* text) {
  try {
    showWarning(owner, text);
  } catch (...) {
  }
}

// Marks a command as running for as long as it lives, whichever way the command ends.
class CommandScope {
 public:
  explicit CommandScope(bool& running) : running_(running) { running_ = true; }
  ~CommandScope() { running_ = false; }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

 private:
  bool& running_;
};

}  // namespace

Plugin* instance() {
  if (pluginInstance == nullptr) pluginInstance = new Plugin();
  return pluginInstance;
}

Plugin::Plugin(uint16_t dravPort_)
    : menuItem(nullptr),
      documentViewSuite(nullptr),
      layerSuite(nullptr),
      gridSuite(nullptr),
      artSuite(nullptr),
      pathSuite(nullptr),
      documentSuite(nullptr),
      commandRunning(false),
      dravPort(dravPort_) {}

host::ErrorCode Plugin::acquireSuites(void* message) {
  const host::MessageHeader* header = headerOf(message);
  if (header == nullptr || header->basic == nullptr) return host::kNoError;
  const host::BasicSuite& basic = *header->basic;
  const host::DocumentViewSuite* documentView = nullptr;
  const host::GridSuite* grid = nullptr;
  const host::ArtSuite* art = nullptr;
  const host::PathSuite* path = nullptr;
  const host::LayerSuite* layer = nullptr;
  const host::DocumentSuite* document = nullptr;
  acquire(basic, host::kDocumentViewSuite, host::kDocumentViewSuiteVersion, documentView);
  acquire(basic, host::kGridSuite, host::kGridSuiteVersion, grid);
  acquire(basic, host::kArtSuite, host::kArtSuiteVersion, art);
  acquire(basic, host::kPathSuite, host::kPathSuiteVersion, path);
  acquire(basic, host::kLayerSuite, host::kLayerSuiteVersion, layer);
  acquire(basic, host::kDocumentSuite, host::kDocumentSuiteVersion, document);
  // A message that the command's wait dispatches is acquired for as the host expects, but keeps
  // its hands off the suites of the command it interrupts: a refusal now would leave that command
  // calling through null once the reply arrives. The next message after the command acquires
  // afresh.
  if (commandRunning) return host::kNoError;
  // A refused suite is left null: the command checks before it calls through any of them.
  documentViewSuite = documentView;
  gridSuite = grid;
  artSuite = art;
  pathSuite = path;
  layerSuite = layer;
  documentSuite = document;
  return host::kNoError;
}

host::ErrorCode Plugin::onStartup(void* message) {
  host::ErrorCode error = host::kNoError;
  try {
    const host::MessageHeader* header = headerOf(message);
    if (header == nullptr || header->basic == nullptr) return error;
    const host::BasicSuite& basic = *header->basic;
    const host::MenuSuite* sMenu = nullptr;
    error = acquire(basic, host::kMenuSuite, host::kMenuSuiteVersion, sMenu);
    if (error != host::kNoError) return error;
    error = acquire(basic, host::kUnicodeStringSuite, host::kUnicodeStringSuiteVersion,
                    unicodeStringSuite);
    if (error != host::kNoError) return error;
    error = acquire(basic, host::kBlocksSuite, host::kBlocksSuiteVersion, blocksSuite);
    if (error != host::kNoError) return error;
    error = registerMenuItem(header->self, *sMenu);
  } catch (const HostError& failure) {
    error = failure.code;
  } catch (...) {
  }
  return error;
}

host::ErrorCode Plugin::registerMenuItem(host::PluginRef self, const host::MenuSuite& menus) {
  const HostText text(kMenuItemText, sizeof kMenuItemText - 1, kPlatformEncoding);
  // The record holds a text object of its own, copied from the one made above.
  const HostText itemText(text);
  host::MenuData menuData{kMenuGroup, itemText.handle()};
  return menus.addMenuItem(self, kMenuItemName, &menuData, kMenuItemOptions, &menuItem);
}

// Nothing to do: there is no about box, and nothing is released or kept between runs.
host::ErrorCode Plugin::onAbout(void*) {
  return host::kNoError;
}
host::ErrorCode Plugin::onShutdown(void*) {
  return host::kNoError;
}
host::ErrorCode Plugin::onUnload(void*) {
  return host::kNoError;
}
host::ErrorCode Plugin::onReload(void*) {
  return host::kNoError;
}

host::ErrorCode Plugin::onMenuMessage(const char* caller, const char* selector, void* message) {
  const host::MessageHeader* header = headerOf(message);
  if (header == nullptr || header->basic == nullptr) return host::kNoError;
  const host::BasicSuite& basic = *header->basic;
  if (basic.isEqual(caller, kCallerMenu) && basic.isEqual(selector, kSelectorGo))
    return onGo(message);
  return host::kNoError;
}

bool Plugin::hasCommandSuites() const {
  return documentViewSuite != nullptr && gridSuite != nullptr && artSuite != nullptr &&
         pathSuite != nullptr && layerSuite != nullptr;
}

host::ErrorCode Plugin::onGo(void*) {
  // Chosen again while an exchange waits: the first run owns the view and the connection, and a
  // second request would only queue behind it at the sketch application. Ignored, silently: the
  // user is already looking at the running command.
  if (commandRunning) return host::kNoError;
  CommandScope running(commandRunning);

  host::ErrorCode error = host::kNoError;
  try {
    if (!hasCommandSuites()) {
      showWarning(nullptr, kNoSessionText);
      return error;
    }
    int32_t show = 1;
    error = documentViewSuite->getDocumentFlag(&show);
    if (show != 0) {
      showWarning(FindWindowA(kMainWindowClass, nullptr), kNoDocumentText);
      return error;
    }
    HWND view = findDocumentWindow();
    if (view != nullptr && IsIconic(view)) {
      showWarning(view, kMinimisedViewText);
      return error;
    }
    startSession();
  } catch (const std::bad_alloc&) {
    // Out of memory: unlike the other failures, the user is told that the drawing did not come.
    // What the command held is released by now, so the box has memory to show itself with.
    showWarningSafely(nullptr, kNoSessionText);
  } catch (...) {
    // Art drawn before the failure stays; the host only hears the code we held.
  }
  return error;
}

void Plugin::startSession() {
  zek::ClientCom client;
  zek::ViewportInfo vi(0, 0, 0, 0);
  zek::ModelSpaceInfo mi{zek::Matrix4(), zek::Matrix4()};

  getViewportInfo(vi);
  if (vi.height == kNoWindowHeight) {
    showWarning(nullptr, kNoViewWindowText);
    return;
  }

  mi = computeViewportMapping(*documentViewSuite);
  // Taken before the grid mapping, which never touches the viewport matrix.
  const double viewScale = mi.viewportToModel.m[0][0];

  host::ViewHandle currentview = nullptr;
  documentViewSuite->getNthView(0, &currentview);
  const int32_t gridShown = gridSuite->isGridVisible(currentview);
  const int32_t snapping = gridSuite->isSnapOn(currentview);
  if (gridShown != 0 && snapping != 0)
    computeGridMapping(*gridSuite, mi);
  else
    computeDefaultGridMapping(mi);

  zek::Strokes* strokes = client.openSession(vi, mi, kDravExchangeMode, dravPort, kDravAddress);
  if (strokes == nullptr) {
    // A host that is closing gets on with it: its own loop takes the WM_QUIT the wait put back.
    if (!client.quitReceived) showWarning(nullptr, kNoSessionText);
    return;
  }
  // The strokes go to the art builder, which releases each as soon as it is drawn.
  buildStrokeArt(ArtSuites{*documentViewSuite, *layerSuite, *artSuite, *pathSuite},
                 std::move(*strokes), viewScale);
}

host::ErrorCode dispatchMessage(const char* caller, const char* selector, void* message) {
  try {
    const host::MessageHeader* header = headerOf(message);
    // Without the basic suite nothing can be compared or acquired.
    if (caller == nullptr || selector == nullptr || header == nullptr || header->basic == nullptr)
      return host::kNoError;
    const host::BasicSuite& basic = *header->basic;
    auto equal = [&basic](const char* a, const char* b) { return basic.isEqual(a, b) != 0; };

    if (equal(caller, kCallerAccess)) {
      if (equal(selector, kSelectorUnload)) return instance()->onUnload(message);
      if (equal(selector, kSelectorReload)) return instance()->onReload(message);
      return host::kNoError;
    }

    instance()->acquireSuites(message);

    if (equal(caller, kCallerInterface)) {
      // The host is never told that start-up went wrong: it would only unload the module.
      if (equal(selector, kSelectorStartup))
        instance()->onStartup(message);
      else if (equal(selector, kSelectorAbout))
        instance()->onAbout(message);
      else if (equal(selector, kSelectorShutdown))
        instance()->onShutdown(message);
      return host::kNoError;
    }

    return instance()->onMenuMessage(caller, selector, message);
  } catch (...) {
    return kDispatchFailed;
  }
}
