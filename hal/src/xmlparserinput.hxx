#pragma once
// A foreign text made ready for TinyXML, and the question that must be
// answered before TinyXML reads it. The parser reads on past a text's end when
// its last byte opens a multi-byte sequence, so it is given a copy followed by
// enough zeros; and it recurses once per nesting level of the elements, so a
// text nested deeply enough exhausts a small thread stack: the nesting depth is
// counted here first, without recursion.

#include <cstddef>
#include <string>
#include <vector>

namespace VQ {

class XmlParserInput {
 public:
  explicit XmlParserInput(const std::string& text);

  // The text for the parser: its bytes, a terminating zero and the padding.
  const char* text() const { return buffer.data(); }

  // The deepest nesting of elements the parser would reach on this text,
  // counting stops once it exceeds `limit`. Where the parser would stop with an
  // error, the count stops too.
  std::size_t nestingDepth(std::size_t limit) const;

 private:
  std::vector<char> buffer;
};

}  // namespace VQ
