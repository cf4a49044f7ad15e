// A sheet of judged gestures for a person to look at: each gesture's ink in grey (a dot where each
// stroke began) under what the plug-in draws of it, one colour per primitive, labelled with its
// index, kind, person and what it came out as.
#pragma once

#include <string>

#include "GestureJudge.h"

namespace recognise {

class MissSheet {
 public:
  void add(const Gesture& gesture, const Verdict& verdict, size_t index);
  // An SVG file of every gesture added, eight to a row; false when it cannot be written.
  bool write(const std::string& path) const;

 private:
  int count_ = 0;
  std::string body_;
};

}  // namespace recognise
