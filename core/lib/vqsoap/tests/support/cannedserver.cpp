/*
 * Listens on a loopback port from construction on and lets one background thread serve a single
 * connection: it collects the request, stores it and sends back the fixed answer. The caller reads
 * the stored request only after joining that thread, so the text needs no lock.
 */
#include "cannedserver.hxx"
#include "rawtcp.hxx"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace VQ {
namespace test {

CannedServer::CannedServer(std::string answer) : cannedAnswer(std::move(answer)) {
  listenFd = listenOnLoopback(1, port);
  if (listenFd < 0) throw std::runtime_error("canned server cannot listen");
  thread = std::thread([this] { answerOnce(); });
}

CannedServer::~CannedServer() {
  ::shutdown(listenFd, SHUT_RDWR);
  // The shutdown above wakes a thread still waiting for a client. Joining before the close keeps
  // the descriptor valid while the thread may use it.
  if (thread.joinable()) thread.join();
  ::close(listenFd);
}

std::string CannedServer::endpoint() const { return "http://127.0.0.1:" + std::to_string(port); }

std::string CannedServer::request() {
  // The first call joins; later calls find nothing to join and return the same text, which is
  // empty when no client came within five seconds.
  if (thread.joinable()) thread.join();
  return received;
}

void CannedServer::answerOnce() {
  pollfd waiting{listenFd, POLLIN, 0};
  if (::poll(&waiting, 1, 5000) <= 0) return;
  const int fd = ::accept(listenFd, nullptr, nullptr);
  if (fd < 0) return;
  std::string request;
  char block[4096];
  // The whole request: its head, then as many bytes as it announces.
  for (;;) {
    const std::size_t head = request.find("\r\n\r\n");
    const std::size_t field = request.find("Content-Length: ");
    // With the head ending at offset 100 and 20 bytes announced, 124 bytes must have arrived.
    // Without a Content-Length, reading goes on until the peer closes or stays silent for five
    // seconds.
    if (head != std::string::npos && field != std::string::npos &&
        request.size() >= head + 4 + std::stoul(request.substr(field + 16))) {
      break;
    }
    pollfd reading{fd, POLLIN, 0};
    if (::poll(&reading, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd, block, sizeof block, 0);
    if (n <= 0) break;
    request.append(block, static_cast<std::size_t>(n));
  }
  received = request;
  ::send(fd, cannedAnswer.data(), cannedAnswer.size(), MSG_NOSIGNAL);
  ::close(fd);
}

std::string soapAnswer(const std::string& status, const std::string& bodyContent) {
  const std::string envelope =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:vqbroker=\"urn:vqbroker\">"
      "<SOAP-ENV:Body>" +
      bodyContent + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
         std::to_string(envelope.size()) + "\r\nConnection: close\r\n\r\n" + envelope;
}

}  // namespace test
}  // namespace VQ
