#pragma once
// The lifetime of one call's data in a client context of the broker protocol,
// and the texts that every client call of the network module shares.

#include <vqcommon/vqconnection.hxx>
#include <vqsoap/vqsoap.hxx>

#include <stdsoap2.h>

#include <chrono>
#include <exception>

namespace VQ {
namespace detail {

// The SOAP action of every operation of the broker service.
constexpr char kNoAction[] = "";
// The error of a query made on a connection that is not one.
constexpr char kNotInitialized[] = "connection not initialized";

// Empties the context's list of outgoing attachments and keeps its output
// form (DIME or not): a list left by a message that never went out would
// otherwise point into memory released with that message's data.
inline void emptyOutgoingAttachments(struct soap* soap) {
  // Both runtime calls empty the list; each keeps one of the two forms.
  if (soap->omode & SOAP_ENC_DIME) {
    soap_set_dime(soap);
  } else {
    soap_clr_dime(soap);
  }
}

// Whether a call that took `elapsed` ran into the receive time-out of `soap`
// (seconds when positive, microseconds when negative, none when 0).
inline bool timedOut(const struct soap* soap, std::chrono::steady_clock::duration elapsed) {
  const int own = soap->recv_timeout;
  if (own == 0) return false;
  const std::chrono::microseconds limit =
      own > 0 ? std::chrono::microseconds(static_cast<long long>(own) * 1000000)
              : std::chrono::microseconds(-static_cast<long long>(own));
  // A close between requests comes at once; a time-out only near the limit.
  return elapsed >= limit * 9 / 10;
}

// Makes `call` (one SOAP call on `soap`) once more when it went out on a
// kept-alive connection that the server had closed before any byte of the
// answer came, as HTTP clients do: a server closes an idle connection only
// between requests, so the first one was never taken.
// The runtime reports a receive that timed out as the same end of stream,
// and a call that abortCallsTo ended looks alike too: neither is tried again.
template <class Call>
auto retriedOnClosedConnection(struct soap* soap, Call call) -> decltype(call()) {
  const bool reused = soap_valid_socket(soap->socket);
  takeAbortedCall(soap);  // a mark left from an earlier call is not this one's
  const auto started = std::chrono::steady_clock::now();
  auto result = call();
  if (reused && closedBeforeAnswer(soap) && !takeAbortedCall(soap) &&
      !timedOut(soap, std::chrono::steady_clock::now() - started) &&
      VQCallDeadline::current() > std::chrono::steady_clock::now()) {
    soap_force_closesock(soap);
    soap->error = SOAP_OK;
    result = call();
  }
  return result;
}

// Held over one call on a context: releases what the call allocated (the
// request's copies, the answer, the attachments) when it ends, however it
// ends. A call that ends by an exception may have left the answer half read,
// so its socket is closed too and the next call starts on a fresh one.
class CallData {
 public:
  explicit CallData(struct soap* soap) : context(soap), exceptions(std::uncaught_exceptions()) {}
  ~CallData() {
    if (std::uncaught_exceptions() > exceptions) soap_force_closesock(context);
    soap_destroy(context);
    soap_end(context);
    emptyOutgoingAttachments(context);
  }
  CallData(const CallData&) = delete;
  CallData& operator=(const CallData&) = delete;

  struct soap* soap() const {
    return context;
  }

 private:
  struct soap* context;
  int exceptions;
};

}  // namespace detail
}  // namespace VQ
