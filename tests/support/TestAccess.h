// The tests' one way into the state that the plug-in, the transport and the session client keep
// to themselves: each struct is the friend its class names, and reaches only what tests check.
#pragma once

#include <string>

#include "Plugin.h"
#include "tagparser.h"
#include "zekBaseCom.h"
#include "zekClientCom.h"

struct PluginTestAccess {
  static bool commandRunning(const Plugin& plugin) { return plugin.commandRunning; }
  static host::MenuItemHandle menuItem(const Plugin& plugin) { return plugin.menuItem; }
  static const host::GridSuite* gridSuite(const Plugin& plugin) { return plugin.gridSuite; }
  static const host::ArtSuite* artSuite(const Plugin& plugin) { return plugin.artSuite; }
  static const host::PathSuite* pathSuite(const Plugin& plugin) { return plugin.pathSuite; }
  static const host::DocumentSuite* documentSuite(const Plugin& plugin) {
    return plugin.documentSuite;
  }
};

struct BaseComTestAccess {
  static SOCKET dataSocket(const BaseCom& com) { return com.dataSocket; }
  static bool connectTimedOut(const BaseCom& com) { return com.connectTimedOut; }
  // Closes the connection as the client does once it has its reply.
  static void closeSocket(BaseCom& com) { com.closeSocket(com.dataSocket); }
};

namespace zek {

struct ClientComTestAccess {
  static int32_t mode(const ClientCom& client) { return client.mode; }
  static std::string composeRequest(const ViewportInfo& viewportInfo,
                                    const ModelSpaceInfo& modelSpaceInfo) {
    return ClientCom::composeRequest(viewportInfo, modelSpaceInfo);
  }
  static bool writeRequest(ClientCom& client, const ViewportInfo& viewportInfo,
                           const ModelSpaceInfo& modelSpaceInfo) {
    return client.writeRequest(viewportInfo, modelSpaceInfo);
  }
  static bool validateReply(ClientCom& client, const tagparser& parser) {
    return client.validateReply(parser);
  }
};

}  // namespace zek
