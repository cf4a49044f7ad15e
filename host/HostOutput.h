// What the substitute host writes after a run: the JSON dump of everything the plug-in did, and
// an SVG picture of the document as the view shows it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HostSuites.h"

namespace hostapp {

struct MessageResult {
  std::string caller;
  std::string selector;
  int32_t result;
};

struct BoxRecord {
  std::string title;
  std::string text;
  unsigned style;
  std::string owner;  // class name of the owner window, or "none"
};

struct RunRecord {
  std::vector<MessageResult> results;
  std::vector<MenuItemRecord> menuItems;
  std::vector<BoxRecord> boxes;
  std::map<std::string, int> acquisitions;
  std::vector<Path> paths;
  int postedMessagesReceived = 0;
  // The exit code of the WM_QUIT the host's own loop took, if it took one.
  std::optional<int> quitExitCode;
};

// One JSON object; floats are written with enough digits to read back exactly.
std::string toJson(const RunRecord& run);

// The document's paths as cubic Beziers in the view's pixels, so the picture looks like the view.
std::string toSvg(const std::vector<Path>& paths, const ViewModel& view, int width, int height);

}  // namespace hostapp
