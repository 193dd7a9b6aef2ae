#pragma once
// Bounds what a peer can make one gSOAP context read, installed as a plug-in
// so that every copy of a prepared context carries its own. It hooks the
// runtime's receive path:
// - every read stops at the end of the body that the head announced; bytes
//   of the next message that arrived with it wait aside until that message
//   starts, so no reader can take them for the current one;
// - on serving contexts, a request must arrive whole within the arrival limit
//   once its first byte came, a body over the size cap is answered with HTTP
//   413, and the request takes its share of the process-wide memory budget
//   before its body is read;
// - on serving contexts, faults the runtime raises itself keep the header
//   echo, and the Keep-Alive head line names no request limit.

#include <stdsoap2.h>

#include <string>

namespace VQ {
namespace detail {

void installRequestGuard(struct soap* soap, bool serving);

// True when `soap` serves requests through an installed guard.
bool isGuardedServing(struct soap* soap);

// Asks for `bytes` more of the budget for a request whose length was not
// announced; false (and a fault recorded) when the budget has no room.
bool growRequestShare(struct soap* soap, std::size_t bytes);

// Gives back the share of a request that has been answered. The share lasts
// the request's whole life: its value and answer are built from its text.
void releaseRequestShare(struct soap* soap);

// Records the sender fault that answers a request the reader refuses.
int refuseRequest(struct soap* soap, const std::string& reason);

}  // namespace detail
}  // namespace VQ
