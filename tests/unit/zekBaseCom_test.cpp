// The socket transport against real peers on the loopback interface.
#include "zekBaseCom.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "loopback_peer.h"

namespace {

using loopback::ClosedPort;
using loopback::Peer;

constexpr const char* kLoopback = "127.0.0.1";

class BaseComTest : public ::testing::Test {
 protected:
  void SetUp() override { winshim::reset(); }
  void TearDown() override {
    winshim::failSocketStartups(false);
    winshim::reset();
  }
};

int openDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

TEST_F(BaseComTest, ConnectWithoutListenerFailsAndLeavesNoSocket) {
  ClosedPort closed;
  // "localhost" is not looked up: it is no dotted address, so no connection is made.
  for (const char* address :
       {kLoopback, "localhost", "127.0.0.256", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(address ? address : "(null)");
    BaseCom com;
    int before = openDescriptors();
    EXPECT_FALSE(com.connectTo(closed.port(), address));
    EXPECT_EQ(com.dataSocket, INVALID_SOCKET);
    EXPECT_EQ(openDescriptors(), before);
  }
}

struct LineCase {
  const char* name;
  std::vector<std::string> pieces;  // sent one after another, a moment apart
  bool peerClosesEarly;             // closes after the pieces instead of waiting for the client
  std::string expected;
};

TEST_F(BaseComTest, ReceivesOneLineHoweverItArrives) {
  // Longer than one look at the arrived data.
  const std::string longLine(600000, 'x');
  const std::vector<LineCase> cases = {
      {"good line", {"<reply/>\n"}, false, "<reply/>"},
      {"line in pieces", {"<re", "pl", "y/>", "\n"}, false, "<reply/>"},
      {"carriage return kept", {"<a/>\r\n"}, false, "<a/>\r"},
      {"empty line", {"\n"}, false, ""},
      {"long line", {longLine.substr(0, 70000), longLine.substr(70000) + "\n"}, false, longLine},
      {"peer closes mid-line", {"<rep", "ly"}, true, "<reply"},
      {"peer closes at once", {}, true, ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer([&c](int fd) {
      for (const std::string& piece : c.pieces) {
        loopback::sendRaw(fd, piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // A line feed must end the read: the peer keeps the connection until the client closes.
      if (!c.peerClosesEarly) loopback::readToEnd(fd);
    });
    BaseCom com;
    ASSERT_TRUE(com.connectTo(peer.port(), kLoopback));
    std::string line;
    EXPECT_TRUE(com.receiveLine(line));
    EXPECT_EQ(line, c.expected);
  }
}

TEST_F(BaseComTest, BytesAfterTheLineFeedStayUnread) {
  for (size_t length : {5u, 300000u}) {
    SCOPED_TRACE(length);
    const std::string first(length, 'f');
    const std::string rest = "second\nthird";
    Peer peer([&](int fd) { loopback::sendRaw(fd, first + "\n" + rest); });
    BaseCom com;
    ASSERT_TRUE(com.connectTo(peer.port(), kLoopback));
    std::string line;
    EXPECT_TRUE(com.receiveLine(line));
    EXPECT_EQ(line, first);
    EXPECT_EQ(loopback::readToEnd(com.dataSocket), rest);
  }
}

TEST_F(BaseComTest, ReceiveWithoutConnectionReturnsAtOnce) {
  BaseCom com;
  std::string line;
  EXPECT_TRUE(com.receiveLine(line));
  EXPECT_EQ(line, "");
}

std::atomic<int> gKeyDowns{0};
std::atomic<int> gChars{0};

LRESULT CALLBACK countingProc(HWND, UINT message, WPARAM, LPARAM) {
  if (message == WM_KEYDOWN) ++gKeyDowns;
  if (message == WM_CHAR) ++gChars;
  return 0;
}

TEST_F(BaseComTest, MessagesAreServicedWhileAnyPartOfTheLineIsAwaited) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = countingProc;
  windowClass.lpszClassName = "Counting";
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  HWND window = CreateWindowExA(0, "Counting", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  gKeyDowns = 0;
  gChars = 0;

  // The peer withholds the reply, then its end, until every message posted meanwhile has reached
  // the window: a client that stops servicing messages at any point makes it miss a deadline.
  constexpr int kBatch = 200;
  std::atomic<bool> drainedBeforeReply{false};
  std::atomic<bool> drainedMidReply{false};
  auto postBatch = [window] {
    for (int i = 0; i < kBatch; ++i) PostMessageW(window, WM_KEYDOWN, 'A', 0);
  };
  auto allDispatched = [](int count) {
    return [count] { return gKeyDowns == count && gChars == count; };
  };
  Peer peer([&](int fd) {
    postBatch();
    drainedBeforeReply = loopback::waitFor(allDispatched(kBatch));
    loopback::sendRaw(fd, "<par");
    postBatch();
    drainedMidReply = loopback::waitFor(allDispatched(2 * kBatch));
    loopback::sendRaw(fd, "tial/>\n");
    loopback::readToEnd(fd);
  });

  BaseCom com;
  ASSERT_TRUE(com.connectTo(peer.port(), kLoopback));
  std::string line;
  EXPECT_TRUE(com.receiveLine(line));
  EXPECT_EQ(line, "<partial/>");
  EXPECT_TRUE(drainedBeforeReply);
  EXPECT_TRUE(drainedMidReply);
  // Each key press was translated into its character as well.
  EXPECT_EQ(gKeyDowns, 2 * kBatch);
  EXPECT_EQ(gChars, 2 * kBatch);
}

TEST_F(BaseComTest, LineBeyondTheBoundFails) {
  constexpr size_t kBound = 10;
  struct BoundCase {
    const char* name;
    std::string sent;
    bool endless;
    bool accepted;
  };
  const std::vector<BoundCase> cases = {
      {"exactly the bound", std::string(kBound, 'x') + "\n", false, true},
      {"one byte over", std::string(kBound + 1, 'x') + "\n", false, false},
      {"no end at all", std::string(64 * 1024, 'x'), true, false},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer([&c](int fd) {
      if (!c.endless) {
        loopback::sendRaw(fd, c.sent);
        loopback::readToEnd(fd);
        return;
      }
      // Streams until the client goes away.
      while (::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL) > 0) {
      }
    });
    BaseCom com;
    ASSERT_TRUE(com.connectTo(peer.port(), kLoopback));
    std::string line;
    EXPECT_EQ(com.receiveLine(line, c.endless ? 1 << 20 : kBound), c.accepted);
    EXPECT_LE(line.size(), c.endless ? size_t{1} << 20 : kBound);
    if (c.accepted) {
      EXPECT_EQ(line, std::string(kBound, 'x'));
    }
  }
}

TEST_F(BaseComTest, SendLineFramesTheTextWithOneLineFeed) {
  const std::string big(1 << 20, 'b');
  std::string received;
  {
    Peer peer([&received](int fd) { received = loopback::readToEnd(fd); });
    BaseCom com;
    ASSERT_TRUE(com.connectTo(peer.port(), kLoopback));
    com.sendLine("<request/>");
    com.sendLine("");
    com.sendLine(big);
    com.closeSocket(com.dataSocket);
  }
  // Compared as a whole, not printed: the text is large.
  EXPECT_EQ(received.size(), 13 + big.size());
  EXPECT_TRUE(received == "<request/>\n\n" + big + "\n");
  EXPECT_EQ(received.substr(0, 12), "<request/>\n\n");
}

TEST_F(BaseComTest, ClosingAgainTouchesNoOtherSocket) {
  Peer first([](int fd) { loopback::readToEnd(fd); });
  Peer second([](int fd) {
    // Echoes one line back.
    std::string request;
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') request += c;
    loopback::sendRaw(fd, request + "\n");
    loopback::readToEnd(fd);
  });
  BaseCom other;
  {
    BaseCom com;
    ASSERT_TRUE(com.connectTo(first.port(), kLoopback));
    com.closeSocket(com.dataSocket);
    EXPECT_EQ(com.dataSocket, INVALID_SOCKET);
    // The freed descriptor number is typically handed to the next socket, here `other`'s.
    ASSERT_TRUE(other.connectTo(second.port(), kLoopback));
    com.closeSocket(com.dataSocket);
  }  // and the destructor closes once more
  other.sendLine("still open");
  std::string line;
  EXPECT_TRUE(other.receiveLine(line));
  EXPECT_EQ(line, "still open");
}

TEST_F(BaseComTest, EveryInstanceStartsAndCleansUpSocketsOnce) {
  const int before = winshim::activeSocketStartups();
  {
    BaseCom a;
    BaseCom b;
    EXPECT_EQ(winshim::activeSocketStartups(), before + 2);
  }
  EXPECT_EQ(winshim::activeSocketStartups(), before);

  // A failed start-up is not cleaned up: that clean-up would end another user's start-up.
  BaseCom working;
  Peer peer([](int) {});
  winshim::failSocketStartups(true);
  {
    BaseCom failed;
    EXPECT_FALSE(failed.connectTo(peer.port(), kLoopback));
    EXPECT_EQ(failed.dataSocket, INVALID_SOCKET);
  }
  winshim::failSocketStartups(false);
  EXPECT_EQ(winshim::activeSocketStartups(), before + 1);
}

}  // namespace
