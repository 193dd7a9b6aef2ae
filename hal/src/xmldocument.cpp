#include "xmldocument.hxx"

#include <cstring>
#include <sstream>
#include <vector>

#include <boost/make_shared.hpp>
#include <tinyxml.h>

namespace VQ {

namespace {
const char* const kUnreadableText = "TinyXml is unable to read the string, it may have been corrupted.";

// TinyXML steps over a whole UTF-8 sequence once it reads its lead byte, even
// when that byte is the text's last: from there it reads on past the
// terminating zero. The longest sequence it knows is 4 bytes, so from the last
// byte it lands at most 3 bytes past the end; this many zeros stop it there.
constexpr std::size_t kParserPadding = 4;

// The text as the parser must be given it: its bytes, then the zeros.
std::vector<char> paddedForParser(const std::string& text) {
  std::vector<char> buffer(text.size() + kParserPadding, '\0');
  std::memcpy(buffer.data(), text.data(), text.size());
  return buffer;
}
}  // namespace

struct XmlDocument::Data {
  boost::shared_ptr<TiXmlDocument> document;
};

struct XmlElementData {
  bool owned;  // never set here: every element belongs to its document
  TiXmlElement* element;
  boost::shared_ptr<const TiXmlDocument> document;

  ~XmlElementData() {
    if (owned) delete element;
  }
};

XmlDocument::XmlDocument(boost::shared_ptr<TiXmlDocument> document)
    : data_(boost::make_shared<Data>(Data{std::move(document)})) {}

boost::shared_ptr<XmlDocument> XmlDocument::fromString(const std::string& text, std::string* error,
                                                       std::string* details) {
  auto document = boost::make_shared<TiXmlDocument>();
  document->Parse(paddedForParser(text).data(), nullptr, TIXML_ENCODING_UTF8);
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
  return boost::shared_ptr<XmlDocument>(new XmlDocument(document));
}

boost::shared_ptr<XmlElement> XmlDocument::rootElement() const {
  TiXmlElement* root = data_->document->RootElement();
  if (!root) return {};
  return boost::make_shared<XmlElement>(root, data_->document);
}

bool XmlDocument::hasRootNamed(const std::string& name) const {
  const TiXmlElement* root = data_->document->RootElement();
  return root && root->ValueStr() == name;
}

XmlElement::XmlElement(TiXmlElement* element, boost::shared_ptr<const TiXmlDocument> document)
    : data_(boost::make_shared<XmlElementData>(XmlElementData{false, element, std::move(document)})) {}

boost::shared_ptr<XmlElement> XmlElement::firstChildElement(const std::string& name) const {
  TiXmlElement* child = data_->element->FirstChildElement(name);
  if (!child) return {};
  return boost::make_shared<XmlElement>(child, data_->document);
}

std::string XmlElement::name() const { return data_->element->ValueStr(); }

bool XmlElement::getValue(const std::string& name, std::string& value) const {
  if (const TiXmlElement* child = data_->element->FirstChildElement(name)) {
    if (const char* text = child->GetText()) {
      value = text;
      return true;
    }
  }
  if (const std::string* attribute = data_->element->Attribute(name)) {
    value = *attribute;
    return true;
  }
  return false;
}

}  // namespace VQ
