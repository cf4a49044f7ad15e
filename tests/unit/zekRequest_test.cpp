// The request document, byte for byte, and the way its numbers are written.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "TestAccess.h"
#include "zekClientCom.h"
#include "zekNumber.h"

namespace {

using zek::ClientCom;
using zek::ClientComTestAccess;
using zek::Matrix4;
using zek::ModelSpaceInfo;
using zek::ViewportInfo;

std::string formatted(double value) {
  std::string s;
  zek::appendDouble(s, value);
  return s;
}

// An 800 x 600 view at the screen's corner, a grid of 50 and a factor of 2.
struct ExampleView {
  ViewportInfo viewport{0, 0, 800, 600};
  ModelSpaceInfo model{Matrix4(), Matrix4()};
  ExampleView() {
    Matrix4& v = model.viewportToModel;
    v.m[0][3] = -12.5;
    v.m[1][1] = -1;
    v.m[1][3] = 700;
    Matrix4& g = model.unitGridToModel;
    g.m[0][0] = g.m[1][1] = g.m[2][2] = 50;
    model.derivationalScaleFactor = 2;
  }
};

// The expected text shows the shape of the document. It opens with an XML declaration and has no
// whitespace between elements. Viewport attributes come in alphabetical order (height, width, x,
// y), and matrix attributes run row by row from m00 to m33. An untouched Matrix4 writes as the
// identity, so the grid matrix keeps m33="1" beside its three 50s.
TEST(Request, ExampleDocumentByteForByte) {
  const ExampleView view;
  EXPECT_EQ(
      ClientComTestAccess::composeRequest(view.viewport, view.model),
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><drav><viewport_information "
      "height=\"600\" width=\"800\" x=\"0\" y=\"0\"/><model_space_information><viewport_space_to_"
      "model_space_mapping_matrix m00=\"1\" m01=\"0\" m02=\"0\" m03=\"-12.5\" m10=\"0\" m11=\"-1\" "
      "m12=\"0\" m13=\"700\" m20=\"0\" m21=\"0\" m22=\"1\" m23=\"0\" m30=\"0\" m31=\"0\" m32=\"0\" "
      "m33=\"1\"/><snapping_information><unit_grid_space_to_model_space_mapping_matrix "
      "m00=\"50\" m01=\"0\" m02=\"0\" m03=\"0\" m10=\"0\" m11=\"50\" m12=\"0\" m13=\"0\" m20=\"0\" "
      "m21=\"0\" m22=\"50\" m23=\"0\" m30=\"0\" m31=\"0\" m32=\"0\" m33=\"1\"/><derivational_"
      "scale_factor>2</derivational_scale_factor></snapping_information></model_space_"
      "information></drav>");
}

TEST(Request, EveryFieldLandsInItsAttribute) {
  // Judging by the attributes checked below, the argument order is x, y, width, height. The
  // smallest int is spelled -2147483647 - 1 because the literal 2147483648 does not fit an int.
  ViewportInfo viewport(-8, -2147483647 - 1, 2147483647, 7);
  Matrix4 a, b;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // Each element encodes its own row and column, so any swapped or misplaced attribute shows.
      // For example, a.m[2][3] is 23.5 and b.m[2][3] is -23.25. Halves and quarters are exact in
      // binary, so their text is short.
      a.m[r][c] = 10 * r + c + 0.5;
      b.m[r][c] = -(10 * r + c) - 0.25;
    }
  ModelSpaceInfo model(a, b);
  model.derivationalScaleFactor = -3;
  const std::string doc = ClientComTestAccess::composeRequest(viewport, model);
  EXPECT_NE(doc.find("<viewport_information height=\"7\" width=\"2147483647\" x=\"-8\" "
                     "y=\"-2147483648\"/>"),
            std::string::npos);
  EXPECT_NE(
      doc.find("<viewport_space_to_model_space_mapping_matrix m00=\"0.5\" m01=\"1.5\" "
               "m02=\"2.5\" m03=\"3.5\" m10=\"10.5\" m11=\"11.5\" m12=\"12.5\" m13=\"13.5\" "
               "m20=\"20.5\" m21=\"21.5\" m22=\"22.5\" m23=\"23.5\" m30=\"30.5\" m31=\"31.5\" "
               "m32=\"32.5\" m33=\"33.5\"/>"),
      std::string::npos);
  EXPECT_NE(doc.find("<unit_grid_space_to_model_space_mapping_matrix m00=\"-0.25\" m01=\"-1.25\" "
                     "m02=\"-2.25\" m03=\"-3.25\" m10=\"-10.25\" m11=\"-11.25\" m12=\"-12.25\" "
                     "m13=\"-13.25\" m20=\"-20.25\" m21=\"-21.25\" m22=\"-22.25\" m23=\"-23.25\" "
                     "m30=\"-30.25\" m31=\"-31.25\" m32=\"-32.25\" m33=\"-33.25\"/>"),
            std::string::npos);
  EXPECT_NE(doc.find("<derivational_scale_factor>-3</derivational_scale_factor>"),
            std::string::npos);
  // The whole request is written on one line.
  EXPECT_EQ(doc.find('\n'), std::string::npos);
}

struct NumberCase {
  double value;
  const char* text;
};

TEST(RequestNumbers, GeneralFormWithThreeDigitExponents) {
  // The rule these cases pin is %.16g: fixed form while the decimal exponent X satisfies -4 <= X <
  // 16, otherwise exponent form padded to three digits. So 0.0001 (X = -4) stays fixed and 0.00001
  // becomes 1e-005, while 1e15 stays fixed and 1e16 becomes 1e+016. The sign of -0 is kept. Values
  // with more than 16 significant digits round, so 123456789012345678.0 gives
  // 1.234567890123457e+017.
  const NumberCase cases[] = {
      {1.0, "1"},
      {700.0, "700"},
      {-1.0, "-1"},
      {0.0, "0"},
      {-0.0, "-0"},
      {-12.5, "-12.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {2.0 / 3, "0.6666666666666666"},
      {0.0001, "0.0001"},
      {0.00001, "1e-005"},
      {1.5e-7, "1.5e-007"},
      {-2.5e-5, "-2.5e-005"},
      {1e15, "1000000000000000"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e+016"},
      {1.234567890123457e17, "1.234567890123457e+017"},
      {123456789012345678.0, "1.234567890123457e+017"},
      {1e100, "1e+100"},
      {1e-300, "1e-300"},
      {DBL_MAX, "1.797693134862316e+308"},
      {-DBL_MAX, "-1.797693134862316e+308"},
      {DBL_MIN, "2.225073858507201e-308"},
      {std::numeric_limits<double>::denorm_min(), "4.940656458412465e-324"},
      {0.99999999999999999, "1"},
      {9.9999999999999995e-5, "9.999999999999999e-005"},
  };
  // Streaming the expected text names the failing case.
  for (const NumberCase& c : cases) EXPECT_EQ(formatted(c.value), c.text) << c.text;
}

// The C library's "%.16g" with its exponent widened to three digits is the reference: glibc's
// conversion is exact, so this holds the formatter to it over many values of every magnitude.
TEST(RequestNumbers, MatchesPrintfOverRandomValues) {
  // A fixed seed makes every run test the same values.
  std::mt19937_64 random(20240607);
  std::uniform_int_distribution<uint64_t> bits;
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 200000; ++i) {
    double value;
    // On even steps, random bit patterns reach every exponent, subnormals included. Infinities and
    // NaNs are skipped here because the request refuses them, as the last test shows.
    if (i % 2 == 0) {
      const uint64_t b = bits(random);
      std::memcpy(&value, &b, sizeof value);
      if (!std::isfinite(value)) continue;
    } else {
      // On odd steps, values lie between 1e-30 and 1e30 in size. This crosses the switches to
      // exponent form at 1e-5 and 1e16 many times.
      value = unit(random) * std::pow(10.0, exponent(random));
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.16g", value);
    std::string expected = buffer;
    // The C library writes at least two exponent digits, and e + 2 skips the 'e' and its sign. For
    // "1e-05", e is 1 and two digits follow, so one '0' is inserted at index 3, giving "1e-005".
    // Three-digit exponents such as e+308 are left alone.
    const size_t e = expected.find('e');
    if (e != std::string::npos && expected.size() - (e + 2) < 3)
      expected.insert(e + 2, 3 - (expected.size() - (e + 2)), '0');
    // ASSERT stops at the first mismatch rather than reporting thousands.
    ASSERT_EQ(formatted(value), expected) << buffer;
  }
}

// A non-finite mapping has no agreed spelling and would bring back shapes that cannot be placed:
// the request is not written at all.
TEST(Request, NonFiniteElementIsRefused) {
  const double bad[] = {std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN()};
  for (double value : bad) {
    for (int which = 0; which < 2; ++which) {
      // The positions 0, 7 and 15 are m00, m13 (7 / 4 = 1, 7 % 4 = 3) and m33: the first, a middle
      // and the last element. Each is tried in both matrices with each bad value.
      for (int at : {0, 7, 15}) {
        // A fresh view for every case keeps exactly one element non-finite.
        ExampleView view;
        Matrix4& m = which == 0 ? view.model.viewportToModel : view.model.unitGridToModel;
        m.m[at / 4][at % 4] = value;
        // Refusal shows in two ways: composeRequest gives an empty string and writeRequest reports
        // failure.
        EXPECT_EQ(ClientComTestAccess::composeRequest(view.viewport, view.model), "")
            << value << " in matrix " << which << " at " << at;
        ClientCom client;
        EXPECT_FALSE(ClientComTestAccess::writeRequest(client, view.viewport, view.model));
      }
    }
  }
}

}  // namespace
