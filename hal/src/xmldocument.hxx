#pragma once
// A thin hold on a parsed XML document and its elements, over TinyXML. Used
// only by the check of the model's device configuration text.

#include <cstddef>
#include <string>

#include <boost/shared_ptr.hpp>
#include <vqvalue/detail/vqtinyxmlguard.hxx>

class TiXmlDocument;
class TiXmlElement;

namespace VQ {

class XmlElement;

class XmlDocument {
 public:
  // Deeper texts are refused unparsed.
  static constexpr std::size_t kMaxNesting = detail::kMaxConfigNesting;

  // Null when `text` is not well-formed XML or nests deeper than kMaxNesting;
  // `error` and `details`, when given, then say why.
  static boost::shared_ptr<XmlDocument> fromString(const std::string& text, std::string* error,
                                                   std::string* details);
  static bool nestsWithinLimit(const std::string& text);

  boost::shared_ptr<XmlElement> rootElement() const;
  bool hasRootNamed(const std::string& name) const;

 private:
  struct Data;
  explicit XmlDocument(boost::shared_ptr<TiXmlDocument> document);
  boost::shared_ptr<Data> data;
};

struct XmlElementData;

class XmlElement {
 public:
  // `document` keeps the element's storage alive as long as the element.
  XmlElement(TiXmlElement* element, boost::shared_ptr<const TiXmlDocument> document);

  boost::shared_ptr<XmlElement> firstChildElement(const std::string& name) const;
  std::string name() const;
  // The text of the child element `name`, else the attribute `name`.
  bool getValue(const std::string& name, std::string& value) const;

 private:
  boost::shared_ptr<XmlElementData> data;
};

}  // namespace VQ
