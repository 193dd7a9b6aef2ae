#include "xmlparserinput.hxx"

#include <algorithm>
#include <cstring>

#include <tinyxml.h>
#include <vqvalue/detail/vqtinyxmlguard.hxx>

namespace VQ {

namespace {

constexpr TiXmlEncoding kUtf8 = TIXML_ENCODING_UTF8;

// Walks a text the way TinyXML's parser does, step for step and with the
// parser's own tokenizing helpers, and counts the open elements where the
// parser would recurse. Following every step that moves the parser's read
// position is what makes the count safe: markup that the parser takes as part
// of a quoted value, a comment, a multi-byte sequence or an unknown tag is not
// counted, and none that it parses is missed. Where the parser would stop with
// an error the walk stops too; the few errors it does not detect (a duplicate
// attribute, an end tag of another name) only let it count on, never less.
// Only the static helpers of TiXmlBase are used; it is never instantiated.
class NestingScan : public TiXmlBase {
 public:
  // What a node read at a '<' was: an element begun there, and one whose start
  // tag ended in content.
  enum class Element { None, Started, Opened };

  static std::size_t deepest(const char* p, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    p = SkipWhiteSpace(p, kUtf8);
    while (p && *p && deepest <= limit) {
      Element element = Element::None;
      if (depth == 0 && *p != '<') break;  // the document holds nothing but nodes
      if (depth > 0 && *p != '<')
        p = text(p);
      else if (depth > 0 && at(p, "</"))
        p = endTag(p, depth);
      else
        p = node(p, element);
      if (element != Element::None) deepest = std::max(deepest, depth + 1);
      if (element == Element::Opened) ++depth;
      p = SkipWhiteSpace(p, kUtf8);
    }
    return deepest;
  }

 private:
  static bool at(const char* p, const char* tag, bool ignoreCase = false) {
    return p && *p && StringEqual(p, tag, ignoreCase, kUtf8);
  }

  // What the parser identifies at a '<', and then reads as that node.
  static const char* node(const char* p, Element& element) {
    if (at(p, "<?xml", true)) return declaration(p);
    if (at(p, "<!--")) return comment(p);
    if (at(p, "<![CDATA[")) return cdata(p);
    if (at(p, "<!")) return unknown(p);
    if (IsAlpha(static_cast<unsigned char>(p[1]), kUtf8) || p[1] == '_') {
      element = Element::Started;  // a level deeper already, even if its start tag then fails
      return elementStart(p, element);
    }
    return unknown(p);
  }

  // Up to the end of the start tag.
  static const char* elementStart(const char* p, Element& element) {
    p = SkipWhiteSpace(p + 1, kUtf8);
    std::string name;
    p = p ? ReadName(p, &name, kUtf8) : nullptr;
    while (p && *p) {
      p = SkipWhiteSpace(p, kUtf8);
      if (!p || !*p) return nullptr;
      if (*p == '/') return p[1] == '>' ? p + 2 : nullptr;
      if (*p == '>') {
        element = Element::Opened;
        return p + 1;
      }
      p = attribute(p);
    }
    return nullptr;
  }

  static const char* endTag(const char* p, std::size_t& depth) {
    std::string name;
    p = ReadName(p + 2, &name, kUtf8);
    p = SkipWhiteSpace(p, kUtf8);
    if (!p || *p != '>') return nullptr;
    --depth;
    return p + 1;
  }

  static const char* attribute(const char* p) {
    std::string text;
    p = SkipWhiteSpace(p, kUtf8);
    p = p ? ReadName(p, &text, kUtf8) : nullptr;
    p = SkipWhiteSpace(p, kUtf8);
    if (!p || *p != '=') return nullptr;
    p = SkipWhiteSpace(p + 1, kUtf8);
    if (!p) return nullptr;
    if (*p == '\'') return ReadText(p + 1, &text, false, "\'", false, kUtf8);
    if (*p == '"') return ReadText(p + 1, &text, false, "\"", false, kUtf8);
    for (; *p && !IsWhiteSpace(*p) && *p != '/' && *p != '>'; ++p)
      if (*p == '\'' || *p == '"') return nullptr;
    return p;
  }

  static const char* declaration(const char* p) {
    for (p += 5; p && *p;) {
      if (*p == '>') return p + 1;
      p = SkipWhiteSpace(p, kUtf8);
      if (at(p, "version", true) || at(p, "encoding", true) || at(p, "standalone", true))
        p = attribute(p);
      else
        while (p && *p && *p != '>' && !IsWhiteSpace(*p)) ++p;
    }
    return nullptr;
  }

  static const char* comment(const char* p) {
    for (p += 4; *p && !at(p, "-->");) ++p;
    return *p ? p + 3 : p;
  }

  static const char* cdata(const char* p) {
    for (p += 9; *p && !at(p, "]]>");) ++p;
    std::string text;
    return ReadText(p, &text, false, "]]>", false, kUtf8);
  }

  static const char* unknown(const char* p) {
    for (++p; *p && *p != '>';) ++p;
    return *p ? p + 1 : p;
  }

  static const char* text(const char* p) {
    std::string text;
    p = ReadText(p, &text, true, "<", false, kUtf8);
    return p && *p ? p - 1 : nullptr;  // the '<' starts the next node
  }
};

}  // namespace

XmlParserInput::XmlParserInput(const std::string& text)
    : buffer(text.size() + detail::kParserPadding, '\0') {
  std::memcpy(buffer.data(), text.data(), text.size());
}

std::size_t XmlParserInput::nestingDepth(std::size_t limit) const {
  return NestingScan::deepest(text(), limit);
}

}  // namespace VQ
