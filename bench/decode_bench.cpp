// Decoding a large reply: our whole decode (parse every byte, validate, read every shape into
// strokes) against expat's parse alone, over the same bytes in the same run, and the peak memory
// of the decode.
//
// Memory is counted by replacing the global operator new and delete in this program: the live
// total is the sum of malloc_usable_size over the blocks handed out (malloc's rounding included,
// its per-block header not), and the peak is the largest live total seen during one decode above
// the total before it (the reply itself is held before and so not counted). expat's allocations
// are counted the same way through its memory-handling suite. Counting runs once, before the
// timed benchmarks, which allocate without it.
//
// Usage: decode_bench [benchmark flags]; decode_bench --save-reply FILE writes the generated
// reply (for profiling) and stops.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

void* counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  if (gCounting) {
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

// ---- A realistic reply -------------------------------------------------------------------------

// Size of the generated reply.
constexpr size_t kReplyBytes = 16 * 1024 * 1024;
// Free curves carry 4 to 40 control points, four per cubic segment.
constexpr int kMinSegments = 1;
constexpr int kMaxSegments = 10;

// Sketch coordinates over a view of a few thousand units, written at 16 significant digits as
// the peer writes doubles.
class ReplyWriter {
 public:
  std::string write() {
    out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><drav_reply><shapes>";
    while (out_.size() < kReplyBytes) shape();
    out_ += "</shapes></drav_reply>";
    return out_;
  }

 private:
  void number(double v) { zek::appendDouble(out_, v); }
  double coordinate() { return coordinate_(random_); }

  void point(const char* name) {
    out_ += "<";
    out_ += name;
    out_ += " x=\"";
    number(coordinate());
    out_ += "\" y=\"";
    number(coordinate());
    out_ += "\" z=\"0\"/>";
  }

  void posture() {
    const double a = angle_(random_);
    const double m[16] = {
        std::cos(a), -std::sin(a), 0, 0, std::sin(a), std::cos(a), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    out_ += "<posture";
    for (int i = 0; i < 16; ++i) {
      out_ += " m";
      out_ += static_cast<char>('0' + i / 4);
      out_ += static_cast<char>('0' + i % 4);
      out_ += "=\"";
      number(m[i]);
      out_ += "\"";
    }
    out_ += "/>";
  }

  void element(const char* name, double value, bool angles) {
    out_ += "<";
    out_ += name;
    if (angles) {
      out_ += " start=\"";
      number(angle_(random_));
      out_ += "\" end=\"";
      number(angle_(random_) + 3.5);
      out_ += "\"";
    }
    out_ += ">";
    number(value);
    out_ += "</";
    out_ += name;
    out_ += ">";
  }

  void shape() {
    out_ += "<shape>";
    for (int n = primitives_(random_); n > 0; --n) {
      const int kind = kind_(random_);
      if (kind < 30) {
        out_ += "<line>";
        point("start");
        point("end");
        out_ += "</line>";
      } else if (kind < 50) {
        const bool arc = kind < 45;
        out_ += arc ? "<circular_arc>" : "<circle>";
        point("center");
        element("radius", radius_(random_), arc);
        posture();
        out_ += arc ? "</circular_arc>" : "</circle>";
      } else if (kind < 65) {
        const bool arc = kind < 58;
        out_ += arc ? "<elliptic_arc>" : "<ellipse>";
        point("center");
        element("major_radius", radius_(random_), arc);
        element("minor_radius", radius_(random_), false);
        posture();
        out_ += arc ? "</elliptic_arc>" : "</ellipse>";
      } else {
        const bool closed = kind < 75;
        out_ += closed ? "<closed_free_curve>" : "<open_free_curve>";
        for (int s = segments_(random_); s > 0; --s) {
          out_ += "<bezier_curve>";
          for (int i = 0; i < 4; ++i) point("control_point");
          out_ += "</bezier_curve>";
        }
        out_ += closed ? "</closed_free_curve>" : "</open_free_curve>";
      }
    }
    out_ += "</shape>";
  }

  std::string out_;
  std::mt19937_64 random_{42};
  std::uniform_real_distribution<double> coordinate_{-250.0, 2250.0};
  std::uniform_real_distribution<double> radius_{0.5, 800.0};
  std::uniform_real_distribution<double> angle_{0.0, 6.283185307179586};
  std::uniform_int_distribution<int> primitives_{1, 4};
  std::uniform_int_distribution<int> kind_{0, 99};
  std::uniform_int_distribution<int> segments_{kMinSegments, kMaxSegments};
};

const std::string& reply() {
  static const std::string text = ReplyWriter().write();
  return text;
}

// ---- The benchmarks ---------------------------------------------------------------------------

void BM_OurDecode(benchmark::State& state) {
  const std::string& r = reply();
  zek::ClientCom client;
  for (auto _ : state) {
    if (!client.decodeReply(r)) state.SkipWithError("reply refused");
    benchmark::DoNotOptimize(client.strokes.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.size()));
}

// The tree alone, to show where the decode's time goes.
void BM_OurParseOnly(benchmark::State& state) {
  const std::string& r = reply();
  for (auto _ : state) {
    tagparser parser;
    parser.feed(r.data(), r.size());
    benchmark::DoNotOptimize(parser.isComplete());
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
  const std::string& r = reply();
  for (auto _ : state) {
    if (expatParse(r, nullptr) == 0) state.SkipWithError("expat refused the reply");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.size()));
}

void BM_PugixmlParse(benchmark::State& state) {
  const std::string& r = reply();
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_buffer(r.data(), r.size())) state.SkipWithError("pugixml refused the reply");
    benchmark::DoNotOptimize(doc.first_child());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.size()));
}

// Every attribute value and text of the reply, read as numbers two ways.
std::vector<std::string> replyNumbers() {
  std::vector<std::string> numbers;
  tagparser parser;
  parser.feed(reply().data(), reply().size());
  std::vector<const tagrec*> pending{parser.document};
  while (!pending.empty()) {
    const tagrec* e = pending.back();
    pending.pop_back();
    for (const tagattr& at : e->attributes) numbers.emplace_back(at.value());
    if (!e->text.empty()) numbers.push_back(e->text.str());
    for (const tagrec* child : e->children) pending.push_back(child);
  }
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
    for (const std::string& n : numbers) sum += zek::ClientCom::parseDouble(n);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(numbers.size()));
}

constexpr int kRepetitions = 5;

BENCHMARK(BM_OurDecode)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ExpatParse)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_OurParseOnly)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ParseDoubleStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDoubleOurs)->Unit(benchmark::kMillisecond);

// Keeps the median time of every benchmark for the summary.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
      seconds[run.run_name.function_name] =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string& r = reply();
  // --save-reply FILE writes the generated reply for profiling elsewhere and stops.
  if (argc == 3 && std::string(argv[1]) == "--save-reply") {
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(r.data(), 1, r.size(), out) != r.size()) return 1;
    return std::fclose(out) == 0 ? 0 : 1;
  }
  const double mb = double(r.size()) / 1e6;

  // Peak memory of one decode, before any benchmark has run.
  gCounting = true;
  size_t strokes = 0, points = 0, decodePeak = 0, strokesBytes = 0;
  {
    zek::ClientCom client;
    const size_t base = startPeak();
    if (!client.decodeReply(r)) {
      std::fprintf(stderr, "the generated reply was refused\n");
      return 1;
    }
    decodePeak = gPeak - base;
    strokesBytes = gLive - base;
    for (const zek::StrokeInfo& s : client.strokes) {
      ++strokes;
      for (const zek::PrimInfo* p : s.lstPrims)
        if (p->type == zek::kPrimFreeCurve)
          points += static_cast<const zek::PrimF*>(p)->lstPoints.size();
    }
  }
  size_t treeBytes = 0;
  {
    const size_t base = startPeak();
    tagparser parser;
    parser.feed(r.data(), r.size());
    treeBytes = gLive - base;
  }
  const size_t expatBase = startPeak();
  const size_t elements = expatParse(r, &kExpatMemory);
  const size_t expatPeak = gPeak - expatBase;
  gCounting = false;

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const auto rate = [&](const char* name) {
    const auto it = collector.seconds.find(name);
    return it == collector.seconds.end() ? 0.0 : mb / it->second;
  };
  const double ours = rate("BM_OurDecode"), expat = rate("BM_ExpatParse");
  std::printf("\nreply: %.2f MB, %zu elements, %zu shapes, %zu free-curve control points\n", mb,
              elements, strokes, points);
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  std::printf("our full decode: %.0f MB/s; parse only: %.0f MB/s\n", ours, rate("BM_OurParseOnly"));
  std::printf("expat parse: %.0f MB/s; pugixml DOM parse: %.0f MB/s\n", expat,
              rate("BM_PugixmlParse"));
  std::printf("decode / expat speed: %.2fx (goal >= 1.5x)\n", expat > 0 ? ours / expat : 0.0);
  std::printf(
      "decode peak memory: %.1f MB = %.2fx the reply (goal <= 4x); strokes kept: %.1f MB"
      " = %.2fx\n",
      decodePeak / 1e6, double(decodePeak) / double(r.size()), strokesBytes / 1e6,
      double(strokesBytes) / double(r.size()));
  std::printf("of which the parsed tree: %.1f MB = %.2fx\n", treeBytes / 1e6,
              double(treeBytes) / double(r.size()));
  std::printf("expat parse peak memory: %.1f MB = %.2fx the reply\n", expatPeak / 1e6,
              double(expatPeak) / double(r.size()));
  return 0;
}
