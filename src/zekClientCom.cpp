#include "zekClientCom.h"

#include <cstdint>
#include <iostream>

#include "tagparser.h"

namespace zek {

namespace {

// One line per failure on the standard error stream: where it was reported, then what; after a
// refusal by the parser, a line more that says which error, at which byte of the reply (the
// offset counts from the reply's first byte).
void logFailure(int line, const char* message, const tagparser* parser = nullptr);

}  // namespace

ClientCom::ClientCom(DWORD timeout) : BaseCom(timeout), strokes(), budget(kReplyBudget), mode(0) {}

ClientCom::~ClientCom() = default;

Strokes* ClientCom::openSession(const ViewportInfo& viewportInfo,
                                const ModelSpaceInfo& modelSpaceInfo, int32_t mode_, uint16_t port,
                                const char* address) {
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
    ReplyStream stream(budget);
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
    logFailure(__LINE__, "can't accept", &parser);
    return false;
  }
  if (parser.isError()) {
    logFailure(__LINE__, "invalid date", &parser);  // sic
    return false;
  }
  if (!parser.isComplete()) {
    logFailure(__LINE__, "can't accept");
    return false;
  }
  return true;
}

bool ClientCom::decodeReply(const std::string& reply) {
  ReplyStream stream(budget);
  stream.feed(reply.data(), reply.size());
  return takeReply(stream);
}

bool ClientCom::takeReply(ReplyStream& stream) {
  if (!validateReply(stream.parser())) return false;
  strokes = stream.takeStrokes();
  return true;
}

namespace {

// Defined last, so that the lines that report stay where they were (their numbers are logged).
void logFailure(int line, const char* message, const tagparser* parser) {
  std::cerr << __FILE__ << "( " << line << " ) : " << message << std::endl;
  if (parser == nullptr || !parser->isError()) return;
  std::cerr << __FILE__ << "( " << line << " ) : reply error "
            << static_cast<int32_t>(parser->error()) << " ("
            << tagparser::errorText(parser->error()) << ") at byte " << parser->errorOffset()
            << std::endl;
}

}  // namespace

}  // namespace zek
