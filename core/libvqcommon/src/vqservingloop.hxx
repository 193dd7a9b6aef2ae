#pragma once
// The accept loop of a broker's server. A connection costs a socket and the
// bytes that have arrived, never a thread while its request arrives. Idle
// kept-alive connections wait in a set that a few pool workers (helpers)
// watch: the helper that finds a whole request there serves and answers it
// at once, with no hand-off. Everything else (a request still arriving,
// framing to refuse, an answer the peer does not take, uploads, time limits,
// accepting) is the loop's, on its own pool worker, which hands each whole
// request to the pool and writes the answer; when every helper is held by a
// slow request, the loop reads their connections too.

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <functional>
#include <string>

struct soap;

namespace VQ {

class VQBroker;

namespace detail {

// A head must arrive within this time of its first byte.
constexpr std::chrono::milliseconds kHeadArrivalLimit{5000};
// A body may take this long before it must keep the minimum rate.
constexpr std::chrono::milliseconds kBodyGrace{10000};
constexpr unsigned long long kMinBodyBytesPerSecond = 16 * 1024;
// An idle kept-alive connection is closed after this time without a request.
constexpr std::chrono::seconds kIdleLimit{300};
// An answer that makes no progress for this long is given up.
constexpr std::chrono::seconds kSendLimit{60};
// Descriptors left for the broker's own calls and files beyond the
// connections it holds.
constexpr int kReservedDescriptors = 64;
// Requests handed to workers and not yet answered; beyond, "server busy".
constexpr int kMaxRequestsInWork = 1024;

// A new listening context, not yet bound, with every hook its served
// copies run with.
struct soap* makeListeningContext();

// Runs the loop on `listener`'s bound socket until `keepRunning` returns
// false; checked at least every kTurnLimit.
void runServingLoop(struct soap* listener, const boost::shared_ptr<VQBroker>& broker,
                    const std::function<bool()>& keepRunning);

// Serves `input` as the bytes one peer sent on one connection, request after
// request, each on a copy of `listener` on this thread; returns what the
// server wrote back.
std::string serveConnectionBytes(struct soap* listener, const boost::shared_ptr<VQBroker>& broker,
                                 std::string input);

// How many connections a server of this process may hold at once.
int connectionLimit();

}  // namespace detail
}  // namespace VQ
