// The vqbroker operations of the web test server: the network branch brings
// the real bodies; here every operation is refused, so a test that reaches one
// by mistake sees a fault instead of a hang.

#include <vqsoap/vqsoap.hxx>

namespace VQ {

namespace {

const char kNotServed[] = "the web test server serves HTTP only";

// Stores the fault in the context and returns its non-zero code. An operation has to return that
// code: the generated dispatcher then sends the fault instead of a normal response.
int notServed(struct soap* soap) { return soap_sender_fault(soap, kNotServed, nullptr); }

}  // namespace
// The parameter types must match the generated declaration exactly. A changed type would define
// another overload and leave the one the dispatcher calls without a body.
int vqbroker__callZebko(struct soap* soap, std::string, std::string, VQValue,
                        struct vqbroker__callZebkoResponse&) {
  return notServed(soap);
}
int vqbroker__callZebko2(struct soap* soap, std::string, std::string, VQValue,
                         struct vqbroker__callZebko2Response&) {
  return notServed(soap);
}
int vqbroker__pCallZebkoN(struct soap* soap, std::string, int, std::string, std::string,
                          std::string, std::string, VQValue,
                          struct vqbroker__pCallZebkoNResponse&) {
  return notServed(soap);
}
// There is no output parameter here, so the returned code is all that tells the dispatcher about
// the refusal.
int vqbroker__pCallZebko(struct soap* soap, std::string, std::string, VQValue) {
  return notServed(soap);
}
int vqbroker__getModuleByName(struct soap* soap, std::string,
                              struct vqbroker__getModuleByNameResponse&) {
  return notServed(soap);
}
int vqbroker__exploreToGetModuleByName(struct soap* soap, std::string, bool, bool, std::string,
                                       bool, struct vqbroker__exploreToGetModuleByNameResponse&) {
  return notServed(soap);
}
// The list stays as it was passed in. The fault is what separates a refusal from a broker that has
// no modules.
int vqbroker__getModuleList(struct soap* soap, std::vector<vq__VQModuleInfo>&) {
  return notServed(soap);
}
int vqbroker__getGlobalModuleList(struct soap* soap, std::vector<vq__VQModuleInfo>&) {
  return notServed(soap);
}
int vqbroker__getBrokerList(struct soap* soap, std::vector<vq__VQModuleInfo>&) {
  return notServed(soap);
}
// The integer result is not written, so it means nothing after the fault.
int vqbroker__registerBroker(struct soap* soap, vq__VQModuleInfo, int&) { return notServed(soap); }
int vqbroker__unregisterBroker(struct soap* soap, vq__VQModuleInfo, int&) {
  return notServed(soap);
}
int vqbroker__unregisterModuleReference(struct soap* soap, std::string) { return notServed(soap); }
int vqbroker__getBrokerInfo(struct soap* soap, struct vqbroker__getBrokerInfoResponse&) {
  return notServed(soap);
}
// Refused like the rest: a request for exit ends neither the server nor the test process.
int vqbroker__exit(struct soap* soap) { return notServed(soap); }
int vqbroker__getMethodList(struct soap* soap, std::string, std::vector<std::string>&) {
  return notServed(soap);
}
// None of the arguments is looked at, so even malformed ones get the same fault.
int vqbroker__init(struct soap* soap, std::string, std::string, int, std::string, int, bool,
                   struct vqbroker__initResponse&) {
  return notServed(soap);
}
int vqbroker__version(struct soap* soap, std::string&) { return notServed(soap); }
int vqbroker__sendBackIP(struct soap* soap, std::string&) { return notServed(soap); }
int vqbroker__getBrokerName(struct soap* soap, std::string&) { return notServed(soap); }
int vqbroker__getInfo(struct soap* soap, std::string, vq__VQModuleInfo&) { return notServed(soap); }
// No task is looked up, so a running id and an unknown one are answered alike.
int vqbroker__stopTask(struct soap* soap, int, int&) { return notServed(soap); }
int vqbroker__stopTaskName(struct soap* soap, std::string, int&) { return notServed(soap); }
int vqbroker__getDebugTaskList(struct soap* soap, struct vqbroker__getDebugTaskListResponse&) {
  return notServed(soap);
}

}  // namespace VQ
