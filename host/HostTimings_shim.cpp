// Where the plug-in's connection stands, seen from the host on POSIX systems: the host defines the
// socket calls the transport makes, records the point reached and passes each call on to the C
// library. A module loaded into the process resolves these names to the executable's definitions
// first (the executable exports them, see CMakeLists.txt).
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include "HostTimings.h"

namespace {

// The C library's definition of `name`, the next one after ours.
template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace hosttimings {

long pageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

}  // namespace hosttimings

extern "C" {

ssize_t send(int socket, const void* bytes, size_t size, int flags) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
  const ssize_t result = real(socket, bytes, size, flags);
  hosttimings::mark(hosttimings::kRequestSent);
  return result;
}

ssize_t recv(int socket, void* bytes, size_t size, int flags) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, int)>("recv");
  hosttimings::mark(hosttimings::kReplyBegins);
  const ssize_t result = real(socket, bytes, size, flags);
  hosttimings::mark(hosttimings::kReplyReceived);
  return result;
}

int shutdown(int socket, int how) noexcept {
  static const auto real = next<int (*)(int, int)>("shutdown");
  hosttimings::mark(hosttimings::kSocketClosed);
  return real(socket, how);
}

}  // extern "C"
