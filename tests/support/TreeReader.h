// The reply read from a tree parsed whole, the plain way: every shape element of the finished tree
// in document order, each child of a shape that names a primitive read into one. The session reads
// as the reply streams (ReplyStream); this reading is what it must equal, for tests and fuzzing.
// Also the parser fed one byte at a time, as its callers once fed it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "tagparser.h"
#include "zekClientCom.h"
#include "zekStroke.h"

namespace treereader {

// Validates a reply parsed whole (with the client's log lines) and reads every shape of its tree
// into `client.strokes`. False leaves the strokes unchanged.
bool readReply(zek::ClientCom& client, const tagparser& parser);

// Appends every element below `element` whose name equals `name` regardless of ASCII letter case,
// each before its own descendants, siblings in document order. Returns the number appended.
size_t findAll(const tagrec* element, std::string_view name, std::vector<const tagrec*>& out);

// One shape element as a stroke, and each kind of primitive from its element.
zek::Stroke readShape(const tagrec& shape);
zek::Line readLine(const tagrec& element);
zek::Circle readCircle(const tagrec& element);
zek::Ellipse readEllipse(const tagrec& element);
zek::FreeCurve readFreeCurve(const tagrec& element);

// Feeds one byte (0..255) and says what it did: -1 for a byte that arrives in the error state or
// causes an error, except the ">" of "<>", which enters the error state with 0; 0 otherwise.
int putChar(tagparser& parser, int byte);

}  // namespace treereader
