// The sketch page's HTTP side: the page itself and the endpoints its script calls.
#pragma once

#include <httplib.h>

#include "PadSession.h"

namespace dravpad {

// Serves the page and its endpoints from `session` on `server`, which is bound to
// 127.0.0.1:`port`:
//   GET  /, /pad.js, /pad.css   the page
//   GET  /status                PadSession::status()
//   GET  /drawing               PadSession::drawing()
//   GET  /strokes.json          the drawing's strokes in drav-recognise's form, as a download
//   POST /strokes               {"points": [[x, y, t], ...]}: one stroke, recognised and added
//   POST /undo, POST /clear     the last stroke, every stroke
//   POST /send                  answer the waiting plug-in
// Every POST answers the drawing (or {"error": "..."} with a 4xx status). Requests that name
// another host (a page reached through DNS rebinding) and posts that are not JSON or come from
// another origin's page are refused, so that no other web page can draw or send.
void routePad(httplib::Server& server, PadSession& session, int port);

}  // namespace dravpad
