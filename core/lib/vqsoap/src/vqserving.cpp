// Settings of the system's gSOAP contexts: serving ones for gSOAP 2.8's
// generated soap_serve, and calling ones.

#include <vqsoap/vqsoap.hxx>

#include "vqrequestguard.hxx"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace VQ {
namespace {

typedef SOAP_SOCKET (*Connect)(struct soap*, const char*, const char*, int);

// The runtime's own connect, the same for every context.
Connect runtimeConnect(const struct soap* soap) {
  static const Connect connect = soap->fopen;
  return connect;
}

bool isSelfConnection(SOAP_SOCKET socket) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t localSize = sizeof local;
  socklen_t remoteSize = sizeof remote;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) {
    return false;
  }
  return localSize == remoteSize && std::memcmp(&local, &remote, localSize) == 0;
}

// A connect to a port of this host where nothing listens, inside the kernel's
// range of local ports, can be given that same port as its own end: TCP then
// joins the socket to itself. That is no peer, and it holds the port that the
// peer wants to listen on, so it is closed and the connect fails.
SOAP_SOCKET connectToPeer(struct soap* soap, const char* endPoint, const char* host, int port) {
  const SOAP_SOCKET socket = runtimeConnect(soap)(soap, endPoint, host, port);
  if (!soap_valid_socket(socket) || !isSelfConnection(socket)) return socket;
  // Reset, not closed in order: no wait state is left to hold the port.
  linger reset{};
  reset.l_onoff = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(socket);
  soap->errnum = ECONNREFUSED;
  soap_set_receiver_error(soap, "connect failed", "the connection met its own end", SOAP_TCP_ERROR);
  return SOAP_INVALID_SOCKET;
}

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
  if (soap->fopen != connectToPeer) {
    runtimeConnect(soap);
    soap->fopen = connectToPeer;
  }
  detail::installRequestGuard(soap, false);
}

}  // namespace VQ
