// The module's one entry point: every message the host sends arrives here.
#include "HostInterface.h"
#include "Plugin.h"

extern "C" host::ErrorCode PluginMain(const char* caller, const char* selector, void* message) {
  return dispatchMessage(caller, selector, message);
}
