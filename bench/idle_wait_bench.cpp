// The wait for a reply: the CPU time the waiting loop uses per second of waiting, the cost of one
// readiness test on a quiet socket, and how fast a backlog of posted messages is drained meanwhile.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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
