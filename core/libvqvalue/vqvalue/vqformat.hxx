#pragma once
// Small number formatters and the hexadecimal reader behind the value's text
// forms; the pages and the SOAP writer use the same forms.

#include <string>

namespace VQ {

// The digits after the first "x" of `text` (blanks skipped, 32-bit wrapping);
// without an "x" a warning goes to standard output and the result is 0.
int hexaAsciiToInt(const char* text);

// The number of leading blanks (space, tab, line feed, carriage return).
int countLeadingBlanks(const char* text);

std::string formatHex(unsigned int value);       // "0x%08X"
std::string formatPointer(const void* pointer);  // "0x%p"
std::string formatInt(int value);                // "%d"
std::string formatFloat(double value);           // "%.6g"
std::string boolToString(bool value);            // "true" or "false"

}  // namespace VQ
