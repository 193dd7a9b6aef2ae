/*
 * Turns a text into a TinyXML tree and hands out elements that share ownership of it. One
 * XmlParserInput serves both steps of fromString: it counts the nesting first, and only a text
 * within the limit is then parsed from its padded copy. Callers step down from the root by child
 * name, a null pointer meaning that there is no such element.
 */
#include "xmldocument.hxx"

#include <sstream>

#include <boost/make_shared.hpp>
#include <tinyxml.h>

#include "xmlparserinput.hxx"

namespace VQ {

namespace {
const char kUnreadableText[] = "TinyXml is unable to read the string, it may have been corrupted.";

}  // namespace

struct XmlDocument::Data {
  boost::shared_ptr<TiXmlDocument> document;
};

struct XmlElementData {
  bool owned;  // never set here: every element belongs to its document
  TiXmlElement* element;
  boost::shared_ptr<const TiXmlDocument> document;

  ~XmlElementData() {
    // The XmlElement constructor copies a temporary of this struct, so with `owned` set the
    // temporary's end would already delete the element.
    if (owned) delete element;
  }
};

XmlDocument::XmlDocument(boost::shared_ptr<TiXmlDocument> document)
    : data(boost::make_shared<Data>(Data{std::move(document)})) {}

boost::shared_ptr<XmlDocument> XmlDocument::fromString(const std::string& text, std::string* error,
                                                       std::string* details) {
  const XmlParserInput input(text);
  // Counting stops one past the limit: a text of 64 levels gives 64 and is parsed, one of 500
  // gives 65 and is refused.
  if (input.nestingDepth(kMaxNesting) > kMaxNesting) {
    if (error) *error = kUnreadableText;
    if (details) *details = "Details: elements nested deeper than 64 levels";
    return {};
  }
  auto document = boost::make_shared<TiXmlDocument>();
  document->Parse(input.text(), nullptr, TIXML_ENCODING_UTF8);
  if (document->Error()) {
    if (error) *error = kUnreadableText;
    if (details) {
      std::ostringstream out;
      out << "Details: " << document->ErrorDesc() << "\nRow: " << document->ErrorRow()
          << ", Col: " << document->ErrorCol();
      *details = out.str();
    }
    return {};
  }
  // Plain new, because make_shared cannot reach the private constructor.
  return boost::shared_ptr<XmlDocument>(new XmlDocument(document));
}

bool XmlDocument::nestsWithinLimit(const std::string& text) {
  return XmlParserInput(text).nestingDepth(kMaxNesting) <= kMaxNesting;
}

boost::shared_ptr<XmlElement> XmlDocument::rootElement() const {
  TiXmlElement* root = data->document->RootElement();
  if (!root) return {};
  return boost::make_shared<XmlElement>(root, data->document);
}

bool XmlDocument::hasRootNamed(const std::string& name) const {
  const TiXmlElement* root = data->document->RootElement();
  return root && root->ValueStr() == name;
}

XmlElement::XmlElement(TiXmlElement* element, boost::shared_ptr<const TiXmlDocument> document)
    : data(
          boost::make_shared<XmlElementData>(XmlElementData{false, element, std::move(document)})) {
}

boost::shared_ptr<XmlElement> XmlElement::firstChildElement(const std::string& name) const {
  TiXmlElement* child = data->element->FirstChildElement(name);
  if (!child) return {};
  return boost::make_shared<XmlElement>(child, data->document);
}

std::string XmlElement::name() const { return data->element->ValueStr(); }

bool XmlElement::getValue(const std::string& name, std::string& value) const {
  if (const TiXmlElement* child = data->element->FirstChildElement(name)) {
    // GetText gives null for a child that does not begin with text, such as <c/>, so the attribute
    // is tried next.
    if (const char* text = child->GetText()) {
      value = text;
      return true;
    }
  }
  // An attribute that is present but empty still counts as found; `value` changes only when the
  // result is true.
  if (const std::string* attribute = data->element->Attribute(name)) {
    value = *attribute;
    return true;
  }
  return false;
}

}  // namespace VQ
