// Receiving one 16 MB line over loopback: BaseCom::receiveLine (peek, then consume up to the line
// feed) against plain 64 KiB reads of the same stream, in one run.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "zekBaseCom.h"

namespace {

constexpr size_t kStreamBytes = 16u << 20;  // the line feed included
constexpr size_t kPlainReadBytes = 64 * 1024;
constexpr const char* kLoopback = "127.0.0.1";

// Serves every connection with the same stream, then closes it, until the process ends.
class Sender {
 public:
  Sender() : stream_(kStreamBytes - 1, 'x') {
    stream_ += '\n';
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~Sender() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 10) != 1) continue;
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      size_t sent = 0;
      while (sent < stream_.size()) {
        ssize_t n = ::send(connection, stream_.data() + sent, stream_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(connection);
    }
  }

  std::string stream_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Sender& sender() {
  static Sender instance;
  return instance;
}

// The line's string is reused, as the plain reads reuse their buffer: this compares the ways of
// reading, not the cost of fresh memory.
void BM_ReceiveLine(benchmark::State& state) {
  uint16_t port = sender().port();
  std::string line;
  for (auto _ : state) {
    BaseCom com;
    if (!com.connectTo(port, kLoopback)) state.SkipWithError("no connection");
    line.clear();
    com.receiveLine(line);
    if (line.size() != kStreamBytes - 1) state.SkipWithError("short line");
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(BM_ReceiveLine)->Unit(benchmark::kMillisecond)->UseRealTime();

int connectPlain(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr(kLoopback);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The yardstick: 64 KiB reads into one buffer until the stream ends, nothing kept.
void BM_PlainReads64KiB(benchmark::State& state) {
  uint16_t port = sender().port();
  std::string buffer(kPlainReadBytes, '\0');
  for (auto _ : state) {
    int fd = connectPlain(port);
    if (fd < 0) state.SkipWithError("no connection");
    size_t total = 0;
    for (;;) {
      ssize_t n = ::recv(fd, &buffer[0], buffer.size(), 0);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    ::close(fd);
    if (total != kStreamBytes) state.SkipWithError("short stream");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(BM_PlainReads64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
