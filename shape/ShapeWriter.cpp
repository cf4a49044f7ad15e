// The writer of shapes: one switch over the primitive kinds.
#include "ShapeWriter.h"

#include <charconv>
#include <variant>

namespace zek {
namespace {

// Writes the shortest decimal text that reads back as the same double (std::to_chars with no
// format given), so 0.1 gives "0.1" rather than 17 digits; 32 chars hold any such double.
void appendNumber(std::string& out, double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

void appendPoint(std::string& out, const char* name, const Point& p) {
  out += '<';
  out += name;
  out += " x=\"";
  appendNumber(out, p.x);
  out += "\" y=\"";
  appendNumber(out, p.y);
  out += "\" z=\"";
  appendNumber(out, p.z);
  out += "\"/>";
}

void appendText(std::string& out, const char* name, double value) {
  out += '<';
  out += name;
  out += '>';
  appendNumber(out, value);
  out += "</";
  out += name;
  out += '>';
}

void appendPosture(std::string& out, const Matrix4& posture) {
  out += "<posture";
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      out += " m";
      // Attributes are named m, row digit, column digit, row by row: r = 1, c = 3 gives m13, the
      // 16 running m00 to m33.
      out += static_cast<char>('0' + r);
      out += static_cast<char>('0' + c);
      out += "=\"";
      // Under default rounding, -0.0 + 0.0 is +0.0, while every other value passes unchanged.
      appendNumber(out, posture.m[r][c] + 0.0);  // no "-0"
      out += '"';
    }
  out += "/>";
}

// The part a circle and an ellipse share after their radii.
void appendArcEnd(std::string& out, double start, double end, const Matrix4& posture) {
  out += "<angles start=\"";
  appendNumber(out, start);
  out += "\" end=\"";
  appendNumber(out, end);
  out += "\"></angles>";
  appendPosture(out, posture);
}

// Both the element name and the closing tag come from here, so a circle whose isArc is set opens
// and closes as circular_arc alike.
struct ElementName {
  const char* operator()(const Line&) const { return "line"; }
  const char* operator()(const Circle& c) const { return c.isArc ? "circular_arc" : "circle"; }
  const char* operator()(const Ellipse& e) const { return e.isArc ? "elliptic_arc" : "ellipse"; }
  const char* operator()(const FreeCurve& f) const {
    return f.isClosed ? "closed_free_curve" : "open_free_curve";
  }
};

struct PrimitiveWriter {
  std::string& out;

  void operator()(const Line& line) const {
    out += "<line>";
    appendPoint(out, "start", line.start);
    appendPoint(out, "end", line.end);
    out += "</line>";
  }
  // Centre, radius, then angles and posture; an ellipse writes the same order with two radii in
  // place of one.
  void operator()(const Circle& circle) const {
    const char* name = ElementName{}(circle);
    out += '<';
    out += name;
    out += '>';
    appendPoint(out, "center", circle.center);
    appendText(out, "radius", circle.radius);
    appendArcEnd(out, circle.start, circle.end, circle.posture);
    out += "</";
    out += name;
    out += '>';
  }
  void operator()(const Ellipse& ellipse) const {
    const char* name = ElementName{}(ellipse);
    out += '<';
    out += name;
    out += '>';
    appendPoint(out, "center", ellipse.center);
    appendText(out, "major_radius", ellipse.majorRadius);
    appendText(out, "minor_radius", ellipse.minorRadius);
    appendArcEnd(out, ellipse.start, ellipse.end, ellipse.posture);
    out += "</";
    out += name;
    out += '>';
  }
  void operator()(const FreeCurve& curve) const {
    const char* name = ElementName{}(curve);
    out += '<';
    out += name;
    out += "><bezier_curve>";
    for (const Point& p : curve.controlPoints) appendPoint(out, "control_point", p);
    out += "</bezier_curve></";
    out += name;
    out += '>';
  }
};

}  // namespace

const char* elementName(const Primitive& primitive) {
  return std::visit(ElementName{}, primitive);
}

std::string shortestNumber(double value) {
  std::string out;
  appendNumber(out, value);
  return out;
}

// No line end is written, so callers add their own '\n' after each shape, as sketchDocument does.
void appendShape(std::string& out, const Stroke& stroke) {
  out += "<shape>";
  for (const Primitive& primitive : stroke.primitives) std::visit(PrimitiveWriter{out}, primitive);
  out += "</shape>";
}

// With no strokes this gives just the header and "</drav>\n". drav-recognise splits that at
// "</drav>" to stream shapes between the two parts, so the closing tag must stay last and appear
// once.
std::string sketchDocument(const Strokes& strokes) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<drav>\n";
  for (const Stroke& stroke : strokes) {
    appendShape(out, stroke);
    out += '\n';
  }
  return out + "</drav>\n";
}

}  // namespace zek
