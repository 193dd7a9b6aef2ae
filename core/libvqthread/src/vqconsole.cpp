#include "vqconsole.hxx"

#include <cstdio>

namespace VQ {
namespace detail {

void writeLine(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace detail
}  // namespace VQ
