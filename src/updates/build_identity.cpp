#include "updates/update_check.h"

// Both are given by the build (src/CMakeLists.txt).
#ifndef VOX_RUNNING_VERSION
#define VOX_RUNNING_VERSION "0.0.0"
#endif
#ifndef VOX_BUILD_COMMIT
#define VOX_BUILD_COMMIT "unknown"
#endif

namespace updates {

std::string runningVersion() { return VOX_RUNNING_VERSION; }
std::string buildCommit() { return VOX_BUILD_COMMIT; }

}  // namespace updates
