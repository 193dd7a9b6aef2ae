#pragma once
// The broker's typed handle on the control software's memory module
// "VQMemory": it raises the events of child brokers coming and going and
// tells the memory module of module references that went away. On a memory
// module of the same broker the calls run the bound members directly; on a
// remote one they travel through the generic proxy.

#include <boost/shared_ptr.hpp>

#include <string>

namespace VQ {

class VQBroker;
class VQMemoryProxyImpl;
class VQProxy;
class VQValue;

class VQMemoryProxy {
 public:
  // The name the memory module is registered under.
  static constexpr const char* kModuleName = "VQMemory";

  // Raises the generic proxy's "Module 'VQMemory' not found." error when no
  // broker knows the module, and the lookup error of the first method a local
  // module does not bind.
  explicit VQMemoryProxy(boost::shared_ptr<VQBroker> broker);
  ~VQMemoryProxy();
  VQMemoryProxy(const VQMemoryProxy&) = delete;
  VQMemoryProxy& operator=(const VQMemoryProxy&) = delete;

  void raiseEvent(const std::string& eventName, const VQValue& value);
  void unregisterModuleReference(const std::string& moduleName);

  boost::shared_ptr<VQProxy> getGenericProxy() const;

 private:
  boost::shared_ptr<VQMemoryProxyImpl> impl;
  boost::shared_ptr<VQProxy> genericProxy;
};

typedef boost::shared_ptr<VQMemoryProxy> VQMemoryProxyPtr;

}  // namespace VQ
