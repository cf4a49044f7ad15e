// The plug-in connection and the drawing, shared by the DRAV thread and the page's threads.
#include "PadSession.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "PadStrokes.h"
#include "PeerSocket.h"
#include "XmlTree.h"

namespace dravpad {
namespace {

using nlohmann::json;

// How often a waiting connection is looked at for a plug-in that has hung up.
constexpr auto kHangUpPoll = std::chrono::milliseconds(200);
// A plug-in that takes nothing for this long is not reading; the page must not hang on it.
constexpr int kSendTimeoutSeconds = 10;

void log(const std::string& line) {
  std::fprintf(stderr, "dravpad: %s\n", line.c_str());
  std::fflush(stderr);
}

// The plug-in sends nothing after its request, so anything readable is the end of the stream.
bool hungUp(int connection) {
  char byte;
  const ssize_t n = recv(connection, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

void PadSession::serve(int listener) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    listener_ = listener;
  }
  for (;;) {
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!stopping_) log(std::string("accept: ") + std::strerror(errno));
      listener_ = -1;
      return;
    }
    answerOne(connection);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      listener_ = -1;
      return;
    }
  }
}

void PadSession::answerOne(int connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      close(connection);
      return;
    }
    reading_ = connection;
  }
  dravpeer::limitReceiveWait(connection);
  std::string line, error;
  dravpeer::DravRequest request;
  const bool good =
      dravpeer::receiveLine(connection, line, error) && dravpeer::readRequest(line, request, error);

  std::unique_lock<std::mutex> lock(mutex_);
  reading_ = -1;
  if (!good || stopping_) {
    if (!good) log("bad request: " + error);
    close(connection);  // no reply: the plug-in sees the connection close
    return;
  }
  timeval timeout{kSendTimeoutSeconds, 0};
  setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  waiting_ = connection;
  request_ = request;
  ++requests_;
  while (waiting_ == connection && !stopping_) {
    changed_.wait_for(lock, kHangUpPoll);
    if (waiting_ == connection && hungUp(connection)) {
      log("the waiting plug-in hung up");
      close(connection);
      waiting_ = -1;
    }
  }
  if (waiting_ == connection) {  // stopping
    close(connection);
    waiting_ = -1;
  }
}

void PadSession::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  // Shutting a socket down wakes the thread blocked on it.
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
  if (reading_ >= 0) shutdown(reading_, SHUT_RDWR);
  changed_.notify_all();
}

PadSession::Added PadSession::addStroke(recognise::Stroke ink) {
  // Recognition takes a while; the other threads need not wait for it.
  recognise::Shape shape = recognise::recogniseStroke(ink);
  if (shape.primitives.empty()) return Added::kNotRecognised;
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawing_.size() >= kMaxDrawingStrokes) return Added::kFull;
  drawing_.push_back({nextId_++, std::move(ink), std::move(shape)});
  ++version_;
  return Added::kAdded;
}

bool PadSession::undo() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawing_.empty()) return false;
  drawing_.pop_back();
  ++version_;
  return true;
}

void PadSession::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  drawing_.clear();
  ++version_;
}

PadSession::Sent PadSession::send(size_t& shapes) {
  std::lock_guard<std::mutex> lock(mutex_);
  shapes = 0;
  if (waiting_ < 0) return Sent::kNoPlugin;
  std::vector<recognise::Shape> sketchShapes;
  for (const DrawnStroke& stroke : drawing_) sketchShapes.push_back(stroke.shape);
  // The recogniser writes the sketch in view pixels; dravpeer's reading and mapping of a sketch
  // take it from there, so both peers answer a sketch alike.
  std::string error;
  std::unique_ptr<dravpeer::XmlElement> sketch =
      dravpeer::parseXml(recognise::sketchDocument(sketchShapes), error);
  if (!sketch || !dravpeer::checkSketch(*sketch, error)) {
    log("the recogniser wrote a sketch that cannot be read: " + error);
    return Sent::kUnreadable;
  }
  const std::string reply = dravpeer::sketchReply(*sketch, request_.viewportToModel) + "\n";
  // The send happens under the lock so that the drawing cannot change between the reply and its
  // clearing; the send timeout bounds the wait.
  const int connection = waiting_;
  waiting_ = -1;
  const bool sent = dravpeer::sendAll(connection, reply);
  close(connection);
  changed_.notify_all();
  if (!sent) {
    log("the plug-in hung up before the drawing could be sent");
    return Sent::kHungUp;
  }
  shapes = sketchShapes.size();
  ++answered_;
  drawing_.clear();
  ++version_;
  return Sent::kSent;
}

json PadSession::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  json view = nullptr;
  if (waiting_ >= 0)
    view = {{"width", request_.width},
            {"height", request_.height},
            {"x", request_.x},
            {"y", request_.y}};
  return {{"waiting", waiting_ >= 0}, {"view", view},        {"requests", requests_},
          {"answered", answered_},    {"version", version_}, {"strokes", drawing_.size()}};
}

json PadSession::strokeJson(const DrawnStroke& stroke) const {
  json points = json::array();
  for (const recognise::Sample& s : stroke.ink) points.push_back({s.x, s.y});
  return {{"id", stroke.id},
          {"points", std::move(points)},
          {"shape", recognise::shapeJson(stroke.shape)}};
}

json PadSession::drawing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  json strokes = json::array();
  for (const DrawnStroke& stroke : drawing_) strokes.push_back(strokeJson(stroke));
  return {{"version", version_}, {"strokes", std::move(strokes)}};
}

json PadSession::strokes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<recognise::Stroke> ink;
  for (const DrawnStroke& stroke : drawing_) ink.push_back(stroke.ink);
  return strokesJson(ink);
}

}  // namespace dravpad
