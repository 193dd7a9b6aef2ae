#pragma once
// The texts the system prints on standard output (warnings of the pool, the
// value layer, the broker, the SOAP layer and the host interface) all go
// through here.

#include <cstdio>
#include <string>

namespace VQ {

// Writes `text` in one call, so that text of other threads does not interleave
// with it, and flushes: the lines are read while the process runs. For the one
// warning that ends without a line feed; everything else is a line.
inline void writeText(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Writes `text` and a line feed as one text.
inline void writeLine(const std::string& text) { writeText(text + "\n"); }

}  // namespace VQ
