// Remote method calls of the network module ("callZebko", "callZebko2"), the
// two walks that carry Binary values as DIME attachments beside the SOAP body,
// and the queue of remote asynchronous calls whose callers want no task id.
// A call holds its connection's lock from the first attachment made to the
// release of the answer, so one connection carries one call at a time.

#include <vqcommon/vqnetwork.hxx>

#include "vqsoapcall.hxx"

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqerrors/logstream.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqerrors/writeline.hxx>
#include <vqsoap/vqsoap.hxx>
#include <vqthread/vqconditionmanager.hxx>
#include <vqthread/vqlockguard.hxx>

#include <algorithm>
#include <cstring>

namespace VQ {
namespace {

using detail::kNoAction;
using detail::kNotInitialized;
const char kAttachmentType[] = "application/octet-stream";
const char kAttachmentId[] = "image";

// What the remote call needs of the connection it was handed.
struct CallTarget {
  boost::shared_ptr<VQConnection> connection;
  std::string moduleName;
  std::string endPoint;
};

CallTarget callTarget(const boost::shared_ptr<VQValue>& value, const char* call,
                      const std::string& methodName) {
  CallTarget target;
  target.connection = asConnection(value);
  if (!target.connection || !target.connection->getModuleInfo()) {
    VQ_THROW(kNetworkModuleName, std::string(call) + " " + methodName, kNotInitialized);
  }
  target.moduleName = target.connection->getModuleInfo()->name;
  target.endPoint = target.connection->getEndPoint();
  return target;
}

// One remote call on a connection: the connection's lock is held, and the
// call's data released, from the first attachment made to the end.
class RemoteCall {
 public:
  RemoteCall(const boost::shared_ptr<VQValue>& connection, const char* call,
             const std::string& methodName)
      : target(callTarget(connection, call, methodName)),
        guard(target.connection->getMutex()),
        data(requireContext(*target.connection)) {}

  const CallTarget target;

  struct soap* soap() const {
    return data.soap();
  }

 private:
  static struct soap* requireContext(const VQConnection& connection) {
    if (!connection.getSoap()) VQ_THROW("VQProxy", "null copy in CALL_METHODS", "");
    return connection.getSoap();
  }

  VQLockGuard guard;
  detail::CallData data;
};

const char* textOrEmpty(const char* text) { return text ? text : ""; }

// A call the stub reported as failed with no result read: the serving
// broker's own error is raised again under the called module's name; any
// other fault (transport, malformed answer) as the network module's.
[[noreturn]] void throwCallFailure(struct soap* soap, const char* call, const CallTarget& target,
                                   const std::string& methodName) {
  // A failure of the runtime itself (refused, timed out, malformed) gets the
  // runtime's own fault text; a received fault keeps the peer's.
  soap_set_fault(soap);
  const std::string faultString = textOrEmpty(soap_fault_string(soap));
  const std::string detail = textOrEmpty(soap_fault_detail(soap));
  if (detail == target.moduleName) VQ_THROW(target.moduleName, methodName, faultString);
  VQ_THROW(kNetworkModuleName, call,
           "Error calling remote module method " + target.moduleName + "::" + methodName + ": " +
               faultString + " (" + detail + ")");
}

bool holdsBinary(const VQValue& value) {
  if (value.getType() == VQValue::TypeBinary) return true;
  if (value.getType() != VQValue::TypeArray) return false;
  for (int i = 0; i < value.getSize(); ++i) {
    if (holdsBinary(value[i])) return true;
  }
  return false;
}

// The tree the SOAP writer gets once the Binary values are attachments: the
// writer puts the same placeholder for every Binary whatever its bytes, so
// each Binary here is a one-byte one and the stub's own copy of the argument
// copies no image.
VQValue withPlaceholders(const VQValue& value) {
  if (value.getType() == VQValue::TypeBinary) {
    VQValue placeholder;
    placeholder.setBinary("1", 1);
    return placeholder;
  }
  if (value.getType() != VQValue::TypeArray) return value;
  VQValue array;
  array.arraySetSize(value.getSize());
  for (int i = 0; i < value.getSize(); ++i) array[i] = withPlaceholders(value[i]);
  return array;
}

// What the SOAP writer gets for `param`: itself, or, when it holds Binary
// values, the copy with placeholders made in `light`.
const VQValue& writtenForm(const VQValue& param, VQValue& light) {
  if (!holdsBinary(param)) return param;
  light = withPlaceholders(param);
  return light;
}

// One outgoing attachment per Binary value, depth first; the runtime sends
// each copy as it is, straight after the SOAP part.
void addAttachments(struct soap* soap, const VQValue& value) {
  if (value.getType() == VQValue::TypeBinary) {
    const std::size_t size = static_cast<std::size_t>(value.getSize());
    // Owned by the context until the call's data is released.
    char* copy = static_cast<char*>(soap_malloc(soap, size ? size : 1));
    if (!copy) throw std::bad_alloc();
    if (size) std::memcpy(copy, value.getBinaryData(), size);
    if (soap_set_dime_attachment(soap, copy, size, kAttachmentType, kAttachmentId, 0, nullptr) !=
        SOAP_OK) {
      throw std::bad_alloc();
    }
    return;
  }
  if (value.getType() != VQValue::TypeArray) return;
  for (int i = 0; i < value.getSize(); ++i) {
    try {
      addAttachments(soap, value[i]);
    } catch (const std::exception& e) {
      VQ_LOG(ko::log::error, VQNetwork::kLogCategory, "VQ::VQNetwork::valueToAttachment")
          << e.what();
    }
  }
}

// Received attachments are handed to us by the runtime in the pieces it
// receives them in, into a block the context owns: the runtime's own way
// copies them byte by byte, and would take the whole size a record announces
// before a byte of it arrived.
struct ReceivedAttachment {
  char* data;
  std::size_t size;
  std::size_t capacity;
};

// At a record's head: a record announcing more than the cap ends the read
// before anything is taken for it.
void* openAttachment(struct soap* soap, const char*, const char*, const char*) {
  if (soap->dime.size > kMaxAttachmentSize) {
    soap->error = SOAP_DIME_ERROR;
    return nullptr;
  }
  auto* attachment =
      static_cast<ReceivedAttachment*>(soap_malloc(soap, sizeof(ReceivedAttachment)));
  if (!attachment) return nullptr;  // the runtime has set its error
  attachment->capacity = soap->dime.size ? soap->dime.size : 1;
  attachment->data = static_cast<char*>(soap_malloc(soap, attachment->capacity));
  attachment->size = 0;
  return attachment->data ? attachment : nullptr;
}

// The pieces of one record, chunked records included; a record that grows
// past the cap ends the read.
int writeAttachment(struct soap* soap, void* handle, const char* bytes, size_t length) {
  auto* attachment = static_cast<ReceivedAttachment*>(handle);
  const std::size_t needed = attachment->size + length;
  if (needed > kMaxAttachmentSize) return SOAP_DIME_ERROR;
  if (needed > attachment->capacity) {
    const std::size_t grown =
        std::min(kMaxAttachmentSize, std::max(needed, 2 * attachment->capacity));
    char* data = static_cast<char*>(soap_malloc(soap, grown));
    if (!data) return SOAP_EOM;
    std::memcpy(data, attachment->data, attachment->size);
    attachment->data = data;  // the old block goes with the call's data
    attachment->capacity = grown;
  }
  std::memcpy(attachment->data + attachment->size, bytes, length);
  attachment->size = needed;
  return SOAP_OK;
}

// The bytes of a received attachment, whichever way the context took them.
const char* attachmentBytes(const struct soap* soap, const struct soap_multipart& part,
                            std::size_t& size) {
  if (soap->fdimewriteopen == openAttachment && part.ptr) {
    const auto* attachment = reinterpret_cast<const ReceivedAttachment*>(part.ptr);
    size = attachment->size;
    return attachment->data;
  }
  size = part.size;
  return part.ptr;
}

}  // namespace

void limitReceivedAttachments(struct soap* soap) {
  soap->fdimewriteopen = openAttachment;
  soap->fdimewrite = writeAttachment;
  soap->fdimewriteclose = nullptr;
}

void VQNetwork::valueToAttachment(struct soap* soap, const VQValue& value) {
  detail::emptyOutgoingAttachments(soap);
  // Only an Array or a Binary switches the output to DIME, and for the rest
  // of the context's life. Switching empties the list, so it is done once,
  // here, before the walk adds anything.
  const int type = value.getType();
  if (type == VQValue::TypeArray || type == VQValue::TypeBinary) soap_set_dime(soap);
  addAttachments(soap, value);
}

void attachmentToValue(struct soap* soap, VQValue& value, int& counter) {
  if (value.getType() == VQValue::TypeBinary) {
    const struct soap_multipart* attachment = soap->dime.list;
    for (int i = 0; attachment && i < counter; ++i) attachment = attachment->next;
    if (attachment) {
      std::size_t size = 0;
      const char* bytes = attachmentBytes(soap, *attachment, size);
      value.setBinary(size ? bytes : nullptr, static_cast<int>(size));
    }
    ++counter;
    return;
  }
  if (value.getType() != VQValue::TypeArray) return;
  for (int i = 0; i < value.getSize(); ++i) attachmentToValue(soap, value[i], counter);
}

VQValue VQNetwork::callMethod(const boost::shared_ptr<VQValue>& connection,
                              const std::string& methodName, const VQValue& param) {
  const RemoteCall call(connection, "callMethod", methodName);
  const CallTarget& target = call.target;
  struct soap* soap = call.soap();

  valueToAttachment(soap, param);
  VQValue light;
  vqbroker__callZebkoResponse answer;
  const int status =
      soap_call_vqbroker__callZebko(soap, target.endPoint.c_str(), kNoAction, target.moduleName,
                                    methodName, writtenForm(param, light), answer);
  VQValue result = std::move(answer.return_);
  if (status != SOAP_OK) {
    // A read that failed after the result may have lost the attachments its
    // Binary values stand for: their placeholders are no result.
    if (!result.isValid() || holdsBinary(result)) {
      throwCallFailure(soap, "callMethod", target, methodName);
    }
    writeLine("\nThe return value mismatch with communication protocol, check your return value");
  }
  int counter = 0;
  attachmentToValue(soap, result, counter);
  return result;
}

int VQNetwork::pCallMethod(const boost::shared_ptr<VQValue>& connection,
                           const std::string& methodName, const VQValue& param) {
  const RemoteCall call(connection, "pCallMethod", methodName);
  const CallTarget& target = call.target;
  struct soap* soap = call.soap();

  // The asynchronous operation carries no attachments: the serving side
  // sees only the placeholder of each Binary, which its caller should know.
  if (holdsBinary(param)) {
    VQ_LOG(ko::log::error, kLogCategory, "VQ::VQNetwork::pCallMethod")
        << "Binary arguments of " << target.moduleName << "::" << methodName
        << " are not sent by an asynchronous call; the method receives their placeholder";
  }
  VQValue light;
  vqbroker__callZebko2Response answer;
  const int status =
      soap_call_vqbroker__callZebko2(soap, target.endPoint.c_str(), kNoAction, target.moduleName,
                                     methodName, writtenForm(param, light), answer);
  VQValue result = std::move(answer.return_);
  if (status != SOAP_OK) {
    if (!result.isValid()) throwCallFailure(soap, "pCallMethod", target, methodName);
    VQ_LOG(ko::log::error, kLogCategory, "VQ::VQNetwork::pCallMethod")
        << "The return value mismatched with the communication protocol, check your return value.";
  }
  // The writable access: Invalid reads as 0, any type but Int raises.
  return static_cast<int&>(result);
}

int VQNetwork::pCallMethodNoID(const boost::shared_ptr<VQValue>& connection,
                               const std::string& methodName, const VQValue& param) {
  remotePCallQueue.push(connection, param, methodName);
  conditionManager->signalCondition(kRemoteCondition);
  return 0;
}

bool VQNetwork::drainGoesOn() const {
  if (isExiting()) return false;
  try {
    return !getParentBroker()->isStopped();
  } catch (const VQError&) {
    return false;  // the broker is gone
  }
}

void VQNetwork::remotePCallManager() {
  if (queueManagerRunning.exchange(true)) return;
  while (drainGoesOn()) {
    // Tested under the condition's own lock: a call queued after the test
    // signals a drain that already waits.
    conditionManager->waitSynchronizerUnless(
        kRemoteCondition, [this] { return remotePCallQueue.size() > 0 || !drainGoesOn(); });
    const boost::shared_ptr<VQRemotePCallElement> element = remotePCallQueue.pop();
    if (!element) continue;
    try {
      pCallMethod(element->connection, element->method, element->params);
    } catch (const std::exception& e) {
      VQ_LOG(ko::log::error, kLogCategory, "VQ::VQNetwork::remotePCallManager")
          << "Error in remote pcall: " << e.what() << "method: " << element->method << "\n";
    }
  }
  queueManagerRunning = false;
}

}  // namespace VQ
