// One exchange with the sketch application: request, wait, reply, strokes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zekBaseCom.h"
#include "zekGeometry.h"
#include "zekPrim.h"
#include "zekReplyStream.h"

class tagparser;
struct tagrec;

namespace zek {

class ClientCom : public BaseCom {
 public:
  ClientCom();
  ~ClientCom() override;

  // Connects, sends the request, waits for and decodes the reply. Returns `&strokes`, or null on
  // any failure; quitReceived then tells whether the host is closing.
  StrokeList* openSession(const ViewportInfo& viewportInfo, const ModelSpaceInfo& modelSpaceInfo,
                          int32_t mode, uint16_t port, const char* address);
  // Composes the request and sends it as one line; false (nothing sent) when it cannot be written.
  bool writeRequest(const ViewportInfo& viewportInfo, const ModelSpaceInfo& modelSpaceInfo);
  // Receives the reply line and decodes it into `strokes`.
  bool receiveReply();
  // Whether a parsed reply may be read; logs the reason when not.
  bool validateReply(const tagparser& parser);

  // The request document, one line without its line feed; empty when a matrix element is not
  // finite.
  static std::string composeRequest(const ViewportInfo& viewportInfo,
                                    const ModelSpaceInfo& modelSpaceInfo);
  // Reads one reply line into `strokes` as receiveReply reads it while it arrives. False leaves
  // `strokes` unchanged.
  bool decodeReply(const std::string& reply);
  // Validates a reply read to its end and takes its strokes; false leaves `strokes` unchanged.
  bool takeReply(ReplyStream& stream);
  // Validates a reply parsed whole into a tree and reads every shape of the tree into `strokes`:
  // the plain reading that the streamed one must equal. False leaves `strokes` unchanged.
  bool readReply(const tagparser& parser);

  // Reading the shapes of a parsed reply.
  StrokeInfo readShape(const tagrec& shape);
  // One child of a primitive's element read into the primitive (for a free curve: one child of
  // one of its bezier_curve elements).
  void readLineChild(PrimL& line, const tagrec& child);
  void readCircleChild(PrimC& circle, const tagrec& child);
  void readEllipseChild(PrimE& ellipse, const tagrec& child);
  void readBezierChild(PrimF& curve, const tagrec& child);
  // Whether the character data of a child so named is read into a primitive of `kind`.
  static bool textIsRead(int32_t kind, std::string_view childName);
  // The primitive that a shape's child so named becomes, flags set from the name; null for a
  // child that is skipped.
  static std::unique_ptr<PrimInfo> newPrim(std::string_view name);
  std::unique_ptr<PrimL> readLine(const tagrec& element);
  std::unique_ptr<PrimC> readCircle(const tagrec& element);
  std::unique_ptr<PrimE> readEllipse(const tagrec& element);
  std::unique_ptr<PrimF> readFreeCurve(const tagrec& element);
  Point readPoint(const tagrec& element);
  Matrix4 readPosture(const tagrec& element);
  static double parseDouble(std::string_view text);

  StrokeList strokes;
  int32_t mode;
  // What one reply may make the client hold.
  ReplyBudget budget;
};

}  // namespace zek
