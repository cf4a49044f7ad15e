// A host for unit tests: every suite the plug-in acquires, answering from a small model (a view
// whose model y grows upward and whose pixel y grows downward, a grid, a document of path art)
// and recording what the plug-in asked of it. One FakeHost is current at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "HostInterface.h"

class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // The message record to send with every message.
  void* message() { return &header; }

  // The view model: `origin` is the model point at view pixel (0, 0); `zoom` pixels per unit.
  host::ViewPoint toView(host::ModelPoint model) const;
  host::ModelPoint toModel(host::ViewPoint pixel) const;
  host::ViewHandle view() { return reinterpret_cast<host::ViewHandle>(&viewToken_); }
  host::ArtHandle layerGroup() { return reinterpret_cast<host::ArtHandle>(&groupToken_); }

  // How many times the plug-in called `name` ("view.9", "grid.5", "art.1", "path.4", ...).
  int calls(const std::string& name) const;
  int totalCalls() const { return totalCalls_; }
  void clearCalls();

  // The tables.
  host::MessageHeader header{};
  host::BasicSuite basic{};
  host::MenuSuite menus{};
  host::UnicodeStringSuite texts{};
  host::BlocksSuite blocks{};
  host::DocumentViewSuite views{};
  host::GridSuite grids{};
  host::LayerSuite layers{};
  host::ArtSuite arts{};
  host::PathSuite paths{};
  host::DocumentSuite documents{};

  // What the host answers.
  std::set<std::string> refusedSuites;  // acquisition fails with a code
  std::set<std::string> emptySuites;    // acquisition succeeds without a table
  double originX = 0.0;
  double originY = 600.0;
  double zoom = 1.0;
  int32_t documentFlag = 0;  // what the 21st view function reports
  host::ErrorCode documentFlagResult = 0;
  int32_t gridShown = 0;  // grid function 5
  int32_t snapping = 0;   // grid function 6
  float gridSpacing = 0.0f;
  int32_t gridSubdivisions = 0;
  host::ErrorCode textMakeResult = 0;
  host::ErrorCode textCopyResult = 0;
  host::ErrorCode addMenuResult = 0;
  host::ErrorCode newArtResult = 0;
  std::function<void()> duringDocumentFlag;  // runs inside the 21st view function
  std::function<void()> duringNthView;       // runs inside the 9th view function

  // What the plug-in did.
  struct MenuItem {
    host::PluginRef self;
    std::string group;
    std::string name;
    std::string text;
    int32_t options;
  };
  struct PathArt {
    host::ArtHandle placedBy;
    std::vector<host::PathSegment> segments;
    std::vector<uint16_t> writes;  // segment indices in the order written
  };
  std::map<std::string, int> acquisitions;
  std::vector<std::string> acquisitionOrder;
  // Counted, not logged: a command may make millions of calls.
  std::map<std::string, int, std::less<>> callCounts;
  std::vector<MenuItem> menuItems;
  std::map<uintptr_t, std::string> liveTexts;
  int textsMade = 0;
  std::vector<PathArt> art;

 private:
  char viewToken_ = 0;
  char layerToken_ = 0;
  char groupToken_ = 0;
  uintptr_t nextText_ = 1;
  int totalCalls_ = 0;
  void note(std::string_view call);
  friend struct FakeHostCalls;
};
