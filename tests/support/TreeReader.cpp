// The plain reading of a reply from its whole tree, and the byte-by-byte feeding.
#include "TreeReader.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "TestAccess.h"
#include "zekShapeReader.h"

namespace treereader {

namespace {

// Only the letters A to Z change; every other byte, non-ASCII included, passes through as it is.
char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Unequal lengths fail at once, so "shape" never matches "shapes"; otherwise the bytes are
// compared pairwise after lowerAscii.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

template <typename Kind>
Kind readPrimitive(const TagNode& element) {
  // The optional is dereferenced unchecked, so callers pass only elements whose name makes
  // newPrimitive give a Kind, as readShape does by switching on that index.
  zek::Primitive primitive = *zek::newPrimitive(element.name);
  for (const TagNode* child : element.children) zek::readPrimitiveChild(primitive, *child);
  return std::get<Kind>(std::move(primitive));
}

}  // namespace

size_t findAll(const TagNode* element, std::string_view name, std::vector<const TagNode*>& out) {
  // Counting from the size on entry lets callers append several searches to one list; a null
  // element appends nothing.
  const size_t before = out.size();
  if (element == nullptr) return 0;
  // An explicit stack of the children still to visit at each open level, instead of recursion:
  // a reply may nest elements arbitrarily deep.
  using Children = std::vector<const TagNode*>::const_iterator;
  struct Level {
    Children next;
    Children end;
  };
  // The search starts at the children, so `element` itself is never matched.
  std::vector<Level> levels{{element->children.begin(), element->children.end()}};
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.end) {
      levels.pop_back();
      continue;
    }
    // A match is appended before its children are pushed, so for shape(line, circle) the list gets
    // shape, line, circle before shape's next sibling.
    const TagNode* e = *level.next++;
    if (equalsIgnoringCase(e->name, name)) out.push_back(e);
    if (!e->children.empty()) levels.push_back({e->children.begin(), e->children.end()});
  }
  return out.size() - before;
}

bool readReply(zek::ClientCom& client, const TagTree& tree) {
  // Validation fails before anything is built, so the client's strokes stay as they were.
  if (!zek::ClientComTestAccess::validateReply(client, tree.parser())) return false;
  std::vector<const TagNode*> shapes;
  findAll(tree.document(), "shape", shapes);
  zek::Strokes strokes;
  for (const TagNode* shape : shapes) strokes.push_back(readShape(*shape));
  client.strokes = std::move(strokes);
  return true;
}

zek::Line readLine(const TagNode& element) {
  return readPrimitive<zek::Line>(element);
}

zek::Circle readCircle(const TagNode& element) {
  return readPrimitive<zek::Circle>(element);
}

zek::Ellipse readEllipse(const TagNode& element) {
  return readPrimitive<zek::Ellipse>(element);
}

// The control points of every bezier_curve child go into one list, in document order.
zek::FreeCurve readFreeCurve(const TagNode& element) {
  zek::FreeCurve curve = std::get<zek::FreeCurve>(*zek::newPrimitive(element.name));
  for (const TagNode* bezier : element.children) {
    // Children that hold no control points are skipped, as are points that readControlPoint
    // refuses.
    if (!zek::holdsControlPoints(bezier->name)) continue;
    for (const TagNode* child : bezier->children)
      if (std::optional<zek::Point> point = zek::readControlPoint(*child))
        curve.controlPoints.push_back(*point);
  }
  return curve;
}

zek::Stroke readShape(const TagNode& shape) {
  zek::Stroke stroke;
  for (const TagNode* child : shape.children) {
    const std::optional<zek::Primitive> blank = zek::newPrimitive(child->name);
    // Children whose name is no primitive add nothing to the stroke.
    if (!blank) continue;
    switch (blank->index()) {
      case zek::kLine:
        stroke.primitives.emplace_back(readLine(*child));
        break;
      case zek::kCircle:
        stroke.primitives.emplace_back(readCircle(*child));
        break;
      case zek::kEllipse:
        stroke.primitives.emplace_back(readEllipse(*child));
        break;
      // Any index besides line, circle and ellipse is read as a free curve.
      default:
        stroke.primitives.emplace_back(readFreeCurve(*child));
        break;
    }
  }
  return stroke;
}

namespace {

template <typename Parser>
int feedOne(Parser& parser, int byte) {
  // The state before the byte tells a byte arriving in error from one causing it.
  const int32_t before = parser.state();
  const char c = static_cast<char>(byte);
  parser.feed(&c, 1);
  if (before == tagparser::kError) return -1;
  if (!parser.isError()) return 0;
  // In "<>", the '>' moves the parser from kAfterLt into the error state, yet it answers 0.
  return before == tagparser::kAfterLt && c == '>' ? 0 : -1;
}

}  // namespace

int putChar(tagparser& parser, int byte) {
  return feedOne(parser, byte);
}

// TagTree offers the parser's state, feed and isError, so one template serves both.
int putChar(TagTree& tree, int byte) {
  return feedOne(tree, byte);
}

}  // namespace treereader
