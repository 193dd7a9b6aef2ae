// Whatever bytes a peer sends on a broker's port are served as one accepted
// connection would be: HTTP head, SOAP body, DIME framing, one request after
// another while the connection is kept alive. Serving must end, answer or
// refuse, and never crash, leak or hang.
// Input: the raw bytes the peer sends before it closes its side.

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqmodule.hxx>
#include <vqcommon/vqprocessrequest.hxx>
#include <vqsoap/vqsoap.hxx>

#include "../core/libvqcommon/src/vqservedconnections.hxx"
#include "rawtcp.hxx"

#include <boost/make_shared.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace {

class Target : public VQ::VQModule {
 public:
  explicit Target(boost::shared_ptr<VQ::VQBroker> broker) : VQModule(std::move(broker), "Target") {
    declareMethod("any", "Target", "any value back");
    bindMember(this, &Target::any);
  }
  VQ::VQValue any(const VQ::VQValue& value) { return value; }
  // "exit" would take the module out of its broker: the fuzzer keeps it.
  void exit() override {}
};

// One broker without network, so the bodies have someone to answer for;
// port 54010 so that a request naming it in its URL finds it by its port.
void makeBroker() {
  static const boost::shared_ptr<VQ::VQBroker> broker = [] {
    const boost::shared_ptr<VQ::VQBroker> made = VQ::VQBroker::createBroker(
        "fuzzBroker", "127.0.0.1", 54010, "", 0, VQ::VQBroker::kKeepAlive);
    boost::make_shared<Target>(made)->registerWithBroker();
    return made;
  }();
  (void)broker;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  makeBroker();
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
  // The peer writes everything, closes its sending side, and reads whatever
  // comes back until the server closes.
  std::thread peer([&] {
    VQ::test::sendAll(ends[1], data, size);
    ::shutdown(ends[1], SHUT_WR);
    char block[4096];
    while (::recv(ends[1], block, sizeof block, 0) > 0) {
    }
  });

  struct soap* soap = soap_new();
  soap_set_mode(soap, SOAP_IO_KEEPALIVE);
  VQ::prepareServingContext(soap);
  soap->socket_flags = MSG_NOSIGNAL;
  soap->recv_timeout = 2;
  soap->send_timeout = 2;
  soap->socket = ends[0];
  VQ::detail::VQServingState state;
  state.ownOrigins = VQ::ownOrigins("127.0.0.1", 54010);
  VQ::serveConnection(soap, state);
  VQ::detail::releaseServedCopy(soap);
  peer.join();
  ::close(ends[1]);
  return 0;
}
