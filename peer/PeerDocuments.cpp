// Reading the plug-in's request and turning a sketch into a reply.
#include "PeerDocuments.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#include "AsciiText.h"
#include "ShapeWriter.h"
#include "ViewMapping.h"
#include "XmlTree.h"
#include "zekReplyStream.h"

namespace dravpeer {
namespace {

const char* const kMatrixAttributes[] = {"m00", "m01", "m02", "m03", "m10", "m11", "m12", "m13",
                                         "m20", "m21", "m22", "m23", "m30", "m31", "m32", "m33"};

// The whole text is one number, with no blank around it (strtod and strtol would skip blanks).
bool parseNumber(const std::string& text, double& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);  // also reads the three-digit exponents of the request
  return *end == '\0';
}

bool parseInteger(const std::string& text, long& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  return *end == '\0' && errno == 0;
}

// The element must be called `name`, carry exactly `attributes` in this order, have `childCount`
// children and no text: the plug-in writes no blank between elements, and the scale factor, the
// only text, is read by the caller.
bool expectElement(const XmlElement& element, const char* name,
                   const std::vector<std::string>& attributes, size_t childCount,
                   std::string& error, bool withText = false) {
  if (element.name != name) {
    error = std::string("expected element ") + name + ", found " + element.name;
    return false;
  }
  size_t i = 0;
  for (const std::string& attribute : attributes) {
    if (i >= element.attributes.size() || element.attributes[i].first != attribute) {
      error = std::string(name) + ": expected attribute " + attribute + " in position " +
              std::to_string(i + 1);
      return false;
    }
    ++i;
  }
  if (element.attributes.size() != attributes.size()) {
    error = std::string(name) + ": unexpected attribute " + element.attributes[i].first;
    return false;
  }
  if (element.children.size() != childCount) {
    error = std::string(name) + ": expected " + std::to_string(childCount) + " child elements";
    return false;
  }
  if (!withText && !element.text.empty()) {
    error = std::string(name) + ": unexpected text";
    return false;
  }
  return true;
}

bool readMatrix(const XmlElement& element, const char* name, zek::Matrix4& matrix,
                std::string& error) {
  const std::vector<std::string> names(std::begin(kMatrixAttributes), std::end(kMatrixAttributes));
  if (!expectElement(element, name, names, 0, error)) return false;
  for (int i = 0; i < 16; ++i) {
    const std::string& text = element.attributes[i].second;
    double& value = matrix.m[i / 4][i % 4];
    if (!parseNumber(text, value)) {
      error = std::string(name) + ": " + kMatrixAttributes[i] + " is not a number";
      return false;
    }
    // strtod reads "nan", "inf" and "1e309" (as infinity); none of them maps a point anywhere.
    if (!std::isfinite(value)) {
      error = std::string(name) + ": " + kMatrixAttributes[i] + " is not finite: '" + text + "'";
      return false;
    }
  }
  return true;
}

// The view's side in pixels: a window has at least one, and no screen has this many.
constexpr long kMinViewSide = 1;
constexpr long kMaxViewSide = 100000;
// A mapping whose 2x2 block has a determinant this small against its squared norm folds the view
// onto a line (or nearly): the shapes would land degenerate, or far off, in the model.
constexpr double kMinDeterminantRatio = 1e-12;

bool checkViewSide(const XmlElement& viewport, int index, long side, std::string& error) {
  if (side >= kMinViewSide && side <= kMaxViewSide) return true;
  error = "viewport_information: " + viewport.attributes[index].first + " " + std::to_string(side) +
          " is not from " + std::to_string(kMinViewSide) + " to " + std::to_string(kMaxViewSide);
  return false;
}

// The mapping of a sketch within zek::kMaxSketchNumber gives finite numbers only.
bool checkMapsFinitely(const zek::Matrix4& m, const char* name, std::string& error) {
  const int row = zek::overflowingRow(m);
  if (row < 0) return true;
  error = std::string(name) + ": its entries are too large to map a view (row " +
          std::to_string(row) + ")";
  return false;
}

bool checkInvertible(const zek::Matrix4& matrix, const char* name, std::string& error) {
  const auto& m = matrix.m;
  const double determinant = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  const double squaredNorm =
      m[0][0] * m[0][0] + m[0][1] * m[0][1] + m[1][0] * m[1][0] + m[1][1] * m[1][1];
  // Both finite, so that entries near the largest double cannot pass as an overflow.
  if (std::isfinite(determinant) && std::isfinite(squaredNorm) && squaredNorm > 0 &&
      std::fabs(determinant) >= kMinDeterminantRatio * squaredNorm)
    return true;
  error = std::string(name) + ": its 2x2 block is singular (determinant " +
          zek::shortestNumber(determinant) + ", squared norm " + zek::shortestNumber(squaredNorm) +
          ")";
  return false;
}

// --- the sketch

// The children each element of a sketch may have, as the plug-in reads them; point elements and
// postures are empty, radii hold their number as text, and "angles" carries start and end.
struct SketchElement {
  const char* name;
  std::vector<const char*> children;
};
const SketchElement kSketchElements[] = {
    {"drav", {"shape"}},
    {"shape",
     {"line", "circle", "circular_arc", "ellipse", "elliptic_arc", "open_free_curve",
      "closed_free_curve"}},
    {"line", {"start", "end"}},
    {"circle", {"center", "radius", "angles", "posture"}},
    {"circular_arc", {"center", "radius", "angles", "posture"}},
    {"ellipse", {"center", "major_radius", "minor_radius", "angles", "posture"}},
    {"elliptic_arc", {"center", "major_radius", "minor_radius", "angles", "posture"}},
    {"open_free_curve", {"bezier_curve"}},
    {"closed_free_curve", {"bezier_curve"}},
    {"bezier_curve", {"control_point"}},
};

// strtod also reads "inf", "nan" and "1e999"; none of them is a place in a view.
bool isSketchNumber(const std::string& text) {
  double value = 0;
  return parseNumber(std::string(zek::trimmed(text)), value) &&
         std::fabs(value) <= zek::kMaxSketchNumber;
}

bool checkNumber(const std::string& what, const std::string& text, std::string& error) {
  if (isSketchNumber(text)) return true;
  error = what + " is not a number within " + zek::shortestNumber(zek::kMaxSketchNumber) + ": '" +
          text + "'";
  return false;
}

bool checkSketchElement(const XmlElement& element, std::string& error) {
  const std::string& name = element.name;
  for (const auto& [key, value] : element.attributes) {
    const bool numbered =
        ((name == "start" || name == "end" || name == "center" || name == "control_point") &&
         (key == "x" || key == "y" || key == "z")) ||
        (name == "angles" && (key == "start" || key == "end")) ||
        (name == "posture" && key.size() == 3 && key[0] == 'm');
    if (numbered && !checkNumber(name + ": " + key, value, error)) return false;
  }
  if ((name == "radius" || name == "major_radius" || name == "minor_radius") &&
      !checkNumber(name, element.text, error))
    return false;
  const SketchElement* known = nullptr;
  for (const SketchElement& e : kSketchElements)
    if (name == e.name) known = &e;
  for (const auto& child : element.children) {
    bool allowed = false;
    if (known != nullptr)
      for (const char* c : known->children) allowed = allowed || child->name == c;
    if (!allowed) {
      error = "<" + child->name + "> is not part of a sketch inside <" + name + ">";
      return false;
    }
    if (!checkSketchElement(*child, error)) return false;
  }
  return true;
}

}  // namespace

bool readRequest(const std::string& line, DravRequest& request, std::string& error) {
  // The plug-in always opens with this declaration; expat does not insist on one.
  const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>";
  if (line.compare(0, kDeclaration.size(), kDeclaration) != 0) {
    error = "the request does not begin with the XML declaration";
    return false;
  }
  std::unique_ptr<XmlElement> root = parseXml(line, error);
  if (!root) {
    error = "not well-formed: " + error;
    return false;
  }
  if (!expectElement(*root, "drav", {}, 2, error)) return false;
  const XmlElement& viewport = *root->children[0];
  if (!expectElement(viewport, "viewport_information", {"height", "width", "x", "y"}, 0, error))
    return false;
  long* fields[] = {&request.height, &request.width, &request.x, &request.y};
  for (int i = 0; i < 4; ++i) {
    if (!parseInteger(viewport.attributes[i].second, *fields[i])) {
      error = "viewport_information: " + viewport.attributes[i].first + " is not an integer";
      return false;
    }
  }
  if (!checkViewSide(viewport, 0, request.height, error) ||
      !checkViewSide(viewport, 1, request.width, error))
    return false;
  const XmlElement& model = *root->children[1];
  if (!expectElement(model, "model_space_information", {}, 2, error)) return false;
  const char* const viewportMatrix = "viewport_space_to_model_space_mapping_matrix";
  if (!readMatrix(*model.children[0], viewportMatrix, request.viewportToModel, error) ||
      !checkInvertible(request.viewportToModel, viewportMatrix, error) ||
      !checkMapsFinitely(request.viewportToModel, viewportMatrix, error))
    return false;
  const XmlElement& snapping = *model.children[1];
  if (!expectElement(snapping, "snapping_information", {}, 2, error)) return false;
  if (!readMatrix(*snapping.children[0], "unit_grid_space_to_model_space_mapping_matrix",
                  request.unitGridToModel, error))
    return false;
  const XmlElement& factor = *snapping.children[1];
  if (!expectElement(factor, "derivational_scale_factor", {}, 0, error, true)) return false;
  if (!parseInteger(factor.text, request.derivationalScaleFactor)) {
    error = "derivational_scale_factor is not an integer: '" + factor.text + "'";
    return false;
  }
  return true;
}

bool readSketch(const std::string& text, zek::Strokes& strokes, std::string& error) {
  std::unique_ptr<XmlElement> root = parseXml(text, error);
  if (!root) {
    error = "not well-formed: " + error;
    return false;
  }
  if (root->name != "drav") {
    error = "the root element is <" + root->name + ">, not <drav>";
    return false;
  }
  if (!checkSketchElement(*root, error)) return false;
  zek::ReplyStream stream(zek::kReplyBudget);
  stream.feed(text.data(), text.size());
  if (stream.parser().isError()) {
    error = std::string("not read as a reply: ") + tagparser::errorText(stream.parser().error());
    return false;
  }
  strokes = stream.takeStrokes();
  for (const zek::Stroke& stroke : strokes)
    if (!zek::withinSketchBounds(stroke, error)) return false;
  return true;
}

std::string sketchReply(const zek::Strokes& strokes, const zek::Matrix4& viewportToModel) {
  std::string out = "<drav>";
  for (const zek::Stroke& stroke : strokes)
    zek::appendShape(out, zek::mapThroughView(stroke, viewportToModel));
  return out + "</drav>";
}

}  // namespace dravpeer
