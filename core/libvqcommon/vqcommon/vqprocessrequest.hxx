#pragma once
// The pool task that serves one request of a broker's server. The accept
// loop reads the request whole before it makes the task, so the task never
// waits for a peer: it runs the broker service over the request's bytes on
// a context of its own and hands the answer back to the loop, which writes
// it. A task dropped before it runs hands back an unserved request, which
// the loop answers as one it has no room for.

#include <vqthread/vqtask.hxx>

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

struct soap;

namespace VQ {

class VQBroker;
namespace detail {
class VQServedExchange;
struct VQServingState;
// Where a task leaves the request it served.
class VQAnswerSink {
 public:
  virtual ~VQAnswerSink() = default;
  virtual void answered(const boost::shared_ptr<void>& connection,
                        const boost::shared_ptr<VQServedExchange>& exchange) = 0;
};
}  // namespace detail

class process_request : public VQTask {
 public:
  // Takes ownership of `copy`, a copy of the listening context.
  process_request(struct soap* copy, boost::shared_ptr<VQBroker> broker,
                  boost::shared_ptr<detail::VQServedExchange> exchange,
                  boost::shared_ptr<void> connection, boost::shared_ptr<detail::VQAnswerSink> sink);
  // Makes its context on the worker, as a copy of `source` (a copy of the
  // listening context that outlives the loop) for the exchange's peer: the
  // loop does not pay for it. Unserved when the copy cannot be made.
  process_request(boost::shared_ptr<struct soap> source, boost::shared_ptr<VQBroker> broker,
                  boost::shared_ptr<detail::VQServedExchange> exchange,
                  boost::shared_ptr<void> connection, boost::shared_ptr<detail::VQAnswerSink> sink);
  ~process_request() override;
  process_request(const process_request&) = delete;
  process_request& operator=(const process_request&) = delete;

  void run() override;
  // Asked to stop by the pool's shutdown: the request is served from
  // memory and ends by itself.
  void exitTask() override;
  void cancel();

 private:
  void handBack();

  struct soap* soap;
  boost::shared_ptr<struct soap> source;
  boost::shared_ptr<VQBroker> broker;
  boost::shared_ptr<detail::VQServedExchange> exchange;
  boost::shared_ptr<void> connection;
  boost::shared_ptr<detail::VQAnswerSink> sink;
  bool handedBack = false;
};

// Serves the request of `state`'s exchange on `soap` with the broker
// service, checking each POST's head before its body is read. Never
// throws; the result is what the dispatcher returned (or -1 when it threw,
// with the error's text in `failure`).
int serveConnection(struct soap* soap, detail::VQServingState& state,
                    std::string* failure = nullptr);

// "http://<ip>:<port>" and "http://localhost:<port>": the origins of the
// broker's own pages.
std::vector<std::string> ownOrigins(const std::string& ip, int port);

}  // namespace VQ
