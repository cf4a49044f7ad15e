// The plug-in object: the host's suites carried from one message to the next, the message
// handlers and the start command. The view geometry (ViewGeometry.h) and the art builder
// (PathArt.h) are functions of the suites they need.
#pragma once

#include <cstdint>

#include "HostInterface.h"

// Where the sketch application listens.
constexpr uint16_t kDravPort = 4910;
constexpr const char* kDravAddress = "127.0.0.1";
// The exchange the command asks for: 2, the XML request and reply, the one exchange the plug-in
// and DRAV speak. The session client keeps it as part of the session it opens (ClientCom::mode),
// which is how the exchange is specified, though with one exchange nothing chooses by it.
constexpr int32_t kDravExchangeMode = 2;

class Plugin {
 public:
  // `dravPort`: where the command finds the sketch application; tests give a listener of their own.
  explicit Plugin(uint16_t dravPort = kDravPort);

  // Message handlers; `message` is the host's message record.
  host::ErrorCode acquireSuites(void* message);
  host::ErrorCode onStartup(void* message);
  host::ErrorCode onAbout(void* message);
  host::ErrorCode onShutdown(void* message);
  host::ErrorCode onUnload(void* message);
  host::ErrorCode onReload(void* message);
  host::ErrorCode onMenuMessage(const char* caller, const char* selector, void* message);

 private:
  friend struct PluginTestAccess;

  host::ErrorCode onGo(void* message);
  // The start command: describe the view, exchange with the sketch application, draw.
  void startSession();
  // True when every suite the command calls was acquired.
  bool hasCommandSuites() const;
  host::ErrorCode registerMenuItem(host::PluginRef self, const host::MenuSuite& menus);

  host::MenuItemHandle menuItem;
  const host::DocumentViewSuite* documentViewSuite;
  const host::LayerSuite* layerSuite;
  const host::GridSuite* gridSuite;
  const host::ArtSuite* artSuite;
  const host::PathSuite* pathSuite;
  const host::DocumentSuite* documentSuite;

  // True while a command runs: the exchange's wait dispatches the host's messages, so the menu
  // command can be chosen again inside itself, and any other message may arrive; none of them
  // changes the suites the running command uses.
  bool commandRunning;
  const uint16_t dravPort;
};

// The single Plugin object, made by the first message that needs it and never destroyed.
extern Plugin* pluginInstance;
Plugin* instance();

// The memory block suite, acquired at start-up and kept.
extern const host::BlocksSuite* blocksSuite;

// The whole dispatch of one host message; PluginMain forwards to it. Nothing is thrown out of it.
host::ErrorCode dispatchMessage(const char* caller, const char* selector, void* message);

// The texts the user sees.
constexpr const char* kWarningTitle = "DRAV information";
constexpr const char* kNoDocumentText = "Unable to find document";
constexpr const char* kMinimisedViewText = "Unable to find document.";
constexpr const char* kNoViewWindowText = "Unbale to find document";  // sic
constexpr const char* kNoSessionText = "Unable to start DRAV";
