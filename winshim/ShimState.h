// What the stand-in's three parts share: one lock over all their state, the window record behind
// HWND, and the calls by which the message queue's wait reaches the windows and the sockets.
// Internal to winshim; nothing outside it includes this.
#pragma once

#include <poll.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "winshim.h"

struct ShimWindow {
  std::string className;
  WNDPROC proc = nullptr;
  HWND parent = nullptr;
  std::vector<HWND> children;  // first child first
  RECT rect{};                 // relative to the parent's top left corner
  bool minimised = false;
  std::thread::id owner;
};

namespace winshim {
namespace detail {

// One lock guards the tree, the queues, the events and the sockets: the host's main thread and
// the threads that post to it are the only users, and none of them holds it while calling out.
extern std::mutex gLock;

// An event object of Windows Sockets, which the message queue's wait watches.
struct ShimEvent {
  bool signalled = false;
};

// The window tree (WindowTree.cpp); the lock is held by the caller.
bool isLive(HWND window);

// The event objects (MessageQueue.cpp): the live event a handle names, or null.
ShimEvent* liveEvent(HANDLE handle);

// The sockets (Sockets.cpp), for the wait. For every socket watched for `event`: brings what was
// recorded up to date when `changed` says its state may have changed, and adds what a poll must
// wait for on it to `polled`. The lock is held by the caller.
void refreshSockets(ShimEvent* event, const std::function<bool(int)>& changed,
                    std::vector<pollfd>& polled);
// Ends every socket's association with `event`, which is being closed.
void forgetEvent(ShimEvent* event);

// Each part forgets its state (winshim::reset); the lock is held by the caller.
void resetWindows();
void resetQueues();
void resetSockets();

}  // namespace detail
}  // namespace winshim
