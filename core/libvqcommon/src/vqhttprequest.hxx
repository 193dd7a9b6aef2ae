#pragma once
// What the broker's HTTP callbacks need to know of a request beyond what the
// SOAP runtime keeps: the headers that tell where a request came from, and
// whether it announced a body. Captured while the runtime parses the request,
// on the thread that serves it, and gone when the parse ends.

#include <string>

struct soap;

namespace VQ {
namespace detail {

struct VQRequestHeaders {
  std::string host;
  std::string origin;
  std::string referer;
  std::string fetchSite;  // Sec-Fetch-Site
  bool hasContentLength = false;
  bool chunked = false;
};

// Installs the parse hooks on `soap`.
void installRequestHooks(struct soap* soap);

// The headers of the request that `soap` is parsing now, or null when the
// hooks did not see it.
const VQRequestHeaders* currentRequestHeaders(const struct soap* soap);

// Empty when a person on this machine asked for the request on the broker at
// `ip`:`port`, else why it is refused.
std::string refuseForeignRequest(const VQRequestHeaders* headers, const std::string& ip, int port);

// The same for the request that `soap` serves now, on the address and port
// at which its connection was accepted: the one gate of method calls and of
// every file request.
std::string refuseForeignRequest(const struct soap* soap);

}  // namespace detail
}  // namespace VQ
