// Whatever bytes a peer sends on a broker's port are served as one accepted
// connection would be: the framing that tells where each request ends, then
// HTTP head, SOAP body and DIME records through the dispatcher, one request
// after another while the connection is kept alive. Serving must end, answer
// or refuse, and never crash, leak or hang.
// Input: the raw bytes the peer sends before it closes its side.

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqmodule.hxx>
#include <vqcommon/vqprocessrequest.hxx>
#include <vqsoap/vqsoap.hxx>

#include "../core/libvqcommon/src/vqservingloop.hxx"

#include <boost/make_shared.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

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
const boost::shared_ptr<VQ::VQBroker>& fuzzBroker() {
  static const boost::shared_ptr<VQ::VQBroker> broker = [] {
    const boost::shared_ptr<VQ::VQBroker> made = VQ::VQBroker::createBroker(
        "fuzzBroker", "127.0.0.1", 54010, "", 0, VQ::VQBroker::kKeepAlive);
    boost::make_shared<Target>(made)->registerWithBroker();
    return made;
  }();
  return broker;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static struct soap* const listener = VQ::detail::makeListeningContext();
  VQ::detail::serveConnectionBytes(listener, fuzzBroker(),
                                   std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
