// dravpeer: a stand-in for the sketch application DRAV. It listens on the loopback address, and
// for each connection reads one request line, checks it, waits a while if told to (the user
// sketching), and answers with one reply line: a fixed reply, or a sketch drawn in viewport
// pixels and mapped into model space through the request's own matrix.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "PeerDocuments.h"
#include "PeerFaults.h"
#include "PeerSocket.h"

namespace {

using namespace dravpeer;

const char* const kUsage =
    "usage: dravpeer [--port N] [--count N] [--save-request FILE] [--delay MS]\n"
    "                [--reply FILE | --sketch FILE] [fault options]\n"
    "Serves N connections [1] (0: until stopped) on 127.0.0.1, port N [4910] (0: any free port),\n"
    "and prints the port it listens on as its first line of output.\n"
    "Fault options, for tests of a hostile peer:\n"
    "  --close-early        send the reply without its line feed, then close\n"
    "  --cut N              send only the first N bytes of the reply, then close\n"
    "  --stall MS           send the reply's first half (--stall-at N: its first N bytes),\n"
    "                       print \"stalled\", pause MS milliseconds (forever: until killed),\n"
    "                       then send the rest\n"
    "  --garbage N          send N pseudo-random bytes (no line feed among them, --seed S [1])\n"
    "                       instead of the reply\n"
    "  --flood N            send a reply of N bytes that opens shapes and never ends, then a\n"
    "                       line feed; print how many bytes went out before the plug-in hung up\n"
    "  --nest N             wrap the reply in N nested elements\n"
    "  --never-read MS      read nothing: after MS milliseconds print \"unread N\" (the request\n"
    "                       bytes waiting in the socket) and close without a reply\n"
    "  --mix                connection by connection, cycle through good and broken replies\n";

const char* const kEmptyReply = "<drav></drav>";

struct PeerOptions {
  int port = kDravPort;
  long count = 1;  // 0: serve until killed
  std::string saveRequest;
  long delayMs = 0;
  std::string replyFile;
  std::string sketchFile;
  Fault fault;
  bool mix = false;
};

[[noreturn]] void die(const std::string& reason) {
  std::fprintf(stderr, "dravpeer: %s\n", reason.c_str());
  std::exit(2);
}

long long parseCount(const std::string& option, const char* text, long long high) {
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno != 0 || value < 0 || value > high)
    die(option + ": not a whole number from 0 to " + std::to_string(high) + ": '" + text + "'");
  return value;
}

// Milliseconds, or "forever".
long long parseWait(const std::string& option, const char* text) {
  return std::string(text) == "forever" ? kForever : parseCount(option, text, kMaxWaitMs);
}

PeerOptions parseOptions(int argc, char** argv) {
  PeerOptions o;
  Fault& f = o.fault;
  int faults = 0;  // one way of misbehaving at a time
  auto setFault = [&](Fault::Kind kind) -> Fault& {
    f.kind = kind;
    ++faults;
    return f;
  };
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) die(option + ": missing value");
      return argv[++i];
    };
    if (option == "--port")
      o.port = static_cast<int>(parseCount(option, value(), 65535));
    else if (option == "--count")
      o.count = static_cast<long>(parseCount(option, value(), 1000000));
    else if (option == "--save-request")
      o.saveRequest = value();
    else if (option == "--delay")
      o.delayMs = static_cast<long>(parseCount(option, value(), kMaxWaitMs));
    else if (option == "--reply")
      o.replyFile = value();
    else if (option == "--sketch")
      o.sketchFile = value();
    else if (option == "--close-early")
      setFault(Fault::kCloseEarly);
    else if (option == "--cut")
      setFault(Fault::kCut).bytes = parseCount(option, value(), kMaxBytes);
    else if (option == "--stall")
      setFault(Fault::kStall).waitMs = parseWait(option, value());
    else if (option == "--stall-at")
      f.stallAt = parseCount(option, value(), kMaxBytes);
    else if (option == "--garbage")
      setFault(Fault::kGarbage).bytes = parseCount(option, value(), kMaxBytes);
    else if (option == "--seed")
      f.seed = static_cast<uint64_t>(parseCount(option, value(), kMaxBytes));
    else if (option == "--flood")
      setFault(Fault::kFlood).bytes = parseCount(option, value(), kMaxBytes);
    else if (option == "--nest")
      f.nest = static_cast<long>(parseCount(option, value(), kMaxNest));
    else if (option == "--never-read")
      setFault(Fault::kNeverRead).waitMs = parseCount(option, value(), kMaxWaitMs);
    else if (option == "--mix") {
      o.mix = true;
      ++faults;
    } else if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      die("unknown option " + option + " (--help for usage)");
    }
  }
  if (!o.replyFile.empty() && !o.sketchFile.empty()) die("--reply and --sketch exclude each other");
  if (faults > 1) die("choose one of the fault options");
  if (f.stallAt >= 0 && f.kind != Fault::kStall) die("--stall-at needs --stall");
  return o;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Prints one line of progress for the test that drives the peer.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void pauseFor(long long ms) {
  if (ms == kForever)
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // until the test kills us
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Accepted, never read: whatever the plug-in sent waits in the socket, which says how much.
void neverRead(int connection, long long waitMs) {
  pauseFor(waitMs);
  int unread = 0;
  ioctl(connection, FIONREAD, &unread);
  say("unread " + std::to_string(unread));
}

// A reply far too long to take, streamed; the plug-in is expected to hang up part of the way.
void flood(int connection, long long size) {
  constexpr size_t kChunk = 1 << 20;
  std::string chunk(kChunk, '\0');
  long long sent = 0;
  bool hungUp = false;
  while (sent < size && !hungUp) {
    const size_t n = static_cast<size_t>(std::min<long long>(kChunk, size - sent));
    floodBytes(static_cast<uint64_t>(sent), chunk.data(), n);
    hungUp = !sendAll(connection, chunk.substr(0, n));
    if (!hungUp) sent += static_cast<long long>(n);
  }
  if (!hungUp) hungUp = !sendAll(connection, "\n");
  say("sent " + std::to_string(sent) +
      (hungUp ? " before the plug-in hung up" : " and a line feed"));
}

// Sends `reply` the way `fault` says; false when the plug-in hung up on it.
bool answer(int connection, const Fault& fault, std::string reply) {
  switch (fault.kind) {
    case Fault::kCloseEarly:
      return sendAll(connection, reply);
    case Fault::kCut:
      return sendAll(connection, reply.substr(0, static_cast<size_t>(fault.bytes)));
    case Fault::kStall: {
      const size_t at = fault.stallAt < 0
                            ? reply.size() / 2
                            : std::min(reply.size(), static_cast<size_t>(fault.stallAt));
      reply += '\n';
      if (!sendAll(connection, reply.substr(0, at))) return false;
      say("stalled");
      pauseFor(fault.waitMs);
      return sendAll(connection, reply.substr(at));
    }
    case Fault::kGarbage:
      return sendAll(connection, garbage(static_cast<size_t>(fault.bytes), fault.seed) + '\n');
    case Fault::kFlood:
      flood(connection, fault.bytes);
      return true;
    default:
      return sendAll(connection, reply + '\n');
  }
}

// Serves connection number `index` (from 0); false when the request or the reply went wrong.
bool serve(int connection, long index, const PeerOptions& o, const std::string& fixedReply,
           const zek::Strokes* sketch) {
  if (o.fault.kind == Fault::kNeverRead) {
    neverRead(connection, o.fault.waitMs);
    return true;
  }
  std::string line, error;
  if (!receiveLine(connection, line, error)) {
    std::fprintf(stderr, "dravpeer: %s\n", error.c_str());
    return false;
  }
  if (!o.saveRequest.empty()) {
    std::ofstream save(o.saveRequest, std::ios::binary | std::ios::app);
    save << line << '\n';
  }
  DravRequest request;
  if (!readRequest(line, request, error)) {
    std::fprintf(stderr, "dravpeer: bad request: %s\n", error.c_str());
    return false;  // no reply: the plug-in sees the connection close
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(o.delayMs));
  // A fixed reply with no fault to apply goes out as it stands, not copied first, so that a large
  // one is answered at once.
  const bool asItStands = !sketch && o.fault.kind == Fault::kNone && o.fault.nest == 0 && !o.mix;
  bool sent = false;
  if (asItStands) {
    sent = sendAll(connection, fixedReply) && sendAll(connection, "\n");
  } else {
    std::string reply = sketch ? sketchReply(*sketch, request.viewportToModel) : fixedReply;
    if (o.fault.nest > 0) reply = nested(reply, o.fault.nest);
    const Fault fault = o.mix ? mixFault(index, reply) : o.fault;
    sent = answer(connection, fault, std::move(reply));
  }
  if (!sent) {
    std::fprintf(stderr, "dravpeer: the reply could not be sent: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  PeerOptions o = parseOptions(argc, argv);

  std::string fixedReply = kEmptyReply;
  std::optional<zek::Strokes> sketch;
  if (!o.replyFile.empty()) {
    fixedReply.clear();
    for (char c : readFile(o.replyFile))
      if (c != '\n') fixedReply += c;
  } else if (!o.sketchFile.empty()) {
    std::string error;
    sketch.emplace();
    if (!readSketch(readFile(o.sketchFile), *sketch, error)) die(o.sketchFile + ": " + error);
  }
  if (!o.saveRequest.empty() && !std::ofstream(o.saveRequest, std::ios::trunc))
    die("cannot write " + o.saveRequest);

  std::string error;
  int listener = listenOn(o.port, error);
  if (listener < 0) die(error);
  // The first line of output says the peer is listening, and where (--port 0 picks a port).
  std::printf("%d\n", boundPort(listener));
  std::fflush(stdout);

  bool allServed = true;
  for (long served = 0; o.count == 0 || served < o.count; ++served) {
    int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) die(std::string("accept: ") + std::strerror(errno));
    allServed = serve(connection, served, o, fixedReply, sketch ? &*sketch : nullptr) && allServed;
    close(connection);
  }
  close(listener);
  return allServed ? 0 : 1;
}
