#pragma once
// The broker handle: what modules, proxies, the network module and the broker
// manager hold. It owns the broker's implementation and forwards every
// operation to it; a broker is made only by createBroker, which initialises it
// and enters it into the process's broker manager.

#include <boost/core/noncopyable.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <memory>
#include <string>
#include <vector>

namespace VQ {

class VQBrokerImpl;
class VQBrokerManager;
class VQLoggerProxy;
class VQModuleCore;
class VQProxy;
class VQTask;
class VQTaskMonitor;
struct VQModuleInfo;
namespace detail {
struct VQTaskInfo;
}

class VQBroker : public boost::enable_shared_from_this<VQBroker>, private boost::noncopyable {
 public:
  // Bits of the creation flag word; the others are ignored.
  enum Flags {
    kKeepAlive = 0x01,     // losing the parent does not end the process; no "Exit" line
    kOneWorker = 0x02,     // the pool starts with one worker instead of ten
    kNoHeartBeat = 0x08,   // the network registers with the parent without a heartbeat
    kExtraNetwork = 0x10,  // one more network module after the launch
  };

  // Makes, initialises and registers a broker and, with `launch`, starts its
  // network (port 0: the first free port from 54010). `path` is no longer
  // used. A broker whose creation fails part-way is shut down and leaves the
  // manager before the error reaches the caller, so a retried creation does
  // not pile up half-made brokers with their pools.
  static boost::shared_ptr<VQBroker> createBroker(const std::string& name, const std::string& ip,
                                                  int port, const std::string& parentIp,
                                                  int parentPort, int flags,
                                                  const std::string& path = std::string(),
                                                  bool launch = false);
  virtual ~VQBroker();

  // Stops the broker (VQBrokerImpl::shutdown): waits for the methods still
  // running on its pool, which are asked to stop first.
  void shutdown();
  int getPort() const;
  bool isStopped() const;
  std::string getName() const;
  std::string getIP() const;
  std::string getParentIP() const;

  // Empty when no module of that name is registered here.
  boost::shared_ptr<VQModuleCore> getModuleByName(const std::string& name) const;
  void registerModule(boost::shared_ptr<VQModuleCore> module);
  void unregisterModule(const VQModuleInfo& module);
  void getModuleList(boost::shared_ptr<std::vector<VQModuleInfo>> modules) const;
  boost::shared_ptr<VQProxy> getProxy(const std::string& moduleName, int options = 0);
  // The child brokers' records, and the modules of the whole tree.
  void getBrokerList(std::vector<VQModuleInfo>& brokers) const;
  int getGlobalModuleList(boost::shared_ptr<std::vector<VQModuleInfo>> modules);
  boost::shared_ptr<VQLoggerProxy> getLoggerProxy();

  // What modules need to run asynchronous calls on this broker.
  boost::shared_ptr<VQTaskMonitor> getTaskMonitor() const;
  boost::shared_ptr<detail::VQTaskInfo> newTaskRecord(const std::string& moduleName,
                                                      const std::string& methodName);
  // False when the pool is shut down; the task is then dropped.
  bool enqueueTask(boost::shared_ptr<VQTask> task);

  // The whole HTTP answer (head and body) for a GET of `requestPath`.
  std::string getHttpPage(const std::string& requestPath);

  // The broker does not keep its manager alive.
  void setBrokerManager(boost::shared_ptr<VQBrokerManager> manager);

  // The implementation, for the network module and the broker service bodies.
  VQBrokerImpl& getImpl() const;

 private:
  VQBroker();

  boost::weak_ptr<VQBrokerManager> brokerManager;
  std::unique_ptr<VQBrokerImpl> impl;
};

typedef boost::shared_ptr<VQBroker> VQBrokerPtr;

}  // namespace VQ
