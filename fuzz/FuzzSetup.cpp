// The set-up every fuzz target runs once, before its first input.
#include <iostream>
#include <streambuf>

// The session client logs every refused reply; at millions of runs that would drown the report.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  struct Discard : std::streambuf {
    int overflow(int c) override { return c; }
  };
  static Discard discard;
  std::cerr.rdbuf(&discard);
  return 0;
}
