// libvqzebsim.so shows the host the exported class and nothing else but the
// callbacks that the shared SOAP runtime resolves from the program that loads
// it: every other symbol, ours or an inlined template's, stays inside.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// What libgsoap++ leaves undefined for the generated envelope code to fill.
const std::set<std::string> kSoapCallbacks = {"soap_getfault(soap*)",
                                              "soap_putfault(soap*)",
                                              "soap_faultcode(soap*)",
                                              "soap_faultsubcode(soap*)",
                                              "soap_faultstring(soap*)",
                                              "soap_faultdetail(soap*)",
                                              "soap_fault_subcode(soap*)",
                                              "soap_fault_string(soap*)",
                                              "soap_fault_detail(soap*)",
                                              "soap_serializefault(soap*)",
                                              "soap_getheader(soap*)",
                                              "soap_putheader(soap*)",
                                              "soap_serializeheader(soap*)",
                                              "soap_getelement",
                                              "soap_putelement",
                                              "soap_markelement",
                                              "soap_dupelement",
                                              "soap_delelement",
                                              "namespaces"};

std::vector<std::string> exportedSymbols() {
  const std::string command =
      std::string(VQ_NM) + " -D --defined-only -C '" + VQZEBSIM_LIBRARY + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::vector<std::string> symbols;
  if (!pipe) return symbols;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // "<address> <kind> <name>"
    const auto kind = text.find(' ');
    if (kind != std::string::npos && kind + 3 <= text.size())
      symbols.push_back(text.substr(kind + 3));
  }
  return symbols;
}

TEST(ExportedSymbols, AreMembersOfHALInterfaceOrSoapCallbacks) {
  const auto symbols = exportedSymbols();
  ASSERT_FALSE(symbols.empty()) << "no symbols read from " << VQZEBSIM_LIBRARY;
  std::set<std::string> members;
  for (const std::string& symbol : symbols) {
    if (symbol.rfind("Sim::HALInterface::", 0) == 0)
      members.insert(symbol);
    else
      EXPECT_EQ(kSoapCallbacks.count(symbol), 1u) << "exported: " << symbol;
  }
  for (const char* member :
       {"Sim::HALInterface::HALInterface(Sim::Model const*, int)",
        "Sim::HALInterface::activeCamera[abi:cxx11]()", "Sim::HALInterface::cameraBufferSize()",
        "Sim::HALInterface::sendCameraSensorValue(Sim::CameraSensor const*, unsigned char const*)"})
    EXPECT_EQ(members.count(member), 1u) << member << " is not exported";
}

// Loaded as a host loads it, every symbol bound at once: a callback the
// runtime needs and the library hides would fail here.
TEST(ExportedSymbols, LibraryLoadsWithEverySymbolBound) {
  void* handle = ::dlopen(VQZEBSIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  EXPECT_NE(::dlsym(handle, "_ZN3Sim12HALInterface16cameraBufferSizeEv"), nullptr);
  ::dlclose(handle);
}

}  // namespace
