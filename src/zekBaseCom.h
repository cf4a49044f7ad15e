// TCP transport to the sketch application: one stream connection, one line each way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "winapi.h"

// Owns one connected socket and this instance's use of Windows Sockets.
class BaseCom {
 public:
  // Far above any real drawing; a peer that streams past it without a line feed would otherwise
  // take the host's memory, and with it the user's unsaved work.
  static constexpr size_t kMaxLineBytes = size_t{256} << 20;
  // Short, so that queued messages are handled promptly while the reply is awaited.
  static constexpr long kReadinessWaitMicros = 100;

  BaseCom();
  virtual ~BaseCom();

  BaseCom(const BaseCom&) = delete;
  BaseCom& operator=(const BaseCom&) = delete;

  // Connects to the dotted IPv4 `address` at `port` (no name lookup); false when no connection
  // was made, and then `dataSocket` is invalid.
  bool connectTo(uint16_t port, const char* address);
  // Sends `text` followed by one line feed. Failures show up later, as a reply that never comes.
  void sendLine(const std::string& text);
  // Appends everything up to the first line feed to `line`; the line feed is consumed, bytes
  // after it stay unread. While any part of the line is awaited the thread's messages are
  // serviced, one per readiness test, so the host never freezes. Stops early, keeping what came,
  // when the peer closes or fails. Returns false only when the line would exceed `maxBytes` (or
  // cannot be held); then the bytes past what was appended stay unread.
  bool receiveLine(std::string& line, size_t maxBytes = kMaxLineBytes);
  // The same, handing each piece of the line to `sink` in order as it arrives instead of keeping
  // it: a long line can be consumed while it is still coming, and is never held whole.
  using LineSink = std::function<void(const char* bytes, size_t size)>;
  bool receiveLine(const LineSink& sink, size_t maxBytes = kMaxLineBytes);
  // One readiness test of at most kReadinessWaitMicros: true when `dataSocket` has data or an end
  // of stream to read (or is broken, so that a read reports it at once).
  bool waitReadable();
  // Shuts `socket` down both ways, closes it and marks it invalid; an invalid one is left alone.
  void closeSocket(SOCKET& socket);

  SOCKET dataSocket;
  WSADATA wsaData;
  // Whether the start-up succeeded: only a successful one is matched by a clean-up, since the
  // start-ups are counted over the whole process and the host may use Windows Sockets too.
  bool socketsStarted;
};
