#include <vqvalue/vqxml.hxx>

namespace VQ {

namespace {

// Reserving 1.4 times the input keeps most texts to one allocation.
std::size_t escapedReserve(std::size_t size) { return size + size * 2 / 5; }

const char* namedEntity(unsigned char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return nullptr;
  }
}

void appendReference(std::string& out, unsigned char c) {
  out += "&#";
  out += std::to_string(static_cast<unsigned int>(c));
  out += ';';
}

}  // namespace

std::string makeXmlElement(const std::string& name, const std::string& content,
                           const std::string& attributes) {
  std::string out;
  out.reserve(2 * name.size() + content.size() + attributes.size() + 6);
  out.append("<").append(name).append(" ").append(attributes);
  if (content.empty()) return out.append("/>");
  return out.append(">").append(content).append("</").append(name).append(">");
}

std::string escapeXml(const std::string& text, bool escapeBlank) {
  const unsigned char lowestPlain = escapeBlank ? 33 : 32;
  std::string out;
  out.reserve(escapedReserve(text.size()));
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (const char* entity = namedEntity(c)) {
      out += entity;
    } else if (c > 127 || c < lowestPlain) {
      appendReference(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string escapeXmlText(const std::string& text) { return escapeXml(text, false); }

}  // namespace VQ
