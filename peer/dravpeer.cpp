// dravpeer: a stand-in for the sketch application DRAV. It listens on the loopback address, and
// for each connection reads one request line, checks it, waits a while if told to (the user
// sketching), and answers with one reply line: a fixed reply, or a sketch drawn in viewport
// pixels and mapped into model space through the request's own matrix.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "PeerDocuments.h"

namespace {

using namespace dravpeer;

const char* const kUsage =
    "usage: dravpeer [--port N] [--count N] [--save-request FILE] [--delay MS]\n"
    "                [--reply FILE | --sketch FILE]\n"
    "Serves N connections [1] (0: until stopped) on 127.0.0.1, port N [4910] (0: any free port),\n"
    "and prints the port it listens on as its first line of output.\n";

constexpr int kDravPort = 4910;
constexpr size_t kMaxRequest = 1 << 20;     // a request is well under a kilobyte
constexpr int kReceiveTimeoutSeconds = 60;  // a client that never finishes its line
constexpr int kBindAttempts = 100;          // 10 s for an earlier listener to go away
const char* const kEmptyReply = "<drav></drav>";

struct PeerOptions {
  int port = kDravPort;
  long count = 1;  // 0: serve until killed
  std::string saveRequest;
  long delayMs = 0;
  std::string replyFile;
  std::string sketchFile;
  bool closeEarly = false;  // for tests: the reply without its line feed, then close
};

[[noreturn]] void die(const std::string& reason) {
  std::fprintf(stderr, "dravpeer: %s\n", reason.c_str());
  std::exit(2);
}

long parseCount(const std::string& option, const char* text, long high) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno != 0 || value < 0 || value > high)
    die(option + ": not a whole number from 0 to " + std::to_string(high) + ": '" + text + "'");
  return value;
}

PeerOptions parseOptions(int argc, char** argv) {
  PeerOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) die(option + ": missing value");
      return argv[++i];
    };
    if (option == "--port")
      o.port = static_cast<int>(parseCount(option, value(), 65535));
    else if (option == "--count")
      o.count = parseCount(option, value(), 1000000);
    else if (option == "--save-request")
      o.saveRequest = value();
    else if (option == "--delay")
      o.delayMs = parseCount(option, value(), 3600000);
    else if (option == "--reply")
      o.replyFile = value();
    else if (option == "--sketch")
      o.sketchFile = value();
    else if (option == "--close-early")
      o.closeEarly = true;
    else if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      die("unknown option " + option + " (--help for usage)");
    }
  }
  if (!o.replyFile.empty() && !o.sketchFile.empty()) die("--reply and --sketch exclude each other");
  return o;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int listenOn(int port) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) die(std::string("socket: ") + std::strerror(errno));
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  for (int attempt = 1;; ++attempt) {
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    if (errno != EADDRINUSE || port == 0 || attempt == kBindAttempts)
      die("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (listen(listener, 8) != 0) die(std::string("listen: ") + std::strerror(errno));
  return listener;
}

int boundPort(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// The bytes before the first line feed; false with the reason when there is no whole line.
bool receiveLine(int connection, std::string& line, std::string& error) {
  char buffer[4096];
  while (line.size() < kMaxRequest) {
    ssize_t n = recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) {
      error = n == 0 ? "the connection ended before a whole request line"
                     : std::string("receive: ") + std::strerror(errno);
      return false;
    }
    const char* feed = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(n)));
    line.append(buffer, feed ? static_cast<size_t>(feed - buffer) : static_cast<size_t>(n));
    if (feed) return true;
  }
  error = "the request line is longer than " + std::to_string(kMaxRequest) + " bytes";
  return false;
}

bool sendAll(int connection, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Serves one connection; false when the request or the reply went wrong.
bool serve(int connection, const PeerOptions& o, const std::string& fixedReply,
           const XmlElement* sketch) {
  timeval timeout{kReceiveTimeoutSeconds, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string line, error;
  if (!receiveLine(connection, line, error)) {
    std::fprintf(stderr, "dravpeer: %s\n", error.c_str());
    return false;
  }
  if (!o.saveRequest.empty()) {
    std::ofstream save(o.saveRequest, std::ios::binary | std::ios::app);
    save << line << '\n';
  }
  DravRequest request;
  if (!readRequest(line, request, error)) {
    std::fprintf(stderr, "dravpeer: bad request: %s\n", error.c_str());
    return false;  // no reply: the plug-in sees the connection close
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(o.delayMs));
  // A fixed reply goes out as it stands, not copied first, so that a large one is answered at once.
  const std::string sketched = sketch ? sketchReply(*sketch, request.viewportToModel) : "";
  const std::string& reply = sketch ? sketched : fixedReply;
  if (!sendAll(connection, reply) || (!o.closeEarly && !sendAll(connection, "\n"))) {
    std::fprintf(stderr, "dravpeer: the reply could not be sent: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  PeerOptions o = parseOptions(argc, argv);

  std::string fixedReply = kEmptyReply;
  std::unique_ptr<XmlElement> sketch;
  if (!o.replyFile.empty()) {
    fixedReply.clear();
    for (char c : readFile(o.replyFile))
      if (c != '\n') fixedReply += c;
  } else if (!o.sketchFile.empty()) {
    std::string error;
    sketch = parseXml(readFile(o.sketchFile), error);
    if (!sketch || !checkSketch(*sketch, error)) die(o.sketchFile + ": " + error);
  }
  if (!o.saveRequest.empty() && !std::ofstream(o.saveRequest, std::ios::trunc))
    die("cannot write " + o.saveRequest);

  int listener = listenOn(o.port);
  // The first line of output says the peer is listening, and where (--port 0 picks a port).
  std::printf("%d\n", boundPort(listener));
  std::fflush(stdout);

  bool allServed = true;
  for (long served = 0; o.count == 0 || served < o.count; ++served) {
    int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) die(std::string("accept: ") + std::strerror(errno));
    allServed = serve(connection, o, fixedReply, sketch.get()) && allServed;
    close(connection);
  }
  close(listener);
  return allServed ? 0 : 1;
}
