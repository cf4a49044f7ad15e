// One "Start DRAV" from end to end: vorpin-host sends "AI Go" to the real module, which talks to
// dravpeer over loopback; the peer answers at once with a generated reply of 1, 100, 10,000 or
// 100,000 shapes. The host times each stage of each command (--timings) and this program reports
// the median of every stage, the page faults taken in it and the time per shape. The decode of the
// same reply alone, in this process, is measured beside it as the yardstick of the end-to-end
// goal.
//
// The plug-in always connects to port 4910, which other programs on this machine may be using:
// when it may, this program moves into a network namespace of its own, with a loopback of its
// own, before it starts the peer and the host.
//
// Usage: e2e_bench [benchmark flags]; the host, the module and the peer are taken from the folder
// of this executable.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ReplyGenerator.h"
#include "zekClientCom.h"

extern char** environ;

namespace {

// Reply sizes, in shapes, and how many commands are timed for each (one host process runs them
// one after the other, as a user would choose the command again).
struct Size {
  size_t shapes;
  int commands;
};
const Size kSizes[] = {{1, 15}, {100, 15}, {10000, 5}, {100000, 3}};
constexpr int kDravPort = 4910;

std::string executableDirectory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

long pageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// A loopback of our own, so that port 4910 is ours whatever else runs on the machine. False when
// the system does not allow it; the shared loopback is used then.
bool privateLoopback() {
  if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

// A child process; its standard output is readable from `output` when asked for.
struct Child {
  pid_t pid = -1;
  FILE* output = nullptr;
};

Child spawn(const std::vector<std::string>& args, bool readOutput) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeEnds[2] = {-1, -1};
  if (readOutput) {
    if (pipe(pipeEnds) != 0) return {};
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  }
  Child child;
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (readOutput) {
    close(pipeEnds[1]);
    child.output = fdopen(pipeEnds[0], "r");
  }
  return child;
}

int waitFor(Child& child) {
  int status = 0;
  if (child.pid > 0 && waitpid(child.pid, &status, 0) != child.pid) status = -1;
  if (child.output != nullptr) std::fclose(child.output);
  child = Child();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The columns of the host's timings file, by name, one value per command.
using Timings = std::map<std::string, std::vector<double>>;

bool readTimings(const std::string& path, Timings& timings) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> names;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string field;
    if (names.empty()) {
      while (std::getline(fields, field, '\t')) names.push_back(field);
      continue;
    }
    for (const std::string& name : names) {
      if (!std::getline(fields, field, '\t')) return false;
      timings[name].push_back(std::strtod(field.c_str(), nullptr));
    }
  }
  return !names.empty() && !timings.empty();
}

double median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

const std::string& replyFor(size_t shapes) {
  static std::map<size_t, std::string> replies;
  auto it = replies.find(shapes);
  if (it == replies.end()) it = replies.emplace(shapes, bench::replyOfShapes(shapes)).first;
  return it->second;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

const char* const kStages[] = {"describe", "compose_send", "wait",  "receive",
                               "decode",   "build",        "total", "release"};

// Runs `commands` commands in one host against one peer serving the reply of `shapes` shapes, and
// reports every command's total as one iteration.
void BM_EndToEnd(benchmark::State& state, size_t shapes, int commands) {
  const std::string dir = executableDirectory();
  const std::string& reply = replyFor(shapes);
  char scratch[] = "/tmp/vorpin-e2e-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string replyFile = std::string(scratch) + "/reply.xml";
  const std::string timingsFile = std::string(scratch) + "/timings.tsv";
  Timings timings;
  bool ok = writeFile(replyFile, reply);
  if (ok) {
    Child peer = spawn({dir + "dravpeer", "--port", std::to_string(kDravPort), "--reply", replyFile,
                        "--count", std::to_string(commands)},
                       true);
    // The peer's first line says it listens.
    char listening[32];
    ok = peer.pid > 0 && std::fgets(listening, sizeof listening, peer.output) != nullptr;
    if (ok) {
      Child host = spawn({dir + "vorpin-host", "--plugin", dir + "vorpin.aip", "--go",
                          std::to_string(commands), "--timings", timingsFile},
                         false);
      ok = host.pid > 0 && waitFor(host) == 0;
    }
    ok = waitFor(peer) == 0 && ok;
    ok = ok && readTimings(timingsFile, timings) && timings["total"].size() == size_t(commands);
  }
  std::remove(replyFile.c_str());
  std::remove(timingsFile.c_str());
  rmdir(scratch);
  if (!ok) {
    state.SkipWithError("the host, the peer or the timings failed");
    return;
  }

  size_t command = 0;
  for (auto _ : state) state.SetIterationTime(timings["total"][command++ % size_t(commands)]);

  for (const char* stage : kStages) {
    state.counters[std::string(stage) + "_ms"] = 1e3 * median(timings[stage]);
    state.counters[std::string(stage) + "_faults"] =
        median(timings[std::string(stage) + "_faults"]);
  }
  state.counters["shapes"] = static_cast<double>(shapes);
  state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
  state.counters["first_total_ms"] = 1e3 * timings["total"].front();
  state.counters["us_per_shape"] = 1e6 * median(timings["total"]) / static_cast<double>(shapes);
}

// The yardstick: parse, validate and read the same reply in this process, into a fresh session
// client each time whose strokes are released afterwards (untimed), as the command does: memory
// is handed back and taken again between decodes, as between commands.
void BM_DecodeAlone(benchmark::State& state, size_t shapes) {
  const std::string& reply = replyFor(shapes);
  const long faultsBefore = pageFaults();
  for (auto _ : state) {
    auto client = std::make_unique<zek::ClientCom>();
    if (!client->decodeReply(reply)) state.SkipWithError("reply refused");
    benchmark::DoNotOptimize(client->strokes.size());
    state.PauseTiming();
    client.reset();
    state.ResumeTiming();
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(pageFaults() - faultsBefore),
                                                benchmark::Counter::kAvgIterations);
  state.counters["shapes"] = static_cast<double>(shapes);
  state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply.size()));
}

// The same decode on warm memory: one client decodes again and again, so the memory of one decode
// stays with the process for the next (the decode benchmark's condition).
void BM_DecodeWarm(benchmark::State& state, size_t shapes) {
  const std::string& reply = replyFor(shapes);
  zek::ClientCom client;
  if (!client.decodeReply(reply)) state.SkipWithError("reply refused");
  const long faultsBefore = pageFaults();
  for (auto _ : state) {
    if (!client.decodeReply(reply)) state.SkipWithError("reply refused");
    benchmark::DoNotOptimize(client.strokes.size());
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(pageFaults() - faultsBefore),
                                                benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply.size()));
}

// What a page of fresh memory costs on this machine the first time it is written: every stage
// that takes new memory pays this per page (the faults counted above).
void BM_FirstTouch(benchmark::State& state) {
  constexpr size_t kBytes = size_t{64} << 20;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (auto _ : state) {
    void* block = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
      state.SkipWithError("no memory");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < kBytes; at += page) static_cast<volatile char*>(block)[at] = 1;
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    munmap(block, kBytes);
  }
  state.counters["pages"] = static_cast<double>(kBytes / page);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!privateLoopback())
    std::fprintf(stderr, "e2e_bench: no network namespace of our own; using the shared loopback\n");

  for (const Size& size : kSizes) {
    const std::string n = std::to_string(size.shapes);
    benchmark::RegisterBenchmark(("BM_EndToEnd/" + n).c_str(), BM_EndToEnd, size.shapes,
                                 size.commands)
        ->Iterations(size.commands)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_DecodeAlone/" + n).c_str(), BM_DecodeAlone, size.shapes)
        ->Iterations(size.commands)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_DecodeWarm/" + n).c_str(), BM_DecodeWarm, size.shapes)
        ->Iterations(size.commands)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_FirstTouch", BM_FirstTouch)
      ->Iterations(4)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
