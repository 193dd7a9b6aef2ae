/*
 * Runs a server inside the test process. The constructor binds and starts the accept thread, which
 * hands each accepted connection to a thread of its own; that thread serves it and stores the
 * outcome under a mutex. The destructor sets a flag, connects once to end the blocking accept, and
 * joins the accept thread before the others.
 */
#include "testserver.hxx"
#include "rawtcp.hxx"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace VQ {
namespace test {

const char kGetPage[] = "<html>vqbroker test page</html>";

namespace {

int pageCallback(struct soap* soap) {
  soap->http_content = "text/html";
  if (soap_response(soap, SOAP_HTML) || soap_send(soap, kGetPage) || soap_end_send(soap)) {
    return soap_closesock(soap);
  }
  return SOAP_OK;
}

int localPort(SOAP_SOCKET socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

int connectTo(int port) {
  const int fd = connectToLoopback(port);
  if (fd < 0) throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  return fd;
}

}  // namespace

TestServer::TestServer() : listener(soap_new()) {
  prepareServingContext(listener.get());
  listener->bind_flags = SO_REUSEADDR;
  listener->recv_timeout = 3;
  listener->send_timeout = 3;
  listener->fget = pageCallback;
  if (!soap_valid_socket(soap_bind(listener.get(), "127.0.0.1", 0, 128))) {
    throw std::runtime_error("test server cannot bind 127.0.0.1");
  }
  // Port 0 was bound, so the port the system chose has to be read back.
  boundPort = localPort(listener->master);
  acceptThread = std::thread([this] { acceptLoop(); });
}

TestServer::~TestServer() {
  stopping = true;
  ::close(connectTo(boundPort));  // wakes the accept
  // Joined first, since acceptLoop is what adds to connections.
  acceptThread.join();
  for (std::thread& connection : connections) connection.join();
}

std::string TestServer::endpoint() const { return "http://127.0.0.1:" + std::to_string(boundPort); }

std::string TestServer::lastServeOutcome() const {
  std::lock_guard<std::mutex> lock(outcomeMutex);
  return outcome;
}

void TestServer::acceptLoop() {
  while (!stopping) {
    if (!soap_valid_socket(soap_accept(listener.get()))) continue;
    // The connection that woke the accept for shutdown is not served.
    if (stopping) break;
    // The next accept reuses the listener's context, so each thread works on a copy that holds its
    // own socket.
    struct soap* connection = soap_copy(listener.get());
    if (!connection) continue;
    connections.emplace_back([this, connection] { serve(connection); });
  }
}

void TestServer::serve(struct soap* connection) {
  SoapContext owned(connection);  // closes the socket and frees the copy
  std::string result;
  try {
    result = std::to_string(VQ::soap_serve(connection));
  } catch (const std::exception& error) {
    result = std::string("exception: ") + error.what();
  }
  // Locked only to store the result, so connections are served in parallel.
  std::lock_guard<std::mutex> lock(outcomeMutex);
  outcome = result;
}

}  // namespace test
}  // namespace VQ
