// drav-recognise FILE: pen strokes in (JSON, see StrokesFile.h), a sketch document out, one shape
// per stroke in input order, in the form dravpeer --sketch reads.
#include <fstream>
#include <iostream>
#include <sstream>

#include "StrokesFile.h"

namespace {

constexpr int kMalformed = 1;
constexpr int kUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: drav-recognise FILE  (FILE: {\"strokes\": [[[x, y, t], ...], ...]})\n";
    return kUsage;
  }
  const std::string path = argv[1];
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "drav-recognise: " << path << ": cannot be read\n";
    return kMalformed;
  }
  std::stringstream text;
  text << file.rdbuf();
  std::vector<recognise::Stroke> strokes;
  std::string error;
  if (!recognise::readStrokes(text.str(), strokes, error)) {
    std::cerr << "drav-recognise: " << path << ": " << error << "\n";
    return kMalformed;
  }
  std::vector<recognise::Shape> shapes;
  for (const recognise::Stroke& stroke : strokes)
    shapes.push_back(recognise::recogniseStroke(stroke));
  std::cout << recognise::sketchDocument(shapes);
  return std::cout.flush() ? 0 : kMalformed;
}
