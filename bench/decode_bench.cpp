// Decoding replies of 1 MiB and 16 MiB: our whole decode (parse every byte, validate, read every
// shape into strokes) against expat's and pugixml's parse alone and against copying the bytes (the
// floor), over the same bytes in the same run, and the peak memory of the decode.
//
// Memory is counted by replacing the global operator new and delete in this program: the live
// total is the sum of malloc_usable_size over the blocks handed out (malloc's rounding included,
// its per-block header not), and the peak is the largest live total seen during one decode above
// the total before it (the reply itself is held before and so not counted). expat's allocations
// are counted the same way through its memory-handling suite. Counting runs once, before the
// timed benchmarks, which allocate without it.
//
// Usage: decode_bench [benchmark flags]; decode_bench --save-reply FILE writes the 16 MiB reply
// (for profiling) and stops.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReplyGenerator.h"
#include "tagparser.h"
#include "zekClientCom.h"
#include "zekNumber.h"

// ---- Counting allocations ----------------------------------------------------------------------

namespace {

// Counting is on only while memory is measured, so that the timed runs allocate as usual. Every
// block counted is released before counting stops, and nothing allocated before is released
// while it runs.
bool gCounting = false;
size_t gLive = 0;
size_t gPeak = 0;
// Blocks asked of the heap while counting, through operator new (the plug-in's containers) and
// malloc (the parser's blocks of their own are not seen: they go straight to malloc).
size_t gAllocations = 0;

void* counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  if (gCounting) {
    ++gAllocations;
    gLive += malloc_usable_size(p);
    if (gLive > gPeak) gPeak = gLive;
  }
  return p;
}

void uncounted(void* p) {
  if (gCounting && p != nullptr) gLive -= malloc_usable_size(p);
  std::free(p);
}

// Starts a measurement: the peak restarts from what is live now.
size_t startPeak() {
  gPeak = gLive;
  return gLive;
}

}  // namespace

void* operator new(size_t size) {
  return counted(std::malloc(size ? size : 1));
}
void* operator new[](size_t size) {
  return counted(std::malloc(size ? size : 1));
}
void operator delete(void* p) noexcept {
  uncounted(p);
}
void operator delete[](void* p) noexcept {
  uncounted(p);
}
void operator delete(void* p, size_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, size_t) noexcept {
  uncounted(p);
}

namespace {

void* expatMalloc(size_t size) {
  void* p = std::malloc(size);
  if (p != nullptr) {
    gLive += malloc_usable_size(p);
    if (gLive > gPeak) gPeak = gLive;
  }
  return p;
}

void* expatRealloc(void* p, size_t size) {
  const size_t before = p != nullptr ? malloc_usable_size(p) : 0;
  void* q = std::realloc(p, size);
  if (q != nullptr) {
    gLive += malloc_usable_size(q) - before;
    if (gLive > gPeak) gPeak = gLive;
  }
  return q;
}

void expatFree(void* p) {
  if (p != nullptr) gLive -= malloc_usable_size(p);
  std::free(p);
}

const XML_Memory_Handling_Suite kExpatMemory = {expatMalloc, expatRealloc, expatFree};

// ---- The replies ------------------------------------------------------------------------------

// The two sizes measured: a large drawing, and a very large one.
constexpr size_t kSmallReply = size_t{1} << 20;
constexpr size_t kLargeReply = size_t{16} << 20;

const std::string& reply(size_t bytes) {
  static std::map<size_t, std::string> replies;
  auto it = replies.find(bytes);
  if (it == replies.end()) it = replies.emplace(bytes, bench::replyOfSize(bytes)).first;
  return it->second;
}

// Peak memory and heap blocks of one decode and of expat's parse, counted before any benchmark has
// run.
struct MemoryFigures {
  size_t elements = 0, strokes = 0, points = 0, allocations = 0;
  size_t decodePeak = 0, strokesBytes = 0, parsePeak = 0, expatPeak = 0;
};
std::map<size_t, MemoryFigures> gMemory;

// ---- The benchmarks ---------------------------------------------------------------------------

void BM_OurDecode(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string& r = reply(size);
  zek::ClientCom client;
  for (auto _ : state) {
    if (!client.decodeReply(r)) state.SkipWithError("reply refused");
    benchmark::DoNotOptimize(client.strokes.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.size()));
  const MemoryFigures& m = gMemory[size];
  state.counters["allocations"] = static_cast<double>(m.allocations);
  state.counters["shapes"] = static_cast<double>(m.strokes);
  state.counters["control_points"] = static_cast<double>(m.points);
  state.counters["decode_peak_MB"] = static_cast<double>(m.decodePeak) / 1e6;
  state.counters["strokes_MB"] = static_cast<double>(m.strokesBytes) / 1e6;
}

// The parse alone (no handlers, every element given back as it closes), to show where the
// decode's time goes.
void BM_OurParseOnly(benchmark::State& state) {
  const std::string& r = reply(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    tagparser parser(tagevents{});
    parser.feed(r.data(), r.size());
    benchmark::DoNotOptimize(parser.isComplete());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.size()));
}

// The floor: every byte read once and written once, into a buffer that stays warm.
void BM_CopyBytes(benchmark::State& state) {
  const std::string& r = reply(static_cast<size_t>(state.range(0)));
  std::string copy(r.size(), '\0');
  for (auto _ : state) {
    std::memcpy(&copy[0], r.data(), r.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.size()));
}

void XMLCALL onStart(void* data, const XML_Char*, const XML_Char**) {
  ++*static_cast<size_t*>(data);
}
void XMLCALL onEnd(void*, const XML_Char*) {}

size_t expatParse(const std::string& r, const XML_Memory_Handling_Suite* memory) {
  XML_Parser parser = XML_ParserCreate_MM(nullptr, memory, nullptr);
  size_t elements = 0;
  XML_SetUserData(parser, &elements);
  XML_SetElementHandler(parser, onStart, onEnd);
  const bool ok = XML_Parse(parser, r.data(), static_cast<int>(r.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok ? elements : 0;
}

void BM_ExpatParse(benchmark::State& state) {
  const std::string& r = reply(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    if (expatParse(r, nullptr) == 0) state.SkipWithError("expat refused the reply");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.size()));
}

void BM_PugixmlParse(benchmark::State& state) {
  const std::string& r = reply(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_buffer(r.data(), r.size())) state.SkipWithError("pugixml refused the reply");
    benchmark::DoNotOptimize(doc.first_child());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.size()));
}

// Every attribute value and text of the large reply, read as numbers two ways.
std::vector<std::string> replyNumbers() {
  std::vector<std::string> numbers;
  const auto opened = [](void*, const tagrec&, bool& keepText) {
    keepText = true;
    return true;
  };
  const auto closed = [](void* out, const tagrec& e) {
    auto& numbers = *static_cast<std::vector<std::string>*>(out);
    for (const tagattr& at : e.attributes) numbers.emplace_back(at.value());
    if (!e.text.empty()) numbers.push_back(e.text.str());
    return true;
  };
  tagparser parser(tagevents{&numbers, opened, closed});
  const std::string& r = reply(kLargeReply);
  parser.feed(r.data(), r.size());
  return numbers;
}

void BM_ParseDoubleStream(benchmark::State& state) {
  const std::vector<std::string> numbers = replyNumbers();
  for (auto _ : state) {
    double sum = 0;
    for (const std::string& n : numbers) {
      std::istringstream in(n);
      double v = 0;
      in >> v;
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(numbers.size()));
}

void BM_ParseDoubleOurs(benchmark::State& state) {
  const std::vector<std::string> numbers = replyNumbers();
  for (auto _ : state) {
    double sum = 0;
    for (const std::string& n : numbers) sum += zek::readDouble(n);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(numbers.size()));
}

constexpr int kRepetitions = 5;

void replySizes(benchmark::internal::Benchmark* b) {
  b->Arg(static_cast<int64_t>(kSmallReply))->Arg(static_cast<int64_t>(kLargeReply));
  b->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
}

BENCHMARK(BM_OurDecode)->Apply(replySizes);
BENCHMARK(BM_ExpatParse)->Apply(replySizes);
BENCHMARK(BM_PugixmlParse)->Apply(replySizes);
BENCHMARK(BM_OurParseOnly)->Apply(replySizes);
BENCHMARK(BM_CopyBytes)->Apply(replySizes);
BENCHMARK(BM_ParseDoubleStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDoubleOurs)->Unit(benchmark::kMillisecond);

// Keeps the median time of every benchmark for the summary, by name with its argument.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      seconds[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

bool countMemory(const std::string& r, MemoryFigures& m) {
  gCounting = true;
  {
    zek::ClientCom client;
    const size_t base = startPeak();
    gAllocations = 0;
    if (!client.decodeReply(r)) return false;
    m.allocations = gAllocations;
    m.decodePeak = gPeak - base;
    m.strokesBytes = gLive - base;
    for (const zek::Stroke& s : client.strokes) {
      ++m.strokes;
      for (const zek::Primitive& p : s.primitives)
        if (const auto* curve = std::get_if<zek::FreeCurve>(&p))
          m.points += curve->controlPoints.size();
    }
  }
  {
    const size_t base = startPeak();
    tagparser parser(tagevents{});
    parser.feed(r.data(), r.size());
    m.parsePeak = gPeak - base;
  }
  const size_t expatBase = startPeak();
  m.elements = expatParse(r, &kExpatMemory);
  m.expatPeak = gPeak - expatBase;
  gCounting = false;
  return true;
}

}  // namespace

// Memory freed by one parse stays with the process for the next, whichever parser freed it: on
// a virtual machine the first write to a fresh page can cost more than parsing the bytes it holds,
// and how much memory the allocator happens to return between iterations would otherwise decide
// the figures.
constexpr int kLargestHeapBlock = 32 << 20;  // the most glibc lets us raise the threshold to

void keepFreedMemory() {
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  keepFreedMemory();
  // --save-reply FILE writes the large generated reply for profiling elsewhere and stops.
  if (argc == 3 && std::string(argv[1]) == "--save-reply") {
    const std::string& r = reply(kLargeReply);
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(r.data(), 1, r.size(), out) != r.size()) return 1;
    return std::fclose(out) == 0 ? 0 : 1;
  }

  std::map<size_t, MemoryFigures>& memory = gMemory;
  for (size_t size : {kSmallReply, kLargeReply}) {
    if (!countMemory(reply(size), memory[size])) {
      std::fprintf(stderr, "the generated reply was refused\n");
      return 1;
    }
  }

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::printf("\ncores: %u\n", std::thread::hardware_concurrency());
  for (const auto& [size, m] : memory) {
    const std::string& r = reply(size);
    const double mb = double(r.size()) / 1e6;
    const auto rate = [&](const char* name) {
      const auto it = collector.seconds.find(std::string(name) + "/" + std::to_string(size));
      return it == collector.seconds.end() ? 0.0 : mb / it->second;
    };
    const double ours = rate("BM_OurDecode"), expat = rate("BM_ExpatParse");
    std::printf("\nreply: %.2f MB, %zu elements, %zu shapes, %zu free-curve control points\n", mb,
                m.elements, m.strokes, m.points);
    std::printf("heap blocks asked for by one decode: %zu (%.2f a shape)\n", m.allocations,
                double(m.allocations) / double(m.strokes));
    std::printf("our full decode: %.0f MB/s; parse only: %.0f MB/s; copying the bytes: %.0f MB/s\n",
                ours, rate("BM_OurParseOnly"), rate("BM_CopyBytes"));
    std::printf("expat parse: %.0f MB/s; pugixml DOM parse: %.0f MB/s\n", expat,
                rate("BM_PugixmlParse"));
    std::printf("decode / expat speed: %.2fx (goal >= 1.5x)\n", expat > 0 ? ours / expat : 0.0);
    std::printf(
        "decode peak memory: %.1f MB = %.2fx the reply (goal <= 4x); strokes kept: %.1f MB"
        " = %.2fx\n",
        m.decodePeak / 1e6, double(m.decodePeak) / double(r.size()), m.strokesBytes / 1e6,
        double(m.strokesBytes) / double(r.size()));
    std::printf("the parse alone, peak: %.1f MB = %.2fx\n", m.parsePeak / 1e6,
                double(m.parsePeak) / double(r.size()));
    std::printf("expat parse peak memory: %.1f MB = %.2fx the reply\n", m.expatPeak / 1e6,
                double(m.expatPeak) / double(r.size()));
  }
  return 0;
}
