#pragma once
// A value through the codec alone, the two ways a value is read: from a
// document parsed whole, and gathered from a message received in blocks.

#include <vqsoap/vqsoap.hxx>
#include <vqsoap/vqvaluesoap.hxx>

#include <tinyxml.h>

#include <string>

#include "memoryinput.hxx"
#include "soapcontext.hxx"

namespace VQ {
namespace test {

// What the codec alone delivers for `value`: a Binary's bytes travel as an
// attachment beside the message, so without one the one-byte placeholder
// arrives.
inline VQValue withPlaceholders(const VQValue& value) {
  if (value.getType() == VQValue::TypeBinary) {
    VQValue placeholder;
    placeholder.setBinary("1", 1);
    return placeholder;
  }
  if (value.getType() != VQValue::TypeArray) return value;
  VQValue array;
  array.arraySetSize(0);
  for (int i = 0; i < value.getSize(); ++i) array.arrayPush(withPlaceholders(value[i]));
  return array;
}

// `value` written as the field "p" of a message.
inline std::string fieldText(const VQValue& value) {
  std::string text = "<p>";
  writeSoapItem(value, text, false);
  return text + "</p>";
}

// Read back from its written field parsed whole. May raise VQ::VQError.
inline VQValue throughParsedDocument(const VQValue& value) {
  std::string text = fieldText(value);
  TiXmlDocument document;
  parseForeignXml(document, text);
  VQValue read(std::string("nothing read"));
  if (document.RootElement()) readSoapItem(*document.RootElement(), read, VQValue::TypeInvalid);
  return read;
}

// Read back from its written field as the body of an HTTP message received
// `blockSize` bytes at a time. May raise VQ::VQError.
inline VQValue throughGatheringReader(const VQValue& value, std::size_t blockSize) {
  const std::string body = fieldText(value) + "<after/>";
  SoapContext soap(soap_new());
  MemoryInput input(soap.get(),
                    "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                    "Content-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body,
                    blockSize);
  prepareClientContext(soap.get());
  VQValue read(std::string("nothing read"));
  if (soap_begin_recv(soap.get()) == SOAP_OK) soap_in_xsd__anyType(soap.get(), "p", &read, "");
  return read;
}

}  // namespace test
}  // namespace VQ
