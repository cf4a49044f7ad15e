// Listening, reading the request line and sending the reply over POSIX sockets.
#include "PeerSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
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
  // A listener left lingering on this port by an earlier run, such as one in TIME_WAIT, then does
  // not make the bind fail.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  for (int attempt = 1;; ++attempt) {
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    // Only a busy fixed port is retried. Port 0 lets the kernel choose, and other errors will not
    // go away by waiting. At 100 ms apart, the hundredth failed attempt comes after about 10 s.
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

// After listenOn(0, ...) this is how the caller learns which port the kernel picked.
int boundPort(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

void LineReader::feed(const char* bytes, size_t size) {
  if (state_ != State::kMore) return;
  const char* feed = static_cast<const char*>(std::memchr(bytes, '\n', size));
  const size_t kept = feed ? static_cast<size_t>(feed - bytes) : size;
  // Written as a subtraction so the sum cannot overflow, since line_ never grows past kMaxRequest.
  // For example, with 1,048,570 bytes kept, a chunk with 7 bytes before its line feed exceeds the
  // 6 left and is refused. A line of exactly kMaxRequest bytes still passes.
  if (kept > kMaxRequest - line_.size()) {
    state_ = State::kTooLong;
    // The kept bytes are released so a refused line holds no memory while the caller reports it.
    line_.clear();
    line_.shrink_to_fit();
    return;
  }
  line_.append(bytes, kept);
  if (feed) state_ = State::kLine;
}

std::string tooLong() {
  return "the request line is longer than " + std::to_string(kMaxRequest) + " bytes";
}

bool receiveLine(int connection, std::string& line, std::string& error) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kFirstLineSeconds);
  LineReader reader;
  char buffer[4096];
  while (reader.state() == LineReader::State::kMore) {
    // A deadline for the whole line, not for each read: a client that trickles a byte at a time
    // is given no more time than one that sends nothing.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd one{connection, POLLIN, 0};
    // Once the deadline has passed, poll is not called and ready is 0, so an expired deadline
    // takes the same timeout path as a silent client.
    const int ready = left.count() > 0 ? poll(&one, 1, static_cast<int>(left.count())) : 0;
    // An interrupted poll is retried, and the time left is worked out again from the same
    // deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      error = "no whole request line within " + std::to_string(kFirstLineSeconds) + " s";
      return false;
    }
    // Any other poll failure becomes n = -1, so it is reported with poll's errno. A hangup makes
    // poll ready, and then recv returns 0.
    const ssize_t n = ready < 0 ? -1 : recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) {
      error = n == 0 ? "the connection ended before a whole request line"
                     : std::string("receive: ") + std::strerror(errno);
      return false;
    }
    reader.feed(buffer, static_cast<size_t>(n));
  }
  if (reader.state() == LineReader::State::kTooLong) {
    error = tooLong();
    return false;
  }
  line = reader.line();
  return true;
}

bool sendAll(int connection, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE, and errno is left
    // for the caller to print. Short sends are continued from where they stopped.
    ssize_t n = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace dravpeer
