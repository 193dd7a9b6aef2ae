#pragma once
// The answers the broker's server writes without a worker: refused framing,
// no room for more work, a request the dispatcher could not answer.

#include <string>

namespace VQ {
namespace detail {

inline const char kContinueAnswer[] = "HTTP/1.1 100 Continue\r\n\r\n";
// Seconds a peer told the server is busy waits before it tries again.
constexpr int kBusyRetrySeconds = 1;

// A request refused before it was served: `status` with `reason`, as a SOAP
// sender fault for a POST, as text otherwise; the connection closes after.
std::string refusalAnswer(int status, const std::string& reason, bool soap);

// 503 with a SOAP Server fault "server busy" and Retry-After.
std::string busyAnswer(bool keepAlive);

// 500 naming `reason`, as a SOAP Server fault for a SOAP request; the
// connection closes after.
std::string failureAnswer(const std::string& reason, bool soap = true);

}  // namespace detail
}  // namespace VQ
