// TCP transport to the sketch application: one stream connection, one line each way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "winapi.h"

// Owns one connected socket and this instance's use of Windows Sockets.
class BaseCom {
 public:
  BaseCom();
  virtual ~BaseCom();

  BaseCom(const BaseCom&) = delete;
  BaseCom& operator=(const BaseCom&) = delete;

  // Connects to the dotted IPv4 `address` at `port`; false when no connection was made.
  bool connectTo(uint16_t port, const char* address);
  // Sends `text` followed by one line feed.
  void sendLine(const std::string& text);
  // Waits (servicing the thread's messages) and appends everything up to the first line feed to
  // `line`; the line feed itself is consumed, bytes after it stay unread. Stops early when the peer
  // closes or fails. Returns false only when the line exceeded kMaxLineBytes.
  bool receiveLine(std::string& line);
  // One readiness test of at most kReadinessWaitMicros.
  bool waitReadable();
  // Shuts `socket` down both ways, closes it and marks it invalid.
  void closeSocket(SOCKET& socket);

  SOCKET dataSocket;
  WSADATA wsaData;
};
