#include "zekPrim.h"

#include <memory>

namespace zek {

namespace {

// A blank primitive of the named kind, assigned from the source through the derived type.
template <typename Prim>
PrimInfo* copyAs(const PrimInfo& prim) {
  auto copy = std::make_unique<Prim>();
  *copy = static_cast<const Prim&>(prim);
  return copy.release();
}

}  // namespace

PrimInfo* clonePrim(const PrimInfo& prim) {
  switch (prim.type) {
    case kPrimLine:
      return copyAs<PrimL>(prim);
    case kPrimCircle:
      return copyAs<PrimC>(prim);
    case kPrimEllipse:
      return copyAs<PrimE>(prim);
    case kPrimFreeCurve:
      return copyAs<PrimF>(prim);
    default:
      return nullptr;
  }
}

// Delegating to the default constructor makes this object complete before the copy starts, so
// that the destructor deletes the copies already made if a later allocation fails.
StrokeInfo::StrokeInfo(const StrokeInfo& other) : StrokeInfo() {
  *this = other;
}

StrokeInfo& StrokeInfo::operator=(const StrokeInfo& other) {
  // Clearing first would delete the source's own primitives when it is this stroke.
  if (this == &other) return *this;
  clear();
  for (const PrimInfo* prim : other.lstPrims) {
    if (prim == nullptr) continue;
    // Appended at once, so that the stroke owns every copy made before an allocation failure.
    std::unique_ptr<PrimInfo> copy(clonePrim(*prim));
    if (copy) {
      lstPrims.push_back(copy.get());
      copy.release();
    }
  }
  return *this;
}

StrokeInfo::StrokeInfo(StrokeInfo&& other) noexcept : lstPrims(std::move(other.lstPrims)) {
  other.lstPrims.clear();
}

StrokeInfo& StrokeInfo::operator=(StrokeInfo&& other) noexcept {
  if (this == &other) return *this;
  clear();
  lstPrims.swap(other.lstPrims);
  return *this;
}

StrokeInfo::~StrokeInfo() {
  clear();
}

void StrokeInfo::clear() {
  for (PrimInfo* prim : lstPrims) delete prim;
  lstPrims.clear();
}

}  // namespace zek
