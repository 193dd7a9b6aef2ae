#pragma once
// How long the middleware waits, each length named once. Peers and hosts
// rely on these figures (a child is dropped, a host's call returns, a served
// connection ends after them), so every wait in one of these roles uses the
// name here rather than a figure of its own. gSOAP counts its time-outs in a
// plain int, seconds when positive and microseconds when negative:
// runtimeTimeout gives that form where a context's field is set.

#include <chrono>
#include <climits>

namespace VQ {

// Each connect, send and receive of the network module's own client
// contexts and of every connection it makes (to the parent, to children, to
// a module's broker), and of the proxies the broker makes for itself.
inline constexpr std::chrono::seconds kClientTimeout{10};

// A served connection waits this long for the next request, and for room to
// send an answer.
inline constexpr std::chrono::seconds kServedReceiveTimeout{300};
inline constexpr std::chrono::seconds kServedSendTimeout{60};
// The listening context: receive and send without a practical limit (each
// served copy lowers them), and an accept that wakes the loop once a second.
inline constexpr std::chrono::seconds kListeningTimeout{72000000};
inline constexpr std::chrono::seconds kAcceptTimeout{1};
// After the accept loop was started, before the broker goes on (registers
// with its parent, says it listens).
inline constexpr std::chrono::milliseconds kListeningPause{400};

// A child beats this long after each beat ended.
inline constexpr std::chrono::milliseconds kHeartBeatPeriod{1000};
// A parent checks its children first this long after its first child came,
// then once each period.
inline constexpr std::chrono::milliseconds kHeartBeatFirstCheck{4000};
inline constexpr std::chrono::milliseconds kHeartBeatCheckPeriod{1000};
// A child silent for longer than this misses the check.
inline constexpr std::chrono::seconds kHeartBeatSilence{10};

// What one camera member of the host's interface may cost the host's thread,
// all its remote calls together.
inline constexpr std::chrono::seconds kCameraMemberBudget{10};

// `timeout` in gSOAP's form: whole seconds when it is a whole number of them
// or too long for microseconds in an int (rounded up), else negative
// microseconds; 0 and less give 0, the runtime's "no time-out".
constexpr int runtimeTimeout(std::chrono::microseconds timeout) {
  const long long micro = timeout.count();
  if (micro <= 0) return 0;
  if (micro % 1000000 == 0 || micro > INT_MAX) {
    const long long seconds = (micro + 999999) / 1000000;
    return seconds > INT_MAX ? INT_MAX : static_cast<int>(seconds);
  }
  return -static_cast<int>(micro);
}

// The duration of a time-out given in gSOAP's form.
constexpr std::chrono::microseconds fromRuntimeTimeout(int timeout) {
  return timeout > 0 ? std::chrono::microseconds(std::chrono::seconds(timeout))
                     : std::chrono::microseconds(-static_cast<long long>(timeout));
}

}  // namespace VQ
