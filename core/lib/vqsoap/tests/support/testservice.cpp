// The 23 service bodies, where the network layer will later plug in its own.

#include "testservice.hxx"

#include <vqsoap/vqsoap.hxx>

#include <cstdio>

namespace VQ {
namespace test {

// Answers broker calls from fixed values or from the request's own arguments, so a test can tell
// from the answer what was read. A call enters one function per operation, which may return a
// sender fault for the failing module name, may note its arguments in the log, and fills the
// result reference before returning SOAP_OK. The log is one string for the whole process, so a
// test has to clear it first and read it after the body has run.
const char kFailingModule[] = "fail";
const char kBodyFault[] = "no such module";

namespace {
// Guards lastCall, which the bodies write while a test may read it from another thread.
std::mutex logMutex;
// Holds one entry: a new record replaces the old one, and an empty string means nothing was
// recorded since the last reset.
std::string lastCall;

// Puts the constant text in the fault string and the module name in the detail, then hands back
// the error code for the body to return as its own result.
int fault(struct soap* soap, const std::string& module) {
  return soap_sender_fault(soap, kBodyFault, module.c_str());
}

// Leaves modulePointer and keepAlive at their defaults, which the dispatcher tests expect on the
// wire as 0 and false. The other values are written out literally in those tests too, so a change
// here has to be made there.
vq__VQModuleInfo record(const std::string& name) {
  vq__VQModuleInfo info;
  info.name = name;
  info.architecture = 1;
  info.ip = "127.0.0.1";
  info.port = 54010;
  info.processId = 77;
  info.isABroker = true;
  return info;
}

// Joins the fields in a fixed order without escaping, so an empty ip shows as two bars in a row: a
// record holding just the name c gives "c|0||0|0|0|false|false".
std::string describe(const vq__VQModuleInfo& info) {
  return info.name + "|" + std::to_string(info.architecture) + "|" + info.ip + "|" +
         std::to_string(info.port) + "|" + std::to_string(info.processId) + "|" +
         std::to_string(info.modulePointer) + "|" + (info.isABroker ? "true" : "false") + "|" +
         (info.keepAlive ? "true" : "false");
}
}  // namespace

void CallLog::record(const std::string& call) {
  std::lock_guard<std::mutex> lock(logMutex);
  lastCall = call;
}

// Returns a copy made under the lock, so the caller's string stays unchanged when a later call is
// recorded.
std::string CallLog::last() {
  std::lock_guard<std::mutex> lock(logMutex);
  return lastCall;
}

// Goes through record for the locking; taking logMutex here as well would deadlock, since
// std::mutex is not recursive.
void CallLog::reset() { record(std::string()); }

}  // namespace test

using test::CallLog;
using test::kFailingModule;

int vqbroker__callZebko(struct soap* soap, std::string mod, std::string meth, VQValue p,
                        vqbroker__callZebkoResponse& r) {
  // The failure check comes before the logging, so a failed call leaves the log as it was.
  if (mod == kFailingModule) return test::fault(soap, mod);
  std::string attachments;
  // Adds the size of each DIME attachment after the method name: one of 1000 bytes gives
  // "callZebko:m|f|1000", and none leaves "callZebko:m|f".
  for (soap_multipart::iterator i = soap->dime.begin(); i != soap->dime.end(); ++i) {
    attachments += "|" + std::to_string((*i).size);
  }
  CallLog::record("callZebko:" + mod + "|" + meth + attachments);
  r.return_ = p;
  return SOAP_OK;
}

int vqbroker__callZebko2(struct soap* soap, std::string mod, std::string, VQValue,
                         vqbroker__callZebko2Response& r) {
  if (mod == kFailingModule) return test::fault(soap, mod);
  r.return_ = 42;
  return SOAP_OK;
}

// The three unnamed strings are read from the request but left out of the record. The value is
// logged as text, so a string v appears in quotes: pCallZebkoN:one|-7|six|"v".
int vqbroker__pCallZebkoN(struct soap*, std::string pArg1, int pArg2, std::string, std::string,
                          std::string, std::string pArg6, VQValue p,
                          vqbroker__pCallZebkoNResponse&) {
  CallLog::record("pCallZebkoN:" + pArg1 + "|" + std::to_string(pArg2) + "|" + pArg6 + "|" +
                  p.toCompactString());
  return SOAP_OK;
}

int vqbroker__pCallZebko(struct soap* soap, std::string mod, std::string meth, VQValue p) {
  if (mod == kFailingModule) return test::fault(soap, mod);
  // Logs the number of the value's type, not its content, which is enough to show whether a typed
  // value or an Invalid one (0) arrived.
  CallLog::record("pCallZebko:" + mod + "|" + meth + "|" + std::to_string(p.getType()));
  return SOAP_OK;
}

int vqbroker__getModuleByName(struct soap* soap, std::string pModuleName,
                              vqbroker__getModuleByNameResponse& r) {
  if (pModuleName == kFailingModule) return test::fault(soap, pModuleName);
  r.return_ = test::record(pModuleName);
  return SOAP_OK;
}

int vqbroker__exploreToGetModuleByName(struct soap*, std::string pModuleName, bool pSearchUp,
                                       bool pSearchDown, std::string pDontLookIntoBrokerName,
                                       bool pLoadLib,
                                       vqbroker__exploreToGetModuleByNameResponse& r) {
  // Sends the arguments back in unrelated record fields, since this operation logs nothing: the
  // two search flags become isABroker and keepAlive, and pLoadLib becomes port 1 or 0.
  r.return_ = test::record(pModuleName);
  r.return_.ip = pDontLookIntoBrokerName;
  r.return_.isABroker = pSearchUp;
  r.return_.keepAlive = pSearchDown;
  r.return_.port = pLoadLib ? 1 : 0;
  return SOAP_OK;
}

int vqbroker__getModuleList(struct soap*, std::vector<vq__VQModuleInfo>& return_) {
  return_ = {test::record("VQMemory"), test::record("VQLogger")};
  return SOAP_OK;
}

// Leaves the list as it was handed in, so the empty answer relies on the caller passing an empty
// list.
int vqbroker__getGlobalModuleList(struct soap*, std::vector<vq__VQModuleInfo>&) { return SOAP_OK; }

int vqbroker__getBrokerList(struct soap*, std::vector<vq__VQModuleInfo>& return_) {
  return_ = {test::record("child")};
  return SOAP_OK;
}

int vqbroker__registerBroker(struct soap*, vq__VQModuleInfo pBrokerToRegister, int& unused) {
  CallLog::record("registerBroker:" + test::describe(pBrokerToRegister));
  unused = 0;
  return SOAP_OK;
}

int vqbroker__unregisterBroker(struct soap*, vq__VQModuleInfo pBrokerToUnregister, int& unused) {
  CallLog::record("unregisterBroker:" + test::describe(pBrokerToUnregister));
  unused = 0;
  return SOAP_OK;
}

int vqbroker__unregisterModuleReference(struct soap* soap, std::string moduleName) {
  // Recorded before the failure check, unlike in the other bodies, so a failing call shows in the
  // log too.
  CallLog::record("unregisterModuleReference:" + moduleName);
  if (moduleName == kFailingModule) return test::fault(soap, moduleName);
  return SOAP_OK;
}

int vqbroker__getBrokerInfo(struct soap*, vqbroker__getBrokerInfoResponse& r) {
  r.return_ = test::record("testBroker");
  return SOAP_OK;
}

int vqbroker__exit(struct soap*) {
  // Ends nothing: the connection goes on serving, which the one-way test relies on for its next
  // request.
  CallLog::record("exit:");
  return SOAP_OK;
}

int vqbroker__getMethodList(struct soap* soap, std::string pModuleName,
                            std::vector<std::string>& pMethodListName) {
  if (pModuleName == kFailingModule) return test::fault(soap, pModuleName);
  // The empty name in the middle checks that an empty element keeps its place in the list.
  pMethodListName = {"exit", "", pModuleName};
  return SOAP_OK;
}

int vqbroker__init(struct soap*, std::string pBrokerName, std::string pIP, int pPort,
                   std::string pParentIP, int pParentPort, bool pKeepAlive,
                   vqbroker__initResponse&) {
  CallLog::record("init:" + pBrokerName + "|" + pIP + "|" + std::to_string(pPort) + "|" +
                  pParentIP + "|" + std::to_string(pParentPort) + "|" +
                  (pKeepAlive ? "true" : "false"));
  return SOAP_OK;
}

int vqbroker__version(struct soap*, std::string& pVersion) {
  pVersion = "1.12.1";
  return SOAP_OK;
}

int vqbroker__sendBackIP(struct soap* soap, std::string& pIP) {
  char text[16];
  // Takes the address with its highest byte first, so 0x7F000001 prints as 127.0.0.1. The masks
  // keep each part at 255 or below, which the buffer size depends on.
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (soap->ip >> 24) & 0xFF, (soap->ip >> 16) & 0xFF,
                (soap->ip >> 8) & 0xFF, soap->ip & 0xFF);
  pIP = text;
  return SOAP_OK;
}

int vqbroker__getBrokerName(struct soap*, std::string& pBrokerName) {
  pBrokerName = "testBroker";
  return SOAP_OK;
}

int vqbroker__getInfo(struct soap* soap, std::string pModuleName, vq__VQModuleInfo& r) {
  if (pModuleName == kFailingModule) return test::fault(soap, pModuleName);
  // The result is the record itself, not a response struct around it, so the answer element is
  // vq:VQModuleInfo.
  r = test::record(pModuleName);
  return SOAP_OK;
}

int vqbroker__stopTask(struct soap*, int pTaskID, int& num) {
  num = pTaskID;
  return SOAP_OK;
}

int vqbroker__stopTaskName(struct soap*, std::string, int& num) {
  num = 0;
  return SOAP_OK;
}

int vqbroker__getDebugTaskList(struct soap*, vqbroker__getDebugTaskListResponse& r) {
  r.return_ = VQValue(std::vector<std::string>{"task"});
  return SOAP_OK;
}

}  // namespace VQ
