// vorpin-host: a substitute for the drawing application. It loads a plug-in module, gives it the
// suites it asks for, shows a document view window with a view, a grid and a one-layer document,
// sends the plug-in its messages (start-up, the menu command, shut-down, unload) and writes down
// what happened: results, menu items, message boxes, acquisitions, the art made.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HostFpu.h"
#include "HostOutput.h"
#include "HostPlatform.h"
#include "HostResources.h"
#include "HostSuites.h"
#include "HostTimings.h"
#include "winapi.h"

namespace {

using namespace hostapp;

const char* const kUsage =
    "usage: vorpin-host [options]\n"
    "Loads the plug-in and sends it \"Startup\", one \"AI Go\" (the Start DRAV command) per --go,\n"
    "\"Shutdown\" and \"Unload\". Defaults in brackets.\n"
    "  --plugin PATH             the module [vorpin.aip beside vorpin-host]\n"
    "  --window X,Y,W,H          screen rectangle of the document view window [100,50,800,600]\n"
    "  --zoom Z                  view pixels per model unit [1]\n"
    "  --origin X,Y              the model point at view pixel (0,0) [0,600]\n"
    "  --grid SPACING,SUBDIVS    the document grid is shown and snapped to [no grid]\n"
    "  --view-depth N            generations from the main window to the view window [2]\n"
    "  --no-view-window          there is no document view window\n"
    "  --minimised               the document view window is minimised\n"
    "  --no-document             the document view suite says there is no document\n"
    "  --go N                    choose the command N times [1]\n"
    "  --dump FILE               write what happened as JSON\n"
    "  --svg FILE                write the document as SVG, as the view shows it\n"
    "  --post-during-wait N      post N messages to the main window while each command runs\n"
    "  --close-during-wait CODE  close the main window while the command runs; its procedure\n"
    "                            asks the host to quit with exit code CODE, and the host sends\n"
    "                            no further command once its own loop sees the quit\n"
    "  --timings FILE            write how long each stage of each command took\n";

struct HostOptions {
  std::string plugin;
  int windowX = 100, windowY = 50, windowWidth = 800, windowHeight = 600;
  SuiteConfig suites;
  int viewDepth = 2;
  bool noViewWindow = false;
  bool minimised = false;
  int go = 1;
  std::string dumpFile;
  std::string svgFile;
  int postDuringWait = 0;
  int closeDuringWait = -1;  // the exit code; -1: the window is not closed
  std::string timingsFile;
  // Left out of the usage, for tests: --without-suite NAME (in SuiteConfig) makes a suite
  // unavailable; --go-during-wait chooses the command again from the main window's procedure
  // while the first one waits (needs --post-during-wait); --send CALLER:SELECTOR sends a further
  // message after start-up; --report-resources N,... prints what the process holds after each
  // of these commands (counted from 1), for endurance runs; --fpu-control extended|double sets
  // the x87 precision control the plug-in runs with, as a real host may.
  bool goDuringWait = false;
  std::vector<std::pair<std::string, std::string>> extraMessages;
  std::set<long> reportAfter;
  std::optional<hostfpu::Precision> fpuPrecision;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1)
    parts.push_back(text.substr(from, comma - from));
  parts.push_back(text.substr(from));
  return parts;
}

long parseInt(const std::string& text, const std::string& option, long low, long high) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
    throw UsageError(option + ": not a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ": '" + text + "'");
  return value;
}

double parseNumber(const std::string& text, const std::string& option) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value))
    throw UsageError(option + ": not a number: '" + text + "'");
  return value;
}

std::vector<std::string> parseList(const std::string& text, const std::string& option,
                                   size_t count) {
  std::vector<std::string> parts = splitCommas(text);
  if (parts.size() != count)
    throw UsageError(option + ": expected " + std::to_string(count) + " comma-separated values");
  return parts;
}

constexpr long kCoordinateLimit = 1000000;

HostOptions parseOptions(int argc, char** argv) {
  HostOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(option + ": missing value");
      return argv[++i];
    };
    if (option == "--plugin") {
      o.plugin = value();
    } else if (option == "--window") {
      auto p = parseList(value(), option, 4);
      o.windowX = parseInt(p[0], option, -kCoordinateLimit, kCoordinateLimit);
      o.windowY = parseInt(p[1], option, -kCoordinateLimit, kCoordinateLimit);
      o.windowWidth = parseInt(p[2], option, 1, kCoordinateLimit);
      o.windowHeight = parseInt(p[3], option, 1, kCoordinateLimit);
    } else if (option == "--zoom") {
      o.suites.view.zoom = parseNumber(value(), option);
      if (o.suites.view.zoom <= 0) throw UsageError(option + ": must be above 0");
    } else if (option == "--origin") {
      auto p = parseList(value(), option, 2);
      o.suites.view.originX = parseNumber(p[0], option);
      o.suites.view.originY = parseNumber(p[1], option);
    } else if (option == "--grid") {
      auto p = parseList(value(), option, 2);
      o.suites.grid.shown = true;
      o.suites.grid.spacing = static_cast<float>(parseNumber(p[0], option));
      o.suites.grid.subdivisions = parseInt(p[1], option, -kCoordinateLimit, kCoordinateLimit);
    } else if (option == "--view-depth") {
      o.viewDepth = parseInt(value(), option, 1, 1000);
    } else if (option == "--no-view-window") {
      o.noViewWindow = true;
    } else if (option == "--minimised") {
      o.minimised = true;
    } else if (option == "--no-document") {
      o.suites.noDocument = true;
    } else if (option == "--go") {
      o.go = parseInt(value(), option, 0, 1000);
    } else if (option == "--dump") {
      o.dumpFile = value();
    } else if (option == "--svg") {
      o.svgFile = value();
    } else if (option == "--post-during-wait") {
      o.postDuringWait = parseInt(value(), option, 0, 100000);
    } else if (option == "--close-during-wait") {
      o.closeDuringWait = parseInt(value(), option, 0, 255);
    } else if (option == "--timings") {
      o.timingsFile = value();
    } else if (option == "--without-suite") {
      o.suites.unavailable.insert(value());
    } else if (option == "--go-during-wait") {
      o.goDuringWait = true;
    } else if (option == "--send") {
      std::string message = value();
      size_t colon = message.find(':');
      if (colon == std::string::npos) throw UsageError(option + ": expected CALLER:SELECTOR");
      o.extraMessages.emplace_back(message.substr(0, colon), message.substr(colon + 1));
    } else if (option == "--report-resources") {
      for (const std::string& n : splitCommas(value()))
        o.reportAfter.insert(parseInt(n, option, 1, 1000));
    } else if (option == "--fpu-control") {
      std::string precision = value();
      if (precision == "extended")
        o.fpuPrecision = hostfpu::Precision::Extended;
      else if (precision == "double")
        o.fpuPrecision = hostfpu::Precision::Double;
      else
        throw UsageError(option + ": expected extended or double: '" + precision + "'");
    } else if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      throw UsageError("unknown option " + option);
    }
  }
  if (o.goDuringWait && o.postDuringWait == 0)
    throw UsageError("--go-during-wait needs --post-during-wait");
  return o;
}

// --- the run

// The message record: the header the plug-in reads, then room for what real messages carry.
struct Message {
  host::MessageHeader header;
  uintptr_t body[8];
};
constexpr uintptr_t kHeaderCheck = 0x53504d48;  // arbitrary: marks a header made by this host

constexpr UINT kPostedMessage = WM_USER + 1;
// Long enough for the command to be waiting for DRAV (tests make DRAV answer much later).
constexpr auto kCloseDelay = std::chrono::milliseconds(300);

struct Run {
  HostOptions options;
  hostplatform::PluginEntry entry = nullptr;
  RunRecord record;
  HWND mainWindow = nullptr;
  std::atomic<bool> inCommand{false};
  bool nestedGoSent = false;
  int postedReceived = 0;
};
Run* gRun = nullptr;  // the window procedure's way back to the run

host::ErrorCode send(const char* caller, const char* selector) {
  Message message{};
  message.header = {kHeaderCheck, pluginRef(), 0, basicSuite()};
  host::ErrorCode result = gRun->entry(caller, selector, &message);
  gRun->record.results.push_back({caller, selector, result});
  return result;
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kPostedMessage && gRun->inCommand) {
    ++gRun->postedReceived;
    if (gRun->options.goDuringWait && !gRun->nestedGoSent) {
      // The user picks the menu command again while the first one waits for DRAV.
      gRun->nestedGoSent = true;
      send("AI Menu", "AI Go");
    }
    return 0;
  }
  if (message == WM_CLOSE && gRun->inCommand) {
    // What a main window does when the user closes it; the window itself stays, for the dump.
    PostQuitMessage(static_cast<int>(wParam));
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// The host's windows: the main window (class "Illustrator"), under it a palette and a chain of
// frames down to the document view window (class "OWL.Document") `viewDepth` generations below.
void buildWindows(Run& run) {
  const HostOptions& o = run.options;
  const char* kClasses[] = {"Illustrator", "vorpin.Frame", "vorpin.Palette", "OWL.DocumentWindow",
                            "OWL.Document"};
  for (const char* name : kClasses) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = name == kClasses[0] ? mainWindowProc : DefWindowProcA;
    windowClass.hInstance = hostplatform::instanceHandle();
    windowClass.lpszClassName = name;
    RegisterClassA(&windowClass);
  }
  auto create = [](const char* className, DWORD style, int x, int y, int w, int h, HWND parent) {
    HWND window = CreateWindowExA(0, className, "", style, x, y, w, h, parent, nullptr,
                                  hostplatform::instanceHandle(), nullptr);
    if (window == nullptr)
      throw std::runtime_error(std::string("cannot create a ") + className + " window");
    return window;
  };
  // Frames sit at the screen origin, so the view's position inside its parent is its screen one.
  // The main window is a pop-up for the same reason: on Windows a caption and borders would
  // shift its children.
  int frameWidth = std::max(o.windowX, 0) + o.windowWidth;
  int frameHeight = std::max(o.windowY, 0) + o.windowHeight;
  const DWORD kChild = WS_CHILD | WS_VISIBLE;
  run.mainWindow =
      create("Illustrator", WS_POPUP | WS_VISIBLE, 0, 0, frameWidth, frameHeight, nullptr);
  HWND parent = run.mainWindow;
  for (int generation = 1; generation < o.viewDepth; ++generation) {
    const char* frame = generation + 1 == o.viewDepth ? "OWL.DocumentWindow" : "vorpin.Frame";
    parent = create(frame, kChild, 0, 0, frameWidth, frameHeight, parent);
  }
  if (!o.noViewWindow) {
    HWND view =
        create("OWL.Document", kChild, o.windowX, o.windowY, o.windowWidth, o.windowHeight, parent);
    if (o.minimised) ShowWindow(view, SW_MINIMIZE);
  }
  // Created last, so it is the main window's first child: the search meets it first.
  create("vorpin.Palette", kChild, 0, 0, 200, 400, run.mainWindow);
  SetForegroundWindow(run.mainWindow);
}

// The host's own loop, between commands. Notes a quit request, which ends the run.
void dispatchPending(Run& run) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      run.record.quitExitCode = static_cast<int>(msg.wParam);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void runCommand(Run& run) {
  run.nestedGoSent = false;
  run.inCommand = true;
  std::thread poster;
  if (run.options.postDuringWait > 0) {
    poster = std::thread([&run] {
      for (int i = 0; i < run.options.postDuringWait && run.inCommand; ++i) {
        PostMessageW(run.mainWindow, kPostedMessage, static_cast<WPARAM>(i), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  std::thread closer;
  if (run.options.closeDuringWait >= 0) {
    closer = std::thread([&run] {
      const auto until = std::chrono::steady_clock::now() + kCloseDelay;
      while (run.inCommand && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (run.inCommand)
        PostMessageW(run.mainWindow, WM_CLOSE, static_cast<WPARAM>(run.options.closeDuringWait), 0);
    });
  }
  hosttimings::beginCommand();
  send("AI Menu", "AI Go");
  hosttimings::endCommand();
  run.inCommand = false;
  if (poster.joinable()) poster.join();
  if (closer.joinable()) closer.join();
  dispatchPending(run);  // what arrived after the command returned is not counted
}

std::string ownerClass(HWND owner) {
  if (owner == nullptr) return "none";
  char name[256];
  int n = GetClassNameA(owner, name, sizeof name - 1);
  return n > 0 ? std::string(name, static_cast<size_t>(n)) : "none";
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

int fail(const std::string& reason, int status) {
  std::fprintf(stderr, "vorpin-host: %s\n", reason.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  gRun = &run;
  try {
    run.options = parseOptions(argc, argv);
  } catch (const UsageError& e) {
    return fail(std::string(e.what()) + " (--help for usage)", 2);
  }
  HostOptions& o = run.options;
  if (o.plugin.empty()) o.plugin = hostplatform::executableDirectory() + "vorpin.aip";

  std::string error;
  run.entry = hostplatform::loadPlugin(o.plugin, error);
  if (run.entry == nullptr) return fail(error, 1);

  configureSuites(o.suites);
  if (!o.timingsFile.empty()) hosttimings::enable();
  try {
    buildWindows(run);
  } catch (const std::exception& e) {
    return fail(e.what(), 1);
  }

  // Set after loading: the module's start-up code could have reset it.
  if (o.fpuPrecision && !hostfpu::setPrecision(*o.fpuPrecision))
    return fail("--fpu-control: this machine has no x87 unit", 1);

  hostplatform::startBoxWatch();
  send("SP Interface", "Startup");
  for (const auto& [caller, selector] : o.extraMessages) send(caller.c_str(), selector.c_str());
  for (int i = 1; i <= o.go && !run.record.quitExitCode; ++i) {
    runCommand(run);
    if (o.reportAfter.count(i) != 0)
      std::printf("resources after command %d: %s\n", i, resourceUsage().c_str());
  }
  std::fflush(stdout);
  send("SP Interface", "Shutdown");
  send("SP Access", "Unload");
  // A run whose precision changed under it would prove nothing about the one asked for.
  if (o.fpuPrecision && !hostfpu::precisionIs(*o.fpuPrecision))
    return fail("--fpu-control: the x87 precision control changed during the run", 1);
  // The module stays mapped: the plug-in's objects live as long as it does, and the process
  // ends here anyway.

  for (const hostplatform::ShownBox& box : hostplatform::stopBoxWatch())
    run.record.boxes.push_back({box.title, box.text, box.style, ownerClass(box.owner)});
  run.record.menuItems = menuItems();
  run.record.acquisitions = acquisitions();
  run.record.paths = documentPaths();
  run.record.postedMessagesReceived = run.postedReceived;

  if (!o.timingsFile.empty() && !hosttimings::write(o.timingsFile))
    return fail("cannot write " + o.timingsFile, 1);
  if (!o.dumpFile.empty() && !writeFile(o.dumpFile, toJson(run.record)))
    return fail("cannot write " + o.dumpFile, 1);
  if (!o.svgFile.empty() &&
      !writeFile(o.svgFile, toSvg(run.record.paths, o.suites.view, o.windowWidth, o.windowHeight)))
    return fail("cannot write " + o.svgFile, 1);
  return 0;
}
