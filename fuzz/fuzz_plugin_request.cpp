// The plug-in port's reading: a request line gathered from arbitrary pieces (the first byte picks
// them), then read as a request. Whatever arrives, the line kept is bounded, and a request that
// is accepted holds only numbers a view can have: finite matrices, a width and height of 1 to
// 100,000, a viewport matrix that does not fold the plane.
#include <cmath>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "PeerDocuments.h"
#include "PeerSocket.h"

namespace {

bool finite(const zek::Matrix4& matrix) {
  const auto& m = matrix.m;
  for (const auto& row : m)
    for (double v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dravpeer::LineReader reader;
  fuzz::feedInPieces(data, size, [&](const char* bytes, size_t piece) {
    reader.feed(bytes, piece);
    return piece;
  });
  FUZZ_CHECK(reader.line().size() <= dravpeer::kMaxRequest);
  if (reader.state() != dravpeer::LineReader::State::kLine) return 0;
  FUZZ_CHECK(reader.line().find('\n') == std::string::npos);
  dravpeer::DravRequest request;
  std::string error;
  if (!dravpeer::readRequest(reader.line(), request, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(finite(request.viewportToModel) && finite(request.unitGridToModel));
  FUZZ_CHECK(request.width >= 1 && request.width <= 100000);
  FUZZ_CHECK(request.height >= 1 && request.height <= 100000);
  const auto& m = request.viewportToModel.m;
  const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  const double norm = m[0][0] * m[0][0] + m[0][1] * m[0][1] + m[1][0] * m[1][0] + m[1][1] * m[1][1];
  FUZZ_CHECK(std::abs(det) >= 1e-12 * norm);
  return 0;
}
