// One exchange of the session client with real peers on the loopback interface.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TestAccess.h"
#include "loopback_peer.h"
#include "zekClientCom.h"

namespace {

using loopback::ClosedPort;
using loopback::FullListener;
using loopback::Peer;
using zek::ClientCom;
using zek::ClientComTestAccess;
using zek::Strokes;

constexpr const char* kLoopback = "127.0.0.1";
constexpr int32_t kXmlMode = 2;

const char* const kTwoShapes =
    "<reply><shape><line><start x=\"0\" y=\"0\" z=\"0\"/><end x=\"10\" y=\"5.5\" z=\"0\"/></line>"
    "</shape><SHAPE><circle><center/><radius>3</radius></circle></SHAPE></reply>";
const char* const kOneShape = "<reply><Shape></Shape></reply>";

class ClientComSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { winshim::reset(); }
  void TearDown() override { winshim::reset(); }

  zek::ViewportInfo viewport{100, 50, 800, 600};
  zek::ModelSpaceInfo modelSpace{zek::Matrix4(), zek::Matrix4()};
};

// Reads the request line into `request`, answers with `reply` as it stands, then keeps the
// connection until the client closes it (or closes at once, when `closeEarly`).
std::function<void(int)> answer(std::string reply, std::string* request, bool closeEarly = false) {
  // The reply and the closeEarly flag are captured by value, so the returned function stays usable
  // after answer() returns. The request string is written through a pointer, so the caller must
  // keep it alive until the peer has finished.
  return [reply, request, closeEarly](int fd) {
    char c;
    // Reads one byte at a time, so the peer stops right after the first line feed and never takes
    // bytes beyond the request line. The line feed is kept in request, and a closed connection
    // ends the loop early.
    while (::recv(fd, &c, 1, 0) == 1) {
      *request += c;
      if (c == '\n') break;
    }
    // The reply is sent exactly as given: an empty string sends nothing, and a reply without a
    // line feed stays unterminated.
    loopback::sendRaw(fd, reply);
    // Waiting for the end of the stream lets the peer see the client's close. With closeEarly the
    // peer returns at once, which the refused-reply cases use to end the connection before a full
    // line arrives.
    if (!closeEarly) loopback::readToEnd(fd);
  };
}

// Nothing listens on this port; the client must return null, write nothing to stderr and keep no
// data socket.
TEST_F(ClientComSessionTest, NothingListeningFailsAtOnceWithoutLogLine) {
  ClosedPort closed;
  ClientCom client;
  testing::internal::CaptureStderr();
  EXPECT_EQ(client.openSession(viewport, modelSpace, kXmlMode, closed.port(), kLoopback), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(BaseComTestAccess::dataSocket(client), INVALID_SOCKET);
}

// Each case gets a fresh client and peer. The stderr capture spans the whole exchange, including
// the peer's end at the close of the inner block.
TEST_F(ClientComSessionTest, UsableReplyGivesTheStrokesAndClosesTheSocket) {
  struct Case {
    const char* name;
    std::string reply;
    size_t strokes;
  };
  // The second case checks that a carriage return before the line feed still gives both strokes.
  // The third shows that a reply without any shape element is accepted and gives an empty list,
  // not null.
  const std::vector<Case> cases = {
      {"two shapes", std::string(kTwoShapes) + "\n", 2},
      {"carriage return before the line feed", std::string(kTwoShapes) + "\r\n", 2},
      {"no shape at all", "<reply><other/></reply>\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request;
    Strokes* strokes = nullptr;
    ClientCom client;
    testing::internal::CaptureStderr();
    {
      // The peer is scoped to this block, so it is gone before request is checked below.
      Peer peer(answer(c.reply, &request));
      strokes = client.openSession(viewport, modelSpace, kXmlMode, peer.port(), kLoopback);
      // The peer sees the end of the connection only if the client closed it.
      EXPECT_EQ(BaseComTestAccess::dataSocket(client), INVALID_SOCKET);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The result points at the client's own strokes member, so it is valid only while client
    // lives.
    ASSERT_EQ(strokes, &client.strokes);
    EXPECT_EQ(strokes->size(), c.strokes);
    EXPECT_EQ(ClientComTestAccess::mode(client), kXmlMode);
    // The peer kept the line feed it stopped on, so the request must be the composed request plus
    // exactly one line feed.
    EXPECT_EQ(request, ClientComTestAccess::composeRequest(viewport, modelSpace) + "\n");
  }
}

TEST_F(ClientComSessionTest, GoodReplyIsReadIntoPrimitives) {
  std::string request;
  Peer peer(answer(std::string(kTwoShapes) + "\n", &request));
  ClientCom client;
  Strokes* strokes = client.openSession(viewport, modelSpace, kXmlMode, peer.port(), kLoopback);
  ASSERT_NE(strokes, nullptr);
  ASSERT_EQ(strokes->size(), 2u);
  const zek::Stroke& first = strokes->front();
  ASSERT_EQ(first.primitives.size(), 1u);
  // get_if yields null when the primitive holds another alternative, so the assert stops before
  // any dereference.
  const auto* line = std::get_if<zek::Line>(&first.primitives.front());
  ASSERT_NE(line, nullptr);
  EXPECT_DOUBLE_EQ(line->end.x, 10.0);
  EXPECT_DOUBLE_EQ(line->end.y, 5.5);
  const zek::Stroke& second = strokes->back();
  ASSERT_EQ(second.primitives.size(), 1u);
  const auto* circle = std::get_if<zek::Circle>(&second.primitives.front());
  ASSERT_NE(circle, nullptr);
  EXPECT_DOUBLE_EQ(circle->radius, 3.0);
}

// The reply is parsed piece by piece as it arrives: pieces cut inside names, attribute values and
// numbers must read as the whole reply does.
TEST_F(ClientComSessionTest, ReplyArrivingInPiecesReadsAsAWhole) {
  // Five-byte pieces with a 1 ms pause between sends make it likely the client gets several short
  // reads that cut the reply mid-token.
  constexpr size_t kPiece = 5;
  const std::string reply = kTwoShapes;
  std::string request;
  // Unlike answer(), this peer drops the line feed from request and captures by reference. This
  // works because reply and request are declared before the peer and outlive it.
  Peer peer([&reply, &request](int fd) {
    char c;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') request += c;
    for (size_t at = 0; at < reply.size(); at += kPiece) {
      loopback::sendRaw(fd, reply.substr(at, kPiece));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The line feed goes last in its own send, so the reply line is complete only after every
    // piece has arrived.
    loopback::sendRaw(fd, "\n");
    loopback::readToEnd(fd);
  });
  ClientCom client;
  Strokes* strokes = client.openSession(viewport, modelSpace, kXmlMode, peer.port(), kLoopback);
  ASSERT_NE(strokes, nullptr);
  // A separate client decodes the same text in one call; its strokes are the reference the pieced
  // result must equal.
  ClientCom whole;
  ASSERT_TRUE(whole.decodeReply(reply));
  ASSERT_EQ(strokes->size(), whole.strokes.size());
  const auto& line = std::get<zek::Line>(strokes->front().primitives.front());
  const auto& wholeLine = std::get<zek::Line>(whole.strokes.front().primitives.front());
  EXPECT_EQ(line.end.x, wholeLine.end.x);
  // Exact equality: a number rebuilt wrongly from pieces would differ even slightly.
  EXPECT_EQ(line.end.y, 5.5);
  EXPECT_EQ(std::get<zek::Circle>(strokes->back().primitives.front()).radius, 3.0);
}

// A refused reply must give null, one or two log lines of the given form, no strokes, and a data
// socket left open.
TEST_F(ClientComSessionTest, RefusedReplyIsLoggedAndLeavesTheSocketOpen) {
  struct Case {
    const char* name;
    std::string reply;
    bool peerClosesEarly;
    const char* message;
    const char* detail;  // the line after it, when the parser refused the reply
  };
  // The first three cases end without a complete line and log only the first message. Only the
  // mismatched end tag reaches the parser, which adds a second line with its error code, text and
  // byte offset.
  const std::vector<Case> cases = {
      {"empty reply", "\n", false, "can't accept", nullptr},
      {"peer closes at once", "", true, "can't accept", nullptr},
      {"reply cut short", "<reply><shape><line>", true, "can't accept", nullptr},
      {"mismatched end tag", "<reply><shape></shape></replx>\n", false, "invalid date",
       "reply error 2 \\(end tag does not match the open element\\) at byte 29"},
  };
  // The source line number is matched as any run of digits. Parentheses and the dot are escaped
  // because the pattern is a regular expression; the detail strings escape theirs too.
  const std::string prefix = "src/zekClientCom\\.cpp\\( [0-9]+ \\) : ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request;
    Peer peer(answer(c.reply, &request, c.peerClosesEarly));
    ClientCom client;
    testing::internal::CaptureStderr();
    EXPECT_EQ(client.openSession(viewport, modelSpace, kXmlMode, peer.port(), kLoopback), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    const std::string detail = c.detail == nullptr ? "" : prefix + c.detail + "\n";
    // regex_match must cover the whole log, so any extra output fails the case.
    EXPECT_TRUE(std::regex_match(log, std::regex(prefix + c.message + "\n" + detail))) << log;
    EXPECT_TRUE(client.strokes.empty());
    // Unlike an accepted reply, a refusal leaves the data socket open.
    EXPECT_NE(BaseComTestAccess::dataSocket(client), INVALID_SOCKET);
  }
}

TEST_F(ClientComSessionTest, TwoSessionsInARowShareNothing) {
  // Taken before either client exists and compared at the end: every socket startup the two
  // clients made must be released once both are destroyed.
  const int startups = winshim::activeSocketStartups();
  std::string firstRequest, secondRequest;
  {
    Peer firstPeer(answer(std::string(kTwoShapes) + "\n", &firstRequest));
    // Both peers exist before either session opens. The second returns a different reply, so its
    // stroke count shows which peer answered.
    Peer secondPeer(answer(std::string(kOneShape) + "\n", &secondRequest));
    ClientCom first;
    Strokes* firstStrokes =
        first.openSession(viewport, modelSpace, kXmlMode, firstPeer.port(), kLoopback);
    ASSERT_NE(firstStrokes, nullptr);
    {
      ClientCom second;
      Strokes* secondStrokes =
          second.openSession(viewport, modelSpace, kXmlMode, secondPeer.port(), kLoopback);
      ASSERT_EQ(secondStrokes, &second.strokes);
      EXPECT_EQ(secondStrokes->size(), 1u);
      // The childless Shape element gives one stroke with no primitives.
      EXPECT_TRUE(secondStrokes->front().primitives.empty());
    }
    // The second session's end released only its own strokes.
    EXPECT_EQ(firstStrokes->size(), 2u);
    EXPECT_EQ(firstStrokes->front().primitives.size(), 1u);
  }
  EXPECT_FALSE(firstRequest.empty());
  // Both clients use the same viewport and model space, so equal requests show the first session
  // left nothing in the second's request.
  EXPECT_EQ(firstRequest, secondRequest);
  EXPECT_EQ(winshim::activeSocketStartups(), startups);
}

// A host window that asks its loop to quit when it is closed, as a main window does.
LRESULT CALLBACK quittingProc(HWND, UINT message, WPARAM wParam, LPARAM) {
  // wParam is passed on as the quit code, so kExitCode travels with the WM_QUIT message.
  if (message == WM_CLOSE) PostQuitMessage(static_cast<int>(wParam));
  return 0;
}

// The client gets a short bound in milliseconds, so each case waits briefly instead of
// indefinitely.
TEST_F(ClientComSessionTest, WaitEndedWithoutAReplyIsLoggedOnce) {
  constexpr DWORD kShortBoundMillis = 200;
  constexpr WPARAM kExitCode = 1;
  struct Case {
    const char* name;
    bool hostCloses;  // else the connection is never accepted
    const char* message;
  };
  // In the first case a FullListener never accepts, so the connect is expected to time out. In the
  // second, a peer reads the request, sends nothing, posts WM_CLOSE to the window and holds the
  // connection open.
  const Case cases[] = {
      {"connection never accepted", false, "connection not accepted"},
      {"host closed while the reply is awaited", true, "host quitting"},
  };
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = quittingProc;
  windowClass.lpszClassName = "Quitting";
  // The class and the window are created once and shared by both cases.
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  HWND window =
      CreateWindowExA(0, "Quitting", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientCom client(kShortBoundMillis);
    std::string request;
    Strokes* strokes = nullptr;
    testing::internal::CaptureStderr();
    if (c.hostCloses) {
      Peer peer([&](int fd) {
        // An empty reply with closeEarly reads the request and returns without sending; the peer
        // then asks the host window to close.
        answer("", &request, true)(fd);
        PostMessageW(window, WM_CLOSE, kExitCode, 0);
        loopback::readToEnd(fd);
      });
      strokes = client.openSession(viewport, modelSpace, kXmlMode, peer.port(), kLoopback);
    } else {
      FullListener full;
      strokes = client.openSession(viewport, modelSpace, kXmlMode, full.port(), kLoopback);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(strokes, nullptr);
    EXPECT_TRUE(std::regex_match(
        log, std::regex(std::string("src/zekClientCom\\.cpp\\( [0-9]+ \\) : ") + c.message + "\n")))
        << log;
    EXPECT_EQ(client.quitReceived, c.hostCloses);
    // These two flags tell the cases apart: only the host case sees the quit, and only the
    // never-accepted case reports a connect timeout.
    EXPECT_EQ(BaseComTestAccess::connectTimedOut(client), !c.hostCloses);
    EXPECT_EQ(request.empty(), !c.hostCloses);
    MSG msg;
    // PM_REMOVE takes the WM_QUIT off the queue, so the next case starts with an empty queue; it
    // must be present only when the host closed.
    const bool quitQueued = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message == WM_QUIT;
    EXPECT_EQ(quitQueued, c.hostCloses);
  }
}

}  // namespace
