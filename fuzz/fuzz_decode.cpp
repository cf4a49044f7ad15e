// A reply line through the session client's decoding: parse, validate, collect the shapes and
// read them into strokes.
//
// The client accepts exactly the replies that parse completely without error; a refused reply
// leaves the strokes of the earlier one untouched; an accepted one gives one stroke per shape
// element in document order, one primitive per recognised child, every number finite.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "TagTree.h"
#include "TreeReader.h"
#include "zekClientCom.h"

namespace {

using namespace zek;

bool finite(const Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

bool finite(const Matrix4& m) {
  for (const auto& row : m.m)
    for (double v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

// The kind a shape's child becomes, or -1 when the reader skips it.
int kindOf(std::string_view name) {
  if (name == "line") return kLine;
  if (name == "circle" || name == "circular_arc") return kCircle;
  if (name == "ellipse" || name == "elliptic_arc") return kEllipse;
  if (name == "open_free_curve" || name == "closed_free_curve") return kFreeCurve;
  return -1;
}

size_t controlPointCount(const TagNode& curve) {
  size_t n = 0;
  for (const TagNode* bezier : curve.children) {
    if (bezier->name != "bezier_curve") continue;
    for (const TagNode* point : bezier->children) n += point->name == "control_point/";
  }
  return n;
}

void checkPrimitive(const Primitive& prim, const TagNode& element) {
  FUZZ_CHECK(static_cast<int>(prim.index()) == kindOf(element.name));
  if (const auto* line = std::get_if<Line>(&prim)) {
    FUZZ_CHECK(finite(line->start) && finite(line->end));
  } else if (const auto* c = std::get_if<Circle>(&prim)) {
    FUZZ_CHECK(finite(c->center) && std::isfinite(c->radius) && std::isfinite(c->start) &&
               std::isfinite(c->end) && finite(c->posture));
    FUZZ_CHECK(c->isArc == (element.name == "circular_arc"));
  } else if (const auto* e = std::get_if<Ellipse>(&prim)) {
    FUZZ_CHECK(finite(e->center) && std::isfinite(e->majorRadius) &&
               std::isfinite(e->minorRadius) && std::isfinite(e->start) && std::isfinite(e->end) &&
               finite(e->posture));
    FUZZ_CHECK(e->isArc == (element.name == "elliptic_arc"));
  } else {
    const auto& f = std::get<FreeCurve>(prim);
    FUZZ_CHECK(f.controlPoints.size() == controlPointCount(element));
    for (const Point& p : f.controlPoints) FUZZ_CHECK(finite(p));
    FUZZ_CHECK(f.isClosed == (element.name == "closed_free_curve"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);

  ClientCom client;
  FUZZ_CHECK(client.decodeReply("<shape><line><end x=\"3\"/></line></shape>"));
  const bool accepted = client.decodeReply(reply);

  TagTree tree;
  for (const char& c : reply) tree.feed(&c, 1);
  FUZZ_CHECK(accepted == (!tree.isError() && tree.isComplete()));
  if (!accepted) {
    FUZZ_CHECK(client.strokes.size() == 1 && client.strokes.front().primitives.size() == 1 &&
               std::get<Line>(client.strokes.front().primitives.front()).end.x == 3);
    return 0;
  }

  std::vector<const TagNode*> shapes;
  treereader::findAll(tree.document(), "shape", shapes);
  FUZZ_CHECK(client.strokes.size() == shapes.size());
  auto stroke = client.strokes.begin();
  for (const TagNode* shape : shapes) {
    auto prim = stroke->primitives.begin();
    for (const TagNode* child : shape->children) {
      if (kindOf(child->name) < 0) continue;
      FUZZ_CHECK(prim != stroke->primitives.end());
      checkPrimitive(*prim, *child);
      ++prim;
    }
    FUZZ_CHECK(prim == stroke->primitives.end());
    ++stroke;
  }
  return 0;
}
