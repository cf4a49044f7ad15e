// The stand-in's window tree, message queues, message box record, socket start-up, and the event
// objects that let one wait watch a thread's message queue and its sockets together.
#include "winshim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

struct ShimWindow {
  std::string className;
  WNDPROC proc = nullptr;
  HWND parent = nullptr;
  std::vector<HWND> children;  // first child first
  RECT rect{};                 // relative to the parent's top left corner
  bool minimised = false;
  std::thread::id owner;
};

namespace {

// A thread's queue. Posting also signals `wakeFd`, an eventfd, so that a thread waiting in
// MsgWaitForMultipleObjectsEx wakes up; the waiter drains it before it looks at the queue, so no
// post between the look and the wait is missed.
struct Queue {
  Queue() : wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Queue() {
    if (wakeFd >= 0) close(wakeFd);
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  std::deque<MSG> messages;
  int wakeFd;
  // Something arrived since the thread last looked at its queue.
  bool newInput = false;
  bool quitPending = false;
  int quitCode = 0;
};

struct ShimEvent {
  bool signalled = false;
};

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

// One lock guards the tree, the queues and the records: the host's main thread and the threads
// that post to it are the only users, and none of them holds it while calling out.
std::mutex gLock;
std::vector<std::unique_ptr<ShimWindow>> gWindows;  // every window ever created, owned here
std::unordered_set<HWND> gLive;
std::vector<HWND> gTopLevel;  // first window first
std::map<std::string, WNDPROC> gClasses;
std::map<std::thread::id, Queue> gQueues;
std::vector<winshim::MessageBoxRecord> gBoxes;
HWND gForeground = nullptr;
int gStartups = 0;
bool gFailStartups = false;
std::map<ShimEvent*, std::unique_ptr<ShimEvent>> gEvents;
std::map<SOCKET, SocketWatch> gWatches;
// Whether any socket is watched: the socket calls of every other socket in the process pass
// through without taking the lock.
std::atomic<bool> gAnyWatch{false};

void wake(Queue& queue) {
  queue.newInput = true;
  if (queue.wakeFd >= 0) eventfd_write(queue.wakeFd, 1);
}

ShimEvent* liveEvent(HANDLE handle) {
  auto at = gEvents.find(static_cast<ShimEvent*>(handle));
  return at == gEvents.end() ? nullptr : at->first;
}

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

bool admits(UINT filterMin, UINT filterMax, UINT message) {
  // Both filters zero take every message, as on Windows.
  return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

// The C library's definition of `name`, the next one after the stand-in's.
template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool sameClassName(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool isLive(HWND window) {
  return window != nullptr && gLive.count(window) != 0;
}

std::vector<HWND>& siblingsOf(HWND window) {
  return window->parent ? window->parent->children : gTopLevel;
}

// Takes `window` and its descendants out of the tree of live windows.
void unlink(HWND window) {
  // Iterative: a deep tree must not exhaust the stack.
  std::vector<HWND> pending{window};
  while (!pending.empty()) {
    HWND next = pending.back();
    pending.pop_back();
    gLive.erase(next);
    pending.insert(pending.end(), next->children.begin(), next->children.end());
    next->children.clear();
  }
}

}  // namespace

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
  (void)windowName;
  std::lock_guard<std::mutex> hold(gLock);
  for (HWND window : gTopLevel)
    if (className == nullptr || sameClassName(window->className, className)) return window;
  return nullptr;
}

BOOL IsIconic(HWND window) {
  std::lock_guard<std::mutex> hold(gLock);
  return isLive(window) && window->minimised ? TRUE : FALSE;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::lock_guard<std::mutex> hold(gLock);
  gBoxes.push_back({owner, text ? text : "", caption ? caption : "", type});
  return IDOK;
}

HWND GetForegroundWindow(void) {
  std::lock_guard<std::mutex> hold(gLock);
  return isLive(gForeground) ? gForeground : nullptr;
}

BOOL SetForegroundWindow(HWND window) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!isLive(window)) return FALSE;
  gForeground = window;
  return TRUE;
}

int GetClassNameA(HWND window, LPSTR className, int maxCount) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!isLive(window) || className == nullptr || maxCount <= 0) return 0;
  size_t n = std::min(window->className.size(), static_cast<size_t>(maxCount - 1));
  std::memcpy(className, window->className.data(), n);
  className[n] = '\0';
  return static_cast<int>(n);
}

HWND GetWindow(HWND window, UINT relation) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!isLive(window)) return nullptr;
  if (relation == GW_CHILD) return window->children.empty() ? nullptr : window->children.front();
  if (relation == GW_HWNDNEXT) {
    std::vector<HWND>& siblings = siblingsOf(window);
    auto at = std::find(siblings.begin(), siblings.end(), window);
    if (at == siblings.end() || ++at == siblings.end()) return nullptr;
    return *at;
  }
  return nullptr;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!isLive(window) || rect == nullptr) return FALSE;
  RECT r = window->rect;
  for (HWND up = window->parent; up != nullptr; up = up->parent) {
    r.left += up->rect.left;
    r.right += up->rect.left;
    r.top += up->rect.top;
    r.bottom += up->rect.top;
  }
  *rect = r;
  return TRUE;
}

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
  if (windowClass == nullptr || windowClass->lpszClassName == nullptr) return 0;
  std::lock_guard<std::mutex> hold(gLock);
  gClasses[windowClass->lpszClassName] = windowClass->lpfnWndProc;
  return static_cast<ATOM>(gClasses.size());
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     void* param) {
  (void)exStyle, (void)windowName, (void)style, (void)menu, (void)instance, (void)param;
  std::lock_guard<std::mutex> hold(gLock);
  if (className == nullptr || (parent != nullptr && !isLive(parent))) return nullptr;
  auto window = std::make_unique<ShimWindow>();
  window->className = className;
  auto cls = gClasses.find(className);
  window->proc = cls == gClasses.end() ? nullptr : cls->second;
  window->parent = parent;
  window->rect = {x, y, x + width, y + height};
  window->owner = std::this_thread::get_id();
  HWND handle = window.get();
  gWindows.push_back(std::move(window));
  gLive.insert(handle);
  std::vector<HWND>& siblings = parent ? parent->children : gTopLevel;
  siblings.insert(siblings.begin(), handle);
  return handle;
}

BOOL DestroyWindow(HWND window) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!isLive(window)) return FALSE;
  std::vector<HWND>& siblings = siblingsOf(window);
  siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
  unlink(window);
  if (!isLive(gForeground)) gForeground = nullptr;
  return TRUE;
}

BOOL ShowWindow(HWND window, int command) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!isLive(window)) return FALSE;
  BOOL wasMinimised = window->minimised ? TRUE : FALSE;
  if (command == SW_MINIMIZE) window->minimised = true;
  if (command == SW_RESTORE || command == SW_SHOW) window->minimised = false;
  return wasMinimised;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)window, (void)message, (void)wParam, (void)lParam;
  return 0;
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMsg) {
  std::lock_guard<std::mutex> hold(gLock);
  auto found = gQueues.find(std::this_thread::get_id());
  if (found == gQueues.end() || msg == nullptr) return FALSE;
  Queue& queue = found->second;
  queue.newInput = false;  // everything queued now has been seen
  std::deque<MSG>& messages = queue.messages;
  auto at = std::find_if(messages.begin(), messages.end(), [&](const MSG& m) {
    return (window == nullptr || m.hwnd == window) && admits(filterMin, filterMax, m.message);
  });
  if (at != messages.end()) {
    *msg = *at;
    if (removeMsg & PM_REMOVE) messages.erase(at);
    return TRUE;
  }
  // The quit request belongs to the thread, not to a window, and comes after every posted message.
  if (queue.quitPending && window == nullptr && admits(filterMin, filterMax, WM_QUIT)) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, 0, {0, 0}};
    if (removeMsg & PM_REMOVE) queue.quitPending = false;
    return TRUE;
  }
  return FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  // A key press also delivers its character, as on Windows.
  if (msg == nullptr || msg->message != WM_KEYDOWN || msg->wParam < 0x20 || msg->wParam > 0x7E)
    return FALSE;
  return PostMessageW(msg->hwnd, WM_CHAR, msg->wParam, msg->lParam);
}

LRESULT DispatchMessageW(const MSG* msg) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> hold(gLock);
    if (msg == nullptr || !isLive(msg->hwnd)) return 0;
    proc = msg->hwnd->proc;
  }
  return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> hold(gLock);
  std::thread::id owner = std::this_thread::get_id();
  if (window != nullptr) {
    if (!isLive(window)) return FALSE;
    owner = window->owner;
  }
  Queue& queue = gQueues[owner];
  queue.messages.push_back({window, message, wParam, lParam, 0, {0, 0}});
  wake(queue);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  std::lock_guard<std::mutex> hold(gLock);
  Queue& queue = gQueues[std::this_thread::get_id()];
  queue.quitPending = true;
  queue.quitCode = exitCode;
  wake(queue);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds,
                                  DWORD wakeMask, DWORD flags) {
  // The one kind of input the stand-in has: posted messages (and the quit request).
  constexpr DWORD kPostedMessageInput = 0x0008;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(milliseconds);
  std::vector<pollfd> watched;
  bool firstLook = true;
  for (;;) {
    // After the first look, only what the last poll reported can have changed: the socket calls
    // that re-arm events are this thread's own, and none is made during the wait.
    auto changed = [&](SOCKET socket) {
      if (firstLook) return true;
      for (const pollfd& p : watched)
        if (p.fd == socket) return p.revents != 0;
      return false;
    };
    std::vector<pollfd> next;
    {
      std::lock_guard<std::mutex> hold(gLock);
      Queue& queue = gQueues[std::this_thread::get_id()];
      if (queue.wakeFd >= 0) {
        if (firstLook || (!watched.empty() && watched.front().revents != 0)) {
          eventfd_t drained;
          eventfd_read(queue.wakeFd, &drained);
        }
        next.push_back({queue.wakeFd, POLLIN, 0});
      }
      for (DWORD i = 0; i < count; ++i) {
        ShimEvent* event = liveEvent(handles[i]);
        if (event == nullptr) return WAIT_FAILED;
        for (auto& [socket, watch] : gWatches) {
          if (watch.event != event) continue;
          if (changed(socket)) refresh(socket, watch);
          if (short events = interest(watch)) next.push_back({socket, events, 0});
        }
        if (event->signalled) return WAIT_OBJECT_0 + i;
      }
      if (wakeMask & kPostedMessageInput) {
        const bool input = (flags & MWMO_INPUTAVAILABLE)
                               ? !queue.messages.empty() || queue.quitPending
                               : queue.newInput;
        if (input) {
          queue.newInput = false;
          return WAIT_OBJECT_0 + count;
        }
      }
    }
    watched.swap(next);
    firstLook = false;
    int timeout = -1;
    if (milliseconds != INFINITE) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return WAIT_TIMEOUT;
      timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) return WAIT_FAILED;
  }
}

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

WSAEVENT WSACreateEvent(void) {
  std::lock_guard<std::mutex> hold(gLock);
  auto event = std::make_unique<ShimEvent>();
  ShimEvent* handle = event.get();
  gEvents.emplace(handle, std::move(event));
  return handle;
}

BOOL WSACloseEvent(WSAEVENT handle) {
  std::lock_guard<std::mutex> hold(gLock);
  ShimEvent* event = liveEvent(handle);
  if (event == nullptr) return FALSE;
  for (auto& entry : gWatches)
    if (entry.second.event == event) entry.second.event = nullptr;
  gEvents.erase(event);
  return TRUE;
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

std::vector<MessageBoxRecord> messageBoxes() {
  std::lock_guard<std::mutex> hold(gLock);
  return gBoxes;
}

void clearMessageBoxes() {
  std::lock_guard<std::mutex> hold(gLock);
  gBoxes.clear();
}

int activeSocketStartups() {
  std::lock_guard<std::mutex> hold(gLock);
  return gStartups;
}

void failSocketStartups(bool fail) {
  std::lock_guard<std::mutex> hold(gLock);
  gFailStartups = fail;
}

void reset() {
  std::lock_guard<std::mutex> hold(gLock);
  gWindows.clear();
  gLive.clear();
  gTopLevel.clear();
  gClasses.clear();
  gQueues.clear();
  gBoxes.clear();
  gForeground = nullptr;
  gWatches.clear();
  gAnyWatch = false;
  gEvents.clear();
}

}  // namespace winshim
