// The plug-in connections and the drawing, shared by the DRAV thread and the page's workers.
#include "PadSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "PadStrokes.h"
#include "PageJson.h"
#include "PeerSocket.h"
#include "ShapeWriter.h"
#include "ViewMapping.h"

namespace dravpad {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A plug-in that takes nothing for this long is not reading; the page must not hang on it.
constexpr int kSendTimeoutSeconds = 10;
// The reply goes out in pieces of about this size: few system calls, little held.
constexpr size_t kReplyPiece = 64 << 10;

void log(const std::string& line) {
  std::fprintf(stderr, "dravpad: %s\n", line.c_str());
  std::fflush(stderr);
}

void setBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

}  // namespace

struct PadSession::Reading {
  long id;
  int fd;
  Clock::time_point deadline;  // for the whole line
  dravpeer::LineReader line;
};

PadSession::PadSession() = default;
PadSession::~PadSession() = default;

void PadSession::wake() {
  waker_.wake();
}

void PadSession::serve(int listener) {
  setBlocking(listener, false);
  std::deque<Reading> reading;  // oldest first, so the front has the earliest deadline
  long nextId = 1;
  std::vector<pollfd> watched;
  std::vector<long> queuedIds;
  for (;;) {
    watched.clear();
    queuedIds.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
      // A queued plug-in sends nothing more: anything readable is its hanging up.
      for (const Queued& q : queue_) {
        watched.push_back({q.fd, POLLIN, 0});
        queuedIds.push_back(q.id);
      }
    }
    const size_t firstReading = watched.size();
    for (const Reading& r : reading) watched.push_back({r.fd, POLLIN, 0});
    watched.push_back({listener, POLLIN, 0});
    watched.push_back({waker_.fd(), POLLIN, 0});
    int timeoutMs = -1;
    if (!reading.empty()) {
      const auto left = reading.front().deadline - Clock::now();
      timeoutMs = static_cast<int>(
          std::max<long>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    if (poll(watched.data(), watched.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      log(std::string("poll: ") + std::strerror(errno));
      break;
    }
    if (watched.back().revents != 0) waker_.clear();
    for (size_t i = 0; i < firstReading; ++i)
      if (watched[i].revents != 0) dropQueued(queuedIds[i], "hung up");

    // Each line as far as it has come; a line that is whole is admitted or refused.
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < reading.size(); ++i) {
      Reading& r = reading[i];
      if (watched[firstReading + i].revents == 0) continue;
      char buffer[4096];
      for (;;) {
        const ssize_t n = recv(r.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          r.line.feed(buffer, static_cast<size_t>(n));
          if (r.line.state() == dravpeer::LineReader::State::kMore) continue;
          admit(r);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          log("bad request: the connection ended before a whole request line");
          close(r.fd);
        } else {
          break;  // all that has come is read
        }
        r.fd = -1;
        break;
      }
    }
    for (Reading& r : reading) {
      if (r.fd >= 0 && r.deadline <= now) {
        log("bad request: no whole request line within " +
            std::to_string(dravpeer::kFirstLineSeconds) + " s");
        close(r.fd);
        r.fd = -1;
      }
    }
    reading.erase(
        std::remove_if(reading.begin(), reading.end(), [](const Reading& r) { return r.fd < 0; }),
        reading.end());

    if (watched[watched.size() - 2].revents == 0) continue;
    for (;;) {
      const int connection = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (connection < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // EAGAIN: none left. Out of descriptors: the rest wait in the backlog for a while.
        if (errno != EAGAIN && errno != EWOULDBLOCK) log(std::string("accept: ") + strerror(errno));
        break;
      }
      if (reading.size() >= kMaxReading) {
        log("bad request: " + std::to_string(kMaxReading) +
            " connections were sending their request: the one that started first is closed");
        close(reading.front().fd);
        reading.pop_front();
      }
      reading.push_back(
          {nextId++, connection, now + std::chrono::seconds(dravpeer::kFirstLineSeconds), {}});
    }
  }
  for (Reading& r : reading) close(r.fd);
  std::lock_guard<std::mutex> lock(mutex_);
  for (Queued& q : queue_) close(q.fd);
  queue_.clear();
}

void PadSession::admit(Reading& r) {
  if (r.line.state() == dravpeer::LineReader::State::kTooLong) {
    log("bad request: " + dravpeer::tooLong());
    close(r.fd);
    return;
  }
  std::string error;
  dravpeer::DravRequest request;
  if (!dravpeer::readRequest(r.line.line(), request, error)) {
    log("bad request: " + error);
    close(r.fd);  // no reply: the plug-in sees the connection close
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (queue_.size() >= kMaxQueued) {
    lock.unlock();
    log("bad request: " + std::to_string(kMaxQueued) +
        " plug-ins are waiting already: one more is closed unanswered");
    close(r.fd);
    return;
  }
  // The reply is written by a blocking send, bounded by its timeout.
  setBlocking(r.fd, true);
  timeval timeout{kSendTimeoutSeconds, 0};
  setsockopt(r.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  recognise::ViewGrid grid;
  std::optional<recognise::ViewGrid> shown;
  if (recognise::viewGrid(request.viewportToModel.m, request.unitGridToModel.m,
                          request.derivationalScaleFactor, request.width, request.height, grid))
    shown = grid;
  queue_.push_back({r.id, r.fd, request, shown});
  ++requests_;
}

void PadSession::dropQueued(long id, const char* why) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Taken off by send() meanwhile: it is send()'s to close.
  auto found =
      std::find_if(queue_.begin(), queue_.end(), [id](const Queued& q) { return q.id == id; });
  if (found == queue_.end()) return;
  const int fd = found->fd;
  queue_.erase(found);
  lock.unlock();
  char byte;
  const bool spoke = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  log(spoke ? "a waiting plug-in sent more after its request: closed unanswered"
            : std::string("a waiting plug-in ") + why);
  close(fd);
}

void PadSession::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  // A plug-in that reads nothing would hold the send, and dravpad, until its timeout.
  if (sendingFd_ >= 0) shutdown(sendingFd_, SHUT_RDWR);
  wake();
}

bool PadSession::stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

PadSession::Added PadSession::addStroke(recognise::Stroke ink, StrokeRef& added,
                                        std::vector<StrokeRef>& changed, long& version) {
  auto full = [&] {
    return drawing_.size() >= kMaxDrawingStrokes || points_ + ink.size() > kMaxDrawingPoints;
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (full()) return Added::kFull;
  }
  // Recognition takes a while; the other threads need not wait for it. Fitting into the drawing
  // is quick (the drawing is indexed), and must see the strokes as they are.
  recognise::Reading reading = recognise::readStroke(ink);
  if (reading.shape.primitives.empty()) return Added::kNotRecognised;
  std::lock_guard<std::mutex> lock(mutex_);
  if (full()) return Added::kFull;
  points_ += ink.size();
  model_.setOptions(snapOptions());
  zek::Stroke shape = model_.add(std::move(reading));
  added =
      std::make_shared<const DrawnStroke>(DrawnStroke{nextId_++, std::move(ink), std::move(shape)});
  drawing_.push_back(added);
  redraw(model_.changed(), changed);
  version = ++version_;
  return Added::kAdded;
}

void PadSession::redraw(const std::vector<size_t>& strokes, std::vector<StrokeRef>& changed) {
  changed.clear();
  for (size_t k : strokes) {
    const DrawnStroke& was = *drawing_[k];
    drawing_[k] =
        std::make_shared<const DrawnStroke>(DrawnStroke{was.id, was.ink, model_.shape(k)});
    changed.push_back(drawing_[k]);
  }
}

PadSession::Undone PadSession::undo(long& removed, std::vector<StrokeRef>& changed, long& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawing_.empty()) return Undone::kEmpty;
  if (sending_ && drawing_.size() <= sendingStrokes_) return Undone::kSending;
  removed = drawing_.back()->id;
  points_ -= drawing_.back()->ink.size();
  drawing_.pop_back();
  model_.undo();
  redraw(model_.changed(), changed);
  version = ++version_;
  return Undone::kUndone;
}

void PadSession::setSnapping(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  snapping_ = on;
}

void PadSession::setGridSnapping(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  gridSnapping_ = on;
}

recognise::SnapOptions PadSession::snapOptions() const {
  recognise::SnapOptions options;
  if (!snapping_) options.snap = options.axis = options.metLines = options.circles = false;
  if (gridSnapping_ && !queue_.empty()) options.grid = queue_.front().grid;
  return options;
}

bool PadSession::clear(std::vector<long>& removed, long& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sending_) return false;
  removed.clear();
  for (const StrokeRef& stroke : drawing_) removed.push_back(stroke->id);
  drawing_.clear();
  model_ = recognise::Drawing();
  points_ = 0;
  version = ++version_;
  return true;
}

PadSession::Sent PadSession::send(long shown, SendResult& result) {
  Queued plugin;
  std::vector<StrokeRef> strokes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sending_) return Sent::kSending;
    if (queue_.empty()) return Sent::kNoPlugin;
    if (shown != version_) return Sent::kChanged;
    plugin = queue_.front();
    queue_.pop_front();
    sending_ = true;
    sendingStrokes_ = drawing_.size();
    sendingFd_ = plugin.fd;
    strokes = drawing_;
  }
  std::string error;
  Sent outcome = Sent::kSent;
  if (!checkSketch(strokes, error)) {
    log("the recogniser wrote a sketch that cannot be read: " + error);
    outcome = Sent::kUnreadable;
  } else if (!writeSketchReply(
                 strokes, plugin.request.viewportToModel,
                 [&](const std::string& piece) { return dravpeer::sendAll(plugin.fd, piece); })) {
    log(stopping() ? "dravpad stops: the drawing was not sent"
                   : "the plug-in hung up before the drawing could be sent");
    outcome = Sent::kHungUp;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  sending_ = false;
  sendingFd_ = -1;
  if (outcome == Sent::kUnreadable && !stopping_) {
    queue_.push_front(plugin);  // it waits on, first as before
    wake();
    return outcome;
  }
  // The plug-in reads up to the line feed, but a peer that reads to the end must see the end
  // now; shutting the socket down ends it even while serve() still watches the descriptor.
  shutdown(plugin.fd, SHUT_RDWR);
  close(plugin.fd);
  wake();
  if (outcome != Sent::kSent) return outcome;
  // The strokes sent are the drawing's first (undo and clear waited); those drawn meanwhile stay
  // as the page shows them, no longer meeting the ones that went.
  result.removed.clear();
  for (size_t i = 0; i < sendingStrokes_; ++i) {
    result.removed.push_back(drawing_[i]->id);
    points_ -= drawing_[i]->ink.size();
  }
  drawing_.erase(drawing_.begin(), drawing_.begin() + static_cast<std::ptrdiff_t>(sendingStrokes_));
  model_.forgetFirst(sendingStrokes_);
  result.shapes = strokes.size();
  result.version = ++version_;
  ++answered_;
  return outcome;
}

json PadSession::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  json view = nullptr;
  if (!queue_.empty()) {
    const dravpeer::DravRequest& r = queue_.front().request;
    view = {{"width", r.width}, {"height", r.height}, {"x", r.x}, {"y", r.y}};
  }
  return {
      {"waiting", !queue_.empty()},
      {"view", view},
      {"queued", queue_.empty() ? 0 : queue_.size() - 1},
      {"requests", requests_},
      {"answered", answered_},
      {"version", version_},
      {"strokes", drawing_.size()},
      {"points", points_},
      {"snapping", snapping_},
      {"gridSnapping", gridSnapping_},
      {"grid", queue_.empty() || !queue_.front().grid ? json(nullptr)
                                                      : recognise::gridJson(*queue_.front().grid)}};
}

Snapshot PadSession::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {version_, drawing_};
}

bool checkSketch(const std::vector<StrokeRef>& strokes, std::string& error) {
  for (const StrokeRef& stroke : strokes)
    if (!zek::withinSketchBounds(stroke->shape, error)) return false;
  return true;
}

bool writeSketchReply(const std::vector<StrokeRef>& strokes, const zek::Matrix4& viewportToModel,
                      const std::function<bool(const std::string&)>& write) {
  // Each shape placed by the plug-in's view and written as the plug-in reads it, as dravpeer
  // answers a sketch.
  std::string piece = "<drav>";
  for (const StrokeRef& stroke : strokes) {
    zek::appendShape(piece, zek::mapThroughView(stroke->shape, viewportToModel));
    if (piece.size() >= kReplyPiece) {
      if (!write(piece)) return false;
      piece.clear();
    }
  }
  piece += "</drav>\n";
  return write(piece);
}

}  // namespace dravpad
