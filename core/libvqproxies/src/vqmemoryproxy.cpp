/*
 * Gives typed calls for two methods of the memory module, although its table lists the whole
 * interface. For a local module every row is looked up at construction, so a module lacking a
 * method that is never called here is still refused. Calls then select their functor by position
 * in the table, while a remote module is reached by method name.
 */
#include <vqproxies/vqmemoryproxy.hxx>

#include "vqtypedproxy.hxx"

#include <vqvalue/vqvalue.hxx>

#include <boost/make_shared.hpp>

#include <iterator>

namespace VQ {

namespace {

// The memory module's interface, in slot order.
const detail::VQSlotRow kMemoryRows[] = {
    {"declareEvent", {"string"}},
    {"declareEvent", {"string", "string"}},
    {"exit", {}},
    {"getBrokerName", {}},
    {"getData", {"string"}},
    {"getData", {"string", "int"}},
    {"getDataList", {"string"}},
    {"getDataListName", {}},
    {"getDataOnChange", {"string", "int"}},
    {"getDataPtr", {"string"}},
    {"getEventList", {}},
    {"getExtractorEvent", {"string"}},
    {"getListData", {"array"}},
    {"getMethodHelp", {"string"}},
    {"getMethodList", {}},
    {"getMicroEventList", {}},
    {"getModuleHelp", {}},
    {"getSubscribers", {"string"}},
    {"getType", {"string"}},
    {"getUsage", {"string"}},
    {"insertData", {"string", "int"}},
    {"insertData", {"string", "float"}},
    {"insertData", {"string", "string"}},
    {"insertData", {"string", "array"}},
    {"insertListData", {"array"}},
    {"isRunning", {"int"}},
    {"ping", {}},
    {"raiseEvent", {"string", "array"}},
    {"raiseMicroEvent", {"string", "array"}},
    {"removeData", {"string"}},
    {"removeMicroEvent", {"string"}},
    {"stop", {"int"}},
    {"subscribeToEvent", {"string", "string", "string"}},
    {"subscribeToEvent", {"string", "string", "string", "string"}},
    {"subscribeToMicroEvent", {"string", "string", "string", "string"}},
    {"unregisterModuleReference", {"string"}},
    {"unsubscribeToEvent", {"string", "string"}},
    {"unsubscribeToMicroEvent", {"string", "string"}},
    {"version", {}},
    {"wait", {"int", "int"}},
};

// Zero-based position in kMemoryRows, where each overload takes a row of its own: the two
// "declareEvent" rows are 0 and 1, and the four "insertData" rows are 20 to 23, which puts
// "raiseEvent" at 27.
const std::size_t kRaiseEventSlot = 27;
// Has to move together with the table as well; the two "subscribeToEvent" rows, 32 and 33, count
// separately before it.
const std::size_t kUnregisterModuleReferenceSlot = 35;

}  // namespace

class VQMemoryProxyImpl : public detail::VQTypedProxyState {
 public:
  explicit VQMemoryProxyImpl(boost::shared_ptr<VQBroker> broker)
      : VQTypedProxyState(std::move(broker), VQMemoryProxy::kModuleName, kMemoryRows,
                          std::size(kMemoryRows)) {}
};

VQMemoryProxy::VQMemoryProxy(boost::shared_ptr<VQBroker> broker)
    : impl(boost::make_shared<VQMemoryProxyImpl>(std::move(broker))),
      genericProxy(impl->genericProxy) {}

VQMemoryProxy::~VQMemoryProxy() = default;

// A local member must accept a string and a VQValue; one bound with other types passes
// construction and fails only here, when called.
void VQMemoryProxy::raiseEvent(const std::string& eventName, const VQValue& value) {
  impl->callVoid(kRaiseEventSlot, "raiseEvent", eventName, value);
}

void VQMemoryProxy::unregisterModuleReference(const std::string& moduleName) {
  impl->callVoid(kUnregisterModuleReferenceSlot, "unregisterModuleReference", moduleName);
}

boost::shared_ptr<VQProxy> VQMemoryProxy::getGenericProxy() const { return impl->genericProxy; }

}  // namespace VQ
