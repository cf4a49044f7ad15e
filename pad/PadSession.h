// What dravpad's two sides share: the plug-ins that wait for an answer, and the drawing on the
// sketch page.
//
// Threads: serve() runs on a thread of its own and watches every plug-in connection at once: it
// reads each request line as it arrives (within dravpeer::kFirstLineSeconds), checks it as
// dravpeer does (a bad one is closed unanswered, with a log line), and queues the good ones in
// the order their requests arrived; the first in the queue is the one the page answers. A
// queued plug-in that hangs up is noticed and dropped. The page's requests arrive on the HTTP
// workers. One mutex guards the queue and the drawing; no socket is written while it is held.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Drawing.h"
#include "PeerDocuments.h"
#include "Recogniser.h"
#include "ViewGrid.h"
#include "Waker.h"

namespace dravpad {

// Plug-in connections whose request line is still being read. A new one past this ends the one
// that has been reading longest: a plug-in writes its line at once, so that one is not a plug-in
// (or is one that cannot be served).
constexpr size_t kMaxReading = 32;
// Plug-ins that wait, the one the page answers among them. One more is closed unanswered: the
// person at the page will not draw for so many.
constexpr size_t kMaxQueued = 16;

// One stroke of the drawing. Never changed once drawn, so that a snapshot of the drawing is a
// list of pointers, read without the lock: where a later stroke snaps onto it (or an undo takes
// that back) the drawing holds a new one in its place, with the same id.
struct DrawnStroke {
  long id;
  recognise::Stroke ink;
  zek::Stroke shape;
};
using StrokeRef = std::shared_ptr<const DrawnStroke>;

struct Snapshot {
  long version = 0;
  std::vector<StrokeRef> strokes;
};

class PadSession {
 public:
  PadSession();
  ~PadSession();
  PadSession(const PadSession&) = delete;
  PadSession& operator=(const PadSession&) = delete;

  // --- the DRAV side

  // Serves plug-in connections on `listener` until stop().
  void serve(int listener);
  // Ends serve(), drops the waiting plug-ins and abandons a send under way; callable from any
  // thread.
  void stop();
  bool stopping() const;

  // --- the page side. Every change of the drawing adds one to its version.

  enum class Added { kAdded, kNotRecognised, kFull };
  // Recognises `ink` and fits it into the drawing (snapped onto the strokes drawn before it,
  // while snapping is on) unless nothing is recognised in it or the drawing is full
  // (kMaxDrawingStrokes, kMaxDrawingPoints). `added`, `changed` (earlier strokes it snapped,
  // as they are drawn now) and `version` say what was drawn.
  Added addStroke(recognise::Stroke ink, StrokeRef& added, std::vector<StrokeRef>& changed,
                  long& version);
  enum class Undone { kUndone, kEmpty, kSending };
  // Removes the last stroke, and the snaps it made to earlier ones (`changed`, as they are
  // drawn again). Not while it is being sent (kSending): the plug-in has it already.
  Undone undo(long& removed, std::vector<StrokeRef>& changed, long& version);
  // Removes every stroke; false, removing none, while a send is under way.
  bool clear(std::vector<long>& removed, long& version);
  // Snapping and tidying (recognise::SnapOptions' defaults) for the strokes drawn from now on,
  // or each stroke recognised alone.
  void setSnapping(bool on);
  // Snapping onto the document's grid for the strokes drawn from now on (off at first): the grid
  // of the waiting plug-in's request, placed in its view, whose answer the strokes will be. A
  // stroke drawn while no plug-in waits, or while the waiting one's grid cannot be shown, is not
  // snapped to a grid.
  void setGridSnapping(bool on);

  enum class Sent { kSent, kNoPlugin, kSending, kChanged, kHungUp, kUnreadable };
  struct SendResult {
    size_t shapes = 0;          // how many went
    std::vector<long> removed;  // the strokes sent, taken off the drawing
    long version = 0;
  };
  // Answers the first waiting plug-in with the drawing's shapes mapped through its request's
  // matrix, as dravpeer --sketch maps a sketch, closes its connection at once, and takes the
  // strokes sent off the drawing. `shown` is the version of the drawing the page shows: what is
  // sent is exactly that drawing, or nothing (kChanged) when it has changed since. The reply is
  // written outside the lock, so the page carries on meanwhile: strokes drawn while it goes stay,
  // with the shapes they were given; undo and clear wait for it to end, and so does a second
  // send (kSending). On kHungUp the drawing stays for the next plug-in.
  Sent send(long shown, SendResult& result);

  // {"waiting": true|false, "view": {"width", "height", "x", "y"} or null, "queued": N (behind
  //  the waiting one), "requests": N, "answered": N, "version": N, "strokes": N, "points": N,
  //  "snapping": true|false, "gridSnapping": true|false, "grid": the waiting plug-in's grid as
  //  recognise::gridJson() writes it, or null when none waits or its grid cannot be shown}
  nlohmann::json status() const;
  // The drawing as it is now, to be written out without the lock.
  Snapshot snapshot() const;

 private:
  struct Queued {
    long id;  // told apart from a later connection that reuses the descriptor
    int fd;
    dravpeer::DravRequest request;
    std::optional<recognise::ViewGrid> grid;  // its document grid in its view
  };
  struct Reading;

  void wake();
  void admit(Reading& reading);
  void dropQueued(long id, const char* why);
  void redraw(const std::vector<size_t>& strokes, std::vector<StrokeRef>& changed);
  // How the next stroke is fitted into the drawing (the lock held).
  recognise::SnapOptions snapOptions() const;

  mutable std::mutex mutex_;
  bool stopping_ = false;
  Waker waker_;  // breaks serve()'s wait
  std::deque<Queued> queue_;
  bool sending_ = false;
  size_t sendingStrokes_ = 0;  // the first strokes of the drawing, while they are sent
  int sendingFd_ = -1;         // the plug-in they go to: stop() ends the send
  long requests_ = 0, answered_ = 0;
  std::vector<StrokeRef> drawing_;
  recognise::Drawing model_;  // drawing_'s strokes in order, fitted to each other
  bool snapping_ = true, gridSnapping_ = false;
  size_t points_ = 0;
  long version_ = 0, nextId_ = 1;
};

// The reply to a plug-in for `strokes`: their shapes mapped through `viewportToModel` as dravpeer
// --sketch maps a sketch, line feed included. It goes to `write` a piece at a time ("<drav>",
// shapes, "</drav>\n"), so that it is never held whole; false when a write fails. checkSketch()
// first says whether every shape's numbers are within a sketch's bounds (false with the reason),
// so that a reply is never begun whose numbers could be other than finite.
bool checkSketch(const std::vector<StrokeRef>& strokes, std::string& error);
bool writeSketchReply(const std::vector<StrokeRef>& strokes, const zek::Matrix4& viewportToModel,
                      const std::function<bool(const std::string&)>& write);

}  // namespace dravpad
