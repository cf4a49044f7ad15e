// Routes of the sketch page.
#include "PadHttp.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PadPage.h"
#include "PadStrokes.h"
#include "PageJson.h"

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
const char* const kBeingSent = "the drawing is being sent: try again when it has gone";

void answer(httplib::Response& response, const json& body, int status = 200) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.dump(), kJson);
}

// A refused request ends its connection (the front closes it); the answer says so once it is
// written (routePad's post-routing handler).
void refuse(httplib::Response& response, int status, const std::string& reason) {
  answer(response, {{"error", reason}}, status);
}

bool isOurs(const std::string& hostPort, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return hostPort == "127.0.0.1" + suffix || hostPort == "localhost" + suffix;
}

// A stroke's shape as drawn now, and which of its readings that is (the page counts from 1, as
// the keys that choose them do).
json shapeOfJson(const DrawnStroke& stroke) {
  return {{"id", stroke.id},
          {"shape", recognise::shapeJson(stroke.shape)},
          {"reading", stroke.reading + 1}};
}

// Strokes that a change snapped, let go or drew as another reading: as they are drawn now.
json changedJson(const std::vector<StrokeRef>& changed) {
  json out = json::array();
  for (const StrokeRef& stroke : changed) out.push_back(shapeOfJson(*stroke));
  return out;
}

// The shapes of a stroke's readings as recognised, before they were fitted into the drawing.
json readingsJson(const DrawnStroke& stroke) {
  json out = json::array();
  if (stroke.offered)
    for (const recognise::Reading& reading : stroke.offered->readings)
      out.push_back(recognise::shapeJson(recognise::valueOf(reading.shape)));
  return out;
}

json drawnStrokeJson(const DrawnStroke& stroke) {
  json points = json::array();
  for (const recognise::Sample& s : stroke.ink) points.push_back({s.x, s.y});
  json out = shapeOfJson(stroke);
  out["points"] = std::move(points);
  out["readings"] = stroke.offered ? stroke.offered->readings.size() : 1;
  return out;
}

const char* stepName(PadSession::Step step) {
  switch (step) {
    case PadSession::Step::kStroke:
      return "stroke";
    case PadSession::Step::kChoice:
      return "choice";
    case PadSession::Step::kClear:
      return "clear";
  }
  return "";
}

// What undo or redo did, for the page to apply. Strokes a clear's undo brings back are only
// counted: the page fetches the drawing, which is written out a stroke at a time.
httplib::Server::Handler historyRoute(PadSession& session, bool undoing) {
  return [&session, undoing](const httplib::Request&, httplib::Response& response) {
    PadSession::Step step = PadSession::Step::kStroke;
    PadSession::Change change;
    switch (undoing ? session.undo(step, change) : session.redo(step, change)) {
      case PadSession::Stepped::kDone: {
        json body = {{"version", change.version},
                     {undoing ? "undid" : "redid", stepName(step)},
                     {"removed", change.removed},
                     {"changed", changedJson(change.changed)}};
        if (step == PadSession::Step::kClear) {
          body["restored"] = change.added.size();
        } else {
          json added = json::array();
          for (const StrokeRef& stroke : change.added) added.push_back(drawnStrokeJson(*stroke));
          body["added"] = std::move(added);
        }
        return answer(response, body);
      }
      case PadSession::Stepped::kNothing:
        return refuse(response, kConflict,
                      undoing ? "there is nothing to undo" : "there is nothing to redo");
      case PadSession::Stepped::kSending:
        return refuse(response, kConflict, kBeingSent);
    }
  };
}

// A stroke's id as the page names it: a whole number, in JSON or in the query.
bool readId(const json& value, long& id) {
  if (!value.is_number_integer()) return false;
  id = value.get<long>();
  return true;
}
bool readId(const std::string& text, long& id) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  id = std::stol(text);
  return true;
}

// The drawing written a stroke at a time from a snapshot, so that neither the lock nor a whole
// answer is held while a client reads: `open`, each stroke as `item` writes it (comma
// separated), `close`.
void streamDrawing(const httplib::Request& request, httplib::Response& response,
                   const std::shared_ptr<std::atomic<int>>& writing, Snapshot snapshot,
                   std::string open, std::function<json(const DrawnStroke&)> item,
                   std::string close) {
  if (++*writing > kMaxDrawingAnswers) {
    --*writing;
    return refuse(response, kBusy, "the drawing is being written out already: ask again");
  }
  auto strokes = std::make_shared<const std::vector<StrokeRef>>(std::move(snapshot.strokes));
  response.set_header("Cache-Control", "no-store");
  httplib::ContentProviderWithoutLength provider = [strokes, open, item, close, next = size_t{0}](
                                                       size_t, httplib::DataSink& sink) mutable {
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
  };
  // HTTP/1.0 has no chunks: the answer ends where the connection does.
  if (request.version == "HTTP/1.0")
    response.set_content_provider(kJson, std::move(provider), [writing](bool) { --*writing; });
  else
    response.set_chunked_content_provider(kJson, std::move(provider),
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

std::optional<Refusal> checkHead(const HttpRequestReader& head, int port,
                                 const std::string& token) {
  if (!isOurs(std::string(head.header("Host")), port))
    return Refusal{kForbidden,
                   "this server answers only http://127.0.0.1:" + std::to_string(port) + "/"};
  // Whoever opens the page, from a link or by hand, gets it (framing it is forbidden); what it
  // reads and does afterwards is for the page itself. A browser says whose page asks: another
  // origin's page, even of this machine on another port, is refused before any work is done,
  // so that its requests can neither read the drawing nor cost dravpad the time to write it.
  // Programs that are not browsers send no such header.
  if (head.target() != "/") {
    const std::string_view site = head.header("Sec-Fetch-Site");
    if (!site.empty() && site != "same-origin" && site != "none")
      return Refusal{kForbidden, "only the sketch page itself reads or changes the drawing"};
  }
  if (head.method() == "POST") {
    // A JSON post from another origin needs a preflight, which is never granted.
    const std::string_view type = head.header("Content-Type");
    if (type.substr(0, type.find(';')) != kJson)
      return Refusal{kUnsupportedType, "posts are application/json"};
    const std::string origin(head.header("Origin"));
    const bool ourOrigin = origin.compare(0, 7, "http://") == 0 && isOurs(origin.substr(7), port);
    if (!origin.empty() && !ourOrigin)
      return Refusal{kForbidden, "posts come only from the sketch page"};
    // Should a post get past the checks above, it still lacks what only the page can read.
    if (head.header(kTokenHeader) != token)
      return Refusal{kForbidden,
                     "posts carry the sketch page's token: reload the page (dravpad was "
                     "restarted?)"};
  }
  return std::nullopt;
}

void routePad(HttpFront& server, PadSession& session, int port, const std::string& token) {
  server.setHeadCheck(
      [port, token](const HttpRequestReader& head) { return checkHead(head, port, token); });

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
  server.Get("/drawing", [&session, writing](const httplib::Request& request,
                                             httplib::Response& response) {
    Snapshot snapshot = session.snapshot();
    const std::string open = "{\"version\":" + std::to_string(snapshot.version) + ",\"strokes\":[";
    streamDrawing(request, response, writing, std::move(snapshot), open, drawnStrokeJson, "]}");
  });
  server.Get("/strokes.json",
             [&session, writing](const httplib::Request& request, httplib::Response& response) {
               streamDrawing(
                   request, response, writing, session.snapshot(), "{\"strokes\":[",
                   [](const DrawnStroke& stroke) { return dravpad::strokeJson(stroke.ink); }, "]}");
               response.set_header("Content-Disposition", "attachment; filename=\"drawing.json\"");
             });

  server.Post("/strokes", [&session](const httplib::Request& request, httplib::Response& response) {
    recognise::Stroke ink;
    std::string error;
    if (!parseStrokePost(request.body, ink, error)) return refuse(response, kBadRequest, error);
    StrokeRef added;
    std::vector<StrokeRef> changed;
    long version = 0;
    switch (session.addStroke(std::move(ink), added, changed, version)) {
      case PadSession::Added::kAdded: {
        json stroke = shapeOfJson(*added);
        stroke["readings"] = readingsJson(*added);
        return answer(response, {{"version", version},
                                 {"stroke", std::move(stroke)},
                                 {"changed", changedJson(changed)}});
      }
      case PadSession::Added::kNotRecognised:
        return refuse(response, kUnprocessable, "nothing was recognised in the stroke");
      case PadSession::Added::kFull:
        return refuse(response, kConflict,
                      "the drawing holds at most " + std::to_string(kMaxDrawingStrokes) +
                          " strokes and " + std::to_string(kMaxDrawingPoints) + " pen samples");
    }
  });
  server.Post("/undo", historyRoute(session, true));
  server.Post("/redo", historyRoute(session, false));
  server.Get("/readings", [&session](const httplib::Request& request, httplib::Response& response) {
    long id = 0;
    if (!readId(request.get_param_value("id"), id))
      return refuse(response, kBadRequest, "expected /readings?id=the stroke's id");
    const StrokeRef stroke = session.stroke(id);
    if (!stroke) return refuse(response, kNotFound, "the drawing holds no such stroke");
    answer(response, {{"id", stroke->id},
                      {"reading", stroke->reading + 1},
                      {"readings", readingsJson(*stroke)}});
  });
  server.Post("/choose", [&session](const httplib::Request& request, httplib::Response& response) {
    const json body = json::parse(request.body, nullptr, false);
    long id = 0;
    if (!body.is_object() || !readId(body.value("id", json()), id) ||
        !body.value("reading", json()).is_number_integer() ||
        (body.contains("version") && !body["version"].is_number_integer()))
      return refuse(response, kBadRequest,
                    "expected {\"id\": a stroke's id, \"reading\": 1, 2 or 3, \"version\": "
                    "the drawing's version shown (may be left out)}");
    const long reading = body["reading"].get<long>();
    std::optional<long> shown;
    if (body.contains("version")) shown = body["version"].get<long>();
    StrokeRef stroke;
    std::vector<StrokeRef> changed;
    long version = 0;
    const auto chosen = reading < 1 ? PadSession::Chosen::kNoSuchReading
                                    : session.choose(id, static_cast<size_t>(reading - 1), shown,
                                                     stroke, changed, version);
    switch (chosen) {
      case PadSession::Chosen::kChosen:
        return answer(response, {{"version", version},
                                 {"stroke", shapeOfJson(*stroke)},
                                 {"changed", changedJson(changed)}});
      case PadSession::Chosen::kUnknown:
        return refuse(response, kNotFound, "the drawing holds no such stroke");
      case PadSession::Chosen::kNoSuchReading:
        return refuse(response, kBadRequest, "the stroke has no such reading");
      case PadSession::Chosen::kSending:
        return refuse(response, kConflict, kBeingSent);
      case PadSession::Chosen::kChanged:
        return refuse(response, kConflict,
                      "the drawing changed meanwhile: look at it again, then choose");
    }
  });
  server.Post("/snapping",
              switchRoute("snapping", [&session](bool on) { session.setSnapping(on); }));
  server.Post("/grid-snapping",
              switchRoute("gridSnapping", [&session](bool on) { session.setGridSnapping(on); }));
  server.Post("/clear", [&session](const httplib::Request&, httplib::Response& response) {
    std::vector<long> removed;
    long version = 0;
    if (!session.clear(removed, version)) return refuse(response, kConflict, kBeingSent);
    answer(response, {{"version", version}, {"removed", removed}});
  });
  server.Post("/send", [&session](const httplib::Request& request, httplib::Response& response) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("version") || !body["version"].is_number_integer())
      return refuse(response, kBadRequest, "expected {\"version\": the drawing's version shown}");
    PadSession::SendResult sent;
    switch (session.send(body["version"].get<long>(), sent)) {
      case PadSession::Sent::kSent:
        return answer(
            response,
            {{"version", sent.version}, {"removed", sent.removed}, {"sent", sent.shapes}});
      case PadSession::Sent::kNoPlugin:
        return refuse(response, kConflict, "no plug-in is waiting");
      case PadSession::Sent::kSending:
        return refuse(response, kConflict, "a drawing is being sent already");
      case PadSession::Sent::kChanged:
        return refuse(response, kConflict,
                      "the drawing changed meanwhile: look at it again, then send");
      case PadSession::Sent::kHungUp:
        return refuse(response, kBadGateway, "the plug-in hung up before the drawing was sent");
      case PadSession::Sent::kUnreadable:
        return refuse(response, kInternalError, "the recognised sketch could not be written");
    }
  });

  // cpp-httplib offers to keep a connection open, or says it closes, by the request alone; the
  // front ends it after every refusal, so a refusal says that, once.
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.status < kBadRequest) return;
    response.headers.erase("Keep-Alive");
    response.headers.erase("Connection");
    response.set_header("Connection", "close");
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
