// The sketch page's server: cpp-httplib's routing and answers behind a front of our own that
// owns the sockets.
//
// The packaged cpp-httplib (0.11) gives each connection a worker thread from the moment it is
// accepted, reads every header line before a handler can refuse, reads a chunked body whole
// whatever its size, has no cap on header lines and no deadline for a whole request, and leaves
// the body of a refused request to be read as the next request. So the front does all of the
// reading: one thread watches every connection at once, reads each request with
// HttpRequestReader's bounds, and only a whole request goes to a worker, which hands it to
// cpp-httplib as the only request on a stream of its own; what cpp-httplib writes goes straight
// to the socket. A slow or silent client costs a descriptor and a small buffer, never a worker.
//
// Connections: at most kMaxConnections (a new one past them ends the longest idle or slowest);
// a request must arrive whole within kRequestSeconds of its first byte; an idle connection is
// closed after kIdleSeconds, and after kKeepAliveRequests requests. A refused request, one
// cpp-httplib answers with an error status among them, ends its connection: what follows it is
// read and thrown away for a moment (so that the refusal reaches the client), never parsed.
// Requests held across all connections stay within kBufferBudget bytes.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "HttpRequestReader.h"
#include "Waker.h"

namespace dravpad {

constexpr size_t kMaxConnections = 256;
constexpr int kRequestSeconds = 10;
constexpr int kIdleSeconds = 5;
constexpr size_t kKeepAliveRequests = 100;
// Far more than the page's few; the front's bounds do the rest.
constexpr size_t kMaxHeaderLines = 64;
constexpr size_t kMaxHeadBytes = 16 << 10;
// Room for a few of the largest posts at once and many small requests.
constexpr size_t kBufferBudget = 16 << 20;
// Threads that answer whole requests: recognition is the slow part of any.
constexpr size_t kWorkers = 8;
// A request with a body this large costs a few times its body while it is answered (cpp-httplib's
// copy, the JSON reader's buffers); at most kLargeAtOnce of them are answered at once, so that
// they stay within the memory goal and the other workers stay free for the page's small ones.
constexpr size_t kLargeBody = 64 << 10;
constexpr size_t kLargeAtOnce = 2;
// An answer whose client takes none of it for this long is abandoned, as is one that takes
// longer than kAnswerSeconds in all.
constexpr int kWriteStallSeconds = 5;
constexpr int kAnswerSeconds = 30;

// Every answer, the front's own refusals among them, forbids other pages to frame it (a click
// through an invisible frame would be the page's own) and browsers to guess another type.
extern const httplib::Headers kGuardHeaders;

struct Refusal {
  int status;
  std::string reason;
};
// Looks at a request's head as soon as it is read: before "100 Continue" is sent, any byte of
// the body is kept or a worker does any work. A refusal ends the connection.
using HeadCheck = std::function<std::optional<Refusal>(const HttpRequestReader& head)>;

class HttpFront : public httplib::Server {
 public:
  // Bodies of at most `maxBody` bytes, however they are framed.
  explicit HttpFront(size_t maxBody);
  ~HttpFront() override;

  // Before run().
  void setHeadCheck(HeadCheck check) { headCheck_ = std::move(check); }

  // Listens on 127.0.0.1:`port` (0: any free port); the port, or -1.
  int bindLoopback(int port);
  // Serves until stop(); false when it could not.
  bool run();
  // Callable from any thread, before run() too.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase {
    kIdle,       // no byte of the next request yet
    kReading,    // part of a request has come
    kServing,    // a worker answers its request
    kLingering,  // refused or ended: what still comes is thrown away, then it closes
  };
  struct Connection {
    explicit Connection(const HttpRequestReader::Limits& limits) : reader(limits) {}
    int fd = -1;
    Phase phase = Phase::kIdle;
    Clock::time_point since;     // of the phase: the oldest makes room for a new connection
    Clock::time_point deadline;  // of the phase
    HttpRequestReader reader;
    std::string early;       // bytes that came after a whole request, for the next
    size_t served = 0;       // requests answered
    size_t held = 0;         // of the buffer budget
    size_t thrown = 0;       // bytes thrown away while lingering
    bool continued = false;  // "100 Continue" sent for this request
    bool checked = false;    // its head has passed the head check
  };
  struct Job {
    int fd;
    std::string head, body;
    bool close;  // the last request on its connection
  };
  struct Done {
    int fd;
    bool keep;  // answered, and the connection may carry another request
    bool wrote;
  };

  void receive(Connection& c);
  void take(Connection& c, const char* bytes, size_t size);
  void dispatch(Connection& c);
  void refuse(Connection& c, int status, const std::string& reason);
  void linger(Connection& c);
  void closeNow(int fd);
  void takeBack();
  void acceptAll();
  void wake();
  void work();
  void answer(Job& job);

  HttpRequestReader::Limits limits_;
  HeadCheck headCheck_;
  int listener_ = -1;
  Waker waker_;
  std::atomic<bool> stopping_{false};

  // The front's own, touched by run()'s thread only.
  std::unordered_map<int, Connection> connections_;
  size_t buffered_ = 0;  // of kBufferBudget

  std::mutex jobsMutex_;
  std::condition_variable jobsReady_;
  std::deque<Job> jobs_;
  size_t largeAnswering_ = 0;
  std::deque<Done> done_;
  bool workersStop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace dravpad
