// One "Start DRAV" from end to end: vorpin-host sends "AI Go" to the real module, which talks to
// dravpeer over loopback; the peer answers at once with a generated reply of 1, 100, 10,000 or
// 100,000 shapes. The host times each stage of each command (--timings) and this program reports
// the median of every stage, the page faults taken in it and the time per shape. The decode of the
// same reply alone is measured beside it as the yardstick of the end-to-end goal: in this process
// on memory it already holds, and as the first thing a fresh process does.
//
// On a virtual machine the first write to a page of fresh memory is dear (BM_FirstTouch), so how
// much memory the allocator happens to hand back between commands can outweigh everything else.
// The host therefore runs with freed memory kept: its first command finds every page fresh, the
// later ones find the memory of those before. A second host with the allocator as it comes gives
// the totals under the allocator's own choices.
//
// The plug-in always connects to port 4910, which other programs on this machine may be using:
// when it may, this program moves into a network namespace of its own, with a loopback of its
// own, before it starts the peer and the host.
//
// Usage: e2e_bench [benchmark flags]; the host, the module and the peer are taken from the folder
// of this executable.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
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

// Reply sizes, in shapes, and how many commands are timed for each after the first (one host
// process runs them one after the other, as a user would choose the command again).
struct Size {
  size_t shapes;
  int commands;
};
const Size kSizes[] = {{1, 15}, {100, 15}, {10000, 5}, {100000, 5}};
constexpr int kDravPort = 4910;
// For a child that keeps the memory it frees (see keepFreedMemory).
const char* const kKeepMemory =
    "GLIBC_TUNABLES=glibc.malloc.trim_threshold=4294967295:glibc.malloc.mmap_threshold=33554432";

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

Child spawn(const std::vector<std::string>& args, bool readOutput, bool keepMemory) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  if (keepMemory) env.push_back(const_cast<char*>(kKeepMemory));
  env.push_back(nullptr);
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
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0)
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

// Freed memory stays with the process (malloc neither trims its heap nor maps blocks of its own
// below this size): the commands after the first then run on memory the process already holds,
// whatever the allocator would otherwise have handed back, as the decode benchmarks do.
constexpr int kLargestHeapBlock = 32 << 20;

void keepFreedMemory() {
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

// A scratch folder holding one reply, removed with everything in it.
class Scratch {
 public:
  explicit Scratch(const std::string& reply) {
    char name[] = "/tmp/vorpin-e2e-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    dir_ = name;
    ok_ = writeFile(path("reply.xml"), reply);
  }
  ~Scratch() {
    for (const char* file : {"reply.xml", "timings.tsv"}) std::remove(path(file).c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  bool ok() const { return ok_; }
  std::string path(const char* file) const { return dir_ + "/" + file; }

 private:
  std::string dir_;
  bool ok_ = false;
};

// One host process running `commands` commands against one peer; false when either failed.
bool runHost(const Scratch& scratch, int commands, bool keepMemory, Timings& timings) {
  const std::string dir = executableDirectory();
  Child peer = spawn({dir + "dravpeer", "--port", std::to_string(kDravPort), "--reply",
                      scratch.path("reply.xml"), "--count", std::to_string(commands)},
                     true, false);
  // The peer's first line says it listens.
  char listening[32];
  bool ok = peer.pid > 0 && std::fgets(listening, sizeof listening, peer.output) != nullptr;
  if (ok) {
    Child host = spawn({dir + "vorpin-host", "--plugin", dir + "vorpin.aip", "--go",
                        std::to_string(commands), "--timings", scratch.path("timings.tsv")},
                       false, keepMemory);
    ok = host.pid > 0 && waitFor(host) == 0;
  }
  ok = waitFor(peer) == 0 && ok;
  return ok && readTimings(scratch.path("timings.tsv"), timings) &&
         timings["total"].size() == size_t(commands);
}

// The first of a process's commands finds every page fresh; the rest find the memory of the ones
// before.
std::vector<double> afterFirst(const std::vector<double>& values) {
  return std::vector<double>(values.begin() + (values.empty() ? 0 : 1), values.end());
}

// One host with freed memory kept runs a first command and then `commands` more; their medians
// are the stages reported, each later command one iteration. A second host, with the allocator
// as it comes, gives the same totals under the allocator's own choices.
void BM_EndToEnd(benchmark::State& state, size_t shapes, int commands) {
  const std::string& reply = replyFor(shapes);
  Scratch scratch(reply);
  Timings kept, plain;
  if (!scratch.ok() || !runHost(scratch, commands + 1, true, kept) ||
      !runHost(scratch, commands + 1, false, plain)) {
    state.SkipWithError("the host, the peer or the timings failed");
    return;
  }
  const std::vector<double> totals = afterFirst(kept["total"]);
  size_t command = 0;
  for (auto _ : state) state.SetIterationTime(totals[command++ % totals.size()]);

  for (const char* stage : kStages) {
    state.counters[std::string(stage) + "_ms"] = 1e3 * median(afterFirst(kept[stage]));
    state.counters[std::string(stage) + "_faults"] =
        median(afterFirst(kept[std::string(stage) + "_faults"]));
  }
  state.counters["first_total_ms"] = 1e3 * kept["total"].front();
  state.counters["first_total_faults"] = kept["total_faults"].front();
  state.counters["plain_total_ms"] = 1e3 * median(afterFirst(plain["total"]));
  state.counters["plain_first_total_ms"] = 1e3 * plain["total"].front();
  state.counters["plain_total_faults"] = median(afterFirst(plain["total_faults"]));
  state.counters["shapes"] = static_cast<double>(shapes);
  state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
  state.counters["us_per_shape"] = 1e6 * median(totals) / static_cast<double>(shapes);
}

// The yardstick: parse, validate and read the same reply in this process (freed memory kept),
// into a fresh session client each time whose strokes are released afterwards, untimed, as after
// a command. One decode first, untimed, so that every timed one finds the memory of another.
void BM_DecodeAlone(benchmark::State& state, size_t shapes) {
  const std::string& reply = replyFor(shapes);
  auto decode = [&] {
    auto client = std::make_unique<zek::ClientCom>();
    if (!client->decodeReply(reply)) state.SkipWithError("reply refused");
    benchmark::DoNotOptimize(client->strokes.size());
    return client;
  };
  decode();
  const long faultsBefore = pageFaults();
  for (auto _ : state) {
    auto client = decode();
    state.PauseTiming();
    client.reset();
    state.ResumeTiming();
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(pageFaults() - faultsBefore),
                                                benchmark::Counter::kAvgIterations);
  state.counters["shapes"] = static_cast<double>(shapes);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply.size()));
}

// The same decode as the first thing a fresh process does, every page fresh: the yardstick of a
// host's first command. Each iteration is one such process (this program, --decode-once).
void BM_DecodeFresh(benchmark::State& state, size_t shapes) {
  Scratch scratch(replyFor(shapes));
  std::vector<double> seconds;
  for (auto _ : state) {
    Child child =
        spawn({executableDirectory() + "e2e_bench", "--decode-once", scratch.path("reply.xml")},
              true, false);
    double s = 0;
    if (child.pid <= 0 || std::fscanf(child.output, "%lf", &s) != 1 || waitFor(child) != 0) {
      state.SkipWithError("the decoding process failed");
      break;
    }
    state.SetIterationTime(s);
    seconds.push_back(s);
  }
  state.counters["median_ms"] = 1e3 * median(seconds);
  state.counters["shapes"] = static_cast<double>(shapes);
}

// --decode-once FILE: decodes the reply in FILE once and prints the seconds it took.
int decodeOnce(const char* path) {
  keepFreedMemory();
  // Read in one piece into a string of its final size, so that no freed buffer is left for the
  // decode to reuse.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string reply(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(&reply[0], static_cast<std::streamsize>(reply.size()));
  zek::ClientCom client;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = client.decodeReply(reply);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f\n", seconds);
  return ok ? 0 : 1;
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
  if (argc == 3 && std::string(argv[1]) == "--decode-once") return decodeOnce(argv[2]);
  benchmark::Initialize(&argc, argv);
  keepFreedMemory();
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
    benchmark::RegisterBenchmark(("BM_DecodeFresh/" + n).c_str(), BM_DecodeFresh, size.shapes)
        ->Iterations(size.commands)
        ->UseManualTime()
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
