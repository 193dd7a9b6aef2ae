// The value codec. The writer builds the whole item text in memory and hands
// it to the SOAP output unescaped; the reader takes the value's raw XML out of
// the runtime's input (vqsoapinput.cpp), parses it with TinyXML and builds the
// value from the element tree, so the runtime's parser never enters a value.

#include <vqsoap/vqvaluesoap.hxx>

#include "../vqrequestguard.hxx"
#include "../vqsoapinput.hxx"

#include <VQH.h>
#include <tinyxml.h>
#include <vqerrors/vqerror.hxx>
#include <vqerrors/writeline.hxx>
#include <vqvalue/detail/vqvaluefaults.hxx>
#include <vqvalue/vqxml.hxx>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace VQ {
namespace {

using detail::kValueModule;

const char kNilItem[] = "<item xsi:nil=\"true\" xsi:type=\"nil\">nil</item>";
const char kArrayOpen[] = "<item xsi:type=\"Array\">";
const char kBoolOpen[] = "<item xsi:type=\"xsd:boolean\">";
const char kIntOpen[] = "<item xsi:type=\"xsd:int\">";
const char kFloatOpen[] = "<item xsi:type=\"xsd:float\">";
const char kStringOpen[] = "<item xsi:type=\"xsd:string\">";
const char kObjectOpen[] = "<item xsi:type=\"xsd:base64Object\">";
// Binary bytes travel as attachments; the body only holds the byte "1".
const char kBinaryItem[] = "<item xsi:type=\"xsd:base64Binary\">MQ==</item>";
const char kItemClose[] = "</item>";

const char kXsdPrefix[] = "xsd:";
// The element name the writer uses for a field named "r".
const char kAnyTypeTag[] = "xsd:anyType";
const std::size_t kInitialItemText = 10000;

const char* const kWrapperNames[] = {"p",      "r",          "xsd:anyType",
                                     "return", "vqbroker:p", "vqbroker:return"};
const char kArrayXmlns[] = "vorquent.broker.array";
const char* const kArrayTypeAttributes[] = {"SOAP-ENC:arrayType", "n2:arrayType"};
// An array without an announced count reserves room for this many elements.
const int kDefaultArrayCount = 4;
// The element type of an array type ends before this many characters.
const std::size_t kMaxArrayTypeName = 511;

// Reports a failed internal check the way the rest of the middleware does:
// "error" on standard output, then the check's source position as the error.
[[noreturn]] void assertFailed(int line) {
  writeLine("error");
  detail::throwValueAssert(__FILE__, line);
}

const VQValue::TVQValueArray& elementsOf(const VQValue& array) {
  return *static_cast<const VQValue::TVQValueArray*>(array.getRawPointer());
}

void appendEscapedString(const VQValue& value, std::string& out) {
  // Through a const reference: the string conversion is read-only there.
  const TVQValueString& text = static_cast<const TVQValueString&>(value);
  appendEscapedXml(out, text, true);
}

void appendInt(int value, std::string& out) {
  char digits[16];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

// The shortest text that reads back to the same float, in printf's "%g"
// form (fixed for decimal exponents from -4 to 5, else with an exponent of
// at least two digits): eight significant digits, as "%.8g" gave, do not
// always tell two floats apart.
void appendFloat(const VQValue& value, std::string& out) {
  char digits[32];
  const std::to_chars_result end = std::to_chars(
      digits, digits + sizeof digits, static_cast<float>(value), std::chars_format::general);
  out += kFloatOpen;
  out.append(digits, end.ptr);
  out += kItemClose;
}

// --- reading --------------------------------------------------------------

bool isWrapperName(const char* name) {
  // Items are named "item": one look at the first byte settles nearly all.
  if (*name != 'p' && *name != 'r' && *name != 'x' && *name != 'v') return false;
  return std::any_of(std::begin(kWrapperNames), std::end(kWrapperNames),
                     [name](const char* wrapper) { return std::strcmp(name, wrapper) == 0; });
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

[[noreturn]] void raiseFault(const TiXmlElement& element) {
  std::string description = std::string("Fault: '") + element.Value() + "': ";
  for (const TiXmlNode* child = element.FirstChildElement(); child && child->ToElement();
       child = child->NextSibling()) {
    description += child->Value();
    description += ": ";
    if (const char* text = child->ToElement()->GetText()) {
      description += text;
      description += ", ";
    }
  }
  VQ_THROW(kValueModule, "Receving Fault response: ", description);
}

int decideType(const TiXmlElement& element, int typeHint) {
  if (const char* soapType = element.Attribute("xsi:type")) return soapTypeToValueType(soapType);
  if (std::strstr(element.Value(), "Fault")) raiseFault(element);
  if (typeHint != VQValue::TypeInvalid) return typeHint;
  const char* xmlns = element.Attribute("xmlns");
  if (xmlns && lowerCase(xmlns).find(kArrayXmlns) != std::string::npos) return VQValue::TypeArray;
  return VQValue::TypeInvalid;
}

// The announced element type and count of an array: "xsd:int[2]".
struct ArrayAnnouncement {
  int childHint = VQValue::TypeArray;
  long count = kDefaultArrayCount;
};

ArrayAnnouncement readArrayType(const TiXmlElement& element) {
  ArrayAnnouncement announced;
  const char* text = nullptr;
  for (const char* name : kArrayTypeAttributes) {
    if ((text = element.Attribute(name))) break;
  }
  if (!text) return announced;
  const char* bracket = std::strchr(text, '[');
  const std::size_t nameLength =
      bracket ? static_cast<std::size_t>(bracket - text) : std::strlen(text);
  if (nameLength >= kMaxArrayTypeName) assertFailed(__LINE__);
  announced.childHint = soapTypeToValueType(std::string(text, nameLength).c_str());
  // Without "[" the count stays the default rather than being read past the
  // attribute's end.
  if (bracket) announced.count = std::max(0L, std::strtol(bracket + 1, nullptr, 10));
  return announced;
}

std::size_t countChildNodes(const TiXmlElement& element) {
  std::size_t count = 0;
  for (const TiXmlNode* child = element.FirstChild(); child; child = child->NextSibling()) ++count;
  return count;
}

// Who owns the document being read: a reader's own document gives its texts
// up to the value instead of having them copied.
enum class Texts { Copied, Taken };

void readItem(const TiXmlElement& element, VQValue& target, int typeHint, Texts texts);

void readArray(const TiXmlElement& element, VQValue& target, Texts texts) {
  const ArrayAnnouncement announced = readArrayType(element);
  target.clear();
  target.arraySetSize(0);
  // The announced count comes from the peer and is not needed: the element's
  // own children say how much room to reserve, and never more than it fills.
  const std::size_t children = countChildNodes(element);
  target.arrayReserve(static_cast<int>(std::min<std::size_t>(children, INT_MAX)));
  // Every child node takes a position, so a comment leaves an Invalid hole.
  // The storage is reached once instead of through a checked access per item.
  VQValue::TVQValueArray& elements = *static_cast<VQValue::TVQValueArray*>(target.getRawPointer());
  std::size_t position = 0;
  for (const TiXmlNode* child = element.FirstChild(); child;
       child = child->NextSibling(), ++position) {
    const TiXmlElement* item = child->ToElement();
    if (!item) continue;
    if (elements.size() < position + 1) elements.resize(position + 1);
    readItem(*item, elements[position], announced.childHint, texts);
  }
}

bool equalsNoCase(const char* text, const char* lowerWord) {
  for (; *lowerWord; ++text, ++lowerWord) {
    if (std::tolower(static_cast<unsigned char>(*text)) != *lowerWord) return false;
  }
  return *text == '\0';
}

void readBool(const char* text, VQValue& target) {
  target = !(!text || !*text || std::strcmp(text, "0") == 0 || equalsNoCase(text, "false"));
}

void readInt(const char* text, VQValue& target) {
  const long number = text ? std::strtol(text, nullptr, 10) : 0;
  target = static_cast<int>(std::max<long>(INT_MIN, std::min<long>(INT_MAX, number)));
}

void readFloat(const char* text, VQValue& target) {
  // strtof, not a narrowed strtod: a number past the float range becomes
  // infinity instead of undefined behaviour.
  target = text ? std::strtof(text, nullptr) : 0.0f;
}

void readBytes(const char* text, VQValue& target, int type) {
  if (type == VQValue::TypeObject) {
    // An empty Object is written as an item without text.
    target.decodeB64Object(text ? text : "");
    return;
  }
  if (!text) assertFailed(__LINE__);
  target.decodeB64(text);
}

void readString(const TiXmlElement& item, VQValue& target, Texts texts) {
  const TiXmlNode* first = item.FirstChild();
  const TiXmlText* text = first ? first->ToText() : nullptr;
  if (!text) {
    target = "";
  } else if (texts == Texts::Taken) {
    // The node belongs to a document the reader made and drops after the read.
    target = VQValue(std::move(const_cast<std::string&>(text->ValueTStr())));
  } else {
    target = VQValue(text->ValueTStr());
  }
}

void readItem(const TiXmlElement& element, VQValue& target, int typeHint, Texts texts) {
  const TiXmlElement* item = &element;
  if (isWrapperName(element.Value()) && element.FirstChildElement()) {
    item = element.FirstChildElement();
  }
  const int type = decideType(*item, typeHint);
  if (type == VQValue::TypeArray) return readArray(*item, target, texts);
  if (type == VQValue::TypeString) return readString(*item, target, texts);
  const char* text = item->GetText();
  switch (type) {
    case VQValue::TypeBool:
      readBool(text, target);
      break;
    case VQValue::TypeInt:
      readInt(text, target);
      break;
    case VQValue::TypeFloat:
      readFloat(text, target);
      break;
    case VQValue::TypeObject:
    case VQValue::TypeBinary:
      readBytes(text, target, type);
      break;
    default:
      target.clear();
      break;
  }
}

}  // namespace

int soapTypeToValueType(const char* typeName) {
  const auto is = [typeName](const char* name) { return std::strcmp(typeName, name) == 0; };
  // The first four exact names share the "xsd:" prefix: one look at the
  // byte after it leaves one comparison.
  if (std::strncmp(typeName, kXsdPrefix, sizeof kXsdPrefix - 1) == 0) {
    const char* local = typeName + sizeof kXsdPrefix - 1;
    switch (*local) {
      case 's':
        if (std::strcmp(local, "string") == 0) return VQValue::TypeString;
        break;
      case 'i':
        if (std::strcmp(local, "int") == 0) return VQValue::TypeInt;
        break;
      case 'd':
        if (std::strcmp(local, "double") == 0) return VQValue::TypeFloat;
        break;
      case 'f':
        if (std::strcmp(local, "float") == 0) return VQValue::TypeFloat;
        break;
      default:
        break;
    }
  }
  if (std::strstr(typeName, "bool")) return VQValue::TypeBool;
  if (is("xsd:base64Object")) return VQValue::TypeObject;
  if (is("xsd:base64Binary")) return VQValue::TypeBinary;
  if (std::strstr(typeName, "Array")) return VQValue::TypeArray;
  return VQValue::TypeInvalid;
}

void writeSoapItem(const VQValue& value, std::string& out, bool inArray) {
  switch (value.getType()) {
    case VQValue::TypeArray:
      out += kArrayOpen;
      for (const VQValue& element : elementsOf(value)) writeSoapItem(element, out, true);
      out += kItemClose;
      return;
    case VQValue::TypeBool:
      out += kBoolOpen;
      out += static_cast<bool>(value) ? "true" : "false";
      break;
    case VQValue::TypeInt:
      out += kIntOpen;
      appendInt(static_cast<int>(value), out);
      break;
    case VQValue::TypeFloat:
      appendFloat(value, out);
      return;
    case VQValue::TypeString:
      out += kStringOpen;
      appendEscapedString(value, out);
      break;
    case VQValue::TypeObject:
      out += kObjectOpen;
      value.encodeB64(out);
      break;
    case VQValue::TypeBinary:
      out += kBinaryItem;
      return;
    default:
      if (inArray) out += kNilItem;
      return;
  }
  out += kItemClose;
}

void readSoapItem(const TiXmlElement& element, VQValue& target, int typeHint) {
  readItem(element, target, typeHint, Texts::Copied);
}

// --- the serializers the generated messages call --------------------------

// A value field keeps what it holds: a new record's value is Invalid already,
// and a call's result stays as the caller passed it until a value is read.
void soap_default_xsd__anyType(struct soap*, VQValue*) {}

void soap_serialize_xsd__anyType(struct soap*, const VQValue*) {}

int soap_out_xsd__anyType(struct soap* soap, const char* tag, int id, const VQValue* value,
                          const char* type) {
  const char* name = tag && std::strcmp(tag, "r") == 0 ? kAnyTypeTag : tag;
  soap_element_begin_out(soap, name, id, type);
  std::string text;
  text.reserve(kInitialItemText);
  writeSoapItem(*value, text, false);
  soap_send_raw(soap, text.data(), text.size());
  soap_element_end_out(soap, name);
  // A failed output stays recorded in the context and shows when the message ends.
  return SOAP_OK;
}

namespace {

// `text` ends in zero bytes enough for any step the parser takes past it.
void parsePadded(TiXmlDocument& document, const char* text) {
  // No reader asks where a node stood, and keeping track walks the text again.
  document.SetTabSize(0);
  document.Parse(text, nullptr, TIXML_ENCODING_LEGACY);
}

bool isTagBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True when the start tag `tag` (from its "<" to its ">") names the String
// type in its xsi:type attribute.
bool typesString(std::string_view tag) {
  std::size_t i = 1;
  while (i < tag.size() && !isTagBlank(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i;
  for (;;) {
    while (i < tag.size() && isTagBlank(tag[i])) ++i;
    const std::size_t name = i;
    while (i < tag.size() && tag[i] != '=' && !isTagBlank(tag[i]) && tag[i] != '>') ++i;
    const std::string_view attribute = tag.substr(name, i - name);
    while (i < tag.size() && isTagBlank(tag[i])) ++i;
    if (attribute.empty() || i >= tag.size() || tag[i] != '=') return false;
    ++i;
    while (i < tag.size() && isTagBlank(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return false;
    const std::size_t close = tag.find(tag[i], i + 1);
    if (close == std::string_view::npos) return false;
    if (attribute == "xsi:type") return tag.substr(i + 1, close - i - 1) == "xsd:string";
    i = close + 1;
  }
}

// TinyXML keeps no text node for a text of white space only, so a String of
// blanks, which travels as character references, would read as "". Such a
// String's content goes to the parser as a CDATA section of the characters
// the references stand for, which it keeps as they are. Empty when no String
// among `blanks` needs it.
std::string keepBlankStrings(std::string_view text,
                             const std::vector<detail::BlankContent>& blanks) {
  std::string kept;
  std::size_t copied = 0;
  for (const detail::BlankContent& blank : blanks) {
    if (!typesString(text.substr(blank.startTag, blank.begin - blank.startTag))) continue;
    kept.append(text.substr(copied, blank.begin - copied));
    kept += "<![CDATA[";
    detail::readsAsReferencedBlank(text.substr(blank.begin, blank.end - blank.begin), &kept);
    kept += "]]>";
    copied = blank.end;
  }
  if (copied == 0) return kept;
  kept.append(text.substr(copied));
  kept.append(detail::kParserPadding, '\0');
  return kept;
}

// Parses a value's padded text of `size` bytes, keeping its blank Strings.
void parseValue(TiXmlDocument& document, const char* text, std::size_t size,
                const std::vector<detail::BlankContent>& blanks) {
  if (!blanks.empty()) {
    const std::string kept = keepBlankStrings(std::string_view(text, size), blanks);
    if (!kept.empty()) return parsePadded(document, kept.c_str());
  }
  parsePadded(document, text);
}

// Texts shorter than this always take the whole parse.
constexpr std::size_t kLongText = 4096;

// True when the parser would keep `text` exactly as it stands: no markup, no
// entity, and no white space but single spaces between other characters
// (which it keeps whether or not it condenses white space). White space is
// asked as the parser asks it.
bool keptAsItStands(const char* text, std::size_t length) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '<' || c == '&') return false;
    const unsigned char u = static_cast<unsigned char>(c);
    if (u > ' ' && u < 0x7F) continue;
    if (!blank(c)) continue;
    if (c != ' ' || i == 0 || i + 1 == length || blank(text[i + 1])) return false;
  }
  return true;
}

// A long String whose text the parser would keep as it stands is read
// without the parser copying that text a character at a time into blocks
// that double up to twice its size: the parser reads the element with the
// text cut out, and the value takes the text in one piece. The text is what
// stands before the element's first end tag, after the last ">" before it.
// Only when the item the reader takes of the cut element is a String without
// children and the cut end tag is that item's; anything else, and every
// error, takes the whole parse.
bool readLongString(const char* element, VQValue& value) {
  const char* close = std::strstr(element, "</");
  if (!close) return false;
  const char* open = static_cast<const char*>(memrchr(element, '>', close - element));
  if (!open || open == element || open[-1] == '/') return false;
  const char* text = open + 1;
  const std::size_t length = static_cast<std::size_t>(close - text);
  if (length < kLongText || !keptAsItStands(text, length)) return false;
  // Measured only now: every other value leaves before its whole text is read.
  const char* const end = close + std::strlen(close);
  // A quote after the cut could close one opened before it: the cut would
  // then not be where the parser ends the item's start tag.
  if (std::find_if(close, end, [](char c) { return c == '"' || c == '\''; }) != end) return false;
  std::string cut(element, text);
  cut.append(close, end);
  cut.append(detail::kParserPadding, '\0');
  TiXmlDocument document;
  parsePadded(document, cut.c_str());
  const TiXmlElement* root = document.RootElement();
  if (document.Error() || !root) return false;
  const TiXmlElement* item = root;
  if (isWrapperName(root->Value()) && root->FirstChildElement()) item = root->FirstChildElement();
  if (item->FirstChild()) return false;
  const std::size_t nameLength = std::strlen(item->Value());
  if (std::strncmp(close + 2, item->Value(), nameLength) != 0 ||
      (close[2 + nameLength] != '>' &&
       !std::isspace(static_cast<unsigned char>(close[2 + nameLength]))))
    return false;
  const char* type = item->Attribute("xsi:type");
  if (!type || soapTypeToValueType(type) != VQValue::TypeString) return false;
  value = VQValue(std::string(text, length));
  return true;
}

VQValue* readValue(struct soap* soap, VQValue* value) {
  detail::ElementText text;
  if (!detail::takeElementText(soap, text)) return nullptr;
  if (readLongString(text.paddedText(), *value)) return value;
  TiXmlDocument document;
  parseValue(document, text.paddedText(), text.size(), text.blankContents());
  // The element tree holds all the reader needs from here on.
  text.release();
  const TiXmlElement* root = document.RootElement();
  if (!root) return nullptr;
  value->clear();
  readItem(*root, *value, VQValue::TypeInvalid, Texts::Taken);
  return value;
}

}  // namespace

void parseForeignXml(TiXmlDocument& document, std::string& text) {
  // The scan finds the blank Strings of the first element, the one read.
  detail::ElementScanner scanner;
  scanner.scan(text);
  const std::size_t size = text.size();
  text.append(detail::kParserPadding, '\0');
  parseValue(document, text.c_str(), size, scanner.blankContents());
}

VQValue* soap_in_xsd__anyType(struct soap* soap, const char*, VQValue* value, const char*) {
  if (!detail::isGuardedServing(soap)) return readValue(soap, value);
  // A request the reader refuses is answered, not dropped: the refusal
  // becomes the sender fault that the dispatcher sends before it closes.
  try {
    return readValue(soap, value);
  } catch (const VQError& error) {
    detail::refuseRequest(soap, error.what());
    return nullptr;
  }
}

}  // namespace VQ
