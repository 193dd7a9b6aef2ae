#pragma once
// The handle through which code calls one module's bound methods by name:
// generically with value arguments, or through the typed templates call,
// callVoid and pCall. Whether the module is registered in the proxy's own
// broker (local) is decided once, at construction. Typed calls of a local
// module run the bound member itself, after checking the declared types
// against the template's; every other call travels as values.

#include <vqcommon/vqfunctor.hxx>
#include <vqcommon/vqmethodinfo.hxx>
#include <vqcommon/vqmodulecore.hxx>
#include <vqcommon/vqmoduleinfo.hxx>
#include <vqvalue/vqvalue.hxx>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace VQ {

class VQBroker;
class VQModule;
class VQProxyImpl;
namespace detail {
class PCallBase;
struct VQTaskInfo;
}  // namespace detail

class VQProxy : public boost::enable_shared_from_this<VQProxy> {
 public:
  // Only option 4 acts: the module is asked of the broker-wide search and
  // called through the network even when it is registered in `broker`.
  static constexpr int kThroughNetwork = 4;

  // Raises "Module '<name>' not found." when no broker knows the module.
  VQProxy(boost::shared_ptr<VQBroker> broker, const std::string& moduleName, int options = 0,
          int timeout = 0);
  // A proxy on the module `moduleName` of the broker at (ip, port), made on
  // the process's reserved broker: that broker is asked where the module
  // lives, and every later call goes to `ip` at the module's port. The
  // question's failure reaches the caller.
  VQProxy(const std::string& moduleName, const std::string& ip, int port, int options, int timeout);
  virtual ~VQProxy();
  VQProxy(const VQProxy&) = delete;
  VQProxy& operator=(const VQProxy&) = delete;

  // A single non-Array argument travels as a one-element Array, Invalid as an
  // empty Array.
  VQValue genericCall(const std::string& method, const VQValue& argument);
  // The same, moving the argument into the list instead of copying it.
  VQValue genericCall(const std::string& method, VQValue&& argument);
  // Runs a method without parameters on the broker's pool; its task id.
  int pCall(const std::string& method);
  // Runs a method by name with value arguments on the broker's pool.
  int pCallScript(const std::string& method, const VQValue& args);

  // Typed calls (at most three parameters). A local module's bound member is
  // called directly; its declared result and parameter types must be R and P.
  template <class R, class... P>
  R call(const std::string& method, const P&... args);
  template <class... P>
  void callVoid(const std::string& method, const P&... args);

  // The two steps of every local asynchronous call.
  boost::shared_ptr<detail::VQTaskInfo> newTaskId(const std::string& method);
  // Raises when the broker's pool refuses the task (it is shut down).
  void launchTask(const std::string& taskName, std::unique_ptr<detail::PCallBase> call);

  bool isLocal() const;
  // False for good once a local module is gone or shutting down.
  bool isValid();
  std::string getRemoteBrokerName() const;
  boost::shared_ptr<VQModuleInfo> getModuleInfo() const;

  boost::shared_ptr<VQBroker> getBroker() const;
  boost::shared_ptr<VQModuleCore> getModuleCore() const;
  boost::shared_ptr<VQModule> getModule() const;

 private:
  // What an earlier typed call of the same signature (`signature`) resolved
  // `method` to on `core`, while its method table has not changed since:
  // the invoker, or null.
  const void* resolvedInvoker(const VQModuleCore& core, const void* signature,
                              const std::string& method) const;
  // Keeps the invoker that `record` gave a typed call, found while the
  // table's generation was `generation`.
  void rememberInvoker(const void* signature, std::uint64_t generation, const VQMethodInfo& record,
                       const void* invoker) const;
  // The local module core, or empty for a remote proxy.
  boost::shared_ptr<VQModuleCore> localCore() const;
  // The record the direct route calls: its result type checked first when
  // `returnTypeName` is given (call, not callVoid), then its parameter types.
  VQMethodInfoPtr typedMethod(VQModuleCore& core, const std::string& method,
                              const std::string* returnTypeName,
                              const std::string* const* typeNames, std::size_t count,
                              bool lenient) const;
  // The method of exactly that name; raises "Function ... does not exist".
  VQMethodInfoPtr exactMethod(VQModuleCore& core, const std::string& method) const;
  void checkReturnType(const VQMethodInfo& info, const std::string& method,
                       const std::string& typeName) const;
  // Raised when the bound member's C++ types differ from the call's.
  [[noreturn]] void throwMemberMismatch(const std::string& method) const;
  // Raised by a remote call whose answer is Invalid.
  [[noreturn]] void throwVoidResult(const std::string& method, const VQValue& args,
                                    const VQValue& result, bool detailed) const;
  // The generic local route or the remote route, by name with values.
  VQValue callByName(const boost::shared_ptr<VQModuleCore>& core, const std::string& method,
                     const VQValue& args);
  // Remote synchronous call: the answer unwrapped from the served [0, result].
  void remoteCall(const std::string& method, const VQValue& args, VQValue& result);
  // Remote asynchronous call: `result` becomes the remote task id as an Int.
  void remotePCall(const std::string& method, const VQValue& args, VQValue& result);
  // The remote half of a construction on a broker: the connection through
  // the broker's network module, then the name of the module's broker.
  void connectThroughNetwork(const boost::shared_ptr<VQBroker>& broker, int timeout);

  std::unique_ptr<VQProxyImpl> impl;
};

typedef boost::shared_ptr<VQProxy> VQProxyPtr;

namespace detail {

// One address per typed call signature: the key under which a proxy keeps
// what it resolved for it. Calls with and without a result are told apart.
template <class... T>
struct VQCallSignature {
  static const char key;
};
template <class... T>
const char VQCallSignature<T...>::key = 0;
struct VQResultDiscarded;

// The argument list a call sends as values: Invalid without parameters.
inline VQValue argumentList() { return VQValue(); }
template <class... P>
VQValue argumentList(const P&... args) {
  VQValue list;
  list.arraySetSize(static_cast<int>(sizeof...(P)));
  int i = 0;
  ((list[i++] = convertToVQValue(args)), ...);
  return list;
}

// A result read through the value's own typed accessors.
template <class R>
R readValueAs(const VQValue& value) {
  if constexpr (std::is_same<R, int>::value || std::is_same<R, bool>::value ||
                std::is_same<R, std::string>::value || std::is_same<R, VQValue>::value) {
    return static_cast<R>(value);
  } else {
    return convertFromVQValue<R>(value);
  }
}

}  // namespace detail

template <class R, class... P>
R VQProxy::call(const std::string& method, const P&... args) {
  static_assert(sizeof...(P) <= 3, "bound methods take at most three parameters");
  const boost::shared_ptr<VQModuleCore> core = localCore();
  if (core && !core->isGenericExecution()) {
    typedef detail::VQTypedInvoker<std::decay_t<R>, std::decay_t<P>...> Invoker;
    const void* const signature = &detail::VQCallSignature<R, P...>::key;
    if (const void* known = resolvedInvoker(*core, signature, method)) {
      return static_cast<const Invoker*>(known)->invoke(args...);
    }
    const std::uint64_t generation = core->methodTableGeneration();
    const std::string* names[] = {&typeNameOf<P>()..., nullptr};
    const VQMethodInfoPtr info =
        typedMethod(*core, method, &typeNameOf<R>(), names, sizeof...(P), sizeof...(P) == 0);
    const Invoker* invoker = detail::typedInvoker<R, P...>(info->functor.get());
    if (!invoker) throwMemberMismatch(method);
    rememberInvoker(signature, generation, *info, invoker);
    return invoker->invoke(args...);
  }
  const VQValue list = detail::argumentList(args...);
  VQValue result = callByName(core, method, list);
  if (!core && !result.isValid()) throwVoidResult(method, list, result, sizeof...(P) == 1);
  // A value result is handed over, not copied: it may be an image. Each of
  // the two reads below would only copy it.
  if constexpr (std::is_same<std::decay_t<R>, VQValue>::value) {
    return result;
  } else {
    if (core && sizeof...(P) > 1) return detail::readValueAs<std::decay_t<R>>(result);
    return detail::convertFromVQValue<R>(result);
  }
}

template <class... P>
void VQProxy::callVoid(const std::string& method, const P&... args) {
  static_assert(sizeof...(P) <= 3, "bound methods take at most three parameters");
  const boost::shared_ptr<VQModuleCore> core = localCore();
  if (core && !core->isGenericExecution()) {
    typedef detail::VQInvoker<std::decay_t<P>...> Invoker;
    const void* const signature = &detail::VQCallSignature<detail::VQResultDiscarded, P...>::key;
    if (const void* known = resolvedInvoker(*core, signature, method)) {
      static_cast<const Invoker*>(known)->invokeDiscardingResult(args...);
      return;
    }
    const std::uint64_t generation = core->methodTableGeneration();
    const std::string* names[] = {&typeNameOf<P>()..., nullptr};
    const VQMethodInfoPtr info =
        sizeof...(P) == 0 ? exactMethod(*core, method)
                          : typedMethod(*core, method, nullptr, names, sizeof...(P), false);
    const Invoker* invoker = detail::discardingInvoker<P...>(info->functor.get());
    if (!invoker) throwMemberMismatch(method);
    rememberInvoker(signature, generation, *info, invoker);
    invoker->invokeDiscardingResult(args...);
    return;
  }
  callByName(core, method, detail::argumentList(args...));
}

}  // namespace VQ
