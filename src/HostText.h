// The host's text object: the host owns the characters; we hold its handle for as long as the
// object lives. Made, copied and disposed of through the host's Unicode string suite.
#pragma once

#include <cstdint>
#include <exception>

#include "HostInterface.h"

// The Unicode string suite, acquired at start-up and kept for every text object made afterwards.
extern const host::UnicodeStringSuite* unicodeStringSuite;

// A host call that must succeed did not; carries the host's code.
class HostError : public std::exception {
 public:
  explicit HostError(host::ErrorCode code_) : code(code_) {}
  const char* what() const noexcept override { return "host call failed"; }

  host::ErrorCode code;
};

// The code a text operation reports when the string suite was never acquired.
constexpr host::ErrorCode kNoTextSuite = -1;
// The host's number for the platform's byte encoding.
constexpr int32_t kPlatformEncoding = 0;

class HostText {
 public:
  // Throws HostError when the host refuses to make the object.
  HostText(const char* bytes, int32_t length, int32_t encoding = kPlatformEncoding);
  // Throws HostError when the host refuses the copy.
  HostText(const HostText& other);
  HostText& operator=(const HostText& other);
  ~HostText();

  host::TextHandle handle() const { return text_; }

 private:
  host::TextHandle text_ = nullptr;
};
