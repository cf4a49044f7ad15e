// The stand-in's window tree: classes, rectangles, minimised state, the foreground window, and the
// record of the message boxes shown.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_set>

#include "AsciiText.h"
#include "ShimState.h"

namespace winshim {
namespace detail {

std::mutex gLock;

namespace {

std::vector<std::unique_ptr<ShimWindow>> gWindows;  // every window ever created, owned here
std::unordered_set<HWND> gLive;
std::vector<HWND> gTopLevel;  // first window first
std::map<std::string, WNDPROC> gClasses;
std::vector<MessageBoxRecord> gBoxes;
HWND gForeground = nullptr;

bool sameClassName(const std::string& a, const char* b) {
  return zek::equalsIgnoringCase(a, b);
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

bool isLive(HWND window) {
  return window != nullptr && gLive.count(window) != 0;
}

// Caller must hold gLock, as reset does. Freeing every window makes all earlier handles dangle,
// and clearing gLive alongside is what makes isLive reject them.
void resetWindows() {
  gWindows.clear();
  gLive.clear();
  gTopLevel.clear();
  gClasses.clear();
  gBoxes.clear();
  gForeground = nullptr;
}

}  // namespace detail
}  // namespace winshim

using winshim::detail::gLock;
using winshim::detail::isLive;
using namespace winshim::detail;

// The window name is ignored. It returns the first top-level window whose class matches ignoring
// case, or the first top-level window when className is null. Child windows are never searched.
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
  // Null text or caption is recorded as an empty string. Every box answers IDOK at once, and
  // messageBoxes hands out the record.
  gBoxes.push_back({owner, text ? text : "", caption ? caption : "", type});
  return IDOK;
}

HWND GetForegroundWindow(void) {
  std::lock_guard<std::mutex> hold(gLock);
  // gForeground is a handle that is checked against gLive, so a destroyed foreground window reads
  // as none.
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
  // Example: class "Edit" with maxCount 3 gives n = 2, copies "Ed" plus a terminator and returns
  // 2. maxCount 0 is rejected above, so maxCount - 1 never goes negative.
  size_t n = std::min(window->className.size(), static_cast<size_t>(maxCount - 1));
  std::memcpy(className, window->className.data(), n);
  className[n] = '\0';
  return static_cast<int>(n);
}

HWND GetWindow(HWND window, UINT relation) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!isLive(window)) return nullptr;
  // The front child is the newest, since CreateWindowExA inserts each window at the front.
  if (relation == GW_CHILD) return window->children.empty() ? nullptr : window->children.front();
  if (relation == GW_HWNDNEXT) {
    std::vector<HWND>& siblings = siblingsOf(window);
    auto at = std::find(siblings.begin(), siblings.end(), window);
    // The last sibling has no next sibling and yields null. Relations other than these two fall
    // through to null.
    if (at == siblings.end() || ++at == siblings.end()) return nullptr;
    return *at;
  }
  return nullptr;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!isLive(window) || rect == nullptr) return FALSE;
  RECT r = window->rect;
  // Only each ancestor's left and top are added. Example: a child at {5,5,15,15} in a parent whose
  // left is 100 and top is 50 gives {105,55,115,65}.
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
  // A repeated name replaces the stored proc. Windows already created keep the proc they copied
  // when they were made.
  gClasses[windowClass->lpszClassName] = windowClass->lpfnWndProc;
  // The result is the count of distinct names, so registering an existing name again returns the
  // same value.
  return static_cast<ATOM>(gClasses.size());
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     void* param) {
  (void)exStyle, (void)windowName, (void)style, (void)menu, (void)instance, (void)param;
  std::lock_guard<std::mutex> hold(gLock);
  // The class lookup below is case-sensitive, unlike FindWindowA. An unregistered class still
  // makes a window, with a null proc.
  if (className == nullptr || (parent != nullptr && !isLive(parent))) return nullptr;
  auto window = std::make_unique<ShimWindow>();
  window->className = className;
  auto cls = gClasses.find(className);
  window->proc = cls == gClasses.end() ? nullptr : cls->second;
  window->parent = parent;
  // Stored relative to the parent; GetWindowRect adds the ancestors' offsets back.
  window->rect = {x, y, x + width, y + height};
  window->owner = std::this_thread::get_id();
  HWND handle = window.get();
  gWindows.push_back(std::move(window));
  gLive.insert(handle);
  std::vector<HWND>& siblings = parent ? parent->children : gTopLevel;
  // The newest window goes first, so GetWindow and FindWindowA meet the newest window first.
  siblings.insert(siblings.begin(), handle);
  return handle;
}

BOOL DestroyWindow(HWND window) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!isLive(window)) return FALSE;
  std::vector<HWND>& siblings = siblingsOf(window);
  // The window leaves its parent's list here; unlink then drops it and every descendant from
  // gLive. The objects stay owned by gWindows, so stale handles still point at valid memory.
  siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
  unlink(window);
  // This clears the foreground if it lay anywhere in the destroyed subtree.
  if (!isLive(gForeground)) gForeground = nullptr;
  return TRUE;
}

BOOL ShowWindow(HWND window, int command) {
  std::lock_guard<std::mutex> hold(gLock);
  if (!isLive(window)) return FALSE;
  // Returns the state before the command. Commands other than these three leave the state
  // unchanged.
  BOOL wasMinimised = window->minimised ? TRUE : FALSE;
  if (command == SW_MINIMIZE) window->minimised = true;
  if (command == SW_RESTORE || command == SW_SHOW) window->minimised = false;
  return wasMinimised;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)window, (void)message, (void)wParam, (void)lParam;
  return 0;
}

namespace winshim {

std::vector<MessageBoxRecord> messageBoxes() {
  std::lock_guard<std::mutex> hold(gLock);
  // Returns a copy taken under the lock, so the caller can read it while other threads add boxes.
  return gBoxes;
}

void clearMessageBoxes() {
  std::lock_guard<std::mutex> hold(gLock);
  gBoxes.clear();
}

void reset() {
  // The window tree, sockets and queues are cleared under one hold of the lock, so no call sees
  // them half reset.
  std::lock_guard<std::mutex> hold(gLock);
  detail::resetWindows();
  detail::resetSockets();  // before the events its watches point to
  detail::resetQueues();
}

}  // namespace winshim
