#pragma once
// What the memory and logger proxies share: the generic proxy they wrap, the
// functors of a local module looked up once by the rows of their interface,
// and the one call path that runs a slot directly or sends the call away.

#include <vqcommon/vqfunctor.hxx>
#include <vqcommon/vqproxy.hxx>
#include <vqerrors/vqerror.hxx>

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace VQ {

class VQBroker;

namespace detail {

// One method of a typed proxy's interface: its name and, for a module that
// binds it under another name's signature only, its parameter type names.
struct VQSlotRow {
  const char* method;
  std::vector<std::string> parameterTypes;
};

extern const char kInvalidUnderlyingModule[];  // "The underlying module is invalid."

class VQTypedProxyState {
 public:
  // Makes the generic proxy on `moduleName` (options 0, time-out 0) and, when
  // the module is local, fills one slot per row; the first row the module
  // cannot answer raises its lookup error.
  VQTypedProxyState(boost::shared_ptr<VQBroker> broker, const std::string& moduleName,
                    const VQSlotRow* rows, std::size_t count);
  VQTypedProxyState(const VQTypedProxyState&) = delete;
  VQTypedProxyState& operator=(const VQTypedProxyState&) = delete;

  // A local module's slot runs its member with the arguments as they are; a
  // remote module gets the typed call without result.
  template <class... P>
  void callVoid(std::size_t slot, const char* method, const P&... args) {
    if (!genericProxy->isLocal()) {
      genericProxy->callVoid(method, args...);
      return;
    }
    if (!genericProxy->isValid()) VQ_THROW(moduleName, method, kInvalidUnderlyingModule);
    const auto* invoker = discardingInvoker<P...>(slots[slot].get());
    if (!invoker) throwSlotMismatch(method);
    invoker->invokeDiscardingResult(args...);
  }

  const boost::shared_ptr<VQProxy> genericProxy;
  const std::string moduleName;
  // Empty for a remote module; never refreshed.
  std::vector<boost::shared_ptr<VQFunctorBase>> slots;

 private:
  [[noreturn]] void throwSlotMismatch(const char* method) const;
};

}  // namespace detail
}  // namespace VQ
