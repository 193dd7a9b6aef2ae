#include <vqvalue/vqxml.hxx>

namespace VQ {

namespace {

// Reserving 1.4 times the input keeps most texts to one allocation.
std::size_t escapedReserve(std::size_t size) { return size + size * 2 / 5; }

constexpr const char* namedEntity(unsigned char c) {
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

// The bytes that go out as they are, the blank aside: it is plain unless the
// caller escapes it.
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int c = 33; c <= 127; ++c) plain[c] = !namedEntity(static_cast<unsigned char>(c));
  }
};
constexpr PlainBytes kPlainBytes;

void appendEscapedXml(std::string& out, const std::string& text, bool escapeBlank) {
  const auto isPlain = [escapeBlank](unsigned char c) {
    return kPlainBytes.plain[c] || (c == ' ' && !escapeBlank);
  };
  const char* at = text.data();
  const char* const end = at + text.size();
  const auto plainRunEnd = [&isPlain, end](const char* from) {
    while (from < end && isPlain(static_cast<unsigned char>(*from))) ++from;
    return from;
  };
  const char* run = plainRunEnd(at);
  // A text without a byte to escape takes no room beyond its own size.
  if (run == end) {
    out.append(text);
    return;
  }
  out.reserve(out.size() + escapedReserve(text.size()));
  for (;;) {
    // Runs of plain bytes go out in one piece.
    out.append(at, static_cast<std::size_t>(run - at));
    if (run == end) break;
    const unsigned char c = static_cast<unsigned char>(*run);
    if (const char* entity = namedEntity(c)) {
      out += entity;
    } else {
      appendReference(out, c);
    }
    at = run + 1;
    run = plainRunEnd(at);
  }
}

std::string escapeXml(const std::string& text, bool escapeBlank) {
  std::string out;
  appendEscapedXml(out, text, escapeBlank);
  return out;
}

std::string escapeXmlText(const std::string& text) { return escapeXml(text, false); }

}  // namespace VQ
