#pragma once
// A gSOAP context owned by the test: released with everything it allocated.

#include <vqsoap/vqsoap.hxx>

#include <memory>

namespace VQ {
namespace test {

struct SoapFree {
  void operator()(struct soap* soap) const {
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
  }
};
using SoapContext = std::unique_ptr<struct soap, SoapFree>;

// A client context with short time-outs, so a broken exchange fails the test
// quickly instead of hanging it.
inline SoapContext makeClientContext() {
  SoapContext soap(soap_new());
  prepareClientContext(soap.get());
  soap->connect_timeout = 5;
  soap->recv_timeout = 5;
  soap->send_timeout = 5;
  return soap;
}

}  // namespace test
}  // namespace VQ
