// The "?eval" method call of the broker's pages: /?eval=Module.method(args).

#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqinternalmethods.hxx>
#include <vqcommon/vqproxy.hxx>
#include <vqcommon/vqwebtext.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>

#include <cstdlib>
#include <limits>

namespace VQ {

namespace {

const char kVoidResult[] = "No return value (void method)";
// "/?eval" and the one character after it.
const std::string::size_type kCallStart = 7;

}  // namespace

// Copies the runs between special characters and translates only '%' escapes and '&', so
// "a%2Cb&amp;c" becomes "a,b&c"; a '+' stays as it is. A cut-off or non-hex escape discards the
// whole text, and evalUrlCall then refuses the empty result by its length.
std::string urlDecode(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  std::string::size_type position = 0;
  for (;;) {
    const std::string::size_type special = text.find_first_of("&%", position);
    if (special == std::string::npos) return decoded.append(text, position, std::string::npos);
    decoded.append(text, position, special - position);
    if (text[special] == '%') {
      if (text.size() - special < 3) return std::string();
      const char digits[3] = {text[special + 1], text[special + 2], '\0'};
      char* end = nullptr;
      const long byte = std::strtol(digits, &end, 16);
      if (end != digits + 2) return std::string();
      decoded += static_cast<char>(byte);
      position = special + 3;
    } else {
      decoded += '&';
      // Decoded output is not scanned again: "%26amp;" yields "&amp;", not "&".
      position = text.compare(special, 5, "&amp;") == 0 ? special + 5 : special + 1;
    }
  }
}

VQValue valueFromText(const std::string& text) {
  VQValue value;
  value.unSerializeFromText(text.c_str(), std::numeric_limits<int>::max());
  return value;
}

std::string VQBrokerImpl::evalUrlCall(const std::string& requestPath) {
  const std::string decoded = urlDecode(requestPath);
  if (decoded.size() < kCallStart) return kUrlCallRefused;
  const std::string call = decoded.substr(kCallStart);
  const std::string::size_type dot = call.find('.');
  const std::string moduleName = call.substr(0, dot);
  const std::string rest = dot == std::string::npos ? call : call.substr(dot + 1);
  if (moduleName.empty()) return std::string(kUrlCallRefused) + ": No module name";
  const std::string::size_type open = rest.find('(');
  if (open == std::string::npos) return std::string(kUrlCallRefused) + ": No open bracket";
  const std::string::size_type close = rest.rfind(')');
  if (close == std::string::npos) return std::string(kUrlCallRefused) + ": No closing bracket";
  const std::string methodName = rest.substr(0, open);
  if (methodName.empty()) return std::string(kUrlCallRefused) + ": No method name";
  if (isInternalNetworkMethod(moduleName, methodName))
    return std::string(kUrlCallRefused) + ": internal method of the network module";
  const std::string argumentText =
      close < open ? rest.substr(open + 1) : rest.substr(open + 1, close - open - 1);
  try {
    const VQValue arguments = valueFromText("[" + argumentText + "]");
    const VQValue result = callCached(moduleName, methodName, arguments);
    const std::string text = result.toCompactString();
    return text.empty() ? std::string(kVoidResult) : text;
  } catch (const VQError& error) {
    return error.toString();
  }
}

}  // namespace VQ
