#pragma once
// The SOAP form of VQ::VQValue: one wrapper element named by its message
// field, holding a tree of unqualified `item` elements that each name their
// type in xsi:type. The generated vqbroker messages call the codec through
// soap_out_xsd__anyType and soap_in_xsd__anyType (declared in the generated
// VQH.h); these are the pieces they are built from, also used by the fuzzer.

#include <vqvalue/vqvalue.hxx>

#include <string>

class TiXmlDocument;
class TiXmlElement;

namespace VQ {

// Appends the item text of `value`. `inArray` tells the two forms of an
// Invalid value apart: nothing at the top level, a nil item in an array.
void writeSoapItem(const VQValue& value, std::string& out, bool inArray);

// Fills `target` from `element`, stepping into one wrapper element first.
// `typeHint` (a VQValue type code, 0 for none) types items without xsi:type.
// Raises VQ::VQError with module "VQValue" on a fault element, on a Binary
// item without text and on an overlong array type; an Object item without
// text is an empty Object.
void readSoapItem(const TiXmlElement& element, VQValue& target, int typeHint);

// The type code for an xsi:type text; Invalid for names it does not know.
int soapTypeToValueType(const char* typeName);

// Parses text that came from outside, after ending it in zero bytes enough
// for any step the parser takes past the text's end. A String item of its
// first element whose text is white space written as character references
// keeps that text, as the reader of a message keeps it.
void parseForeignXml(TiXmlDocument& document, std::string& text);

}  // namespace VQ
