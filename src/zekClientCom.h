// One exchange with the sketch application: request, wait, reply, strokes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zekBaseCom.h"
#include "zekGeometry.h"
#include "zekPrim.h"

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
  // Parses, validates and reads one reply line into `strokes` (the part of receiveReply after the
  // line has arrived). False leaves `strokes` unchanged.
  bool decodeReply(const std::string& reply);
  // Validates a reply parsed from its first byte to its last and reads it into `strokes`. False
  // leaves `strokes` unchanged.
  bool readReply(const tagparser& parser);

  // Reading the shapes of a parsed reply.
  StrokeInfo readShape(const tagrec& shape);
  std::unique_ptr<PrimL> readLine(const tagrec& element);
  std::unique_ptr<PrimC> readCircle(const tagrec& element);
  std::unique_ptr<PrimE> readEllipse(const tagrec& element);
  std::unique_ptr<PrimF> readFreeCurve(const tagrec& element);
  Point readPoint(const tagrec& element);
  Matrix4 readPosture(const tagrec& element);
  static double parseDouble(std::string_view text);

  StrokeList strokes;
  int32_t mode;
};

}  // namespace zek
