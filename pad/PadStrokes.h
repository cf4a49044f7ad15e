// What the sketch page posts and saves: one pen stroke as JSON, read with every bound checked,
// and a drawing's strokes in the recogniser's input form.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Recogniser.h"

namespace dravpad {

// A stroke at 240 samples a second for 40 s; no hand draws one stroke for longer.
constexpr size_t kMaxStrokePoints = 10000;
// Far more strokes than a sketch for one view holds.
constexpr size_t kMaxDrawingStrokes = 1000;
// A pen held captured by the canvas may wander off it, but not this far from any view.
constexpr double kMaxCoordinate = 1e5;
// The largest body the page may post: a stroke of kMaxStrokePoints written out longhand.
constexpr size_t kMaxPostBytes = 2 << 20;

// Reads {"points": [[x, y, t], ...]} (t in milliseconds, null or left out when unknown) into
// `stroke`. False with a one-line reason when it is not that: not JSON, fewer than two or more
// than kMaxStrokePoints points, a coordinate that is not a finite number within kMaxCoordinate,
// or a time that is not finite or runs backwards.
bool readStroke(const std::string& body, recognise::Stroke& stroke, std::string& error);

// {"strokes": [[[x, y, t], ...], ...]}, as drav-recognise reads it: t left out when unknown.
nlohmann::json strokesJson(const std::vector<recognise::Stroke>& strokes);

}  // namespace dravpad
