#include "webtestserver.hxx"

#include "httptestclient.hxx"

#include <vqcommon/vqhttpserver.hxx>
#include <vqsoap/vqsoap.hxx>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace VQ {
namespace test {

namespace {

int localPort(SOAP_SOCKET socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

void release(struct soap* soap) {
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
}

}  // namespace

WebTestServer::WebTestServer(int receiveTimeout) : listener(soap_new()) {
  fillMimeTypes();
  // In the broker's order: the request guard chains to the pages' hooks.
  installHttpHandlers(listener);
  prepareServingContext(listener);
  listener->bind_flags = SO_REUSEADDR;
  listener->recv_timeout = receiveTimeout;
  listener->send_timeout = receiveTimeout;
  if (!soap_valid_socket(soap_bind(listener, "127.0.0.1", 0, 64))) {
    release(listener);
    throw std::runtime_error("web test server cannot bind 127.0.0.1");
  }
  boundPort = localPort(listener->master);
  acceptThread = std::thread([this] { acceptLoop(); });
}

WebTestServer::~WebTestServer() {
  stopping = true;
  try {
    HttpTestClient wake(boundPort);
  } catch (const std::exception&) {
    // The loop is gone already.
  }
  acceptThread.join();
  {
    // Peers that keep their connection open must not hold the test up.
    std::lock_guard<std::mutex> lock(connectionsMutex);
    for (int socket : openSockets) ::shutdown(socket, SHUT_RDWR);
  }
  for (std::thread& connection : connections) connection.join();
  release(listener);
}

void WebTestServer::acceptLoop() {
  while (!stopping) {
    if (!soap_valid_socket(soap_accept(listener))) continue;
    if (stopping) break;
    struct soap* connection = soap_copy(listener);
    if (!connection) continue;
    std::lock_guard<std::mutex> lock(connectionsMutex);
    openSockets.insert(connection->socket);
    connections.emplace_back([this, connection] { serve(connection); });
  }
}

void WebTestServer::serve(struct soap* connection) {
  const int socket = connection->socket;
  try {
    VQ::soap_serve(connection);
  } catch (const std::exception&) {
    // The connection ends like one whose peer went away.
  }
  {
    // Closed under the lock: the destructor must not shut down a number that
    // another connection got meanwhile.
    std::lock_guard<std::mutex> lock(connectionsMutex);
    openSockets.erase(socket);
    soap_force_closesock(connection);
  }
  release(connection);
}

}  // namespace test
}  // namespace VQ
