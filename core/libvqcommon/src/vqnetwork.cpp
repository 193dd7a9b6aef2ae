#include <vqcommon/vqnetwork.hxx>

#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqhttpserver.hxx>
#include <vqthread/vqconditionmanager.hxx>
#include <vqthread/vqdurations.hxx>
#include <vqthread/vqmutex.hxx>

#include <boost/make_shared.hpp>

#include <initializer_list>

namespace VQ {

// These names stay outside the unnamed namespace because other files of the library use them; the
// client queries, for instance, put kNetworkModuleName into their errors.
const char kNetworkModuleName[] = "VQNetwork";
const char kClientConnectedEvent[] = "ClientConnected";
const char kClientDisconnectedEvent[] = "ClientDisconnected";

namespace {

const char kDescription[] =
    "Network manage network with SOAP and TCP/IP. It's a local and internal library. Most of "
    "parameters are hidden because they are not available in VQCommon. Call exit method on module "
    "if you have your own network library";

// Holds bare pointers and copies no text, which suits the string constants passed below. Text
// built at run time would have to outlive the call to bind.
struct Parameter {
  const char* name;
  const char* description;
};

// kConnectionInfo is passed as a parameter name, the other two strings as descriptions.
const char kConnectionInfo[] = "connectionInfo";
const char kInternalConnection[] = "internal connection information";
const char kServerIp[] = "server IP";

// One binding: declared by name, parameter records in order, then bound to
// `member` of `object` (signature completion names undeclared parameters).
template <class O, class M>
void bind(VQModuleCore& module, const char* name, const char* description,
          std::initializer_list<Parameter> parameters, O* object, M member) {
  module.declareMethod(name, kNetworkModuleName, description);
  for (const Parameter& parameter : parameters) {
    module.declareParameter(parameter.name, parameter.description);
  }
  // The object need not be the module itself, as the waitSynchronizer binding shows. It is passed
  // as a raw pointer, so it has to live as long as the binding can be called.
  module.bindMember(object, member);
}

}  // namespace

// The condition manager is made in the initializer list because bindMethods, called from the body,
// already takes its raw pointer. Moving its creation further down would bind waitSynchronizer to
// null.
VQNetwork::VQNetwork(boost::shared_ptr<VQBroker> broker)
    : VQModule(std::move(broker), kNetworkModuleName),
      conditionManager(boost::make_shared<VQConditionManager>()) {
  setModuleDescription(kDescription);
  bindMethods();

  // clientLock is the lock that each client query holds during its call, so it must exist before
  // the first query runs.
  clientLock = VQMutex::create();
  heartBeatCheckLock = VQMutex::create();
  serverLock = VQMutex::create();

  // The client connection has no address until configureClient gives it one.
  clientConnection = boost::make_shared<VQConnection>();
  // The fresh record has an empty name. getBrokerInfo answers from a connection's record only when
  // that has a name, so a query on this connection asks the peer.
  clientConnection->setModuleInfo(boost::make_shared<VQModuleInfo>());
  // Without a context, a query on this connection would end in the "not initialized" error before
  // anything is sent.
  clientConnection->setSoap(newClientContext(false, kClientTimeout));
  // The server connection's context is the listening one, made by newServer.
  serverConnection = boost::make_shared<VQConnection>();
  // configureClient writes the address straight into this record without testing the pointer, so
  // the record has to be there from the start.
  serverConnection->setModuleInfo(boost::make_shared<VQModuleInfo>());

  // The conditions are addressed by name from here on. exit signals two of them, so a condition
  // renamed or dropped here must be followed there too.
  for (const char* name : {kRemoteCondition, kHeartBeatCondition, kFirstBeatCondition}) {
    conditionManager->createCondition(name);
  }
  fillMimeTypes();
}

// The strings here are the names under which callers reach the methods, so changing one changes
// the published interface even though the C++ code still compiles. Parameters are listed in the
// order of the member's arguments.
void VQNetwork::bindMethods() {
  // The bind helper is a free function that works on the core interface, so the module is passed
  // as its base class.
  VQModuleCore& self = *this;
  bind(self, "setEndPoint", "",
       {{"connectionInformation", "internal connection structure"},
        {"ip", "IP of the new connection"},
        {"port", "Port of the new connection"}},
       this, &VQNetwork::setEndPoint);
  bind(self, "registerBroker", "Register to server",
       {{"connectionInformation", "internal connection structure"},
        {"broker", "Broker to register"}},
       this, &VQNetwork::registerBroker);
  bind(self, "newServer", "Create a new server", {{"ip", "server IP"}, {"port", "server port"}},
       this, &VQNetwork::newServer);
  // The member takes three arguments but only the endpoint is described here; the address and the
  // port are left to signature completion.
  bind(self, "configureClient", "optional get an IP address for client (different than 0.0.0.0)",
       {{"endPoint", kServerIp}}, this, &VQNetwork::configureClient);
  bind(self, "listenRequest", "Server running", {}, this, &VQNetwork::listenRequest);
  bind(self, "heartBeat",
       "Heartbeat server function. Heartbeat check client and server exist. Can be disactivated at "
       "broker creation",
       {{"brokerName", "Broker that sent heartbeat"}}, this, &VQNetwork::heartBeat);
  bind(self, "runHeartBeat", "Checks for client heartbeats.", {}, this, &VQNetwork::runHeartBeat);
  bind(self, "runHeartBeatCheck", "Server method that check client heartbeat reception", {}, this,
       &VQNetwork::runHeartBeatCheck);
  bind(self, "registerClient", "Register to server",
       {{"ip", kServerIp}, {"port", "server port"}, {"useHeartBeat", "Use heartbeat or not"}}, this,
       &VQNetwork::registerClient);
  bind(self, "callMethod", "Call method remotely",
       {{kConnectionInfo, "Internal connection structure"},
        {"szMethodName", "method name"},
        {"param", "parameter"}},
       this, &VQNetwork::callMethod);
  bind(self, "pCallMethod", "Call method in a thread but wait a thread ID",
       {{kConnectionInfo, "Internal connection structure"},
        {"szMethodName", "method name"},
        {"param", "parameter"}},
       this, &VQNetwork::pCallMethod);

  // Bound step by step because the bind helper has no place for a return description.
  // declareReturn comes after the parameters and before bindMember, while the method is still
  // being declared.
  declareMethod("pCallMethodNoID", kNetworkModuleName,
                "call method in a thread. Doesn't wait a thread ID");
  // The three parameters share one description, so only their names tell them apart in the help.
  for (const char* name : {kConnectionInfo, "szMethodName", "param"})
    declareParameter(name, kServerIp);
  declareReturn("Task ID", "Unique ID for the task");
  bindMember(this, &VQNetwork::pCallMethodNoID);

  bind(self, "getModuleList", "get module list from connected broker",
       {{kConnectionInfo, kServerIp}, {kConnectionInfo, kServerIp}}, this,
       &VQNetwork::getModuleList);
  bind(self, "unregisterBroker", "Unregister broker from server",
       {{kConnectionInfo, kInternalConnection}, {"moduleInfo", "broker to unregister"}}, this,
       &VQNetwork::unregisterBroker);
  bind(self, "getBrokerInfo", "get information from remote broker",
       {{kConnectionInfo, kInternalConnection},
        {"moduleInfo", "structure to fill with broker information"}},
       this, &VQNetwork::getBrokerInfo);
  bind(self, "getInfo", "get information from remote module (deprecated)",
       {{kConnectionInfo, kInternalConnection},
        {"moduleName", "module name"},
        {"moduleInfo", "structure to fill with module information"}},
       this, &VQNetwork::getInfo);
  bind(self, "createClient", "Initialize client structure", {{"endpoint", kServerIp}}, this,
       &VQNetwork::createClient);
  bind(self, "getModuleByName", "get information from remote module",
       {{kConnectionInfo, kInternalConnection},
        {"moduleName", "module name"},
        {"moduleInfo", "structure to fill with module information"}},
       this, &VQNetwork::getModuleByName);
  bind(self, "getBrokerList", "get all brokers in distributed tree",
       {{kConnectionInfo, kInternalConnection}, {"brokerList", "internal broker list"}}, this,
       &VQNetwork::getBrokerList);
  bind(self, "getRemoteMethodList", "A autogenerated dummyFunction.",
       {{kConnectionInfo, kInternalConnection},
        {"moduleName", "module name"},
        {kConnectionInfo, "internal method list"}},
       this, &VQNetwork::getRemoteMethodList);
  bind(self, "createConnection",
       "Create a new connection to server (new proxy mean new connection)",
       {{"VQModuleInfo", kInternalConnection},
        {"endPoint", "server adress"},
        {"timeout", "timeout in second"}},
       this, &VQNetwork::createConnection);
  bind(self, "disconnectBroker", "disconnect from server and stop listen", {}, this,
       &VQNetwork::disconnectBroker);
  bind(self, "reconnectBroker", "reconnect broker without destroying it",
       {{"parentIP", "parent IP"},
        {"parentport", "parent port"},
        {"heartbeat", "true to activate heartbeat. False to disactivate heartbeat"}},
       this, &VQNetwork::reconnectBroker);
  bind(self, "remotePCallManager", "Manages remote pcalls.", {}, this,
       &VQNetwork::remotePCallManager);
  bind(self, "unregisterModuleReference", "A autogenerated dummyFunction.",
       {{kConnectionInfo, kInternalConnection}, {"modInfo", "module name"}}, this,
       &VQNetwork::unregisterModuleReference);
  bind(self, "getGlobalModuleList", "get global module list",
       {{kConnectionInfo, kInternalConnection}, {"moduleList", "Internal module list object"}},
       this, &VQNetwork::getGlobalModuleList);
  bind(self, "findFreePort", "Find a free port on specific IP",
       {{"ip", "findFreePort will return free port on IP"}, {"start port", "First port to try"}},
       this, &VQNetwork::findFreePort);
  bind(self, "getLocalIP", "return computer IP", {}, this, &VQNetwork::getLocalIP);
  // The empty list declares nothing, although the member takes a connection value; that argument
  // too is named by signature completion.
  bind(self, "destroyConnection", "destroy connection", {}, this, &VQNetwork::destroyConnection);
  // Bound on the condition manager itself: callers wait without the module.
  bind(self, "waitSynchronizer", "Waits for a condition to be triggered.",
       {{"name", "Condition name"}}, conditionManager.get(), &VQConditionManager::waitSynchronizer);
}

// The members go in reverse order of declaration, which is the order the
// module releases them in: condition manager, locks and queue, then the
// connections (each frees its context when nobody else holds it).
VQNetwork::~VQNetwork() = default;

// Nothing here waits for the loops to finish, so they may still be running when this returns. Code
// that needs them stopped has to wait for that separately.
void VQNetwork::exit() {
  // Not the module's own exit: the module stays registered and usable; only
  // its loops are told to end.
  loopExit = true;
  // Signalled only after the flag is set: a loop woken before that could test loopExit, find it
  // false and go back to waiting.
  conditionManager->signalCondition(kRemoteCondition);
  conditionManager->signalCondition(kHeartBeatCondition);
}

// Gives shared ownership, so the manager can outlive the module for as long as a caller keeps the
// pointer.
boost::shared_ptr<VQConditionManager> VQNetwork::getConditionManager() const {
  return conditionManager;
}
// The three connection getters return the module's own connection objects, not copies, so an
// endpoint changed through one of them also changes for the module. The constructor assigns no
// parent connection, so callers of getParentConnection must be ready for an empty pointer.
boost::shared_ptr<VQConnection> VQNetwork::getClientConnection() const { return clientConnection; }
boost::shared_ptr<VQConnection> VQNetwork::getServerConnection() const { return serverConnection; }
boost::shared_ptr<VQConnection> VQNetwork::getParentConnection() const { return parentConnection; }

}  // namespace VQ
