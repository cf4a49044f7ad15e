// One exchange with the sketch application: request, wait, reply, strokes.
#pragma once

#include <cstdint>
#include <string>

#include "zekBaseCom.h"
#include "zekGeometry.h"
#include "zekReplyStream.h"
#include "zekStroke.h"

class tagparser;

namespace zek {

class ClientCom : public BaseCom {
 public:
  explicit ClientCom(DWORD connectTimeoutMillis = kConnectTimeoutMillis);
  ~ClientCom() override;

  // Connects, sends the request, waits for and decodes the reply. Returns `&strokes`, or null on
  // any failure; quitReceived then tells whether the host is closing.
  Strokes* openSession(const ViewportInfo& viewportInfo, const ModelSpaceInfo& modelSpaceInfo,
                       int32_t mode, uint16_t port, const char* address);

  // Decoding alone, without a connection: the sketch end's recogniser, the fuzz targets and the
  // benchmarks read replies this way.

  // Reads one reply line into `strokes` as receiveReply reads it while it arrives. False leaves
  // `strokes` unchanged.
  bool decodeReply(const std::string& reply);
  // Validates a reply read to its end and takes its strokes; false leaves `strokes` unchanged.
  bool takeReply(ReplyStream& stream);

  Strokes strokes;
  // What one reply may make the client hold.
  ReplyBudget budget;

 private:
  friend struct ClientComTestAccess;

  // Composes the request and sends it as one line; false (nothing sent) when it cannot be written.
  bool writeRequest(const ViewportInfo& viewportInfo, const ModelSpaceInfo& modelSpaceInfo);
  // Receives the reply line and decodes it into `strokes`.
  bool receiveReply();
  // Whether a parsed reply may be read; logs the reason when not, and where the parse went wrong.
  bool validateReply(const tagparser& parser);
  // The request document, one line without its line feed; empty when a matrix element is not
  // finite.
  static std::string composeRequest(const ViewportInfo& viewportInfo,
                                    const ModelSpaceInfo& modelSpaceInfo);

  // The exchange the session was opened for. The plug-in and DRAV speak one exchange, the XML
  // request and reply (kDravExchangeMode); the mode is kept with the session it describes, though
  // nothing here chooses by it.
  int32_t mode;
};

}  // namespace zek
