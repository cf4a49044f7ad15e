// The wait for a reply: the CPU time the waiting loop uses per second of waiting, the cost of one
// readiness test on a quiet socket, how long a message posted during the wait waits to be
// dispatched, and how fast a backlog of posted messages is drained meanwhile.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zekBaseCom.h"

namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr auto kQuietWait = std::chrono::milliseconds(250);
constexpr int kBacklog = 1000;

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

// The peer sketches for kQuietWait, then answers with an empty line; the client waits meanwhile
// with an empty message queue.
void BM_IdleWaitCpu(benchmark::State& state) {
  uint16_t port = 0;
  int listener = listenOnLoopback(&port);
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    std::thread peer([listener] {
      int connection = ::accept(listener, nullptr, nullptr);
      std::this_thread::sleep_for(kQuietWait);
      ::send(connection, "\n", 1, MSG_NOSIGNAL);
      ::close(connection);
    });
    BaseCom com;
    com.connectTo(port, kLoopback);
    std::string line;
    auto start = std::chrono::steady_clock::now();
    double cpuStart = threadCpuSeconds();
    com.receiveLine(line);
    cpu += threadCpuSeconds() - cpuStart;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peer.join();
  }
  ::close(listener);
  state.counters["cpu_ms_per_s_waiting"] = 1000 * cpu / wall;
}
BENCHMARK(BM_IdleWaitCpu)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// One readiness test on a connected socket with nothing to read: its 100 microseconds plus what
// the system adds, which sets how many tests (and so messages) the wait handles per second.
void BM_ReadinessTestOnQuietSocket(benchmark::State& state) {
  uint16_t port = 0;
  int listener = listenOnLoopback(&port);
  BaseCom com;
  com.connectTo(port, kLoopback);
  int connection = ::accept(listener, nullptr, nullptr);
  auto start = std::chrono::steady_clock::now();
  double cpuStart = threadCpuSeconds();
  for (auto _ : state) benchmark::DoNotOptimize(com.waitReadable());
  double cpu = threadCpuSeconds() - cpuStart;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(connection);
  ::close(listener);
  state.counters["tests_per_s"] = static_cast<double>(state.iterations()) / wall;
  state.counters["cpu_ms_per_s"] = 1000 * cpu / wall;
}
BENCHMARK(BM_ReadinessTestOnQuietSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
// every kPostInterval (the host's own timers and input arrive this way); each waits in the queue
// until the waiting loop's next look at it. Reported: the median, 99th percentile and longest
// delay from post to dispatch, in microseconds.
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
    BaseCom com;
    com.connectTo(port, kLoopback);
    std::string line;
    gWaitStart = nowNanos();
    gInWait = true;
    com.receiveLine(line);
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
BENCHMARK(BM_PostedMessageDelay)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

std::atomic<int> gDispatched{0};
int gAnswerSocket = -1;

// The host's window: when the last message of the backlog arrives, the peer answers.
LRESULT CALLBACK backlogProc(HWND, UINT message, WPARAM, LPARAM) {
  if (message == WM_USER && ++gDispatched == kBacklog) ::send(gAnswerSocket, "\n", 1, MSG_NOSIGNAL);
  return 0;
}

// kBacklog messages are queued when the wait begins; the reply comes once the last of them has
// been dispatched, so the time of the wait is the time to drain the backlog.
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
    BaseCom com;
    com.connectTo(port, kLoopback);
    gAnswerSocket = ::accept(listener, nullptr, nullptr);
    gDispatched = 0;
    for (int i = 0; i < kBacklog; ++i) PostMessageW(window, WM_USER, 0, 0);
    std::string line;
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    com.receiveLine(line);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (gDispatched != kBacklog) state.SkipWithError("backlog not drained");
    ::close(gAnswerSocket);
    state.ResumeTiming();
  }
  ::close(listener);
  DestroyWindow(window);
  state.counters["messages_per_s"] = static_cast<double>(state.iterations() * kBacklog) / wall;
}
BENCHMARK(BM_DrainBacklogWhileWaiting)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
