// Routes of the sketch page.
#include "PadHttp.h"

#include <cstdio>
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

const char* const kJson = "application/json";

void answer(httplib::Response& response, const json& body, int status = 200) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.dump(), kJson);
}

void refuse(httplib::Response& response, int status, const std::string& reason) {
  answer(response, {{"error", reason}}, status);
}

bool isOurs(const std::string& hostPort, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return hostPort == "127.0.0.1" + suffix || hostPort == "localhost" + suffix;
}

}  // namespace

void routePad(httplib::Server& server, PadSession& session, int port) {
  server.set_payload_max_length(kMaxPostBytes);

  server.set_pre_routing_handler([port](const httplib::Request& request,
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
      if (!origin.empty() && origin.compare(0, 7, "http://") == 0 && isOurs(origin.substr(7), port))
        return httplib::Server::HandlerResponse::Unhandled;
      if (!origin.empty()) {
        refuse(response, kForbidden, "posts come only from the sketch page");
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

  server.Get("/status", [&session](const httplib::Request&, httplib::Response& response) {
    answer(response, session.status());
  });
  server.Get("/drawing", [&session](const httplib::Request&, httplib::Response& response) {
    answer(response, session.drawing());
  });
  server.Get("/strokes.json", [&session](const httplib::Request&, httplib::Response& response) {
    answer(response, session.strokes());
    response.set_header("Content-Disposition", "attachment; filename=\"drawing.json\"");
  });

  server.Post("/strokes", [&session](const httplib::Request& request, httplib::Response& response) {
    recognise::Stroke ink;
    std::string error;
    if (!readStroke(request.body, ink, error)) return refuse(response, kBadRequest, error);
    switch (session.addStroke(std::move(ink))) {
      case PadSession::Added::kAdded:
        return answer(response, session.drawing());
      case PadSession::Added::kNotRecognised:
        return refuse(response, kUnprocessable, "nothing was recognised in the stroke");
      case PadSession::Added::kFull:
        return refuse(response, kConflict,
                      "the drawing holds " + std::to_string(kMaxDrawingStrokes) + " strokes");
    }
  });
  server.Post("/undo", [&session](const httplib::Request&, httplib::Response& response) {
    if (!session.undo()) return refuse(response, kConflict, "there is no stroke to undo");
    answer(response, session.drawing());
  });
  server.Post("/clear", [&session](const httplib::Request&, httplib::Response& response) {
    session.clear();
    answer(response, session.drawing());
  });
  server.Post("/send", [&session](const httplib::Request&, httplib::Response& response) {
    size_t shapes = 0;
    switch (session.send(shapes)) {
      case PadSession::Sent::kSent: {
        json body = session.drawing();
        body["sent"] = shapes;
        return answer(response, body);
      }
      case PadSession::Sent::kNoPlugin:
        return refuse(response, kConflict, "no plug-in is waiting");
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
