// What the substitute host does differently on the Windows stand-in and on real Windows: loading
// the module, finding its own folder, and watching the message boxes the plug-in shows (real
// boxes wait for a person, so on Windows the watcher also closes them). Everything else in the
// host uses the Windows names through winapi.h and is the same on both.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "HostInterface.h"
#include "winapi.h"

namespace hostplatform {

using PluginEntry = host::ErrorCode (*)(const char* caller, const char* selector, void* message);

// Loads the module at `path` and finds its entry point "PluginMain". Returns null and a one-line
// reason in `error` when either step fails. The module stays loaded until the process ends.
PluginEntry loadPlugin(const std::string& path, std::string& error);

// The folder holding the running executable, with a trailing separator.
std::string executableDirectory();

// Bytes the process's heap holds in blocks in use, as its allocator counts them; 0 where the
// allocator does not say.
size_t heapBytesInUse();

// The instance handle to register the host's window classes with.
HINSTANCE instanceHandle();

struct ShownBox {
  HWND owner;
  std::string text;
  std::string title;
  unsigned style;
};

// Starts recording the message boxes shown from now on (and, where boxes are real, closing them
// with OK after reading them).
void startBoxWatch();
// Stops watching and returns the boxes shown since startBoxWatch, in order.
std::vector<ShownBox> stopBoxWatch();

}  // namespace hostplatform
