// dravpad's drawing and its reply to a plug-in: the drawing's bounds and versions, its history
// (readings chosen, undo and redo, clear), and the reply written a piece at a time exactly as
// dravpeer maps the whole sketch.
#include "PadSession.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "PadStrokes.h"
#include "PeerSocket.h"
#include "ShapeWriter.h"
#include "StrokesFile.h"

namespace dravpad {
namespace {

recognise::Stroke straightLine(size_t points) {
  recognise::Stroke stroke;
  for (size_t i = 0; i < points; ++i)
    stroke.push_back(
        {static_cast<double>(i % 500), static_cast<double>(i % 500) / 2, static_cast<double>(i)});
  return stroke;
}

TEST(PadSession, EveryChangeAddsOneToTheVersionAndSaysWhatChanged) {
  PadSession session;
  StrokeRef added;
  std::vector<StrokeRef> changed;
  long version = 0;
  for (long expected = 1; expected <= 3; ++expected) {
    ASSERT_EQ(session.addStroke(straightLine(10), added, changed, version),
              PadSession::Added::kAdded);
    EXPECT_EQ(added->id, expected);
    EXPECT_EQ(version, expected);
  }
  PadSession::Step step = PadSession::Step::kStroke;
  PadSession::Change change;
  ASSERT_EQ(session.undo(step, change), PadSession::Stepped::kDone);
  EXPECT_EQ((std::pair<long, long>(change.removed.at(0), change.version)),
            (std::pair<long, long>(3, 4)));
  std::vector<long> cleared;
  ASSERT_TRUE(session.clear(cleared, version));
  EXPECT_EQ(cleared, (std::vector<long>{1, 2}));
  EXPECT_EQ(version, 5);
  EXPECT_EQ(session.status()["points"], 0);
  // Undo takes back the clear, then each stroke, then finds nothing and changes nothing.
  for (long expected = 6; expected <= 8; ++expected) {
    change = {};
    ASSERT_EQ(session.undo(step, change), PadSession::Stepped::kDone);
    EXPECT_EQ(change.version, expected);
  }
  EXPECT_EQ(session.undo(step, change), PadSession::Stepped::kNothing);
  EXPECT_EQ(session.snapshot().version, 8);
  EXPECT_EQ(session.status()["points"], 0);
}

TEST(PadSession, TheDrawingHoldsABoundedNumberOfPenSamples) {
  PadSession session;
  StrokeRef added;
  std::vector<StrokeRef> changed;
  long version = 0;
  const size_t strokes = kMaxDrawingPoints / kMaxStrokePoints;
  for (size_t i = 0; i < strokes; ++i)
    ASSERT_EQ(session.addStroke(straightLine(kMaxStrokePoints), added, changed, version),
              PadSession::Added::kAdded);
  EXPECT_EQ(session.addStroke(straightLine(2), added, changed, version), PadSession::Added::kFull);
  PadSession::Step step = PadSession::Step::kStroke;
  PadSession::Change change;
  ASSERT_EQ(session.undo(step, change), PadSession::Stepped::kDone);
  EXPECT_EQ(session.addStroke(straightLine(kMaxStrokePoints), added, changed, version),
            PadSession::Added::kAdded);
  EXPECT_EQ(session.status()["points"], kMaxDrawingPoints);
  EXPECT_EQ(session.snapshot().strokes.size(), strokes);
}

recognise::Stroke penLine(double x0, double y0, double x1, double y1) {
  recognise::Stroke stroke;
  for (int i = 0; i <= 40; ++i)
    stroke.push_back({x0 + (x1 - x0) * i / 40, y0 + (y1 - y0) * i / 40, 8.0 * i});
  return stroke;
}

zek::Point startOf(const StrokeRef& stroke) {
  return std::get<zek::Line>(stroke->shape.primitives.front()).start;
}

// A T whose stem the person drew first, stopping 5 px short of the bar: the bar draws the stem's
// end onto itself and says so, undo lets it go, and with snapping off the bar leaves it alone.
TEST(PadSession, AStrokeSnapsWhatWasDrawnBeforeAndUndoLetsItGo) {
  PadSession session;
  StrokeRef stem, bar;
  std::vector<StrokeRef> changed;
  long version = 0;
  ASSERT_EQ(session.addStroke(penLine(200, 105, 200, 300), stem, changed, version),
            PadSession::Added::kAdded);
  const zek::Point drawn = startOf(stem);
  ASSERT_EQ(session.addStroke(penLine(100, 100, 300, 100), bar, changed, version),
            PadSession::Added::kAdded);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]->id, stem->id);
  EXPECT_NEAR(startOf(changed[0]).y, 100, 1e-9);
  EXPECT_EQ(session.snapshot().strokes[0], changed[0]);

  PadSession::Step step = PadSession::Step::kStroke;
  PadSession::Change change;
  ASSERT_EQ(session.undo(step, change), PadSession::Stepped::kDone);
  ASSERT_EQ(change.changed.size(), 1u);
  EXPECT_EQ(startOf(change.changed[0]).y, drawn.y);

  session.setSnapping(false);
  EXPECT_EQ(session.status()["snapping"], false);
  ASSERT_EQ(session.addStroke(penLine(100, 100, 300, 100), bar, changed, version),
            PadSession::Added::kAdded);
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(startOf(session.snapshot().strokes[0]).y, drawn.y);
}

// A pen drawn along cubic pieces (4 control points, then 3 more a piece), a sample every 8 ms.
recognise::Stroke penCurve(const std::vector<recognise::Vec2>& c) {
  recognise::Stroke stroke{{c[0].x, c[0].y, 0}};
  for (size_t k = 0; k + 3 < c.size(); k += 3)
    for (int i = 1; i <= 60; ++i) {
      const double u = i / 60.0, v = 1 - u;
      const double w[4] = {v * v * v, 3 * u * v * v, 3 * u * u * v, u * u * u};
      double x = 0, y = 0;
      for (int j = 0; j < 4; ++j) x += w[j] * c[k + j].x, y += w[j] * c[k + j].y;
      stroke.push_back({x, y, stroke.back().t + 8});
    }
  return stroke;
}

// An S: two arcs, one line, or the free curve as drawn.
recognise::Stroke penS() {
  return penCurve(
      {{100, 300}, {100, 150}, {300, 150}, {300, 300}, {300, 450}, {500, 450}, {500, 300}});
}

// A dome from (58.6, 258.6) over (200, 200) to (341.4, 258.6): one arc, or one line, or the free
// curve as drawn.
recognise::Stroke penDome() {
  recognise::Stroke stroke;
  for (int i = 0; i <= 60; ++i) {
    const double a = -std::acos(-1.0) * (0.75 - 0.5 * i / 60);
    stroke.push_back({200 + 200 * std::cos(a), 400 + 200 * std::sin(a), 8.0 * i});
  }
  return stroke;
}

std::string text(const zek::Stroke& shape) {
  std::string out;
  zek::appendShape(out, shape);
  return out;
}

std::vector<std::string> shapesOf(const PadSession& session) {
  std::vector<std::string> out;
  for (const StrokeRef& stroke : session.snapshot().strokes) out.push_back(text(stroke->shape));
  return out;
}

std::vector<long> idsOf(const std::vector<StrokeRef>& strokes) {
  std::vector<long> out;
  for (const StrokeRef& stroke : strokes) out.push_back(stroke->id);
  return out;
}

// The drawing had each stroke been drawn as the reading given, in order.
std::vector<std::string> drawnAs(const std::vector<recognise::Reading>& readings) {
  recognise::Drawing drawing;
  std::vector<std::string> out;
  for (const recognise::Reading& reading : readings) drawing.add(reading);
  for (size_t i = 0; i < drawing.size(); ++i) out.push_back(text(drawing.shape(i)));
  return out;
}

// A page's worth of calls, each checked to do what it says.
struct Pad {
  PadSession session;

  StrokeRef add(recognise::Stroke ink) {
    StrokeRef added;
    std::vector<StrokeRef> changed;
    long version = 0;
    EXPECT_EQ(session.addStroke(std::move(ink), added, changed, version),
              PadSession::Added::kAdded);
    return added;
  }
  PadSession::Chosen choose(long id, size_t reading, std::optional<long> shown = std::nullopt) {
    StrokeRef stroke;
    std::vector<StrokeRef> changed;
    long version = 0;
    return session.choose(id, reading, shown, stroke, changed, version);
  }
  PadSession::Stepped undo(PadSession::Change& change, PadSession::Step* step = nullptr) {
    PadSession::Step taken = PadSession::Step::kStroke;
    change = {};
    const PadSession::Stepped result = session.undo(taken, change);
    if (step) *step = taken;
    return result;
  }
  PadSession::Stepped redo(PadSession::Change& change, PadSession::Step* step = nullptr) {
    PadSession::Step taken = PadSession::Step::kStroke;
    change = {};
    const PadSession::Stepped result = session.redo(taken, change);
    if (step) *step = taken;
    return result;
  }
  long version() const { return session.snapshot().version; }
};

// Each reading of an S chosen in turn is drawn as it would be had the stroke been drawn so; undo
// draws the one before again, choice by choice, and redo the one after.
TEST(PadSession, AChosenReadingIsDrawnAndUndoAndRedoStepThroughTheChoices) {
  Pad pad;
  const StrokeRef s = pad.add(penS());
  const std::vector<recognise::Reading>& readings = s->offered->readings;
  ASSERT_GE(readings.size(), 2u);
  ASSERT_LE(readings.size(), kOfferedReadings);
  std::vector<std::string> fitted;
  for (const recognise::Reading& reading : readings) fitted.push_back(drawnAs({reading})[0]);
  EXPECT_EQ((std::pair(s->reading, text(s->shape))), (std::pair(size_t{0}, fitted[0])));

  // The reading drawn already: nothing changes, nothing to undo but the stroke.
  const long drawnVersion = pad.version();
  EXPECT_EQ(pad.choose(s->id, 0, drawnVersion), PadSession::Chosen::kChosen);
  EXPECT_EQ(pad.version(), drawnVersion);

  std::vector<size_t> order;  // every other reading, then the first again
  for (size_t k = 1; k < readings.size(); ++k) order.push_back(k);
  order.push_back(0);
  std::vector<std::string> drawn{fitted[0]};
  for (size_t k : order) {
    StrokeRef stroke;
    std::vector<StrokeRef> changed;
    long version = 0;
    ASSERT_EQ(pad.session.choose(s->id, k, pad.version(), stroke, changed, version),
              PadSession::Chosen::kChosen);
    EXPECT_NE(text(stroke->shape), drawn.back()) << "reading " << k;
    EXPECT_EQ(text(stroke->shape), fitted[k]);
    EXPECT_EQ(stroke->reading, k);
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(version, pad.version());
    EXPECT_EQ(pad.session.snapshot().strokes.at(0), stroke);
    drawn.push_back(text(stroke->shape));
  }

  PadSession::Change change;
  PadSession::Step step = PadSession::Step::kStroke;
  for (size_t i = order.size(); i > 0; --i) {
    ASSERT_EQ(pad.undo(change, &step), PadSession::Stepped::kDone);
    EXPECT_EQ(step, PadSession::Step::kChoice);
    ASSERT_EQ(change.changed.size(), 1u);
    EXPECT_EQ(change.changed[0]->reading, i > 1 ? order[i - 2] : 0);
    EXPECT_EQ(text(change.changed[0]->shape), drawn[i - 1]);
    EXPECT_TRUE(change.removed.empty() && change.added.empty());
  }
  for (size_t i = 1; i <= order.size(); ++i) {
    ASSERT_EQ(pad.redo(change, &step), PadSession::Stepped::kDone);
    EXPECT_EQ(step, PadSession::Step::kChoice);
    ASSERT_EQ(change.changed.size(), 1u);
    EXPECT_EQ(change.changed[0]->reading, order[i - 1]);
    EXPECT_EQ(shapesOf(pad.session), std::vector<std::string>{drawn[i]});
  }
  EXPECT_EQ(pad.redo(change), PadSession::Stepped::kNothing);
}

// A stem drawn up from 5 px above a dome's top is drawn meeting it; the dome drawn as a line
// instead lies far below, and the stem is let go, while a stem drawn before the dome, 5 px below
// where the line lies, is drawn meeting the line. A line drawn far off stays as it was.
TEST(PadSession, AChoiceForAStrokeRefitsTheStrokesAroundIt) {
  Pad pad;
  const StrokeRef under = pad.add(penLine(200, 264, 200, 360));
  const StrokeRef dome = pad.add(penDome());
  const StrokeRef stem = pad.add(penLine(200, 195, 200, 100));
  const StrokeRef far = pad.add(penLine(500, 500, 650, 520));
  const std::vector<std::string> before = shapesOf(pad.session);
  EXPECT_NEAR(startOf(pad.session.snapshot().strokes[2]).y, 200, 0.5);
  EXPECT_EQ(startOf(pad.session.snapshot().strokes[0]).y, startOf(under).y);

  // The dome as drawn, a free curve, always among the readings offered.
  const std::vector<recognise::Reading>& readings = dome->offered->readings;
  size_t asDrawn = readings.size();
  for (size_t k = 0; k < readings.size(); ++k)
    if (readings[k].shape.primitives.size() == 1 &&
        readings[k].shape.primitives[0].kind == recognise::Kind::OpenCurve)
      asDrawn = k;
  ASSERT_LT(asDrawn, readings.size());
  ASSERT_NE(asDrawn, dome->reading);

  StrokeRef chosen;
  std::vector<StrokeRef> changed;
  long version = 0;
  ASSERT_EQ(pad.session.choose(dome->id, asDrawn, std::nullopt, chosen, changed, version),
            PadSession::Chosen::kChosen);
  // The stem drawn after it meets the curve's top; the asDrawn drawn before it is out of its reach.
  EXPECT_EQ(idsOf(changed), (std::vector<long>{stem->id}));
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_NEAR(startOf(changed[0]).y, 200, 2);  // the curve follows the ink within its tolerance
  const std::vector<std::string> after = shapesOf(pad.session);
  EXPECT_EQ(after, drawnAs({under->offered->readings[0], readings[asDrawn],
                            stem->offered->readings[0], far->offered->readings[0]}));

  PadSession::Change change;
  PadSession::Step step = PadSession::Step::kStroke;
  ASSERT_EQ(pad.undo(change, &step), PadSession::Stepped::kDone);
  EXPECT_EQ(step, PadSession::Step::kChoice);
  EXPECT_EQ(idsOf(change.changed), (std::vector<long>{dome->id, stem->id}));
  EXPECT_EQ(shapesOf(pad.session), before);
  ASSERT_EQ(pad.redo(change), PadSession::Stepped::kDone);
  EXPECT_EQ(shapesOf(pad.session), after);
  EXPECT_EQ(pad.session.snapshot().strokes[1]->reading, asDrawn);
}

// A T cleared and brought back with its history: undo then takes the bar back and lets the stem
// go, as before the clear; redo draws the bar again and clears once more.
TEST(PadSession, ClearIsTakenBackAndTakenAgain) {
  Pad pad;
  const StrokeRef stem = pad.add(penLine(200, 105, 200, 300));
  const zek::Point drawn = startOf(stem);
  const StrokeRef bar = pad.add(penLine(100, 100, 300, 100));
  const std::vector<std::string> before = shapesOf(pad.session);
  const auto points = pad.session.status()["points"];
  std::vector<long> removed;
  long version = 0;
  ASSERT_TRUE(pad.session.clear(removed, version));

  PadSession::Change change;
  PadSession::Step step = PadSession::Step::kStroke;
  ASSERT_EQ(pad.undo(change, &step), PadSession::Stepped::kDone);
  EXPECT_EQ(step, PadSession::Step::kClear);
  EXPECT_EQ(change.version, version + 1);
  EXPECT_EQ(idsOf(change.added), (std::vector<long>{stem->id, bar->id}));
  EXPECT_EQ(shapesOf(pad.session), before);
  EXPECT_EQ(pad.session.status()["points"], points);

  ASSERT_EQ(pad.undo(change, &step), PadSession::Stepped::kDone);
  EXPECT_EQ((std::pair(step, change.removed)),
            (std::pair(PadSession::Step::kStroke, std::vector<long>{bar->id})));
  ASSERT_EQ(change.changed.size(), 1u);
  EXPECT_EQ(startOf(change.changed[0]).y, drawn.y);

  ASSERT_EQ(pad.redo(change, &step), PadSession::Stepped::kDone);
  EXPECT_EQ(step, PadSession::Step::kStroke);
  EXPECT_EQ(idsOf(change.added), std::vector<long>{bar->id});
  EXPECT_EQ(idsOf(change.changed), std::vector<long>{stem->id});
  EXPECT_EQ(shapesOf(pad.session), before);
  ASSERT_EQ(pad.redo(change, &step), PadSession::Stepped::kDone);
  EXPECT_EQ((std::pair(step, change.removed)),
            (std::pair(PadSession::Step::kClear, std::vector<long>{stem->id, bar->id})));
  EXPECT_TRUE(pad.session.snapshot().strokes.empty());
  EXPECT_EQ(pad.session.status()["points"], 0);
  EXPECT_EQ(pad.redo(change), PadSession::Stepped::kNothing);
}

TEST(PadSession, ANewStrokeChoiceOrClearEndsWhatCouldBeRedone) {
  const std::vector<std::pair<const char*, std::function<void(Pad&, const StrokeRef&)>>> steps = {
      {"a stroke", [](Pad& pad, const StrokeRef&) { pad.add(penLine(10, 10, 90, 10)); }},
      {"a choice",
       [](Pad& pad, const StrokeRef& s) {
         EXPECT_EQ(pad.choose(s->id, 1), PadSession::Chosen::kChosen);
       }},
      {"a clear",
       [](Pad& pad, const StrokeRef&) {
         std::vector<long> removed;
         long version = 0;
         EXPECT_TRUE(pad.session.clear(removed, version));
       }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    Pad pad;
    const StrokeRef s = pad.add(penS());
    pad.add(penLine(100, 400, 300, 420));
    PadSession::Change change;
    ASSERT_EQ(pad.undo(change), PadSession::Stepped::kDone);
    EXPECT_EQ(pad.session.status()["canRedo"], true);
    step(pad, s);
    EXPECT_EQ(pad.session.status()["canRedo"], false);
    const std::vector<std::string> shapes = shapesOf(pad.session);
    const long version = pad.version();
    EXPECT_EQ(pad.redo(change), PadSession::Stepped::kNothing);
    EXPECT_EQ((std::pair(shapesOf(pad.session), pad.version())), (std::pair(shapes, version)));
  }
}

TEST(PadSession, ChoicesAreRefusedForStrokesNotDrawnAndReadingsNotOffered) {
  Pad pad;
  const StrokeRef s = pad.add(penS());
  const StrokeRef undone = pad.add(penLine(100, 400, 300, 420));
  PadSession::Change change;
  ASSERT_EQ(pad.undo(change), PadSession::Stepped::kDone);
  const size_t offered = s->offered->readings.size();
  const long version = pad.version();
  const std::vector<std::string> shapes = shapesOf(pad.session);
  struct Case {
    const char* name;
    long id;
    size_t reading;
    std::optional<long> shown;
    PadSession::Chosen expected;
  };
  for (const Case& c : std::vector<Case>{
           {"a stroke never drawn", 99, 1, std::nullopt, PadSession::Chosen::kUnknown},
           {"a stroke undone", undone->id, 0, std::nullopt, PadSession::Chosen::kUnknown},
           {"one reading past those offered", s->id, offered, std::nullopt,
            PadSession::Chosen::kNoSuchReading},
           {"far past them", s->id, size_t(-1), std::nullopt, PadSession::Chosen::kNoSuchReading},
           {"on a drawing since changed", s->id, 1, version - 1, PadSession::Chosen::kChanged},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pad.choose(c.id, c.reading, c.shown), c.expected);
    EXPECT_EQ((std::pair(shapesOf(pad.session), pad.version())), (std::pair(shapes, version)));
    EXPECT_EQ(pad.session.status()["canRedo"], true);
  }
  EXPECT_EQ(pad.choose(s->id, 1, version), PadSession::Chosen::kChosen);
}

// Full drawings cleared one after another: undo brings back the latest, and no further.
TEST(PadSession, UndoHoldsOneFullDrawingClearedAtMost) {
  Pad pad;
  const size_t strokes = kMaxDrawingPoints / kMaxStrokePoints;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < strokes; ++i) pad.add(straightLine(kMaxStrokePoints));
    std::vector<long> removed;
    long version = 0;
    ASSERT_TRUE(pad.session.clear(removed, version));
  }
  PadSession::Change change;
  ASSERT_EQ(pad.undo(change), PadSession::Stepped::kDone);
  EXPECT_EQ(change.added.size(), strokes);
  EXPECT_EQ(change.added.front()->id, static_cast<long>(strokes + 1));
  for (size_t i = 0; i < strokes; ++i) ASSERT_EQ(pad.undo(change), PadSession::Stepped::kDone);
  EXPECT_EQ(pad.undo(change), PadSession::Stepped::kNothing);
  EXPECT_EQ(pad.session.status()["points"], 0);
}

// dravpad's plug-in side on a port of its own, and one plug-in waiting there with a view whose
// pixels are model units.
class WaitingPlugin {
 public:
  explicit WaitingPlugin(PadSession& session) : session_(session) {
    std::string error;
    listener_ = dravpeer::listenOn(0, error);
    EXPECT_GE(listener_, 0) << error;
    serving_ = std::thread([this] { session_.serve(listener_); });
    plugin_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(dravpeer::boundPort(listener_)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(plugin_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string identity;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        identity +=
            " m" + std::to_string(r) + std::to_string(c) + "=\"" + (r == c ? "1" : "0") + "\"";
    EXPECT_TRUE(dravpeer::sendAll(
        plugin_,
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><drav><viewport_information "
        "height=\"585\" width=\"800\" x=\"0\" y=\"0\"/><model_space_information>"
        "<viewport_space_to_model_space_mapping_matrix" +
            identity + "/><snapping_information><unit_grid_space_to_model_space_mapping_matrix" +
            identity +
            "/><derivational_scale_factor>2</derivational_scale_factor></snapping_information>"
            "</model_space_information></drav>\n"));
    for (int i = 0; i < 1000 && session_.status()["waiting"] != true; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(session_.status()["waiting"], true);
  }
  ~WaitingPlugin() {
    session_.stop();
    serving_.join();
    close(plugin_);
    close(listener_);
  }
  // What dravpad answered, to the end of the connection.
  std::string reply() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(plugin_, buffer, sizeof buffer, 0)) > 0) out.append(buffer, size_t(n));
    return out;
  }

 private:
  PadSession& session_;
  int listener_ = -1, plugin_ = -1;
  std::thread serving_;
};

// What went to the plug-in is the reading chosen for it, and afterwards neither a choice nor undo
// or redo reaches it or the steps that came before it (a clear among them).
TEST(PadSession, WhatWasSentIsOutOfReachOfChoicesUndoAndRedo) {
  Pad pad;
  pad.add(penLine(10, 10, 90, 10));
  std::vector<long> removed;
  long version = 0;
  ASSERT_TRUE(pad.session.clear(removed, version));
  const StrokeRef s = pad.add(penS());
  ASSERT_EQ(pad.choose(s->id, 1), PadSession::Chosen::kChosen);
  pad.add(penLine(100, 400, 300, 420));
  PadSession::Change change;
  ASSERT_EQ(pad.undo(change), PadSession::Stepped::kDone);
  const Snapshot shown = pad.session.snapshot();
  std::string expected;
  ASSERT_TRUE(writeSketchReply(pad.session.paths(), zek::Matrix4(), [&](const std::string& piece) {
    expected += piece;
    return true;
  }));

  WaitingPlugin plugin(pad.session);
  PadSession::SendResult sent;
  ASSERT_EQ(pad.session.send(shown.version, sent), PadSession::Sent::kSent);
  EXPECT_EQ(sent.removed, std::vector<long>{s->id});
  EXPECT_EQ(plugin.reply(), expected);
  EXPECT_NE(expected.find(zek::elementName(
                recognise::valueOf(s->offered->readings[1].shape).primitives.front())),
            std::string::npos);

  EXPECT_EQ(pad.choose(s->id, 0), PadSession::Chosen::kUnknown);
  EXPECT_EQ(pad.undo(change), PadSession::Stepped::kNothing);
  EXPECT_EQ(pad.redo(change), PadSession::Stepped::kNothing);
  const nlohmann::json status = pad.session.status();
  EXPECT_EQ((std::pair(status["canUndo"], status["canRedo"])),
            (std::pair(nlohmann::json(false), nlohmann::json(false))));
  EXPECT_EQ(status["points"], 0);
}

// The demo's drawing recognised, every kind of shape among them.
std::vector<StrokeRef> padDrawing(int copies) {
  std::ifstream file(PAD_DRAWING);
  std::stringstream text;
  text << file.rdbuf();
  std::vector<recognise::Stroke> strokes;
  std::string error;
  EXPECT_TRUE(recognise::readStrokes(text.str(), strokes, error)) << error;
  std::vector<StrokeRef> drawing;
  long id = 1;
  for (int copy = 0; copy < copies; ++copy)
    for (const recognise::Stroke& stroke : strokes)
      drawing.push_back(std::make_shared<const DrawnStroke>(
          DrawnStroke{id++, stroke, recognise::recogniseStroke(stroke), 0, nullptr}));
  return drawing;
}

TEST(SketchReply, WrittenInPiecesAsDravpeerMapsTheWholeSketch) {
  zek::Matrix4 m;
  m.m[0][0] = 0.5, m.m[0][3] = 10, m.m[1][1] = -0.5, m.m[1][3] = 500, m.m[2][2] = 0.5;
  // Copies enough for many pieces.
  const std::vector<StrokeRef> drawing = padDrawing(40);
  zek::Strokes shapes;
  for (const StrokeRef& stroke : drawing) shapes.push_back(stroke->shape);
  // As dravpeer answers the sketch document that drav-recognise writes of the same shapes.
  std::string error;
  zek::Strokes sketch;
  ASSERT_TRUE(dravpeer::readSketch(zek::sketchDocument(shapes), sketch, error)) << error;
  const std::string whole = dravpeer::sketchReply(sketch, m) + "\n";

  ASSERT_TRUE(checkSketch(shapes, error)) << error;
  std::vector<std::string> pieces;
  ASSERT_TRUE(writeSketchReply(shapes, m, [&](const std::string& piece) {
    pieces.push_back(piece);
    return true;
  }));
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  EXPECT_EQ(joined, whole);
  EXPECT_GT(pieces.size(), 2u);
  EXPECT_LT(pieces.front().size(), 2 * (64u << 10));

  // A plug-in that hangs up is written no more.
  int writes = 0;
  EXPECT_FALSE(writeSketchReply(shapes, m, [&](const std::string&) { return ++writes < 2; }));
  EXPECT_EQ(writes, 2);
}

TEST(SketchReply, AnEmptyDrawingIsAnEmptyReply) {
  std::string reply;
  ASSERT_TRUE(writeSketchReply({}, zek::Matrix4(), [&](const std::string& piece) {
    reply += piece;
    return true;
  }));
  EXPECT_EQ(reply, "<drav></drav>\n");
}

}  // namespace
}  // namespace dravpad
