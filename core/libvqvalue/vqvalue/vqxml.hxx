#pragma once
// XML written without an XML library: the broker and module pages, the task
// list and the SOAP value writer build their elements with these helpers.

#include <string>

namespace VQ {

// "<name attributes>content</name>", or "<name attributes/>" when `content`
// is empty. The blank after the name is always written; nothing is escaped.
std::string makeXmlElement(const std::string& name, const std::string& content,
                           const std::string& attributes = std::string());

// The five named entities, and a decimal reference for every byte below 32
// (below 33 with `escapeBlank`) or above 127, so multi-byte characters go out
// as one reference per byte.
std::string escapeXml(const std::string& text, bool escapeBlank);
// The same, appended to `out` without a text of its own in between.
void appendEscapedXml(std::string& out, const std::string& text, bool escapeBlank);

// escapeXml without escaping the blank.
std::string escapeXmlText(const std::string& text);

}  // namespace VQ
