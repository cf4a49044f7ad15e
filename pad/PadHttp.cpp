// Routes of the sketch page.
#include "PadHttp.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "PadPage.h"
#include "PadStrokes.h"

namespace dravpad {
namespace {

using nlohmann::json;

constexpr int kBadRequest = 400;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kConflict = 409;
constexpr int kUnsupportedType = 415;
constexpr int kUnprocessable = 422;
constexpr int kBadGateway = 502;
constexpr int kInternalError = 500;
constexpr int kBusy = 503;

const char* const kJson = "application/json";
const char* const kTokenHeader = "X-Drav-Token";

void answer(httplib::Response& response, const json& body, int status = 200) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.dump(), kJson);
}

// A refused request ends its connection (the front closes it), and the answer says so.
void refuse(httplib::Response& response, int status, const std::string& reason) {
  answer(response, {{"error", reason}}, status);
  response.set_header("Connection", "close");
}

bool isOurs(const std::string& hostPort, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return hostPort == "127.0.0.1" + suffix || hostPort == "localhost" + suffix;
}

// Earlier strokes that a change snapped or let go: their shapes as they are drawn now.
json changedJson(const std::vector<StrokeRef>& changed) {
  json out = json::array();
  for (const StrokeRef& stroke : changed)
    out.push_back({{"id", stroke->id}, {"shape", recognise::shapeJson(stroke->shape)}});
  return out;
}

json drawnStrokeJson(const DrawnStroke& stroke) {
  json points = json::array();
  for (const recognise::Sample& s : stroke.ink) points.push_back({s.x, s.y});
  return {{"id", stroke.id},
          {"points", std::move(points)},
          {"shape", recognise::shapeJson(stroke.shape)}};
}

// The drawing written a stroke at a time from a snapshot, so that neither the lock nor a whole
// answer is held while a client reads: `open`, each stroke as `item` writes it (comma
// separated), `close`.
void streamDrawing(httplib::Response& response, const std::shared_ptr<std::atomic<int>>& writing,
                   Snapshot snapshot, std::string open,
                   std::function<json(const DrawnStroke&)> item, std::string close) {
  if (++*writing > kMaxDrawingAnswers) {
    --*writing;
    return refuse(response, kBusy, "the drawing is being written out already: ask again");
  }
  auto strokes = std::make_shared<const std::vector<StrokeRef>>(std::move(snapshot.strokes));
  response.set_header("Cache-Control", "no-store");
  response.set_chunked_content_provider(
      kJson,
      [strokes, open, item, close, next = size_t{0}](size_t, httplib::DataSink& sink) mutable {
        std::string piece = next == 0 ? open : std::string();
        if (next < strokes->size()) {
          if (next > 0) piece += ',';
          piece += item(*(*strokes)[next++]).dump();
          return sink.write(piece.data(), piece.size());
        }
        piece += close;
        if (!sink.write(piece.data(), piece.size())) return false;
        sink.done();
        return true;
      },
      [writing](bool) { --*writing; });
}

// A page switch: {"on": true|false} turns it, and the answer says how it stands under `name`.
httplib::Server::Handler switchRoute(const char* name, std::function<void(bool)> turn) {
  return [name, turn](const httplib::Request& request, httplib::Response& response) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("on") || !body["on"].is_boolean())
      return refuse(response, kBadRequest, "expected {\"on\": true or false}");
    turn(body["on"].get<bool>());
    answer(response, {{name, body["on"]}});
  };
}

}  // namespace

void routePad(httplib::Server& server, PadSession& session, int port, const std::string& token) {
  server.set_pre_routing_handler([port, token](const httplib::Request& request,
                                               httplib::Response& response) {
    if (!isOurs(request.get_header_value("Host"), port)) {
      refuse(response, kForbidden,
             "this server answers only http://127.0.0.1:" + std::to_string(port) + "/");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (request.method == "POST") {
      // A JSON post from another origin needs a preflight, which is never granted.
      const std::string type = request.get_header_value("Content-Type");
      if (type.substr(0, type.find(';')) != kJson) {
        refuse(response, kUnsupportedType, "posts are application/json");
        return httplib::Server::HandlerResponse::Handled;
      }
      const std::string origin = request.get_header_value("Origin");
      const bool ourOrigin = origin.compare(0, 7, "http://") == 0 && isOurs(origin.substr(7), port);
      if (!origin.empty() && !ourOrigin) {
        refuse(response, kForbidden, "posts come only from the sketch page");
        return httplib::Server::HandlerResponse::Handled;
      }
      // Should a post get past the checks above, it still lacks what only the page can read.
      if (request.get_header_value(kTokenHeader) != token) {
        refuse(response, kForbidden,
               "posts carry the sketch page's token: reload the page (dravpad was restarted?)");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  for (size_t i = 0; i < kPageFileCount; ++i) {
    const PageFile& file = kPageFiles[i];
    server.Get(file.path, [&file](const httplib::Request&, httplib::Response& response) {
      response.set_header("Cache-Control", "no-store");
      response.set_content(reinterpret_cast<const char*>(file.bytes), file.size, file.type);
    });
  }

  server.Get("/status", [&session, token](const httplib::Request&, httplib::Response& response) {
    json status = session.status();
    status["token"] = token;
    answer(response, status);
  });
  auto writing = std::make_shared<std::atomic<int>>(0);
  server.Get("/drawing", [&session, writing](const httplib::Request&, httplib::Response& response) {
    Snapshot snapshot = session.snapshot();
    const std::string open = "{\"version\":" + std::to_string(snapshot.version) + ",\"strokes\":[";
    streamDrawing(response, writing, std::move(snapshot), open, drawnStrokeJson, "]}");
  });
  server.Get("/strokes.json",
             [&session, writing](const httplib::Request&, httplib::Response& response) {
               streamDrawing(
                   response, writing, session.snapshot(), "{\"strokes\":[",
                   [](const DrawnStroke& stroke) { return dravpad::strokeJson(stroke.ink); }, "]}");
               response.set_header("Content-Disposition", "attachment; filename=\"drawing.json\"");
             });

  server.Post("/strokes", [&session](const httplib::Request& request, httplib::Response& response) {
    recognise::Stroke ink;
    std::string error;
    if (!readStroke(request.body, ink, error)) return refuse(response, kBadRequest, error);
    StrokeRef added;
    std::vector<StrokeRef> changed;
    long version = 0;
    switch (session.addStroke(std::move(ink), added, changed, version)) {
      case PadSession::Added::kAdded:
        return answer(
            response,
            {{"version", version},
             {"stroke", {{"id", added->id}, {"shape", recognise::shapeJson(added->shape)}}},
             {"changed", changedJson(changed)}});
      case PadSession::Added::kNotRecognised:
        return refuse(response, kUnprocessable, "nothing was recognised in the stroke");
      case PadSession::Added::kFull:
        return refuse(response, kConflict,
                      "the drawing holds at most " + std::to_string(kMaxDrawingStrokes) +
                          " strokes and " + std::to_string(kMaxDrawingPoints) + " pen samples");
    }
  });
  server.Post("/undo", [&session](const httplib::Request&, httplib::Response& response) {
    long removed = 0, version = 0;
    std::vector<StrokeRef> changed;
    if (!session.undo(removed, changed, version))
      return refuse(response, kConflict, "there is no stroke to undo");
    answer(response,
           {{"version", version}, {"removed", {removed}}, {"changed", changedJson(changed)}});
  });
  server.Post("/snapping",
              switchRoute("snapping", [&session](bool on) { session.setSnapping(on); }));
  server.Post("/grid-snapping",
              switchRoute("gridSnapping", [&session](bool on) { session.setGridSnapping(on); }));
  server.Post("/clear", [&session](const httplib::Request&, httplib::Response& response) {
    std::vector<long> removed;
    long version = 0;
    session.clear(removed, version);
    answer(response, {{"version", version}, {"removed", removed}});
  });
  server.Post("/send", [&session](const httplib::Request&, httplib::Response& response) {
    PadSession::SendResult sent;
    switch (session.send(sent)) {
      case PadSession::Sent::kSent:
        return answer(
            response,
            {{"version", sent.version}, {"removed", sent.removed}, {"sent", sent.shapes}});
      case PadSession::Sent::kNoPlugin:
        return refuse(response, kConflict, "no plug-in is waiting");
      case PadSession::Sent::kSending:
        return refuse(response, kConflict, "a drawing is being sent already");
      case PadSession::Sent::kHungUp:
        return refuse(response, kBadGateway, "the plug-in hung up before the drawing was sent");
      case PadSession::Sent::kUnreadable:
        return refuse(response, kInternalError, "the recognised sketch could not be written");
    }
  });

  // httplib's own refusals (no route, a body too large) carry no body; the page reads JSON.
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    refuse(response, response.status,
           response.status == kNotFound ? "no such page"
                                        : "refused (HTTP " + std::to_string(response.status) + ")");
  });

  // One line per request on the standard error stream. The page's status poll, twice a second,
  // is left out while it succeeds: it would bury the requests that change something.
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    if (request.method == "GET" && request.path == "/status" && response.status == 200) return;
    std::fprintf(stderr, "dravpad: %s %s %d\n", request.method.c_str(), request.path.c_str(),
                 response.status);
  });
}

}  // namespace dravpad
