#include "zekClientCom.h"

#include <iostream>
#include <vector>

#include "tagparser.h"

namespace zek {

namespace {

// One line per failure on the standard error stream: where it was reported, then what.
void logFailure(int line, const char* message) {
  std::cerr << __FILE__ << "( " << line << " ) : " << message << std::endl;
}

}  // namespace

ClientCom::ClientCom() : strokes(), mode(0), budget(kReplyBudget) {}

ClientCom::~ClientCom() = default;

StrokeList* ClientCom::openSession(const ViewportInfo& viewportInfo,
                                   const ModelSpaceInfo& modelSpaceInfo, int32_t mode_,
                                   uint16_t port, const char* address) {
  // Refused before the sketch application is involved at all.
  if (composeRequest(viewportInfo, modelSpaceInfo).empty()) {
    logFailure(__LINE__, "non-finite view mapping");
    return nullptr;
  }
  if (!connectTo(port, address)) {
    // A refused connection fails at once and silently; these ended a wait.
    if (connectTimedOut) logFailure(__LINE__, "connection not accepted");
    if (quitReceived) logFailure(__LINE__, "host quitting");
    return nullptr;
  }
  mode = mode_;
  if (!writeRequest(viewportInfo, modelSpaceInfo)) return nullptr;
  if (!receiveReply()) return nullptr;
  return &strokes;
}

bool ClientCom::writeRequest(const ViewportInfo& viewportInfo,
                             const ModelSpaceInfo& modelSpaceInfo) {
  const std::string doc = composeRequest(viewportInfo, modelSpaceInfo);
  if (doc.empty()) return false;
  sendLine(doc);
  return true;
}

bool ClientCom::receiveReply() {
  {
    // Each piece is read as it arrives: the reply is never held whole, its bytes are read while
    // they are still in the cache, and each shape becomes its stroke as soon as it closes.
    ReplyStream stream(*this, budget);
    if (!receiveLine([&stream](const char* bytes, size_t size) { stream.feed(bytes, size); })) {
      if (quitReceived)
        logFailure(__LINE__, "host quitting");
      else  // longer than the transport takes: what arrived is only a beginning
        logFailure(__LINE__, "can't accept");
      return false;
    }
    if (!takeReply(stream)) return false;
  }  // what the parse held is released before the connection is closed
  closeSocket(dataSocket);
  return true;
}

bool ClientCom::validateReply(const tagparser& parser) {
  // More than the client would hold: refused like a reply longer than it takes.
  if (parser.isExhausted()) {
    logFailure(__LINE__, "can't accept");
    return false;
  }
  if (parser.isError()) {
    logFailure(__LINE__, "invalid date");  // sic
    return false;
  }
  if (!parser.isComplete()) {
    logFailure(__LINE__, "can't accept");
    return false;
  }
  return true;
}

bool ClientCom::decodeReply(const std::string& reply) {
  ReplyStream stream(*this, budget);
  stream.feed(reply.data(), reply.size());
  return takeReply(stream);
}

bool ClientCom::takeReply(ReplyStream& stream) {
  if (!validateReply(stream.parser())) return false;
  strokes.swap(stream.strokes);
  return true;
}

bool ClientCom::readReply(const tagparser& parser) {
  if (!validateReply(parser)) return false;

  std::vector<tagrec*> shapes;
  parser.findAll(parser.document, "shape", shapes);
  // Built aside and swapped in, so that `strokes` holds either the old reply or all of the new.
  StrokeList decoded;
  for (const tagrec* shape : shapes) decoded.push_back(readShape(*shape));
  strokes.swap(decoded);
  return true;
}

}  // namespace zek
