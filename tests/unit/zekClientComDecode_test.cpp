// Turning a received reply line into strokes: validation with its log lines, collection of the
// shapes, and what a refused reply leaves behind.
#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "zekClientCom.h"

namespace {

using zek::ClientCom;
using zek::PrimL;

// The log line a refused reply writes, with the file as the build records it.
std::string logLine(const std::string& message) {
  return "src/zekClientCom\\.cpp\\( [0-9]+ \\) : " + message + "\n";
}

struct DecodeCase {
  const char* what;
  std::string reply;
  const char* refusal;  // the logged message, or null when the reply is accepted
};

const DecodeCase kDecodeCases[] = {
    {"complete document without shapes", "<drav><result/></drav>", nullptr},
    {"declaration and carriage return", "<?xml version=\"1.0\"?><drav></drav>\r", nullptr},
    {"text only", "nothing", nullptr},
    {"mismatched end tag", "<drav><shape></drav>", "invalid date"},
    {"<>", "<drav><></drav>", "invalid date"},
    {"malformed comment", "<drav><!-x--></drav>", "invalid date"},
    {"malformed CDATA", "<drav><![CDATA x]]></drav>", "invalid date"},
    {"end tag with a blank", "<drav></drav >", "invalid date"},
    {"</> at document level", "<drav></drav></>", "invalid date"},
    {"empty reply", "", "can't accept"},
    {"open elements", "<drav><shape>", "can't accept"},
    {"cut inside a tag", "<drav><shape><line><start x=\"1", "can't accept"},
    {"cut inside a comment", "<drav></drav><!-- x", "can't accept"},
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
  *out << c.what;
}

class DecodeReply : public ::testing::TestWithParam<DecodeCase> {};

// A refused reply logs its one line and leaves the strokes of the earlier reply as they were.
TEST_P(DecodeReply, AcceptsOrRefusesWithItsLogLine) {
  const DecodeCase& c = GetParam();
  ClientCom client;
  ASSERT_TRUE(client.decodeReply("<shape><line><end x=\"3\"/></line></shape>"));
  const zek::PrimInfo* earlier = client.strokes.front().lstPrims.front();

  ::testing::internal::CaptureStderr();
  const bool accepted = client.decodeReply(c.reply);
  const std::string log = ::testing::internal::GetCapturedStderr();

  if (c.refusal == nullptr) {
    EXPECT_TRUE(accepted);
    EXPECT_EQ(log, "");
    EXPECT_TRUE(client.strokes.empty());
  } else {
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(std::regex_match(log, std::regex(logLine(c.refusal)))) << log;
    ASSERT_EQ(client.strokes.size(), 1u);
    ASSERT_EQ(client.strokes.front().lstPrims.size(), 1u);
    EXPECT_EQ(client.strokes.front().lstPrims.front(), earlier);
    EXPECT_EQ(static_cast<const PrimL*>(earlier)->end.x, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeReply, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

// Every element named shape in any letter case, wherever it stands, in document order with a
// shape before the shapes inside it; each becomes a stroke of its own.
TEST(DecodeReplyShapes, EveryShapeAnywhereInDocumentOrder) {
  ClientCom client;
  ASSERT_TRUE(
      client.decodeReply("<?xml version=\"1.0\"?><reply><group><SHAPE><line><start x=\"1\"/></line>"
                         "<Shape><line><start x=\"2\"/></line></Shape></SHAPE></group>"
                         "<shape><Line></Line></shape><shape/><shape><line><start x=\"3\"/></line>"
                         "<line><start x=\"4\"/></line></shape></reply>"));
  std::vector<std::vector<double>> strokes;
  for (const zek::StrokeInfo& stroke : client.strokes) {
    std::vector<double> xs;
    for (const zek::PrimInfo* prim : stroke.lstPrims)
      xs.push_back(static_cast<const PrimL*>(prim)->start.x);
    strokes.push_back(xs);
  }
  // The empty-element "shape/" is no shape; the one holding only "Line" is an empty stroke.
  EXPECT_EQ(strokes, (std::vector<std::vector<double>>{{1}, {2}, {}, {3, 4}}));
}

TEST(DecodeReplyShapes, NewReplyReplacesTheStrokesOfTheEarlierOne) {
  ClientCom client;
  ASSERT_TRUE(client.decodeReply("<shape></shape><shape></shape>"));
  EXPECT_EQ(client.strokes.size(), 2u);
  ASSERT_TRUE(client.decodeReply("<shape><circle></circle></shape>"));
  ASSERT_EQ(client.strokes.size(), 1u);
  EXPECT_EQ(client.strokes.front().lstPrims.front()->type, zek::kPrimCircle);
}

TEST(OpenSession, NonFiniteMappingIsRefusedBeforeConnecting) {
  ClientCom client;
  zek::ModelSpaceInfo model{zek::Matrix4(), zek::Matrix4()};
  model.viewportToModel.m[0][0] = std::numeric_limits<double>::quiet_NaN();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(client.openSession(zek::ViewportInfo(0, 0, 10, 10), model, 2, 4910, "127.0.0.1"),
            nullptr);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(log, std::regex(logLine("non-finite view mapping")))) << log;
  EXPECT_EQ(client.mode, 0);
  EXPECT_EQ(client.dataSocket, INVALID_SOCKET);
}

}  // namespace
