#pragma once
// The process's one registry of brokers. Every broker made by createBroker is
// added to it; the broker service and the HTTP pages find the broker a request
// is addressed to through it; a broker's shutdown takes it out again. When the
// process ends, the manager shuts down every broker still registered.

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

namespace VQ {

class VQBroker;

class VQBrokerManager {
 public:
  // Made on first use; released when the process ends.
  static boost::shared_ptr<VQBrokerManager> getInstance();
  virtual ~VQBrokerManager();
  VQBrokerManager(const VQBrokerManager&) = delete;
  VQBrokerManager& operator=(const VQBrokerManager&) = delete;

  // A broker is listed at most once.
  void addBroker(boost::shared_ptr<VQBroker> broker);
  // Moves the broker to the retired list, then shuts it down.
  void removeBroker(boost::shared_ptr<VQBroker> broker);
  // Moves the broker to the retired list without shutting it down.
  void eraseBroker(boost::shared_ptr<VQBroker> broker);

  int getBrokerCount() const;
  // Raises when `index` is not below the current count.
  boost::shared_ptr<VQBroker> getBrokerAt(int index) const;
  // The first broker added; raises when there is none.
  boost::shared_ptr<VQBroker> getAnyBroker() const;
  // The first broker whose ":<port>/" occurs in `url`, else getAnyBroker.
  boost::shared_ptr<VQBroker> getBrokerByUrl(const std::string& url) const;
  // The process's own broker ("emptyBroker" on 127.0.0.1, the first free port
  // from 54010, no parent), made and launched on first use; a failed creation
  // is tried again by the next call.
  boost::shared_ptr<VQBroker> getReservedBroker();
  // Shuts down every registered broker and empties the list.
  void killAllBroker();

 private:
  VQBrokerManager();
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace VQ
