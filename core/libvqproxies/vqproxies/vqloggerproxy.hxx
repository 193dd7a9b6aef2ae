#pragma once
// The broker's typed handle on the control software's logger module
// "VQLogger", to which a posted call that fails reports its error. On a
// logger of the same broker the call runs the bound member directly; on a
// remote one it travels through the generic proxy.

#include <boost/shared_ptr.hpp>

#include <string>

namespace VQ {

class VQBroker;
class VQLoggerProxyImpl;
class VQProxy;

class VQLoggerProxy {
 public:
  // The name the logger module is registered under.
  static constexpr const char* kModuleName = "VQLogger";

  // Raises the generic proxy's "Module 'VQLogger' not found." error when no
  // broker knows the module, and the lookup error of the first method a local
  // module does not bind.
  explicit VQLoggerProxy(boost::shared_ptr<VQBroker> broker);
  ~VQLoggerProxy();
  VQLoggerProxy(const VQLoggerProxy&) = delete;
  VQLoggerProxy& operator=(const VQLoggerProxy&) = delete;

  void error(const std::string& moduleName, const std::string& message);

  boost::shared_ptr<VQProxy> getGenericProxy() const;

 private:
  boost::shared_ptr<VQLoggerProxyImpl> impl;
  boost::shared_ptr<VQProxy> genericProxy;
};

typedef boost::shared_ptr<VQLoggerProxy> VQLoggerProxyPtr;

}  // namespace VQ
