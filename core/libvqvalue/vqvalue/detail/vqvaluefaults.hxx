#pragma once
// The value's module name in its errors and the one builder of "Assert failed"
// errors, shared by the value's sources and by the SOAP value codec.

#include <vqerrors/vqerror.hxx>

#include <string>

namespace VQ {
namespace detail {

extern const char kValueModule[];

// A broken invariant of the value itself: the error names the check's place.
[[noreturn]] void throwValueAssert(const char* file, int line);

}  // namespace detail
}  // namespace VQ

#define VQ_VALUE_ASSERT(condition)                                        \
  do {                                                                    \
    if (!(condition)) ::VQ::detail::throwValueAssert(__FILE__, __LINE__); \
  } while (0)
