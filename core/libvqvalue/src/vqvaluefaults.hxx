#pragma once
// The value's error texts and the internal-fault check, shared by its sources.

#include <vqerrors/vqerror.hxx>

#include <string>

namespace VQ {
namespace detail {

extern const char kValueModule[];

// A broken invariant of the value itself: the error names the check's place.
[[noreturn]] void throwValueAssert(const char* file, int line);

}  // namespace detail
}  // namespace VQ

#define VQ_VALUE_ASSERT(condition) \
  do {                             \
    if (!(condition)) ::VQ::detail::throwValueAssert(__FILE__, __LINE__); \
  } while (0)
