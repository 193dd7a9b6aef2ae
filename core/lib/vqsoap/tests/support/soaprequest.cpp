/*
 * Composes a whole HTTP POST around a SOAP envelope as one string, and holds the fixed text that
 * surrounds a message's body. The two envelope openings differ: kEnvelopeStart breaks the line
 * after the XML declaration, the request does not.
 */
#include "soaprequest.hxx"

namespace VQ {
namespace test {

const char kEnvelopeStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:vqbroker=\"urn:vqbroker\" "
    "xmlns:vq=\"urn:vorquent\">";
const char kEnvelopeEnd[] = "</SOAP-ENV:Envelope>\r\n";

// Body and header are inserted without escaping or checks, so a test can pass broken markup.
std::string soapRequest(int port, const std::string& body, const std::string& header) {
  const std::string envelope =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:vqbroker=\"urn:vqbroker\" "
      "xmlns:vq=\"urn:vorquent\">" +
      header + "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  // The length is taken from the finished envelope, header included, and counts bytes, not
  // characters.
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
         std::to_string(envelope.size()) +
         "\r\nConnection: keep-alive\r\nSOAPAction: \"\"\r\n\r\n" + envelope;
}

}  // namespace test
}  // namespace VQ
