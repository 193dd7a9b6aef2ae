// The counterpart of the broker's server in the scale benchmark: a server of
// the same vqbroker service written plainly on the SOAP runtime, as its
// documentation shows a multi-threaded server: the generated dispatcher, the
// small test service bodies (callZebko answers its arguments), one thread per
// accepted connection, kept alive, with the broker's time-outs. It prints its
// port on a line of its own once it listens and runs until it is ended.

#include <vqsoap/vqsoap.hxx>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <thread>

namespace {

int freeRequest(struct soap* soap) {
  soap_destroy(soap);
  soap_end(soap);
  return SOAP_OK;
}

}  // namespace

int main() {
  struct soap* listener = soap_new1(SOAP_IO_KEEPALIVE);
  listener->bind_flags = SO_REUSEADDR;
  listener->socket_flags = MSG_NOSIGNAL;
  // 0: the connection lasts as long as the client keeps it.
  listener->max_keep_alive = 0;
  listener->recv_timeout = 300;
  listener->send_timeout = 60;
  listener->fserveloop = freeRequest;
  if (!soap_valid_socket(soap_bind(listener, "127.0.0.1", 0, 1000))) {
    std::fprintf(stderr, "plain_broker_server: cannot bind 127.0.0.1\n");
    return 1;
  }
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(listener->master, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    if (!soap_valid_socket(soap_accept(listener))) continue;
    struct soap* connection = soap_copy(listener);
    if (!connection) continue;
    std::thread([connection] {
      VQ::soap_serve(connection);
      soap_destroy(connection);
      soap_end(connection);
      soap_free(connection);
    }).detach();
  }
}
