// The socket side of a DRAV peer: listening on the loopback address, reading the plug-in's one
// request line, sending the reply. Shared by dravpeer and dravpad.
#pragma once

#include <cstddef>
#include <string>

namespace dravpeer {

constexpr int kDravPort = 4910;
constexpr size_t kMaxRequest = 1 << 20;  // a request is well under a kilobyte
// The plug-in writes its whole request as soon as it has connected. A client that has not sent
// a whole line by then is not a plug-in, and must not hold the port for the one that is.
constexpr int kFirstLineSeconds = 5;

// A listening socket on 127.0.0.1:`port` (0: any free port), or -1 with a one-line reason. A
// port still held by an earlier listener is retried for a while.
int listenOn(int port, std::string& error);

// The port a listening socket is bound to.
int boundPort(int listener);

// The request line as its bytes arrive, from as many reads as they take: what a peer that waits
// on one connection and one that watches many at once both use.
class LineReader {
 public:
  enum class State { kMore, kLine, kTooLong };

  // Keeps the bytes before the first line feed; the line feed and anything after it are taken
  // but not kept (the plug-in sends nothing after its line). Bytes fed once the line is whole,
  // or too long, are ignored.
  void feed(const char* bytes, size_t size);
  State state() const { return state_; }
  // The line without its line feed, once state() is kLine.
  const std::string& line() const { return line_; }

 private:
  std::string line_;
  State state_ = State::kMore;
};

// The bytes before the first line feed, which must arrive within kFirstLineSeconds of the call;
// false with the reason when there is no whole line by then.
bool receiveLine(int connection, std::string& line, std::string& error);

// Why a line was refused for being too long, for a log.
std::string tooLong();

// Every byte of `bytes`; false when the other side has gone.
bool sendAll(int connection, const std::string& bytes);

}  // namespace dravpeer
