// The reply read from a whole tree (TagTree), the plain way: every shape element of the finished
// tree in document order, each child of a shape that names a primitive read into one. The session
// reads as the reply streams (ReplyStream); this reading is what it must equal, for tests and
// fuzzing. Also a parser fed one byte at a time, as its callers once fed it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "TagTree.h"
#include "tagparser.h"
#include "zekClientCom.h"
#include "zekStroke.h"

namespace treereader {

// Validates a reply read whole (with the client's log lines) and reads every shape of its tree
// into `client.strokes`. False leaves the strokes unchanged.
bool readReply(zek::ClientCom& client, const TagTree& tree);

// Appends every element below `element` whose name equals `name` regardless of ASCII letter case,
// each before its own descendants, siblings in document order. Returns the number appended.
size_t findAll(const TagNode* element, std::string_view name, std::vector<const TagNode*>& out);

// One shape element as a stroke, and each kind of primitive from its element.
zek::Stroke readShape(const TagNode& shape);
zek::Line readLine(const TagNode& element);
zek::Circle readCircle(const TagNode& element);
zek::Ellipse readEllipse(const TagNode& element);
zek::FreeCurve readFreeCurve(const TagNode& element);

// Feeds one byte (0..255) and says what it did: -1 for a byte that arrives in the error state or
// causes an error, except the ">" of "<>", which enters the error state with 0; 0 otherwise.
int putChar(tagparser& parser, int byte);
int putChar(TagTree& tree, int byte);

}  // namespace treereader
