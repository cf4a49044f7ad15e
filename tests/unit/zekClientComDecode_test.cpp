// Turning a received reply line into strokes: validation with its log lines, collection of the
// shapes, what a refused reply leaves behind, and the budget of what a reply may make the client
// hold. Every reply is read both ways: as it streams (what the session does) and parsed whole into
// a tree first (the plain reading the streamed one must equal).
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "TagTree.h"
#include "TestAccess.h"
#include "TreeReader.h"
#include "zekClientCom.h"

namespace {

using zek::ClientCom;
using zek::ClientComTestAccess;
using zek::Line;

enum class Path { kStream, kTree };
const Path kPaths[] = {Path::kStream, Path::kTree};

const char* name(Path path) {
  return path == Path::kStream ? "streamed" : "parsed whole";
}

bool decode(ClientCom& client, const std::string& reply, Path path) {
  if (path == Path::kStream) return client.decodeReply(reply);
  TagTree tree;
  tree.feed(reply.data(), reply.size());
  return treereader::readReply(client, tree);
}

// Every field of every primitive, numbers in hexadecimal so that equal means equal to the bit.
std::string describe(const zek::Strokes& strokes) {
  std::string out;
  const auto number = [&out](double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, " %a", v);
    out += buffer;
  };
  const auto point = [&number](const zek::Point& p) {
    number(p.x);
    number(p.y);
    number(p.z);
  };
  const auto matrix = [&number](const zek::Matrix4& m) {
    for (const auto& row : m.m)
      for (double v : row) number(v);
  };
  for (const zek::Stroke& stroke : strokes) {
    out += "[";
    for (const zek::Primitive& prim : stroke.primitives) {
      out += " " + std::to_string(prim.index());
      if (const auto* l = std::get_if<Line>(&prim)) {
        point(l->start);
        point(l->end);
      } else if (const auto* c = std::get_if<zek::Circle>(&prim)) {
        point(c->center);
        for (double v : {c->radius, c->start, c->end}) number(v);
        out += c->isArc ? " arc" : "";
        matrix(c->posture);
      } else if (const auto* e = std::get_if<zek::Ellipse>(&prim)) {
        point(e->center);
        for (double v : {e->majorRadius, e->minorRadius, e->start, e->end}) number(v);
        out += e->isArc ? " arc" : "";
        matrix(e->posture);
      } else {
        const auto& f = std::get<zek::FreeCurve>(prim);
        for (const zek::Point& p : f.controlPoints) point(p);
        out += f.isClosed ? " closed" : "";
      }
    }
    out += " ]";
  }
  return out;
}

// The log line a refused reply writes, with the file as the build records it; after it, when the
// parser refused the reply, the line that says which error at which byte.
std::string logLine(const std::string& message, const char* detail = nullptr) {
  const std::string prefix = "src/zekClientCom\\.cpp\\( [0-9]+ \\) : ";
  return prefix + message + "\n" + (detail == nullptr ? "" : prefix + detail + "\n");
}

struct DecodeCase {
  const char* what;
  std::string reply;
  const char* refusal;  // the logged message, or null when the reply is accepted
  const char* detail;   // the parser's error, as a pattern, when it refused the reply
};

const DecodeCase kDecodeCases[] = {
    {"complete document without shapes", "<drav><result/></drav>", nullptr, nullptr},
    {"declaration and carriage return", "<?xml version=\"1.0\"?><drav></drav>\r", nullptr, nullptr},
    {"text only", "nothing", nullptr, nullptr},
    {"mismatched end tag", "<drav><shape></drav>", "invalid date",
     "reply error 2 \\(end tag does not match the open element\\) at byte 19"},
    {"<>", "<drav><></drav>", "invalid date", "reply error 1 \\(<> is no tag\\) at byte 7"},
    {"malformed comment", "<drav><!-x--></drav>", "invalid date",
     "reply error 3 \\(<!- not followed by -\\) at byte 9"},
    {"malformed CDATA", "<drav><![CDATA x]]></drav>", "invalid date",
     "reply error 4 \\(<!\\[ not followed by CDATA\\[\\) at byte 14"},
    {"end tag with a blank", "<drav></drav >", "invalid date", "reply error 2 .* at byte 13"},
    {"</> at document level", "<drav></drav></>", "invalid date", "reply error 2 .* at byte 15"},
    {"empty reply", "", "can't accept", nullptr},
    {"open elements", "<drav><shape>", "can't accept", nullptr},
    {"cut inside a tag", "<drav><shape><line><start x=\"1", "can't accept", nullptr},
    {"cut inside a comment", "<drav></drav><!-- x", "can't accept", nullptr},
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
  *out << c.what;
}

class DecodeReply : public ::testing::TestWithParam<DecodeCase> {};

// A refused reply logs its one line and leaves the strokes of the earlier reply as they were.
void expectAcceptedOrRefused(const DecodeCase& c, Path path,
                             const zek::ReplyBudget& budget = zek::kReplyBudget) {
  ClientCom client;
  ASSERT_TRUE(client.decodeReply("<shape><line><end x=\"3\"/></line></shape>"));
  const zek::Strokes earlier = client.strokes;

  client.budget = budget;
  ::testing::internal::CaptureStderr();
  const bool accepted = decode(client, c.reply, path);
  const std::string log = ::testing::internal::GetCapturedStderr();

  if (c.refusal == nullptr) {
    EXPECT_TRUE(accepted);
    EXPECT_EQ(log, "");
    EXPECT_TRUE(client.strokes.empty());
  } else {
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(std::regex_match(log, std::regex(logLine(c.refusal, c.detail)))) << log;
    EXPECT_EQ(describe(client.strokes), describe(earlier));
    EXPECT_EQ(std::get<Line>(client.strokes.front().primitives.front()).end.x, 3);
  }
}

TEST_P(DecodeReply, AcceptsOrRefusesWithItsLogLine) {
  for (Path path : kPaths) {
    SCOPED_TRACE(name(path));
    expectAcceptedOrRefused(GetParam(), path);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeReply, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

// Every element named shape in any letter case, wherever it stands, in document order with a
// shape before the shapes inside it; each becomes a stroke of its own.
TEST(DecodeReplyShapes, EveryShapeAnywhereInDocumentOrder) {
  for (Path path : kPaths) {
    SCOPED_TRACE(name(path));
    ClientCom client;
    ASSERT_TRUE(decode(client,
                       "<?xml version=\"1.0\"?><reply><group><SHAPE><line><start x=\"1\"/></line>"
                       "<Shape><line><start x=\"2\"/></line></Shape></SHAPE></group>"
                       "<shape><Line></Line></shape><shape/><shape><line><start x=\"3\"/></line>"
                       "<line><start x=\"4\"/></line></shape></reply>",
                       path));
    std::vector<std::vector<double>> strokes;
    for (const zek::Stroke& stroke : client.strokes) {
      std::vector<double> xs;
      for (const zek::Primitive& prim : stroke.primitives)
        xs.push_back(std::get<Line>(prim).start.x);
      strokes.push_back(xs);
    }
    // The empty-element "shape/" is no shape; the one holding only "Line" is an empty stroke.
    EXPECT_EQ(strokes, (std::vector<std::vector<double>>{{1}, {2}, {}, {3, 4}}));
  }
}

TEST(DecodeReplyShapes, NewReplyReplacesTheStrokesOfTheEarlierOne) {
  for (Path path : kPaths) {
    SCOPED_TRACE(name(path));
    ClientCom client;
    ASSERT_TRUE(decode(client, "<shape></shape><shape></shape>", path));
    EXPECT_EQ(client.strokes.size(), 2u);
    ASSERT_TRUE(decode(client, "<shape><circle></circle></shape>", path));
    ASSERT_EQ(client.strokes.size(), 1u);
    EXPECT_EQ(client.strokes.front().primitives.front().index(), size_t{zek::kCircle});
  }
}

// Replies where reading each element as it closes could differ from reading the finished tree:
// shapes inside shapes and inside primitives, texts around children, names in the wrong form.
const char* const kTrickyReplies[] = {
    // A shape closing inside another: its stroke still comes after the outer one.
    "<shape><line><shape><line><end x=\"1\"/></line></shape><start x=\"2\"/></line></shape>",
    // A shape as the child of a circle gives the circle its angles, and is a stroke of its own.
    "<shape><circle><shape start=\"1\" end=\"2\"><circle><radius>3</radius></circle></shape>"
    "<radius>4</radius></circle></shape>",
    // A radius's text around a child is one text; a text elsewhere is ignored.
    "<shape>a<circle>b<radius> 1<x>9</x>5e-005 </radius>c</circle>d</shape>",
    "<shape><ellipse><major_radius>2</major_radius><minor_radius>1<q/></minor_radius>"
    "<center x=\"1\" y=\"2\"/><posture m00=\"2\" m13=\"5\"/><x start=\"0.5\"/></ellipse>"
    "<elliptic_arc><x end=\"3\"/></elliptic_arc></shape>",
    // Children in the wrong form, later children overriding earlier ones.
    "<shape><line><start x=\"1\"></start><end/><end y=\"2\"/><end z=\"3\"/></line>"
    "<Line><start x=\"7\"/></Line><line/></shape>",
    // Control points of several bezier_curve elements, with elements between and inside.
    "<shape><closed_free_curve><bezier_curve><control_point x=\"1\"/><p/>"
    "<control_point y=\"2\"><control_point x=\"9\"/></control_point>"
    "<control_point z=\"3\"/></bezier_curve><other><control_point x=\"8\"/></other>"
    "<bezier_curve><control_point x=\"4\"/></bezier_curve></closed_free_curve>"
    "<open_free_curve><control_point x=\"5\"/></open_free_curve></shape>",
    // Instructions and CDATA as children; a start tag whose name ends in "/" before its
    // attributes has no end tag.
    "<shape><circle><?pi start=\"1\"?><![CDATA[<radius>9</radius>]]><radius>2</radius>"
    "</circle><line><start/ x=\"4\"></line></shape>",
    // Shapes deep inside other elements, and primitives outside any shape.
    "<a><line><start x=\"1\"/></line><b><c><sHaPe><circular_arc><radius>1</radius>"
    "</circular_arc></sHaPe></c></b></a>",
};

// The same strokes, to the bit, streamed in pieces split anywhere as from the finished tree.
TEST(DecodeReplyShapes, StreamedStrokesEqualThoseOfTheTreeWhereverTheReplyIsCut) {
  for (const std::string reply : kTrickyReplies) {
    SCOPED_TRACE(reply);
    ClientCom tree;
    ASSERT_TRUE(decode(tree, reply, Path::kTree));
    const std::string expected = describe(tree.strokes);
    for (size_t cut = 0; cut <= reply.size(); ++cut) {
      ClientCom client;
      zek::ReplyStream stream(client.budget);
      stream.feed(reply.data(), cut);
      stream.feed(reply.data() + cut, reply.size() - cut);
      ASSERT_TRUE(client.takeReply(stream)) << "cut at " << cut;
      ASSERT_EQ(describe(client.strokes), expected) << "cut at " << cut;
    }
  }
}

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A budget small enough to meet: four elements open at once and some 256 KiB, of which the
// parser's first chunks take 128 KiB.
constexpr zek::ReplyBudget kSmallBudget{4, size_t{256} << 10};
const std::string kCurve = "<shape><open_free_curve><bezier_curve>";
const std::string kCurveEnd = "</bezier_curve></open_free_curve></shape>";

// Past the budget a reply is refused as one too long to accept, whatever holds the memory; up to
// it, the same reply is read. Text that nothing reads costs nothing. The reading refuses what
// the strokes would hold (error 6), the parser what its own storage would (error 5).
const char* const kStopped = "reply error 6 \\(stopped by its reader\\) at byte [0-9]+";
const char* const kOutOfStorage = "reply error 5 \\(out of storage\\) at byte [0-9]+";
const DecodeCase kBudgetCases[] = {
    {"four open elements", "<a><b><shape><line></line></shape></b></a>", nullptr, nullptr},
    {"five open elements", "<a><b><c><shape><line></line></shape></c></b></a>", "can't accept",
     "reply error 6 \\(stopped by its reader\\) at byte 21"},
    {"a thousand control points", kCurve + repeat("<control_point/>", 1000) + kCurveEnd, nullptr,
     nullptr},
    {"ten thousand control points", kCurve + repeat("<control_point/>", 10000) + kCurveEnd,
     "can't accept", kStopped},
    {"ten thousand shapes", repeat("<shape></shape>", 10000), "can't accept", kStopped},
    {"a megabyte of text nothing reads", "<shape>" + repeat("t", 1 << 20) + "</shape>", nullptr,
     nullptr},
    {"a radius of 300 KB", "<shape><circle><radius>" + repeat("1", 300000) + "</radius>",
     "can't accept", kOutOfStorage},
    {"a tag of 300 KB", "<a x=\"" + repeat("1", 300000) + "\"/>", "can't accept", kOutOfStorage},
};

TEST(DecodeReplyBudget, PastTheBudgetTheReplyIsRefusedAsTooLong) {
  for (const DecodeCase& c : kBudgetCases) {
    SCOPED_TRACE(c.what);
    ClientCom client;
    ASSERT_TRUE(client.decodeReply("<shape><line><end x=\"3\"/></line></shape>"));
    const zek::Strokes earlier = client.strokes;
    client.budget = kSmallBudget;
    ::testing::internal::CaptureStderr();
    const bool accepted = client.decodeReply(c.reply);
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (c.refusal == nullptr) {
      EXPECT_TRUE(accepted);
      EXPECT_EQ(log, "");
      EXPECT_FALSE(client.strokes.empty());
    } else {
      EXPECT_FALSE(accepted);
      EXPECT_TRUE(std::regex_match(log, std::regex(logLine(c.refusal, c.detail)))) << log;
      EXPECT_EQ(describe(client.strokes), describe(earlier));
    }
  }
}

// The budget holds while the reply streams: what is held never passes it, and the parse stops
// at once instead of reading on.
TEST(DecodeReplyBudget, WhatIsHeldNeverPassesTheBudget) {
  zek::ReplyStream stream(kSmallBudget);
  const std::string point = "<control_point x=\"1\"/>";
  stream.feed(kCurve.data(), kCurve.size());
  size_t fed = 0;
  while (!stream.parser().isError() && fed < 100000) {
    stream.feed(point.data(), point.size());
    ++fed;
    ASSERT_LE(stream.heldBytes(), kSmallBudget.bytes);
  }
  EXPECT_TRUE(stream.parser().isExhausted());
  EXPECT_LT(fed, 10000u);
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
  EXPECT_EQ(ClientComTestAccess::mode(client), 0);
  EXPECT_EQ(BaseComTestAccess::dataSocket(client), INVALID_SOCKET);
}

}  // namespace
