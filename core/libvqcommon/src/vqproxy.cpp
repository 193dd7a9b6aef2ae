/*
 * Routes calls on a named module either straight to the module object in this process or through
 * the broker's network module. A constructor settles the route in impl->local; localCore() later
 * turns it into a live module pointer or an empty one, and the calling methods branch on that.
 * Asynchronous calls get a task record first, then travel as a call object to the thread pool of
 * the module's broker. Broker and module are held weakly, so they are locked for use and a
 * vanished one raises an error. Resolved typed calls are kept in a small table that threads share
 * without a lock.
 */
#include <vqcommon/vqproxy.hxx>

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqmodule.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqcommon/vqpcall.hxx>
#include <vqcommon/vqtaskinfo.hxx>
#include <vqerrors/vqerror.hxx>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <array>
#include <atomic>
#include <cctype>
#include <utility>
#include <vector>

namespace VQ {

namespace {

const char kModuleName[] = "VQProxy";
const char kNoNetwork[] = "No network";
const char kVoidResult[] = "Waiting for the result of a void function";

[[noreturn]] void throwNoBroker() {
  VQ_THROW(VQBrokerImpl::kModuleName, "no broker available", "");
}

// The broker's network module, or empty.
boost::shared_ptr<VQNetwork> networkOf(const boost::shared_ptr<VQBroker>& broker) {
  return boost::dynamic_pointer_cast<VQNetwork>(broker->getModuleByName(kNetworkModuleName));
}

const char kLoopbackName[] = "localhost";

// The conventional name of the loopback interface stands for its address;
// any text that begins with a digit is taken as an address already.
std::string normaliseHost(const std::string& host) {
  if (!host.empty() && !std::isdigit(static_cast<unsigned char>(host[0])) &&
      host == kLoopbackName) {
    return kLocalHost;
  }
  return host;
}

// Brokers whose modules are always reached on the loopback address.
bool talksToLoopback(const std::string& brokerName, const std::string& moduleName) {
  return brokerName == "audioout" || (brokerName == "ZEBko" && (moduleName == "VQTextToSpeech" ||
                                                                moduleName == "VQAudioPlayer"));
}

// What one typed call signature resolved a method name to. Proxies are shared
// between threads without a lock: a writer makes `sequence` odd while it
// changes the fields, and a reader trusts what it read only when `sequence`
// was even and unchanged around its reads.
struct VQResolvedCall {
  // Starts at 0; one complete write takes it to 1 and then to 2.
  std::atomic<unsigned> sequence{0};
  // Identity of the call's types, compared as an address and not dereferenced here.
  std::atomic<const void*> signature{nullptr};
  // Null marks an entry that was never filled.
  std::atomic<const VQMethodInfo*> record{nullptr};
  std::atomic<const void*> invoker{nullptr};
  // The module's method table generation at the time of resolving; an entry with another
  // generation is passed over.
  std::atomic<std::uint64_t> generation{0};
};

// Enough for the few methods that one proxy's callers name.
constexpr std::size_t kResolvedCalls = 8;

}  // namespace

class VQProxyImpl {
 public:
  std::string endpoint;
  boost::shared_ptr<VQValue> connection;
  boost::shared_ptr<VQModuleInfo> record = boost::make_shared<VQModuleInfo>();
  // The same object as moduleCore seen as a VQModule; empty when the cast fails. Both are weak, so
  // a proxy does not keep its module alive.
  boost::weak_ptr<VQModule> module;
  boost::weak_ptr<VQModuleCore> moduleCore;
  boost::weak_ptr<VQBroker> broker;
  std::string brokerName;
  bool local = false;
  // Goes from true to false once and is not set back.
  std::atomic<bool> valid{true};
  int options = 0;
  // Typed calls of the local module, resolved; the records they point to
  // live as long as the module, which every call holds while it uses them.
  std::array<VQResolvedCall, kResolvedCalls> resolved;
  // Runs freely and may wrap around; the remainder by kResolvedCalls picks the entry.
  std::atomic<unsigned> nextResolved{0};
};

// Tries the modules of this process first, unless kThroughNetwork is set, and only then asks for
// the module's record by name and connects. It throws for a null broker or an unknown module, but
// not for a connection that fails.
VQProxy::VQProxy(boost::shared_ptr<VQBroker> broker, const std::string& moduleName, int options,
                 int timeout)
    : impl(new VQProxyImpl()) {
  impl->options = options;
  impl->broker = broker;
  if (!broker) throwNoBroker();
  VQBrokerImpl& brokerImpl = broker->getImpl();

  const bool throughNetwork = (options & kThroughNetwork) != 0;
  // Zero means found; the lookup has then filled the record too.
  if (!throughNetwork && brokerImpl.getLocalModuleInfo(moduleName, impl->record) == 0) {
    const boost::shared_ptr<VQModuleCore> core = broker->getModuleByName(moduleName);
    impl->moduleCore = core;
    impl->module = boost::dynamic_pointer_cast<VQModule>(core);
    impl->local = true;
    return;
  }
  if (brokerImpl.getModuleInfoByName(moduleName, throughNetwork, impl->record) != 0) {
    VQ_THROW(kModuleName, "constructor", "Module '" + moduleName + "' not found.");
  }
  const std::string parentIp = broker->getParentIP();
  // The parent's address replaces the one in the record, so this has to come before the endpoint
  // is built from it.
  if (!parentIp.empty()) impl->record->ip = parentIp;
  impl->endpoint = endPointUrl(impl->record->ip, impl->record->port);
  // Comes last so that loopback wins over the parent's address; record and endpoint are both
  // rewritten to stay in agreement.
  if (talksToLoopback(broker->getName(), moduleName)) {
    impl->record->ip = kLocalHost;
    impl->endpoint = endPointUrl(kLocalHost, impl->record->port);
  }
  connectThroughNetwork(broker, timeout);
}

void VQProxy::connectThroughNetwork(const boost::shared_ptr<VQBroker>& broker, int timeout) {
  // A proxy that cannot connect stays remote without a connection (or
  // without a broker name); its calls then fail in the network module.
  try {
    if (const boost::shared_ptr<VQNetwork> network = networkOf(broker)) {
      impl->connection = network->createConnection(impl->record, impl->endpoint, timeout);
    }
  } catch (const std::exception&) {
  }
  impl->local = false;
  // A separate try, so this still runs with an empty connection when the first one failed. An
  // exception at any step leaves brokerName empty.
  try {
    const boost::shared_ptr<VQProxy> networkProxy = broker->getProxy(kNetworkModuleName);
    networkProxy->callVoid<boost::shared_ptr<VQValue>, std::string, int>(
        "setEndPoint", impl->connection, impl->record->ip, impl->record->port);
    impl->brokerName = call<std::string>("getBrokerName");
  } catch (const std::exception&) {
  }
}

// Reaches a module through a given address instead of a known broker, using the reserved broker's
// network module. Unlike the other constructor it lets connection and lookup errors out to the
// caller.
VQProxy::VQProxy(const std::string& moduleName, const std::string& ip, int port, int options,
                 int timeout)
    : impl(new VQProxyImpl()) {
  impl->options = options;
  const boost::shared_ptr<VQBroker> broker = VQBrokerManager::getInstance()->getReservedBroker();
  impl->broker = broker;
  const std::string host = normaliseHost(ip);
  VQModuleInfo& record = *impl->record;
  // Until the lookup below answers, the record describes the address that was given, which is what
  // the connection is opened with.
  record.name = moduleName;
  record.ip = host;
  record.port = port;
  record.architecture = 3;
  record.processId = -1;
  record.isABroker = false;
  impl->local = false;
  impl->endpoint = endPointUrl(host, port);

  const boost::shared_ptr<VQNetwork> network = networkOf(broker);
  if (!network) VQ_THROW(kModuleName, "exploreToGetModuleByName", kNoNetwork);
  impl->connection = network->createConnection(impl->record, impl->endpoint, timeout);
  // Where the module lives: its broker's answer gives the port to call.
  network->getModuleByName(impl->connection, moduleName, impl->record);
  // A module may report the wildcard address, which says where it listens and not where to reach
  // it; the host that was asked for takes its place.
  if (record.ip == kAnyAddress) record.ip = host;
  if (ip == kLocalHost) record.ip = kLocalHost;
  impl->endpoint = endPointUrl(ip, port);
  network->setEndPoint(impl->connection, ip, record.port);
}

VQProxy::~VQProxy() = default;

// Copies the argument because the other overload moves from what it gets; the caller's value stays
// intact.
VQValue VQProxy::genericCall(const std::string& method, const VQValue& argument) {
  return genericCall(method, VQValue(argument));
}

// An array is taken as the argument list itself, and another valid value becomes a list of one. So
// 5 is sent as [5], [1, 2] is two arguments, and one array argument must be passed as [[1, 2]].
VQValue VQProxy::genericCall(const std::string& method, VQValue&& argument) {
  VQValue args;
  if (argument.getType() == VQValue::TypeArray) {
    args = std::move(argument);
  } else {
    // Makes args an empty array, so an invalid argument means a call without arguments.
    args.arraySetSize(0);
    if (argument.isValid()) args.arrayPush(std::move(argument));
  }
  return callByName(localCore(), method, args);
}

// An empty core means a remote call. For a local one, the shared pointer held by the caller keeps
// the module alive until execute() returns.
VQValue VQProxy::callByName(const boost::shared_ptr<VQModuleCore>& core, const std::string& method,
                            const VQValue& args) {
  VQValue result;
  if (core) {
    core->execute(method, args, result);
  } else {
    remoteCall(method, args, result);
  }
  return result;
}

void VQProxy::remoteCall(const std::string& method, const VQValue& args, VQValue& result) {
  const boost::shared_ptr<VQNetwork> network = networkOf(getBroker());
  if (!network) VQ_THROW(kModuleName, "CALL_METHODS", kNoNetwork);
  VQValue answer = network->callMethod(impl->connection, method, args);
  // A served synchronous call answers [0, result] (older brokers [1, result]).
  const bool wrapped = answer.getType() == VQValue::TypeArray && answer.getSize() >= 2 &&
                       (answer[0] == VQValue(0) || answer[0] == VQValue(1));
  if (wrapped) {
    result = std::move(answer[1]);
  } else {
    result = std::move(answer);
  }
}

// The network module's own proxy makes the call, and the integer it returns, the task id, becomes
// the result.
void VQProxy::remotePCall(const std::string& method, const VQValue& args, VQValue& result) {
  const boost::shared_ptr<VQProxy> networkProxy = getBroker()->getProxy(kNetworkModuleName);
  result = networkProxy->call<int, boost::shared_ptr<VQValue>, std::string, VQValue>(
      "pCallMethod", impl->connection, method, args);
}

// Returns the task id without waiting for the method. There are three routes: remote through the
// network module, by name for a generic module, or through the functor bound to the method.
int VQProxy::pCall(const std::string& method) {
  const boost::shared_ptr<VQModuleCore> core = localCore();
  if (!core) {
    VQValue result;
    remotePCall(method, VQValue(), result);
    return static_cast<int>(result);
  }
  if (core->isGenericExecution()) return pCallScript(method, VQValue());
  // Looked up before a task record is made, so an unknown method throws without leaving a task
  // behind.
  const VQMethodInfoPtr info = exactMethod(*core, method);
  const boost::shared_ptr<detail::VQTaskInfo> task = newTaskId(method);
  // The call object records the task at once, so its id is running from here.
  std::unique_ptr<detail::PCallBase> call(new detail::_pcall0(info->functor.get(), task, core));
  launchTask(task->getFullName(), std::move(call));
  return task->id;
}

// The name is not checked here, so a wrong one is not reported by this function itself.
int VQProxy::pCallScript(const std::string& method, const VQValue& args) {
  const boost::shared_ptr<detail::VQTaskInfo> task = newTaskId(method);
  std::unique_ptr<detail::PCallBase> call(
      new detail::_pcallScript(getModuleCore(), method, args, task));
  launchTask(task->getFullName(), std::move(call));
  // The record is shared with the call object, so it is still readable after the call has been
  // handed over.
  return task->id;
}

// The record comes from the module's parent broker, the same one whose pool launchTask() uses, and
// not from the broker the proxy was built with.
boost::shared_ptr<detail::VQTaskInfo> VQProxy::newTaskId(const std::string& method) {
  const boost::shared_ptr<VQModuleCore> core = getModuleCore();
  return core->getParentBroker()->newTaskRecord(core->getName(), method);
}

// Takes ownership of the call. When the pool refuses the task, the exception destroys task and
// call together, and the caller gets no id.
void VQProxy::launchTask(const std::string& taskName, std::unique_ptr<detail::PCallBase> call) {
  const boost::shared_ptr<VQBroker> broker = getModuleCore()->getParentBroker();
  const boost::shared_ptr<VQPCallTask> task = boost::make_shared<VQPCallTask>(std::move(call));
  task->setName(taskName);
  // A refused task is dropped here, which takes its id out of the monitor.
  if (!broker->enqueueTask(task)) {
    VQ_THROW(kModuleName, "launchTask",
             "the thread pool is shut down, " + taskName + " was not started");
  }
}

bool VQProxy::isLocal() const { return impl->local; }

// Only a local proxy can become invalid, when its module is gone or shutting down; a lost remote
// connection does not show here. The negative answer is remembered, so later calls skip the check.
bool VQProxy::isValid() {
  if (impl->local && impl->valid) {
    const boost::shared_ptr<VQModuleCore> core = impl->moduleCore.lock();
    if (!core || core->isShuttingDown()) impl->valid = false;
  }
  return impl->valid;
}

std::string VQProxy::getRemoteBrokerName() const { return impl->brokerName; }

// Hands out the proxy's own record, not a copy, so changes made through it are seen by the proxy.
boost::shared_ptr<VQModuleInfo> VQProxy::getModuleInfo() const { return impl->record; }

boost::shared_ptr<VQBroker> VQProxy::getBroker() const {
  boost::shared_ptr<VQBroker> broker = impl->broker.lock();
  if (!broker) throwNoBroker();
  return broker;
}

// Turns the weak pointer into a shared one; the caller has to hold the result for as long as it
// uses the module.
boost::shared_ptr<VQModuleCore> VQProxy::getModuleCore() const {
  boost::shared_ptr<VQModuleCore> core = impl->moduleCore.lock();
  if (!core) {
    VQ_THROW(kModuleName, "getModuleCore",
             "module is deleted, cannot call function of " + impl->record->name);
  }
  return core;
}

// Also throws for a living module that is not a VQModule, since the constructor's cast left the
// pointer empty.
boost::shared_ptr<VQModule> VQProxy::getModule() const {
  boost::shared_ptr<VQModule> module = impl->module.lock();
  if (!module) {
    VQ_THROW(
        kModuleName, "getModule",
        "module is deleted or is not an VQModule, cannot call function of " + impl->record->name);
  }
  return module;
}

// Empty means remote and nothing else: a local module that was deleted throws here instead of
// being sought over the network.
boost::shared_ptr<VQModuleCore> VQProxy::localCore() const {
  return impl->local ? getModuleCore() : boost::shared_ptr<VQModuleCore>();
}

VQMethodInfoPtr VQProxy::exactMethod(VQModuleCore& core, const std::string& method) const {
  VQMethodInfoPtr info = core.findMethod(method);
  if (!info) {
    VQ_THROW(kModuleName, "getMethodInfo",
             "Function " + method + " does not exist in module " + core.getName());
  }
  return info;
}

// Searches by name alone first and by signature only if that finds nothing, then checks the types
// in either case. A null returnTypeName skips the check of the return type.
VQMethodInfoPtr VQProxy::typedMethod(VQModuleCore& core, const std::string& method,
                                     const std::string* returnTypeName,
                                     const std::string* const* typeNames, std::size_t count,
                                     bool lenient) const {
  VQMethodInfoPtr info = core.findMethod(method);
  if (!info) {
    // The list of type names is built only on this slower path; the usual call allocates nothing
    // for it.
    std::vector<std::string> given;
    for (std::size_t i = 0; i < count; ++i) given.push_back(*typeNames[i]);
    info = core.findMethodBySignature(method, given, lenient);
  }
  if (returnTypeName) checkReturnType(*info, method, *returnTypeName);
  for (std::size_t i = 0; i < count; ++i) {
    // A member with fewer parameters than the call passes is named "void"
    // for the missing ones.
    const std::string& declared =
        i < info->parameters.size() ? info->parameters[i].typeName : typeCodeToName(kTypeCodeVoid);
    // Names must be equal, even after a lenient search. If a call passes types A and B to a method
    // declared with A alone, the first matches and the second is compared with the void name and
    // reported as parameter #2.
    if (declared != *typeNames[i]) {
      VQ_THROW(kModuleName, "call/pCall",
               "When trying to call module '" + core.getName() + "' function '" + method +
                   "' parameter #" + std::to_string(i + 1) + " is of type " + *typeNames[i] +
                   " instead of type " + declared);
    }
  }
  return info;
}

// Returns the remembered invoker, or null when the call has to be resolved in full. It never
// waits: an entry in doubt is skipped, which costs no more than another resolution.
const void* VQProxy::resolvedInvoker(const VQModuleCore& core, const void* signature,
                                     const std::string& method) const {
  const std::uint64_t generation = core.methodTableGeneration();
  for (const VQResolvedCall& entry : impl->resolved) {
    const unsigned before = entry.sequence.load(std::memory_order_acquire);
    // Odd means a writer is in the middle of this entry.
    if (before & 1u) continue;
    // Acquiring loads keep the second look at `sequence` after them.
    const void* entrySignature = entry.signature.load(std::memory_order_acquire);
    const VQMethodInfo* record = entry.record.load(std::memory_order_acquire);
    const void* invoker = entry.invoker.load(std::memory_order_acquire);
    const std::uint64_t entryGeneration = entry.generation.load(std::memory_order_acquire);
    // A changed number means the four values may belong to different calls, so none of them is
    // used.
    if (entry.sequence.load(std::memory_order_relaxed) != before) continue;
    // The cheap tests come first, and the null test has to precede the use of the record in the
    // next line.
    if (entrySignature != signature || entryGeneration != generation || !record) continue;
    if (record->methodName == method) return invoker;
  }
  return nullptr;
}

void VQProxy::rememberInvoker(const void* signature, std::uint64_t generation,
                              const VQMethodInfo& record, const void* invoker) const {
  // The entry of the same call when there is one, else the next in turn.
  VQResolvedCall* target = nullptr;
  for (VQResolvedCall& entry : impl->resolved) {
    const VQMethodInfo* held = entry.record.load(std::memory_order_acquire);
    // The generation is left out on purpose of the match: a call resolved again after the method
    // table changed refreshes its entry instead of taking a second one.
    if (entry.signature.load(std::memory_order_relaxed) == signature && held &&
        held->methodName == record.methodName) {
      target = &entry;
      break;
    }
  }
  if (!target) {
    // With 8 entries the tickets 0 to 7 fill them in turn, and ticket 8 gives 8 % 8 = 0 and
    // overwrites the first.
    target = &impl->resolved[impl->nextResolved.fetch_add(1, std::memory_order_relaxed) %
                             kResolvedCalls];
  }
  // Another writer on the same entry wins; this resolution is then not kept.
  unsigned sequence = target->sequence.load(std::memory_order_relaxed);
  // Claims the entry by making the number odd, for example 4 to 5. The exchange fails if another
  // thread changed it since it was read.
  if ((sequence & 1u) || !target->sequence.compare_exchange_strong(sequence, sequence + 1,
                                                                   std::memory_order_acquire)) {
    return;
  }
  // Releasing stores: a reader that sees any of them sees `sequence` odd
  // or moved on when it looks again.
  target->signature.store(signature, std::memory_order_release);
  target->record.store(&record, std::memory_order_release);
  target->invoker.store(invoker, std::memory_order_release);
  target->generation.store(generation, std::memory_order_release);
  // Even again, 4 having become 6, so readers accept the new values, while one that began at 4
  // notices the change.
  target->sequence.store(sequence + 2, std::memory_order_release);
}

// Compares the names as text, so a convertible but different type is refused.
void VQProxy::checkReturnType(const VQMethodInfo& info, const std::string& method,
                              const std::string& typeName) const {
  if (info.returnInfo.typeName != typeName) {
    VQ_THROW(kModuleName, "call",
             "wrong return type for function '" + method + "'" + " type is '" + typeName + "'" +
                 " instead of '" + info.returnInfo.typeName);
  }
}

// Reports the module by the name in the record, which needs no living module.
void VQProxy::throwMemberMismatch(const std::string& method) const {
  VQ_THROW(kModuleName, "call",
           "the bound member of function '" + method + "' of module '" + impl->record->name +
               "' does not take or return the types of this call");
}

void VQProxy::throwVoidResult(const std::string& method, const VQValue& args, const VQValue& result,
                              bool detailed) const {
  // The short form leaves out the method, arguments and result; since it throws, the text below is
  // built only for the detailed form.
  if (!detailed) VQ_THROW(kModuleName, "call", kVoidResult);
  VQ_THROW(kModuleName, "call",
           std::string(kVoidResult) + " " + method + " " + args.toString(1) + "   " +
               result.toString(1));
}

}  // namespace VQ
