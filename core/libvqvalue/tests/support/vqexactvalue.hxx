/*
 * Walks two values side by side and returns a text for the first mismatch, or an empty string when
 * there is none. Type codes are compared before contents; Arrays then recurse element by element
 * with the path growing in `at`, while floats and byte blocks go through the two small helpers. A
 * type without a case of its own counts as equal once the codes agree.
 */
#pragma once
// Exact comparison of two values for the tests that send values somewhere
// and back: type codes, float bits and the bytes of Objects count, where the
// value's own equality compares floats loosely and Objects not at all.

#include <vqvalue/vqvalue.hxx>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace VQ {
namespace test {

inline std::uint32_t floatBits(float f) {
  // Copying the bytes avoids reading a float through an integer pointer. By bits, 0.0 (0x00000000)
  // and -0.0 (0x80000000) differ, while a NaN matches a NaN with the same bits.
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

inline std::string byteBlock(const VQValue& value) {
  if (value.getSize() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(value.getBinaryData()),
                     static_cast<std::size_t>(value.getSize()));
}

// Where `got` first differs from `sent`, `at` naming the whole value, or ""
// when it does not.
inline std::string firstDifference(const VQValue& sent, const VQValue& got,
                                   const std::string& at = "value") {
  // The switch below looks only at the type of `sent`, so the casts of `got` rely on this check.
  if (sent.getType() != got.getType()) {
    return at + ": type " + std::to_string(sent.getType()) + " arrived as " +
           std::to_string(got.getType()) + " (" + got.toCompactString().substr(0, 80) + ")";
  }
  switch (sent.getType()) {
    case VQValue::TypeArray:
      // Equal sizes keep got[i] in range in the loop.
      if (sent.getSize() != got.getSize()) {
        return at + ": " + std::to_string(sent.getSize()) + " elements arrived as " +
               std::to_string(got.getSize());
      }
      for (int i = 0; i < sent.getSize(); ++i) {
        // Each level adds its index, so element 1 of the Array at index 2 is reported as
        // value[2][1].
        const std::string difference =
            firstDifference(sent[i], got[i], at + "[" + std::to_string(i) + "]");
        if (!difference.empty()) return difference;
      }
      return "";
    case VQValue::TypeBool:
      return static_cast<bool>(sent) == static_cast<bool>(got) ? "" : at + ": Bool changed";
    case VQValue::TypeInt:
      return static_cast<int>(sent) == static_cast<int>(got)
                 ? ""
                 : at + ": Int " + std::to_string(static_cast<int>(sent)) + " arrived as " +
                       std::to_string(static_cast<int>(got));
    case VQValue::TypeFloat: {
      const float before = static_cast<float>(sent);
      const float after = static_cast<float>(got);
      if (floatBits(before) == floatBits(after)) return "";
      // Nine significant digits tell any two different finite floats apart; the longest text, 81
      // characters, fits.
      char text[96];
      std::snprintf(text, sizeof text, ": Float bits 0x%08X (%.9g) arrived as 0x%08X (%.9g)",
                    floatBits(before), static_cast<double>(before), floatBits(after),
                    static_cast<double>(after));
      return at + text;
    }
    case VQValue::TypeString: {
      const std::string& before = static_cast<const TVQValueString&>(sent);
      const std::string& after = static_cast<const TVQValueString&>(got);
      if (before == after) return "";
      return at + ": String of " + std::to_string(before.size()) + " bytes arrived as \"" +
             after.substr(0, 40) + "\" (" + std::to_string(after.size()) + " bytes)";
    }
    case VQValue::TypeObject:
    case VQValue::TypeBinary:
      // Blocks of equal length can still differ, which reads "3 bytes arrived as 3 other bytes".
      if (byteBlock(sent) == byteBlock(got)) return "";
      return at + ": " + std::to_string(sent.getSize()) + " bytes arrived as " +
             std::to_string(got.getSize()) + " other bytes";
    default:
      return "";
  }
}

}  // namespace test
}  // namespace VQ
