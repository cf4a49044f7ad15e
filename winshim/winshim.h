// A stand-in for the parts of the Windows API that the plug-in and the substitute host use, for
// systems without Windows: a window tree with classes, rectangles, minimised state and a
// foreground window; a per-thread message queue; a MessageBoxA that records what it was asked to
// show; and the Winsock names over POSIX sockets, with event objects that a wait for the message
// queue and sockets together can watch. Only what is used is declared.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#define WINAPI
#define CALLBACK

typedef int BOOL;
#define TRUE 1
#define FALSE 0
typedef unsigned int UINT;
typedef int32_t LONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint16_t ATOM;
typedef char CHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef void* HANDLE;
typedef void* HINSTANCE;
typedef void* HMENU;
typedef void* HICON;
typedef void* HCURSOR;
typedef void* HBRUSH;
typedef struct ShimWindow* HWND;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef RECT* LPRECT;

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
typedef MSG* LPMSG;

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

#define GW_HWNDNEXT 2
#define GW_CHILD 5

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define MB_OK 0x00000000L
#define MB_ICONWARNING 0x00000030L
#define MB_ICONEXCLAMATION 0x00000030L
#define IDOK 1

#define WM_NULL 0x0000
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_KEYDOWN 0x0100
#define WM_CHAR 0x0102
#define WM_USER 0x0400

#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_RESTORE 9

#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L

// Windows.
HWND FindWindowA(LPCSTR className, LPCSTR windowName);
BOOL IsIconic(HWND window);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
HWND GetForegroundWindow(void);
BOOL SetForegroundWindow(HWND window);
int GetClassNameA(HWND window, LPSTR className, int maxCount);
HWND GetWindow(HWND window, UINT relation);
BOOL GetWindowRect(HWND window, LPRECT rect);
ATOM RegisterClassA(const WNDCLASSA* windowClass);
// x and y of a child window are relative to its parent's top left corner. A new window goes on
// top of its siblings, so it is the first child GetWindow reports, as on Windows.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     void* param);
BOOL DestroyWindow(HWND window);
BOOL ShowWindow(HWND window, int command);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The message queue of the calling thread; a window's messages go to the thread that created it.
BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMsg);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's own loop to end: PeekMessageW hands out WM_QUIT (wParam `exitCode`)
// once no posted message is left before it.
void PostQuitMessage(int exitCode);

// Waits until one of `handles` (event objects) is signalled, input is in the calling thread's
// queue, or `milliseconds` pass (INFINITE: never). Input means a message posted since the thread
// last looked at its queue; with MWMO_INPUTAVAILABLE, any message still queued, seen or not.
// Returns WAIT_OBJECT_0 + the index of the first signalled handle, WAIT_OBJECT_0 + `count` for
// input, WAIT_TIMEOUT, or WAIT_FAILED for a handle that is no event.
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define QS_ALLINPUT 0x04FFu
#define MWMO_INPUTAVAILABLE 0x0004u
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds,
                                  DWORD wakeMask, DWORD flags);

// Windows Sockets over POSIX sockets.
typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)
#define SD_BOTH SHUT_RDWR
#define WSAEINTR EINTR
#define WSAEWOULDBLOCK EWOULDBLOCK
#define WSASYSNOTREADY 10091
#define MAKEWORD(low, high) ((WORD)(((uint8_t)(low)) | (((WORD)((uint8_t)(high))) << 8)))

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

// Windows sockets raise no signals: the first start-up sets SIGPIPE to be ignored so that a send
// to a closed peer fails with an error instead of ending the process.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup(void);
// Also ends the socket's association with an event object.
int closesocket(SOCKET socket);
// The error of the calling thread's last failed socket call (errno here).
int WSAGetLastError(void);

// Network events of a socket signalling an event object, as Windows Sockets 2 records them: each
// is recorded once, and FD_READ again only after a recv, FD_WRITE only after a send that failed
// with WSAEWOULDBLOCK (and then when there is room); FD_CONNECT and FD_CLOSE once. A socket
// given to WSAEventSelect is non-blocking from then on: its connect fails with WSAEWOULDBLOCK
// while the connection is made, and FD_CONNECT tells how that ended. The stand-in's recv, send
// and connect are the C library's, watched (the library exports them, so every call in the
// process passes through it) for the sockets given to WSAEventSelect.
typedef HANDLE WSAEVENT;
#define WSA_INVALID_EVENT ((WSAEVENT) nullptr)
#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20
#define FD_READ_BIT 0
#define FD_WRITE_BIT 1
#define FD_CONNECT_BIT 4
#define FD_CLOSE_BIT 5
#define FD_MAX_EVENTS 10

struct WSANETWORKEVENTS {
  long lNetworkEvents;
  int iErrorCode[FD_MAX_EVENTS];
};
typedef WSANETWORKEVENTS* LPWSANETWORKEVENTS;

// A manual-reset event object, not signalled at first.
WSAEVENT WSACreateEvent(void);
BOOL WSACloseEvent(WSAEVENT event);
// Associates `socket` with `event` for `networkEvents` (0 ends the association), forgetting what
// was recorded before; conditions that already hold are recorded as if they had just arisen.
int WSAEventSelect(SOCKET socket, WSAEVENT event, long networkEvents);
// Hands over and forgets what has been recorded for `socket`, and resets `event` if it is given.
int WSAEnumNetworkEvents(SOCKET socket, WSAEVENT event, LPWSANETWORKEVENTS networkEvents);

// What the stand-in offers beyond the Windows names, for the substitute host and tests.
namespace winshim {

struct MessageBoxRecord {
  HWND owner;
  std::string text;
  std::string title;
  UINT style;
};

// Every box shown so far, in order.
std::vector<MessageBoxRecord> messageBoxes();
void clearMessageBoxes();
// Start-ups not yet matched by a clean-up, over the whole process.
int activeSocketStartups();
// While set, WSAStartup fails with WSASYSNOTREADY and counts nothing, as when Windows Sockets is
// unavailable.
void failSocketStartups(bool fail);
// Forgets every window and queued message (between tests).
void reset();

}  // namespace winshim
