#pragma once
// The state and work of one broker: its modules and their registry, the proxy
// cache, the thread pool on which all of its background work runs, the task
// monitor, and the calls by name that the broker service serves. Only its
// handle, VQBroker, creates it; the network module and the service bodies
// reach it through VQBroker::getImpl.

#include <vqcommon/vqmoduleinfo.hxx>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace VQ {

class VQBroker;
class VQBrokerInfo;
class VQBrokerProxy;
class VQConnectionInformation;
class VQLoggerProxy;
class VQMemoryProxy;
class VQModuleCore;
class VQNetwork;
class VQMutex;
class VQMutexRW;
class VQNetwork;
class VQProxy;
class VQTask;
class VQTaskMonitor;
class VQThreadPool;
class VQValue;
namespace detail {
struct VQTaskInfo;
}

class VQBrokerImpl {
 public:
  // The module its errors name, and the log category of the broker's sources.
  static constexpr const char* kModuleName = "VQBroker";
  static constexpr const char* kLogCategory = "core.common.broker";

  // `name` is not used: init names the broker.
  VQBrokerImpl(VQBroker* owner, const std::string& name);
  virtual ~VQBrokerImpl();
  VQBrokerImpl(const VQBrokerImpl&) = delete;
  VQBrokerImpl& operator=(const VQBrokerImpl&) = delete;

  // Starts the pool and the task monitor and fills the broker's own record.
  // A broker is initialised once: a second init, or one after shutdown began,
  // is refused and changes nothing.
  int init(const std::string& name, const std::string& ip, int port, const std::string& parentIp,
           int parentPort, int flags);
  // Stops the modules from the last registered to the first, asks every
  // running task to stop (the stop request its method polls through the task
  // monitor), stops the pool, waiting for its workers, and leaves the manager;
  // runs once, later calls return at once. A method that ignores stop requests
  // keeps the shutdown, and so the end of the process, waiting until it returns.
  int shutdown();

  // Runs a module's method by name; `result` becomes [0, the method's result].
  bool methodCall(const std::string& moduleName, const std::string& methodName, const VQValue& args,
                  VQValue& result);
  // Starts a module's method by name on the pool; `result` becomes the task id.
  int postMethod(const std::string& moduleName, const std::string& methodName, const VQValue& args,
                 VQValue& result);

  // Module registry. A module registered under a name in use replaces the
  // earlier one, whose exit is called first.
  void registerModule(boost::shared_ptr<VQModuleCore> module);
  // Takes out the module whose own record (getModuleInfo) `module` is, if it
  // is the one registered under its name; a module replaced meanwhile leaves
  // its replacement, and the references to it, alone.
  void unregisterModule(const VQModuleInfo& module);
  boost::shared_ptr<VQModuleCore> findModule(const std::string& name) const;
  boost::shared_ptr<VQModuleCore> getModuleByName(const std::string& name) const;
  // Appends the records of the registered modules, in name order.
  int getModuleList(boost::shared_ptr<std::vector<VQModuleInfo>> modules) const;

  // Module searches: 0 and the record filled when found, else -1.
  int exploreToGetModuleByName(const std::string& name, bool searchUp, bool searchDown,
                               const std::string& dontLookIntoBrokerName, bool loadLib,
                               boost::shared_ptr<VQModuleInfo> description);
  int getLocalModuleInfo(const std::string& name, boost::shared_ptr<VQModuleInfo> description);
  int getModuleInfoByName(const std::string& name, bool loadLib,
                          boost::shared_ptr<VQModuleInfo> description);

  // Proxy cache, by module name alone.
  boost::shared_ptr<VQProxy> getProxy(const std::string& moduleName, int options);
  int removeProxy(const std::string& moduleName);
  // A generic call through the cached proxy of `moduleName`; when the call
  // fails because the broker that hosted the module was dropped meanwhile,
  // once more through the proxy that the next search finds.
  VQValue callCached(const std::string& moduleName, const std::string& methodName,
                     const VQValue& arguments);
  int unregisterModuleReference(const std::string& moduleName);
  // Drops the cached proxies whose module answered from `brokerName`, after
  // that broker went away; with `tellMemory` the memory module hears of each.
  // The memory and logger proxies go too when their module lived there.
  int removeProxiesOfBroker(const std::string& brokerName, bool tellMemory);

  // Child brokers. A child registered under a name in use replaces the
  // earlier one, which is unregistered first.
  int registerBroker(boost::shared_ptr<VQBrokerInfo> child);
  int unregisterBroker(const VQModuleInfo& child);
  // Drops the child registered at `childIp` and `childPort`, to which a
  // connection was just refused; false when no child is registered there.
  bool dropRefusingChild(const std::string& childIp, int childPort);
  std::uint16_t getChildBrokerCount() const;
  // The beat record of a registered child; raises for an unknown one.
  boost::shared_ptr<VQConnectionInformation> getConnectionInformation(
      const std::string& childName) const;
  // The record of a registered child, or empty.
  boost::shared_ptr<VQBrokerInfo> getChildBroker(const std::string& childName) const;
  // Whether the registered child has beaten and is not silent for longer
  // than a check allows.
  bool childStillBeats(const std::string& childName) const;
  // One check of the children's heartbeats; drops the children found lost.
  void checkHeartBeat(VQNetwork& network);
  int getBrokerList(std::vector<VQModuleInfo>& brokers) const;
  // The modules of the whole tree, as its root sees them.
  int getGlobalModuleList(boost::shared_ptr<std::vector<VQModuleInfo>> modules);

  // Made on first use; raise the proxy's errors when the module is nowhere.
  boost::shared_ptr<VQMemoryProxy> getMemoryProxy();
  boost::shared_ptr<VQLoggerProxy> getLoggerProxy();

  // Empty when the parent record holds no broker proxy.
  boost::shared_ptr<VQBrokerProxy> getParentBrokerProxy() const;
  void resetParentBrokerProxy();
  bool hasParentBroker() const;
  // Whether the broker is linked with its parent now: neither left nor lost
  // since; a broker without a network counts its parent as given.
  bool isLinkedToParent() const;
  // The port of a broker that reconnects, in the broker and its own record.
  void setPort(int newPort);

  boost::shared_ptr<VQBroker> getBroker() const;
  boost::shared_ptr<VQModuleInfo> getModuleInfo() const;
  int getBrokerInfo(VQModuleInfo& info) const;
  int getInfo(const std::string& moduleName, VQModuleInfo& info) const;
  int getMethodList(const std::string& moduleName, std::vector<std::string>& methods) const;
  int version(std::string& text) const;

  std::string getName() const;
  std::string getIP() const;
  void setIP(const std::string& ip);
  int getPort() const;
  std::string getParentIP() const;
  bool isStopped() const;
  // Returns once a shutdown that another thread is running has finished.
  void waitForShutdown() const;

  boost::shared_ptr<VQTaskMonitor> getTaskMonitor() const;
  bool enqueueTask(boost::shared_ptr<VQTask> task);
  // A task record with the next id: even numbers from 2 up to 2147483646,
  // then 2 again.
  boost::shared_ptr<detail::VQTaskInfo> newTaskRecord(const std::string& moduleName,
                                                      const std::string& methodName);
  // The id that follows `lastId`.
  static int nextTaskId(int lastId);

  // Network launch: the network module, the port (searched from
  // kFirstSearchedPort when 0), the parent link and the server's accept loop.
  void launchNetwork(bool useHeartBeat);
  boost::shared_ptr<VQNetwork> createNetwork(boost::shared_ptr<VQBroker> broker);
  void configureClient(const std::string& parentIp, int parentPort);
  void startServer();
  boost::shared_ptr<VQNetwork> getNetwork() const;
  static constexpr int kFirstSearchedPort = 54010;
  // The broker's web pages: the whole HTTP answer for a GET request path that
  // the file service did not take, and its parts.
  std::string getHttpPage(const std::string& requestPath);
  std::string brokerPage();
  std::string childBrokersXml();
  std::string modulesXml();
  std::string memoryContentPage();
  std::string serveStaticFile(const std::string& filePath);
  // The documentation page of `module`, registered here as `moduleName`;
  // `pagePath` holds the broker's name and the module's.
  std::string modulePage(const std::string& moduleName,
                         const boost::shared_ptr<VQModuleCore>& module, const std::string& previous,
                         const std::string& next, const std::vector<std::string>& pagePath);
  std::string moduleContent(const std::string& moduleName,
                            const boost::shared_ptr<VQModuleCore>& module);
  // The answer text of a "/?eval=Module.method(arguments)" request path.
  std::string evalUrlCall(const std::string& requestPath);

  // Brokers' own description in the module records: architecture and the
  // number of workers a pool starts with.
  static constexpr int kArchitecture = 1;
  static constexpr int kWorkers = 10;
  static constexpr int kMaxWorkers = 200;
  static constexpr int kMonitorBatch = 50;
  static constexpr int kLastTaskId = 2147483646;

 private:
  typedef std::map<std::string, boost::shared_ptr<VQModuleCore>> ModuleMap;
  typedef std::map<std::string, boost::shared_ptr<VQProxy>> ProxyCache;
  typedef std::map<std::string, boost::shared_ptr<VQBrokerInfo>> ChildMap;
  typedef std::vector<std::pair<std::string, boost::shared_ptr<VQBrokerProxy>>> ChildProxies;

  void startPool(int workers);
  void stopModules();
  // What a shut-down broker lets go of.
  void releaseRetired();
  void leaveManager();
  ModuleMap copyModules() const;
  void exitModule(const boost::shared_ptr<VQModuleCore>& module);
  // The broker proxy of the child at `position`, which moves past it; a
  // child without record or proxy is dropped on the way (into `dropped`, to
  // be released after the lock). Empty at the end.
  // The caller holds the child-map write lock.
  boost::shared_ptr<VQBrokerProxy> xIterateChildBroker(
      ChildMap::iterator& position, std::string& childName,
      std::vector<boost::shared_ptr<VQBrokerInfo>>& dropped);
  // The children's proxies, taken under the child-map lock, so that the
  // remote calls of a walk are made without it.
  ChildProxies snapshotChildren();
  // The children's steps of a search: 0 once the description is filled.
  int searchChildren(const std::string& moduleName, const std::string& dontLookIntoBrokerName,
                     bool loadLib, const boost::shared_ptr<VQModuleInfo>& description);
  int searchParent(const std::string& moduleName, bool loadLib,
                   const boost::shared_ptr<VQModuleInfo>& description);
  void raiseMemoryEvent(const char* eventName, const std::string& childName);
  bool isCached(const std::string& moduleName, const boost::shared_ptr<VQProxy>& proxy) const;
  // A child's unregistration in two steps: out of the map (its calls in
  // flight ended), then its event, its log line and its proxies.
  boost::shared_ptr<VQBrokerInfo> eraseChild(const std::string& childName);
  void forgetChild(const std::string& childName, const boost::shared_ptr<VQBrokerInfo>& erased);
  template <class P>
  boost::shared_ptr<P> createTypedProxy(boost::shared_ptr<P>& field, const std::string& moduleName);
  // The module page or own page that a request path names, or the empty text.
  std::string modulePageFor(const std::string& requestPath);
  boost::shared_ptr<VQModuleCore> requireModule(const std::string& moduleName,
                                                const std::string& methodName,
                                                const char* caller) const;

  VQBroker* ownerBroker;
  std::atomic<bool> stopped{true};
  int taskIdCounter = 0;
  int moduleCounter = 0;
  std::atomic<bool> shuttingDown{false};
  // Set by the first init and never cleared: a broker is initialised once.
  std::atomic<bool> initialised{false};
  // The pages show internal modules and proxy brokers while set ("/full");
  // one browser's choice is every client's, as peers expect.
  std::atomic<bool> fullView{false};
  boost::shared_ptr<VQMutex> taskIdMutex;
  std::string name;
  std::string ip;
  int port = 0;
  ChildMap childBrokers;
  boost::shared_ptr<VQMutexRW> childMapLock;
  bool hasParent = false;
  // The parent's address: an empty IP and the given port without a parent.
  boost::shared_ptr<VQBrokerInfo> parentRecord;
  boost::shared_ptr<VQModuleInfo> ownRecord;
  ModuleMap modules;
  boost::shared_ptr<VQMutexRW> moduleMapLock;
  ProxyCache proxyCache;
  boost::shared_ptr<VQMutexRW> proxyCacheLock;
  boost::shared_ptr<VQThreadPool> threadPool;
  boost::shared_ptr<VQTaskMonitor> taskMonitor;
  // Set and cleared under the proxy-cache write lock, read under its read lock.
  boost::shared_ptr<VQMemoryProxy> memoryProxy;
  boost::shared_ptr<VQLoggerProxy> loggerProxy;
  boost::shared_ptr<VQMutex> shutdownMutex;

  // Network side.
  void leaveParent();
  void usePort(int searchedPort);
  boost::shared_ptr<VQNetwork> networkModule;
};

}  // namespace VQ
