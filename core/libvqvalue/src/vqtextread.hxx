#pragma once
// Bounded readers shared by the value's text forms: they never look beyond
// the view they are given, whatever follows it in memory.

#include <string_view>

namespace VQ {
namespace detail {

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view skipBlanks(std::string_view text);

// The digits after the first "x" of `text`; `found` tells whether there was one.
unsigned int readHexAfterX(std::string_view text, bool& found);

// Decimal as the C library reads it (blanks, sign, digits), saturated at the
// int range instead of overflowing.
int readDecimal(std::string_view text);

}  // namespace detail
}  // namespace VQ
