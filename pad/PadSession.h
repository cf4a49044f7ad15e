// What dravpad's two sides share: the plug-in connection that waits for an answer, and the
// drawing on the sketch page.
//
// Threads: serve() runs on a thread of its own, accepting plug-in connections one at a time and
// holding the current one open until the page sends; the page's requests arrive on the HTTP
// server's pool threads. One mutex guards everything below. A second plug-in that connects while
// one waits is queued by the listening socket's backlog (in arrival order) and served once the
// first has had its answer; a waiting plug-in that hangs up is noticed and dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "PeerDocuments.h"
#include "Recogniser.h"

namespace dravpad {

class PadSession {
 public:
  // --- the DRAV side

  // Serves plug-in connections on `listener` until stop(): reads and checks each request line as
  // dravpeer does (a bad one is closed unanswered), then holds the connection until send().
  void serve(int listener);
  // Ends serve() and drops a waiting plug-in; callable from any thread.
  void stop();

  // --- the page side

  enum class Added { kAdded, kNotRecognised, kFull };
  // Recognises `ink` and appends it to the drawing unless nothing is recognised in it or the
  // drawing is full.
  Added addStroke(recognise::Stroke ink);
  // Removes the last stroke; false when there is none.
  bool undo();
  void clear();

  enum class Sent { kSent, kNoPlugin, kHungUp, kUnreadable };
  // Answers the waiting plug-in with the drawing's shapes mapped through its request's matrix,
  // as dravpeer --sketch maps a sketch, and starts a new drawing. On kHungUp the drawing stays
  // for the next plug-in. `shapes` is how many went.
  Sent send(size_t& shapes);

  // {"waiting": true|false, "view": {"width", "height", "x", "y"} or null, "requests": N,
  //  "answered": N, "version": N, "strokes": N}: "version" changes with every change of the
  // drawing, so that a page knows when to fetch it again.
  nlohmann::json status() const;
  // {"version": N, "strokes": [{"id": N, "points": [[x, y], ...], "shape": {...}}, ...]}
  nlohmann::json drawing() const;
  // The drawing's strokes in drav-recognise's input form.
  nlohmann::json strokes() const;

 private:
  struct DrawnStroke {
    long id;
    recognise::Stroke ink;
    recognise::Shape shape;
  };

  void answerOne(int connection);
  nlohmann::json strokeJson(const DrawnStroke& stroke) const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  int listener_ = -1;
  int reading_ = -1;  // a connection whose request line is being read
  int waiting_ = -1;  // the connection that waits for the drawing
  dravpeer::DravRequest request_;
  long requests_ = 0, answered_ = 0;
  std::vector<DrawnStroke> drawing_;
  long version_ = 0, nextId_ = 1;
};

}  // namespace dravpad
