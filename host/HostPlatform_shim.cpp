// The host's platform layer over the Windows stand-in: dlopen for the module, /proc for the
// executable's folder, and the stand-in's own record of message boxes.
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <climits>

#include "HostPlatform.h"

namespace hostplatform {

PluginEntry loadPlugin(const std::string& path, std::string& error) {
  // A bare file name would send dlopen searching the library path instead of the current folder.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_LOCAL: the module's symbols must not satisfy anything of the host's by accident.
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    error = "cannot load plug-in " + path + ": " + (reason ? reason : "unknown error");
    return nullptr;
  }
  void* entry = dlsym(module, "PluginMain");
  if (entry == nullptr) {
    error = "plug-in " + path + " exports no PluginMain";
    return nullptr;
  }
  return reinterpret_cast<PluginEntry>(entry);
}

std::string executableDirectory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

HINSTANCE instanceHandle() {
  return nullptr;
}

void startBoxWatch() {
  winshim::clearMessageBoxes();
}

std::vector<ShownBox> stopBoxWatch() {
  std::vector<ShownBox> boxes;
  for (const winshim::MessageBoxRecord& box : winshim::messageBoxes())
    boxes.push_back({box.owner, box.text, box.title, box.style});
  return boxes;
}

size_t heapBytesInUse() {
  // Sanitizers' allocators answer 0 here.
  return mallinfo2().uordblks;
}

}  // namespace hostplatform
