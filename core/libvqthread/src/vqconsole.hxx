#pragma once
// The pool's diagnostics go to standard output as whole lines.

#include <string>

namespace VQ {
namespace detail {

// Writes `text` and a line feed in one call, so lines of other threads do not
// interleave with it.
void writeLine(const std::string& text);

}  // namespace detail
}  // namespace VQ
