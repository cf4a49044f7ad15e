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
  // A listener that never accepts (its backlog full, or hung) would otherwise keep the command
  // waiting for minutes; a live sketch application on this machine accepts at once.
  static constexpr DWORD kConnectTimeoutMillis = 10000;

  // `connectTimeoutMillis` bounds connectTo's wait; tests shorten it.
  explicit BaseCom(DWORD connectTimeoutMillis = kConnectTimeoutMillis);
  virtual ~BaseCom();

  BaseCom(const BaseCom&) = delete;
  BaseCom& operator=(const BaseCom&) = delete;

  // Every wait below (for the connection, for room to send, for the reply) sleeps until the
  // socket or the thread's message queue has something, and services every queued message each
  // time it wakes, so the host keeps running and costs nothing while it waits. A WM_QUIT met there
  // is put back for the host's own loop and ends the exchange (see quitReceived).

  // Connects to the dotted IPv4 `address` at `port` (no name lookup); false when no connection
  // was made within connectTimeoutMillis (then connectTimedOut is set), and then `dataSocket` is
  // invalid.
  bool connectTo(uint16_t port, const char* address);
  // Sends `text` followed by one line feed. Failures show up later, as a reply that never comes.
  void sendLine(const std::string& text);
  // Appends everything up to the first line feed to `line`; the line feed is consumed, bytes
  // after it stay unread. Stops early, keeping what came, when the peer closes or fails. Returns
  // false when the line would exceed `maxBytes` (or cannot be held), and then the bytes past what
  // was appended stay unread; or when the wait met a WM_QUIT, and then the socket is closed.
  bool receiveLine(std::string& line, size_t maxBytes = kMaxLineBytes);
  // The same, handing each piece of the line to `sink` in order as it arrives instead of keeping
  // it: a long line can be consumed while it is still coming, and is never held whole.
  using LineSink = std::function<void(const char* bytes, size_t size)>;
  bool receiveLine(const LineSink& sink, size_t maxBytes = kMaxLineBytes);

  // A WM_QUIT was met while waiting: the host is closing. It has been put back, every later wait
  // of this instance fails at once, and the exchange fails without troubling the user.
  bool quitReceived;

 protected:
  // Shuts `socket` down both ways, closes it and marks it invalid; an invalid one is left alone.
  void closeSocket(SOCKET& socket);

  SOCKET dataSocket;
  // The last connectTo gave up after connectTimeoutMillis.
  bool connectTimedOut;

 private:
  friend struct BaseComTestAccess;

  // Waits until `dataSocket` has data or an end of stream to read (or is broken, so that a read
  // reports it at once); false when a WM_QUIT ended the wait first.
  bool waitReadable();
  // Services the thread's messages until one of `wanted` network events has been seen on
  // `dataSocket` (true), or a WM_QUIT is met, the wait fails, or `timeoutMillis` (INFINITE:
  // never) passes (false; the last sets connectTimedOut, the connect's being the one bounded wait).
  bool awaitNetworkEvents(long wanted, DWORD timeoutMillis);
  void sendAll(const char* data, size_t size);

  WSADATA wsaData;
  // Whether the start-up succeeded: only a successful one is matched by a clean-up, since the
  // start-ups are counted over the whole process and the host may use Windows Sockets too.
  bool socketsStarted;
  // Signalled by the socket's network events; made once, with the start-up.
  WSAEVENT socketEvent;
  // Network events seen but not yet acted on (FD_READ is dropped just before each read, which
  // asks for the next one).
  long networkEvents;
  // How FD_CONNECT ended: 0 for a connection.
  int connectError;
  const DWORD connectTimeoutMillis;
};
