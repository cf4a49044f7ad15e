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
// The first command of a host against its later ones (BM_FirstCommand): rounds of one host running
// three commands of 100,000 shapes.
//
// One command as a user meets it (BM_FreshCommand): a host that has just started runs one command
// against a 16 MB reply, interleaved with a process that does nothing but read the same bytes and
// parse them with expat; the host's receive and decode against expat's XML_Parse alone, the
// command against expat's whole process, and the command's peak memory against the reply: the
// host's whole peak resident size, and that less the peak of the same host answered with one shape.
// BM_HostilePeak does the same for replies built to make the plug-in hold much: floods of tiny
// elements, deep nesting, huge shapes.
//
// Usage: e2e_bench [benchmark flags]; the host, the module and the peer are taken from the folder
// of this executable.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <malloc.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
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

#include "HostPlatform.h"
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
// The reply of BM_FreshCommand, and its rounds (each a fresh host and a fresh expat process).
constexpr size_t kFreshReplyBytes = 16000000;
constexpr int kFreshRounds = 7;
// The sizes of the hostile replies.
const size_t kHostileMiB[] = {16, 64};
// For a child that keeps the memory it frees (see keepFreedMemory).
const char* const kKeepMemory =
    "GLIBC_TUNABLES=glibc.malloc.trim_threshold=4294967295:glibc.malloc.mmap_threshold=33554432";

using hostplatform::executableDirectory;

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

Child spawn(const std::vector<std::string>& args, bool readOutput, bool keepMemory,
            const std::string& errorFile = "") {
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
  if (!errorFile.empty())
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

// Its exit status; `usage` receives what the child used (its peak resident size among it).
int waitFor(Child& child, rusage* usage = nullptr) {
  int status = 0;
  rusage ignored{};
  if (child.pid > 0 &&
      wait4(child.pid, &status, 0, usage != nullptr ? usage : &ignored) != child.pid)
    status = -1;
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
    for (const char* file : {"reply.xml", "timings.tsv", "one.xml", "stderr.txt", "peak.txt"})
      std::remove(path(file).c_str());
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

// ---- One command in a fresh host
// -----------------------------------------------------------------

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// --measure FILE COMMAND...: runs COMMAND as a child and writes its peak resident size, in KiB,
// to FILE. A process keeps the largest resident size it ever had across exec, and a child spawned
// from this benchmark starts as a copy of it, replies and all: the command's own peak is only seen
// from a small parent such as this one, freshly started.
int measure(const char* file, char** command) {
  const pid_t pid = fork();
  if (pid == 0) {
    execv(command[0], command);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 126;
  std::ofstream(file) << usage.ru_maxrss << "\n";
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

// --stream-once FILE: reads the reply in FILE as the session does, piece by piece as the transport
// hands it on (the reply is never held whole), and prints whether it was accepted.
int streamOnce(const char* path) {
  constexpr size_t kPiece = 256 * 1024;  // the transport's look at what has arrived
  std::ifstream in(path, std::ios::binary);
  std::unique_ptr<char[]> piece(new char[kPiece]);
  zek::ClientCom client;
  zek::ReplyStream stream(client.budget);
  while (in.read(piece.get(), kPiece) || in.gcount() > 0)
    stream.feed(piece.get(), static_cast<size_t>(in.gcount()));
  std::fflush(stderr);
  const bool accepted = client.takeReply(stream);
  std::printf("%d\n", accepted ? 1 : 0);
  return 0;
}

// The peak that --measure wrote, in bytes.
double measuredPeak(const std::string& file) {
  std::ifstream in(file);
  double kib = 0;
  in >> kib;
  return 1024.0 * kib;
}

// One fresh host, one command against `replyFile`: its timings, its whole run and its peak.
struct FreshRun {
  Timings timings;
  double wallSeconds = 0;
  double peak = 0;
  bool refused = false;  // the plug-in logged a refusal
};

bool runFreshHost(const Scratch& scratch, const std::string& replyFile, FreshRun& run) {
  const std::string dir = executableDirectory();
  Child peer = spawn({dir + "dravpeer", "--port", std::to_string(kDravPort), "--reply", replyFile},
                     true, false);
  char listening[32];
  bool ok = peer.pid > 0 && std::fgets(listening, sizeof listening, peer.output) != nullptr;
  if (ok) {
    const auto start = std::chrono::steady_clock::now();
    Child host =
        spawn({dir + "e2e_bench", "--measure", scratch.path("peak.txt"), dir + "vorpin-host",
               "--plugin", dir + "vorpin.aip", "--timings", scratch.path("timings.tsv")},
              false, false, scratch.path("stderr.txt"));
    ok = host.pid > 0 && waitFor(host) == 0;
    run.wallSeconds = secondsSince(start);
    run.peak = measuredPeak(scratch.path("peak.txt"));
  }
  ok = waitFor(peer) == 0 && ok;
  std::ifstream log(scratch.path("stderr.txt"));
  std::stringstream text;
  text << log.rdbuf();
  run.refused = text.str().find("zekClientCom") != std::string::npos;
  return ok && readTimings(scratch.path("timings.tsv"), run.timings);
}

// --expat-once FILE: reads FILE and parses it once with expat, printing the parse's seconds.
int expatOnce(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string reply(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(&reply[0], static_cast<std::streamsize>(reply.size()));
  const auto start = std::chrono::steady_clock::now();
  XML_Parser parser = XML_ParserCreate(nullptr);
  long elements = 0;
  XML_SetUserData(parser, &elements);
  XML_SetElementHandler(
      parser, [](void* data, const XML_Char*, const XML_Char**) { ++*static_cast<long*>(data); },
      [](void*, const XML_Char*) {});
  const bool ok = XML_Parse(parser, reply.data(), static_cast<int>(reply.size()), 1) != 0;
  XML_ParserFree(parser);
  std::printf("%.6f %ld\n", secondsSince(start), elements);
  return ok ? 0 : 1;
}

// expat's parse in a fresh process: the parse's seconds, the whole process and its peak.
bool runExpatOnce(const Scratch& scratch, const std::string& replyFile, double& parseSeconds,
                  double& wallSeconds, double& peak) {
  const std::string self = executableDirectory() + "e2e_bench";
  const auto start = std::chrono::steady_clock::now();
  Child child = spawn(
      {self, "--measure", scratch.path("peak.txt"), self, "--expat-once", replyFile}, true, false);
  long elements = 0;
  const bool read =
      child.pid > 0 && std::fscanf(child.output, "%lf %ld", &parseSeconds, &elements) == 2;
  const bool ok = waitFor(child) == 0 && read;
  wallSeconds = secondsSince(start);
  peak = measuredPeak(scratch.path("peak.txt"));
  return ok;
}

void setRange(benchmark::State& state, const std::string& name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  state.counters[name] = median(values);
  state.counters[name + "_min"] = values.front();
  state.counters[name + "_max"] = values.back();
}

// Each iteration is one round: a fresh host answered with one shape (the baseline of its memory),
// a fresh host answered with the reply, and expat's process on the same bytes.
void BM_FreshCommand(benchmark::State& state, size_t replyBytes) {
  const std::string reply = bench::replyOfSize(replyBytes);
  Scratch scratch(reply);
  if (!scratch.ok() || !writeFile(scratch.path("one.xml"), replyFor(1))) {
    state.SkipWithError("no scratch folder");
    return;
  }
  std::vector<double> receiveDecode, total, expatParse, expatWall, hostWall, ratioDecode,
      ratioCommand, ratioProcess, peakRatio, peakMB, expatPeakMB, hostPeakMB, hostPeakRatio,
      basePeakMB;
  for (auto _ : state) {
    FreshRun base, run;
    double parse = 0, wall = 0, expatPeak = 0;
    if (!runFreshHost(scratch, scratch.path("one.xml"), base) ||
        !runFreshHost(scratch, scratch.path("reply.xml"), run) || run.refused ||
        !runExpatOnce(scratch, scratch.path("reply.xml"), parse, wall, expatPeak)) {
      state.SkipWithError("a process failed");
      return;
    }
    const double rd = run.timings["receive"].front() + run.timings["decode"].front();
    const double command = run.timings["total"].front();
    state.SetIterationTime(command);
    receiveDecode.push_back(1e3 * rd);
    total.push_back(1e3 * command);
    expatParse.push_back(1e3 * parse);
    expatWall.push_back(1e3 * wall);
    hostWall.push_back(1e3 * run.wallSeconds);
    ratioDecode.push_back(rd / parse);
    ratioCommand.push_back(command / wall);
    ratioProcess.push_back(run.wallSeconds / wall);
    const double held = run.peak - base.peak;
    peakMB.push_back(held / 1e6);
    peakRatio.push_back(held / static_cast<double>(reply.size()));
    hostPeakMB.push_back(run.peak / 1e6);
    hostPeakRatio.push_back(run.peak / static_cast<double>(reply.size()));
    basePeakMB.push_back(base.peak / 1e6);
    expatPeakMB.push_back(expatPeak / 1e6);
  }
  setRange(state, "host_peak_MB", hostPeakMB);
  setRange(state, "host_peak_per_reply", hostPeakRatio);
  setRange(state, "one_shape_host_peak_MB", basePeakMB);
  setRange(state, "expat_process_peak_MB", expatPeakMB);
  setRange(state, "receive_decode_ms", receiveDecode);
  setRange(state, "expat_parse_ms", expatParse);
  setRange(state, "receive_decode_per_expat_parse", ratioDecode);
  setRange(state, "command_ms", total);
  setRange(state, "expat_process_ms", expatWall);
  setRange(state, "command_per_expat_process", ratioCommand);
  setRange(state, "host_process_ms", hostWall);
  setRange(state, "host_process_per_expat_process", ratioProcess);
  setRange(state, "peak_MB", peakMB);
  setRange(state, "peak_per_reply", peakRatio);
  state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
}

// The first command of a host against its later ones at `shapes` shapes: each round is one host
// (freed memory kept, as for BM_EndToEnd) running kFirstRoundCommands commands; the first one's
// total over the median of the others, within the round.
constexpr int kFirstRoundCommands = 3;
constexpr int kFirstRounds = 7;

void BM_FirstCommand(benchmark::State& state, size_t shapes) {
  Scratch scratch(replyFor(shapes));
  std::vector<double> first, later, ratio;
  for (auto _ : state) {
    Timings timings;
    if (!scratch.ok() || !runHost(scratch, kFirstRoundCommands, true, timings)) {
      state.SkipWithError("the host, the peer or the timings failed");
      return;
    }
    const std::vector<double>& totals = timings["total"];
    const double rest = median(afterFirst(totals));
    state.SetIterationTime(totals.front());
    first.push_back(1e3 * totals.front());
    later.push_back(1e3 * rest);
    ratio.push_back(totals.front() / rest);
  }
  setRange(state, "first_ms", first);
  setRange(state, "later_ms", later);
  setRange(state, "first_per_later", ratio);
  state.counters["shapes"] = static_cast<double>(shapes);
}

// Replies built to make a reader hold much, `bytes` long or a little more.
std::string hostileReply(const std::string& kind, size_t bytes) {
  std::string head, piece, tail;
  if (kind == "tiny_elements") {
    head = "<drav><shape>", piece = "<a/>", tail = "</shape></drav>";
  } else if (kind == "deep_nesting") {
    piece = "<a>";
  } else if (kind == "empty_shapes") {
    head = "<drav>", piece = "<shape></shape>", tail = "</drav>";
  } else if (kind == "bare_control_points") {
    head = "<drav><shape><open_free_curve><bezier_curve>", piece = "<control_point/>",
    tail = "</bezier_curve></open_free_curve></shape></drav>";
  } else if (kind == "huge_shape") {
    head = "<drav><shape><open_free_curve><bezier_curve>",
    piece = "<control_point x=\"1.5\" y=\"2\" z=\"0\"/>",
    tail = "</bezier_curve></open_free_curve></shape></drav>";
  } else if (kind == "attributes") {
    head = "<drav><a", piece = " x", tail = "/></drav>";
  } else {  // a radius's text, all of it kept
    head = "<drav><shape><circle><radius>", piece = "1", tail = "</radius></circle></shape></drav>";
  }
  std::string reply = head;
  reply.reserve(bytes + piece.size() + tail.size());
  while (reply.size() + tail.size() < bytes) reply += piece;
  return reply + tail;
}

const char* const kHostileKinds[] = {"tiny_elements",       "deep_nesting", "empty_shapes",
                                     "bare_control_points", "huge_shape",   "attributes",
                                     "radius_text"};

// One fresh host per iteration against the hostile reply, after one against a single shape.
void BM_HostilePeak(benchmark::State& state, std::string kind, size_t bytes) {
  const std::string reply = hostileReply(kind, bytes);
  Scratch scratch(reply);
  if (!scratch.ok() || !writeFile(scratch.path("one.xml"), replyFor(1))) {
    state.SkipWithError("no scratch folder");
    return;
  }
  std::vector<double> peakMB, peakRatio, readingMB, readingRatio;
  bool refused = false;
  const std::string self = executableDirectory() + "e2e_bench";
  // The plug-in's reading alone, in a process of its own: what the reply makes the plug-in hold,
  // without the host's document that the drawing then fills.
  auto readingPeak = [&](const std::string& file, double& peak) {
    Child child = spawn({self, "--measure", scratch.path("peak.txt"), self, "--stream-once", file},
                        true, false, "/dev/null");
    const bool ok = child.pid > 0 && waitFor(child) == 0;
    peak = measuredPeak(scratch.path("peak.txt"));
    return ok;
  };
  for (auto _ : state) {
    FreshRun base, run;
    double readBase = 0, read = 0;
    if (!runFreshHost(scratch, scratch.path("one.xml"), base) ||
        !runFreshHost(scratch, scratch.path("reply.xml"), run) ||
        !readingPeak(scratch.path("one.xml"), readBase) ||
        !readingPeak(scratch.path("reply.xml"), read)) {
      state.SkipWithError("a process failed");
      return;
    }
    readingMB.push_back((read - readBase) / 1e6);
    readingRatio.push_back((read - readBase) / static_cast<double>(reply.size()));
    state.SetIterationTime(run.wallSeconds);  // a refused command builds nothing
    const double held = run.peak - base.peak;
    peakMB.push_back(held / 1e6);
    peakRatio.push_back(held / static_cast<double>(reply.size()));
    refused = run.refused;
  }
  setRange(state, "peak_MB", peakMB);
  setRange(state, "peak_per_reply", peakRatio);
  setRange(state, "reading_peak_MB", readingMB);
  setRange(state, "reading_peak_per_reply", readingRatio);
  state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
  state.counters["refused"] = refused ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--decode-once") return decodeOnce(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--expat-once") return expatOnce(argv[2]);
  if (argc >= 4 && std::string(argv[1]) == "--measure") return measure(argv[2], argv + 3);
  if (argc == 3 && std::string(argv[1]) == "--stream-once") return streamOnce(argv[2]);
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
  benchmark::RegisterBenchmark("BM_FirstCommand/100000", BM_FirstCommand, size_t{100000})
      ->Iterations(kFirstRounds)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_FreshCommand/16MB", BM_FreshCommand, kFreshReplyBytes)
      ->Iterations(kFreshRounds)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  for (const char* kind : kHostileKinds) {
    for (size_t mib : kHostileMiB) {
      benchmark::RegisterBenchmark(
          ("BM_HostilePeak/" + std::string(kind) + "/" + std::to_string(mib) + "MiB").c_str(),
          BM_HostilePeak, std::string(kind), mib << 20)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("BM_FirstTouch", BM_FirstTouch)
      ->Iterations(4)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
