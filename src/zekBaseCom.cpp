// The socket transport: connect, one line out, one line in while the host's messages are serviced.
#include "zekBaseCom.h"

#include <algorithm>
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

// Takes at most one message of the calling thread, for any window, and hands it to its window.
void serviceOneMessage() {
  MSG msg;
  if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Sends all of `size` bytes unless the socket fails; a blocking send may stop short when a signal
// interrupts it.
void sendAll(SOCKET socket, const char* data, size_t size) {
  while (size > 0) {
    auto sent = send(socket, data, static_cast<int>(std::min(size, kMaxCallBytes)), 0);
    if (sent < 0 && WSAGetLastError() == WSAEINTR) continue;
    if (sent <= 0) return;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
}

// Receives up to `size` bytes into `data`, retrying interrupted calls; the count received, or -1
// on a failure, 0 at the end of the stream.
long receiveSome(SOCKET socket, char* data, size_t size, int flags) {
  for (;;) {
    auto got = recv(socket, data, static_cast<int>(std::min(size, kMaxCallBytes)), flags);
    if (got < 0 && WSAGetLastError() == WSAEINTR) continue;
    return static_cast<long>(got);
  }
}

}  // namespace

BaseCom::BaseCom() : dataSocket(INVALID_SOCKET), wsaData(), socketsStarted(false) {
  socketsStarted = WSAStartup(MAKEWORD(1, 1), &wsaData) == 0;
}

BaseCom::~BaseCom() {
  closeSocket(dataSocket);
  if (socketsStarted) WSACleanup();
}

bool BaseCom::connectTo(uint16_t port, const char* address) {
  closeSocket(dataSocket);
  if (!socketsStarted || address == nullptr) return false;
  dataSocket = socket(AF_INET, SOCK_STREAM, 0);
  if (dataSocket == INVALID_SOCKET) return false;

  sockaddr_in client_address;
  std::memset(&client_address, 0, sizeof client_address);
  client_address.sin_family = AF_INET;
  client_address.sin_addr.s_addr = inet_addr(address);
  client_address.sin_port = htons(port);
  if (connect(dataSocket, reinterpret_cast<const sockaddr*>(&client_address),
              sizeof client_address) == SOCKET_ERROR) {
    closeSocket(dataSocket);
    return false;
  }
  return true;
}

void BaseCom::sendLine(const std::string& text) {
  sendAll(dataSocket, text.data(), text.size());
  sendAll(dataSocket, "\n", 1);
}

bool BaseCom::waitReadable() {
  // Without a socket nothing will ever come: let the read fail at once rather than wait forever.
  if (dataSocket == INVALID_SOCKET) return true;
  fd_set fdset;
  FD_ZERO(&fdset);
  FD_SET(dataSocket, &fdset);
  timeval timeout;
  timeout.tv_sec = 0;
  timeout.tv_usec = kReadinessWaitMicros;
  if (select(static_cast<int>(dataSocket + 1), &fdset, nullptr, nullptr, &timeout) == SOCKET_ERROR)
    // An interrupted test is simply repeated; any other failure lets the read report it.
    return WSAGetLastError() != WSAEINTR;
  return FD_ISSET(dataSocket, &fdset) != 0;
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
      // Every part of the line may be slow to come: the host keeps running meanwhile.
      while (!waitReadable()) serviceOneMessage();

      // One byte past the room left is enough to tell that the line is too long.
      const size_t room = maxBytes - accepted;
      const size_t want = room < kPeekBytes ? room + 1 : kPeekBytes;
      long peeked = receiveSome(dataSocket, arrived.get(), want, MSG_PEEK);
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
