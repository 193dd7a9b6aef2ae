#pragma once
// The base of every module: its name and address record, the weak link to the
// broker that hosts it, and the table of its bound methods, which it executes
// by name with value arguments. Modules publish their methods in their
// constructors (declareMethod, declareParameter, declareReturn, then
// bindMember or completeMethodSignature and bindMethod), before they are
// registered with the broker.

#include <vqcommon/vqfunctor.hxx>
#include <vqcommon/vqmethodinfo.hxx>
#include <vqcommon/vqmoduleinfo.hxx>

#include <boost/core/noncopyable.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace VQ {

class VQBroker;
class VQModuleCoreImpl;
class VQValue;

class VQModuleCore : public boost::enable_shared_from_this<VQModuleCore>,
                     private boost::noncopyable {
 public:
  // The binding class that every module's own methods are declared under.
  static constexpr const char* kClassLabel = "VQModule";

  // Needs a live broker: the module's address is the broker's.
  VQModuleCore(boost::shared_ptr<VQBroker> broker, const std::string& name);
  virtual ~VQModuleCore();

  // Runs the bound method `method` with the Array `args`; the record of the
  // method that ran, or none when the module is shutting down.
  virtual VQMethodInfoPtr execute(const std::string& method, const VQValue& args, VQValue& result);
  virtual std::string version();
  // Marks the module exiting and takes it out of its broker.
  virtual void exit();
  virtual std::string getHtmlContent();
  // Called by the broker's module factories right after registration.
  virtual void init();

  std::string getName() const;
  boost::shared_ptr<VQModuleInfo> getModuleInfo() const;
  boost::shared_ptr<VQBroker> getParentBroker() const;
  std::string getBrokerName();
  bool ping();
  VQValue getModuleHelp();
  void setModuleDescription(const std::string& description);

  bool isExiting() const;
  bool isGenericExecution() const;
  bool isShuttingDown() const;
  // Changes whenever a name may resolve to another record than before
  // (binding, exit, destruction); records once found stay alive as long as
  // the module, so a caller that holds the module may keep a resolution
  // while this value stays the same.
  std::uint64_t methodTableGeneration() const;
  void setModuleNumber(int number);
  int getModuleNumber() const;

  // The module must already be owned by a shared pointer.
  void registerWithBroker();

  // Exact lookup; none when the name is not bound.
  VQMethodInfoPtr findMethod(const std::string& name) const;
  // Lookup by name and parameter type names; raises when nothing matches.
  VQMethodInfoPtr findMethodBySignature(const std::string& name,
                                        const std::vector<std::string>& typeNames,
                                        bool lenient) const;
  // The lookup of execute: by name, else by the types of the argument elements.
  VQMethodInfoPtr getMethodInfo(const std::string& name, const VQValue& args) const;
  // By name, else by exact parameter types (the typed proxies' check).
  VQMethodInfoPtr checkSignature(const std::string& name,
                                 const std::vector<std::string>& typeNames) const;

  // Declaration and binding, for constructors of modules.
  void declareMethod(const std::string& name, const std::string& className,
                     const std::string& description);
  void declareParameter(const std::string& name, const std::string& description);
  void declareReturn(const std::string& name, const std::string& description);
  VQMethodInfo& currentMethodInfo();
  void bindMethod(boost::shared_ptr<VQFunctorBase> functor);

  // Completes the declared record's signature from `member` and binds it.
  template <class O, class M>
  void bindMember(O* object, M member) {
    completeMethodSignature(currentMethodInfo(), member);
    bindMethod(makeFunctor(object, member));
  }

  // Help texts.
  std::string getUsage(const std::string& name);
  VQValue getMethodHelp(const std::string& name);
  VQMethodInfo getMethodHelpObject(const std::string& name);
  std::vector<std::string> getMethodList();

 private:
  boost::shared_ptr<VQModuleCoreImpl> coreImpl;
};

}  // namespace VQ
