#pragma once
// The pool task that serves one accepted connection of a broker's server:
// it owns the copied context of that connection, serves request after
// request on it while keep-alive holds, and frees the context and closes the
// socket however it ends, also when it never runs.

#include <vqthread/vqtask.hxx>

#include <boost/shared_ptr.hpp>

#include <mutex>
#include <string>
#include <vector>

struct soap;

namespace VQ {

class VQBroker;
namespace detail {
class VQServedConnections;
struct VQServingState;
}  // namespace detail

class process_request : public VQTask {
 public:
  // Takes ownership of `copy`; `connections` is the accept loop's registry.
  process_request(struct soap* copy, boost::shared_ptr<VQBroker> broker,
                  boost::shared_ptr<detail::VQServedConnections> connections);
  ~process_request() override;
  process_request(const process_request&) = delete;
  process_request& operator=(const process_request&) = delete;

  void run() override;
  // Asked to stop by the pool's shutdown.
  void exitTask() override;
  // Ends the serving by closing the connection under it: the serving thread
  // returns from its read at once and frees everything on its way out.
  void cancel();

 private:
  std::mutex mutex;  // guards `soap` between run and a destruction elsewhere
  struct soap* soap;
  boost::shared_ptr<VQBroker> broker;
  boost::shared_ptr<detail::VQServingState> state;
};

// Serves every request of one connection on `soap` with the broker service,
// checking each POST's head before its body is read. Never throws; the
// result is what the dispatcher returned (or -1 when it threw).
int serveConnection(struct soap* soap, detail::VQServingState& state);

// "http://<ip>:<port>" and "http://localhost:<port>": the origins of the
// broker's own pages.
std::vector<std::string> ownOrigins(const std::string& ip, int port);

}  // namespace VQ
