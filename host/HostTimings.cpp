#include "HostTimings.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace hosttimings {
namespace {

using Clock = std::chrono::steady_clock;

struct Point {
  bool seen = false;
  Clock::time_point time;
  long faults = 0;
};

struct Command {
  Point points[kMarkCount];
  long segments = 0;
};

// Points that begin a stage keep the first time they are reached; the rest keep the last.
bool keepsFirst(Mark m) {
  return m == kReplyBegins || m == kSocketClosed;
}

struct Stage {
  const char* name;
  Mark from;
  Mark to;
};

// The stages of one command; together they cover it from "AI Go" to the last segment, then the
// release of what the command held.
const Stage kStages[] = {
    {"describe", kGoSent, kViewDescribed},     {"compose_send", kViewDescribed, kRequestSent},
    {"wait", kRequestSent, kReplyBegins},      {"receive", kReplyBegins, kReplyReceived},
    {"decode", kReplyReceived, kSocketClosed}, {"build", kSocketClosed, kLastSegment},
    {"total", kGoSent, kLastSegment},          {"release", kLastSegment, kGoReturned},
};

bool gEnabled = false;
bool gInCommand = false;
std::thread::id gCommandThread;
std::vector<Command> gCommands;

}  // namespace

void enable() {
  gEnabled = true;
}

bool enabled() {
  return gEnabled;
}

void beginCommand() {
  if (!gEnabled) return;
  gCommands.emplace_back();
  gCommandThread = std::this_thread::get_id();
  gInCommand = true;
  mark(kGoSent);
}

void endCommand() {
  if (!gEnabled) return;
  mark(kGoReturned);
  Command& c = gCommands.back();
  c.points[kLastSegment].faults = c.points[kGoReturned].faults;
  gInCommand = false;
}

void mark(Mark m) {
  // Only the command's own thread: another thread of the host may post messages meanwhile.
  if (!gEnabled || !gInCommand || std::this_thread::get_id() != gCommandThread) return;
  Point& p = gCommands.back().points[m];
  if (p.seen && keepsFirst(m)) return;
  p.seen = true;
  p.time = Clock::now();
  // Counting faults is a system call: too dear for a mark made at every segment. The build's
  // count is taken when the command returns instead (the release after it frees, it does not
  // fault).
  if (m != kLastSegment) p.faults = pageFaults();
}

void segmentWritten() {
  if (!gEnabled || !gInCommand) return;
  const long n = ++gCommands.back().segments;
  if (n <= kExactSegments || n % kSegmentSample == 0) mark(kLastSegment);
}

bool write(const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  std::fprintf(out, "# one line per command: seconds, then page faults, of each stage\n");
  for (const Stage& s : kStages) std::fprintf(out, "%s\t", s.name);
  for (size_t i = 0; i < sizeof kStages / sizeof kStages[0]; ++i)
    std::fprintf(out, "%s_faults%s", kStages[i].name,
                 i + 1 < sizeof kStages / sizeof kStages[0] ? "\t" : "\n");
  for (const Command& c : gCommands) {
    for (const Stage& s : kStages) {
      const Point& a = c.points[s.from];
      const Point& b = c.points[s.to];
      const double seconds =
          a.seen && b.seen ? std::chrono::duration<double>(b.time - a.time).count() : std::nan("");
      std::fprintf(out, "%.6f\t", seconds);
    }
    for (size_t i = 0; i < sizeof kStages / sizeof kStages[0]; ++i) {
      const Point& a = c.points[kStages[i].from];
      const Point& b = c.points[kStages[i].to];
      std::fprintf(out, "%ld%s", a.seen && b.seen ? b.faults - a.faults : -1,
                   i + 1 < sizeof kStages / sizeof kStages[0] ? "\t" : "\n");
    }
  }
  return std::fclose(out) == 0;
}

}  // namespace hosttimings
