// dravpad's drawing and its reply to a plug-in, without sockets: the drawing's bounds and
// versions, and the reply written a piece at a time exactly as dravpeer maps the whole sketch.
#include "PadSession.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "PadStrokes.h"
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
  long removed = 0;
  ASSERT_EQ(session.undo(removed, changed, version), PadSession::Undone::kUndone);
  EXPECT_EQ((std::pair<long, long>(removed, version)), (std::pair<long, long>(3, 4)));
  std::vector<long> cleared;
  ASSERT_TRUE(session.clear(cleared, version));
  EXPECT_EQ(cleared, (std::vector<long>{1, 2}));
  EXPECT_EQ(version, 5);
  EXPECT_EQ(session.undo(removed, changed, version), PadSession::Undone::kEmpty);
  EXPECT_EQ(session.snapshot().version, 5);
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
  long removed = 0;
  ASSERT_EQ(session.undo(removed, changed, version), PadSession::Undone::kUndone);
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
  long version = 0, removed = 0;
  ASSERT_EQ(session.addStroke(penLine(200, 105, 200, 300), stem, changed, version),
            PadSession::Added::kAdded);
  const zek::Point drawn = startOf(stem);
  ASSERT_EQ(session.addStroke(penLine(100, 100, 300, 100), bar, changed, version),
            PadSession::Added::kAdded);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]->id, stem->id);
  EXPECT_NEAR(startOf(changed[0]).y, 100, 1e-9);
  EXPECT_EQ(session.snapshot().strokes[0], changed[0]);

  ASSERT_EQ(session.undo(removed, changed, version), PadSession::Undone::kUndone);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(startOf(changed[0]).y, drawn.y);

  session.setSnapping(false);
  EXPECT_EQ(session.status()["snapping"], false);
  ASSERT_EQ(session.addStroke(penLine(100, 100, 300, 100), bar, changed, version),
            PadSession::Added::kAdded);
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(startOf(session.snapshot().strokes[0]).y, drawn.y);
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
          DrawnStroke{id++, stroke, recognise::recogniseStroke(stroke)}));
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

  ASSERT_TRUE(checkSketch(drawing, error)) << error;
  std::vector<std::string> pieces;
  ASSERT_TRUE(writeSketchReply(drawing, m, [&](const std::string& piece) {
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
  EXPECT_FALSE(writeSketchReply(drawing, m, [&](const std::string&) { return ++writes < 2; }));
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
