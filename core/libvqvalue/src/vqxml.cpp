#include <vqvalue/vqxml.hxx>

namespace VQ {

namespace {

// Reserving 1.4 times the input keeps most texts to one allocation.
std::size_t escapedReserve(std::size_t size) { return size + size * 2 / 5; }

const char* namedEntity(unsigned char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    default:
      return nullptr;
  }
}

void appendReference(std::string& out, unsigned char c) {
  char reference[8] = {'&', '#'};
  std::size_t length = 2;
  if (c >= 100) reference[length++] = static_cast<char>('0' + c / 100);
  if (c >= 10) reference[length++] = static_cast<char>('0' + c / 10 % 10);
  reference[length++] = static_cast<char>('0' + c % 10);
  reference[length++] = ';';
  out.append(reference, length);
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

void appendEscapedXml(std::string& out, const std::string& text, bool escapeBlank) {
  const unsigned char lowestPlain = escapeBlank ? 33 : 32;
  const auto isPlain = [lowestPlain](unsigned char c) {
    return c >= lowestPlain && c <= 127 && !namedEntity(c);
  };
  out.reserve(out.size() + escapedReserve(text.size()));
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    // Runs of plain bytes go out in one piece.
    const char* run = at;
    while (run < end && isPlain(static_cast<unsigned char>(*run))) ++run;
    out.append(at, static_cast<std::size_t>(run - at));
    if (run == end) break;
    const unsigned char c = static_cast<unsigned char>(*run);
    if (const char* entity = namedEntity(c)) {
      out += entity;
    } else {
      appendReference(out, c);
    }
    at = run + 1;
  }
}

std::string escapeXml(const std::string& text, bool escapeBlank) {
  std::string out;
  appendEscapedXml(out, text, escapeBlank);
  return out;
}

std::string escapeXmlText(const std::string& text) { return escapeXml(text, false); }

}  // namespace VQ
