/*
 * Keeps a module's methods callable by name. A method is first described in one shared draft by
 * the declare calls; bindMethod then copies that draft with its functor into a permanent record
 * and points the name table at it. execute takes the call lock shared, finds the record through a
 * small lock-free memo or, on a miss, the locked table, and runs its functor. A generation counter
 * tells holders of a resolved method when to look it up again. The broker is held weakly, so what
 * needs it throws once it is gone.
 */
#include <vqcommon/vqmodulecore.hxx>

#include <vqcommon/vqbroker.hxx>
#include <vqerrors/logstream.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqerrors/writeline.hxx>
#include <vqthread/vqlockguard.hxx>
#include <vqthread/vqmutex.hxx>
#include <vqthread/vqmutexrw.hxx>
#include <vqvalue/vqvalue.hxx>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>

namespace VQ {

namespace {

const char kLogCategory[] = "core.common.modulecore";
const char kNoBroker[] = "Module does not have a Broker anymore.";
// declareMethod compares these exactly, case included, and throws on a match before the name
// enters the draft.
const char* const kForbiddenNames[] = {"subscribeToTask", "post", "pCall", "call"};
const char kVersion[] = "1.12.1";

// Lookups by name remember their answer in one of these places, chosen from
// the name's length and its last byte; a collision only costs a locked
// lookup.
constexpr std::size_t kRecentLookups = 32;

std::size_t recentSlotOf(const std::string& name) {
  const std::size_t size = name.size();
  // An empty name has no last byte to read, so it gets a fixed place. Otherwise "exit" gives 4 * 7
  // + 116 = 144, and 144 % 32 = 16; "init" has the same length and last byte and so shares place
  // 16.
  if (size == 0) return 0;
  return (size * 7 + static_cast<unsigned char>(name[size - 1])) % kRecentLookups;
}

// The call lock held shared for one execute. Every caller of execute holds
// the module, and with it the lock, for the whole call, so this guard needs
// no share of the lock: VQReadLockGuard's share and its calls cost more than
// the rest of a call by name.
class CallLockShare {
 public:
  // The lock is taken here and given back in the destructor, so a functor that throws still
  // releases it. Copying is disabled because a copy would unlock a second time.
  explicit CallLockShare(VQMutexRW& lock) : sharedLock(lock) { sharedLock.readLock(); }
  ~CallLockShare() { sharedLock.unlock(); }
  CallLockShare(const CallLockShare&) = delete;
  CallLockShare& operator=(const CallLockShare&) = delete;

 private:
  VQMutexRW& sharedLock;
};

// One bound record with its name beside it, so that a lookup compares the
// name without first reaching the record.
struct VQBoundRecord {
  std::string name;
  VQMethodInfoPtr record;
};

// Method names are short: comparing them in place beats a call of memcmp.
bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The signature name of an argument element, for the lookup by types.
std::string elementTypeName(const VQValue& element) {
  // Arrays and every type not listed above the default share the array name.
  switch (element.getType()) {
    case VQValue::TypeInvalid:
      return typeCodeToName(kTypeCodeUnknown);
    case VQValue::TypeBool:
      return typeCodeToName(kTypeCodeBool);
    case VQValue::TypeInt:
      return typeCodeToName(kTypeCodeInt);
    case VQValue::TypeFloat:
      return typeCodeToName(kTypeCodeFloat);
    case VQValue::TypeString:
      return typeCodeToName(kTypeCodeString);
    default:
      return typeCodeToName(kTypeCodeArray);
  }
}

std::vector<std::string> elementTypeNames(const VQValue& args) {
  std::vector<std::string> names;
  // Arguments that are not an array yield no names, just as an empty array does, so they can match
  // only a method without parameters.
  if (args.getType() != VQValue::TypeArray) return names;
  for (int i = 0; i < args.getSize(); ++i) names.push_back(elementTypeName(args[i]));
  return names;
}

bool parametersMatch(const VQMethodInfo& method, const std::vector<std::string>& typeNames,
                     bool lenient) {
  // The counts must agree exactly: a call that leaves out a trailing argument does not match.
  // After that, types are compared position by position.
  if (method.parameters.size() != typeNames.size()) return false;
  for (std::size_t i = 0; i < typeNames.size(); ++i) {
    if (!typeMatches(method.parameters[i].typeName, typeNames[i], lenient)) return false;
  }
  return true;
}

std::string joinTypeNames(const std::vector<std::string>& typeNames) {
  // This text goes into the error message of a failed signature lookup, where an empty list would
  // otherwise show as nothing between the parentheses.
  if (typeNames.empty()) return "Void";
  std::string joined;
  for (std::size_t i = 0; i < typeNames.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += typeNames[i];
  }
  return joined;
}

}  // namespace

// All state of a module core; the public object only links to it.
class VQModuleCoreImpl {
 public:
  VQModuleCoreImpl(const boost::shared_ptr<VQBroker>& broker, const std::string& name);
  ~VQModuleCoreImpl();

  boost::shared_ptr<VQBroker> getParentBroker() const;
  VQMethodInfoPtr findMethod(const std::string& name) const;
  std::string getUsage(const std::string& name) const;
  VQMethodInfo getMethodHelpObject(const std::string& name) const;
  const std::string& name() const { return moduleInfo->name; }

  std::atomic<bool> genericExecution{false};
  std::atomic<bool> exiting{false};
  std::atomic<int> moduleNumber{0};
  boost::shared_ptr<VQMutexRW> callLock = VQMutexRW::create();
  boost::shared_ptr<VQMutex> bindingLock = VQMutex::create();
  boost::shared_ptr<VQModuleInfo> moduleInfo = boost::make_shared<VQModuleInfo>();
  // Weak, so that a module does not keep its broker alive. Reach it through getParentBroker, which
  // turns an expired link into an exception.
  boost::weak_ptr<VQBroker> broker;
  // The draft that the declare calls fill and bindMethod copies. There is one per module, so one
  // method must be declared and bound before the next is begun.
  VQMethodInfo declared;
  VQValue moduleHelp;
  // Names in the order of binding, for getMethodList; the table below would give them sorted.
  std::vector<std::string> boundNames;
  // Every record ever bound, replaced ones included, so that a record found
  // once stays readable for the module's whole life without a count of its
  // own: the lookup memo and the proxies' resolved calls point into it.
  std::deque<VQBoundRecord> records;
  // The current binding of each name. The pointers lead into the deque above, whose elements stay
  // in place when more are added at its end.
  std::map<std::string, const VQBoundRecord*> methods;
  boost::shared_ptr<VQMutex> methodTableLock = VQMutex::create();
  // Written only under the method-table lock, read without it.
  mutable std::array<std::atomic<const VQBoundRecord*>, kRecentLookups> recentLookups{};
  // Bumped whenever what a name resolves to may have changed (binding, exit,
  // destruction); whoever remembers a resolution compares it.
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> shuttingDown{false};

  // The record a recent lookup of `method` found, still bound; or null.
  const VQMethodInfoPtr* recentMethod(const std::string& method) const {
    // The acquire pairs with the release store in findMethod, so a record seen here is complete.
    // The name must still be compared, since several names share a place: after a lookup of
    // "init", place 16 would otherwise answer for "exit".
    const VQBoundRecord* known =
        recentLookups[recentSlotOf(method)].load(std::memory_order_acquire);
    return known && sameName(known->name, method) ? &known->record : nullptr;
  }

  void forgetRecentLookups() {
    for (auto& slot : recentLookups) slot.store(nullptr, std::memory_order_release);
  }
};

VQModuleCoreImpl::VQModuleCoreImpl(const boost::shared_ptr<VQBroker>& owner,
                                   const std::string& moduleName)
    : broker(owner) {
  // Throws when there is no broker, so a module core cannot be built without one. The local
  // pointer also keeps the broker alive while its address and port are read.
  boost::shared_ptr<VQBroker> parent = getParentBroker();
  moduleInfo->name = moduleName;
  moduleInfo->architecture = 1;
  moduleInfo->ip = parent->getIP();
  moduleInfo->port = parent->getPort();
  moduleInfo->processId = static_cast<int>(::getpid());
  moduleInfo->isABroker = false;
  moduleInfo->keepAlive = false;
  // Element 0 is the description that setModuleDescription writes, so the array needs its size
  // before that call.
  moduleHelp.arraySetSize(2);
}

VQModuleCoreImpl::~VQModuleCoreImpl() {
  shuttingDown = true;
  {
    // The two locks are taken in the same order as in bindMethod; the opposite order could
    // deadlock. The table and the memo are emptied before the records because both point into
    // them.
    VQLockGuard tableGuard(methodTableLock);
    VQLockGuard bindingGuard(bindingLock);
    methods.clear();
    forgetRecentLookups();
    records.clear();
    generation.fetch_add(1, std::memory_order_acq_rel);
  }
  // The info object is shared with whoever called getModuleInfo, so they see the name become empty
  // too.
  moduleInfo->name.clear();
}

boost::shared_ptr<VQBroker> VQModuleCoreImpl::getParentBroker() const {
  boost::shared_ptr<VQBroker> parent = broker.lock();
  if (!parent) VQ_THROW(VQModuleCore::kClassLabel, "getParentBroker", kNoBroker);
  return parent;
}

VQMethodInfoPtr VQModuleCoreImpl::findMethod(const std::string& method) const {
  // The usual path takes no lock. A name that is not found is not remembered, so looking up an
  // unknown name takes the lock each time.
  if (const VQMethodInfoPtr* known = recentMethod(method)) return *known;
  VQLockGuard guard(methodTableLock);
  auto found = methods.find(method);
  if (found == methods.end()) return VQMethodInfoPtr();
  // Stored while the table lock is still held: otherwise a bindMethod in between could clear the
  // place and this store would put the replaced record back.
  recentLookups[recentSlotOf(method)].store(found->second, std::memory_order_release);
  return found->second->record;
}

std::string VQModuleCoreImpl::getUsage(const std::string& method) const {
  try {
    VQMethodInfoPtr record = findMethod(method);
    // An unknown method is no error here: it gives the usage text of an empty record, unlike
    // getMethodHelpObject, which throws.
    return formatUsage(record ? *record : VQMethodInfo());
  } catch (const std::exception&) {
    VQ_LOG(2, kLogCategory, "VQ::VQModuleCoreImpl::getUsage")
        << "VQModuleCore::getUsage: failed to create usage text";
    return std::string();
  }
}

VQMethodInfo VQModuleCoreImpl::getMethodHelpObject(const std::string& method) const {
  VQMethodInfoPtr record = findMethod(method);
  if (!record) {
    VQ_LOG(2, kLogCategory, "VQ::VQModuleCoreImpl::getMethodHelpObject")
        << method << " not found in " << name();
    VQ_THROW("VQModuleCore", "getMethodHelpObject",
             "Method " + name() + "::" + method + " not found");
  }
  return *record;
}

VQModuleCore::VQModuleCore(boost::shared_ptr<VQBroker> broker, const std::string& name)
    : coreImpl(boost::make_shared<VQModuleCoreImpl>(broker, name)) {
  // Every module can be told to exit by name, since this binding is made before a derived
  // constructor runs.
  declareMethod("exit", kClassLabel, "Exits and unregisters the module.");
  bindMember(this, &VQModuleCore::exit);
}

VQModuleCore::~VQModuleCore() = default;

VQMethodInfoPtr VQModuleCore::execute(const std::string& method, const VQValue& args,
                                      VQValue& result) {
  CallLockShare guard(*coreImpl->callLock);
  // A null return means that nothing ran and that the result was left as it was, so callers must
  // check for it.
  if (coreImpl->shuttingDown) {
    // The warning has no line end of its own.
    writeText("WARNING: Attempt to run a new task while shutting down. Task will not be executed.");
    return VQMethodInfoPtr();
  }
  const VQMethodInfoPtr* known = coreImpl->recentMethod(method);
  // A memo hit skips the table lock. On a miss getMethodInfo either returns a record or throws,
  // which is why the record is used below without a null check. The copied pointer keeps the
  // record alive during the call.
  VQMethodInfoPtr record = known ? *known : getMethodInfo(method, args);
  if (record->functor) record->functor->call(args, result);
  return record;
}

std::string VQModuleCore::version() { return kVersion; }

void VQModuleCore::exit() {
  // The flag and the generation change before the broker is asked, so they hold even when the
  // broker is gone and getParentBroker throws.
  coreImpl->exiting = true;
  coreImpl->generation.fetch_add(1, std::memory_order_acq_rel);
  getParentBroker()->unregisterModule(*coreImpl->moduleInfo);
}

std::string VQModuleCore::getHtmlContent() { return std::string(); }

void VQModuleCore::init() {}

std::string VQModuleCore::getName() const { return coreImpl->name(); }

boost::shared_ptr<VQModuleInfo> VQModuleCore::getModuleInfo() const { return coreImpl->moduleInfo; }

boost::shared_ptr<VQBroker> VQModuleCore::getParentBroker() const {
  return coreImpl->getParentBroker();
}

std::string VQModuleCore::getBrokerName() { return getParentBroker()->getName(); }

bool VQModuleCore::ping() { return true; }

VQValue VQModuleCore::getModuleHelp() { return coreImpl->moduleHelp; }

void VQModuleCore::setModuleDescription(const std::string& description) {
  coreImpl->moduleHelp[0] = VQValue(description);
}

bool VQModuleCore::isExiting() const { return coreImpl->exiting; }
bool VQModuleCore::isGenericExecution() const { return coreImpl->genericExecution; }
bool VQModuleCore::isShuttingDown() const { return coreImpl->shuttingDown; }
std::uint64_t VQModuleCore::methodTableGeneration() const {
  return coreImpl->generation.load(std::memory_order_acquire);
}
void VQModuleCore::setModuleNumber(int number) { coreImpl->moduleNumber = number; }
int VQModuleCore::getModuleNumber() const { return coreImpl->moduleNumber; }

// shared_from_this needs a shared pointer that already owns the module, so this cannot be called
// from a constructor.
void VQModuleCore::registerWithBroker() { getParentBroker()->registerModule(shared_from_this()); }

VQMethodInfoPtr VQModuleCore::findMethod(const std::string& name) const {
  return coreImpl->findMethod(name);
}

VQMethodInfoPtr VQModuleCore::findMethodBySignature(const std::string& name,
                                                    const std::vector<std::string>& typeNames,
                                                    bool lenient) const {
  // Tells the two failures apart: a known name with the wrong parameters, or a name that is not
  // bound at all.
  bool seen = false;
  {
    VQLockGuard guard(coreImpl->methodTableLock);
    for (const auto& entry : coreImpl->methods) {
      const VQMethodInfo& method = *entry.second->record;
      if (method.methodName != name) continue;
      seen = true;
      if (parametersMatch(method, typeNames, lenient)) return entry.second->record;
    }
  }
  if (seen) {
    VQ_THROW(getName(), name,
             "Function exists but parameters were wrong.  You tried: " + name + "(" +
                 joinTypeNames(typeNames) + ")\n");
  }
  VQ_THROW(getName(), name, "Function " + name + " does not exist in module " + getName());
}

VQMethodInfoPtr VQModuleCore::getMethodInfo(const std::string& name, const VQValue& args) const {
  // A bound name is enough: the argument types are not compared then. They count only in the
  // fallback, which also supplies the exception for an unknown name.
  VQMethodInfoPtr record = findMethod(name);
  if (record) return record;
  return findMethodBySignature(name, elementTypeNames(args), true);
}

VQMethodInfoPtr VQModuleCore::checkSignature(const std::string& name,
                                             const std::vector<std::string>& typeNames) const {
  VQMethodInfoPtr record = findMethod(name);
  if (record) return record;
  // Differs from getMethodInfo in that the fallback compares the types strictly, not leniently.
  return findMethodBySignature(name, typeNames, false);
}

void VQModuleCore::declareMethod(const std::string& name, const std::string& className,
                                 const std::string& description) {
  // Whatever was left in the draft is dropped first, so after a forbidden name the draft is blank
  // rather than a mix of two methods.
  coreImpl->declared = VQMethodInfo();
  for (const char* forbidden : kForbiddenNames) {
    if (name == forbidden)
      VQ_THROW(getName(), name,
               "Cannot bind this method because the name is forbidden. Forbidden names include "
               "subscribeToTask, post, pCall and call");
  }
  coreImpl->declared.methodName = name;
  coreImpl->declared.description = description;
  coreImpl->declared.className = className;
}

void VQModuleCore::declareParameter(const std::string& name, const std::string& description) {
  // The order of these calls is the order of the arguments, since signatures are compared by
  // position. The type name stays empty at this point.
  coreImpl->declared.parameters.push_back(VQParameterInfo{name, description, std::string()});
}

void VQModuleCore::declareReturn(const std::string& name, const std::string& description) {
  coreImpl->declared.returnInfo.name = name;
  coreImpl->declared.returnInfo.description = description;
}

VQMethodInfo& VQModuleCore::currentMethodInfo() { return coreImpl->declared; }

void VQModuleCore::bindMethod(boost::shared_ptr<VQFunctorBase> functor) {
  VQLockGuard tableGuard(coreImpl->methodTableLock);
  VQLockGuard bindingGuard(coreImpl->bindingLock);
  VQMethodInfo& declared = coreImpl->declared;
  coreImpl->boundNames.push_back(declared.methodName);
  // The record is a copy, so later changes to the draft do not reach it. Its functor is set before
  // the table or the memo can lead anyone to it.
  boost::shared_ptr<VQMethodInfo> record = boost::make_shared<VQMethodInfo>(declared);
  record->functor = std::move(functor);
  coreImpl->records.push_back(VQBoundRecord{declared.methodName, record});
  // Binding a name again redirects it to the new record, while the old one stays in the deque for
  // those who still point at it.
  coreImpl->methods[declared.methodName] = &coreImpl->records.back();
  // Without this the memo would go on answering with the replaced record. The place may hold
  // another name that shares it, which then merely costs that name one locked lookup.
  coreImpl->recentLookups[recentSlotOf(declared.methodName)].store(nullptr,
                                                                   std::memory_order_release);
  // Raised last, so that whoever reads the new number also finds the new binding.
  coreImpl->generation.fetch_add(1, std::memory_order_acq_rel);
  // The name, description and return info stay in the draft until the next declareMethod.
  declared.parameters.clear();
  declared.examples.clear();
}

std::string VQModuleCore::getUsage(const std::string& name) { return coreImpl->getUsage(name); }

VQValue VQModuleCore::getMethodHelp(const std::string& name) {
  VQMethodInfoPtr record = findMethod(name);
  if (!record) VQ_THROW(getName(), "getMethodHelp", "ERROR: unknown method: '" + name + "'");
  return formatMethodHelp(*record);
}

VQMethodInfo VQModuleCore::getMethodHelpObject(const std::string& name) {
  return coreImpl->getMethodHelpObject(name);
}

std::vector<std::string> VQModuleCore::getMethodList() {
  std::vector<std::string> names;
  for (const std::string& name : coreImpl->boundNames) {
    if (!isHiddenModule(name)) names.push_back(name);
  }
  return names;
}

}  // namespace VQ
