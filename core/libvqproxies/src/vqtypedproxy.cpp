/*
 * Prepares the state that typed proxies call through, resolving a local module's methods once so
 * that later calls need no lookup by name.
 */
#include "vqtypedproxy.hxx"

#include <vqcommon/vqmodule.hxx>

#include <boost/make_shared.hpp>

namespace VQ {
namespace detail {

const char kInvalidUnderlyingModule[] = "The underlying module is invalid.";

VQTypedProxyState::VQTypedProxyState(boost::shared_ptr<VQBroker> broker, const std::string& name,
                                     const VQSlotRow* rows, std::size_t count)
    : genericProxy(boost::make_shared<VQProxy>(std::move(broker), name, 0, 0)), moduleName(name) {
  // Slots stay empty for a remote module; callVoid tests isLocal before it indexes them.
  if (!genericProxy->isLocal()) return;
  const boost::shared_ptr<VQModule> module = genericProxy->getModule();
  slots.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Appending in row order makes slot i answer row i, which the callers' slot constants rely on.
    slots.push_back(module->checkSignature(rows[i].method, rows[i].parameterTypes)->functor);
  }
}

void VQTypedProxyState::throwSlotMismatch(const char* method) const {
  VQ_THROW(
      moduleName, method,
      std::string("the bound member of '") + method + "' does not take the types of this call");
}

}  // namespace detail
}  // namespace VQ
