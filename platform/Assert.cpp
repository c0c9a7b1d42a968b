/*
 * Reports a failed check on standard error, then ends the process with abort.
 */
#include "platform/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void AssertionFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "assertion failed: %s (%s:%d)\n", what, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform
