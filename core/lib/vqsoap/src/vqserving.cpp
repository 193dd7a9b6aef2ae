// Settings of the system's gSOAP contexts: serving ones for gSOAP 2.8's
// generated soap_serve, and calling ones.

#include <vqsoap/vqsoap.hxx>

#include "vqrequestguard.hxx"

#include <sys/socket.h>

namespace VQ {
namespace {

// Runs after each request served on a kept-alive connection.
int freeRequest(struct soap* soap) {
  soap_destroy(soap);
  soap_end(soap);
  detail::releaseRequestShare(soap);
  return SOAP_OK;
}

}  // namespace

void prepareServingContext(struct soap* soap) {
  // soap_serve counts requests down from max_keep_alive + 1 only while the
  // allowance is positive: 0 leaves the count at 1, so the connection lasts as
  // long as the client keeps it (-1 would switch keep-alive off in 2.8).
  soap->max_keep_alive = 0;
  soap_set_mode(soap, SOAP_IO_KEEPALIVE);
  soap->fserveloop = freeRequest;
  // A peer that leaves while we write must cost us that connection only; the
  // host's signal disposition is not ours to change.
  soap->socket_flags = MSG_NOSIGNAL;
  detail::installRequestGuard(soap, true);
}

void prepareClientContext(struct soap* soap) {
  soap->socket_flags = MSG_NOSIGNAL;
  detail::installRequestGuard(soap, false);
}

}  // namespace VQ
