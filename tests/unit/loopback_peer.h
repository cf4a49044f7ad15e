// In-test peers on 127.0.0.1: a one-connection server on a free port, run by its own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace loopback {

// Long enough for any sound run, short enough that a fault fails the test instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(10);

inline void sendRaw(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Everything until the other side closes (or the deadline passes).
inline std::string readToEnd(int fd) {
  std::string all;
  auto until = std::chrono::steady_clock::now() + kDeadline;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) == 0) {
      if (std::chrono::steady_clock::now() > until) return all;
      continue;
    }
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return all;
    all.append(buffer, static_cast<size_t>(n));
  }
}

// Whether the other side ends the connection (or breaks it) before the deadline; what it still
// sends meanwhile is dropped.
inline bool seesEnd(int fd) {
  auto until = std::chrono::steady_clock::now() + kDeadline;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) == 1 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

// Polls `done` until it holds; false when the deadline passed first.
inline bool waitFor(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// 127.0.0.1 at `port` (0: any free port, for bind).
inline sockaddr_in address(uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  return at;
}

inline int boundSocket(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback::address(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// Accepts one connection and runs `serve` on it in its own thread; the connection is closed when
// `serve` returns. A peer that nobody connects to ends when it is destroyed; one whose client has
// already connected is served first.
class Peer {
 public:
  explicit Peer(std::function<void(int)> serve) {
    listener_ = boundSocket(&port_);
    ::listen(listener_, 1);
    thread_ = std::thread([this, serve] {
      for (;;) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 5) == 1) break;
        if (stop_) return;
      }
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      serve(connection);
      ::close(connection);
    });
  }
  ~Peer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A listener whose backlog is full: one connection waits, never accepted, and further connection
// requests go unanswered (the system drops them), so a connect to it neither completes nor fails.
class FullListener {
 public:
  FullListener() {
    listener_ = boundSocket(&port_);
    ::listen(listener_, 0);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback::address(port_);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~FullListener() {
    ::close(filler_);
    ::close(listener_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

// A port where nothing listens, kept bound for the test so that nobody else takes it.
class ClosedPort {
 public:
  ClosedPort() { fd_ = boundSocket(&port_); }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace loopback
