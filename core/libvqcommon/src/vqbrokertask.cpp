#include <vqcommon/vqbrokertask.hxx>

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqcommon/vqproxy.hxx>

namespace VQ {

namespace {
const char kTaskName[] = "BrokerTask";
}  // namespace

boost::shared_ptr<BrokerTask> BrokerTask::create(boost::shared_ptr<VQBroker> broker) {
  return boost::shared_ptr<BrokerTask>(new BrokerTask(std::move(broker)));
}

BrokerTask::BrokerTask(boost::shared_ptr<VQBroker> broker) : listeningBroker(std::move(broker)) {
  setName(kTaskName);
}

BrokerTask::~BrokerTask() { listeningBroker.reset(); }

void BrokerTask::run() {
  if (!listeningBroker) return;
  // The loop ends by itself within a second of the module's exit or the
  // broker's shutdown, so the pool's stop request needs no hook here.
  if (const boost::shared_ptr<VQProxy> network = listeningBroker->getProxy(kNetworkModuleName, 0)) {
    network->callVoid("listenRequest");
  }
}

int ipToString(std::uint32_t ip, std::string& text) {
  text = std::to_string((ip >> 24) & 0xffu) + "." + std::to_string((ip >> 16) & 0xffu) + "." +
         std::to_string((ip >> 8) & 0xffu) + "." + std::to_string(ip & 0xffu);
  return 0;
}

}  // namespace VQ
