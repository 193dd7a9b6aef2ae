#pragma once
// The records a broker keeps of the other brokers it is linked with: its
// parent and each child that registered with it. A record is the other
// broker's address record with the broker proxy through which this broker
// calls it; a registered child's record (VQBrokerInfoRPC) also holds the
// connection information in which the child's heartbeats are counted.

#include <vqcommon/vqmoduleinfo.hxx>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>

namespace VQ {

class VQBroker;
class VQBrokerProxy;

// The heartbeat bookkeeping of one child. Its beats are stamped by the pool
// worker that serves the child's request and read by the parent's check
// task, so every field that both touch is atomic. Times are microseconds of
// the monotonic clock: a wall-clock jump neither drops every child nor keeps
// a dead one.
class VQConnectionInformation {
 public:
  // Microseconds of the monotonic clock.
  static std::int64_t now();

  // One heartbeat received: the child has beaten, now.
  void stampBeat();
  // One check of this child: whole seconds since its last beat, and the new
  // number of checks that found it silent for more than `silence` seconds.
  struct Check {
    std::int64_t silentSeconds;
    int missed;
  };
  Check check(std::int64_t silence);

  // Not used by the broker; kept as the record has always carried them.
  std::uint32_t words[3] = {0, 0, 0};
  std::atomic<std::int64_t> lastBeat{0};
  std::atomic<std::int64_t> lastCheck{0};
  // Never reset: earlier silences count towards a drop.
  std::atomic<int> missed{0};
  std::atomic<bool> hasBeaten{false};
};

class VQBrokerInfo : public VQModuleInfo {
 public:
  // Copies name, architecture, ip, port, processId and keepAlive from
  // `record` (when there is one); a broker record is always a broker's. The
  // broker is not kept.
  VQBrokerInfo(boost::shared_ptr<VQBroker> broker, boost::shared_ptr<VQModuleInfo> record);
  virtual ~VQBrokerInfo();

  boost::shared_ptr<VQConnectionInformation> getConnectionInformation() const;
  // The proxy is replaced by the network side while searches read it.
  boost::shared_ptr<VQBrokerProxy> getBrokerProxy() const;
  void setBrokerProxy(boost::shared_ptr<VQBrokerProxy> proxy);

 protected:
  // 1 in the records of registered children; read by nothing.
  std::int32_t kind = 0;
  boost::shared_ptr<VQConnectionInformation> connectionInformation;
  boost::shared_ptr<VQBrokerProxy> brokerProxy;
};

// The record of a child that registered: a broker proxy on the child's
// address, with a connection to it when this broker has a network module.
class VQBrokerInfoRPC : public VQBrokerInfo {
 public:
  VQBrokerInfoRPC(boost::shared_ptr<VQBroker> broker, boost::shared_ptr<VQModuleInfo> record);
  ~VQBrokerInfoRPC() override;
};

typedef boost::shared_ptr<VQBrokerInfo> VQBrokerInfoPtr;

}  // namespace VQ
