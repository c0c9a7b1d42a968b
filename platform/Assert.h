// Checks of what the code states and relies on (a length cached only under the lock, a
// record number within the file, a walk bounded): on in the test and sanitizer builds,
// where a broken rule stops the program at once with where and what, and compiled out of a
// release build (LETTERDROP_ASSERTIONS, CMakeLists.txt), where they cost nothing.
#pragma once

namespace platform {

// Writes "assertion failed: what (file:line)" to standard error and aborts.
[[noreturn]] void AssertionFailed(const char* what, const char* file, int line);

}  // namespace platform

#ifdef LETTERDROP_ASSERTIONS
#define LD_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::platform::AssertionFailed(#condition, __FILE__, __LINE__))
#else
#define LD_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif
