// The sketch page's HTTP side: the page itself and the endpoints its script calls.
#pragma once

#include <optional>
#include <string>

#include "HttpFront.h"
#include "PadSession.h"

namespace dravpad {

// At most this many answers that write the whole drawing are written at once; each may keep a
// drawing since cleared alive until it is written. More are refused (503): the page asks again.
constexpr int kMaxDrawingAnswers = 2;

// Every request's head, before any of its body is read or any work done: it must name
// 127.0.0.1:`port` or localhost:`port` as its host (a page reached through DNS rebinding names
// another); anything but the page itself must not come from another origin's page, as far as
// the browser says (Sec-Fetch-Site); a post must be JSON, come from no other origin and carry
// `token`.
std::optional<Refusal> checkHead(const HttpRequestReader& head, int port, const std::string& token);

// Serves the page and its endpoints from `session` on `server`, which is bound to
// 127.0.0.1:`port`:
//   GET  /, /pad.js, /pad.css   the page
//   GET  /status                PadSession::status() (the waiting plug-in's grid among it) and
//                               "token", the page's key to post
//   GET  /drawing               {"version": N, "strokes": [{"id", "points", "shape", "reading": K,
//                               "readings": N}, ...]} (K counts from 1: the reading drawn of the
//                               stroke's N), written stroke by stroke as it goes out
//   GET  /strokes.json          the drawing's strokes in drav-recognise's form, as a download
//   GET  /readings?id=N         {"id", "reading": K, "readings": [shape, ...]}: stroke N's
//                               readings, the likeliest first, as recognised
//   POST /strokes               {"points": [[x, y, t], ...]}: one stroke, recognised, snapped into
//                               the drawing and added; answers {"version", "stroke": {"id",
//                               "shape", "reading": 1, "readings": [shape, ...]}, "changed":
//                               [{"id", "shape", "reading"}, ...]} (earlier strokes it snapped)
//   POST /choose                {"id": N, "reading": K, "version": shown (may be left out)}: draws
//                               stroke N as its reading K; answers {"version", "stroke": {"id",
//                               "shape", "reading"}, "changed"} (other strokes drawn anew)
//   POST /undo, POST /redo      take the last step back, or again; answer {"version", "undid" or
//                               "redid": "stroke", "choice" or "clear", "removed": [id],
//                               "changed", and "added": [strokes as /drawing writes them, to
//                               follow the rest] or, for a clear, "restored": N (to be fetched)}
//   POST /clear                 every stroke; answers {"version", "removed": [id]}
//   POST /snapping              {"on": true|false}: snapping for the strokes drawn from now on
//   POST /grid-snapping         {"on": true|false}: snapping onto the waiting plug-in's document
//                               grid (in /status) for the strokes drawn from now on
//   POST /send                  answer the waiting plug-in; {"version", "removed", "sent": N}
// Every change adds one to the version, so the page applies an answer to the drawing it holds
// when that was the version before, and fetches the drawing otherwise. A refusal answers
// {"error": "..."} with a 4xx or 5xx status. Every head goes through checkHead() first, so that
// no other web page can draw, send or read.
void routePad(HttpFront& server, PadSession& session, int port, const std::string& token);

}  // namespace dravpad
