// Listening, reading the request line and sending the reply over POSIX sockets.
#include "PeerSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace dravpeer {
namespace {

constexpr int kBindAttempts = 100;  // 10 s for an earlier listener to go away
constexpr int kBindRetryMs = 100;
constexpr int kBacklog = 8;

}  // namespace

int listenOn(int port, std::string& error) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  for (int attempt = 1;; ++attempt) {
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    if (errno != EADDRINUSE || port == 0 || attempt == kBindAttempts) {
      error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
      close(listener);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kBindRetryMs));
  }
  if (listen(listener, kBacklog) != 0) {
    error = std::string("listen: ") + std::strerror(errno);
    close(listener);
    return -1;
  }
  return listener;
}

int boundPort(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

void limitReceiveWait(int connection) {
  timeval timeout{kReceiveTimeoutSeconds, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

bool receiveLine(int connection, std::string& line, std::string& error) {
  char buffer[4096];
  while (line.size() < kMaxRequest) {
    ssize_t n = recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) {
      error = n == 0 ? "the connection ended before a whole request line"
                     : std::string("receive: ") + std::strerror(errno);
      return false;
    }
    const char* feed = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(n)));
    line.append(buffer, feed ? static_cast<size_t>(feed - buffer) : static_cast<size_t>(n));
    if (feed) return true;
  }
  error = "the request line is longer than " + std::to_string(kMaxRequest) + " bytes";
  return false;
}

bool sendAll(int connection, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace dravpeer
