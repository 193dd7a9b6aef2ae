// What the SOAP runtime and the vqbroker messages share through the global
// envelope module: the namespace table, and the element-level helpers that
// the messages' module leaves to it. Every message's code refers to this file,
// so linking the messages also brings in the functions and the table that the
// runtime library resolves from the program (they are never called by name
// from our own code).

#include <VQH.h>
#include <vqenvH.h>

// The namespace table of every SOAP context of the system, in the order peers
// have always seen the prefixes declared on each envelope.
SOAP_NMAC struct Namespace namespaces[] __attribute__((visibility("default"))) = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", nullptr, nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", nullptr, nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance",
     nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"vqbroker", "urn:vqbroker", nullptr, nullptr},
    {"vq", "urn:vorquent", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr}};

namespace VQ {

int soap_getindependent(struct soap* soap) { return ::soap_getindependent(soap); }
int soap_putindependent(struct soap* soap) { return ::soap_putindependent(soap); }
// Skips what no reader claims, refusing must-understand elements and
// unclaimed elements of the envelope's namespace.
int soap_ignore_element(struct soap* soap) { return ::soap_ignore_element(soap); }

void soap_default_int(struct soap* soap, int* a) { ::soap_default_int(soap, a); }
int soap_out_int(struct soap* soap, const char* tag, int id, const int* a, const char* type) {
  return ::soap_out_int(soap, tag, id, a, type);
}
int* soap_in_int(struct soap* soap, const char* tag, int* a, const char* type) {
  return ::soap_in_int(soap, tag, a, type);
}

}  // namespace VQ
