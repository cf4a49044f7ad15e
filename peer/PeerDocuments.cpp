// Reading the plug-in's request and turning a sketch into a reply.
#include "PeerDocuments.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <vector>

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

// The shortest text that reads back as the same double.
std::string number(double value) {
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

bool readMatrix(const XmlElement& element, const char* name, Matrix& m, std::string& error) {
  const std::vector<std::string> names(std::begin(kMatrixAttributes), std::end(kMatrixAttributes));
  if (!expectElement(element, name, names, 0, error)) return false;
  for (int i = 0; i < 16; ++i) {
    const std::string& text = element.attributes[i].second;
    double& value = m[i / 4][i % 4];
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

// A sketch's numbers (view pixels) lie within this of the origin, far beyond any view: the
// centre of an arc through a nearly straight stroke may lie well outside the view, never this
// far. Together with checkMapsFinitely() it keeps every number of a reply finite.
constexpr double kMaxSketchNumber = 1e9;

// Every point within kMaxSketchNumber maps to finite numbers, and so does every radius: no row of
// the 3x4 block can overflow.
bool checkMapsFinitely(const Matrix& m, const char* name, std::string& error) {
  for (int r = 0; r < 3; ++r) {
    const double reach =
        (std::fabs(m[r][0]) + std::fabs(m[r][1]) + std::fabs(m[r][2])) * kMaxSketchNumber +
        std::fabs(m[r][3]);
    if (!std::isfinite(reach)) {
      error = std::string(name) + ": its entries are too large to map a view (row " +
              std::to_string(r) + ")";
      return false;
    }
  }
  return true;
}

bool checkInvertible(const Matrix& m, const char* name, std::string& error) {
  const double determinant = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  const double squaredNorm =
      m[0][0] * m[0][0] + m[0][1] * m[0][1] + m[1][0] * m[1][0] + m[1][1] * m[1][1];
  // Both finite, so that entries near the largest double cannot pass as an overflow.
  if (std::isfinite(determinant) && std::isfinite(squaredNorm) && squaredNorm > 0 &&
      std::fabs(determinant) >= kMinDeterminantRatio * squaredNorm)
    return true;
  error = std::string(name) + ": its 2x2 block is singular (determinant " + number(determinant) +
          ", squared norm " + number(squaredNorm) + ")";
  return false;
}

// --- the sketch

enum class Role { kPoint, kRadius, kOther };

Role roleOf(const std::string& name) {
  for (const char* point : {"start", "end", "center", "control_point"})
    if (name == point) return Role::kPoint;
  for (const char* radius : {"radius", "major_radius", "minor_radius"})
    if (name == radius) return Role::kRadius;
  return Role::kOther;
}

// The plug-in's reader takes these only as empty-element tags, and every other element only with
// start and end tags (an empty "<shape/>" would not count as a shape).
bool writtenEmpty(const std::string& name) {
  return roleOf(name) == Role::kPoint || name == "posture";
}

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Markup characters as references, and line breaks too: the reply is one line.
const char* reference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\n':
      return "&#10;";
    case '\r':
      return "&#13;";
    default:
      return nullptr;
  }
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (const char* ref = reference(c))
      out += ref;
    else
      out += c;
  }
  return out;
}

// strtod also reads "inf", "nan" and "1e999"; none of them is a place in a view.
bool isSketchNumber(const std::string& text) {
  double value = 0;
  return parseNumber(trimmed(text), value) && std::fabs(value) <= kMaxSketchNumber;
}

bool checkElement(const XmlElement& element, std::string& error) {
  const std::string within = " is not a number within " + number(kMaxSketchNumber) + ": '";
  switch (roleOf(element.name)) {
    case Role::kPoint:
      for (const char* axis : {"x", "y", "z"}) {
        const std::string* value = element.attribute(axis);
        if (value != nullptr && !isSketchNumber(*value)) {
          error = element.name + ": " + axis + within + *value + "'";
          return false;
        }
      }
      break;
    case Role::kRadius:
      if (!isSketchNumber(element.text)) {
        error = element.name + within + element.text + "'";
        return false;
      }
      break;
    case Role::kOther:
      break;
  }
  for (const auto& child : element.children)
    if (!checkElement(*child, error)) return false;
  return true;
}

void writeElement(const XmlElement& element, const Matrix& m, std::string& out) {
  out += "<" + element.name;
  Role role = roleOf(element.name);
  if (role == Role::kPoint) {
    // A pixel (x, y, z) lands at M (x, y, z, 1); absent coordinates are 0, as the reader has them.
    double p[3] = {0, 0, 0};
    const char* axes[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i)
      if (const std::string* value = element.attribute(axes[i])) parseNumber(trimmed(*value), p[i]);
    for (int r = 0; r < 3; ++r) {
      double v = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3];
      out += std::string(" ") + axes[r] + "=\"" + number(v) + "\"";
    }
    for (const auto& [key, value] : element.attributes)
      if (key != "x" && key != "y" && key != "z") out += " " + key + "=\"" + escaped(value) + "\"";
  } else {
    for (const auto& [key, value] : element.attributes)
      out += " " + key + "=\"" + escaped(value) + "\"";
  }
  std::string text = trimmed(element.text);
  if (role == Role::kRadius) {
    double radius = 0;
    parseNumber(text, radius);
    text = number(radius * m[0][0]);
  }
  if (writtenEmpty(element.name) && element.children.empty() && text.empty()) {
    out += "/>";
    return;
  }
  out += ">" + escaped(text);
  for (const auto& child : element.children) writeElement(*child, m, out);
  out += "</" + element.name + ">";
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

bool checkSketch(const XmlElement& sketch, std::string& error) {
  return checkElement(sketch, error);
}

std::string sketchReply(const XmlElement& sketch, const Matrix& viewportToModel) {
  std::string out;
  writeElement(sketch, viewportToModel, out);
  return out;
}

}  // namespace dravpeer
