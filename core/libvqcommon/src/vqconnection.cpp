#include <vqcommon/vqconnection.hxx>

#include <vqthread/vqmutex.hxx>

#include <stdsoap2.h>

#include <cstdio>

namespace VQ {
namespace {

void releaseContext(struct soap* soap) {
  if (!soap) return;
  soap_destroy(soap);
  soap_end(soap);
  soap_done(soap);
  soap_free(soap);
}

}  // namespace

VQConnection::VQConnection() : mutex(VQMutex::create()) {}

VQConnection::~VQConnection() {
  // Whatever the calls on this connection printed reaches its stream before
  // the context goes.
  std::fflush(nullptr);
  releaseContext(context);
}

struct soap* VQConnection::getSoap() const { return context; }

void VQConnection::setSoap(struct soap* soap) {
  if (soap == context) return;
  releaseContext(context);
  context = soap;
}

boost::shared_ptr<VQModuleInfo> VQConnection::getModuleInfo() const { return peerRecord; }
void VQConnection::setModuleInfo(boost::shared_ptr<VQModuleInfo> info) {
  peerRecord = std::move(info);
}
std::string VQConnection::getEndPoint() const { return endPoint; }
void VQConnection::setEndPoint(const std::string& url) { endPoint = url; }
boost::shared_ptr<VQMutex> VQConnection::getMutex() const { return mutex; }

boost::shared_ptr<VQConnection> asConnection(const boost::shared_ptr<VQValue>& value) {
  return boost::dynamic_pointer_cast<VQConnection>(value);
}

std::string endPointUrl(const std::string& ip, int port) {
  return "http://" + ip + ":" + std::to_string(port);
}

}  // namespace VQ
