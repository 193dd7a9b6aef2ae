/*
 * Serves one SOAP connection as a task that owns the connection's context. The constructor
 * registers the socket, run() serves and then frees the context, and the destructor frees it for a
 * task that never ran. In both places the registry entry goes before the context, and the mutex
 * guards the soap pointer, which is null once the context is freed.
 */
#include <vqcommon/vqprocessrequest.hxx>

#include "vqservedconnections.hxx"

#include <vqcommon/vqbroker.hxx>

#include <stdsoap2.h>

#include <cstring>

namespace VQ {

namespace {

const char kTaskName[] = "soap_serve";
const int kReceiveTimeout = 300;  // seconds
const int kSendTimeout = 60;      // seconds

}  // namespace

process_request::process_request(struct soap* copy, boost::shared_ptr<VQBroker> broker,
                                 boost::shared_ptr<detail::VQServedConnections> connections)
    : soap(copy), broker(std::move(broker)), state(new detail::VQServingState()) {
  setName(kTaskName);
  state->connections = std::move(connections);
  if (state->connections && soap) state->entry = state->connections->add(soap->socket);
  // The parameter was moved from in the initialiser list, so the member is tested and used here.
  if (this->broker) state->ownOrigins = ownOrigins(this->broker->getIP(), this->broker->getPort());
}

process_request::~process_request() {
  cancel();
  // Null after a completed run(), which has then already freed the context.
  struct soap* unserved = nullptr;
  {
    std::lock_guard<std::mutex> guard(mutex);
    std::swap(unserved, soap);
  }
  // A task that was refused or dropped before it ran still owns its
  // connection: it is closed and its context freed here.
  if (state->connections && state->entry) state->connections->remove(state->entry);
  detail::releaseServedCopy(unserved);
}

void process_request::run() {
  struct soap* serving = nullptr;
  {
    std::lock_guard<std::mutex> guard(mutex);
    serving = soap;
  }
  if (!serving) return;
  std::memset(serving->buf, 0, sizeof serving->buf);
  serving->recv_timeout = kReceiveTimeout;
  serving->send_timeout = kSendTimeout;
  serveConnection(serving, *state);
  // The registry lets go of the socket before it is closed.
  if (state->connections && state->entry) state->connections->remove(state->entry);
  {
    std::lock_guard<std::mutex> guard(mutex);
    soap = nullptr;
  }
  detail::releaseServedCopy(serving);
}

void process_request::exitTask() { cancel(); }

// Acts on the socket only, through the registry; freeing the context stays with run() or the
// destructor.
void process_request::cancel() {
  if (state->connections && state->entry) state->connections->close(state->entry);
}

// Port 9559 gives the suffix ":9559" on both origins.
std::vector<std::string> ownOrigins(const std::string& ip, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return {"http://" + ip + suffix, "http://localhost" + suffix};
}

}  // namespace VQ
