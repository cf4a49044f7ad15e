// The sketch page's files, built into dravpad from pad/page/ (see embed.cmake).
#pragma once

#include <cstddef>

namespace dravpad {

struct PageFile {
  const char* path;  // "/" for index.html
  const char* type;  // its Content-Type
  const unsigned char* bytes;
  size_t size;
};

extern const PageFile kPageFiles[];
extern const size_t kPageFileCount;

}  // namespace dravpad
