/*
 * Parses the text and tests its structure, each step guarding the next.
 */
#include "bxmconfigfile.hxx"

#include "xmldocument.hxx"

namespace VQ {

bool isBxmConfigFile(const std::string& text) {
  const auto document = XmlDocument::fromString(text, nullptr, nullptr);
  if (!document || !document->hasRootNamed("ModulePreference")) return false;
  // Only the first Preference counts; a later one cannot make up for it.
  const auto preference = document->rootElement()->firstChildElement("Preference");
  std::string memoryName;
  return preference && preference->getValue("memoryName", memoryName) && !memoryName.empty();
}

}  // namespace VQ
