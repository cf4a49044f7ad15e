// The stand-in for the Windows API behaves as the plug-in expects of Windows.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "loopback_peer.h"
#include "winapi.h"

namespace {

class WinshimTest : public ::testing::Test {
 protected:
  void SetUp() override { winshim::reset(); }
  void TearDown() override { winshim::reset(); }
};

std::string classOf(HWND window) {
  char name[256];
  int n = GetClassNameA(window, name, 255);
  return std::string(name, static_cast<size_t>(n));
}

TEST_F(WinshimTest, NewChildGoesOnTopOfItsSiblings) {
  HWND top =
      CreateWindowExA(0, "Illustrator", "", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND first = CreateWindowExA(0, "First", "", 0, 0, 0, 1, 1, top, nullptr, nullptr, nullptr);
  HWND second = CreateWindowExA(0, "Second", "", 0, 0, 0, 1, 1, top, nullptr, nullptr, nullptr);
  EXPECT_EQ(GetWindow(top, GW_CHILD), second);
  EXPECT_EQ(GetWindow(second, GW_HWNDNEXT), first);
  EXPECT_EQ(GetWindow(first, GW_HWNDNEXT), nullptr);
  EXPECT_EQ(FindWindowA("illustrator", nullptr), top);
  EXPECT_EQ(classOf(first), "First");
}

TEST_F(WinshimTest, ClassNameIsTruncatedToTheBuffer) {
  HWND w =
      CreateWindowExA(0, "OWL.Document", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  char name[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetClassNameA(w, name, 5), 4);
  EXPECT_STREQ(name, "OWL.");
}

TEST_F(WinshimTest, WindowRectIsInScreenCoordinates) {
  HWND top = CreateWindowExA(0, "Illustrator", "", 0, 10, 20, 1000, 800, nullptr, nullptr, nullptr,
                             nullptr);
  HWND view =
      CreateWindowExA(0, "OWL.Document", "", 0, 90, 30, 800, 600, top, nullptr, nullptr, nullptr);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(view, &r));
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(r.right, 900);
  EXPECT_EQ(r.bottom, 650);
  EXPECT_FALSE(IsIconic(view));
  ShowWindow(view, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(view));
  DestroyWindow(top);
  EXPECT_FALSE(GetWindowRect(view, &r));
}

int gReceived = 0;
LRESULT CALLBACK countingProc(HWND, UINT message, WPARAM, LPARAM) {
  if (message == WM_USER) ++gReceived;
  return 0;
}

TEST_F(WinshimTest, MessagesPostedFromAnotherThreadReachTheOwnersQueue) {
  WNDCLASSA cls{};
  cls.lpfnWndProc = countingProc;
  cls.lpszClassName = "Counter";
  RegisterClassA(&cls);
  HWND w = CreateWindowExA(0, "Counter", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  std::thread poster([w] {
    for (int i = 0; i < 10; ++i) PostMessageW(w, WM_USER, 0, 0);
  });
  poster.join();
  gReceived = 0;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(gReceived, 10);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WinshimTest, MessageBoxIsRecordedAndAnsweredAtOnce) {
  EXPECT_EQ(MessageBoxA(nullptr, "text", "title", MB_OK | MB_ICONWARNING), IDOK);
  auto boxes = winshim::messageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "text");
  EXPECT_EQ(boxes[0].title, "title");
  EXPECT_EQ(boxes[0].style, 0x30u);
  EXPECT_EQ(boxes[0].owner, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Waiting for the message queue and sockets together.

// A connected pair on loopback: `client` is the stand-in's side, `server` the peer's.
struct Connection {
  Connection() {
    uint16_t port = 0;
    listener = loopback::boundSocket(&port);
    ::listen(listener, 1);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback::address(port);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    server = ::accept(listener, nullptr, nullptr);
  }
  ~Connection() {
    ::close(server);
    closesocket(client);
    ::close(listener);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int listener = -1;
  SOCKET client = INVALID_SOCKET;
  int server = -1;
};

// The events recorded for `socket` since the last look (and the event reset).
long takeEvents(SOCKET socket, WSAEVENT event) {
  WSANETWORKEVENTS seen{};
  EXPECT_EQ(WSAEnumNetworkEvents(socket, event, &seen), 0);
  return seen.lNetworkEvents;
}

DWORD waitNow(WSAEVENT event, DWORD flags = MWMO_INPUTAVAILABLE) {
  return MsgWaitForMultipleObjectsEx(1, &event, 0, QS_ALLINPUT, flags);
}

TEST_F(WinshimTest, ReadIsRecordedOnceUntilTheNextReceive) {
  Connection link;
  WSAEVENT event = WSACreateEvent();
  ASSERT_EQ(WSAEventSelect(link.client, event, FD_READ | FD_CLOSE), 0);
  EXPECT_EQ(waitNow(event), WAIT_TIMEOUT);

  loopback::sendRaw(link.server, "abcd");
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 5000, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_OBJECT_0);
  EXPECT_EQ(takeEvents(link.client, event), FD_READ);
  // Data is still waiting, but nothing is recorded again until the program reads: a program
  // that waits again without reading waits for ever on Windows.
  EXPECT_EQ(waitNow(event), WAIT_TIMEOUT);
  EXPECT_EQ(takeEvents(link.client, event), 0);

  // A read re-arms it; what is left is recorded at once, as on Windows (level-triggered).
  char bytes[2];
  EXPECT_EQ(recv(link.client, bytes, 2, 0), 2);
  EXPECT_EQ(waitNow(event), WAIT_OBJECT_0);
  EXPECT_EQ(takeEvents(link.client, event), FD_READ);
  EXPECT_EQ(recv(link.client, bytes, 2, 0), 2);
  // The socket does not block: nothing left means WSAEWOULDBLOCK.
  EXPECT_EQ(recv(link.client, bytes, 2, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(waitNow(event), WAIT_TIMEOUT);

  // The peer's end is recorded once, and so is data that comes with it.
  loopback::sendRaw(link.server, "z");
  ::shutdown(link.server, SHUT_WR);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 5000, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_OBJECT_0);
  EXPECT_EQ(takeEvents(link.client, event), FD_READ | FD_CLOSE);
  EXPECT_EQ(recv(link.client, bytes, 2, 0), 1);
  EXPECT_EQ(recv(link.client, bytes, 2, 0), 0);
  EXPECT_EQ(waitNow(event), WAIT_TIMEOUT);
  EXPECT_EQ(takeEvents(link.client, event), 0);
  WSACloseEvent(event);
}

TEST_F(WinshimTest, ConnectIsReportedThroughItsEvent) {
  struct Case {
    const char* name;
    bool listening;
    int error;
  };
  for (const Case& c : {Case{"accepted", true, 0}, Case{"refused", false, ECONNREFUSED}}) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    int listener = loopback::boundSocket(&port);
    if (c.listening) ::listen(listener, 1);
    SOCKET client = ::socket(AF_INET, SOCK_STREAM, 0);
    WSAEVENT event = WSACreateEvent();
    ASSERT_EQ(WSAEventSelect(client, event, FD_CONNECT | FD_WRITE | FD_CLOSE), 0);
    sockaddr_in address = loopback::address(port);
    const int result = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (result == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) {
      // Refused at once, which Windows may do too.
      EXPECT_NE(c.error, 0);
    } else {
      EXPECT_EQ(result, SOCKET_ERROR);  // even a connection made at once is reported later
      EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 5000, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
                WAIT_OBJECT_0);
      WSANETWORKEVENTS seen{};
      ASSERT_EQ(WSAEnumNetworkEvents(client, event, &seen), 0);
      ASSERT_TRUE(seen.lNetworkEvents & FD_CONNECT);
      EXPECT_EQ(seen.iErrorCode[FD_CONNECT_BIT], c.error);
      // A connection can be written to from the start; a refused socket is no connection.
      EXPECT_EQ((seen.lNetworkEvents & FD_WRITE) != 0, c.error == 0);
    }
    closesocket(client);
    WSACloseEvent(event);
    ::close(listener);
  }
}

TEST_F(WinshimTest, QueuedInputWakesTheWaitOnlyWhenNewOrWhenAskedFor) {
  HWND w = CreateWindowExA(0, "Any", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), WAIT_TIMEOUT);
  PostMessageW(w, WM_USER, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  // Seen but left in the queue: no longer new input, but still input available.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_OBJECT_0);

  // A message posted by another thread wakes a wait that has no time-out.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  std::thread poster([w] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostMessageW(w, WM_USER, 1, 0);
  });
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_OBJECT_0);
  poster.join();
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);
}

TEST_F(WinshimTest, QuitComesAfterThePostedMessagesAndOnce) {
  HWND w = CreateWindowExA(0, "Any", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  PostQuitMessage(7);
  PostMessageW(w, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_OBJECT_0);
  MSG msg;
  // A window's own messages come without it.
  ASSERT_TRUE(PeekMessageW(&msg, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  EXPECT_FALSE(PeekMessageW(&msg, w, 0, 0, PM_REMOVE));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_TIMEOUT);
}

}  // namespace
