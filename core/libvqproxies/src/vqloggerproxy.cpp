/*
 * Wraps one call to the logger module. Construction builds a shared state that looks up a functor
 * for each row of the table when the module is local; a later call picks its functor by row
 * number, or goes through the generic proxy when the module is remote.
 */
#include <vqproxies/vqloggerproxy.hxx>

#include "vqtypedproxy.hxx"

#include <boost/make_shared.hpp>

#include <iterator>

namespace VQ {

namespace {

// The logger module's interface, in slot order.
const detail::VQSlotRow kLoggerRows[] = {
    {"debug", {"string", "string"}},
    {"error", {"string", "string"}},
    {"exit", {}},
    {"fatal", {"string", "string"}},
    {"getBrokerName", {}},
    {"getMethodHelp", {"string"}},
    {"getMethodList", {}},
    {"getModuleHelp", {}},
    {"getUsage", {"string"}},
    {"info", {"string", "string"}},
    {"isRunning", {"int"}},
    {"logInFile", {"string"}},
    {"logInForwarder", {"string"}},
    {"logInStd", {}},
    {"logInSys", {}},
    {"lowDebug", {"string", "string"}},
    {"lowInfo", {"string", "string"}},
    {"ping", {}},
    {"removeHandler", {"string"}},
    {"separator", {}},
    {"setFilter", {"string"}},
    {"setVerbosity", {"string"}},
    {"stop", {"int"}},
    {"version", {}},
    {"wait", {"int", "int"}},
    {"warn", {"string", "string"}},
};

// Index into kLoggerRows, counted from zero: "debug" is 0, so "error" is 1. Inserting or moving a
// row above it means changing this number too.
const std::size_t kErrorSlot = 1;

}  // namespace

class VQLoggerProxyImpl : public detail::VQTypedProxyState {
 public:
  explicit VQLoggerProxyImpl(boost::shared_ptr<VQBroker> broker)
      : VQTypedProxyState(std::move(broker), VQLoggerProxy::kModuleName, kLoggerRows,
                          std::size(kLoggerRows)) {}
};

// The second initializer reads impl, so impl has to stay declared before genericProxy in the
// class.
VQLoggerProxy::VQLoggerProxy(boost::shared_ptr<VQBroker> broker)
    : impl(boost::make_shared<VQLoggerProxyImpl>(std::move(broker))),
      genericProxy(impl->genericProxy) {}

VQLoggerProxy::~VQLoggerProxy() = default;

void VQLoggerProxy::error(const std::string& moduleName, const std::string& message) {
  impl->callVoid(kErrorSlot, "error", moduleName, message);
}

boost::shared_ptr<VQProxy> VQLoggerProxy::getGenericProxy() const { return impl->genericProxy; }

}  // namespace VQ
