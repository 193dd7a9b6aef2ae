// The value's dump and its text parser. The parser reads text from the
// network (the method-call URL), so it works on a bounded view of its input
// and limits how deeply arrays nest.

#include <vqvalue/vqvalue.hxx>
#include <vqvalue/detail/vqvaluefaults.hxx>

#include "vqtextread.hxx"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string_view>

namespace VQ {

namespace {

using detail::isBlank;
using detail::kValueModule;

// The method names below go into the errors as the place of the failure. Type deduction keeps its
// own name there even when the parser calls it, so one bad text can be reported under either name.
const char kDeduceTypeMethod[] = "deduceType";
const char kUnSerializeMethod[] = "unSerializeFromText";

// The view stops at the first zero byte or at `length`, whichever comes first: "12\0zz" with
// length 5 gives a view of size 2. memchr looks at no more than `length` bytes, so the text needs
// no terminator. Null text or a length of zero or less gives an empty view.
std::string_view boundedView(const char* text, int length) {
  if (text == nullptr || length <= 0) return std::string_view();
  const void* zero = std::memchr(text, '\0', static_cast<std::size_t>(length));
  const std::size_t size = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text)
                                : static_cast<std::size_t>(length);
  return std::string_view(text, size);
}

// Every `what` passed in ends with an opening quote, and the closing one is added here. Since this
// never returns, deduceTypeOf can end in a call to it without a return value.
[[noreturn]] void throwTextError(const char* method, const char* what, std::string_view text) {
  std::string description(what);
  description.append(text.data(), text.size()).append("'");
  VQ_THROW(kValueModule, method, description);
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded to lower case, so `lowerWord` must already be lower case. The size check
// keeps text[i] in range.
bool startsWithNoCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() < lowerWord.size()) return false;
  for (std::size_t i = 0; i < lowerWord.size(); ++i)
    if (lowerAscii(text[i]) != lowerWord[i]) return false;
  return true;
}

bool equalsNoCase(std::string_view text, std::string_view lowerWord) {
  return text.size() == lowerWord.size() && startsWithNoCase(text, lowerWord);
}

// Hex letters count as numeric, so "ff" is no format error, but the marker must be a small 'x'.
// Position is not checked here; deduceTypeOf limits only how 'x' and '.' combine.
bool keepsNumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
         c == '-' || c == 'x';
}

// `shown` is the text that an error quotes: `text` itself, or for an element
// of an array the text from the element's start to the end of the whole.
int deduceTypeOf(std::string_view text, std::string_view shown) {
  bool allBlank = true;
  bool numeric = true;
  bool seenX = false;
  bool seenDot = false;
  // The scan runs left to right and returns at the first quote, bracket or word it meets, so what
  // follows that point does not affect the type.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isBlank(c)) continue;
    allBlank = false;
    if (c == '"' || c == '\'') return VQValue::TypeString;
    if (c == '[') return VQValue::TypeArray;
    const std::string_view rest = text.substr(i);
    if (startsWithNoCase(rest, "true") || startsWithNoCase(rest, "false")) return VQValue::TypeBool;
    // Unlike "true" and "false", which match as a prefix, this word has to run to the end of the
    // text.
    if (equalsNoCase(rest, "none")) return VQValue::TypeInvalid;
    // The scan goes on after a non-numeric character because a later quote, bracket or word can
    // still settle the type. The error is raised only after the loop.
    if (!keepsNumeric(c)) numeric = false;
    // An 'x' and a '.' exclude each other and neither may repeat: "0x1F" is an Int, "1.5" a Float,
    // and "0x1.5" throws at the dot.
    if (c == 'x') {
      if (seenX || seenDot)
        throwTextError(kDeduceTypeMethod, "unexpected character: 'x' in string: '", shown);
      seenX = true;
    } else if (c == '.') {
      if (seenDot || seenX)
        throwTextError(kDeduceTypeMethod, "unexpected character: '.' in string: '", shown);
      seenDot = true;
    }
  }
  // Empty text ends here too, which is how the blank places in "[,]" become Invalid elements.
  if (allBlank) return VQValue::TypeInvalid;
  if (numeric) return seenDot ? VQValue::TypeFloat : VQValue::TypeInt;
  throwTextError(kDeduceTypeMethod, "unknown format in string: '", shown);
}

// A standard stream's float extraction; the stream is kept per thread because
// building one costs more than reading the number.
float readFloat(std::string_view text) {
  thread_local std::istringstream stream;
  // Reading a number up to the end of the text leaves the end-of-file flag set, and str() does not
  // reset it. Without clear(), the next extraction on this thread would fail and give 0.
  stream.clear();
  stream.str(std::string(text));
  float value = 0.0f;
  stream >> value;
  return value;
}

// The characters after the opening quote, up to the same quote or the end.
std::string readQuoted(std::string_view text, std::string_view shown) {
  const std::string_view rest = detail::skipBlanks(text);
  // A String was deduced from a quote anywhere in the text, so this check is still needed: "12
  // 'a'" gets this far and is refused because it begins with a digit.
  if (rest.empty() || (rest[0] != '"' && rest[0] != '\''))
    throwTextError(kUnSerializeMethod, "unknown string begin in string: '", shown);
  const std::string_view body = rest.substr(1);
  // Without a closing quote find() gives npos, and substr() then takes everything up to the end. A
  // quote of the other kind stays in the string.
  return std::string(body.substr(0, body.find(rest[0])));
}

// Where the element that starts at `start` ends: a "," or "]" outside any
// inner brackets, or the end of the text.
std::size_t elementEnd(std::string_view text, std::size_t start) {
  // `depth` counts the inner brackets still open. In "[1,[2,3],4]" a start of 3 gives 8: the comma
  // at 5 lies inside the inner pair and is passed over.
  int depth = 0;
  std::size_t i = start;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
  }
  return i;
}

// Leading zeros are left out: 7 gives "\7", 105 gives "\105". A byte takes at most four
// characters, which the reserve in appendBody counts on.
void appendDecimalByte(std::string& out, unsigned char byte) {
  out += '\\';
  if (byte >= 100) out += static_cast<char>('0' + byte / 100);
  if (byte >= 10) out += static_cast<char>('0' + byte / 10 % 10);
  out += static_cast<char>('0' + byte % 10);
}

std::string addressText(const void* address) {
  // Two hex digits for each byte of a pointer, plus the terminator. The number is padded with
  // zeros to that full width.
  char buffer[2 * sizeof(void*) + 1];
  std::snprintf(buffer, sizeof(buffer), "%0*llX", static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
  return buffer;
}

}  // namespace

// --- dump -----------------------------------------------------------------

std::string VQValue::toString(int verbosity) const {
  std::string out;
  appendDump(out, verbosity);
  return out;
}

// Array elements come back through here from appendBody with the same verbosity, so from level 2
// on each element has its own header with its own address.
void VQValue::appendDump(std::string& out, int verbosity) const {
  if (verbosity <= 0) return;
  if (verbosity >= 3) out += "\n<VqValue>";
  if (verbosity >= 2) {
    out.append("VqValue at 0x").append(addressText(this)).append(", ");
    out.append("Type: ").append(TypeToString(type)).append(", ");
    out.append("Value: ").append(formatPointer(word.pointer)).append(", ");
  }
  appendBody(out, verbosity);
  if (verbosity >= 3) {
    // These three types get an extra line feed before the closing tag, the others do not. The
    // exact text is pinned by the dump tests.
    if (type == TypeInt || type == TypeFloat || type == TypeString) out += '\n';
    out += "\n</VqValue>\n";
  }
}

void VQValue::appendBody(std::string& out, int verbosity) const {
  const bool verbose = verbosity >= 2;
  const bool tagged = verbosity >= 3;
  switch (type) {
    case TypeArray: {
      out += tagged ? "\n<Vector>" : "[";
      if (verbose) out.append("Vector of ").append(formatInt(getSize())).append(" elem(s):");
      bool first = true;
      for (const VQValue& element : *word.array) {
        // With tags, each element is wrapped and no comma is written. Without them, a comma
        // precedes each element but the first, and since an Invalid element writes nothing at
        // level 1, two of them give "[, ]".
        if (tagged) {
          out += "\n<elem>\n";
        } else if (!first) {
          out += ", ";
        }
        element.appendDump(out, verbosity);
        if (tagged) out += "\n</elem>";
        first = false;
      }
      out += tagged ? "\n</Vector>" : "]";
      break;
    }
    case TypeBool:
      if (verbose) out += "Bool:";
      out += boolToString(word.b);
      break;
    case TypeInt:
      if (verbose)
        out.append("Int: ").append(formatHex(static_cast<unsigned int>(word.i))).append(" (");
      out += formatInt(word.i);
      if (verbose) out += ")";
      break;
    case TypeFloat:
      if (verbose) out += "Float: ";
      out += formatFloat(word.f);
      break;
    case TypeString:
      if (verbose) out.append("String of size ").append(formatInt(getSize())).append(": ");
      // The contents are not escaped, so quotes inside the string appear as they are.
      out.append("\"").append(*word.string).append("\"");
      break;
    case TypeObject:
      out.append(word.bytes->begin(), word.bytes->end());
      break;
    case TypeBinary:
      if (tagged)
        out.append("\n<Binary>Binary: ").append(formatInt(getSize())).append(" bytes(s):\n");
      out.reserve(out.size() + 4 * word.bytes->size());
      for (const unsigned char byte : *word.bytes) appendDecimalByte(out, byte);
      if (tagged) out += "</Binary>\n";
      break;
    default:
      break;
  }
}

// --- parser ---------------------------------------------------------------

int VQValue::deduceType(const char* text, int length) {
  const std::string_view view = boundedView(text, length);
  // The whole text is also the text that an error quotes.
  return deduceTypeOf(view, view);
}

void VQValue::unSerializeFromText(const char* text, int length) {
  const std::string_view view = boundedView(text, length);
  // `end` is handed unchanged through every nesting level, so that an error in an element can
  // quote everything from there to the end of the input.
  readText(view.data(), view.size(), view.data() + view.size(), 0);
}

void VQValue::readText(const char* text, std::size_t length, const char* end, int depth) {
  const std::string_view view(text, length);
  const std::string_view shown(text, static_cast<std::size_t>(end - text));
  // The old value goes before the new text is judged, so after a format error the value is
  // Invalid, not what it was before.
  clear();
  switch (deduceTypeOf(view, shown)) {
    case TypeBool:
      *this = startsWithNoCase(detail::skipBlanks(view), "true");
      break;
    case TypeInt: {
      bool hex = false;
      const unsigned int digits = detail::readHexAfterX(view, hex);
      *this = hex ? static_cast<int>(digits) : detail::readDecimal(view);
      break;
    }
    case TypeFloat:
      *this = readFloat(view);
      break;
    case TypeString: {
      std::string body = readQuoted(view, shown);
      *this = VQValue(body);
      break;
    }
    case TypeArray:
      readArrayText(text, length, end, depth);
      break;
    // Blank text and "none" need no work: clear() has already made the value Invalid.
    default:
      break;
  }
}

// Elements are appended as they are read, so an error in one leaves the
// elements before it in the value.
void VQValue::readArrayText(const char* text, std::size_t length, const char* end, int depth) {
  const std::string_view view(text, length);
  // Deeper text is refused before the recursion can exhaust a worker's stack.
  if (depth >= kMaxArrayNesting)
    throwTextError(kUnSerializeMethod, "arrays nested too deeply in string: '",
                   std::string_view(text, static_cast<std::size_t>(end - text)));
  // This comes after the depth check, so an array refused for its depth stays Invalid. `depth`
  // counts the arrays around this one, so kMaxArrayNesting levels pass and the next one throws.
  TVQValueArray& array = arrayStorage();
  // The bracket exists because deduceTypeOf returned TypeArray on seeing it. Characters in front
  // of it are skipped.
  std::size_t i = view.find('[');
  while (i + 1 < view.size()) {
    const std::size_t start = i + 1;
    // `i` lands on the separator and the next element starts one past it. For "[1,[2,3]]" the
    // elements are "1" (1 to 2) and "[2,3]" (3 to 8); then i + 1 is 9, the size, and the loop
    // ends.
    i = elementEnd(view, start);
    array.emplace_back();
    // The element is filled in its final place. The recursion appends only to that element's own
    // array, so the reference from back() stays valid.
    array.back().readText(text + start, i - start, end, depth + 1);
    if (i >= view.size()) break;
  }
}

}  // namespace VQ
