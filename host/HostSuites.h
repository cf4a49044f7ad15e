// The host side of the plug-in interface: the suites the plug-in acquires, the view, grid and
// document they act on, and the record of what the plug-in asked for. One host per process, as
// the suite functions are plain function pointers with no context of their own.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "HostInterface.h"

namespace hostapp {

// The document view: view pixel (0, 0) shows model point `origin`, `zoom` view pixels per model
// unit. Model y grows upward, view y downward.
struct ViewModel {
  double originX = 0.0;
  double originY = 600.0;
  double zoom = 1.0;

  host::ModelPoint toModel(host::ViewPoint pixel) const {
    return {static_cast<float>(originX + pixel.h / zoom),
            static_cast<float>(originY - pixel.v / zoom)};
  }
  host::ViewPoint toView(host::ModelPoint model) const {
    return {static_cast<int32_t>(std::lround((model.h - originX) * zoom)),
            static_cast<int32_t>(std::lround((originY - model.v) * zoom))};
  }
};

struct GridModel {
  bool shown = false;  // both grid questions answer yes
  float spacing = 0.0f;
  int32_t subdivisions = 0;
};

struct SuiteConfig {
  ViewModel view;
  GridModel grid;
  bool noDocument = false;            // the document flag asks the command to refuse
  std::set<std::string> unavailable;  // suites that cannot be acquired
};

struct MenuItemRecord {
  std::string group;
  std::string name;
  std::string text;
  int32_t options;
};

using Path = std::vector<host::PathSegment>;

// Error codes the host answers with; 0 is success.
constexpr host::ErrorCode fourCharCode(const char (&code)[5]) {
  return static_cast<host::ErrorCode>(
      (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
      (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3])));
}
constexpr host::ErrorCode kUnusedSlot = fourCharCode("UNIM");    // a function the host lacks
constexpr host::ErrorCode kBadParameter = fourCharCode("PARM");  // unknown handle, null address
constexpr host::ErrorCode kNoSuchSuite = fourCharCode("S!FD");   // unknown name or version

// Sets up the suites and an empty document for one run.
void configureSuites(const SuiteConfig& config);

const host::BasicSuite* basicSuite();
host::PluginRef pluginRef();

// Successful acquisitions by suite name.
const std::map<std::string, int>& acquisitions();
std::vector<MenuItemRecord> menuItems();
// The document's path art in painting order, bottom first.
std::vector<Path> documentPaths();

}  // namespace hostapp
