// The stand-in's Windows Sockets over POSIX sockets: start-up and clean-up, and the network events
// of a socket given to WSAEventSelect, recorded as Windows Sockets 2 records them. recv, send and
// connect are the C library's, watched: the stand-in exports them, so every call in the process
// passes through it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <map>

#include "ShimState.h"

namespace winshim {
namespace detail {

namespace {

// What WSAEventSelect set up for one socket. `armed` holds the events that may be recorded now:
// an event is disarmed when recorded and armed again by its re-enabling call.
struct SocketWatch {
  enum Link { kUnconnected, kConnecting, kConnected, kFailed };
  ShimEvent* event = nullptr;
  long selected = 0;
  long armed = 0;
  long recorded = 0;
  int errors[FD_MAX_EVENTS] = {};
  Link link = kUnconnected;
  bool peerClosed = false;  // the peer's end of stream has been seen: no more data will come
  bool hungUp = false;      // broken or closed both ways: nothing on it changes any more
};

int gStartups = 0;
bool gFailStartups = false;
std::map<SOCKET, SocketWatch> gWatches;
// Whether any socket is watched: the socket calls of every other socket in the process pass
// through without taking the lock.
std::atomic<bool> gAnyWatch{false};

SocketWatch* watchOf(SOCKET socket) {
  if (!gAnyWatch.load(std::memory_order_relaxed)) return nullptr;
  auto at = gWatches.find(socket);
  return at == gWatches.end() ? nullptr : &at->second;
}

void forgetWatch(SOCKET socket) {
  gWatches.erase(socket);
  gAnyWatch = !gWatches.empty();
}

void record(SocketWatch& watch, long event, int bit, int error) {
  if ((watch.armed & event) == 0) return;
  watch.armed &= ~event;
  watch.recorded |= event;
  watch.errors[bit] = error;
  if (watch.event != nullptr) watch.event->signalled = true;
}

int pendingError(SOCKET socket) {
  int error = 0;
  socklen_t length = sizeof error;
  getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
  return error;
}

// Records what has come true on `socket` since it was last looked at. Windows records at the moment
// a condition arises; recording when someone looks is the same to the program, whose only ways to
// see a record are the wait and WSAEnumNetworkEvents, which both look first.
void refresh(SOCKET socket, SocketWatch& watch) {
  if (watch.link == SocketWatch::kUnconnected) return;
  pollfd state{socket, POLLIN | POLLOUT | POLLRDHUP, 0};
  if (poll(&state, 1, 0) < 0) return;
  const short seen = state.revents;
  if (seen & POLLNVAL) {
    watch.hungUp = true;
    return;
  }
  if (watch.link == SocketWatch::kConnecting) {
    if ((seen & (POLLOUT | POLLERR | POLLHUP)) == 0) return;
    const int error = pendingError(socket);
    watch.link = error == 0 ? SocketWatch::kConnected : SocketWatch::kFailed;
    record(watch, FD_CONNECT, FD_CONNECT_BIT, error);
  }
  if (watch.link != SocketWatch::kConnected) {
    watch.hungUp = true;
    return;
  }
  int waiting = 0;
  if ((watch.armed & FD_READ) && ioctl(socket, FIONREAD, &waiting) == 0 && waiting > 0)
    record(watch, FD_READ, FD_READ_BIT, 0);
  if (seen & (POLLRDHUP | POLLHUP | POLLERR)) {
    // Recorded even while data is left to read, which a reader must then still take.
    watch.peerClosed = true;
    record(watch, FD_CLOSE, FD_CLOSE_BIT, (seen & POLLERR) ? pendingError(socket) : 0);
  }
  if (seen & POLLOUT) record(watch, FD_WRITE, FD_WRITE_BIT, 0);
  // From here on a poll would report the socket at once, for ever.
  if (seen & (POLLHUP | POLLERR)) watch.hungUp = true;
}

// What a wait must watch `watch`'s socket for: the conditions that would record an armed event.
short interest(const SocketWatch& watch) {
  if (watch.hungUp) return 0;
  if (watch.link == SocketWatch::kConnecting) return POLLOUT;
  if (watch.link != SocketWatch::kConnected) return 0;
  short events = 0;
  if ((watch.armed & FD_READ) && !watch.peerClosed) events |= POLLIN;
  if (watch.armed & FD_CLOSE) events |= POLLRDHUP;
  if (watch.armed & FD_WRITE) events |= POLLOUT;
  return events;
}

// The C library's definition of `name`, the next one after the stand-in's.
template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void refreshSockets(ShimEvent* event, const std::function<bool(int)>& changed,
                    std::vector<pollfd>& polled) {
  for (auto& [socket, watch] : gWatches) {
    if (watch.event != event) continue;
    if (changed(socket)) refresh(socket, watch);
    if (short events = interest(watch)) polled.push_back({socket, events, 0});
  }
}

void forgetEvent(ShimEvent* event) {
  for (auto& entry : gWatches)
    if (entry.second.event == event) entry.second.event = nullptr;
}

void resetSockets() {
  gWatches.clear();
  gAnyWatch = false;
}

}  // namespace detail
}  // namespace winshim

using namespace winshim::detail;

int WSAStartup(WORD versionRequested, LPWSADATA data) {
  if (data == nullptr) return SOCKET_ERROR;
  std::lock_guard<std::mutex> hold(gLock);
  if (gFailStartups) return WSASYSNOTREADY;
  if (gStartups++ == 0) std::signal(SIGPIPE, SIG_IGN);
  std::memset(data, 0, sizeof *data);
  data->wVersion = versionRequested;
  data->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(data->szDescription, "winshim sockets");
  std::strcpy(data->szSystemStatus, "Running");
  return 0;
}

int WSACleanup(void) {
  std::lock_guard<std::mutex> hold(gLock);
  if (gStartups == 0) return SOCKET_ERROR;
  --gStartups;
  return 0;
}

int closesocket(SOCKET socket) {
  {
    std::lock_guard<std::mutex> hold(gLock);
    forgetWatch(socket);
  }
  return close(socket);
}

int WSAGetLastError(void) {
  return errno;
}

int WSAEventSelect(SOCKET socket, WSAEVENT handle, long networkEvents) {
  std::lock_guard<std::mutex> hold(gLock);
  ShimEvent* event = liveEvent(handle);
  if (networkEvents != 0 && event == nullptr) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  const int mode = fcntl(socket, F_GETFL);
  if (mode < 0 || fcntl(socket, F_SETFL, mode | O_NONBLOCK) < 0) return SOCKET_ERROR;
  if (networkEvents == 0) {
    forgetWatch(socket);
    return 0;
  }
  SocketWatch watch;
  watch.event = event;
  watch.selected = networkEvents;
  watch.armed = networkEvents;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
    // Already connected: there is no connect left to report.
    watch.link = SocketWatch::kConnected;
    watch.armed &= ~FD_CONNECT;
  }
  gWatches[socket] = watch;
  gAnyWatch = true;
  return 0;
}

int WSAEnumNetworkEvents(SOCKET socket, WSAEVENT handle, LPWSANETWORKEVENTS networkEvents) {
  std::lock_guard<std::mutex> hold(gLock);
  SocketWatch* watch = watchOf(socket);
  if (networkEvents == nullptr || (handle != nullptr && liveEvent(handle) == nullptr)) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  if (watch == nullptr) {
    // No association (or no socket): nothing was recorded, unless it is no socket at all.
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return SOCKET_ERROR;
    *networkEvents = WSANETWORKEVENTS{};
  } else {
    refresh(socket, *watch);
    networkEvents->lNetworkEvents = watch->recorded;
    std::copy(std::begin(watch->errors), std::end(watch->errors), networkEvents->iErrorCode);
    watch->recorded = 0;
  }
  if (handle != nullptr) liveEvent(handle)->signalled = false;
  return 0;
}

// The socket calls that take part in the network events of watched sockets: reading re-arms
// FD_READ, a send that finds no room arms FD_WRITE, and a connect that has not failed at once
// fails with WSAEWOULDBLOCK, as on Windows for a non-blocking socket, where FD_CONNECT then tells
// how it ended.
extern "C" {

ssize_t recv(int socket, void* bytes, size_t size, int flags) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, int)>("recv");
  const ssize_t result = real(socket, bytes, size, flags);
  if (gAnyWatch.load(std::memory_order_relaxed)) {
    const int error = errno;
    std::lock_guard<std::mutex> hold(gLock);
    if (SocketWatch* watch = watchOf(socket)) watch->armed |= watch->selected & FD_READ;
    errno = error;
  }
  return result;
}

ssize_t send(int socket, const void* bytes, size_t size, int flags) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
  const ssize_t result = real(socket, bytes, size, flags);
  if (result < 0 && errno == EWOULDBLOCK && gAnyWatch.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> hold(gLock);
    if (SocketWatch* watch = watchOf(socket)) watch->armed |= watch->selected & FD_WRITE;
    errno = EWOULDBLOCK;
  }
  return result;
}

int connect(int socket, const sockaddr* address, socklen_t length) {
  static const auto real = next<int (*)(int, const sockaddr*, socklen_t)>("connect");
  const int result = real(socket, address, length);
  const int error = result == 0 ? 0 : errno;
  if (!gAnyWatch.load(std::memory_order_relaxed) || (result != 0 && error != EINPROGRESS))
    return result;
  std::lock_guard<std::mutex> hold(gLock);
  SocketWatch* watch = watchOf(socket);
  if (watch == nullptr) {
    errno = error;
    return result;
  }
  // Even one made at once is reported later, through FD_CONNECT.
  watch->link = SocketWatch::kConnecting;
  errno = EWOULDBLOCK;
  return SOCKET_ERROR;
}

}  // extern "C"

namespace winshim {

int activeSocketStartups() {
  std::lock_guard<std::mutex> hold(gLock);
  return gStartups;
}

void failSocketStartups(bool fail) {
  std::lock_guard<std::mutex> hold(gLock);
  gFailStartups = fail;
}

}  // namespace winshim
