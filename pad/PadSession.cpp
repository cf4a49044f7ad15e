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
#include <utility>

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

// Whether two shapes are the same values: their text is, each number written so that it reads
// back as the same double.
bool sameShape(const zek::Stroke& a, const zek::Stroke& b) {
  std::string one, other;
  zek::appendShape(one, a);
  zek::appendShape(other, b);
  return one == other;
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
  auto offered = std::make_shared<Offered>();
  for (recognise::Reading& reading : recognise::readings(ink)) {
    if (offered->readings.size() == kOfferedReadings) break;
    if (!reading.shape.primitives.empty()) offered->readings.push_back(std::move(reading));
  }
  if (offered->readings.empty()) return Added::kNotRecognised;
  std::lock_guard<std::mutex> lock(mutex_);
  if (full()) return Added::kFull;
  points_ += ink.size();
  offered->options = snapOptions();
  model_.setOptions(offered->options);
  zek::Stroke shape = model_.add(offered->readings.front());
  added = std::make_shared<const DrawnStroke>(
      DrawnStroke{nextId_++, std::move(ink), std::move(shape), 0, std::move(offered)});
  drawing_.push_back(added);
  redraw(model_.changed(), changed);
  HistoryStep step(Step::kStroke);
  step.id = added->id;
  record(std::move(step));
  version = ++version_;
  return Added::kAdded;
}

void PadSession::redraw(const std::vector<size_t>& strokes, std::vector<StrokeRef>& changed) {
  changed.clear();
  for (size_t k : strokes) {
    const DrawnStroke& was = *drawing_[k];
    drawing_[k] = std::make_shared<const DrawnStroke>(
        DrawnStroke{was.id, was.ink, model_.shape(k), was.reading, was.offered});
    changed.push_back(drawing_[k]);
  }
}

size_t PadSession::indexOf(long id) const {
  const auto found =
      std::lower_bound(drawing_.begin(), drawing_.end(), id,
                       [](const StrokeRef& stroke, long wanted) { return stroke->id < wanted; });
  if (found == drawing_.end() || (*found)->id != id) return drawing_.size();
  return static_cast<size_t>(found - drawing_.begin());
}

StrokeRef PadSession::stroke(long id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t k = indexOf(id);
  return k < drawing_.size() ? drawing_[k] : nullptr;
}

void PadSession::refit(size_t k, size_t reading, std::vector<StrokeRef>& changed) {
  // The model takes strokes back only from the end. Those after k are fitted again as they were
  // drawn, each with its own options, so a stroke that snapped onto k now meets its new shape,
  // and one that did not comes out as before.
  const size_t count = drawing_.size();
  std::vector<bool> touched(count, false);
  auto mark = [&] {
    for (size_t i : model_.changed()) touched[i] = true;
  };
  for (size_t i = count; i > k; --i) {
    model_.undo();
    mark();
  }
  for (size_t i = k; i < count; ++i) {
    const DrawnStroke& stroke = *drawing_[i];
    model_.setOptions(stroke.offered->options);
    model_.add(stroke.offered->readings[i == k ? reading : stroke.reading]);
    mark();
  }
  changed.clear();
  for (size_t i = 0; i < count; ++i) {
    if (i < k && !touched[i]) continue;
    const DrawnStroke& was = *drawing_[i];
    zek::Stroke shape = model_.shape(i);
    if (i != k && sameShape(shape, was.shape)) continue;
    drawing_[i] = std::make_shared<const DrawnStroke>(DrawnStroke{
        was.id, was.ink, std::move(shape), i == k ? reading : was.reading, was.offered});
    changed.push_back(drawing_[i]);
  }
}

PadSession::Chosen PadSession::choose(long id, size_t reading, std::optional<long> shown,
                                      StrokeRef& stroke, std::vector<StrokeRef>& changed,
                                      long& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shown && *shown != version_) return Chosen::kChanged;
  const size_t k = indexOf(id);
  if (k == drawing_.size()) return Chosen::kUnknown;
  if (sending_ && k < sendingStrokes_) return Chosen::kSending;
  const DrawnStroke& was = *drawing_[k];
  if (reading >= was.offered->readings.size()) return Chosen::kNoSuchReading;
  changed.clear();
  if (reading == was.reading) {  // drawn so already: nothing changes
    stroke = drawing_[k];
    version = version_;
    return Chosen::kChosen;
  }
  HistoryStep step(Step::kChoice);
  step.id = id;
  step.from = was.reading;
  step.to = reading;
  refit(k, reading, changed);
  stroke = drawing_[k];
  changed.erase(std::find(changed.begin(), changed.end(), stroke));
  record(std::move(step));
  version = ++version_;
  return Chosen::kChosen;
}

void PadSession::apply(HistoryStep& step, bool undoing, Change& change) {
  switch (step.kind) {
    case Step::kStroke:
      if (undoing) {
        step.stroke = drawing_.back();  // as drawn, for redo to draw so again
        change.removed.push_back(step.id);
        points_ -= step.stroke->ink.size();
        drawing_.pop_back();
        model_.undo();
        redraw(model_.changed(), change.changed);
      } else {
        const DrawnStroke& was = *step.stroke;
        model_.setOptions(was.offered->options);
        zek::Stroke shape = model_.add(was.offered->readings[was.reading]);
        drawing_.push_back(std::make_shared<const DrawnStroke>(
            DrawnStroke{was.id, was.ink, std::move(shape), was.reading, was.offered}));
        points_ += was.ink.size();
        redraw(model_.changed(), change.changed);
        change.added.push_back(drawing_.back());
        step.stroke.reset();
      }
      return;
    case Step::kChoice:
      refit(indexOf(step.id), undoing ? step.from : step.to, change.changed);
      return;
    case Step::kClear:
      if (undoing) {
        // Everything drawn after the clear has been taken back: the drawing is empty.
        drawing_ = std::move(step.strokes);
        model_ = std::move(*step.model);
        step.model.reset();
        points_ = step.points;
        clearedPoints_ -= step.points;
        change.added = drawing_;
      } else {
        for (const StrokeRef& stroke : drawing_) change.removed.push_back(stroke->id);
        step.strokes = std::move(drawing_);
        drawing_.clear();
        step.model = std::make_unique<recognise::Drawing>(std::move(model_));
        model_ = recognise::Drawing();
        step.points = points_;
        points_ = 0;
        clearedPoints_ += step.points;
      }
      return;
  }
}

void PadSession::record(HistoryStep step) {
  undone_.clear();
  done_.push_back(std::move(step));
  trimHistory();
}

void PadSession::trimHistory() {
  while (!done_.empty() &&
         (done_.size() > kMaxHistorySteps || clearedPoints_ > kMaxClearedPoints)) {
    if (done_.front().kind == Step::kClear) clearedPoints_ -= done_.front().points;
    done_.pop_front();
    if (sendingSteps_ > 0) --sendingSteps_;
  }
}

PadSession::Stepped PadSession::undo(Step& step, Change& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (done_.empty()) return Stepped::kNothing;
  // The steps taken before a send began made the strokes being sent, or were cleared away.
  if (sending_ && done_.size() <= sendingSteps_) return Stepped::kSending;
  HistoryStep& last = done_.back();
  apply(last, true, change);
  step = last.kind;
  undone_.push_back(std::move(last));
  done_.pop_back();
  change.version = ++version_;
  return Stepped::kDone;
}

PadSession::Stepped PadSession::redo(Step& step, Change& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (undone_.empty()) return Stepped::kNothing;
  HistoryStep& next = undone_.back();
  if (sending_ && (next.kind == Step::kClear ||
                   (next.kind == Step::kChoice && indexOf(next.id) < sendingStrokes_)))
    return Stepped::kSending;
  apply(next, false, change);
  step = next.kind;
  done_.push_back(std::move(next));
  undone_.pop_back();
  trimHistory();
  change.version = ++version_;
  return Stepped::kDone;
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
  if (!snapping_)
    options.snap = options.axis = options.metLines = options.concentric = options.merge =
        options.parallel = options.perpendicular = options.equal = options.symmetry =
            options.tangent = false;
  if (gridSnapping_ && !queue_.empty()) options.grid = queue_.front().grid;
  return options;
}

bool PadSession::clear(std::vector<long>& removed, long& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sending_) return false;
  removed.clear();
  if (!drawing_.empty()) {
    HistoryStep step(Step::kClear);
    Change change;
    apply(step, false, change);
    removed = std::move(change.removed);
    record(std::move(step));
  }
  version = ++version_;
  return true;
}

PadSession::Sent PadSession::send(long shown, SendResult& result) {
  Queued plugin;
  zek::Strokes strokes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sending_) return Sent::kSending;
    if (queue_.empty()) return Sent::kNoPlugin;
    if (shown != version_) return Sent::kChanged;
    plugin = queue_.front();
    queue_.pop_front();
    sending_ = true;
    sendingStrokes_ = drawing_.size();
    sendingSteps_ = done_.size();
    sendingFd_ = plugin.fd;
    strokes = model_.paths();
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
  const size_t sentSteps = std::exchange(sendingSteps_, 0);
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
  // The steps that made the strokes sent, and the clears before them, are out of reach; so is
  // whatever undo took back, which was drawn onto what went.
  for (size_t i = 0; i < sentSteps; ++i)
    if (done_[i].kind == Step::kClear) clearedPoints_ -= done_[i].points;
  done_.erase(done_.begin(), done_.begin() + static_cast<std::ptrdiff_t>(sentSteps));
  undone_.clear();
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
      {"canUndo", !done_.empty()},
      {"canRedo", !undone_.empty()},
      {"grid", queue_.empty() || !queue_.front().grid ? json(nullptr)
                                                      : recognise::gridJson(*queue_.front().grid)}};
}

zek::Strokes PadSession::paths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_.paths();
}

Snapshot PadSession::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {version_, drawing_};
}

bool checkSketch(const zek::Strokes& shapes, std::string& error) {
  for (const zek::Stroke& shape : shapes)
    if (!zek::withinSketchBounds(shape, error)) return false;
  return true;
}

bool writeSketchReply(const zek::Strokes& shapes, const zek::Matrix4& viewportToModel,
                      const std::function<bool(const std::string&)>& write) {
  // Each shape placed by the plug-in's view and written as the plug-in reads it, as dravpeer
  // answers a sketch.
  std::string piece = "<drav>";
  for (const zek::Stroke& shape : shapes) {
    zek::appendShape(piece, zek::mapThroughView(shape, viewportToModel));
    if (piece.size() >= kReplyPiece) {
      if (!write(piece)) return false;
      piece.clear();
    }
  }
  piece += "</drav>\n";
  return write(piece);
}

}  // namespace dravpad
