// dravpad: the sketch application DRAV for a person. The plug-in connects to 127.0.0.1:4910 and
// sends its request as it does to dravpeer; the sketch page (http://127.0.0.1:8910/) shows the
// view's size, lets the user draw, recognises every stroke as the pen lifts and, on Send,
// answers the plug-in with the recognised shapes.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "HttpFront.h"
#include "PadHttp.h"
#include "PadSession.h"
#include "PadStrokes.h"
#include "PeerSocket.h"

namespace {

const char* const kUsage =
    "usage: dravpad [--port N] [--http-port N]\n"
    "Waits for the plug-in on 127.0.0.1, port N [4910], and serves the sketch page on\n"
    "http://127.0.0.1:N/ [8910] until interrupted (port 0: any free port). Its first line of\n"
    "output names both.\n";

constexpr int kHttpPort = 8910;
// Blocks this large are mapped and unmapped on their own, so that memory a large post or answer
// took goes back at once; glibc would otherwise raise this threshold as such blocks are freed
// and keep them in its heap for good.
constexpr int kMapThresholdBytes = 256 << 10;
constexpr int kTokenBytes = 16;

struct PadOptions {
  int port = dravpeer::kDravPort;
  int httpPort = kHttpPort;
};

[[noreturn]] void die(const std::string& reason) {
  std::fprintf(stderr, "dravpad: %s\n", reason.c_str());
  std::exit(2);
}

int parsePort(const std::string& option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno != 0 || value < 0 || value > 65535)
    die(option + ": not a port from 0 to 65535: '" + text + "'");
  return static_cast<int>(value);
}

PadOptions parseOptions(int argc, char** argv) {
  PadOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) die(option + ": missing value");
      return argv[++i];
    };
    if (option == "--port") {
      o.port = parsePort(option, value());
    } else if (option == "--http-port") {
      o.httpPort = parsePort(option, value());
    } else if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      die("unknown option " + option + " (--help for usage)");
    }
  }
  return o;
}

// A value no other page can guess, new for every run.
std::string pageToken() {
  std::random_device random;  // the kernel's random source
  std::string token;
  for (int i = 0; i < kTokenBytes; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(random() & 0xff));
    token += hex;
  }
  return token;
}

}  // namespace

int main(int argc, char** argv) {
  const PadOptions o = parseOptions(argc, argv);

  // Interrupts reach one thread, which stops the others; every thread made from here on
  // inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);

  std::string error;
  const int listener = dravpeer::listenOn(o.port, error);
  if (listener < 0) die(error);
  dravpad::HttpFront server(dravpad::kMaxPostBytes);
  const int httpPort = server.bindLoopback(o.httpPort);
  if (httpPort <= 0) die("cannot listen on 127.0.0.1:" + std::to_string(o.httpPort));

  dravpad::PadSession session;
  dravpad::routePad(server, session, httpPort, pageToken());

  std::thread drav([&] { session.serve(listener); });
  std::thread stopper([&] {
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    server.stop();
    session.stop();
  });

  std::printf("dravpad: sketch page on http://127.0.0.1:%d/, DRAV on 127.0.0.1:%d\n", httpPort,
              dravpeer::boundPort(listener));
  std::fflush(stdout);
  const bool served = server.run();

  // However the server ended, the stopper is woken to end the rest.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  drav.join();
  close(listener);
  return served ? 0 : 1;
}
