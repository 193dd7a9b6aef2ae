// The request fields of the vqbroker operations are read by position: peers
// name them as they please, so each positional field type reads the next child
// element whatever its name, and writes itself like its plain type.

#include <VQH.h>

namespace VQ {

// One positional type: TYPE read and written through the plain serializers of
// BASE, with no element name asked for when reading.
#define VQ_POSITIONAL_FIELD(NAME, TYPE, BASE, XSI_TYPE)                                         \
  int soap_out_##NAME(struct soap* soap, const char* tag, int id, const TYPE* a, const char*) { \
    return soap_out_##BASE(soap, tag, id, a, "");                                               \
  }                                                                                             \
  TYPE* soap_in_##NAME(struct soap* soap, const char*, TYPE* a, const char*) {                  \
    return soap_in_##BASE(soap, nullptr, a, XSI_TYPE);                                          \
  }

VQ_POSITIONAL_FIELD(vqbroker__posString, std::string, std__string, "xsd:string")
VQ_POSITIONAL_FIELD(vqbroker__posInt, int, int, "xsd:int")
VQ_POSITIONAL_FIELD(vqbroker__posBool, bool, vq__bool, "xsd:boolean")
VQ_POSITIONAL_FIELD(vqbroker__posModuleInfo, vq__VQModuleInfo, vq__VQModuleInfo, "")

#undef VQ_POSITIONAL_FIELD

// The string's default and preparation are generated; the others start and
// prepare as their plain types do.
void soap_default_vqbroker__posInt(struct soap* soap, int* a) { soap_default_int(soap, a); }
void soap_default_vqbroker__posBool(struct soap* soap, bool* a) { soap_default_vq__bool(soap, a); }
void soap_default_vqbroker__posModuleInfo(struct soap* soap, vq__VQModuleInfo* a) {
  a->soap_default(soap);
}
void soap_serialize_vqbroker__posModuleInfo(struct soap* soap, const vq__VQModuleInfo* a) {
  a->soap_serialize(soap);
}

}  // namespace VQ
