#include "vqhttprequest.hxx"

#include "vqservedconnections.hxx"

#include <stdsoap2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>

namespace VQ {
namespace detail {

namespace {

const char kOtherSite[] = "the request comes from another site";

// The runtime's own parsers, which the hooks call on.
std::atomic<int (*)(struct soap*)> runtimeParse{nullptr};
std::atomic<int (*)(struct soap*, const char*, const char*)> runtimeParseHeader{nullptr};

// The headers of the last request parsed on this thread. The runtime calls
// the GET, PUT and DELETE hooks after its parse returns, so the record must
// outlive the parse; the next parse on the thread starts a fresh one.
struct Capture {
  const struct soap* soap = nullptr;
  VQRequestHeaders headers;
};
thread_local Capture current;

int parseRequest(struct soap* soap) {
  current = Capture();
  current.soap = soap;
  return runtimeParse.load()(soap);
}

int parseHeader(struct soap* soap, const char* key, const char* value) {
  if (current.soap == soap && key && value) {
    VQRequestHeaders& headers = current.headers;
    if (!strcasecmp(key, "Host"))
      headers.host = value;
    else if (!strcasecmp(key, "Origin"))
      headers.origin = value;
    else if (!strcasecmp(key, "Referer"))
      headers.referer = value;
    else if (!strcasecmp(key, "Sec-Fetch-Site"))
      headers.fetchSite = value;
    else if (!strcasecmp(key, "Content-Length"))
      headers.hasContentLength = true;
    else if (!strcasecmp(key, "Transfer-Encoding"))
      headers.chunked = strcasecmp(value, "identity") != 0;
  }
  return runtimeParseHeader.load()(soap, key, value);
}

bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

void installRequestHooks(struct soap* soap) {
  if (soap->fparse != parseRequest) {
    runtimeParse = soap->fparse;
    soap->fparse = parseRequest;
  }
  if (soap->fparsehdr != parseHeader) {
    runtimeParseHeader = soap->fparsehdr;
    soap->fparsehdr = parseHeader;
  }
}

const VQRequestHeaders* currentRequestHeaders(const struct soap* soap) {
  return current.soap == soap ? &current.headers : nullptr;
}

std::string refuseForeignRequest(const VQRequestHeaders* headers, const std::string& ip, int port) {
  if (!headers) return "the request's headers were not seen";
  // A browser that a rebound DNS name sends here still names that name.
  const std::string portText = ":" + std::to_string(port);
  bool ownHost = false;
  for (const std::string& name :
       {std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]"), ip}) {
    if (!name.empty() && sameText(headers->host, name + portText)) ownHost = true;
  }
  if (!ownHost) return "the request does not name this broker in its Host header";
  // Any page can make a browser fetch a URL: only what the person typed or
  // what this broker's own pages link to may run a method.
  if (!headers->fetchSite.empty() && headers->fetchSite != "none" &&
      headers->fetchSite != "same-origin") {
    return kOtherSite;
  }
  const std::string ownOrigin = "http://" + headers->host;
  if (!headers->origin.empty() && !sameText(headers->origin, ownOrigin)) return kOtherSite;
  if (!headers->referer.empty() && !sameText(headers->referer, ownOrigin) &&
      !sameText(headers->referer.substr(0, ownOrigin.size() + 1), ownOrigin + "/")) {
    return kOtherSite;
  }
  return std::string();
}

std::string refuseForeignRequest(const struct soap* soap) {
  uint32_t servedIp = 0;
  int servedPort = 0;
  if (servedLocalAddress(soap, &servedIp, &servedPort)) {
    in_addr v4{};
    v4.s_addr = htonl(servedIp);
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &v4, text, sizeof text);
    return refuseForeignRequest(currentRequestHeaders(soap), text, servedPort);
  }
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (!soap_valid_socket(soap->socket) ||
      ::getsockname(soap->socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return "the connection's own address is not known";
  }
  char text[INET6_ADDRSTRLEN] = "";
  int port = 0;
  std::string ip;
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    ip = std::string("[") + text + "]";
    port = ntohs(v6->sin6_port);
  }
  return refuseForeignRequest(currentRequestHeaders(soap), ip, port);
}

}  // namespace detail
}  // namespace VQ
