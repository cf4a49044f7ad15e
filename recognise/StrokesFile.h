// The strokes file that drav-recognise reads and the sketch page sends:
// {"strokes": [[[x, y, t], ...], ...]}, t in milliseconds and optional ([x, y]).
#pragma once

#include <string>
#include <vector>

#include "Recogniser.h"

namespace recognise {

// False with a one-line reason when the text is not such a document. A number that is not finite
// (null, as a browser writes NaN and Infinity, or beyond the range of a double) makes its sample
// unusable, so that its stroke gives an empty shape; it is not a malformed file.
bool readStrokes(const std::string& text, std::vector<Stroke>& strokes, std::string& error);

}  // namespace recognise
