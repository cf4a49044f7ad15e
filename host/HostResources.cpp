// Resident memory (now and at its peak) from /proc/self/status, the heap's bytes in use from the
// allocator, open descriptors from /proc/self/fd.
#include "HostResources.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "HostPlatform.h"

namespace hostapp {

std::string resourceUsage() {
  long rssKib = -1;
  long peakKib = -1;  // the highest resident size since the program started
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) std::istringstream(line.substr(6)) >> peakKib;
    if (line.rfind("VmRSS:", 0) == 0) std::istringstream(line.substr(6)) >> rssKib;
  }
  std::error_code error;
  long fds = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error))
    ++fds;
  if (rssKib < 0 || peakKib < 0 || error || fds == 0) return "unavailable";
  // What the program holds, without the pages that a fragmented heap keeps resident.
  const size_t heapKib = hostplatform::heapBytesInUse() / 1024;
  // The listing holds the descriptor that reads it.
  return "rss_kib=" + std::to_string(rssKib) + " peak_kib=" + std::to_string(peakKib) +
         " heap_kib=" + std::to_string(heapKib) + " fds=" + std::to_string(fds - 1);
}

}  // namespace hostapp
