// The x87 unit's precision control. A host chooses it for its own threads and its plug-ins run
// with whatever it chose; the substitute host can choose either, so that a test can show the
// plug-in's results do not depend on it.
#pragma once

namespace hostfpu {

enum class Precision { Extended, Double };

// Sets the calling thread's precision control. Returns false where there is no x87 unit.
bool setPrecision(Precision precision);

// Whether the calling thread's precision control is `precision`.
bool precisionIs(Precision precision);

}  // namespace hostfpu
