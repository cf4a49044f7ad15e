// The request document: what the user is looking at, as one line of XML.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "zekClientCom.h"
#include "zekNumber.h"

namespace zek {

namespace {

// The whole document is about a kilobyte.
constexpr size_t kRequestReserve = 1536;
// Digits and sign of the widest 32-bit integer.
constexpr size_t kIntChars = 12;

void appendInt(std::string& out, int32_t value) {
  char buffer[kIntChars];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

bool isFinite(const Matrix4& matrix) {
  for (const auto& row : matrix.m)
    for (double element : row)
      if (!std::isfinite(element)) return false;
  return true;
}

// The sixteen attributes m00 ... m33, row by row, and the end of the element. Each attribute
// brings the quote that closes the previous value.
void appendMatrix(std::string& out, const Matrix4& matrix) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      out += r == 0 && c == 0 ? " m" : "\" m";
      out.push_back(static_cast<char>('0' + r));
      out.push_back(static_cast<char>('0' + c));
      out += "=\"";
      appendDouble(out, matrix.m[r][c]);
    }
  }
  out += "\"/>";
}

}  // namespace

std::string ClientCom::composeRequest(const ViewportInfo& viewportInfo,
                                      const ModelSpaceInfo& modelSpaceInfo) {
  // Infinities and NaN have no agreed spelling on the wire, and a mapping holding them would
  // bring back shapes that cannot be placed in the document: such a request is not written.
  if (!isFinite(modelSpaceInfo.viewportToModel) || !isFinite(modelSpaceInfo.unitGridToModel))
    return std::string();

  std::string doc;
  doc.reserve(kRequestReserve);
  doc += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>";
  doc += "<drav>";
  doc += "<viewport_information height=\"";
  appendInt(doc, viewportInfo.height);
  doc += "\" width=\"";
  appendInt(doc, viewportInfo.width);
  doc += "\" x=\"";
  appendInt(doc, viewportInfo.x);
  doc += "\" y=\"";
  appendInt(doc, viewportInfo.y);
  doc += "\"/>";
  doc += "<model_space_information>";
  doc += "<viewport_space_to_model_space_mapping_matrix";
  appendMatrix(doc, modelSpaceInfo.viewportToModel);
  doc += "<snapping_information>";
  doc += "<unit_grid_space_to_model_space_mapping_matrix";
  appendMatrix(doc, modelSpaceInfo.unitGridToModel);
  doc += "<derivational_scale_factor>";
  appendInt(doc, modelSpaceInfo.derivationalScaleFactor);
  doc += "</derivational_scale_factor>";
  doc += "</snapping_information>";
  doc += "</model_space_information>";
  doc += "</drav>";
  return doc;
}

}  // namespace zek
