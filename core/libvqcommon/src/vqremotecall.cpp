// Remote method calls of the network module ("callZebko", "callZebko2"), the
// two walks that carry Binary values as DIME attachments beside the SOAP body,
// and the queue of remote asynchronous calls whose callers want no task id.
// A call holds its connection's lock from the first attachment made to the
// release of the answer, so one connection carries one call at a time.

#include <vqcommon/vqnetwork.hxx>

#include "vqsoapcall.hxx"

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqerrors/logstream.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqerrors/writeline.hxx>
#include <vqsoap/vqsoap.hxx>
#include <vqthread/vqconditionmanager.hxx>
#include <vqthread/vqlockguard.hxx>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <utility>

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

// One outgoing attachment per Binary value, depth first. Each points at the
// value's own bytes, which the runtime sends as they are, straight after the
// SOAP part: the value outlives the sending, and the list is emptied before
// the next message is built.
void addAttachments(struct soap* soap, const VQValue& value) {
  if (value.getType() == VQValue::TypeBinary) {
    const std::size_t size = static_cast<std::size_t>(value.getSize());
    // An empty block has no first byte; the runtime still wants a pointer.
    static char noBytes = 0;
    char* bytes = size ? reinterpret_cast<char*>(const_cast<unsigned char*>(value.getBinaryData()))
                       : &noBytes;
    if (soap_set_dime_attachment(soap, bytes, size, kAttachmentType, kAttachmentId, 0, nullptr) !=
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
      VQ_LOG(ko::log::error, VQNetwork::kLogCategory) << e.what();
    }
  }
}

// Received attachments are handed to us by the runtime in the pieces it
// receives them in, straight into the block that the Binary value takes over
// (the runtime's own way copies them byte by byte, and would take the whole
// size a record announces before a byte of it arrived). The context owns the
// block until the value takes it, and releases what is left with its other
// objects.
struct ReceivedAttachment {
  VQValue::TVQValueBinary bytes;
};

int deleteAttachment(struct soap*, struct soap_clist* entry) {
  delete static_cast<ReceivedAttachment*>(entry->ptr);
  return SOAP_OK;
}

// At a record's head: a record announcing more than the cap ends the read
// before anything is taken for it.
void* openAttachment(struct soap* soap, const char*, const char*, const char*) {
  if (soap->dime.size > kMaxAttachmentSize) {
    soap->error = SOAP_DIME_ERROR;
    return nullptr;
  }
  // The type number is never looked at: the entry carries its own deleter.
  struct soap_clist* entry = soap_link(soap, 0, -1, deleteAttachment);
  if (!entry) return nullptr;  // the runtime has set its error
  try {
    auto attachment = std::make_unique<ReceivedAttachment>();
    attachment->bytes.reserve(soap->dime.size ? soap->dime.size : 1);
    entry->ptr = attachment.release();
  } catch (const std::bad_alloc&) {
    soap->error = SOAP_EOM;
    return nullptr;
  }
  return entry->ptr;
}

// The pieces of one record, chunked records included; a record that grows
// past the cap ends the read.
int writeAttachment(struct soap*, void* handle, const char* bytes, size_t length) {
  VQValue::TVQValueBinary& block = static_cast<ReceivedAttachment*>(handle)->bytes;
  const std::size_t needed = block.size() + length;
  if (needed > kMaxAttachmentSize) return SOAP_DIME_ERROR;
  try {
    if (needed > block.capacity()) {
      block.reserve(std::min(kMaxAttachmentSize, std::max(needed, 2 * block.capacity())));
    }
    const auto* first = reinterpret_cast<const unsigned char*>(bytes);
    block.insert(block.end(), first, first + length);
  } catch (const std::bad_alloc&) {
    return SOAP_EOM;
  }
  return SOAP_OK;
}

// Fills `value` from a received attachment: taken over when it came through
// openAttachment, copied when the runtime took it its own way.
void takeAttachment(const struct soap* soap, const struct soap_multipart& part, VQValue& value) {
  if (soap->fdimewriteopen == openAttachment && part.ptr) {
    // The runtime keeps the handle openAttachment gave it as a pointer to const.
    auto* attachment = reinterpret_cast<ReceivedAttachment*>(const_cast<char*>(part.ptr));
    value.setBinary(std::move(attachment->bytes));
    return;
  }
  value.setBinary(part.size ? part.ptr : nullptr, static_cast<int>(part.size));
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
    if (attachment) takeAttachment(soap, *attachment, value);
    ++counter;
    return;
  }
  if (value.getType() != VQValue::TypeArray) return;
  for (int i = 0; i < value.getSize(); ++i) attachmentToValue(soap, value[i], counter);
}

void VQNetwork::dropIfRefused(const struct soap* soap, const VQConnection& connection) {
  // A child that refuses a connection is not there any more: waiting for its
  // beats to stop would send it every call until then.
  if (soap->error != SOAP_TCP_ERROR || soap->errnum != ECONNREFUSED) return;
  const boost::shared_ptr<VQModuleInfo> record = connection.getModuleInfo();
  if (!record) return;
  try {
    getParentBroker()->getImpl().dropRefusingChild(record->ip, record->port);
  } catch (const VQError&) {
    // The broker is gone: nobody to drop the child from.
  }
}

VQValue VQNetwork::callMethod(const boost::shared_ptr<VQValue>& connection,
                              const std::string& methodName, const VQValue& param) {
  const RemoteCall call(connection, "callMethod", methodName);
  const CallTarget& target = call.target;
  struct soap* soap = call.soap();

  valueToAttachment(soap, param);
  VQValue light;
  vqbroker__callZebkoResponse answer;
  const int status = detail::retriedOnClosedConnection(soap, [&] {
    return soap_call_vqbroker__callZebko(soap, target.endPoint.c_str(), kNoAction,
                                         target.moduleName, methodName, writtenForm(param, light),
                                         answer);
  });
  VQValue result = std::move(answer.return_);
  if (status != SOAP_OK) {
    // A read that failed after the result may have lost the attachments its
    // Binary values stand for: their placeholders are no result.
    if (!result.isValid() || holdsBinary(result)) {
      dropIfRefused(soap, *target.connection);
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
    VQ_LOG(ko::log::error, kLogCategory)
        << "Binary arguments of " << target.moduleName << "::" << methodName
        << " are not sent by an asynchronous call; the method receives their placeholder";
  }
  VQValue light;
  vqbroker__callZebko2Response answer;
  const int status = detail::retriedOnClosedConnection(soap, [&] {
    return soap_call_vqbroker__callZebko2(soap, target.endPoint.c_str(), kNoAction,
                                          target.moduleName, methodName, writtenForm(param, light),
                                          answer);
  });
  VQValue result = std::move(answer.return_);
  if (status != SOAP_OK) {
    if (!result.isValid()) throwCallFailure(soap, "pCallMethod", target, methodName);
    VQ_LOG(ko::log::error, kLogCategory)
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
