#pragma once
// The network module's bounded queue of remote asynchronous calls whose
// callers do not wait for a task id: pCallMethodNoID fills it, the module's
// remotePCallManager loop drains it one call at a time.

#include <vqvalue/vqvalue.hxx>

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <deque>
#include <string>

namespace VQ {

class VQMutexRW;

struct VQRemotePCallElement {
  VQValue params;
  std::string method;
  boost::shared_ptr<VQValue> connection;
};

class VQRemotePCallQueue {
 public:
  // A call is accepted while at most this many are queued.
  static constexpr std::size_t kMaxQueued = 20;

  VQRemotePCallQueue();
  // Appends the call, or drops it with a line on standard output when full.
  void push(boost::shared_ptr<VQValue> connection, const VQValue& params,
            const std::string& method);
  // The oldest call, or empty.
  boost::shared_ptr<VQRemotePCallElement> pop();
  std::size_t size() const;

 private:
  std::deque<boost::shared_ptr<VQRemotePCallElement>> calls;
  boost::shared_ptr<VQMutexRW> lock;
};

}  // namespace VQ
