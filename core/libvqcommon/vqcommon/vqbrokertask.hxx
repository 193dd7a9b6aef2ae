#pragma once
// The pool task that runs a broker's accept loop: it calls "listenRequest" on
// the broker's own network module and ends when the loop does. It keeps the
// broker alive for as long as it lives.

#include <vqthread/vqtask.hxx>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace VQ {

class VQBroker;

class BrokerTask : public VQTask {
 public:
  static boost::shared_ptr<BrokerTask> create(boost::shared_ptr<VQBroker> broker);
  explicit BrokerTask(boost::shared_ptr<VQBroker> broker);
  ~BrokerTask() override;

  void run() override;

 private:
  boost::shared_ptr<VQBroker> listeningBroker;
};

// The dotted-decimal text of an IPv4 address held most significant byte
// first (127.0.0.1 for 0x7f000001); returns 0.
int ipToString(std::uint32_t ip, std::string& text);

}  // namespace VQ
