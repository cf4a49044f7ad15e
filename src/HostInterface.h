// The host application's plug-in interface as this plug-in uses it: the message header, the basic
// suite, and the suites' function tables laid out by position (slot n is the n-th function).
// Slots the plug-in never calls are declared as UnusedFn so that the positions stay right; a host
// fills them with a function that answers an error code.
#pragma once

#include <cstdint>

namespace host {

// 0 means success.
using ErrorCode = int32_t;
constexpr ErrorCode kNoError = 0;

// Opaque handles: whatever the host hands out, given back unchanged.
using PluginRef = struct OpaquePlugin*;
using ViewHandle = struct OpaqueView*;
using LayerHandle = struct OpaqueLayer*;
using ArtHandle = struct OpaqueArt*;
using MenuItemHandle = struct OpaqueMenuItem*;
using TextHandle = struct OpaqueText*;

using UnusedFn = ErrorCode (*)();

struct BasicSuite;

// Every message begins with these words; the plug-in reads `self` and `basic` only.
struct MessageHeader {
  uintptr_t check;
  PluginRef self;
  uintptr_t globals;
  const BasicSuite* basic;
};

struct BasicSuite {
  ErrorCode (*acquireSuite)(const char* name, int32_t version, const void** suite);  // 1
  ErrorCode (*releaseSuite)(const char* name, int32_t version);                      // 2
  int32_t (*isEqual)(const char* a, const char* b);  // 3: nonzero when equal
};

// Two 32-bit floats, horizontal then vertical: a point of the document's model space.
struct ModelPoint {
  float h;
  float v;
};

// Two 32-bit integers, horizontal then vertical: a pixel of the document view.
struct ViewPoint {
  int32_t h;
  int32_t v;
};

// The grid settings record: seven 32-bit words, of which the plug-in reads the third and fourth.
struct GridSettings {
  int32_t word0;
  int32_t word1;
  float spacing;         // model units between major grid lines
  int32_t subdivisions;  // subdivisions between major lines
  int32_t word4;
  int32_t word5;
  int32_t word6;
};
static_assert(sizeof(GridSettings) == 28, "the grid settings record is seven words");

// One path segment: an anchor and the handles on the side of the previous and the next anchor.
struct PathSegment {
  ModelPoint anchor;
  ModelPoint handleBefore;
  ModelPoint handleAfter;
  int32_t flag;
};

// The add-menu-item record: the group's name and the item's text as a host text object.
struct MenuData {
  const char* groupName;
  TextHandle itemText;
};

// Suite names and versions.
constexpr const char* kMenuSuite = "AI Menu Suite";
constexpr int32_t kMenuSuiteVersion = 9;
constexpr const char* kUnicodeStringSuite = "AI Unicode String Suite";
constexpr int32_t kUnicodeStringSuiteVersion = 6;
constexpr const char* kBlocksSuite = "SP Blocks Suite";
constexpr int32_t kBlocksSuiteVersion = 2;
constexpr const char* kDocumentViewSuite = "AI Document View Suite";
constexpr int32_t kDocumentViewSuiteVersion = 10;
constexpr const char* kGridSuite = "AI Grid Suite";
constexpr int32_t kGridSuiteVersion = 3;
constexpr const char* kArtSuite = "AI Art Suite";
constexpr int32_t kArtSuiteVersion = 15;
constexpr const char* kPathSuite = "AI Path Suite";
constexpr int32_t kPathSuiteVersion = 9;
constexpr const char* kLayerSuite = "AI Layer Suite";
constexpr int32_t kLayerSuiteVersion = 11;
constexpr const char* kDocumentSuite = "AI Document Suite";
constexpr int32_t kDocumentSuiteVersion = 12;

struct MenuSuite {
  ErrorCode (*addMenuItem)(PluginRef self, const char* itemName, const MenuData* data,
                           int32_t options, MenuItemHandle* item);  // 1
};

// A text object is the handle the host writes into `*text`; it lives until disposed of.
struct UnicodeStringSuite {
  // 1: makes a new object from `length` bytes in the host's encoding number `encoding`.
  ErrorCode (*make)(TextHandle* text, const char* bytes, int32_t length, int32_t encoding);
  UnusedFn unused2;
  UnusedFn unused3;
  ErrorCode (*dispose)(TextHandle text);  // 4
  UnusedFn unused5;
  UnusedFn unused6;
  // 7: copies the source's characters into `*text`; a null `*text` gets a new object.
  ErrorCode (*copy)(TextHandle* text, TextHandle source);
};

// Never called: acquired and kept for the host's memory block service.
struct BlocksSuite {
  UnusedFn unused1;
};

struct DocumentViewSuite {
  UnusedFn unused1;
  UnusedFn unused2;
  UnusedFn unused3;
  UnusedFn unused4;
  UnusedFn unused5;
  ErrorCode (*modelToView)(ViewHandle view, const ModelPoint* model, ViewPoint* pixel);  // 6
  ErrorCode (*viewToModel)(ViewHandle view, const ViewPoint* pixel, ModelPoint* model);  // 7
  UnusedFn unused8;
  ErrorCode (*getNthView)(int32_t index, ViewHandle* view);  // 9
  UnusedFn unused10;
  UnusedFn unused11;
  UnusedFn unused12;
  UnusedFn unused13;
  UnusedFn unused14;
  UnusedFn unused15;
  UnusedFn unused16;
  UnusedFn unused17;
  UnusedFn unused18;
  UnusedFn unused19;
  UnusedFn unused20;
  ErrorCode (*getDocumentFlag)(int32_t* show);  // 21: nonzero flag refuses the command
};

struct GridSuite {
  ErrorCode (*getSettings)(GridSettings* settings);  // 1
  UnusedFn unused2;
  UnusedFn unused3;
  UnusedFn unused4;
  int32_t (*isGridVisible)(ViewHandle view);  // 5: yes/no, not an error code
  int32_t (*isSnapOn)(ViewHandle view);       // 6: yes/no, not an error code
};

struct LayerSuite {
  UnusedFn unused1;
  UnusedFn unused2;
  ErrorCode (*getCurrentLayer)(LayerHandle* layer);  // 3
};

// Art kinds and placements the plug-in uses.
constexpr int32_t kPathArt = 2;
constexpr int32_t kPlaceInsideOnTop = 3;

struct ArtSuite {
  ErrorCode (*newArt)(int32_t kind, int32_t placement, ArtHandle reference, ArtHandle* art);  // 1
  UnusedFn unused2;
  UnusedFn unused3;
  UnusedFn unused4;
  ErrorCode (*getLayerGroup)(LayerHandle layer, ArtHandle* group);  // 5
};

struct PathSuite {
  UnusedFn unused1;
  UnusedFn unused2;
  UnusedFn unused3;
  ErrorCode (*setSegments)(ArtHandle path, uint16_t index, uint16_t count,
                           const PathSegment* segment);  // 4
};

// Never called: acquired with the others.
struct DocumentSuite {
  UnusedFn unused1;
};

}  // namespace host
