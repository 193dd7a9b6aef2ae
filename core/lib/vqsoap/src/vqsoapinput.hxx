#pragma once
// Takes one element's raw XML out of the SOAP runtime's input for the value
// reader. The runtime keeps one receive block at a time, so an element that
// spans several blocks is gathered here; afterwards the runtime's position
// stands right after the element, as if its own parser had read it.

#include <stdsoap2.h>
#include <vqvalue/vqvalue.hxx>

#include <cstddef>
#include <string>

namespace VQ {
namespace detail {

// Limits on what a peer can make a request carry, a value read gather or
// nest. The depth counts the field's wrapper element and the innermost item
// around the arrays.
constexpr std::size_t kMaxValueText = 64u << 20;
constexpr int kMaxValueDepth = VQValue::kMaxArrayNesting + 2;
// More than any item carries (its type, nil mark, array type and a few
// namespace declarations): TinyXML checks each attribute against all before
// it, so the count per element must stay small for reading to stay linear.
constexpr int kMaxElementAttributes = 64;

// Finds where the first element of a growing text ends. Each call resumes
// where the last one stopped, so gathering stays linear in the text's length.
class ElementScanner {
 public:
  // Consumed only passes between the scanner's own steps.
  enum class State {
    NeedMore,
    Complete,
    EndTagFirst,
    Malformed,
    TooDeep,
    TooManyAttributes,
    Consumed
  };

  State scan(const std::string& text);
  // Just past the element's end tag once Complete; at the end tag's "<"
  // once EndTagFirst.
  std::size_t end() const { return position; }

 private:
  State scanMarkup(const std::string& text, std::size_t open);
  State scanSkipped(const std::string& text, std::size_t open);
  State scanStartTag(const std::string& text, std::size_t open);

  std::size_t position = 0;
  int depth = 0;
  bool started = false;
};

// Moves the next element of the input, whole, into `text`. False when an end
// tag comes first (nothing is consumed then and no error is set) or when the
// read failed (the context's error is set): the input ended, or reached a
// zero byte (in a DIME message, the end of the SOAP part), before the element
// did, or its markup is broken. Raises VQ::VQError when the peer announces or
// sends more than the limits allow. On a serving context a read that fails
// records the sender fault that answers the request.
bool takeElementText(struct soap* soap, std::string& text);

}  // namespace detail
}  // namespace VQ
