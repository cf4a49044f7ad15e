// drav-recognise [--no-snap] [--no-axis] [--no-met-lines] [--no-merge] [--no-parallel]
// [--no-perpendicular] [--no-equal] [--no-symmetry] [--no-concentric] [--no-tangent]
// [--grid REQUEST] [--alone]
// [--reading K] FILE: pen strokes in (JSON, see StrokesFile.h), a sketch document out, in the
// form dravpeer --sketch reads: one shape per path of strokes that meet end to end, in the order
// of each path's first stroke (Drawing::paths(); with --no-merge one per stroke, in input order).
// The strokes are one drawing, in order: each is snapped onto those before it and tidied as
// Drawing.h says; the flags turn snapping, merging and each tidying rule off (--circles, which
// once turned the tidying of circles on, is still accepted). --grid
// snaps to the document's grid of a plug-in's request as dravpeer --save-request saves it (its
// first line), placed in the strokes' pixels through the request's view; a request with no grid to
// snap to is said so, and the strokes are not snapped to it. --alone recognises each stroke by
// itself, every drawing step off (snapping, tidying, the grid). --reading K draws each stroke's
// K-th reading (Recogniser.h's readings(); a stroke with fewer gives its last) in place of the
// first.
//
// Memory: the file is read as it streams into compact storage (under 3 times the file; see
// StrokeStore), which is released stroke by stroke as the strokes join the drawing. Nothing is
// written until the whole file has been read and checked, so a refused file leaves standard
// output empty.
#include <algorithm>
#include <exception>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "Drawing.h"
#include "PeerDocuments.h"
#include "ShapeWriter.h"
#include "StrokesFile.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The grid of the request saved at `path`, into `options`; false with a message when the file
// holds no request that the peer would answer.
bool readGrid(const std::string& path, recognise::SnapOptions& options) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  if (!file || !std::getline(file, line)) {
    std::cerr << "drav-recognise: " << path << ": cannot be read\n";
    return false;
  }
  dravpeer::DravRequest request;
  std::string error;
  if (!dravpeer::readRequest(line, request, error)) {
    std::cerr << "drav-recognise: " << path << ": not a request the peer answers: " << error
              << "\n";
    return false;
  }
  recognise::ViewGrid grid;
  if (recognise::viewGrid(request.viewportToModel.m, request.unitGridToModel.m,
                          request.derivationalScaleFactor, request.width, request.height, grid))
    options.grid = grid;
  else
    std::cerr << "drav-recognise: " << path
              << ": the request's grid cannot be shown in its view: not snapping to it\n";
  return true;
}

// The reading of the stroke to draw: its `reading`-th (from 1), or its last when it has fewer.
recognise::Reading pick(const recognise::Stroke& stroke, size_t reading) {
  if (reading == 1) return recognise::readStroke(stroke);
  std::vector<recognise::Reading> all = recognise::readings(stroke);
  if (all.empty()) return {};
  return std::move(all[std::min(reading, all.size()) - 1]);
}

// A positive whole number in plain digits, or 0.
size_t positiveNumber(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::stoul(text);
}

int recogniseFile(const std::string& path, const recognise::SnapOptions& options, size_t reading) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "drav-recognise: " << path << ": cannot be read\n";
    return kFailed;
  }
  recognise::StrokeStore store;
  std::string error;
  if (!recognise::readStrokes(file, store, error)) {
    std::cerr << "drav-recognise: " << path << ": " << error << "\n";
    return kFailed;
  }
  file.close();

  // The document as the recogniser writes it, shape by shape: its opening, each shape on a line,
  // its close.
  const std::string empty = zek::sketchDocument({});
  const size_t close = empty.rfind("</drav>");
  std::cout << empty.substr(0, close);
  recognise::Stroke stroke;
  if (!options.snap && !options.concentric) {
    // No stroke's shape then depends on another's: each is fitted alone and written at once, so
    // that nothing is held but the file's store.
    while (store.take(stroke)) {
      recognise::Drawing alone(options);
      std::string element;
      zek::appendShape(element, alone.add(pick(stroke, reading)));
      std::cout << element << '\n';
    }
  } else {
    recognise::Drawing drawing(options);
    while (store.take(stroke)) drawing.add(pick(stroke, reading));
    const zek::Strokes shapes = options.merge ? drawing.paths() : drawing.shapes();
    std::string element;
    for (const zek::Stroke& shape : shapes) {
      element.clear();
      zek::appendShape(element, shape);
      std::cout << element << '\n';
    }
  }
  std::cout << empty.substr(close);
  if (!std::cout.flush()) {
    std::cerr << "drav-recognise: the sketch could not be written\n";
    return kFailed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  recognise::SnapOptions options;
  std::string path, gridFile;
  bool alone = false, usage = false;
  size_t reading = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-snap") {
      options.snap = false;
    } else if (arg == "--no-axis") {
      options.axis = false;
    } else if (arg == "--no-met-lines") {
      options.metLines = false;
    } else if (arg == "--no-merge") {
      options.merge = false;
    } else if (arg == "--no-parallel") {
      options.parallel = false;
    } else if (arg == "--no-perpendicular") {
      options.perpendicular = false;
    } else if (arg == "--no-equal") {
      options.equal = false;
    } else if (arg == "--no-symmetry") {
      options.symmetry = false;
    } else if (arg == "--no-concentric") {
      options.concentric = false;
    } else if (arg == "--no-tangent") {
      options.tangent = false;
    } else if (arg == "--circles") {
      // Once the switch that turned the tidying of circles on; it is on unless turned off.
    } else if (arg == "--grid" && i + 1 < argc) {
      gridFile = argv[++i];
    } else if (arg == "--alone") {
      alone = true;
    } else if (arg == "--reading" && i + 1 < argc) {
      reading = positiveNumber(argv[++i]);
      usage = usage || reading == 0;
    } else if (path.empty() && arg.rfind("--", 0) != 0) {
      path = arg;
    } else {
      path.clear();
      break;
    }
  }
  if (path.empty() || usage) {
    std::cerr << "usage: drav-recognise [--no-snap] [--no-axis] [--no-met-lines] [--no-merge]"
                 " [--no-parallel] [--no-perpendicular] [--no-equal] [--no-symmetry]"
                 " [--no-concentric] [--no-tangent] [--grid REQUEST] [--alone] [--reading K] "
                 "FILE\n  (FILE: "
                 "{\"strokes\": [[[x, y,"
                 " t], ...], ...]}; REQUEST: a plug-in's request as dravpeer --save-request saves"
                 " it; K: a positive whole number)\n";
    return kUsage;
  }
  if (alone) {
    options = recognise::SnapOptions{};
    options.snap = options.axis = options.metLines = options.concentric = options.merge =
        options.parallel = options.perpendicular = options.equal = options.symmetry =
            options.tangent = false;
    gridFile.clear();
  }
  std::ios::sync_with_stdio(false);
  // Whatever fails ends in a message and the documented status, never an abort.
  try {
    if (!gridFile.empty() && !readGrid(gridFile, options)) return kFailed;
    return recogniseFile(path, options, reading);
  } catch (const std::bad_alloc&) {
    std::cerr << "drav-recognise: " << path << ": out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "drav-recognise: " << path << ": " << e.what() << "\n";
  } catch (...) {
    std::cerr << "drav-recognise: " << path << ": failed\n";
  }
  return kFailed;
}
