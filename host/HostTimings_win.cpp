// On Windows the host does not watch the plug-in's socket calls: only the stages the host's own
// suites mark are timed there.
#include "HostTimings.h"

namespace hosttimings {

long pageFaults() {
  return 0;
}

}  // namespace hosttimings
