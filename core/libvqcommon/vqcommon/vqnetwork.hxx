#pragma once
// The network module "VQNetwork" of a networked broker: everything the broker
// needs to talk to other brokers. It holds the client connection towards the
// parent, the server connection whose context listens on the broker's port,
// the queue of remote asynchronous calls and the named conditions through
// which its long-running loops meet ("remote", "heartBeat", "firstBeat").
// Every operation is bound by name; in the process, the broker, the proxies
// and the broker proxies call them through the typed call templates, and a
// remote broker reaches the bound ones through the broker service.
//
// Operations that take a connection take it as a shared pointer to VQValue
// holding a VQConnection; called by name from outside the process they get an
// empty one and fail with "connection not initialized".

#include <vqcommon/vqmodule.hxx>
#include <vqcommon/vqmoduleinfo.hxx>
#include <vqcommon/vqremotepcallqueue.hxx>
#include <vqthread/vqmutex.hxx>
#include <vqvalue/vqvalue.hxx>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct soap;

namespace VQ {

class VQBroker;
class VQConditionManager;
class VQConnection;
class VQMutex;

typedef boost::shared_ptr<std::vector<VQModuleInfo>> VQModuleInfoListPtr;
typedef boost::shared_ptr<std::vector<std::string>> VQNameListPtr;

// The name under which every broker registers its network module.
extern const char kNetworkModuleName[];  // "VQNetwork"

// Events raised on the memory module when a child broker comes or goes.
extern const char kClientConnectedEvent[];     // "ClientConnected"
extern const char kClientDisconnectedEvent[];  // "ClientDisconnected"

class VQNetwork : public VQModule {
 public:
  // The log category of the network module's sources.
  static constexpr const char* kLogCategory = "core.common.network";

  explicit VQNetwork(boost::shared_ptr<VQBroker> broker);
  ~VQNetwork() override;

  // Ends the long-running loops (flag and conditions); the module stays
  // registered and usable.
  void exit() override;

  // Connections.
  void setEndPoint(const boost::shared_ptr<VQValue>& connection, const std::string& ip,
                   const int& port);
  void configureClient(const std::string& endPoint, const std::string& ip, const int& port);
  boost::shared_ptr<VQValue> createConnection(const boost::shared_ptr<VQModuleInfo>& record,
                                              const std::string& endPoint, const int& timeout);
  void destroyConnection(const boost::shared_ptr<VQValue>& connection);

  // Client queries to other brokers: 0 on success.
  int getModuleByName(const boost::shared_ptr<VQValue>& connection, const std::string& moduleName,
                      const boost::shared_ptr<VQModuleInfo>& record);
  int exploreToGetModuleByName(const boost::shared_ptr<VQValue>& connection,
                               const std::string& moduleName, bool searchUp, bool searchDown,
                               const std::string& dontLookIntoBrokerName, bool loadLib,
                               const boost::shared_ptr<VQModuleInfo>& record);
  int getInfo(const boost::shared_ptr<VQValue>& connection, const std::string& moduleName,
              const boost::shared_ptr<VQModuleInfo>& record);
  int getBrokerInfo(const boost::shared_ptr<VQValue>& connection,
                    const boost::shared_ptr<VQModuleInfo>& record);
  int unregisterBroker(const boost::shared_ptr<VQValue>& connection,
                       const boost::shared_ptr<VQModuleInfo>& record);
  int unregisterModuleReference(const boost::shared_ptr<VQValue>& connection,
                                const std::string& moduleName);
  int getRemoteMethodList(const boost::shared_ptr<VQValue>& connection,
                          const std::string& moduleName, const VQNameListPtr& methods);
  int getModuleList(const boost::shared_ptr<VQValue>& connection, const VQModuleInfoListPtr& list);
  int getBrokerList(const boost::shared_ptr<VQValue>& connection, const VQModuleInfoListPtr& list);
  int getGlobalModuleList(const boost::shared_ptr<VQValue>& connection,
                          const VQModuleInfoListPtr& list);
  // The address under which the peer sees this host.
  void sendBackIP(const boost::shared_ptr<VQValue>& connection, std::string& ip);
  std::string getLocalIP();

  // Remote method calls.
  VQValue callMethod(const boost::shared_ptr<VQValue>& connection, const std::string& methodName,
                     const VQValue& param);
  int pCallMethod(const boost::shared_ptr<VQValue>& connection, const std::string& methodName,
                  const VQValue& param);
  // Binary values of `value`, depth first, as the context's outgoing
  // attachments (the list is emptied first). They point at the values' own
  // bytes: `value` must stay as it is until the message has gone.
  static void valueToAttachment(struct soap* soap, const VQValue& value);

  // Remote asynchronous calls without a task id, and their drain.
  int pCallMethodNoID(const boost::shared_ptr<VQValue>& connection, const std::string& methodName,
                      const VQValue& param);
  void remotePCallManager();

  // The server and the port search.
  void newServer(const std::string& ip, const int& port);
  void listenRequest();
  int findFreePort(const std::string& ip, const int& startPort);

  // Parent registration and heartbeat.
  void registerClient(const std::string& ip, const int& port, const bool& useHeartBeat);
  void registerBroker(const boost::shared_ptr<VQValue>& connection,
                      const boost::shared_ptr<VQModuleInfo>& record);
  int runHeartBeat();
  int heartBeat(const std::string& brokerName);
  void runHeartBeatCheck();
  void createClient(const std::string& endPoint);
  void disconnectBroker();
  bool reconnectBroker(const std::string& parentIp, const int& parentPort, const bool& heartBeat);

  boost::shared_ptr<VQConditionManager> getConditionManager() const;
  boost::shared_ptr<VQConnection> getClientConnection() const;
  boost::shared_ptr<VQConnection> getServerConnection() const;
  boost::shared_ptr<VQConnection> getParentConnection() const;
  // Whether the heartbeat found the parent lost and has not registered with
  // it again.
  bool hasLostParent() const;

 private:
  // The named conditions of the long-running loops.
  static constexpr const char* kRemoteCondition = "remote";
  static constexpr const char* kHeartBeatCondition = "heartBeat";
  static constexpr const char* kFirstBeatCondition = "firstBeat";

  void bindMethods();
  // After a failed call: a connection refused at a child's address drops
  // that child from this module's broker at once.
  void dropIfRefused(const struct soap* soap, const VQConnection& connection);

  boost::shared_ptr<VQConnection> parentConnection;
  boost::shared_ptr<VQConnection> clientConnection;
  boost::shared_ptr<VQConnection> serverConnection;
  boost::shared_ptr<VQMutex> clientLock;
  std::atomic<std::uint32_t> longestHeartBeatCallTime{0};
  std::atomic<bool> heartBeatRunning{false};
  VQRemotePCallQueue remotePCallQueue;
  boost::shared_ptr<VQMutex> heartBeatCheckLock;
  boost::shared_ptr<VQMutex> serverLock;
  std::atomic<bool> loopExit{false};
  std::atomic<int> heartBeatFailures{0};
  std::atomic<bool> queueManagerRunning{false};
  boost::shared_ptr<VQConditionManager> conditionManager;

  // Client side: queries, remote calls, queue.
  // Whether the drain of the queue should go on: its broker runs and the
  // module is not exiting.
  bool drainGoesOn() const;

  // Server side: listening context, accept loop, port search.
  // An accept loop uses the listening context it started with until it
  // returns; a new server waits for it to end before that context goes.
  void endRunningAcceptLoop();
  std::atomic<bool> acceptLoopRunning{false};
  std::atomic<bool> acceptLoopReplaced{false};

  // Parent link and heartbeat.
  // Copies the broker's own record with the address under which the parent
  // (the client connection's peer) sees this host, which also becomes the
  // broker's IP.
  boost::shared_ptr<VQModuleInfo> learnOwnAddress();
  // A keep-alive broker whose parent stopped answering: set until a
  // registration with it succeeds again.
  std::atomic<bool> parentLost{false};
  // Counts the heartbeat loops started; a loop ends once a later one starts.
  std::atomic<int> heartBeatGeneration{0};
  // Serialises reconnections; the server lock cannot, as newServer takes it.
  const boost::shared_ptr<VQMutex> reconnectLock = VQMutex::create();
};

typedef boost::shared_ptr<VQNetwork> VQNetworkPtr;

// Fills the Binary values of `value`, depth first, from the attachments of
// the message just read: the n-th Binary takes the n-th attachment; `counter`
// starts at 0 for a message and counts the Binary values seen. An attachment
// taken in pieces (limitReceivedAttachments) is moved, not copied, into its
// value, so each is read into one value only.
void attachmentToValue(struct soap* soap, VQValue& value, int& counter);

// Largest attachment a received message may announce: the same bound as the
// SOAP layer's value text.
constexpr std::size_t kMaxAttachmentSize = 64u << 20;
// Makes `soap` take received attachments in the pieces they arrive in, and
// fail a read, with SOAP_DIME_ERROR, at an attachment record that announces
// or grows to more than kMaxAttachmentSize bytes, before anything is
// allocated for it. Every context of the broker protocol, client or served,
// gets it; attachmentToValue reads attachments taken either way.
void limitReceivedAttachments(struct soap* soap);

}  // namespace VQ
