// The nesting count that keeps deep texts away from the parser must never
// count less than the parser then nests: for any text, the elements TinyXML
// builds (also the part it built before an error) are nested no deeper than
// the count, and exactly as deep when the text parses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <tinyxml.h>

#include "xmlparserinput.hxx"

namespace {

std::size_t elementDepth(const TiXmlNode& node) {
  std::size_t deepest = 0;
  for (const TiXmlNode* child = node.FirstChild(); child; child = child->NextSibling()) {
    const std::size_t depth = elementDepth(*child) + (child->ToElement() ? 1 : 0);
    if (depth > deepest) deepest = depth;
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const VQ::XmlParserInput input(std::string(reinterpret_cast<const char*>(data), size));
  const std::size_t counted = input.nestingDepth(size);
  TiXmlDocument document;
  document.Parse(input.text(), nullptr, TIXML_ENCODING_UTF8);
  const std::size_t parsed = elementDepth(document);
  if (parsed > counted || (!document.Error() && parsed != counted)) std::abort();
  return 0;
}
