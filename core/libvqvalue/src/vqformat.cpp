/*
 * Turns numbers, booleans and pointers into text and reads hexadecimal and decimal numbers from
 * it. The readers in detail work on a bounded view and need no terminator, whereas hexaAsciiToInt
 * and countLeadingBlanks take C strings and rely on the closing zero. A reader stops at the first
 * character that does not fit and returns what it has gathered, so malformed text gives a partial
 * number or zero, not an error.
 */
#include <vqvalue/vqformat.hxx>

#include "vqtextread.hxx"

#include <vqerrors/writeline.hxx>

#include <cctype>
#include <climits>
#include <cstdio>

namespace VQ {

namespace {

template <typename T>
std::string formatWith(const char* format, T value) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof(buffer), format, value);
  return std::string(buffer, n < 0 ? 0 : static_cast<std::size_t>(n));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace detail {

std::string_view skipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  return text.substr(i);
}

unsigned int readHexAfterX(std::string_view text, bool& found) {
  // Only a lower-case "x" counts, and whatever stands before it is not examined.
  const std::size_t x = text.find('x');
  found = x != std::string_view::npos;
  unsigned int result = 0;
  if (!found) return result;
  for (std::size_t i = x + 1; i < text.size(); ++i) {
    // Blanks between digits are skipped, so "0x1 2" reads as 0x12. Beyond eight significant digits
    // the unsigned arithmetic keeps the low 32 bits.
    if (isBlank(text[i])) continue;
    const int digit = hexDigit(text[i]);
    if (digit < 0) break;
    result = result * 16u + static_cast<unsigned int>(digit);
  }
  return result;
}

int readDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate toward the sign so INT_MIN itself is reachable.
  long long result = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    result = result * 10 + (negative ? -digit : digit);
    // Checked after every digit, so the wider accumulator never gets near its own limit;
    // "2147483648" stops here with INT_MAX.
    if (result > INT_MAX) return INT_MAX;
    if (result < INT_MIN) return INT_MIN;
  }
  return static_cast<int>(result);
}

}  // namespace detail

int hexaAsciiToInt(const char* text) {
  bool found = false;
  const unsigned int value = detail::readHexAfterX(text, found);
  if (!found) {
    writeLine(std::string("WARNING: hexaAsciiToInt called without 0x, returning 0 (string was: '") +
              text + "')");
  }
  // Values with the top bit set come out negative: "0xFFFFFFFF" gives -1.
  return static_cast<int>(value);
}

int countLeadingBlanks(const char* text) {
  int n = 0;
  while (detail::isBlank(text[n])) ++n;
  return n;
}

std::string formatHex(unsigned int value) { return formatWith("0x%08X", value); }
std::string formatPointer(const void* pointer) { return formatWith("0x%p", pointer); }
std::string formatInt(int value) { return formatWith("%d", value); }
std::string formatFloat(double value) { return formatWith("%.6g", value); }
std::string boolToString(bool value) { return value ? "true" : "false"; }

}  // namespace VQ
