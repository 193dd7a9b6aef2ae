// Arbitrary XML into the value reader (through the runtime's input, received
// in small blocks, and straight from a parsed document) and into the module
// record reader. A VQ::VQError is a clean refusal; anything else is a fault.

#include <vqsoap/vqsoap.hxx>
#include <vqsoap/vqvaluesoap.hxx>

#include <tinyxml.h>
#include <vqerrors/vqerror.hxx>

#include <cstddef>
#include <cstdint>
#include <string>

#include "memoryinput.hxx"
#include "soapcontext.hxx"

namespace {

using VQ::test::MemoryInput;
using VQ::test::SoapContext;

// `serving` reads as a served request does: refusals become faults, and the
// body is scanned and bounded as it arrives.
void readValueFromInput(const std::string& text, std::size_t blockSize, bool serving) {
  SoapContext soap(soap_new());
  MemoryInput input(soap.get(), text, blockSize);
  if (serving) {
    VQ::prepareServingContext(soap.get());
  } else {
    VQ::prepareClientContext(soap.get());
  }
  if (soap_begin_recv(soap.get())) return;
  VQ::VQValue value;
  try {
    VQ::soap_in_xsd__anyType(soap.get(), "p", &value, "");
  } catch (const VQ::VQError&) {
  }
}

void readValueFromDocument(std::string text) {
  TiXmlDocument document;
  VQ::parseForeignXml(document, text);
  if (!document.RootElement()) return;
  VQ::VQValue value;
  try {
    VQ::readSoapItem(*document.RootElement(), value, VQ::VQValue::TypeInvalid);
  } catch (const VQ::VQError&) {
  }
}

void readModuleRecord(const std::string& text, std::size_t blockSize) {
  SoapContext soap(soap_new());
  MemoryInput input(soap.get(), text, blockSize);
  VQ::vq__VQModuleInfo record;
  VQ::soap_read_vq__VQModuleInfo(soap.get(), &record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the receive block size, so boundaries move around.
  const std::size_t blockSize = 1 + data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  readValueFromInput(text, blockSize, false);
  readValueFromInput(text, blockSize, true);
  readValueFromDocument(text);
  readModuleRecord(text, blockSize);
  return 0;
}
