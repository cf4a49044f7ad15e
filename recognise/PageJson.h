// What the sketch page is given of the recogniser's shapes and of the document's grid, as JSON;
// apart from the recogniser's own headers, so that only the files that write JSON include it.
#pragma once

#include <nlohmann/json.hpp>

#include "Recogniser.h"
#include "ViewGrid.h"

namespace recognise {

// {"primitives": [{"kind": "line", "points": [[x, y], ...]}, ...]}: each primitive's cubics() to
// a hundredth of a pixel.
nlohmann::json shapeJson(const zek::Stroke& shape);

// {"origin": [x, y], "steps": [[x, y], [x, y]], "stride", "major", "first": [i, j],
//  "last": [i, j], "defaults"}.
nlohmann::json gridJson(const ViewGrid& grid);

}  // namespace recognise
