// Client calls of one-way operations, which gSOAP 2.8 only offers as a send.

#include <vqsoap/vqsoap.hxx>

namespace VQ {

int soap_call_vqbroker__unregisterModuleReference(struct soap* soap, const char* soap_endpoint,
                                                  const char* soap_action,
                                                  const std::string& moduleName) {
  if (soap_send_vqbroker__unregisterModuleReference(soap, soap_endpoint, soap_action, moduleName)) {
    return soap->error;
  }
  return soap_closesock(soap);
}

}  // namespace VQ
