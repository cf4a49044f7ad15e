// The JSON dump and the SVG picture of a run.
#include "HostOutput.h"

#include <cmath>
#include <cstdio>

namespace hostapp {
namespace {

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Nine significant digits read back as the same 32-bit float; JSON has no infinities.
std::string jsonFloat(float value) {
  if (!std::isfinite(value)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

std::string jsonPoint(const host::ModelPoint& p) {
  return "[" + jsonFloat(p.h) + "," + jsonFloat(p.v) + "]";
}

// Joins write(item) for each item with commas inside brackets; an empty vector gives "[]".
template <typename T, typename Write>
std::string jsonList(const std::vector<T>& items, Write write) {
  std::string out = "[";
  // The comma goes before every item but the first, so two items a and b give "[a,b]".
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + write(items[i]);
  return out + "]";
}

// Seven significant digits drop trailing zeros, so 10.0 prints as "10" and 12.5 as "12.5".
std::string svgNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", value);
  return text;
}

}  // namespace

std::string toJson(const RunRecord& run) {
  std::string out = "{\"results\":";
  out += jsonList(run.results, [](const MessageResult& r) {
    return "{\"caller\":" + jsonString(r.caller) + ",\"selector\":" + jsonString(r.selector) +
           ",\"result\":" + std::to_string(r.result) + "}";
  });
  out += ",\n \"menuItems\":";
  out += jsonList(run.menuItems, [](const MenuItemRecord& m) {
    return "{\"group\":" + jsonString(m.group) + ",\"name\":" + jsonString(m.name) +
           ",\"text\":" + jsonString(m.text) + ",\"options\":" + std::to_string(m.options) + "}";
  });
  out += ",\n \"boxes\":";
  out += jsonList(run.boxes, [](const BoxRecord& b) {
    return "{\"title\":" + jsonString(b.title) + ",\"text\":" + jsonString(b.text) +
           ",\"style\":" + std::to_string(b.style) + ",\"owner\":" + jsonString(b.owner) + "}";
  });
  out += ",\n \"acquisitions\":{";
  bool first = true;
  // The map yields its names in sorted key order, so each name appears once as an object key.
  for (const auto& [name, count] : run.acquisitions) {
    out += (first ? "" : ",") + jsonString(name) + ":" + std::to_string(count);
    first = false;
  }
  out += "},\n \"art\":";
  // Every path is written, even a short one that toSvg skips.
  out += jsonList(run.paths, [](const Path& path) {
    return "{\"type\":\"path\",\"segments\":" +
           jsonList(path,
                    [](const host::PathSegment& s) {
                      return "{\"anchor\":" + jsonPoint(s.anchor) +
                             ",\"handleBefore\":" + jsonPoint(s.handleBefore) +
                             ",\"handleAfter\":" + jsonPoint(s.handleAfter) +
                             ",\"flag\":" + std::to_string(s.flag) + "}";
                    }) +
           "}";
  });
  out += ",\n \"postedMessagesReceived\":" + std::to_string(run.postedMessagesReceived);
  // An empty optional is written as JSON null rather than a number.
  out += ",\n \"quitExitCode\":" +
         (run.quitExitCode ? std::to_string(*run.quitExitCode) : std::string("null")) + "}\n";
  return out;
}

std::string toSvg(const std::vector<Path>& paths, const ViewModel& view, int width, int height) {
  // Unrounded view pixels: the picture shows where the art lies, not where the view snaps it.
  auto at = [&view](const host::ModelPoint& p) {
    return svgNumber((p.h - view.originX) * view.zoom) + "," +
           svgNumber((view.originY - p.v) * view.zoom);
  };
  // The same width and height serve as size and viewBox, so one SVG unit is one pixel.
  std::string w = std::to_string(width), h = std::to_string(height);
  // A white rectangle covering the whole picture sits behind the strokes.
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
      w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
      "\">\n"
      "<rect width=\"" +
      w + "\" height=\"" + h + "\" fill=\"white\"/>\n";
  for (const Path& path : paths) {
    if (path.size() < 2) continue;  // nothing to stroke
    // A path of n segments gives one moveto and n-1 cubic pieces; three segments give M plus two C
    // commands.
    std::string d = "M" + at(path[0].anchor);
    // Each piece runs from an anchor along its outgoing handle to the next anchor's incoming one.
    for (size_t i = 1; i < path.size(); ++i)
      d += " C" + at(path[i - 1].handleAfter) + " " + at(path[i].handleBefore) + " " +
           at(path[i].anchor);
    // fill="none" keeps an open path from being filled along its closing chord.
    out += "<path d=\"" + d +
           "\" fill=\"none\" stroke=\"black\" stroke-width=\"2\" stroke-linejoin=\"round\"/>\n";
  }
  return out + "</svg>\n";
}

}  // namespace hostapp
