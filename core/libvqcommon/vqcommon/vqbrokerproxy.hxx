#pragma once
// Stands, inside a broker, for another broker reached over the network: the
// parent, or a child that registered. It holds the client connection to that
// broker and hands each broker-level question to the same-named client
// operation of its own broker's "VQNetwork" module, the connection first; it
// does no network work of its own.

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
  // Points the broker's client connection at (ip, port) through
  // configureClient; a failure there is not reported.
  VQBrokerProxy(boost::shared_ptr<VQBroker> broker, const std::string& ip, int port);

  virtual void setConnection(boost::shared_ptr<VQValue> connection);
  virtual ~VQBrokerProxy();
  // Always raises: brokers register through the network module.
  [[noreturn]] virtual int registerBroker();
  // Errors are not reported.
  virtual int unregisterBroker(boost::shared_ptr<VQModuleInfo> record);
  virtual int getBrokerInfo(boost::shared_ptr<VQModuleInfo> record);
  // Errors are not reported.
  virtual int getInfo(const std::string& moduleName, boost::shared_ptr<VQModuleInfo> record);
  virtual int exploreToGetModuleByName(const std::string& moduleName, bool searchUp,
                                       bool searchDown, const std::string& dontLookIntoBrokerName,
                                       bool loadLib, boost::shared_ptr<VQModuleInfo> record);
  // Errors are not reported.
  virtual int unregisterModuleReference(const std::string& moduleName);
  // The network module's answer.
  virtual int getModuleList(boost::shared_ptr<std::vector<VQModuleInfo>> list);
  // Errors are not reported.
  virtual int getBrokerList(boost::shared_ptr<std::vector<VQModuleInfo>> list);
  // Errors are logged, not reported.
  virtual int getGlobalModuleList(boost::shared_ptr<std::vector<VQModuleInfo>> list);
  // Errors are not reported.
  virtual int getRemoteMethodList(const std::string& moduleName,
                                  boost::shared_ptr<std::vector<std::string>> methods);

  // The local broker; raises when it no longer exists.
  boost::shared_ptr<VQBroker> getParentBroker() const;

 private:
  boost::shared_ptr<VQValue> connection;
  boost::shared_ptr<VQMutex> lock;
  boost::weak_ptr<VQBroker> broker;
};

typedef boost::shared_ptr<VQBrokerProxy> VQBrokerProxyPtr;

}  // namespace VQ
