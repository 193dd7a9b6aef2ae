#pragma once
// The vqbroker service as the network layer sees it: the generated messages,
// client calls (VQ::soap_call_vqbroker__...) and dispatcher (VQ::soap_serve),
// plus what gSOAP 2.8 does not generate for this service. The dispatcher is
// not in this library: it is compiled (target vqsoap_dispatcher) into the one
// that defines the 23 service bodies (VQ::vqbroker__callZebko and its
// siblings).

#include <VQH.h>

#include <cstddef>
#include <string>

namespace VQ {

// The one-way "unregisterModuleReference" as a call: sends the request and
// closes (the connection stays open in keep-alive mode) without waiting for
// anything. Returns 0 or the SOAP layer's error code.
int soap_call_vqbroker__unregisterModuleReference(struct soap* soap, const char* soap_endpoint,
                                                  const char* soap_action,
                                                  const std::string& moduleName);

// Prepares a context that will serve connections with soap_serve (its copies
// keep the settings): keep-alive without a limit on the number of requests,
// every request's memory freed before the next one on the same connection,
// sends that never raise SIGPIPE, and the request limits below. A request that
// breaks a limit is answered with a fault and ends the connection.
// Preparing takes over the receive, head-parse, receive-filter, close,
// fault-text and head-line callbacks (fparse, frecv, fprepareinitrecv,
// ffilterrecv, fclose, fseterror, fposthdr), calling through to the ones set
// before: set any of them before preparing, never after.
void prepareServingContext(struct soap* soap);

// Prepares a context that calls other brokers: sends that never raise
// SIGPIPE, and answers read no further than the body their head announces
// (fparse, frecv and fprepareinitrecv are taken over as above).
void prepareClientContext(struct soap* soap);

// True when the last call on a prepared client context ended because the
// connection closed before any byte of the answer came: a kept-alive
// connection the server had closed, on which the call may be made again.
bool closedBeforeAnswer(struct soap* soap);

// Limits shared by every serving context of the process.
struct ServingLimits {
  // Bytes that requests being served may hold together; a request's share
  // is what reading it holds at its peak (requestReadingCost); a request
  // read from its socket waits for it (at most until its arrival limit), one
  // that arrived whole is answered "server busy" when there is no room now.
  std::size_t requestMemory;
  // Milliseconds a request has to arrive whole once its first byte came. The
  // receive time-out between requests is the context's own.
  int requestArrivalMs;
};
ServingLimits servingLimits();
void setServingLimits(const ServingLimits& limits);

// What reading a request whose body is these bytes holds at its peak: its
// text and the answer built from it, and what the reader keeps for each
// element (the start tags are counted). Of a body its head types as DIME
// only the SOAP part's start tags count, for the attachments' bytes are never
// parsed; one whose records do not hold together is counted as text.
std::size_t requestReadingCost(const char* body, std::size_t size, bool dimeBody = false);
// Takes `bytes` of the request memory, without waiting; false when there is
// no room now.
bool takeRequestMemory(std::size_t bytes);
void giveBackRequestMemory(std::size_t bytes);

}  // namespace VQ
