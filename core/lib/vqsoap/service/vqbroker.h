// The vqbroker service: the 23 operations brokers exchange, compiled by
// soapcpp2 at build time into namespace VQ (messages, dispatcher, client calls).
// The envelope records (header, fault detail) live in vqenvelope.h, a global
// module of their own, because the runtime resolves their functions globally.

//gsoap vqbroker service name: vqbroker
//gsoap vqbroker service namespace: urn:vqbroker
//gsoap vqbroker service port: http://localhost/brokerserver.cgi
//gsoap vqbroker schema namespace: urn:vqbroker
//gsoap vqbroker schema elementForm: qualified
//gsoap vq schema namespace: urn:vorquent

#module "VQ"
#import "stlvector.h"

#include <vqvalue/vqvalue.hxx>
#include <vqsoap/detail/vqmoduleinfofwd.hxx>

// A method's arguments and results: written and read by the hand-made value
// codec (vqvaluesoap.cpp), never by the runtime's own parser.
extern class VQValue;
extern typedef VQValue xsd__anyType;

// Request fields are read by position, whatever the child element's name:
// each field type has a reader that accepts any name (vqpositional.cpp).
extern typedef std::string vqbroker__posString;
extern typedef int vqbroker__posInt;
extern typedef bool vqbroker__posBool;

// A module record's children are taken by their local name, whatever prefix
// a peer gives them, and its ints read an empty text as 0
// (vqmoduleinfofields.cpp).
extern typedef int vq__int;
extern typedef std::string vq__string;
extern typedef bool vq__bool;

// The wire form of VQ::VQModuleInfo; the children keep this order.
class vq__VQModuleInfo {
 public:
  vq__string name;
  vq__int architecture;
  vq__string ip;
  vq__int port;
  vq__int processId;
  vq__int modulePointer;
  vq__bool isABroker;
  vq__bool keepAlive;
};

// A module record as a request field, taken by position like the others.
extern typedef vq__VQModuleInfo vqbroker__posModuleInfo;

// The operations, in the order in which the dispatcher tries them.

struct vqbroker__callZebkoResponse { xsd__anyType return_; };
int vqbroker__callZebko(vqbroker__posString mod, vqbroker__posString meth, xsd__anyType p,
                        struct vqbroker__callZebkoResponse &r);

struct vqbroker__callZebko2Response { xsd__anyType return_; };
int vqbroker__callZebko2(vqbroker__posString mod, vqbroker__posString meth, xsd__anyType p,
                         struct vqbroker__callZebko2Response &r);

struct vqbroker__pCallZebkoNResponse { xsd__anyType return_; };
int vqbroker__pCallZebkoN(vqbroker__posString pArg1, vqbroker__posInt pArg2,
                          vqbroker__posString pArg3, vqbroker__posString pArg4,
                          vqbroker__posString pArg5, vqbroker__posString pArg6, xsd__anyType p,
                          struct vqbroker__pCallZebkoNResponse &r);

int vqbroker__pCallZebko(vqbroker__posString mod, vqbroker__posString meth, xsd__anyType p, void);

struct vqbroker__getModuleByNameResponse { vq__VQModuleInfo return_; };
int vqbroker__getModuleByName(vqbroker__posString pModuleName,
                              struct vqbroker__getModuleByNameResponse &r);

struct vqbroker__exploreToGetModuleByNameResponse { vq__VQModuleInfo return_; };
int vqbroker__exploreToGetModuleByName(vqbroker__posString pModuleName, vqbroker__posBool pSearchUp,
                                       vqbroker__posBool pSearchDown,
                                       vqbroker__posString pDontLookIntoBrokerName,
                                       vqbroker__posBool pLoadLib,
                                       struct vqbroker__exploreToGetModuleByNameResponse &r);

int vqbroker__getModuleList(std::vector<vq__VQModuleInfo> &return_);
int vqbroker__getGlobalModuleList(std::vector<vq__VQModuleInfo> &return_);
int vqbroker__getBrokerList(std::vector<vq__VQModuleInfo> &return_);

int vqbroker__registerBroker(vqbroker__posModuleInfo pBrokerToRegister, int &unused);
int vqbroker__unregisterBroker(vqbroker__posModuleInfo pBrokerToUnregister, int &unused);

int vqbroker__unregisterModuleReference(vqbroker__posString moduleName, void);

struct vqbroker__getBrokerInfoResponse { vq__VQModuleInfo return_; };
int vqbroker__getBrokerInfo(struct vqbroker__getBrokerInfoResponse &r);

int vqbroker__exit(void);

int vqbroker__getMethodList(vqbroker__posString pModuleName, std::vector<std::string> &pMethodListName);

// `unused` is written only when a body sets it.
struct vqbroker__initResponse { int *unused; };
int vqbroker__init(vqbroker__posString pBrokerName, vqbroker__posString pIP, vqbroker__posInt pPort,
                   vqbroker__posString pParentIP, vqbroker__posInt pParentPort,
                   vqbroker__posBool pKeepAlive, struct vqbroker__initResponse &r);

int vqbroker__version(std::string &pVersion);
int vqbroker__sendBackIP(std::string &pIP);
int vqbroker__getBrokerName(std::string &pBrokerName);

// The answer of getInfo is the module record itself, directly in the body.
int vqbroker__getInfo(vqbroker__posString pModuleName, vq__VQModuleInfo &r);

int vqbroker__stopTask(vqbroker__posInt pTaskID, int &num);
int vqbroker__stopTaskName(vqbroker__posString pTaskName, int &num);

struct vqbroker__getDebugTaskListResponse { xsd__anyType return_; };
int vqbroker__getDebugTaskList(struct vqbroker__getDebugTaskListResponse &r);
