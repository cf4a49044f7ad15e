// The front's loop over every connection, and the workers that hand whole requests to
// cpp-httplib.
#include "HttpFront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

namespace dravpad {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTimedOut = 408;
constexpr int kBusy = 503;
// A refused client may still be sending its body; reading it for a moment lets the refusal
// reach it rather than be lost to the reset that closing a socket with unread bytes sends.
constexpr int kLingerSeconds = 2;
constexpr size_t kLingerBytes = 8 << 20;
constexpr size_t kReadChunk = 16 << 10;
// A worker waiting on a client that reads slowly looks this often whether the server stops.
constexpr int kStopCheckMilliseconds = 100;

const char* statusText(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Refused";
  }
}

// The page reads every refusal as {"error": "..."}.
std::string refusal(int status, const std::string& reason) {
  const std::string body = nlohmann::json{{"error", reason}}.dump();
  std::string guards;
  for (const auto& [name, value] : kGuardHeaders) guards += name + ": " + value + "\r\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) +
         "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n" + guards +
         "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

int millisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

std::string addressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

// One whole request, as cpp-httplib reads it, and the socket that its answer goes to. Writes
// wait for a client that reads slowly, up to the front's bounds.
class AnswerStream : public httplib::Stream {
 public:
  AnswerStream(int fd, const std::string& head, const std::string& body,
               const std::atomic<bool>& stopping)
      : fd_(fd),
        head_(head),
        body_(body),
        stopping_(stopping),
        deadline_(Clock::now() + std::chrono::seconds(kAnswerSeconds)) {}

  bool is_readable() const override { return taken_ < head_.size() + body_.size(); }
  bool is_writable() const override { return !failed_; }

  ssize_t read(char* out, size_t size) override {
    size_t n = 0;
    while (n < size && is_readable()) {
      const bool inHead = taken_ < head_.size();
      const std::string& from = inHead ? head_ : body_;
      const size_t at = inHead ? taken_ : taken_ - head_.size();
      const size_t k = std::min(size - n, from.size() - at);
      std::memcpy(out + n, from.data() + at, k);
      n += k;
      taken_ += k;
    }
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* bytes, size_t size) override {
    if (failed_) return -1;
    // cpp-httplib writes the status line first: it says whether the request was refused.
    if (statusLine_.size() < kStatusLine)
      statusLine_.append(bytes, std::min(size, kStatusLine - statusLine_.size()));
    size_t sent = 0;
    while (sent < size) {
      const ssize_t n = send(fd_, bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable()) continue;
      failed_ = true;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    ip = addressText(address);
    port = ntohs(address.sin_port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    ip = addressText(address);
    port = ntohs(address.sin_port);
  }
  socket_t socket() const override { return fd_; }

  bool failed() const { return failed_; }
  // The status written ("HTTP/1.1 200 ..."), or 0 when none was.
  int status() const {
    if (statusLine_.size() < kStatusLine) return 0;
    int status = 0;
    for (size_t i = 9; i < 12; ++i) {
      if (statusLine_[i] < '0' || statusLine_[i] > '9') return 0;
      status = status * 10 + (statusLine_[i] - '0');
    }
    return status;
  }

 private:
  static constexpr size_t kStatusLine = 12;  // "HTTP/1.1 200"

  // Until the socket takes more, within the stall and answer bounds; false when it will not, or
  // when the server stops (a client that reads nothing must not hold dravpad up).
  bool waitWritable() const {
    const Clock::time_point stall = Clock::now() + std::chrono::seconds(kWriteStallSeconds);
    while (!stopping_) {
      const int wait = std::min(
          {millisecondsUntil(deadline_), millisecondsUntil(stall), kStopCheckMilliseconds});
      if (wait <= 0) return false;
      pollfd one{fd_, POLLOUT, 0};
      const int ready = poll(&one, 1, wait);
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
    return false;
  }

  int fd_;
  const std::string& head_;
  const std::string& body_;
  const std::atomic<bool>& stopping_;
  size_t taken_ = 0;
  Clock::time_point deadline_;
  std::string statusLine_;
  bool failed_ = false;
};

}  // namespace

const httplib::Headers kGuardHeaders = {
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
};

HttpFront::HttpFront(size_t maxBody) : limits_{kMaxHeadBytes, kMaxHeaderLines, maxBody} {
  // What cpp-httplib still decides itself, and what its answers announce.
  set_payload_max_length(maxBody);
  set_keep_alive_max_count(kKeepAliveRequests);
  set_keep_alive_timeout(kIdleSeconds);
  set_default_headers(kGuardHeaders);
}

HttpFront::~HttpFront() {
  svr_sock_ = INVALID_SOCKET;
  if (listener_ >= 0) close(listener_);
}

int HttpFront::bindLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  listener_ = fd;
  return ntohs(address.sin_port);
}

void HttpFront::wake() {
  waker_.wake();
}

void HttpFront::stop() {
  stopping_ = true;
  wake();
}

bool HttpFront::run() {
  if (listener_ < 0 || waker_.fd() < 0) return false;
  // cpp-httplib writes an answer from a content provider only while its server socket looks
  // open; it never touches the socket otherwise, since the front does the listening.
  svr_sock_ = listener_;
  for (size_t i = 0; i < kWorkers; ++i) workers_.emplace_back(&HttpFront::work, this);

  bool served = true;
  std::vector<pollfd> watched;
  std::vector<int> expired;
  while (!stopping_) {
    takeBack();
    watched.clear();
    watched.push_back({waker_.fd(), POLLIN, 0});
    watched.push_back({listener_, POLLIN, 0});
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [fd, c] : connections_) {
      if (c.phase == Phase::kServing) continue;
      watched.push_back({fd, POLLIN, 0});
      next = std::min(next, c.deadline);
    }
    const int timeout = next == Clock::time_point::max() ? -1 : millisecondsUntil(next);
    if (poll(watched.data(), watched.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      served = false;
      break;
    }
    if (watched[0].revents != 0) waker_.clear();
    for (size_t i = 2; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      auto found = connections_.find(watched[i].fd);
      if (found != connections_.end()) receive(found->second);
    }
    const Clock::time_point now = Clock::now();
    expired.clear();
    for (const auto& [fd, c] : connections_)
      if (c.phase != Phase::kServing && c.deadline <= now) expired.push_back(fd);
    for (int fd : expired) {
      Connection& c = connections_.at(fd);
      if (c.phase == Phase::kReading)
        refuse(c, kTimedOut,
               "the request did not arrive within " + std::to_string(kRequestSeconds) + " s");
      else
        closeNow(fd);
    }
    if (watched[1].revents != 0) acceptAll();
  }

  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    workersStop_ = true;
  }
  jobsReady_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  for (auto& [fd, c] : connections_) close(fd);
  connections_.clear();
  jobs_.clear();
  done_.clear();
  buffered_ = 0;
  svr_sock_ = INVALID_SOCKET;
  return served;
}

void HttpFront::acceptAll() {
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // none left (or no descriptor: the rest wait in the backlog)
    }
    // cpp-httplib writes an answer's head and body apart: held back until the head's
    // acknowledgement, which a browser delays, the body would arrive 40 ms late.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const Clock::time_point now = Clock::now();
    if (connections_.size() >= kMaxConnections) {
      // Room is made by the connection that has waited longest for its next request, or taken
      // longest over one: a page's request comes whole at once.
      auto oldest = connections_.end();
      for (auto it = connections_.begin(); it != connections_.end(); ++it)
        if (it->second.phase != Phase::kServing &&
            (oldest == connections_.end() || it->second.since < oldest->second.since))
          oldest = it;
      if (oldest == connections_.end()) {
        close(fd);
        continue;
      }
      closeNow(oldest->first);
    }
    Connection c(limits_);
    c.fd = fd;
    c.since = now;
    c.deadline = now + std::chrono::seconds(kIdleSeconds);
    connections_.emplace(fd, std::move(c));
  }
}

void HttpFront::receive(Connection& c) {
  char buffer[kReadChunk];
  const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    closeNow(c.fd);  // the client has gone: nothing to answer
    return;
  }
  if (c.phase == Phase::kLingering) {
    c.thrown += static_cast<size_t>(n);
    if (c.thrown > kLingerBytes) closeNow(c.fd);
    return;
  }
  take(c, buffer, static_cast<size_t>(n));
}

void HttpFront::take(Connection& c, const char* bytes, size_t size) {
  if (c.phase == Phase::kIdle) {
    c.phase = Phase::kReading;
    c.since = Clock::now();
    c.deadline = c.since + std::chrono::seconds(kRequestSeconds);
  }
  const size_t taken = c.reader.feed(bytes, size);
  buffered_ = buffered_ - c.held + c.reader.held();
  c.held = c.reader.held();
  if (!c.checked && c.reader.headRead()) {
    c.checked = true;
    if (headCheck_) {
      if (const std::optional<Refusal> no = headCheck_(c.reader))
        return refuse(c, no->status, no->reason);
    }
  }
  switch (c.reader.state()) {
    case HttpRequestReader::State::kRefused:
      return refuse(c, c.reader.status(), c.reader.reason());
    case HttpRequestReader::State::kWhole:
      c.early.assign(bytes + taken, size - taken);
      return dispatch(c);
    case HttpRequestReader::State::kMore:
      break;
  }
  if (buffered_ > kBufferBudget)
    return refuse(c, kBusy, "dravpad holds too many requests at once: try again");
  if (c.reader.awaitsContinue() && !c.continued) {
    const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    c.continued = true;
    if (send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
      // A client that cannot take 25 bytes sends no body either; its deadline ends it.
    }
  }
}

void HttpFront::dispatch(Connection& c) {
  ++c.served;
  Job job{c.fd, c.reader.takeHead(), c.reader.takeBody(),
          !c.reader.keepAlive() || c.served >= kKeepAliveRequests};
  // The request's bytes stay counted against the budget until it is answered.
  c.reader = HttpRequestReader(limits_);
  c.phase = Phase::kServing;
  c.continued = false;
  c.checked = false;
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    jobs_.push_back(std::move(job));
  }
  jobsReady_.notify_one();
}

void HttpFront::takeBack() {
  std::deque<Done> done;
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    done.swap(done_);
  }
  for (const Done& d : done) {
    auto found = connections_.find(d.fd);
    if (found == connections_.end()) continue;
    Connection& c = found->second;
    buffered_ -= c.held;
    c.held = 0;
    if (!d.wrote) {
      closeNow(d.fd);
    } else if (!d.keep) {
      linger(c);
    } else {
      c.phase = Phase::kIdle;
      c.since = Clock::now();
      c.deadline = c.since + std::chrono::seconds(kIdleSeconds);
      // Requests sent one after another without waiting: the next may be here already.
      if (!c.early.empty()) {
        const std::string early = std::move(c.early);
        c.early.clear();
        take(c, early.data(), early.size());
      }
    }
  }
}

void HttpFront::refuse(Connection& c, int status, const std::string& reason) {
  const std::string answer = refusal(status, reason);
  // Small enough for any socket's buffer; a client that has filled it gets no answer.
  if (send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
    closeNow(c.fd);
    return;
  }
  linger(c);
}

void HttpFront::linger(Connection& c) {
  shutdown(c.fd, SHUT_WR);
  c.phase = Phase::kLingering;
  c.since = Clock::now();
  c.deadline = c.since + std::chrono::seconds(kLingerSeconds);
  c.thrown = 0;
  c.reader = HttpRequestReader(limits_);
  c.checked = false;
  buffered_ -= c.held;
  c.held = 0;
  std::string().swap(c.early);
}

void HttpFront::closeNow(int fd) {
  auto found = connections_.find(fd);
  if (found == connections_.end()) return;
  buffered_ -= found->second.held;
  close(fd);
  connections_.erase(found);
}

void HttpFront::work() {
  for (;;) {
    Job job;
    bool large = false;
    {
      std::unique_lock<std::mutex> lock(jobsMutex_);
      // The oldest job that may start: a large one waits while kLargeAtOnce are answered, and
      // smaller ones behind it go first.
      auto next = jobs_.end();
      jobsReady_.wait(lock, [&] {
        next = std::find_if(jobs_.begin(), jobs_.end(), [this](const Job& j) {
          return j.body.size() < kLargeBody || largeAnswering_ < kLargeAtOnce;
        });
        return workersStop_ || next != jobs_.end();
      });
      if (workersStop_) return;
      job = std::move(*next);
      jobs_.erase(next);
      large = job.body.size() >= kLargeBody;
      if (large) ++largeAnswering_;
    }
    answer(job);
    if (large) {
      {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        --largeAnswering_;
      }
      jobsReady_.notify_all();
    }
  }
}

void HttpFront::answer(Job& job) {
  AnswerStream stream(job.fd, job.head, job.body, stopping_);
  bool closed = false;
  bool answered = false;
  try {
    answered = process_request(stream, job.close, closed, nullptr);
  } catch (...) {
    // cpp-httplib catches a handler's exceptions; anything else ends the connection.
  }
  const int status = stream.status();
  Done done{job.fd, answered && !job.close && !closed && status >= 200 && status < 400,
            !stream.failed()};
  std::string().swap(job.head);
  std::string().swap(job.body);
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    done_.push_back(done);
  }
  wake();
}

}  // namespace dravpad
