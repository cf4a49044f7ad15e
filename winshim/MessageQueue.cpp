// The stand-in's per-thread message queues (post, peek with removal, translate, dispatch to window
// procedures, the quit request), the event objects, and the wait that watches a thread's queue and
// its sockets together.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <memory>

#include "ShimState.h"

namespace winshim {
namespace detail {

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

std::map<std::thread::id, Queue> gQueues;
std::map<ShimEvent*, std::unique_ptr<ShimEvent>> gEvents;

void wake(Queue& queue) {
  queue.newInput = true;
  if (queue.wakeFd >= 0) eventfd_write(queue.wakeFd, 1);
}

bool admits(UINT filterMin, UINT filterMax, UINT message) {
  // Both filters zero take every message, as on Windows.
  return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

}  // namespace

ShimEvent* liveEvent(HANDLE handle) {
  auto at = gEvents.find(static_cast<ShimEvent*>(handle));
  return at == gEvents.end() ? nullptr : at->first;
}

void resetQueues() {
  gQueues.clear();
  gEvents.clear();
}

}  // namespace detail
}  // namespace winshim

using namespace winshim::detail;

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
    auto changed = [&](int socket) {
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
        refreshSockets(event, changed, next);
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
  forgetEvent(event);
  gEvents.erase(event);
  return TRUE;
}
