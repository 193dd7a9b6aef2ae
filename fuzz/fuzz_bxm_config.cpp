// Any text as a robot model's configuration: the check answers, never crashes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bxmconfigfile.hxx"
#include "xmldocument.hxx"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  VQ::isBxmConfigFile(text);
  std::string error, details;
  // Repeats the check's walk from root to first Preference, but asks for the error texts, which
  // the check passes as null.
  if (const auto document = VQ::XmlDocument::fromString(text, &error, &details)) {
    if (const auto root = document->rootElement()) {
      std::string value;
      // The root's own name is the key here, so the lookup also runs with input text.
      root->getValue(root->name(), value);
      if (const auto child = root->firstChildElement("Preference"))
        child->getValue("memoryName", value);
    }
  }
  return 0;
}
