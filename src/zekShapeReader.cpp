// Reading the shapes of a parsed reply into strokes. Names are compared exactly; what is not
// recognised is skipped and what is missing keeps its default.
#include <string_view>

#include "tagparser.h"
#include "zekClientCom.h"
#include "zekNumber.h"

namespace zek {

namespace {

// Hands a new primitive to the stroke, which owns it from then on.
template <typename Prim>
void appendPrim(StrokeInfo& stroke, std::unique_ptr<Prim> prim) {
  stroke.lstPrims.push_back(prim.get());
  prim.release();
}

// The angles that attributes `start` and `end` give on any child of a circle or ellipse.
void readAngles(const tagrec& child, double& start, double& end) {
  for (const tagattr& at : child.attributes) {
    const std::string_view name = at.name();
    if (name == "start")
      start = ClientCom::parseDouble(at.value());
    else if (name == "end")
      end = ClientCom::parseDouble(at.value());
  }
}

}  // namespace

double ClientCom::parseDouble(std::string_view text) {
  return readDouble(text);
}

Point ClientCom::readPoint(const tagrec& element) {
  Point point;
  for (const tagattr& at : element.attributes) {
    const std::string_view name = at.name();
    if (name == "x")
      point.x = parseDouble(at.value());
    else if (name == "y")
      point.y = parseDouble(at.value());
    else if (name == "z")
      point.z = parseDouble(at.value());
  }
  return point;
}

Matrix4 ClientCom::readPosture(const tagrec& element) {
  Matrix4 posture;
  for (const tagattr& at : element.attributes) {
    const std::string_view name = at.name();
    // m<row><column>, each from 0 to 3.
    if (name.size() == 3 && name[0] == 'm' && name[1] >= '0' && name[1] <= '3' && name[2] >= '0' &&
        name[2] <= '3')
      posture.m[name[1] - '0'][name[2] - '0'] = parseDouble(at.value());
  }
  return posture;
}

// Each primitive is read one child at a time, so that a reply read as it streams folds each child
// in as it closes, and a parsed tree child by child, with the same code.

void ClientCom::readLineChild(PrimL& line, const tagrec& child) {
  if (child.name == "start/")
    line.start = readPoint(child);
  else if (child.name == "end/")
    line.end = readPoint(child);
}

void ClientCom::readCircleChild(PrimC& circle, const tagrec& child) {
  const std::string_view name = child.name;
  if (name == "center/")
    circle.center = readPoint(child);
  else if (name == "radius")
    circle.radius = parseDouble(child.text);
  readAngles(child, circle.start, circle.end);
  if (name == "posture/") circle.posture = readPosture(child);
}

void ClientCom::readEllipseChild(PrimE& ellipse, const tagrec& child) {
  const std::string_view name = child.name;
  if (name == "center/")
    ellipse.center = readPoint(child);
  else if (name == "major_radius")
    ellipse.majorRadius = parseDouble(child.text);
  else if (name == "minor_radius")
    ellipse.minorRadius = parseDouble(child.text);
  readAngles(child, ellipse.start, ellipse.end);
  if (name == "posture/") ellipse.posture = readPosture(child);
}

void ClientCom::readBezierChild(PrimF& curve, const tagrec& child) {
  if (child.name == "control_point/") curve.lstPoints.push_back(readPoint(child));
}

bool ClientCom::textIsRead(int32_t kind, std::string_view childName) {
  if (kind == kPrimCircle) return childName == "radius";
  return kind == kPrimEllipse && (childName == "major_radius" || childName == "minor_radius");
}

std::unique_ptr<PrimInfo> ClientCom::newPrim(std::string_view name) {
  if (name == "line") return std::make_unique<PrimL>();
  if (name == "circle" || name == "circular_arc") {
    auto circle = std::make_unique<PrimC>();
    circle->isArc = name == "circular_arc";
    return circle;
  }
  if (name == "ellipse" || name == "elliptic_arc") {
    auto ellipse = std::make_unique<PrimE>();
    ellipse->isArc = name == "elliptic_arc";
    return ellipse;
  }
  if (name == "open_free_curve" || name == "closed_free_curve") {
    auto curve = std::make_unique<PrimF>();
    curve->isClosed = name == "closed_free_curve";
    return curve;
  }
  return nullptr;
}

std::unique_ptr<PrimL> ClientCom::readLine(const tagrec& element) {
  auto line = std::make_unique<PrimL>();
  for (const tagrec* child : element.children) readLineChild(*line, *child);
  return line;
}

// Later children override earlier ones field by field.
std::unique_ptr<PrimC> ClientCom::readCircle(const tagrec& element) {
  auto circle = std::make_unique<PrimC>();
  for (const tagrec* child : element.children) readCircleChild(*circle, *child);
  circle->isArc = element.name == "circular_arc";
  return circle;
}

std::unique_ptr<PrimE> ClientCom::readEllipse(const tagrec& element) {
  auto ellipse = std::make_unique<PrimE>();
  for (const tagrec* child : element.children) readEllipseChild(*ellipse, *child);
  ellipse->isArc = element.name == "elliptic_arc";
  return ellipse;
}

std::unique_ptr<PrimF> ClientCom::readFreeCurve(const tagrec& element) {
  auto curve = std::make_unique<PrimF>();
  // The control points of every bezier_curve child go into one list, in document order.
  for (const tagrec* bezier : element.children) {
    if (bezier->name != "bezier_curve") continue;
    for (const tagrec* point : bezier->children) readBezierChild(*curve, *point);
  }
  curve->isClosed = element.name == "closed_free_curve";
  return curve;
}

StrokeInfo ClientCom::readShape(const tagrec& shape) {
  StrokeInfo stroke;
  for (const tagrec* child : shape.children) {
    const std::string_view name = child->name;
    if (name == "line")
      appendPrim(stroke, readLine(*child));
    else if (name == "circle" || name == "circular_arc")
      appendPrim(stroke, readCircle(*child));
    else if (name == "ellipse" || name == "elliptic_arc")
      appendPrim(stroke, readEllipse(*child));
    else if (name == "open_free_curve" || name == "closed_free_curve")
      appendPrim(stroke, readFreeCurve(*child));
  }
  return stroke;
}

}  // namespace zek
