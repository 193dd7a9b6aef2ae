// Writing and reading values through the SOAP codec, next to TinyXML parsing
// the same text alone, so the codec's own cost shows as a ratio (write + read
// over parse only): a value of 1000 mixed items, and a 1 MB string.

#include <vqsoap/vqsoap.hxx>
#include <vqsoap/vqvaluesoap.hxx>

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <string>

#include "memoryinput.hxx"
#include "soapcontext.hxx"

namespace {

VQ::VQValue mixedItems() {
  VQ::VQValue array;
  array.arraySetSize(0);
  for (int i = 0; i < 1000; ++i) {
    switch (i % 4) {
      case 0:
        array.arrayPush(VQ::VQValue(i));
        break;
      case 1:
        array.arrayPush(VQ::VQValue(i * 0.25f));
        break;
      case 2:
        array.arrayPush(VQ::VQValue(std::string("item ") + std::to_string(i)));
        break;
      default:
        array.arrayPush(VQ::VQValue(i % 3 == 0));
        break;
    }
  }
  return array;
}

VQ::VQValue megabyteString() { return VQ::VQValue(std::string(1 << 20, 'm')); }

// The value's field element as it travels in a message.
std::string fieldText(const VQ::VQValue& value) {
  std::string text = "<p>";
  VQ::writeSoapItem(value, text, false);
  return text + "</p>";
}

template <VQ::VQValue (*make)()>
void BM_Write(benchmark::State& state) {
  const VQ::VQValue value = make();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    text.reserve(10000);
    VQ::writeSoapItem(value, text, false);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Reading through the runtime: gathering the text from the receive buffer,
// parsing it and building the value. One context reads every message, as a
// kept-alive connection does, so its creation stays out of the figure.
// The field arrives as the body of an HTTP message announcing its length, as
// every value does.
class ValueInput {
 public:
  explicit ValueInput(const std::string& text)
      : soap(soap_new()), input(soap.get(), httpMessage(text), 65536) {}
  void read(VQ::VQValue& value) {
    soap_end(soap.get());
    input.rewind();
    soap_begin_recv(soap.get());
    benchmark::DoNotOptimize(VQ::soap_in_xsd__anyType(soap.get(), "p", &value, ""));
  }

 private:
  static std::string httpMessage(const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  VQ::test::SoapContext soap;
  VQ::test::MemoryInput input;
};

template <VQ::VQValue (*make)()>
void BM_Read(benchmark::State& state) {
  const std::string text = fieldText(make());
  ValueInput input(text);
  for (auto _ : state) {
    VQ::VQValue value;
    input.read(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The codec's whole figure: the value written, then read back from its text.
template <VQ::VQValue (*make)()>
void BM_WriteRead(benchmark::State& state) {
  const VQ::VQValue value = make();
  const std::string text = fieldText(value);
  ValueInput input(text);
  for (auto _ : state) {
    std::string written;
    written.reserve(10000);
    VQ::writeSoapItem(value, written, false);
    benchmark::DoNotOptimize(written.data());
    VQ::VQValue read;
    input.read(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <VQ::VQValue (*make)()>
void BM_TinyXmlParseOnly(benchmark::State& state) {
  const std::string text = fieldText(make());
  for (auto _ : state) {
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    benchmark::DoNotOptimize(document.RootElement());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_TEMPLATE(BM_Write, mixedItems);
BENCHMARK_TEMPLATE(BM_Read, mixedItems);
BENCHMARK_TEMPLATE(BM_WriteRead, mixedItems);
BENCHMARK_TEMPLATE(BM_TinyXmlParseOnly, mixedItems);
BENCHMARK_TEMPLATE(BM_Write, megabyteString);
BENCHMARK_TEMPLATE(BM_Read, megabyteString);
BENCHMARK_TEMPLATE(BM_WriteRead, megabyteString);
BENCHMARK_TEMPLATE(BM_TinyXmlParseOnly, megabyteString);

}  // namespace
