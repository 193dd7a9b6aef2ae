#pragma once
// Text helpers of the broker's web side: decoding of request paths, the text
// form of "?eval" arguments and the small pieces the pages are built from.

#include <string>

namespace VQ {

class VQValue;

// The start of a request path that calls a method: "/?eval=Module.method(...)".
constexpr char kEvalPrefix[] = "/?eval";
// The start of the answer to a method-call path that is refused or malformed.
constexpr char kUrlCallRefused[] = "Unable to evaluate url call";

// Percent escapes and "&amp;" decoded; the empty text when an escape is bad.
std::string urlDecode(const std::string& text);

// The value that the whole text describes in the value text syntax.
VQValue valueFromText(const std::string& text);

// The minimal HTML page around a method call's answer. The text must already
// be fit for HTML.
std::string wrapEvalResult(const std::string& text);

// The line that names `stylesheet` (such as "xsl/broker.xsl") as the page's
// stylesheet, or the empty text when the documentation search does not find
// it: a browser shows a page whose stylesheet fails to load as nothing at
// all, and one without a stylesheet as XML.
std::string stylesheetLine(const std::string& stylesheet);

// A signature type name as the module pages show it, escaped.
std::string displayTypeName(const std::string& typeName);

}  // namespace VQ
