/*
 * Copies the same seven fields of a module record to and from its SOAP form, one by one.
 */
#include <vqcommon/vqmoduleinfosoap.hxx>

#include <VQH.h>

namespace VQ {

void toSoapModuleInfo(const VQModuleInfo& info, vq__VQModuleInfo& wire) {
  wire.name = info.name;
  wire.architecture = info.architecture;
  wire.ip = info.ip;
  wire.port = info.port;
  wire.processId = info.processId;
  // A pointer means nothing outside its own process, so the wire carries 0 and fromSoapModuleInfo
  // does not read the field back.
  wire.modulePointer = 0;
  wire.isABroker = info.isABroker;
  wire.keepAlive = info.keepAlive;
}

VQModuleInfo fromSoapModuleInfo(const vq__VQModuleInfo& wire) {
  VQModuleInfo info;
  info.name = wire.name;
  info.architecture = wire.architecture;
  info.ip = wire.ip;
  info.port = wire.port;
  info.processId = wire.processId;
  info.isABroker = wire.isABroker;
  info.keepAlive = wire.keepAlive;
  return info;
}

}  // namespace VQ
