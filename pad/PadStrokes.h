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
// The pen's samples a drawing holds in all: a thousand strokes of 250 samples (two seconds of a
// pen each), or 25 of the longest. dravpad's memory goal is met with the whole of it held and
// fetched at once (bench/results/pad-safety.md).
constexpr size_t kMaxDrawingPoints = 250000;
// A pen held captured by the canvas may wander off it, but not this far from any view.
constexpr double kMaxCoordinate = 1e5;
// The largest body the page may post: a stroke of kMaxStrokePoints written out longhand.
constexpr size_t kMaxPostBytes = 2 << 20;

// Reads {"points": [[x, y, t], ...]} (t in milliseconds, null or left out when unknown; other
// members ignored) into `stroke`, as the body streams through the reader: no document tree is
// built, so a body costs little more than its points. False with a one-line reason when it is
// not that: not JSON, fewer than two or more than kMaxStrokePoints points, a coordinate that is
// not a finite number within kMaxCoordinate, a time that is not finite or runs backwards, or
// members nested deeper than a stroke ever is.
bool parseStrokePost(const std::string& body, recognise::Stroke& stroke, std::string& error);

// [[x, y, t], ...] of one stroke, as drav-recognise reads it: t left out when unknown.
nlohmann::json strokeJson(const recognise::Stroke& stroke);

}  // namespace dravpad
