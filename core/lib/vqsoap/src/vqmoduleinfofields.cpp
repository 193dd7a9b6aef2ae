// The children of a module record. Peers qualify them as they please, so each
// is taken by its local name whatever its prefix. Peers write an empty
// element for an unset int, which the runtime's own int reader refuses, so
// these read it as 0; any other text must be a decimal number with nothing
// after it. Bools take exactly "true", "false", "1" and "0".

#include <VQH.h>

#include <cstring>

namespace VQ {
namespace {
const char kIntType[] = ":int";
const char kBoolType[] = ":boolean";
const char kTrue[] = "true";
const char kFalse[] = "false";

// True when the next element's local name is `tag`, or there is no tag;
// otherwise it stays for the next field, with the runtime's mismatch error.
bool isNamed(struct soap* soap, const char* tag) {
  if (!tag) return true;
  if (soap_peek_element(soap)) return false;
  const char* colon = std::strchr(soap->tag, ':');
  if (std::strcmp(colon ? colon + 1 : soap->tag, tag) == 0) return true;
  soap->error = SOAP_TAG_MISMATCH;
  return false;
}

bool enterByLocalName(struct soap* soap, const char* tag) {
  return isNamed(soap, tag) && soap_element_begin_in(soap, nullptr, 1, nullptr) == SOAP_OK;
}

// An xsi:type on the child must be the field's own or of the `kind` named.
bool typeFits(struct soap* soap, const char* type, const char* kind) {
  if (*soap->type && soap_match_tag(soap, soap->type, type) &&
      soap_match_tag(soap, soap->type, kind)) {
    soap->error = SOAP_TYPE;
    return false;
  }
  return true;
}

template <typename T>
T* placeFor(struct soap* soap, T* a) {
  return a ? a : static_cast<T*>(soap_malloc(soap, sizeof(T)));
}

}  // namespace

void soap_default_vq__int(struct soap*, int* a) { *a = 0; }

int soap_out_vq__int(struct soap* soap, const char* tag, int id, const int* a, const char* type) {
  return soap_outint(soap, tag, id, a, type, SOAP_TYPE_VQ_vq__int);
}

int* soap_in_vq__int(struct soap* soap, const char* tag, int* a, const char* type) {
  if (!enterByLocalName(soap, tag) || !typeFits(soap, type, kIntType)) return nullptr;
  if (!(a = placeFor(soap, a))) return nullptr;
  *a = 0;
  if (!soap->body) return a;
  const char* text = soap_value(soap);
  if (text && *text && soap_s2int(soap, text, a)) return nullptr;
  if (soap_element_end_in(soap, tag)) return nullptr;
  return a;
}

void soap_default_vq__bool(struct soap*, bool* a) { *a = false; }

int soap_out_vq__bool(struct soap* soap, const char* tag, int id, const bool* a, const char* type) {
  if (soap_element_begin_out(soap, tag, id, type) || soap_send(soap, *a ? kTrue : kFalse)) {
    return soap->error;
  }
  return soap_element_end_out(soap, tag);
}

bool* soap_in_vq__bool(struct soap* soap, const char* tag, bool* a, const char* type) {
  if (!enterByLocalName(soap, tag) || !typeFits(soap, type, kBoolType)) return nullptr;
  if (!(a = placeFor(soap, a))) return nullptr;
  *a = false;
  if (!soap->body) return a;
  const char* text = soap_value(soap);
  if (!text || std::strcmp(text, kTrue) == 0 || std::strcmp(text, "1") == 0) {
    *a = text != nullptr;
  } else if (std::strcmp(text, kFalse) != 0 && std::strcmp(text, "0") != 0) {
    soap->error = SOAP_TYPE;
    return nullptr;
  }
  if (soap_element_end_in(soap, tag)) return nullptr;
  return a;
}

int soap_out_vq__string(struct soap* soap, const char* tag, int id, const std::string* a,
                        const char* type) {
  return soap_out_std__string(soap, tag, id, a, type);
}

std::string* soap_in_vq__string(struct soap* soap, const char* tag, std::string* a, const char*) {
  if (!isNamed(soap, tag)) return nullptr;
  return soap_in_std__string(soap, nullptr, a, "xsd:string");
}

}  // namespace VQ
