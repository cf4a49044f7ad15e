// The socket transport: connect, one line out, one line in while the host's messages are serviced.
#include "zekBaseCom.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// How much of the arrived data one look takes in. Every byte is copied twice, once by the look
// and once when it is consumed, so the looks must be large for a long reply to come near the speed
// of plain reads; the buffer stays small enough to remain in the cache.
constexpr size_t kPeekBytes = 256 * 1024;

// The largest count handed to one socket call (their lengths are int on Windows).
constexpr size_t kMaxCallBytes = 1 << 30;

// Everything the transport waits for; selecting them also makes the socket non-blocking.
constexpr long kSocketEvents = FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE;

// A window procedure that posts a new message each time it runs would otherwise keep one wake-up
// servicing for ever and the reply unread; what is left is serviced right after the socket has
// been looked at.
constexpr int kMaxMessagesPerWake = 4096;

// Hands every message queued for the calling thread to its window; false when a WM_QUIT was among
// them. That one is put back at once, exit code and all, for the host's own loop, which alone may
// act on it; the messages queued after it stay queued for that loop too.
bool serviceQueuedMessages() {
  MSG msg;
  for (int i = 0; i < kMaxMessagesPerWake && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

bool wouldBlock() {
  return WSAGetLastError() == WSAEWOULDBLOCK;
}

// Receives up to `size` bytes into `data`, retrying interrupted calls; the count received, or -1
// on a failure (WSAEWOULDBLOCK when nothing has arrived), 0 at the end of the stream.
long receiveSome(SOCKET socket, char* data, size_t size, int flags) {
  for (;;) {
    auto got = recv(socket, data, static_cast<int>(std::min(size, kMaxCallBytes)), flags);
    if (got < 0 && WSAGetLastError() == WSAEINTR) continue;
    return static_cast<long>(got);
  }
}

}  // namespace

BaseCom::BaseCom(DWORD connectTimeoutMillis_)
    : quitReceived(false),
      dataSocket(INVALID_SOCKET),
      connectTimedOut(false),
      wsaData(),
      socketsStarted(false),
      socketEvent(WSA_INVALID_EVENT),
      networkEvents(0),
      connectError(0),
      connectTimeoutMillis(connectTimeoutMillis_) {
  socketsStarted = WSAStartup(MAKEWORD(1, 1), &wsaData) == 0;
  if (socketsStarted) socketEvent = WSACreateEvent();
}

BaseCom::~BaseCom() {
  closeSocket(dataSocket);
  if (socketEvent != WSA_INVALID_EVENT) WSACloseEvent(socketEvent);
  if (socketsStarted) WSACleanup();
}

bool BaseCom::connectTo(uint16_t port, const char* address) {
  closeSocket(dataSocket);
  connectTimedOut = false;
  if (!socketsStarted || socketEvent == WSA_INVALID_EVENT || address == nullptr || quitReceived)
    return false;
  dataSocket = socket(AF_INET, SOCK_STREAM, 0);
  if (dataSocket == INVALID_SOCKET) return false;

  sockaddr_in client_address;
  std::memset(&client_address, 0, sizeof client_address);
  client_address.sin_family = AF_INET;
  client_address.sin_addr.s_addr = inet_addr(address);
  client_address.sin_port = htons(port);
  networkEvents = 0;
  connectError = 0;
  // From here on no call on the socket blocks: each wait services the host's messages instead.
  if (WSAEventSelect(dataSocket, socketEvent, kSocketEvents) == SOCKET_ERROR) {
    closeSocket(dataSocket);
    return false;
  }
  if (connect(dataSocket, reinterpret_cast<const sockaddr*>(&client_address),
              sizeof client_address) == SOCKET_ERROR) {
    // Under way (or refused at once): FD_CONNECT tells how it ends.
    if (!wouldBlock() || !awaitNetworkEvents(FD_CONNECT, connectTimeoutMillis) ||
        connectError != 0) {
      closeSocket(dataSocket);
      return false;
    }
  }
  return true;
}

void BaseCom::sendLine(const std::string& text) {
  sendAll(text.data(), text.size());
  sendAll("\n", 1);
}

void BaseCom::sendAll(const char* data, size_t size) {
  while (size > 0) {
    auto sent = send(dataSocket, data, static_cast<int>(std::min(size, kMaxCallBytes)), 0);
    if (sent == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEINTR) continue;
      if (!wouldBlock()) return;
      // No room until the peer reads: FD_WRITE tells when there is. A first FD_CLOSE also ends
      // the wait, since the send then fails outright if the peer has gone; one seen before does
      // not, since the peer may still read after closing its own side.
      const long wanted = FD_WRITE | (networkEvents & FD_CLOSE ? 0 : FD_CLOSE);
      networkEvents &= ~FD_WRITE;
      if (!awaitNetworkEvents(wanted, INFINITE)) return;
      continue;
    }
    if (sent == 0) return;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
}

bool BaseCom::waitReadable() {
  // Without a socket nothing will ever come: let the read fail at once rather than wait forever.
  if (dataSocket == INVALID_SOCKET) return true;
  return awaitNetworkEvents(FD_READ | FD_CLOSE, INFINITE);
}

bool BaseCom::awaitNetworkEvents(long wanted, DWORD timeoutMillis) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMillis);
  for (;;) {
    // Once the host has asked to close, nothing more is waited for.
    if (quitReceived) return false;
    if (!serviceQueuedMessages()) {
      quitReceived = true;
      return false;
    }
    // Also resets the event, so whatever happens after this look signals it again.
    WSANETWORKEVENTS seen;
    if (WSAEnumNetworkEvents(dataSocket, socketEvent, &seen) == SOCKET_ERROR)
      return true;  // the socket is broken: the call that follows reports it
    networkEvents |= seen.lNetworkEvents;
    if (seen.lNetworkEvents & FD_CONNECT) connectError = seen.iErrorCode[FD_CONNECT_BIT];
    if (networkEvents & wanted) return true;

    DWORD wait = INFINITE;
    if (timeoutMillis != INFINITE) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) {
        connectTimedOut = true;
        return false;
      }
      wait = static_cast<DWORD>(left);
    }
    // Input already in the queue counts (MWMO_INPUTAVAILABLE): a wake-up may leave messages
    // behind (kMaxMessagesPerWake), and a message that a window procedure posts is one too.
    if (MsgWaitForMultipleObjectsEx(1, &socketEvent, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
        WAIT_FAILED)
      return false;
  }
}

bool BaseCom::receiveLine(std::string& line, size_t maxBytes) {
  return receiveLine([&line](const char* bytes, size_t size) { line.append(bytes, size); },
                     maxBytes);
}

bool BaseCom::receiveLine(const LineSink& sink, size_t maxBytes) {
  try {
    // Reused for every look, so that it stays in the cache; the line grows only by what is kept.
    std::unique_ptr<char[]> arrived(new char[kPeekBytes]);
    size_t accepted = 0;  // bytes of this line appended so far
    for (;;) {
      // Every part of the line may be slow to come: the host keeps running meanwhile. A wait
      // that cannot go on abandons the exchange: the peer learns of it at once.
      if (!waitReadable()) {
        closeSocket(dataSocket);
        return false;
      }

      // One byte past the room left is enough to tell that the line is too long.
      const size_t room = maxBytes - accepted;
      const size_t want = room < kPeekBytes ? room + 1 : kPeekBytes;
      // This read asks for the next FD_READ.
      networkEvents &= ~FD_READ;
      long peeked = receiveSome(dataSocket, arrived.get(), want, MSG_PEEK);
      // What was announced had already been read along with earlier data.
      if (peeked < 0 && wouldBlock()) continue;
      if (peeked <= 0) return true;
      const size_t count = static_cast<size_t>(peeked);
      const char* feed = static_cast<const char*>(std::memchr(arrived.get(), '\n', count));
      const size_t payload = feed ? static_cast<size_t>(feed - arrived.get()) : count;
      if (payload > room) return false;

      // Consume exactly what is kept, plus the line feed, so that bytes after it stay unread.
      // They have arrived already, so the read returns them at once, the same bytes again.
      const size_t take = feed ? payload + 1 : payload;
      size_t consumed = 0;
      while (consumed < take) {
        long got = receiveSome(dataSocket, arrived.get() + consumed, take - consumed, 0);
        if (got <= 0) break;
        consumed += static_cast<size_t>(got);
      }
      const size_t kept = std::min(consumed, payload);
      sink(arrived.get(), kept);
      accepted += kept;
      if (consumed < take || feed) return true;
    }
  } catch (const std::exception&) {
    // The line could not be held: fail like an over-long one.
    return false;
  }
}

void BaseCom::closeSocket(SOCKET& socket) {
  if (socket == INVALID_SOCKET) return;
  shutdown(socket, SD_BOTH);
  closesocket(socket);
  socket = INVALID_SOCKET;
}
