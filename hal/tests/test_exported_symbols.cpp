// libvqzebsim.so shows the host the exported class and nothing else: every
// other symbol, ours or an inlined template's, stays inside the library.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> exportedSymbols() {
  const std::string command = std::string(VQ_NM) + " -D --defined-only -C '" + VQZEBSIM_LIBRARY + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::vector<std::string> symbols;
  if (!pipe) return symbols;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // "<address> <kind> <name>"
    const auto kind = text.find(' ');
    if (kind != std::string::npos && kind + 3 <= text.size()) symbols.push_back(text.substr(kind + 3));
  }
  return symbols;
}

TEST(ExportedSymbols, AreAllMembersOfHALInterface) {
  const auto symbols = exportedSymbols();
  ASSERT_FALSE(symbols.empty()) << "no symbols read from " << VQZEBSIM_LIBRARY;
  bool constructor = false;
  for (const std::string& symbol : symbols) {
    EXPECT_EQ(symbol.rfind("Sim::HALInterface::", 0), 0u) << "exported: " << symbol;
    if (symbol == "Sim::HALInterface::HALInterface(Sim::Model const*, int)") constructor = true;
  }
  EXPECT_TRUE(constructor) << "the constructor is not exported";
}

}  // namespace
