#pragma once
// Placeholder declaration of the broker proxy, as the broker tree calls it;
// the network client side brings the real one.

#include <vqcommon/vqmoduleinfo.hxx>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <string>
#include <vector>

namespace VQ {

class VQBroker;
class VQMutex;
class VQValue;

class VQBrokerProxy {
 public:
  VQBrokerProxy(boost::shared_ptr<VQBroker> broker, const std::string& ip, int port);
  virtual void setConnection(boost::shared_ptr<VQValue> connection);
  virtual ~VQBrokerProxy();
  virtual int registerBroker();
  virtual int unregisterBroker(boost::shared_ptr<VQModuleInfo> record);
  virtual int getBrokerInfo(boost::shared_ptr<VQModuleInfo> record);
  virtual int getInfo(const std::string& moduleName, boost::shared_ptr<VQModuleInfo> record);
  virtual int exploreToGetModuleByName(const std::string& moduleName, bool searchUp,
                                       bool searchDown, const std::string& dontLookIntoBrokerName,
                                       bool loadLib, boost::shared_ptr<VQModuleInfo> record);
  virtual int unregisterModuleReference(const std::string& moduleName);
  virtual int getModuleList(boost::shared_ptr<std::vector<VQModuleInfo>> list);
  virtual int getBrokerList(boost::shared_ptr<std::vector<VQModuleInfo>> list);
  virtual int getGlobalModuleList(boost::shared_ptr<std::vector<VQModuleInfo>> list);
  virtual int getRemoteMethodList(const std::string& moduleName,
                                  boost::shared_ptr<std::vector<std::string>> methods);
  boost::shared_ptr<VQBroker> getParentBroker();

 private:
  boost::shared_ptr<VQValue> connection;
  boost::shared_ptr<VQMutex> lock;
  boost::weak_ptr<VQBroker> broker;
};

typedef boost::shared_ptr<VQBrokerProxy> VQBrokerProxyPtr;

}  // namespace VQ
