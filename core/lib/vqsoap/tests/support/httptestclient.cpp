/*
 * Drives one blocking loopback connection and cuts the received byte stream into answers. Bytes
 * land in a buffer that outlives each read call, so what arrives beyond one answer is kept for the
 * next. A single deadline covers all the receives of one call. The free functions build request
 * texts and take answer texts apart with the same head and length rules.
 */
#include "httptestclient.hxx"
#include "rawtcp.hxx"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace VQ {
namespace test {

namespace {

using Clock = std::chrono::steady_clock;

// Where the head ends and the body starts, or npos while the head is incomplete.
std::size_t bodyStart(const std::string& text) {
  const std::size_t crlf = text.find("\r\n\r\n");
  const std::size_t lf = text.find("\n\n");
  // The earlier terminator wins, so an empty line inside the body is not taken for the end of the
  // head. In "A\r\n\r\nx\n\ny" the matches are at 1 and 6, and the body starts at 5.
  if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) return crlf + 4;
  return lf == std::string::npos ? std::string::npos : lf + 2;
}

// The announced body length, or npos when the head announces none.
std::size_t announcedLength(const std::string& head) {
  const std::size_t field = head.find("Content-Length: ");
  return field == std::string::npos ? std::string::npos : std::stoul(head.substr(field + 16));
}

// False on close, error or time-out.
bool receiveSome(int fd, std::string& into, Clock::time_point deadline) {
  // Recomputed for each receive, so a peer that trickles bytes cannot stretch the total wait. The
  // cast drops fractions: less than a millisecond left counts as timed out.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd waiting{fd, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
  char block[65536];
  const ssize_t n = ::recv(fd, block, sizeof block, 0);
  if (n <= 0) return false;
  into.append(block, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

HttpTestClient::HttpTestClient(int port) : socketFd(connectToLoopback(port)) {
  if (socketFd < 0) throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
}

HttpTestClient::~HttpTestClient() { ::close(socketFd); }

void HttpTestClient::send(const std::string& bytes) {
  if (!sendAll(socketFd, bytes.data(), bytes.size()))
    throw std::runtime_error("send to the broker failed");
}

std::string HttpTestClient::readAnswer(int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The head is looked for once: a body of megabytes is not searched again
  // at every block that arrives.
  std::size_t start = std::string::npos;
  std::size_t length = std::string::npos;
  for (;;) {
    if (start == std::string::npos) {
      start = bodyStart(pending);
      if (start != std::string::npos) length = announcedLength(pending.substr(0, start));
    }
    // With a head of 80 bytes, a length of 20 and 130 bytes pending, 100 are returned and 30 stay
    // for the next call. An unknown length never passes this test, so such an answer runs until
    // the receive fails.
    if (length != std::string::npos && pending.size() >= start + length) {
      std::string answer = pending.substr(0, start + length);
      pending.erase(0, start + length);
      return answer;
    }
    if (!receiveSome(socketFd, pending, deadline)) {
      std::string rest;
      // The swap leaves the buffer empty, so a partial answer is handed out once and does not get
      // in front of a later one.
      rest.swap(pending);
      return rest;
    }
  }
}

std::string HttpTestClient::readHead(int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::size_t start = bodyStart(pending);
    if (start != std::string::npos) {
      std::string head = pending.substr(0, start);
      // Body bytes that came along with the head stay pending and are the first thing the next
      // read sees.
      pending.erase(0, start);
      return head;
    }
    if (!receiveSome(socketFd, pending, deadline)) {
      std::string rest;
      rest.swap(pending);
      return rest;
    }
  }
}

bool HttpTestClient::waitReadable(int timeoutMs) {
  pollfd waiting{socketFd, POLLIN, 0};
  // Asks the socket alone; bytes already pending here do not count.
  return ::poll(&waiting, 1, timeoutMs) > 0;
}

bool HttpTestClient::closedByPeer(int timeoutMs) {
  // Unread bytes mean the peer did send something more, whatever the socket's state is now.
  if (!pending.empty()) return false;
  pollfd waiting{socketFd, POLLIN, 0};
  if (::poll(&waiting, 1, timeoutMs) <= 0) return false;
  char byte;
  // Peeking leaves a byte that did arrive in the socket for the next read. An orderly close gives
  // 0 and a reset gives -1; both count as closed.
  return ::recv(socketFd, &byte, 1, MSG_PEEK) <= 0;
}

void HttpTestClient::shutdownSending() { ::shutdown(socketFd, SHUT_WR); }

std::string httpRequest(const std::string& method, const std::string& path, int port,
                        const std::string& headers, const std::string& body) {
  // The "\r\n" after the headers is the empty line that ends the head. No length is added for the
  // body; the caller announces it in the headers.
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
         headers + "\r\n" + body;
}

std::string putRequest(const std::string& path, int port, const std::string& body) {
  return httpRequest("PUT", path, port, "Content-Length: " + std::to_string(body.size()) + "\r\n",
                     body);
}

std::string fetch(int port, const std::string& path, const std::string& headers) {
  HttpTestClient client(port);
  client.send(httpRequest("GET", path, port, headers));
  return client.readAnswer();
}

std::string answerBody(const std::string& answer) {
  const std::size_t start = bodyStart(answer);
  return start == std::string::npos ? std::string() : answer.substr(start);
}

std::size_t wholeAnswerSize(const std::string& bytes) {
  const std::size_t start = bodyStart(bytes);
  if (start == std::string::npos) return std::string::npos;
  const std::size_t length = announcedLength(bytes.substr(0, start));
  // The npos test must come first: added to a start of 80, npos wraps round to 79, and the size
  // check would then accept an answer without a length.
  if (length == std::string::npos || bytes.size() < start + length) return std::string::npos;
  return start + length;
}

}  // namespace test
}  // namespace VQ
