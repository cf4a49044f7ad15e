// Stage timings of the menu command, for the performance suite (--timings FILE): when each "AI Go"
// reaches the points the host can see, from its own suite calls and, where the platform layer lets
// it watch the plug-in's socket calls, from the connection too. Off unless enabled; when off, a
// mark costs one test.
#pragma once

#include <string>

namespace hosttimings {

// The points of one command, in the order they are reached.
enum Mark {
  kGoSent,         // the host sends "AI Go"
  kViewDescribed,  // the last grid question, just before the session opens
  kRequestSent,    // the last send of the request line has returned
  kReplyBegins,    // the first receive of the reply is called (something has arrived)
  kReplyReceived,  // the last receive of the reply has returned
  kSocketClosed,   // the connection is shut down after the reply was decoded
  kLastSegment,    // the last path segment has been written (see segmentWritten)
  kGoReturned,     // "AI Go" has returned
  kMarkCount
};

void enable();
bool enabled();

// Starts and ends the record of one command; marks outside a command are ignored.
void beginCommand();
void endCommand();

// Records that the running command reached `mark` now. Points reached more than once keep their
// first time (replies begin, sockets close) or their last (everything that ends a stage).
void mark(Mark mark);

// A path segment was written. Reading the clock at every one of millions of segments would slow
// the build it measures by a tenth, so past the first kExactSegments of a command only every
// kSegmentSample-th write is marked: the build's end is then known to within that many writes (a
// few microseconds), and each new path is marked besides.
constexpr long kExactSegments = 4096;
constexpr long kSegmentSample = 32;
void segmentWritten();

// Writes one line per command with the duration of each stage in seconds ("nan" where a stage's
// ends were not seen) and the page faults taken in it. False when the file cannot be written.
bool write(const std::string& path);

// What the platform layer provides: the process's page faults so far (0 where it cannot tell).
long pageFaults();

}  // namespace hosttimings
