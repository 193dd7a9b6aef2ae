#pragma once
// The vqbroker service as the network layer sees it: the generated messages,
// client calls (VQ::soap_call_vqbroker__...) and dispatcher (VQ::soap_serve),
// plus what gSOAP 2.8 does not generate for this service. The network layer
// supplies the 23 service bodies (VQ::vqbroker__callZebko and its siblings).

#include <VQH.h>

#include <string>

namespace VQ {

// The one-way "unregisterModuleReference" as a call: sends the request and
// closes (the connection stays open in keep-alive mode) without waiting for
// anything. Returns 0 or the SOAP layer's error code.
int soap_call_vqbroker__unregisterModuleReference(struct soap* soap, const char* soap_endpoint,
                                                  const char* soap_action,
                                                  const std::string& moduleName);

// Prepares a context that will serve connections with soap_serve: keep-alive
// without a limit on the number of requests, and every request's memory freed
// before the next one on the same connection.
void prepareServingContext(struct soap* soap);

}  // namespace VQ
