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
#include "PadStrokes.h"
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

// A stroke's readings offered to the person, the likeliest first: the first is drawn until they
// choose another. More would crowd the page for little: a stroke rarely has more than a few.
constexpr size_t kOfferedReadings = 3;
// How far undo reaches back: this many steps (a stroke, a choice, a clear) ...
constexpr size_t kMaxHistorySteps = 10000;
// ... and cleared drawings of at most this many pen samples in all, so that clearing a full
// drawing over and over holds no more than one more of it. The oldest steps go first.
constexpr size_t kMaxClearedPoints = kMaxDrawingPoints;

// What recognising a stroke offered, and how it was fitted into the drawing: enough to fit it
// again with another reading, or again as it was. Never changed once recognised.
struct Offered {
  std::vector<recognise::Reading> readings;  // at most kOfferedReadings, the likeliest first
  recognise::SnapOptions options;
};

// One stroke of the drawing. Never changed once drawn, so that a snapshot of the drawing is a
// list of pointers, read without the lock: where a later stroke snaps onto it (or an undo takes
// that back), or another reading is chosen for it, the drawing holds a new one in its place,
// with the same id.
struct DrawnStroke {
  long id;
  recognise::Stroke ink;
  zek::Stroke shape;
  size_t reading = 0;  // which of the offered readings is drawn
  std::shared_ptr<const Offered> offered;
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
  // Recognises `ink` and fits its likeliest reading into the drawing (snapped onto the strokes
  // drawn before it, while snapping is on) unless nothing is recognised in it or the drawing is
  // full (kMaxDrawingStrokes, kMaxDrawingPoints); the next readings are kept for the person to
  // choose. `added`, `changed` (earlier strokes it snapped, as they are drawn now) and `version`
  // say what was drawn.
  Added addStroke(recognise::Stroke ink, StrokeRef& added, std::vector<StrokeRef>& changed,
                  long& version);
  // What a step of the history changed.
  struct Change {
    std::vector<long> removed;       // strokes taken off the drawing
    std::vector<StrokeRef> added;    // strokes put back, after those that stay, in order
    std::vector<StrokeRef> changed;  // strokes drawn anew: another reading, or snapped or let go
    long version = 0;
  };
  // The steps a person takes back and takes again.
  enum class Step { kStroke, kChoice, kClear };
  enum class Stepped { kDone, kNothing, kSending };
  // Takes back the last step: a stroke with the snaps it made to earlier ones, a choice of
  // reading (the one before is drawn again, the strokes after it refitted), or a clear (the
  // drawing comes back as it was). kNothing when there is none, kSending when it touches a stroke
  // that is being sent: the plug-in has that already. What went to a plug-in is not taken back.
  Stepped undo(Step& step, Change& change);
  // Takes the step that undo took back last again; a new stroke, choice or clear, or a send, ends
  // what can be redone.
  Stepped redo(Step& step, Change& change);
  // Removes every stroke, for undo to bring back; false, removing none, while a send is under
  // way.
  bool clear(std::vector<long>& removed, long& version);

  enum class Chosen { kChosen, kUnknown, kNoSuchReading, kSending, kChanged };
  // Draws stroke `id` as its offered reading `reading` (0 the first): the stroke is fitted into
  // the drawing again as though drawn so, and each stroke after it again as it was drawn
  // (`changed`: those whose shapes differ now). kUnknown when the drawing holds no such stroke
  // (sent, undone, cleared, never drawn), kNoSuchReading past its readings, kSending while the
  // stroke is being sent, kChanged when `shown` (the version the page shows) is given and the
  // drawing has changed since.
  Chosen choose(long id, size_t reading, std::optional<long> shown, StrokeRef& stroke,
                std::vector<StrokeRef>& changed, long& version);
  // The stroke `id` as drawn now, with its readings; null when the drawing holds no such stroke.
  StrokeRef stroke(long id) const;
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
  // with the shapes they were given; clear, and undo, redo and choices that touch the strokes
  // being sent, wait for it to end, and so does a second send (kSending). Once sent, those strokes
  // and the steps that made them are out of the history, and nothing is left to redo. On kHungUp
  // the drawing stays for the next plug-in.
  Sent send(long shown, SendResult& result);

  // {"waiting": true|false, "view": {"width", "height", "x", "y"} or null, "queued": N (behind
  //  the waiting one), "requests": N, "answered": N, "version": N, "strokes": N, "points": N,
  //  "snapping": true|false, "gridSnapping": true|false, "grid": the waiting plug-in's grid as
  //  recognise::gridJson() writes it, or null when none waits or its grid cannot be shown,
  //  "canUndo", "canRedo": true|false}
  nlohmann::json status() const;
  // The drawing as it is now, to be written out without the lock.
  Snapshot snapshot() const;
  // The drawing as Send gives it to the plug-in: strokes that meet end to end one shape.
  zek::Strokes paths() const;

 private:
  struct Queued {
    long id;  // told apart from a later connection that reuses the descriptor
    int fd;
    dravpeer::DravRequest request;
    std::optional<recognise::ViewGrid> grid;  // its document grid in its view
  };
  struct Reading;
  // A step of the history, as undo or redo finds it.
  struct HistoryStep {
    explicit HistoryStep(Step what) : kind(what) {}
    Step kind;
    long id = 0;  // kStroke, kChoice: the stroke
    // kStroke: the stroke as it was drawn, while it is taken back (redo draws it so again).
    StrokeRef stroke;
    size_t from = 0, to = 0;  // kChoice: the reading drawn before, and the one chosen
    // kClear: the drawing as it was, while it is cleared.
    std::vector<StrokeRef> strokes;
    std::unique_ptr<recognise::Drawing> model;
    size_t points = 0;
  };

  void wake();
  void admit(Reading& reading);
  void dropQueued(long id, const char* why);
  void redraw(const std::vector<size_t>& strokes, std::vector<StrokeRef>& changed);
  // The drawing's index of stroke `id`, or its size when there is none (the lock held).
  size_t indexOf(long id) const;
  // Fits stroke `k` with its reading `reading` and the strokes after it with their own, in
  // order, as though drawn so; `changed`: the strokes whose shapes or readings differ now, `k`
  // among them (the lock held).
  void refit(size_t k, size_t reading, std::vector<StrokeRef>& changed);
  // Takes `step` back, or again, and says what changed (the lock held).
  void apply(HistoryStep& step, bool undoing, Change& change);
  // A step taken (not a redo): what could be redone is gone, and the oldest steps past the
  // bounds are forgotten.
  void record(HistoryStep step);
  void trimHistory();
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
  std::vector<StrokeRef> drawing_;  // in the order drawn, so also of their ids
  recognise::Drawing model_;        // drawing_'s strokes in order, fitted to each other
  // The steps undo takes back, the last last, and those redo takes again, the next last.
  std::deque<HistoryStep> done_;
  std::vector<HistoryStep> undone_;
  size_t clearedPoints_ = 0;  // pen samples of the cleared drawings held in done_
  size_t sendingSteps_ = 0;   // the first steps of done_, while their strokes are sent
  bool snapping_ = true, gridSnapping_ = false;
  size_t points_ = 0;
  long version_ = 0, nextId_ = 1;
};

// The reply to a plug-in for `shapes`: mapped through `viewportToModel` as dravpeer
// --sketch maps a sketch, line feed included. It goes to `write` a piece at a time ("<drav>",
// shapes, "</drav>\n"), so that it is never held whole; false when a write fails. checkSketch()
// first says whether every shape's numbers are within a sketch's bounds (false with the reason),
// so that a reply is never begun whose numbers could be other than finite.
bool checkSketch(const zek::Strokes& shapes, std::string& error);
bool writeSketchReply(const zek::Strokes& shapes, const zek::Matrix4& viewportToModel,
                      const std::function<bool(const std::string&)>& write);

}  // namespace dravpad
