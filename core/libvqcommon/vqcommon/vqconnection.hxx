#pragma once
// The client side of the broker protocol towards one broker endpoint: the
// record of the module (or broker) the caller wants to reach, the URL of the
// broker that hosts it, one gSOAP context through which every call on the
// connection travels, and the lock that keeps one remote call at a time on
// that context. It travels through method tables as a shared pointer to its
// VQValue base, so that bound methods of the network module can take it.

#include <vqcommon/vqmoduleinfo.hxx>
#include <vqvalue/vqvalue.hxx>

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <string>

struct soap;

namespace VQ {

class VQMutex;

class VQConnection : public VQValue {
 public:
  VQConnection();
  // Releases and frees the context, if one is attached.
  ~VQConnection() override;
  VQConnection(const VQConnection&) = delete;
  VQConnection& operator=(const VQConnection&) = delete;

  struct soap* getSoap() const;
  // Takes ownership of `soap`; a context attached before is released and
  // freed first, so replacing one never leaks it.
  void setSoap(struct soap* soap);
  boost::shared_ptr<VQModuleInfo> getModuleInfo() const;
  void setModuleInfo(boost::shared_ptr<VQModuleInfo> info);
  std::string getEndPoint() const;
  void setEndPoint(const std::string& endPoint);
  boost::shared_ptr<VQMutex> getMutex() const;

 private:
  boost::shared_ptr<VQModuleInfo> peerRecord;
  std::string endPoint;
  boost::shared_ptr<VQMutex> mutex;
  struct soap* context = nullptr;
};

typedef boost::shared_ptr<VQConnection> VQConnectionPtr;

// The connection an operation was handed, or empty when `value` is empty or
// not a connection.
boost::shared_ptr<VQConnection> asConnection(const boost::shared_ptr<VQValue>& value);

// The loopback address a broker without an address of its own listens on.
extern const char kLocalHost[];  // "127.0.0.1"
// The address a broker listening on every interface names itself by; a peer
// reads the host it reached it at instead.
extern const char kAnyAddress[];  // "0.0.0.0"

// "http://" + ip + ":" + port, with no path.
std::string endPointUrl(const std::string& ip, int port);

// A new connection to the broker at the record's ip and port, with the client
// time-out.
boost::shared_ptr<VQValue> connectToModule(boost::shared_ptr<VQModuleInfo> record);

// A connection for `record` to `endPoint`, with a fresh kept-alive context
// (time-outs as for newClientContext; `timeout` in gSOAP's form, as the
// network module's operations and proxies take it).
boost::shared_ptr<VQConnection> makeConnection(boost::shared_ptr<VQModuleInfo> record,
                                               const std::string& endPoint, int timeout);

// Every client context of the broker protocol is made here: a peer that
// closes early never raises SIGPIPE, the bind reuses the address, there is no
// limit on requests per kept-alive connection and received attachments are
// capped. A positive `timeout` is set for receiving, sending, connecting and
// accepting.
// Every connect, send and receive of such a context also ends by the
// deadline of the VQCallDeadline that the calling thread holds, if any.
struct soap* newClientContext(bool keepAlive, std::chrono::microseconds timeout);

// While one lives, the client calls that this thread makes end by its
// deadline, however many calls there are: each connect, each wait of a send
// for room and each receive waits at most the time left, and none starts once
// it has passed (a peer that takes a large block a little at a time can still
// draw its send out). An inner one never extends the deadline of an outer one.
class VQCallDeadline {
 public:
  typedef std::chrono::steady_clock Clock;
  explicit VQCallDeadline(Clock::time_point deadline);
  ~VQCallDeadline();
  VQCallDeadline(const VQCallDeadline&) = delete;
  VQCallDeadline& operator=(const VQCallDeadline&) = delete;

  // The thread's deadline; Clock::time_point::max() without one.
  static Clock::time_point current();

 private:
  Clock::time_point outer;
};

// Ends every call of a client context that is connected to `host` and `port`
// (as its endpoint names them): the call fails as if the peer had closed.
// The number of connections ended.
int abortCallsTo(const std::string& host, int port);

// Whether abortCallsTo ended a call of `soap` since the last time this was
// asked; asking clears the mark. A call that was ended on purpose is never
// tried again.
bool takeAbortedCall(const struct soap* soap);

}  // namespace VQ
