// The ints of a module record. Peers write an empty element for an unset int,
// which the runtime's own int reader refuses, so these read it as 0; any other
// text must be a decimal number with nothing after it.

#include <VQH.h>

namespace VQ {
namespace {
const char kIntType[] = ":int";
}  // namespace

void soap_default_vq__int(struct soap*, int* a) { *a = 0; }

int soap_out_vq__int(struct soap* soap, const char* tag, int id, const int* a, const char* type) {
  return soap_outint(soap, tag, id, a, type, SOAP_TYPE_VQ_vq__int);
}

int* soap_in_vq__int(struct soap* soap, const char* tag, int* a, const char* type) {
  if (soap_element_begin_in(soap, tag, 1, nullptr)) return nullptr;
  if (*soap->type && soap_match_tag(soap, soap->type, type) &&
      soap_match_tag(soap, soap->type, kIntType)) {
    soap->error = SOAP_TYPE;
    return nullptr;
  }
  if (!a) a = static_cast<int*>(soap_malloc(soap, sizeof(int)));
  if (!a) return nullptr;
  *a = 0;
  if (!soap->body) return a;
  const char* text = soap_value(soap);
  if (text && *text && soap_s2int(soap, text, a)) return nullptr;
  if (soap_element_end_in(soap, tag)) return nullptr;
  return a;
}

}  // namespace VQ
