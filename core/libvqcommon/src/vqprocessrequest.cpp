#include <vqcommon/vqprocessrequest.hxx>

#include "vqservedconnections.hxx"
#include "vqservinganswers.hxx"

#include <vqcommon/vqbroker.hxx>
#include <vqthread/vqdurations.hxx>

#include <stdsoap2.h>

namespace VQ {

namespace {

const char kTaskName[] = "soap_serve";

}  // namespace

process_request::process_request(struct soap* copy, boost::shared_ptr<VQBroker> owner,
                                 boost::shared_ptr<detail::VQServedExchange> servedExchange,
                                 boost::shared_ptr<void> servedConnection,
                                 boost::shared_ptr<detail::VQAnswerSink> answerSink)
    : soap(copy),
      broker(std::move(owner)),
      exchange(std::move(servedExchange)),
      connection(std::move(servedConnection)),
      sink(std::move(answerSink)) {
  setName(kTaskName);
}

process_request::process_request(boost::shared_ptr<struct soap> listening,
                                 boost::shared_ptr<VQBroker> owner,
                                 boost::shared_ptr<detail::VQServedExchange> servedExchange,
                                 boost::shared_ptr<void> servedConnection,
                                 boost::shared_ptr<detail::VQAnswerSink> answerSink)
    : process_request(static_cast<struct soap*>(nullptr), std::move(owner),
                      std::move(servedExchange), std::move(servedConnection),
                      std::move(answerSink)) {
  source = std::move(listening);
}

process_request::~process_request() {
  cancel();
  detail::releaseServedCopy(soap);
  handBack();
}

void process_request::run() {
  if (!soap && source && exchange) {
    soap = detail::copyForRequest(source.get());
    if (soap) detail::forPeer(soap, exchange->peerIp, exchange->peerPort);
  }
  if (!soap || !exchange) return;
  detail::VQServingState serving;
  serving.exchange = exchange.get();
  if (broker) serving.ownOrigins = ownOrigins(broker->getIP(), broker->getPort());
  soap->recv_timeout = runtimeTimeout(kServedReceiveTimeout);
  soap->send_timeout = runtimeTimeout(kServedSendTimeout);
  std::string failure;
  const int result = serveConnection(soap, serving, &failure);
  exchange->served = true;
  // A request is never left without an answer: when the dispatcher could
  // not even answer with a fault, the broker says why itself.
  if (!exchange->answered() && exchange->messages <= 1 && result != SOAP_OK) {
    exchange->keepAlive = false;
    const std::string text = detail::failureAnswer(
        failure.empty() ? "the request could not be served" : failure, soap->status == SOAP_POST);
    exchange->write(text.data(), text.size());
  }
  detail::recycleServedCopy(soap);
  soap = nullptr;
  handBack();
}

void process_request::handBack() {
  if (handedBack || !sink || !exchange) return;
  handedBack = true;
  sink->answered(connection, exchange);
}

void process_request::exitTask() { cancel(); }

void process_request::cancel() {}

// Port 9559 gives the suffix ":9559" on both origins.
std::vector<std::string> ownOrigins(const std::string& ip, int port) {
  const std::string suffix = ":" + std::to_string(port);
  return {"http://" + ip + suffix, "http://localhost" + suffix};
}

}  // namespace VQ
