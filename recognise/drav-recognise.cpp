// drav-recognise FILE: pen strokes in (JSON, see StrokesFile.h), a sketch document out, one shape
// per stroke in input order, in the form dravpeer --sketch reads.
//
// Memory: the file is read as it streams into compact storage (under 3 times the file; see
// StrokeStore), which is released stroke by stroke as the shapes are written; recognition holds
// one stroke at a time. Nothing is written until the whole file has been read and checked, so a
// refused file leaves standard output empty.
#include <exception>
#include <fstream>
#include <iostream>
#include <new>
#include <string>

#include "StrokesFile.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

int recogniseFile(const std::string& path) {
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
  const std::string empty = recognise::sketchDocument({});
  const size_t close = empty.rfind("</drav>");
  std::cout << empty.substr(0, close);
  recognise::Stroke stroke;
  while (store.take(stroke))
    std::cout << recognise::shapeElement(recognise::recogniseStroke(stroke)) << '\n';
  std::cout << empty.substr(close);
  if (!std::cout.flush()) {
    std::cerr << "drav-recognise: the sketch could not be written\n";
    return kFailed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: drav-recognise FILE  (FILE: {\"strokes\": [[[x, y, t], ...], ...]})\n";
    return kUsage;
  }
  std::ios::sync_with_stdio(false);
  const std::string path = argv[1];
  // Whatever fails ends in a message and the documented status, never an abort.
  try {
    return recogniseFile(path);
  } catch (const std::bad_alloc&) {
    std::cerr << "drav-recognise: " << path << ": out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "drav-recognise: " << path << ": " << e.what() << "\n";
  } catch (...) {
    std::cerr << "drav-recognise: " << path << ": failed\n";
  }
  return kFailed;
}
