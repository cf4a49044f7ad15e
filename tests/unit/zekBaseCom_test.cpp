// The socket transport against real peers on the loopback interface.
#include "zekBaseCom.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "TestAccess.h"
#include "loopback_peer.h"

namespace {

using loopback::ClosedPort;
using loopback::FullListener;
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
    EXPECT_EQ(BaseComTestAccess::dataSocket(com), INVALID_SOCKET);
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
    EXPECT_EQ(loopback::readToEnd(BaseComTestAccess::dataSocket(com)), rest);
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
    BaseComTestAccess::closeSocket(com);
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
    BaseComTestAccess::closeSocket(com);
    EXPECT_EQ(BaseComTestAccess::dataSocket(com), INVALID_SOCKET);
    // The freed descriptor number is typically handed to the next socket, here `other`'s.
    ASSERT_TRUE(other.connectTo(second.port(), kLoopback));
    BaseComTestAccess::closeSocket(com);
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
    EXPECT_EQ(BaseComTestAccess::dataSocket(failed), INVALID_SOCKET);
  }
  winshim::failSocketStartups(false);
  EXPECT_EQ(winshim::activeSocketStartups(), before + 1);
}

// ---------------------------------------------------------------------------------------------
// The wait: every message serviced, in order, however the reply comes; WM_QUIT put back.

// The window the tests post to: it notes the wParam of every WM_USER, in the order dispatched,
// and answers WM_CLOSE as a host's main window does, by asking its loop to quit (exit code wParam).
std::mutex gSeenLock;
std::vector<WPARAM> gSeen;

LRESULT CALLBACK recordingProc(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_USER) {
    std::lock_guard<std::mutex> hold(gSeenLock);
    gSeen.push_back(wParam);
  }
  if (message == WM_CLOSE) PostQuitMessage(static_cast<int>(wParam));
  return 0;
}

size_t seenCount() {
  std::lock_guard<std::mutex> hold(gSeenLock);
  return gSeen.size();
}

// 0, 1, ..., count - 1: every message posted, each once, in the order posted.
std::vector<WPARAM> inOrder(size_t count) {
  std::vector<WPARAM> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  return order;
}

class WaitTest : public BaseComTest {
 protected:
  void SetUp() override {
    BaseComTest::SetUp();
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = recordingProc;
    windowClass.lpszClassName = "Recording";
    ASSERT_NE(RegisterClassA(&windowClass), 0);
    window = CreateWindowExA(0, "Recording", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    std::lock_guard<std::mutex> hold(gSeenLock);
    gSeen.clear();
  }

  void post(size_t i) { PostMessageW(window, WM_USER, i, 0); }

  HWND window = nullptr;
};

TEST_F(WaitTest, EveryMessagePostedMeanwhileIsServicedInOrderBeforeTheReply) {
  struct Case {
    const char* name;
    size_t count;
    bool postedBeforeTheWait;  // else by another thread while the client waits
  };
  // More than one wake-up takes: the rest is input already seen, and must still wake the wait.
  constexpr size_t kBacklog = 10000;
  constexpr size_t kOverTime = 300;
  const Case cases[] = {
      {"posted over time by another thread", kOverTime, false},
      {"a backlog queued before the wait", kBacklog, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> hold(gSeenLock);
      gSeen.clear();
    }
    std::atomic<bool> allSeenFirst{false};
    Peer peer([&](int fd) {
      // The peer answers only once the client has serviced every message.
      allSeenFirst = loopback::waitFor([&] { return seenCount() == c.count; });
      loopback::sendRaw(fd, "<reply/>\n");
      loopback::readToEnd(fd);
    });
    std::thread poster;
    if (c.postedBeforeTheWait) {
      for (size_t i = 0; i < c.count; ++i) post(i);
    } else {
      poster = std::thread([&] {
        for (size_t i = 0; i < c.count; ++i) {
          post(i);
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    }
    BaseCom com;
    ASSERT_TRUE(com.connectTo(peer.port(), kLoopback));
    com.sendLine("<request/>");
    std::string line;
    EXPECT_TRUE(com.receiveLine(line));
    if (poster.joinable()) poster.join();
    EXPECT_EQ(line, "<reply/>");
    EXPECT_TRUE(allSeenFirst);
    std::lock_guard<std::mutex> hold(gSeenLock);
    EXPECT_TRUE(gSeen == inOrder(c.count)) << gSeen.size() << " messages seen";
  }
}

TEST_F(WaitTest, MessagesAreServicedWhileTheReplyTricklesIn) {
  // A piece of the reply every few hundred microseconds, a few messages posted with each: however
  // steadily the bytes come, the messages must not wait for them to stop, nor fall behind.
  constexpr size_t kPieces = 400;
  constexpr size_t kPerPiece = 4;
  constexpr auto kInterval = std::chrono::microseconds(300);
  // How far the messages may fall behind, in pieces: tens of milliseconds, generous for a busy
  // machine, and far below the whole trickle.
  constexpr size_t kAllowedLag = 100;
  std::vector<size_t> seenAtPiece(kPieces);
  Peer peer([&](int fd) {
    loopback::sendRaw(fd, "<r>");
    for (size_t i = 0; i < kPieces; ++i) {
      seenAtPiece[i] = seenCount();
      for (size_t j = 0; j < kPerPiece; ++j) post(i * kPerPiece + j);
      loopback::sendRaw(fd, "<a/>");
      std::this_thread::sleep_for(kInterval);
    }
    loopback::sendRaw(fd, "</r>\n");
    loopback::readToEnd(fd);
  });
  BaseCom com;
  ASSERT_TRUE(com.connectTo(peer.port(), kLoopback));
  std::string line;
  EXPECT_TRUE(com.receiveLine(line));
  BaseComTestAccess::closeSocket(com);
  EXPECT_EQ(line.size(), 3 + 4 * kPieces + 4);
  size_t worstLag = 0;
  for (size_t i = 0; i < kPieces; ++i)
    worstLag = std::max(worstLag, i - std::min(i, seenAtPiece[i] / kPerPiece));
  EXPECT_LE(worstLag, kAllowedLag);
  // What was posted with the last pieces may still be queued when the line ends.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  std::lock_guard<std::mutex> hold(gSeenLock);
  EXPECT_TRUE(gSeen == inOrder(kPieces * kPerPiece));
}

TEST_F(WaitTest, QuitMetWhileWaitingIsPutBackAndEndsTheExchange) {
  constexpr WPARAM kExitCode = 3;
  struct Case {
    const char* name;
    bool connecting;  // else waiting for the reply
    std::string sentFirst;
  };
  const Case cases[] = {
      {"while connecting", true, ""},
      {"before the reply", false, ""},
      {"in the middle of the reply", false, "<rep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host's main window is closed while the command waits: its procedure asks to quit.
    auto closeTheHost = [this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      PostMessageW(window, WM_CLOSE, kExitCode, 0);
    };
    std::atomic<bool> peerSawEnd{false};
    BaseCom com;
    bool exchanged = true;
    if (c.connecting) {
      FullListener full;
      std::thread closer(closeTheHost);
      exchanged = com.connectTo(full.port(), kLoopback);
      closer.join();
    } else {
      Peer peer([&](int fd) {
        loopback::sendRaw(fd, c.sentFirst);
        closeTheHost();
        peerSawEnd = loopback::seesEnd(fd);
      });
      ASSERT_TRUE(com.connectTo(peer.port(), kLoopback));
      std::string line;
      exchanged = com.receiveLine(line);
    }  // the peer has finished here
    EXPECT_FALSE(exchanged);
    EXPECT_TRUE(com.quitReceived);
    EXPECT_FALSE(BaseComTestAccess::connectTimedOut(com));
    // Closed, and the peer learnt of it at once.
    EXPECT_EQ(BaseComTestAccess::dataSocket(com), INVALID_SOCKET);
    if (!c.connecting) {
      EXPECT_TRUE(peerSawEnd);
    }
    // Put back once, where the host's loop will find it.
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, kExitCode);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  }
}

TEST_F(WaitTest, ConnectGivesUpAfterItsBoundWhileServicingMessages) {
  constexpr DWORD kBoundMillis = 300;
  constexpr size_t kPosted = 50;
  FullListener full;
  BaseCom com(kBoundMillis);
  post(0);  // the queue (and what it holds open) exists before the count
  const int before = openDescriptors();
  std::thread poster([this] {
    for (size_t i = 1; i < kPosted; ++i) {
      post(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(com.connectTo(full.port(), kLoopback));
  const auto waited = std::chrono::steady_clock::now() - start;
  poster.join();
  EXPECT_TRUE(BaseComTestAccess::connectTimedOut(com));
  EXPECT_FALSE(com.quitReceived);
  EXPECT_EQ(BaseComTestAccess::dataSocket(com), INVALID_SOCKET);
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_GE(waited, std::chrono::milliseconds(kBoundMillis));
  std::lock_guard<std::mutex> hold(gSeenLock);
  EXPECT_TRUE(gSeen == inOrder(kPosted)) << gSeen.size() << " messages seen";
}

TEST_F(WaitTest, SocketNumbersAboveThoseAnFdSetHolds) {
  // Descriptors 0 to kHighest are taken, so the transport's socket comes above them.
  constexpr int kHighest = 1100;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  if (limit.rlim_cur < kHighest + 64) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kHighest + 64);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < kHighest + 64) GTEST_SKIP() << "cannot open enough descriptors";
  const int filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  std::vector<int> taken;
  for (int fd = 0; fd <= kHighest; ++fd)
    if (::fcntl(fd, F_GETFD) < 0 && ::dup2(filler, fd) == fd) taken.push_back(fd);

  {
    Peer peer([&](int fd) {
      post(0);
      loopback::waitFor([] { return seenCount() == 1; });
      loopback::sendRaw(fd, "<high/>\n");
      loopback::readToEnd(fd);
    });
    BaseCom com;
    ASSERT_TRUE(com.connectTo(peer.port(), kLoopback));
    EXPECT_GT(BaseComTestAccess::dataSocket(com), kHighest);
    std::string line;
    EXPECT_TRUE(com.receiveLine(line));
    EXPECT_EQ(line, "<high/>");
    EXPECT_EQ(seenCount(), 1u);
  }

  for (int fd : taken) ::close(fd);
  ::close(filler);
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
