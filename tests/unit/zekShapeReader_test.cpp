// Reading shapes out of a parsed reply, and reading numbers as the string stream would.
#include "zekShapeReader.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <locale>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TagTree.h"
#include "TreeReader.h"
#include "zekNumber.h"

namespace {

using zek::Matrix4;
using zek::Point;

// ---- Numbers ---------------------------------------------------------------------------------

// What the reply's numbers must read as: one extraction from a classic-locale string stream.
double streamValue(const std::string& text) {
  // Classic locale fixes '.' as the decimal point whatever the global locale is. When extraction
  // fails, the stream stores 0, and on overflow it stores the largest finite value of the right
  // sign, as ValuesOfNote confirms.
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double value = 0.0;
  in >> value;
  return value;
}

// Bit for bit, so that -0 and 0 differ.
::testing::AssertionResult readsAsStream(const std::string& text) {
  // memcmp compares the stored bits, so 0 and -0 count as different. %.17g prints enough digits to
  // tell any two doubles apart.
  const double expected = streamValue(text);
  const double actual = zek::readDouble(text);
  if (std::memcmp(&expected, &actual, sizeof expected) == 0) return ::testing::AssertionSuccess();
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "stream %.17g, readDouble %.17g", expected, actual);
  return ::testing::AssertionFailure() << "\"" << text << "\": " << buffer;
}

TEST(ParseDouble, ReadsWhatTheStreamReads) {
  // The texts carry no expected values; each is held only to the stream's result. They gather the
  // places where a hand-written reader most easily drifts: dangling exponent letters, words and
  // hex forms the stream does not accept, and values at and past both ends of the double range.
  // They also include digit strings longer than a double can hold, among them 400 nines and a
  // 400-zero fraction brought back by e400.
  const std::string texts[] = {
      // plain numbers, signs, leading blanks of every kind, trailing text
      "0",
      "-0",
      "+0",
      "12",
      "-12.5",
      "+7.25",
      ".5",
      "5.",
      "-.5",
      "00012",
      "0.000",
      "  2.5",
      "\t\n\v\f\r-3",
      "2.5 cm",
      "2.5cm",
      "1.2.3",
      "1,5",
      "12abc",
      "4\x80",
      // exponents
      "1e-005",
      "1E5",
      "1e+5",
      "1.e5",
      ".5e-1",
      "1e5.3",
      "1e5e5",
      "1e+5x",
      "-2.5E-3 ",
      "1e0000000000000000000000000001",
      "1e-0000000000000000000000000001",
      // exponent letter without digits: the stream takes it and then cannot convert
      "1e",
      "1E",
      "1e+",
      "1e-",
      "1ex",
      "1e+x",
      "1e-+5",
      "1e 5",
      "-1e",
      // no number at all
      "",
      "   ",
      "abc",
      ".",
      "-",
      "+",
      "-.",
      "+.",
      ".e5",
      "e5",
      "+-1",
      "--1",
      "- 1",
      "+ 1",
      "inf",
      "-inf",
      "infinity",
      "nan",
      "NaN",
      "0x1p3",
      "0x10",
      // the edges of the double range
      "1e999",
      "-1e999",
      "1e-400",
      "-1e-400",
      "4.9406564584124654e-324",
      "2.4703282292062328e-324",
      "2.4703282292062327e-324",
      "2.2250738585072011e-308",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "1.797693134862315807e308",
      "1.7976931348623159e308",
      "1e308",
      "10e307",
      "0.00001e-319",
      "1000000e-330",
      "0e999999999999999999999",
      "123456789012345678901234567890e-400",
      // more digits than a double holds
      "0.1000000000000000055511151231257827021181583404541015625",
      "9007199254740993",
      "9007199254740992.5000000000000000000001",
      "3.14159265358979323846264338327950288419716939937510582097494459",
      std::string(400, '9'),
      "0." + std::string(400, '0') + "1e400",
      "1" + std::string(309, '0'),
      "-" + std::string(308, '9') + ".9",
  };
  // EXPECT rather than ASSERT, so every diverging text is reported in one run.
  for (const std::string& text : texts) EXPECT_TRUE(readsAsStream(text));
}

// Unlike the comparison above, these pin actual values. The three-digit exponent the request
// writer produces reads back exactly, and leading blanks and trailing units are allowed. Texts
// with no number, inf, nan and a bare "1e" all give 0. Overflow clamps to ±DBL_MAX instead of
// giving infinity.
TEST(ParseDouble, ValuesOfNote) {
  EXPECT_EQ(zek::readDouble("1e-005"), 0.00001);
  EXPECT_EQ(zek::readDouble("  2.5 cm"), 2.5);
  EXPECT_EQ(zek::readDouble("abc"), 0.0);
  EXPECT_EQ(zek::readDouble(""), 0.0);
  EXPECT_EQ(zek::readDouble("inf"), 0.0);
  EXPECT_EQ(zek::readDouble("nan"), 0.0);
  EXPECT_EQ(zek::readDouble("1e"), 0.0);
  EXPECT_EQ(zek::readDouble("1e999"), DBL_MAX);
  EXPECT_EQ(zek::readDouble("-1e999"), -DBL_MAX);
}

// Random texts made of the pieces numbers are made of, and random doubles written in the forms a
// peer might use: all must read bit for bit as the stream reads them.
TEST(ParseDouble, MatchesTheStreamOnRandomTexts) {
  std::mt19937_64 random(7031);
  // The pieces include exponents that overflow (e400) and underflow (e-330), and a 19-digit run
  // beyond a double's precision. "." is listed twice, which doubles its chance.
  const char* pieces[] = {"0",   "1",    "5",    "9",     "00",
                          "123", ".",    ".",    "e",     "E",
                          "+",   "-",    " ",    "\t",    "x",
                          "i",   "n",    "f",    "a",     "e3",
                          "e-3", "e+30", "e400", "e-330", "1234567890123456789"};
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  // A length of zero pieces makes the empty text one of the cases.
  std::uniform_int_distribution<int> length(0, 8);
  for (int i = 0; i < 100000; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[piece(random)];
    ASSERT_TRUE(readsAsStream(text));
  }

  std::uniform_int_distribution<uint64_t> bits;
  // %.17g round-trips exactly, while %.16g and %g do not. %.20f gives long fixed texts, at most
  // about 330 characters for DBL_MAX, which fits the 512-byte buffer. " %+.10E" adds a leading
  // blank, an explicit sign and an uppercase E. Random bits also give infinities and NaNs, whose
  // printed words must read as the stream reads them.
  const char* formats[] = {"%.17g", "%.16g", "%.3e", "%.20f", "%g", " %+.10E"};
  for (int i = 0; i < 100000; ++i) {
    const uint64_t b = bits(random);
    double value;
    std::memcpy(&value, &b, sizeof value);
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, formats[i % std::size(formats)], value);
    ASSERT_TRUE(readsAsStream(buffer));
  }
}

// ---- Shapes ----------------------------------------------------------------------------------

// Reads `xml` (which must be complete) into a tree and hands out its first top-level element.
class ShapeReader : public ::testing::Test {
 protected:
  // Each call replaces the tree, so the node it returns is valid only until the next call.
  // children[0] is taken unchecked, so the text must have a top-level element.
  const TagNode& parse(const std::string& xml) {
    tree_ = std::make_unique<TagTree>();
    tree_->feed(xml.data(), xml.size());
    EXPECT_TRUE(tree_->isComplete()) << xml;
    return *tree_->document()->children[0];
  }

  // Exact equality holds because the expected values are exact in binary or come from the same
  // decimal text, as with 1e-005 and 0.00001.
  static void expectPoint(const Point& p, double x, double y, double z) {
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.z, z);
  }

  static void expectIdentity(const Matrix4& m) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[r][c], r == c ? 1.0 : 0.0) << r << c;
  }

  std::unique_ptr<TagTree> tree_;
};

TEST_F(ShapeReader, LineFromItsEmptyElementPoints) {
  auto line = treereader::readLine(
      parse("<line><start x=\"0\" y=\"0\" z=\"0\"/><end x=\"10\" y=\"5.5\" z=\"0\"/></line>"));
  expectPoint(line.start, 0, 0, 0);
  expectPoint(line.end, 10, 5.5, 0);
}

// The later x (4) wins, a leading blank in y is allowed and the unknown q is ignored. Names are
// matched exactly and case-sensitively, so X and xx leave the point at the origin.
TEST_F(ShapeReader, PointTakesTheLaterOfRepeatedAttributesAndIgnoresOthers) {
  expectPoint(zek::readPoint(parse("<p x=\"1\" y=\"  2.5\" q=\"9\" x=\"4\" z=\"1e-005\"/>")), 4,
              2.5, 0.00001);
  expectPoint(zek::readPoint(parse("<p X=\"1\" xx=\"2\"/>")), 0, 0, 0);
}

// Points are read only from empty-element children. <start x="1"></start> is skipped, leaving
// start at the origin. <end/> is read and then replaced by the later end, whose y is 2.
TEST_F(ShapeReader, ChildrenInTheWrongTagFormAreSkipped) {
  auto line =
      treereader::readLine(parse("<line><start x=\"1\"></start><end/><end y=\"2\"/></line>"));
  expectPoint(line.start, 0, 0, 0);
  expectPoint(line.end, 0, 2, 0);

  // "radius/" is no radius, but its start and end still give the angles.
  auto circle = treereader::readCircle(
      parse("<circle><radius start=\"1\" end=\"2\">3</radius><radius/><center x=\"1\"></center>"
            "<radius end=\"4\"/></circle>"));
  // The radius 3 and start 1 come from the first radius, whose open-and-close form is the one a
  // radius is read from. The end goes from 2 to 4 through the last, empty radius. The center in
  // open-and-close form is skipped.
  EXPECT_EQ(circle.radius, 3);
  EXPECT_EQ(circle.start, 1);
  EXPECT_EQ(circle.end, 4);
  expectPoint(circle.center, 0, 0, 0);
}

// With no center, angles or posture, the circle keeps the blank values: origin, zero angles and
// identity posture.
TEST_F(ShapeReader, CircleWithOnlyARadiusIsAFullCircleAtTheOrigin) {
  auto circle = treereader::readCircle(parse("<circle><radius>2.5</radius></circle>"));
  expectPoint(circle.center, 0, 0, 0);
  EXPECT_EQ(circle.radius, 2.5);
  EXPECT_EQ(circle.start, 0);
  EXPECT_EQ(circle.end, 0);
  EXPECT_FALSE(circle.isArc);
  expectIdentity(circle.posture);
}

// isArc comes from the element name circular_arc.
TEST_F(ShapeReader, ArcAnglesWrittenOnTheRadius) {
  auto arc = treereader::readCircle(
      parse("<circular_arc><center x=\"1\" y=\"2\" z=\"3\"/>"
            "<radius start=\"0.5\" end=\"1.5\">2.5</radius></circular_arc>"));
  EXPECT_TRUE(arc.isArc);
  expectPoint(arc.center, 1, 2, 3);
  EXPECT_EQ(arc.radius, 2.5);
  EXPECT_EQ(arc.start, 0.5);
  EXPECT_EQ(arc.end, 1.5);
}

// The second radius changes only the radius, so start 1 stays. The posture also carries angles,
// and its end replaces 2 with 5.
TEST_F(ShapeReader, LaterChildrenOverrideFieldByField) {
  auto circle = treereader::readCircle(
      parse("<circle><radius start=\"1\" end=\"2\">1</radius><center x=\"1\" y=\"1\"/>"
            "<radius>3</radius><center y=\"2\"/><posture end=\"5\" m00=\"2\"/></circle>"));
  EXPECT_EQ(circle.radius, 3);
  EXPECT_EQ(circle.start, 1);
  EXPECT_EQ(circle.end, 5);
  expectPoint(circle.center, 0, 2, 0);  // a point is read whole, from (0, 0, 0)
  EXPECT_EQ(circle.posture.m[0][0], 2);
}

// Only m followed by exactly two digits from 0 to 3 is read. m44, m4, M22, m022 and mxy are
// ignored, and elements not named keep their identity values, so m22 stays 1.
TEST_F(ShapeReader, PostureReadsM00ToM33Only) {
  const Matrix4 m = zek::readPosture(
      parse("<posture m01=\"-1\" m10=\"1\" m00=\"0\" m11=\"0\" m23=\"5\" m33=\"7\" m44=\"9\" "
            "m4=\"9\" M22=\"9\" m022=\"9\" mxy=\"9\"/>"));
  const double expected[4][4] = {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 5}, {0, 0, 0, 7}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[r][c], expected[r][c]) << r << c;
  expectIdentity(zek::readPosture(parse("<posture/>")));
}

// The angles may come from minor_radius and from posture. The plain radius child (9) has no place
// in an ellipse and is ignored.
TEST_F(ShapeReader, EllipseAndEllipticArc) {
  auto arc = treereader::readEllipse(
      parse("<elliptic_arc><center x=\"1\" y=\"1\" z=\"1\"/><major_radius>3</major_radius>"
            "<minor_radius end=\"2\">1.5</minor_radius><radius>9</radius>"
            "<posture start=\"0.25\" m03=\"4\"/></elliptic_arc>"));
  EXPECT_TRUE(arc.isArc);
  expectPoint(arc.center, 1, 1, 1);
  EXPECT_EQ(arc.majorRadius, 3);
  EXPECT_EQ(arc.minorRadius, 1.5);
  EXPECT_EQ(arc.start, 0.25);
  EXPECT_EQ(arc.end, 2);
  EXPECT_EQ(arc.posture.m[0][3], 4);

  // Without minor_radius or posture, the minor radius stays 0 and the posture stays the identity.
  auto ellipse =
      treereader::readEllipse(parse("<ellipse><major_radius>2</major_radius></ellipse>"));
  EXPECT_FALSE(ellipse.isArc);
  EXPECT_EQ(ellipse.majorRadius, 2);
  EXPECT_EQ(ellipse.minorRadius, 0);
  expectIdentity(ellipse.posture);
}

// The two bezier curves give x values 0 to 7. Their points are joined in document order with no
// shared end points, so eight points result.
TEST_F(ShapeReader, ClosedFreeCurveJoinsTheControlPointsOfItsBezierCurves) {
  std::string xml = "<closed_free_curve>";
  for (int b = 0; b < 2; ++b) {
    xml += "<bezier_curve>";
    for (int i = 0; i < 4; ++i) xml += "<control_point x=\"" + std::to_string(4 * b + i) + "\"/>";
    xml += "</bezier_curve>";
  }
  xml += "</closed_free_curve>";
  auto curve = treereader::readFreeCurve(parse(xml));
  EXPECT_TRUE(curve.isClosed);
  ASSERT_EQ(curve.controlPoints.size(), 8u);
  double x = 0;
  for (const Point& p : curve.controlPoints) expectPoint(p, x++, 0, 0);
}

// Only empty control_point children directly inside a bezier_curve count. Skipped are the point
// directly under the curve, the one in open-and-close form, the one named point, the empty
// bezier_curve and Bezier_curve. This leaves x = 1 and x = 2.
TEST_F(ShapeReader, FreeCurveSkipsPointsOutsideBezierCurvesAndInTheWrongForm) {
  auto curve = treereader::readFreeCurve(
      parse("<open_free_curve><control_point x=\"9\"/><bezier_curve><control_point x=\"1\"/>"
            "<control_point x=\"9\"></control_point><point x=\"9\"/><control_point x=\"2\"/>"
            "</bezier_curve><bezier_curve/><Bezier_curve><control_point x=\"9\"/></Bezier_curve>"
            "</open_free_curve>"));
  EXPECT_FALSE(curve.isClosed);
  ASSERT_EQ(curve.controlPoints.size(), 2u);
  expectPoint(curve.controlPoints.front(), 1, 0, 0);
  expectPoint(curve.controlPoints.back(), 2, 0, 0);
}

TEST_F(ShapeReader, ShapeReadsItsPrimitiveChildrenByExactName) {
  const zek::Stroke stroke = treereader::readShape(
      parse("<shape><line></line><Line></Line><LINE></LINE><circle></circle><line/>"
            "<circular_arc></circular_arc><ellipse></ellipse><elliptic_arc></elliptic_arc>"
            "<shape><line></line></shape><open_free_curve></open_free_curve>"
            "<closed_free_curve></closed_free_curve><text>x</text></shape>"));
  std::vector<size_t> kinds;
  for (const zek::Primitive& prim : stroke.primitives) kinds.push_back(prim.index());
  EXPECT_EQ(kinds, (std::vector<size_t>{0, 1, 1, 2, 2, 3, 3}));
  EXPECT_FALSE(std::get<zek::Circle>(stroke.primitives[1]).isArc);
  EXPECT_TRUE(std::get<zek::Circle>(stroke.primitives[2]).isArc);
  EXPECT_TRUE(std::get<zek::Ellipse>(stroke.primitives[4]).isArc);
  EXPECT_TRUE(std::get<zek::FreeCurve>(stroke.primitives[6]).isClosed);
}

// A wrong-case name makes the shape's only child unread.
TEST_F(ShapeReader, ShapeWithoutPrimitivesGivesAnEmptyStroke) {
  EXPECT_TRUE(treereader::readShape(parse("<shape><Line></Line></shape>")).primitives.empty());
}

}  // namespace
