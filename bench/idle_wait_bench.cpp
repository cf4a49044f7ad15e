// The wait for a reply, as the event wait (BaseCom) does it and as the polling loop it replaced did
// it, in the same run: the CPU time used per second of waiting, how long a message posted during
// the wait waits to be dispatched (beside the system's own cost of waking a thread), and how fast
// a backlog of posted messages is drained meanwhile.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/select.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zekBaseCom.h"

namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr auto kQuietWait = std::chrono::milliseconds(250);
// Long, so that what every exchange costs once (connecting, the read at the end) does not pass
// for a cost of waiting.
constexpr auto kIdleWait = std::chrono::seconds(1);
constexpr int kBacklog = 1000;

// The wait under test: BaseCom.
class EventWait {
 public:
  bool connect(uint16_t port) { return com_.connectTo(port, kLoopback); }
  void receive(std::string& line) { com_.receiveLine(line); }

 private:
  BaseCom com_;
};

// The yardstick: the polling loop the event wait replaced, kept here only. A readiness test of
// at most 100 microseconds on a blocking socket; while it finds nothing, one message is serviced
// per test; then a peek and a read up to the line feed.
class PollingWait {
 public:
  static constexpr long kReadinessWaitMicros = 100;
  static constexpr size_t kPeekBytes = 256 * 1024;

  PollingWait() : buffer_(new char[kPeekBytes]) {}
  ~PollingWait() {
    if (socket_ >= 0) ::close(socket_);
  }
  PollingWait(const PollingWait&) = delete;
  PollingWait& operator=(const PollingWait&) = delete;

  bool connect(uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr(kLoopback);
    address.sin_port = htons(port);
    return ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  void receive(std::string& line) {
    for (;;) {
      while (!readable()) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
      }
      ssize_t peeked = ::recv(socket_, buffer_.get(), kPeekBytes, MSG_PEEK);
      if (peeked <= 0) return;
      const char* feed = static_cast<const char*>(std::memchr(buffer_.get(), '\n', peeked));
      const size_t payload = feed ? static_cast<size_t>(feed - buffer_.get()) : peeked;
      const size_t take = feed ? payload + 1 : payload;
      size_t consumed = 0;
      while (consumed < take) {
        ssize_t got = ::recv(socket_, buffer_.get() + consumed, take - consumed, 0);
        if (got <= 0) break;
        consumed += static_cast<size_t>(got);
      }
      line.append(buffer_.get(), std::min(consumed, payload));
      if (consumed < take || feed) return;
    }
  }

 private:
  bool readable() {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket_, &set);
    timeval timeout{0, kReadinessWaitMicros};
    ::select(socket_ + 1, &set, nullptr, nullptr, &timeout);
    return FD_ISSET(socket_, &set) != 0;
  }

  int socket_ = -1;
  std::unique_ptr<char[]> buffer_;
};

double threadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

int listenOnLoopback(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  ::listen(fd, 4);
  return fd;
}

// The peer sketches for kIdleWait, then answers with an empty line; the client waits meanwhile
// with an empty message queue.
template <class Wait>
void BM_IdleWaitCpu(benchmark::State& state) {
  uint16_t port = 0;
  int listener = listenOnLoopback(&port);
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    std::thread peer([listener] {
      int connection = ::accept(listener, nullptr, nullptr);
      std::this_thread::sleep_for(kIdleWait);
      ::send(connection, "\n", 1, MSG_NOSIGNAL);
      ::close(connection);
    });
    Wait wait;
    wait.connect(port);
    std::string line;
    auto start = std::chrono::steady_clock::now();
    double cpuStart = threadCpuSeconds();
    wait.receive(line);
    cpu += threadCpuSeconds() - cpuStart;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peer.join();
  }
  ::close(listener);
  state.counters["cpu_ms_per_s_waiting"] = 1000 * cpu / wall;
}
BENCHMARK_TEMPLATE(BM_IdleWaitCpu, EventWait)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_IdleWaitCpu, PollingWait)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Posted messages carry the time they were posted; the window notes how long each waited.
constexpr auto kPostInterval = std::chrono::microseconds(1500);
std::vector<double> gDelays;

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Only messages posted after the wait began and dispatched within it count.
bool gInWait = false;
int64_t gWaitStart = 0;

LRESULT CALLBACK delayProc(HWND, UINT message, WPARAM, LPARAM posted) {
  if (message == WM_USER && gInWait && posted >= gWaitStart)
    gDelays.push_back(static_cast<double>(nowNanos() - posted) * 1e-3);
  return 0;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// While the peer sketches for kQuietWait, another thread posts a message to the host's window
// every kPostInterval (the host's own timers and input arrive this way). Reported: the median,
// 99th percentile and longest delay from post to dispatch, in microseconds.
template <class Wait>
void BM_PostedMessageDelay(benchmark::State& state) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = delayProc;
  windowClass.lpszClassName = "Delay";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "Delay", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                nullptr, nullptr, nullptr);
  uint16_t port = 0;
  int listener = listenOnLoopback(&port);
  gDelays.clear();
  for (auto _ : state) {
    std::atomic<bool> waiting{true};
    std::thread peer([listener, &waiting] {
      int connection = ::accept(listener, nullptr, nullptr);
      std::this_thread::sleep_for(kQuietWait);
      waiting = false;
      ::send(connection, "\n", 1, MSG_NOSIGNAL);
      ::close(connection);
    });
    std::thread poster([window, &waiting] {
      while (waiting) {
        PostMessageW(window, WM_USER, 0, static_cast<LPARAM>(nowNanos()));
        std::this_thread::sleep_for(kPostInterval);
      }
    });
    Wait wait;
    wait.connect(port);
    std::string line;
    gWaitStart = nowNanos();
    gInWait = true;
    wait.receive(line);
    gInWait = false;
    peer.join();
    poster.join();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  ::close(listener);
  DestroyWindow(window);
  state.counters["messages"] = static_cast<double>(gDelays.size());
  state.counters["median_delay_us"] = percentile(gDelays, 0.5);
  state.counters["p99_delay_us"] = percentile(gDelays, 0.99);
  state.counters["max_delay_us"] = percentile(gDelays, 1.0);
}
BENCHMARK_TEMPLATE(BM_PostedMessageDelay, EventWait)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_PostedMessageDelay, PollingWait)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor under any wait that sleeps: a thread blocked in poll() on an eventfd, woken by another
// thread's write every kPostInterval, as the stand-in's wait is. Same counters as above.
void BM_ThreadWakeFloor(benchmark::State& state) {
  std::vector<double> delays;
  for (auto _ : state) {
    int wake = eventfd(0, EFD_CLOEXEC);
    std::atomic<bool> waiting{true};
    std::atomic<int64_t> posted{0};
    std::thread poster([&] {
      const auto until = std::chrono::steady_clock::now() + kQuietWait;
      while (std::chrono::steady_clock::now() < until) {
        posted = nowNanos();
        eventfd_write(wake, 1);
        std::this_thread::sleep_for(kPostInterval);
      }
      waiting = false;
      eventfd_write(wake, 1);
    });
    while (waiting) {
      pollfd ready{wake, POLLIN, 0};
      ::poll(&ready, 1, -1);
      const int64_t woke = nowNanos();
      eventfd_t count;
      eventfd_read(wake, &count);
      if (waiting) delays.push_back(static_cast<double>(woke - posted) * 1e-3);
    }
    poster.join();
    ::close(wake);
  }
  state.counters["messages"] = static_cast<double>(delays.size());
  state.counters["median_delay_us"] = percentile(delays, 0.5);
  state.counters["p99_delay_us"] = percentile(delays, 0.99);
  state.counters["max_delay_us"] = percentile(delays, 1.0);
}
BENCHMARK(BM_ThreadWakeFloor)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

std::atomic<int> gDispatched{0};
int gAnswerSocket = -1;

// The host's window: when the last message of the backlog arrives, the peer answers.
LRESULT CALLBACK backlogProc(HWND, UINT message, WPARAM, LPARAM) {
  if (message == WM_USER && ++gDispatched == kBacklog) ::send(gAnswerSocket, "\n", 1, MSG_NOSIGNAL);
  return 0;
}

// kBacklog messages are queued when the wait begins; the reply comes once the last of them has
// been dispatched, so the time of the wait is the time to drain the backlog.
template <class Wait>
void BM_DrainBacklogWhileWaiting(benchmark::State& state) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = backlogProc;
  windowClass.lpszClassName = "Backlog";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "Backlog", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                nullptr, nullptr, nullptr);
  uint16_t port = 0;
  int listener = listenOnLoopback(&port);
  double wall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto wait = std::make_unique<Wait>();
    wait->connect(port);
    gAnswerSocket = ::accept(listener, nullptr, nullptr);
    gDispatched = 0;
    for (int i = 0; i < kBacklog; ++i) PostMessageW(window, WM_USER, 0, 0);
    std::string line;
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    wait->receive(line);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (gDispatched != kBacklog) state.SkipWithError("backlog not drained");
    ::close(gAnswerSocket);
    wait.reset();
    state.ResumeTiming();
  }
  ::close(listener);
  DestroyWindow(window);
  state.counters["messages_per_s"] = static_cast<double>(state.iterations() * kBacklog) / wall;
}
BENCHMARK_TEMPLATE(BM_DrainBacklogWhileWaiting, EventWait)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_DrainBacklogWhileWaiting, PollingWait)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
