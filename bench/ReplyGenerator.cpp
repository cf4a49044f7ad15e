/*
 * Builds one benchmark reply as a single XML string. write opens the root, calls shape until the
 * caller's predicate on the bytes and shapes written so far says stop, then closes it. Each shape
 * holds 1 to 4 primitives picked by a roll of 0 to 99. Every number comes from one generator with
 * a fixed seed, so the order of the draws fixes the bytes, and replyOfSize and replyOfShapes walk
 * the same sequence of shapes.
 */
#include "ReplyGenerator.h"

#include <cmath>
#include <random>

#include "zekBezier.h"
#include "zekNumber.h"

namespace bench {
namespace {

// Free curves carry 4 to 40 control points, four per cubic segment.
constexpr int kMinSegments = 1;
constexpr int kMaxSegments = 10;

enum Angles { kNoAngles, kArc, kFullTurnAngles };

// Sketch coordinates over a view of a few thousand units.
class ReplyWriter {
 public:
  template <typename Done>
  std::string write(Done done) {
    out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><drav_reply><shapes>";
    // done is asked before each shape, so the reply holds only whole shapes; with a limit of zero
    // it holds none.
    for (size_t shapes = 0; !done(out_.size(), shapes); ++shapes) shape();
    out_ += "</shapes></drav_reply>";
    return std::move(out_);
  }

 private:
  void number(double v) { zek::appendDouble(out_, v); }
  double coordinate() { return coordinate_(random_); }

  void point(const char* name) {
    out_ += "<";
    out_ += name;
    out_ += " x=\"";
    number(coordinate());
    out_ += "\" y=\"";
    number(coordinate());
    out_ += "\" z=\"0\"/>";
  }

  void posture() {
    const double a = angle_(random_);
    // A rotation about z by a, row-major; the attribute names come from i / 4 and i % 4, so m[6]
    // is written as m12.
    const double m[16] = {
        std::cos(a), -std::sin(a), 0, 0, std::sin(a), std::cos(a), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    out_ += "<posture";
    for (int i = 0; i < 16; ++i) {
      out_ += " m";
      out_ += static_cast<char>('0' + i / 4);
      out_ += static_cast<char>('0' + i % 4);
      out_ += "=\"";
      number(m[i]);
      out_ += "\"";
    }
    out_ += "/>";
  }

  // An arc runs between two random angles; a whole circle or ellipse from 0 to a full turn, as
  // the sketch application writes it (without angles it would convert to nothing).
  void element(const char* name, double value, Angles angles) {
    out_ += "<";
    out_ += name;
    if (angles != kNoAngles) {
      out_ += " start=\"";
      number(angles == kArc ? angle_(random_) : 0.0);
      out_ += "\" end=\"";
      // An arc's end is a second draw plus 3.5, independent of its start, so it lies between 3.5
      // and 3.5 plus a full turn.
      number(angles == kArc ? angle_(random_) + 3.5 : zek::kTwoPi);
      out_ += "\"";
    }
    out_ += ">";
    number(value);
    out_ += "</";
    out_ += name;
    out_ += ">";
  }

  void shape() {
    out_ += "<shape>";
    for (int n = primitives_(random_); n > 0; --n) {
      const int kind = kind_(random_);
      // The roll splits as 0-29 line, 30-44 circular arc, 45-49 circle, 50-57 elliptic arc, 58-64
      // ellipse, 65-74 closed free curve, 75-99 open free curve.
      if (kind < 30) {
        out_ += "<line>";
        point("start");
        point("end");
        out_ += "</line>";
      } else if (kind < 50) {
        const bool arc = kind < 45;
        out_ += arc ? "<circular_arc>" : "<circle>";
        point("center");
        element("radius", radius_(random_), arc ? kArc : kFullTurnAngles);
        posture();
        out_ += arc ? "</circular_arc>" : "</circle>";
      } else if (kind < 65) {
        const bool arc = kind < 58;
        out_ += arc ? "<elliptic_arc>" : "<ellipse>";
        point("center");
        element("major_radius", radius_(random_), arc ? kArc : kFullTurnAngles);
        // The minor radius is drawn apart from the major one, so it can be the larger.
        element("minor_radius", radius_(random_), kNoAngles);
        posture();
        out_ += arc ? "</elliptic_arc>" : "</ellipse>";
      } else {
        const bool closed = kind < 75;
        out_ += closed ? "<closed_free_curve>" : "<open_free_curve>";
        for (int s = segments_(random_); s > 0; --s) {
          out_ += "<bezier_curve>";
          for (int i = 0; i < 4; ++i) point("control_point");
          out_ += "</bezier_curve>";
        }
        out_ += closed ? "</closed_free_curve>" : "</open_free_curve>";
      }
    }
    out_ += "</shape>";
  }

  std::string out_;
  // Adding, removing or reordering any draw shifts every later number and changes the bytes of
  // every reply.
  std::mt19937_64 random_{42};
  std::uniform_real_distribution<double> coordinate_{-250.0, 2250.0};
  std::uniform_real_distribution<double> radius_{0.5, 800.0};
  std::uniform_real_distribution<double> angle_{0.0, zek::kTwoPi};
  std::uniform_int_distribution<int> primitives_{1, 4};
  std::uniform_int_distribution<int> kind_{0, 99};
  std::uniform_int_distribution<int> segments_{kMinSegments, kMaxSegments};
};

}  // namespace

std::string replyOfSize(size_t minBytes) {
  // This stops at the first shape boundary at or past minBytes, so the reply can be up to one
  // shape longer.
  return ReplyWriter().write([minBytes](size_t bytes, size_t) { return bytes >= minBytes; });
}

std::string replyOfShapes(size_t shapes) {
  return ReplyWriter().write([shapes](size_t, size_t written) { return written >= shapes; });
}

}  // namespace bench
