#include "HostText.h"

const host::UnicodeStringSuite* unicodeStringSuite = nullptr;

namespace {

const host::UnicodeStringSuite& textSuite() {
  if (unicodeStringSuite == nullptr) throw HostError(kNoTextSuite);
  return *unicodeStringSuite;
}

// A failed call may still have handed out an object; give it back before reporting.
void disposeAndThrow(const host::UnicodeStringSuite& suite, host::TextHandle& text,
                     host::ErrorCode code) {
  if (text != nullptr) suite.dispose(text);
  text = nullptr;
  throw HostError(code);
}

}  // namespace

HostText::HostText(const char* bytes, int32_t length, int32_t encoding) {
  const host::UnicodeStringSuite& suite = textSuite();
  host::ErrorCode code = suite.make(&text_, bytes, length, encoding);
  if (code != host::kNoError) disposeAndThrow(suite, text_, code);
}

HostText::HostText(const HostText& other) {
  const host::UnicodeStringSuite& suite = textSuite();
  host::ErrorCode code = suite.copy(&text_, other.text_);
  if (code != host::kNoError) disposeAndThrow(suite, text_, code);
}

HostText& HostText::operator=(const HostText& other) {
  if (this == &other) return *this;
  // On failure the host keeps our object as it was: it still needs disposing of later.
  host::ErrorCode code = textSuite().copy(&text_, other.text_);
  if (code != host::kNoError) throw HostError(code);
  return *this;
}

HostText::~HostText() {
  if (text_ != nullptr && unicodeStringSuite != nullptr) unicodeStringSuite->dispose(text_);
}
