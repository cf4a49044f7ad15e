// The socket side of a DRAV peer: listening on the loopback address, reading the plug-in's one
// request line, sending the reply. Shared by dravpeer and dravpad.
#pragma once

#include <cstddef>
#include <string>

namespace dravpeer {

constexpr int kDravPort = 4910;
constexpr size_t kMaxRequest = 1 << 20;     // a request is well under a kilobyte
constexpr int kReceiveTimeoutSeconds = 60;  // a client that never finishes its line

// A listening socket on 127.0.0.1:`port` (0: any free port), or -1 with a one-line reason. A
// port still held by an earlier listener is retried for a while.
int listenOn(int port, std::string& error);

// The port a listening socket is bound to.
int boundPort(int listener);

// Gives up on a client that sends nothing for kReceiveTimeoutSeconds.
void limitReceiveWait(int connection);

// The bytes before the first line feed; false with the reason when there is no whole line.
bool receiveLine(int connection, std::string& line, std::string& error);

// Every byte of `bytes`; false when the other side has gone.
bool sendAll(int connection, const std::string& bytes);

}  // namespace dravpeer
