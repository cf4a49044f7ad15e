// One exchange of the session client with real peers on the loopback interface.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "loopback_peer.h"
#include "zekClientCom.h"

namespace {

using loopback::ClosedPort;
using loopback::Peer;
using zek::ClientCom;
using zek::StrokeList;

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
  return [reply, request, closeEarly](int fd) {
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
      *request += c;
      if (c == '\n') break;
    }
    loopback::sendRaw(fd, reply);
    if (!closeEarly) loopback::readToEnd(fd);
  };
}

TEST_F(ClientComSessionTest, NothingListeningFailsAtOnceWithoutLogLine) {
  ClosedPort closed;
  ClientCom client;
  testing::internal::CaptureStderr();
  EXPECT_EQ(client.openSession(viewport, modelSpace, kXmlMode, closed.port(), kLoopback), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(client.dataSocket, INVALID_SOCKET);
}

TEST_F(ClientComSessionTest, UsableReplyGivesTheStrokesAndClosesTheSocket) {
  struct Case {
    const char* name;
    std::string reply;
    size_t strokes;
  };
  const std::vector<Case> cases = {
      {"two shapes", std::string(kTwoShapes) + "\n", 2},
      {"carriage return before the line feed", std::string(kTwoShapes) + "\r\n", 2},
      {"no shape at all", "<reply><other/></reply>\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request;
    StrokeList* strokes = nullptr;
    ClientCom client;
    testing::internal::CaptureStderr();
    {
      Peer peer(answer(c.reply, &request));
      strokes = client.openSession(viewport, modelSpace, kXmlMode, peer.port(), kLoopback);
      // The peer sees the end of the connection only if the client closed it.
      EXPECT_EQ(client.dataSocket, INVALID_SOCKET);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(strokes, &client.strokes);
    EXPECT_EQ(strokes->size(), c.strokes);
    EXPECT_EQ(client.mode, kXmlMode);
    EXPECT_EQ(request, ClientCom::composeRequest(viewport, modelSpace) + "\n");
  }
}

TEST_F(ClientComSessionTest, GoodReplyIsReadIntoPrimitives) {
  std::string request;
  Peer peer(answer(std::string(kTwoShapes) + "\n", &request));
  ClientCom client;
  StrokeList* strokes = client.openSession(viewport, modelSpace, kXmlMode, peer.port(), kLoopback);
  ASSERT_NE(strokes, nullptr);
  ASSERT_EQ(strokes->size(), 2u);
  const zek::StrokeInfo& first = strokes->front();
  ASSERT_EQ(first.lstPrims.size(), 1u);
  ASSERT_EQ(first.lstPrims.front()->type, zek::kPrimLine);
  const auto* line = static_cast<const zek::PrimL*>(first.lstPrims.front());
  EXPECT_DOUBLE_EQ(line->end.x, 10.0);
  EXPECT_DOUBLE_EQ(line->end.y, 5.5);
  const zek::StrokeInfo& second = strokes->back();
  ASSERT_EQ(second.lstPrims.size(), 1u);
  ASSERT_EQ(second.lstPrims.front()->type, zek::kPrimCircle);
  EXPECT_DOUBLE_EQ(static_cast<const zek::PrimC*>(second.lstPrims.front())->radius, 3.0);
}

TEST_F(ClientComSessionTest, RefusedReplyIsLoggedAndLeavesTheSocketOpen) {
  struct Case {
    const char* name;
    std::string reply;
    bool peerClosesEarly;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"empty reply", "\n", false, "can't accept"},
      {"peer closes at once", "", true, "can't accept"},
      {"reply cut short", "<reply><shape><line>", true, "can't accept"},
      {"mismatched end tag", "<reply><shape></shape></replx>\n", false, "invalid date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request;
    Peer peer(answer(c.reply, &request, c.peerClosesEarly));
    ClientCom client;
    testing::internal::CaptureStderr();
    EXPECT_EQ(client.openSession(viewport, modelSpace, kXmlMode, peer.port(), kLoopback), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(
        log, std::regex(std::string("src/zekClientCom\\.cpp\\( [0-9]+ \\) : ") + c.message + "\n")))
        << log;
    EXPECT_TRUE(client.strokes.empty());
    EXPECT_NE(client.dataSocket, INVALID_SOCKET);
  }
}

TEST_F(ClientComSessionTest, TwoSessionsInARowShareNothing) {
  const int startups = winshim::activeSocketStartups();
  std::string firstRequest, secondRequest;
  {
    Peer firstPeer(answer(std::string(kTwoShapes) + "\n", &firstRequest));
    Peer secondPeer(answer(std::string(kOneShape) + "\n", &secondRequest));
    ClientCom first;
    StrokeList* firstStrokes =
        first.openSession(viewport, modelSpace, kXmlMode, firstPeer.port(), kLoopback);
    ASSERT_NE(firstStrokes, nullptr);
    {
      ClientCom second;
      StrokeList* secondStrokes =
          second.openSession(viewport, modelSpace, kXmlMode, secondPeer.port(), kLoopback);
      ASSERT_EQ(secondStrokes, &second.strokes);
      EXPECT_EQ(secondStrokes->size(), 1u);
      EXPECT_TRUE(secondStrokes->front().lstPrims.empty());
    }
    // The second session's end released only its own strokes.
    EXPECT_EQ(firstStrokes->size(), 2u);
    EXPECT_EQ(firstStrokes->front().lstPrims.size(), 1u);
  }
  EXPECT_FALSE(firstRequest.empty());
  EXPECT_EQ(firstRequest, secondRequest);
  EXPECT_EQ(winshim::activeSocketStartups(), startups);
}

}  // namespace
