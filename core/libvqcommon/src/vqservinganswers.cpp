/*
 * Builds complete HTTP/1.1 responses, head and body, as strings, without touching a socket or
 * shared state. Each public function picks the status, the body format and whether the connection
 * stays open, then passes through one formatter that measures the finished body. SOAP bodies are
 * wrapped in a fault envelope first.
 */
#include "vqservinganswers.hxx"

#include <vqvalue/vqxml.hxx>

namespace VQ {
namespace detail {

namespace {

const char kSenderCode[] = "SOAP-ENV:Client";
const char kReceiverCode[] = "SOAP-ENV:Server";
const char kBusyText[] = "server busy";

const char* reasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

// Only `text` is escaped; `code` goes in as it is, so it must hold no markup.
std::string faultEnvelope(const char* code, const std::string& text) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>" +
         std::string(code) + "</faultcode><faultstring>" + escapeXmlText(text) +
         "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
}

// `extra` must be whole header lines, each ending in CRLF, because Content-Type follows it
// directly. The length counts body bytes, which is how a kept-alive peer finds the next answer.
std::string answer(int status, const char* type, const std::string& body, bool keepAlive,
                   const std::string& extra = std::string()) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
         "\r\nServer: ZebKo\r\n" + extra + "Content-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         (keepAlive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n") +
         body;
}

}  // namespace

std::string refusalAnswer(int status, const std::string& reason, bool soap) {
  if (soap) {
    return answer(status, "text/xml; charset=utf-8", faultEnvelope(kSenderCode, reason), false);
  }
  // For example, 413 with reason "x" gives "413 - Payload Too Large: x".
  return answer(status, "text/plain",
                std::to_string(status) + " - " + reasonPhrase(status) + ": " + reason + "\n",
                false);
}

// Callers pass true once the request was taken whole, false when memory ran out for arriving
// bytes.
std::string busyAnswer(bool keepAlive) {
  return answer(503, "text/xml; charset=utf-8", faultEnvelope(kReceiverCode, kBusyText), keepAlive,
                "Retry-After: " + std::to_string(kBusyRetrySeconds) + "\r\n");
}

std::string failureAnswer(const std::string& reason, bool soap) {
  if (!soap)
    return answer(500, "text/plain", "500 - Internal Server Error: " + reason + "\n", false);
  return answer(500, "text/xml; charset=utf-8", faultEnvelope(kReceiverCode, reason), false);
}

}  // namespace detail
}  // namespace VQ
