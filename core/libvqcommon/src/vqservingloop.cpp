#include "vqservingloop.hxx"

#include "vqrequestframing.hxx"
#include "vqservedconnections.hxx"
#include "vqservinganswers.hxx"

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqcommon/vqprocessrequest.hxx>
#include <vqerrors/logstream.hxx>
#include <vqsoap/vqsoap.hxx>

#include <ko/os.hxx>

#include <boost/make_shared.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>

#include <vqthread/vqtask.hxx>

#include <boost/enable_shared_from_this.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace VQ {
namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

const char kLoopFunction[] = "VQ::VQNetwork::listenRequest";
const int kTurnMs = 250;
const std::size_t kReadBlock = 64 * 1024;
// Bytes one connection may bring in one turn, so that one fast sender does
// not starve the others.
const std::size_t kReadPerTurn = 1024 * 1024;
const int kEventsPerTurn = 256;
// A refused peer may still send this much, for this long, before the
// connection closes: it then reads the answer instead of a reset.
const std::size_t kDrainBytes = std::size_t(16) << 20;
constexpr std::chrono::milliseconds kDrainTime{1000};
const std::chrono::milliseconds kAcceptPause{100};
// Answers still owed when the loop ends get this long to go out.
constexpr std::chrono::milliseconds kLastWritesTime{1000};
// Once requests that held this much were served and no other is, the heap
// they used goes back to the system.
const std::size_t kTrimAfterBytes = std::size_t(32) << 20;
const int kRequestTimeout = 408;
const int kTooLarge = 413;

enum class Phase { Reading, Working, Writing, Draining };

// Keeps what a task hands back, for a caller that runs the task itself.
class KeptAnswer : public VQAnswerSink {
 public:
  void answered(const boost::shared_ptr<void>&,
                const boost::shared_ptr<VQServedExchange>& exchange) override {
    kept = exchange;
  }
  boost::shared_ptr<VQServedExchange> kept;
};

struct Connection {
  int socket = -1;
  uint32_t peerIp = 0;
  int peerPort = 0;
  uint32_t localIp = 0;
  int localPort = 0;
  Phase phase = Phase::Reading;
  std::string input;
  VQRequestFraming framing;
  bool continueSent = false;
  Clock::time_point lastActivity;
  Clock::time_point firstByte;
  Clock::time_point headDone;
  bool started = false;  // a byte of the request in progress arrived
  std::deque<VQAnswerPart> output;
  std::size_t written = 0;  // of the first part
  bool keepAfterWrite = true;
  Clock::time_point lastProgress;
  Clock::time_point drainUntil;
  std::size_t drained = 0;
  bool watched = true;            // registered with epoll
  std::size_t heldMemory = 0;     // of the request budget, while a worker serves
  std::size_t arrivalMemory = 0;  // of the request budget, for bytes still arriving
  // A large upload's body goes to a file as it arrives, not to memory.
  int spool = -1;
  std::size_t spooled = 0;
  std::size_t spoolLength = 0;
  unsigned events = 0;
  // Read and served by the helpers on the shared set rather than by the
  // loop; `busy` while one of them holds it. Both under the registry mutex.
  // `pending` when bytes came while it was held, to be read before it is let go.
  bool shared = false;
  bool busy = false;
  bool pending = false;

  ~Connection() {
    giveBackRequestMemory(heldMemory + arrivalMemory);
    for (VQAnswerPart& part : output) {
      if (part.file >= 0) ::close(part.file);
    }
    if (spool >= 0) ::close(spool);
    if (socket >= 0) ::close(socket);
  }
};
using ConnectionPtr = boost::shared_ptr<Connection>;

// Bytes of a request still arriving that cost a connection nothing; beyond,
// they are charged to the request budget in steps, so that many large
// bodies arriving at once cannot take more memory than requests may hold.
const std::size_t kUnchargedInput = 256 * 1024;
const std::size_t kArrivalStep = std::size_t(1) << 20;

// The most a request's buffer takes at once for the length its head announces.
const unsigned long long kReserveAtMost = 8ULL << 20;

// An upload larger than this is kept in a file while it arrives.
const std::size_t kSpoolAbove = std::size_t(1) << 20;

// The body bytes of the request in progress that have arrived.
std::size_t bodyArrived(const Connection& connection) {
  if (connection.spool >= 0) return connection.spooled;
  return connection.input.size() - std::min(connection.input.size(), connection.framing.headSize());
}

// Writes all of `bytes` to the spool; false when the file cannot take them.
bool spoolBytes(Connection& connection, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(connection.spool, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    connection.spooled += static_cast<std::size_t>(n);
  }
  return true;
}

// Starts keeping the body of the upload in progress in an unnamed file.
bool startSpool(Connection& connection) {
  static const std::string folder = ko::os::tmpdir("zebko-uploads");
  connection.spool = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (connection.spool < 0) {
    // A file system without unnamed files: the name goes at once.
    std::string name = folder + "/upload-XXXXXX";
    connection.spool = ::mkostemp(&name[0], O_CLOEXEC);
    if (connection.spool < 0) return false;
    ::unlink(name.c_str());
  }
  connection.spoolLength = static_cast<std::size_t>(connection.framing.contentLength());
  const std::size_t head = connection.framing.headSize();
  const bool kept =
      spoolBytes(connection, connection.input.data() + head, connection.input.size() - head);
  connection.input.resize(head);
  return kept;
}

void releaseArrival(Connection& connection) {
  giveBackRequestMemory(connection.arrivalMemory);
  connection.arrivalMemory = 0;
}

// False when the budget has no room for what has arrived.
bool chargeArrival(Connection& connection) {
  const std::size_t buffered = connection.input.size();
  if (buffered <= connection.arrivalMemory + kUnchargedInput) return true;
  const std::size_t wanted = (buffered / kArrivalStep + 1) * kArrivalStep;
  if (wanted <= connection.arrivalMemory) return true;
  if (!takeRequestMemory(wanted - connection.arrivalMemory)) return false;
  connection.arrivalMemory = wanted;
  return true;
}

// Where the workers leave their answers; the loop takes them when woken.
class Inbox : public VQAnswerSink {
 public:
  Inbox() : wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Inbox() override {
    if (wake >= 0) ::close(wake);
  }
  void answered(const boost::shared_ptr<void>& connection,
                const boost::shared_ptr<VQServedExchange>& exchange) override {
    // While a worker serves its request the loop leaves the connection
    // alone: the worker sends what the socket takes at once itself, and the
    // peer need not wait for the loop to wake.
    if (exchange->served)
      sendAtOnce(*boost::static_pointer_cast<Connection>(connection), *exchange);
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (open) {
        // Only the first answer of a batch wakes the loop: it takes the
        // whole batch at once, under this mutex.
        const bool first = done.empty();
        done.emplace_back(boost::static_pointer_cast<Connection>(connection), exchange);
        if (first) {
          const uint64_t one = 1;
          (void)!::write(wake, &one, sizeof one);
        }
        return;
      }
    }
    // The loop has ended: the worker writes what it can itself, briefly.
    writeLate(*boost::static_pointer_cast<Connection>(connection), *exchange);
  }
  std::vector<std::pair<ConnectionPtr, boost::shared_ptr<VQServedExchange>>> take() {
    uint64_t count = 0;
    (void)!::read(wake, &count, sizeof count);
    std::lock_guard<std::mutex> guard(mutex);
    return std::move(done);
  }
  void close() {
    std::vector<std::pair<ConnectionPtr, boost::shared_ptr<VQServedExchange>>> left;
    {
      std::lock_guard<std::mutex> guard(mutex);
      open = false;
      left = std::move(done);
    }
    for (auto& item : left) writeLate(*item.first, *item.second);
  }
  const int wake;

 private:
  static void writeLate(Connection& connection, VQServedExchange& exchange);
  static void sendAtOnce(Connection& connection, VQServedExchange& exchange);

  std::mutex mutex;
  bool open = true;
  std::vector<std::pair<ConnectionPtr, boost::shared_ptr<VQServedExchange>>> done;
};

// Sends what it can of `part` on a non-blocking socket: false on an error
// that ends the connection; `sent` says how far it got.
bool sendPart(int socket, VQAnswerPart& part, std::size_t& sent) {
  for (;;) {
    if (part.file >= 0) {
      if (sent >= part.length) return true;
      off_t offset = part.offset + static_cast<off_t>(sent);
      const ssize_t n = ::sendfile(socket, part.file, &offset, part.length - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) return false;  // the file got shorter under us
    } else {
      if (sent >= part.bytes.size()) return true;
      const ssize_t n = ::send(socket, part.bytes.data() + sent, part.bytes.size() - sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

bool partDone(const VQAnswerPart& part, std::size_t sent) {
  return sent >= (part.file >= 0 ? part.length : part.bytes.size());
}

enum class Sending { Done, Blocked, Failed };

// Sends what the socket takes of what the connection owes, from `written`
// on; a part sent whole is dropped (its file closed).
Sending sendOutput(Connection& c) {
  while (!c.output.empty()) {
    VQAnswerPart& part = c.output.front();
    const std::size_t before = c.written;
    if (!sendPart(c.socket, part, c.written)) return Sending::Failed;
    if (c.written != before) c.lastProgress = Clock::now();
    if (!partDone(part, c.written)) return Sending::Blocked;
    if (part.file >= 0) ::close(part.file);
    part.file = -1;
    c.output.pop_front();
    c.written = 0;
  }
  return Sending::Done;
}

// Once the loop has ended: what a connection owes goes out now, briefly, or
// not at all.
void writeBriefly(Connection& c) {
  const Clock::time_point until = Clock::now() + kLastWritesTime;
  while (sendOutput(c) == Sending::Blocked && Clock::now() < until) ::usleep(1000);
}

// What a served exchange answered becomes what the connection owes.
void takeAnswer(Connection& c, VQServedExchange& exchange) {
  for (VQAnswerPart& part : exchange.answer) {
    c.output.push_back(std::move(part));
    part.file = -1;
  }
  exchange.answer.clear();
  c.written = exchange.answerSent;
  c.keepAfterWrite = exchange.keepAlive;
}

// Line ends between requests are no part of either: drops them and marks
// the request begun at its first byte; false while none has come.
bool beginRequest(Connection& c, Clock::time_point now) {
  if (c.started) return true;
  const std::size_t first = c.input.find_first_not_of("\r\n");
  c.input.erase(0, first == std::string::npos ? c.input.size() : first);
  if (c.input.empty()) return false;
  c.started = true;
  c.firstByte = now;
  return true;
}

// The request taken out of the connection: the next one starts afresh.
void endRequest(Connection& c) {
  c.framing.reset();
  c.started = false;
  c.continueSent = false;
}

// What serving `request` holds at its peak: a POST's reading of its body,
// anything else its bytes.
std::size_t requestCost(const std::string& request, std::size_t headSize, bool post, bool dime) {
  return post ? requestReadingCost(request.data() + headSize, request.size() - headSize, dime)
              : request.size();
}

// An exchange for `request` as it came on the connection.
boost::shared_ptr<VQServedExchange> exchangeFor(const Connection& c, std::string request) {
  const boost::shared_ptr<VQServedExchange> exchange = boost::make_shared<VQServedExchange>();
  exchange->request = std::move(request);
  exchange->peerIp = c.peerIp;
  exchange->peerPort = c.peerPort;
  exchange->localIp = c.localIp;
  exchange->localPort = c.localPort;
  return exchange;
}

void Inbox::sendAtOnce(Connection& connection, VQServedExchange& exchange) {
  std::vector<VQAnswerPart>& parts = exchange.answer;
  std::size_t done = 0;
  std::size_t sent = 0;
  while (done < parts.size() && parts[done].file < 0) {
    if (!sendPart(connection.socket, parts[done], sent) || !partDone(parts[done], sent)) break;
    ++done;
    sent = 0;
  }
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(done));
  exchange.answerSent = sent;
}

void Inbox::writeLate(Connection& connection, VQServedExchange& exchange) {
  takeAnswer(connection, exchange);
  writeBriefly(connection);
}

// Helpers that read and serve connections between their requests: each
// waits on the shared set, takes one ready connection (the set hands each
// event to one of them), reads what has arrived and, when that is a whole
// request, serves and answers it on its own thread, with no hand-off. Any
// other case (a request still arriving, refused framing, an answer the peer
// does not take at once) goes to the loop, which keeps the connection until
// it is idle again.
int helperLimit() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::min(32u, std::max(2u, cores)));
}
// While every helper has been serving one request for this long, the loop
// reads the shared set itself and hands what arrives to the pool.
constexpr std::chrono::milliseconds kHelpersStuckAfter{20};
// Edge-triggered: an idle connection costs no call to the set per request.
// A helper reads until the socket is empty, and bytes that arrive while a
// helper holds the connection are marked pending for it.
const unsigned kSharedEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;

long long sinceEpoch(Clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

class Loop : public boost::enable_shared_from_this<Loop> {
 public:
  Loop(struct soap* listening, boost::shared_ptr<VQBroker> owner)
      : listener(listening),
        broker(std::move(owner)),
        inbox(boost::make_shared<Inbox>()),
        limit(connectionLimit()),
        maxHelpers(helperLimit()),
        servingSince(new std::atomic<long long>[static_cast<std::size_t>(maxHelpers)]) {
    for (int i = 0; i < maxHelpers; ++i) servingSince[static_cast<std::size_t>(i)] = 0;
  }
  ~Loop() {
    if (sharedSet >= 0) ::close(sharedSet);
    if (stopSignal >= 0) ::close(stopSignal);
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  void run(const std::function<bool()>& keepRunning);

  // The work of one helper, until the loop ends.
  void helperRun();
  void helperNeverRan() { --pendingHelpers; }
  // The pool is shutting down: every helper leaves, and the loop, should
  // it go on, reads every connection itself.
  void endHelpers() {
    stopped = true;
    if (stopSignal < 0) return;
    const uint64_t one = 1;
    (void)!::write(stopSignal, &one, sizeof one);
  }

 private:
  void watch(Connection& connection, unsigned events);
  void acceptAll();
  void onReady(const ConnectionPtr& connection, unsigned events);
  void receive(const ConnectionPtr& connection);
  void frame(const ConnectionPtr& connection);
  void dispatch(const ConnectionPtr& connection, std::string request, bool post, bool dime,
                std::size_t headSize);
  void dispatchSpooled(const ConnectionPtr& connection);
  void answered(const ConnectionPtr& connection, VQServedExchange& exchange);
  void queue(Connection& connection, std::string bytes, bool keepAlive);
  void flush(const ConnectionPtr& connection);
  void startDrain(Connection& connection);
  void drain(const ConnectionPtr& connection);
  void close(const ConnectionPtr& connection);
  void sweep(Clock::time_point now);
  void finish();
  void noteServed(std::size_t memory);
  void trimWhenIdle();

  // Hands an idle connection to the helpers.
  void share(const ConnectionPtr& connection);
  // Takes back what helpers handed over.
  void adoptHandedOver();
  void adopt(const ConnectionPtr& connection);
  // Starts another helper unless there are enough.
  void growHelpers();
  // Whether the loop should read the shared set itself, and how long until
  // it should look again.
  std::chrono::milliseconds checkHelpers(Clock::time_point now);
  void readSharedSet();
  void wakeLoop();
  // The helpers have been asked to leave: the loop takes their connections.
  void retireHelpers();

  // A helper's part.
  void serveShared(int socket, unsigned events, int slot);
  // Serves what one read brought; false once the connection left the helper.
  bool serveOnce(const ConnectionPtr& connection, int slot, bool untilEmpty);
  // Reads what has arrived, at most kReadPerTurn; a short read ends it unless
  // `untilEmpty`. How many bytes it took.
  std::size_t readShared(Connection& connection, bool& ended, bool untilEmpty);
  // Lets go of a connection; true when bytes came meanwhile and it is kept.
  bool release(const ConnectionPtr& connection);
  // Whether `fd` is a connection of the helpers, held now; marks it pending if
  // another holds it.
  ConnectionPtr holdShared(int fd);
  void closeShared(const ConnectionPtr& connection);
  void handOver(const ConnectionPtr& connection);

  // The connection on `fd` while the loop, not the helpers, keeps it.
  ConnectionPtr loopConnection(int fd);
  // Whether `connection` is still the one registered on its socket; a closed
  // one whose request was still served is not.
  bool registered(const ConnectionPtr& connection);
  // Takes `connection` out of the registry, unless another took its socket.
  // The registry is locked.
  void unregister(const ConnectionPtr& connection);

  struct soap* listener;
  boost::shared_ptr<VQBroker> broker;
  boost::shared_ptr<Inbox> inbox;
  // What the workers copy their contexts from: the listening context goes
  // with the loop, a task queued behind it may still run.
  boost::shared_ptr<struct soap> source;
  int limit;
  int poller = -1;
  // The loop's own set holds the listener, the inbox and the connections it
  // keeps; the shared set holds the idle connections the helpers wait on.
  int sharedSet = -1;
  int stopSignal = -1;
  bool helpersOn = false;
  bool readingShared = false;
  std::atomic<bool> checkScheduled{false};

  // Guards `connections`, `handedOver`, `stopping` and each connection's
  // `shared` and `busy`; the loop and the helpers both close connections.
  std::mutex registry;
  std::condition_variable helpersLeft;
  std::map<int, ConnectionPtr> connections;
  std::vector<ConnectionPtr> handedOver;
  bool stopping = false;
  std::atomic<bool> stopped{false};

  const int maxHelpers;
  std::atomic<int> runningHelpers{0};
  std::atomic<int> pendingHelpers{0};
  std::atomic<int> servingHelpers{0};
  std::atomic<int> nextSlot{0};
  // When each helper began the request it serves; 0 while it serves none.
  std::unique_ptr<std::atomic<long long>[]> servingSince;

  std::atomic<int> inWork{0};
  bool acceptPaused = false;
  Clock::time_point acceptAgain;
  bool acceptFailureLogged = false;
  std::atomic<std::size_t> servedSinceTrim{0};
  std::atomic<unsigned long> servedCount{0};
  unsigned long servedAtLastTurn = 0;
  // The spool of the upload being dispatched.
  int spoolFile = -1;
  std::size_t spoolLength = 0;
};

class ServingHelper : public VQTask {
 public:
  explicit ServingHelper(boost::shared_ptr<Loop> owner) : loop(std::move(owner)) {
    setName(kHelperName);
  }
  ~ServingHelper() override {
    if (!ran) loop->helperNeverRan();
  }
  void run() override {
    ran = true;
    loop->helperRun();
  }
  void exitTask() override { loop->endHelpers(); }

 private:
  static constexpr const char* kHelperName = "soap_serve";
  boost::shared_ptr<Loop> loop;
  bool ran = false;
};

void Loop::watch(Connection& connection, unsigned events) {
  if (connection.watched && connection.events == events) return;
  epoll_event change{};
  change.events = events;
  change.data.fd = connection.socket;
  if (!connection.watched) {
    if (events == 0) return;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, connection.socket, &change);
    connection.watched = true;
  } else if (events == 0) {
    // A peer that hangs up while its request is served would wake the
    // loop on every turn: it is left alone until its answer is ready.
    ::epoll_ctl(poller, EPOLL_CTL_DEL, connection.socket, &change);
    connection.watched = false;
  } else {
    ::epoll_ctl(poller, EPOLL_CTL_MOD, connection.socket, &change);
  }
  connection.events = events;
}

void Loop::run(const std::function<bool()>& keepRunning) {
  const int master = listener->master;
  poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (poller < 0 || inbox->wake < 0) {
    if (poller >= 0) ::close(poller);
    return;
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  // Without it (no memory) the loop copies the listening context itself.
  // It holds no socket: ending it must not close the listener's.
  source.reset(soap_copy(listener), releaseServedCopy);
  if (source) forPeer(source.get(), 0, 0);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = master;
  ::epoll_ctl(poller, EPOLL_CTL_ADD, master, &event);
  event.data.fd = inbox->wake;
  ::epoll_ctl(poller, EPOLL_CTL_ADD, inbox->wake, &event);

  // Helpers serve from the copy the workers use; without it, or without
  // the sets they wait on, the loop reads every connection itself.
  if (source) {
    sharedSet = ::epoll_create1(EPOLL_CLOEXEC);
    stopSignal = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (sharedSet >= 0 && stopSignal >= 0) {
      // Level-triggered and never read: once written, every helper wakes.
      event.data.fd = stopSignal;
      helpersOn = ::epoll_ctl(sharedSet, EPOLL_CTL_ADD, stopSignal, &event) == 0;
    }
    if (helpersOn) growHelpers();
  }

  epoll_event ready[kEventsPerTurn];
  Clock::time_point lastSweep = Clock::now();
  std::chrono::milliseconds wait(kTurnMs);
  while (keepRunning()) {
    const int count = ::epoll_wait(poller, ready, kEventsPerTurn, static_cast<int>(wait.count()));
    for (int i = 0; i < count; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == master) {
        acceptAll();
      } else if (fd == inbox->wake) {
        for (auto& item : inbox->take()) answered(item.first, *item.second);
        adoptHandedOver();
      } else if (fd == sharedSet) {
        readSharedSet();
      } else {
        if (const ConnectionPtr connection = loopConnection(fd)) {
          onReady(connection, ready[i].events);
        }
      }
    }
    const Clock::time_point now = Clock::now();
    wait = checkHelpers(now);
    if (now - lastSweep >= std::chrono::milliseconds(kTurnMs)) {
      lastSweep = now;
      sweep(now);
      trimWhenIdle();
    }
  }
  finish();
}

void Loop::wakeLoop() {
  const uint64_t one = 1;
  (void)!::write(inbox->wake, &one, sizeof one);
}

void Loop::growHelpers() {
  if (runningHelpers.load() + pendingHelpers.load() >= maxHelpers) return;
  ++pendingHelpers;
  try {
    // A helper the pool refuses or drops takes itself off the count.
    broker->enqueueTask(boost::make_shared<ServingHelper>(shared_from_this()));
  } catch (const std::exception&) {
  }
}

void Loop::retireHelpers() {
  helpersOn = false;
  if (readingShared) {
    ::epoll_ctl(poller, EPOLL_CTL_DEL, sharedSet, nullptr);
    readingShared = false;
  }
  // Those a helper holds come back through its hand-over.
  std::vector<ConnectionPtr> idle;
  {
    std::lock_guard<std::mutex> guard(registry);
    for (const auto& entry : connections) {
      Connection& c = *entry.second;
      if (!c.shared || c.busy) continue;
      c.shared = false;
      idle.push_back(entry.second);
    }
  }
  for (const ConnectionPtr& connection : idle) {
    ::epoll_ctl(sharedSet, EPOLL_CTL_DEL, connection->socket, nullptr);
    watch(*connection, EPOLLIN | EPOLLRDHUP);
  }
}

std::chrono::milliseconds Loop::checkHelpers(Clock::time_point now) {
  const std::chrono::milliseconds turn(kTurnMs);
  if (helpersOn && stopped.load()) retireHelpers();
  if (!helpersOn) return turn;
  // Cleared before the counts are read: a helper that fills the last place
  // after this point wakes the loop again.
  checkScheduled = false;
  const int running = runningHelpers.load();
  bool wanted = running == 0;
  std::chrono::milliseconds next = turn;
  if (running > 0 && servingHelpers.load() >= running) {
    // Every helper is serving: the loop reads for them only once none of
    // them has finished a request for a while (a slow method, not a burst).
    wanted = true;
    const int slots = std::min(nextSlot.load(), maxHelpers);
    for (int slot = 0; slot < slots && wanted; ++slot) {
      const long long since = servingSince[static_cast<std::size_t>(slot)].load();
      if (since == 0) {
        wanted = false;
        break;
      }
      const auto stuckFor = std::chrono::nanoseconds(sinceEpoch(now) - since);
      if (stuckFor < kHelpersStuckAfter) {
        wanted = false;
        next = std::min(next, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  kHelpersStuckAfter - stuckFor) +
                                  std::chrono::milliseconds(1));
      }
    }
  }
  // The loop looks again anyway: no helper need wake it.
  if (wanted || next != turn) checkScheduled = true;
  if (wanted != readingShared) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = sharedSet;
    ::epoll_ctl(poller, wanted ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, sharedSet, &event);
    readingShared = wanted;
  }
  return next;
}

void Loop::readSharedSet() {
  if (!readingShared) return;
  epoll_event ready[kEventsPerTurn];
  const int count = ::epoll_wait(sharedSet, ready, kEventsPerTurn, 0);
  for (int i = 0; i < count; ++i) {
    const int fd = ready[i].data.fd;
    if (fd == stopSignal) continue;
    const ConnectionPtr connection = holdShared(fd);
    if (!connection) continue;
    ::epoll_ctl(sharedSet, EPOLL_CTL_DEL, connection->socket, nullptr);
    {
      std::lock_guard<std::mutex> guard(registry);
      connection->shared = false;
      connection->busy = false;
    }
    watch(*connection, EPOLLIN | EPOLLRDHUP);
    receive(connection);
  }
}

void Loop::share(const ConnectionPtr& connection) {
  Connection& c = *connection;
  if (!helpersOn || stopped.load()) {
    watch(c, EPOLLIN | EPOLLRDHUP);
    return;
  }
  watch(c, 0);
  {
    std::lock_guard<std::mutex> guard(registry);
    c.shared = true;
    c.busy = false;
    c.pending = false;
  }
  epoll_event event{};
  event.events = kSharedEvents;
  event.data.fd = c.socket;
  // From here a helper may hold the connection: the loop leaves it alone.
  // Adding it reports bytes that are already there.
  // A stale event may have let a helper hand the connection over before it
  // was added, and the loop add it after: it is in the set already then.
  if (::epoll_ctl(sharedSet, EPOLL_CTL_ADD, c.socket, &event) == 0) return;
  if (errno == EEXIST && ::epoll_ctl(sharedSet, EPOLL_CTL_MOD, c.socket, &event) == 0) return;
  // No room in the set: an idle connection may end between requests (a
  // helper that holds it meanwhile still answers what it read).
  close(connection);
}

void Loop::adoptHandedOver() {
  std::vector<ConnectionPtr> taken;
  {
    std::lock_guard<std::mutex> guard(registry);
    taken.swap(handedOver);
  }
  for (const ConnectionPtr& connection : taken) adopt(connection);
}

void Loop::adopt(const ConnectionPtr& connection) {
  if (!registered(connection)) return;
  Connection& c = *connection;
  if (c.phase == Phase::Writing) {
    flush(connection);
    return;
  }
  watch(c, EPOLLIN | EPOLLRDHUP);
  if (!chargeArrival(c)) {
    queue(c, busyAnswer(false), false);
    flush(connection);
    return;
  }
  frame(connection);
}

void Loop::helperRun() {
  const int slot = nextSlot.fetch_add(1);
  --pendingHelpers;
  if (slot >= maxHelpers) return;
  {
    std::lock_guard<std::mutex> guard(registry);
    if (stopping) return;
    ++runningHelpers;
  }
  // However the helper ends, it is no longer counted: the loop reads for
  // the helpers when all of those counted are stuck.
  struct Leaving {
    Loop& loop;
    ~Leaving() {
      {
        std::lock_guard<std::mutex> guard(loop.registry);
        --loop.runningHelpers;
      }
      loop.helpersLeft.notify_all();
      loop.wakeLoop();
    }
  } leaving{*this};
  // The loop may be reading for the helpers until one runs.
  wakeLoop();
  for (;;) {
    epoll_event event{};
    const int count = ::epoll_wait(sharedSet, &event, 1, kTurnMs);
    if (stopped.load()) break;
    if (count < 0 && errno != EINTR) break;
    if (count != 1) continue;
    if (event.data.fd == stopSignal) break;
    serveShared(event.data.fd, event.events, slot);
  }
}

std::size_t Loop::readShared(Connection& c, bool& ended, bool untilEmpty) {
  // The block lives only while reading: the request is served further down
  // the same stack.
  char block[kReadBlock];
  std::size_t taken = 0;
  ended = false;
  while (taken < kReadPerTurn) {
    const ssize_t n = ::recv(c.socket, block, sizeof block, MSG_DONTWAIT);
    if (n > 0) {
      c.input.append(block, static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(n) < sizeof block && !untilEmpty) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    ended = true;
    break;
  }
  return taken;
}

ConnectionPtr Loop::holdShared(int fd) {
  std::lock_guard<std::mutex> guard(registry);
  if (stopping) return ConnectionPtr();
  const auto found = connections.find(fd);
  if (found == connections.end() || !found->second->shared) return ConnectionPtr();
  Connection& c = *found->second;
  if (c.busy) {
    c.pending = true;
    return ConnectionPtr();
  }
  c.busy = true;
  c.pending = false;
  return found->second;
}

void Loop::serveShared(int socket, unsigned events, int slot) {
  const ConnectionPtr connection = holdShared(socket);
  if (!connection) return;
  // An edge comes for bytes or an end that arrive after the set reported
  // the connection: a short read took all there was, unless the peer's
  // end was reported with the bytes. What came while the helper held the
  // connection has no edge of its own and is read to the end.
  bool untilEmpty = (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
  try {
    while (serveOnce(connection, slot, untilEmpty) && release(connection)) untilEmpty = true;
  } catch (const std::exception&) {
    // Out of memory on the way: this connection ends, the helper goes on.
    closeShared(connection);
  }
}

bool Loop::serveOnce(const ConnectionPtr& connection, int slot, bool untilEmpty) {
  Connection& c = *connection;
  bool ended = false;
  const std::size_t taken = readShared(c, ended, untilEmpty);
  const Clock::time_point now = Clock::now();
  if (!beginRequest(c, now)) {
    if (ended) {
      closeShared(connection);
      return false;
    }
    // A read cut at its bound left bytes that bring no edge of their own:
    // the loop reads on.
    if (taken >= kReadPerTurn) {
      handOver(connection);
      return false;
    }
    if (taken > 0) c.lastActivity = now;
    return true;
  }
  const VQRequestFraming::Status status = c.framing.inspect(c.input.data(), c.input.size());
  if (c.framing.headComplete()) c.headDone = now;
  // Only a whole request that is all the peer sent, with nothing to say
  // before its body, is served here; the loop's way handles the rest.
  if (status != VQRequestFraming::Status::Complete || ended ||
      c.framing.requestSize() != c.input.size() || c.framing.expectsContinue() ||
      c.input.size() > kUnchargedInput) {
    handOver(connection);
    return false;
  }
  const std::size_t cost =
      requestCost(c.input, c.framing.headSize(), c.framing.isPost(), c.framing.isDime());
  if (cost > servingLimits().requestMemory) {
    handOver(connection);
    return false;
  }
  if (inWork.fetch_add(1) >= kMaxRequestsInWork || !takeRequestMemory(cost)) {
    --inWork;
    handOver(connection);
    return false;
  }
  // Given back however the serving ends.
  struct Taken {
    Loop& loop;
    std::size_t cost;
    int slot;
    bool serving = false;
    ~Taken() {
      if (serving) {
        loop.servingSince[static_cast<std::size_t>(slot)] = 0;
        --loop.servingHelpers;
      }
      giveBackRequestMemory(cost);
      --loop.inWork;
      loop.noteServed(cost);
    }
  };
  boost::shared_ptr<VQServedExchange> exchange;
  {
    Taken held{*this, cost, slot};
    exchange = exchangeFor(c, std::move(c.input));
    c.input.clear();
    endRequest(c);

    servingSince[static_cast<std::size_t>(slot)] = sinceEpoch(now);
    held.serving = true;
    if (++servingHelpers >= runningHelpers.load()) {
      // None is left to read: another helper, and the loop looks in case
      // this request is a slow one.
      growHelpers();
      if (!checkScheduled.exchange(true)) wakeLoop();
    }
    const boost::shared_ptr<process_request> task =
        boost::make_shared<process_request>(source, broker, exchange, nullptr, nullptr);
    task->run();
  }

  if (!exchange->served) {
    queue(c, busyAnswer(true), true);
    handOver(connection);
    return false;
  }
  takeAnswer(c, *exchange);
  const Sending sent = sendOutput(c);
  if (sent == Sending::Failed) {
    closeShared(connection);
    return false;
  }
  if (sent == Sending::Done && c.keepAfterWrite) {
    c.lastActivity = Clock::now();
    return true;
  }
  // The loop writes what the peer did not take at once, or closes after it.
  c.phase = Phase::Writing;
  c.lastProgress = Clock::now();
  handOver(connection);
  return false;
}

bool Loop::release(const ConnectionPtr& connection) {
  {
    std::lock_guard<std::mutex> guard(registry);
    if (!stopped.load()) {
      if (connection->pending) {
        connection->pending = false;
        return true;
      }
      connection->busy = false;
      return false;
    }
  }
  // The helpers are leaving: the loop reads this connection from now on.
  handOver(connection);
  return false;
}

void Loop::closeShared(const ConnectionPtr& connection) {
  // Closing the socket, once the last holder lets go, takes it out of
  // both sets.
  std::lock_guard<std::mutex> guard(registry);
  connection->busy = false;
  unregister(connection);
}

ConnectionPtr Loop::loopConnection(int fd) {
  std::lock_guard<std::mutex> guard(registry);
  const auto found = connections.find(fd);
  return found == connections.end() || found->second->shared ? ConnectionPtr() : found->second;
}

bool Loop::registered(const ConnectionPtr& connection) {
  std::lock_guard<std::mutex> guard(registry);
  const auto found = connections.find(connection->socket);
  return found != connections.end() && found->second == connection;
}

void Loop::unregister(const ConnectionPtr& connection) {
  const auto found = connections.find(connection->socket);
  if (found != connections.end() && found->second == connection) connections.erase(found);
}

void Loop::handOver(const ConnectionPtr& connection) {
  // Out of the shared set while the loop keeps it: its bytes wake the loop
  // alone.
  ::epoll_ctl(sharedSet, EPOLL_CTL_DEL, connection->socket, nullptr);
  bool late = false;
  {
    std::lock_guard<std::mutex> guard(registry);
    connection->shared = false;
    connection->busy = false;
    if (stopping) {
      late = true;
    } else {
      handedOver.push_back(connection);
    }
  }
  if (!late) {
    wakeLoop();
    return;
  }
  writeBriefly(*connection);
}

void Loop::noteServed(std::size_t memory) {
  servedSinceTrim += memory;
  ++servedCount;
}

void Loop::trimWhenIdle() {
  // Only once a whole turn passed with nothing served: handing pages back
  // costs the next requests a fault for each page they touch again, which a
  // steady stream of large calls would pay over and over.
  const unsigned long served = servedCount.load();
  const bool idle = served == servedAtLastTurn && inWork.load() == 0;
  servedAtLastTurn = served;
  if (!idle || servedSinceTrim.load() < kTrimAfterBytes) return;
  servedSinceTrim = 0;
  ::malloc_trim(0);
}

void Loop::acceptAll() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int socket = ::accept4(listener->master, reinterpret_cast<sockaddr*>(&peer), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (!acceptFailureLogged) {
        VQ_LOG(ko::log::warning, VQNetwork::kLogCategory, kLoopFunction)
            << "accept failed (" << errno << "), the server goes on";
        acceptFailureLogged = true;
      }
      // Out of descriptors or memory: the listener stays unwatched for a
      // moment rather than waking the loop for nothing.
      epoll_event none{};
      ::epoll_ctl(poller, EPOLL_CTL_DEL, listener->master, &none);
      acceptPaused = true;
      acceptAgain = Clock::now() + kAcceptPause;
      return;
    }
    // At the limit a new connection is refused before it sent anything;
    // none that sent a request is ever closed to make room.
    std::size_t held = 0;
    {
      std::lock_guard<std::mutex> guard(registry);
      held = connections.size();
    }
    if (static_cast<int>(held) >= limit) {
      ::close(socket);
      continue;
    }
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const ConnectionPtr connection = boost::make_shared<Connection>();
    connection->socket = socket;
    connection->peerIp = ntohl(peer.sin_addr.s_addr);
    connection->peerPort = ntohs(peer.sin_port);
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) == 0) {
      connection->localIp = ntohl(local.sin_addr.s_addr);
      connection->localPort = ntohs(local.sin_port);
    }
    connection->lastActivity = Clock::now();
    connection->watched = false;
    {
      std::lock_guard<std::mutex> guard(registry);
      connections[socket] = connection;
    }
    share(connection);
  }
}

void Loop::onReady(const ConnectionPtr& connection, unsigned events) {
  switch (connection->phase) {
    case Phase::Reading:
      receive(connection);
      break;
    case Phase::Writing:
      if (events & (EPOLLERR | EPOLLHUP)) {
        close(connection);
      } else {
        flush(connection);
      }
      break;
    case Phase::Draining:
      drain(connection);
      break;
    case Phase::Working:
      watch(*connection, 0);
      break;
  }
}

void Loop::receive(const ConnectionPtr& connection) {
  char block[kReadBlock];
  std::size_t taken = 0;
  bool ended = false;
  while (taken < kReadPerTurn) {
    const ssize_t n = ::recv(connection->socket, block, sizeof block, MSG_DONTWAIT);
    if (n > 0) {
      std::size_t size = static_cast<std::size_t>(n);
      const char* bytes = block;
      Connection& c = *connection;
      if (c.spool >= 0 && c.spooled < c.spoolLength && c.phase == Phase::Reading) {
        const std::size_t body = std::min(size, c.spoolLength - c.spooled);
        if (!spoolBytes(c, bytes, body)) {
          queue(c, failureAnswer("the upload could not be kept", false), false);
          flush(connection);
          return;
        }
        bytes += body;
        size -= body;
      }
      c.input.append(bytes, size);
      taken += static_cast<std::size_t>(n);
      // A short read took all the socket held: the loop hears of more
      // (or of the peer's end) on its next turn, without a read that
      // finds nothing.
      if (static_cast<std::size_t>(n) < sizeof block) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    ended = true;
    break;
  }
  if (taken > 0 && !chargeArrival(*connection)) {
    queue(*connection, busyAnswer(false), false);
    flush(connection);
    return;
  }
  if (taken > 0) frame(connection);
  if (!ended) return;
  {
    // Answered at once and idle again, it went to the helpers: they see the
    // end themselves.
    std::lock_guard<std::mutex> guard(registry);
    if (connection->shared) return;
  }
  // The peer is gone or has stopped sending: a request that did not arrive
  // whole was never sent; one being served or answered keeps its connection
  // for the answer.
  if (connection->phase == Phase::Reading) {
    close(connection);
  } else if (connection->phase == Phase::Working) {
    watch(*connection, 0);
  }
}

void Loop::frame(const ConnectionPtr& connection) {
  Connection& c = *connection;
  while (c.phase == Phase::Reading) {
    if (!beginRequest(c, Clock::now())) {
      c.lastActivity = Clock::now();
      return;
    }
    if (c.spool >= 0) {
      // The head waits in memory, the body in the spool; bytes after the
      // body belong to the next request.
      if (c.spooled < c.spoolLength) return;
      // As below: the connection may be the helpers' once this returns.
      dispatchSpooled(connection);
      return;
    }
    const bool hadHead = c.framing.headComplete();
    const VQRequestFraming::Status status = c.framing.inspect(c.input.data(), c.input.size());
    if (status == VQRequestFraming::Status::Refused) {
      queue(c,
            refusalAnswer(c.framing.refusalStatus(), c.framing.refusalReason(), c.framing.isPost()),
            false);
      flush(connection);
      return;
    }
    if (!hadHead && c.framing.headComplete()) {
      c.headDone = Clock::now();
      // The body's room is taken once rather than by doubling, up to a bound:
      // a peer that announces much and sends little holds little.
      const bool spooled = c.framing.method() == "PUT" && c.framing.contentLength() > kSpoolAbove;
      if (c.framing.hasLength() && !c.framing.isChunked() && !spooled) {
        const unsigned long long whole = c.framing.headSize() + c.framing.contentLength();
        c.input.reserve(
            static_cast<std::size_t>(std::min<unsigned long long>(whole, kReserveAtMost)));
      }
    }
    if (status == VQRequestFraming::Status::Incomplete) {
      if (c.framing.headComplete() && c.framing.expectsContinue() && !c.continueSent) {
        c.continueSent = true;
        ::send(c.socket, kContinueAnswer, sizeof kContinueAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      if (c.framing.headComplete() && c.framing.method() == "PUT" && !c.framing.isChunked() &&
          c.framing.contentLength() > kSpoolAbove) {
        if (!startSpool(c)) {
          queue(c, failureAnswer("the upload could not be kept", false), false);
          flush(connection);
          return;
        }
        continue;
      }
      return;
    }
    std::string request;
    if (c.framing.requestSize() == c.input.size()) {
      request.swap(c.input);
    } else {
      request = c.input.substr(0, c.framing.requestSize());
      c.input.erase(0, c.framing.requestSize());
    }
    std::size_t headSize = c.framing.headSize();
    // The interim answer went out here already; the context must not send another.
    if (c.framing.expectsContinue()) {
      const std::size_t line = c.framing.expectLineEnd() - c.framing.expectLineStart();
      request.erase(c.framing.expectLineStart(), line);
      headSize -= line;
    }
    const bool post = c.framing.isPost();
    const bool dime = c.framing.isDime();
    endRequest(c);
    // Served, or answered at once and then idle again: what came behind it
    // was framed by that answer's flush, and an idle connection went to the
    // helpers, which may hold it already.
    dispatch(connection, std::move(request), post, dime, headSize);
    return;
  }
}

void Loop::dispatchSpooled(const ConnectionPtr& connection) {
  Connection& c = *connection;
  std::size_t headSize = c.framing.headSize();
  std::string request = c.input.substr(0, headSize);
  c.input.erase(0, headSize);
  if (c.framing.expectsContinue()) {
    const std::size_t line = c.framing.expectLineEnd() - c.framing.expectLineStart();
    request.erase(c.framing.expectLineStart(), line);
    headSize -= line;
  }
  endRequest(c);
  spoolFile = c.spool;
  spoolLength = c.spoolLength;
  c.spool = -1;
  c.spooled = 0;
  c.spoolLength = 0;
  dispatch(connection, std::move(request), false, false, headSize);
}

void Loop::dispatch(const ConnectionPtr& connection, std::string request, bool post, bool dime,
                    std::size_t headSize) {
  // The spool of an upload, handed on with its head (or closed when the
  // request goes no further).
  struct Spool {
    int& file;
    ~Spool() {
      if (file >= 0) ::close(file);
      file = -1;
    }
  } spool{spoolFile};
  const std::size_t spooledLength = spoolLength;
  spoolLength = 0;
  Connection& c = *connection;
  // A request is charged what reading it will hold before any of it is read.
  const std::size_t cost = requestCost(request, headSize, post, dime);
  releaseArrival(c);
  const std::size_t budget = servingLimits().requestMemory;
  if (cost > budget) {
    queue(c,
          refusalAnswer(kTooLarge,
                        "reading the request would hold " + std::to_string(cost) +
                            " bytes, more than the " + std::to_string(budget) +
                            " bytes requests may hold",
                        post),
          false);
    flush(connection);
    return;
  }
  bool taken = false;
  struct soap* copy = nullptr;
  if (inWork.load() < kMaxRequestsInWork && takeRequestMemory(cost)) {
    taken = true;
    if (!source) {
      copy = copyForRequest(listener);
      if (copy) {
        forPeer(copy, c.peerIp, c.peerPort);
      } else {
        giveBackRequestMemory(cost);
        taken = false;
      }
    }
  }
  if (!taken) {
    queue(c, busyAnswer(true), true);
    flush(connection);
    return;
  }
  c.heldMemory = cost;
  const boost::shared_ptr<VQServedExchange> exchange = exchangeFor(c, std::move(request));
  exchange->spool = spool.file;
  exchange->spoolLength = spooledLength;
  spool.file = -1;
  c.phase = Phase::Working;
  watch(c, 0);
  ++inWork;
  try {
    boost::shared_ptr<process_request> task =
        copy ? boost::make_shared<process_request>(copy, broker, exchange, connection, inbox)
             : boost::make_shared<process_request>(source, broker, exchange, connection, inbox);
    // A task the pool refuses hands its request back unserved when it goes.
    broker->enqueueTask(task);
  } catch (const std::exception&) {
    // The task's destruction handed the request back as unserved.
  }
}

void Loop::answered(const ConnectionPtr& connection, VQServedExchange& exchange) {
  --inWork;
  giveBackRequestMemory(connection->heldMemory);
  const std::size_t held = connection->heldMemory;
  connection->heldMemory = 0;
  noteServed(held);
  if (!registered(connection)) return;
  Connection& c = *connection;
  if (!exchange.served) {
    queue(c, busyAnswer(true), true);
  } else {
    takeAnswer(c, exchange);
    c.phase = Phase::Writing;
    c.lastProgress = Clock::now();
  }
  flush(connection);
}

void Loop::queue(Connection& connection, std::string bytes, bool keepAlive) {
  VQAnswerPart part;
  part.bytes = std::move(bytes);
  connection.output.push_back(std::move(part));
  connection.keepAfterWrite = keepAlive;
  connection.phase = Phase::Writing;
  connection.lastProgress = Clock::now();
}

void Loop::flush(const ConnectionPtr& connection) {
  Connection& c = *connection;
  switch (sendOutput(c)) {
    case Sending::Failed:
      close(connection);
      return;
    case Sending::Blocked:
      watch(c, EPOLLOUT);
      return;
    case Sending::Done:
      break;
  }
  if (!c.keepAfterWrite) {
    startDrain(c);
    return;
  }
  c.phase = Phase::Reading;
  c.lastActivity = Clock::now();
  // Requests that came behind this one are read next; an idle connection
  // goes back to the helpers.
  if (c.input.empty()) {
    share(connection);
    return;
  }
  watch(c, EPOLLIN | EPOLLRDHUP);
  frame(connection);
}

void Loop::startDrain(Connection& connection) {
  connection.phase = Phase::Draining;
  connection.input.clear();
  connection.input.shrink_to_fit();
  releaseArrival(connection);
  ::shutdown(connection.socket, SHUT_WR);
  connection.drainUntil = Clock::now() + kDrainTime;
  watch(connection, EPOLLIN | EPOLLRDHUP);
}

void Loop::drain(const ConnectionPtr& connection) {
  char block[kReadBlock];
  for (;;) {
    const ssize_t n = ::recv(connection->socket, block, sizeof block, MSG_DONTWAIT);
    if (n > 0) {
      connection->drained += static_cast<std::size_t>(n);
      if (connection->drained < kDrainBytes) continue;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    close(connection);
    return;
  }
}

void Loop::close(const ConnectionPtr& connection) {
  if (connection->watched) watch(*connection, 0);
  std::lock_guard<std::mutex> guard(registry);
  unregister(connection);
  // A request still being served keeps the connection object; its answer
  // then finds it gone and is dropped with it.
}

void Loop::sweep(Clock::time_point now) {
  if (acceptPaused && now >= acceptAgain) {
    acceptPaused = false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener->master;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, listener->master, &event);
  }
  const std::chrono::milliseconds arrival(servingLimits().requestArrivalMs);
  std::vector<ConnectionPtr> late;
  std::vector<ConnectionPtr> idle;
  std::unique_lock<std::mutex> guard(registry);
  for (const auto& entry : connections) {
    Connection& c = *entry.second;
    if (c.shared) {
      // The helpers' connections are idle between requests; one a helper
      // holds is not.
      if (!c.busy && now - c.lastActivity >= kIdleLimit) idle.push_back(entry.second);
      continue;
    }
    switch (c.phase) {
      case Phase::Reading:
        if (!c.started) {
          if (now - c.lastActivity >= kIdleLimit) late.push_back(entry.second);
        } else if (!c.framing.headComplete()) {
          if (now - c.firstByte >= kHeadArrivalLimit) late.push_back(entry.second);
        } else {
          const auto body = now - c.headDone;
          const unsigned long long bodyBytes = bodyArrived(c);
          const double seconds = std::chrono::duration<double>(body - kBodyGrace).count();
          if (now - c.firstByte >= arrival ||
              (body > kBodyGrace && bodyBytes < seconds * kMinBodyBytesPerSecond)) {
            late.push_back(entry.second);
          }
        }
        break;
      case Phase::Writing:
        if (now - c.lastProgress >= kSendLimit) late.push_back(entry.second);
        break;
      case Phase::Draining:
        if (now >= c.drainUntil) late.push_back(entry.second);
        break;
      case Phase::Working:
        break;
    }
  }
  for (const ConnectionPtr& connection : idle) connections.erase(connection->socket);
  guard.unlock();
  idle.clear();
  for (const ConnectionPtr& connection : late) {
    Connection& c = *connection;
    if (c.phase == Phase::Reading && c.started) {
      // Too slow to count as sent: said so, then closed.
      queue(c,
            refusalAnswer(
                kRequestTimeout,
                "request did not arrive whole within " +
                    std::to_string(c.framing.headComplete() ? servingLimits().requestArrivalMs
                                                            : kHeadArrivalLimit.count()) +
                    " ms",
                c.framing.isPost()),
            false);
      flush(connection);
    } else {
      close(connection);
    }
  }
}

void Loop::finish() {
  {
    std::lock_guard<std::mutex> guard(registry);
    stopping = true;
  }
  endHelpers();
  // Answers already written out get a moment to leave; idle connections
  // and requests still arriving end here. Helpers that serve no request
  // leave at once; one that does answers by itself when it is done.
  const Clock::time_point until = Clock::now() + kLastWritesTime;
  {
    std::unique_lock<std::mutex> guard(registry);
    helpersLeft.wait_until(guard, until,
                           [&] { return runningHelpers.load() <= servingHelpers.load(); });
  }
  adoptHandedOver();
  for (auto& item : inbox->take()) answered(item.first, *item.second);
  while (Clock::now() < until) {
    bool pending = false;
    {
      std::lock_guard<std::mutex> guard(registry);
      for (const auto& entry : connections) {
        if (!entry.second->shared && entry.second->phase == Phase::Writing) pending = true;
      }
    }
    if (!pending) break;
    epoll_event ready[kEventsPerTurn];
    const int count = ::epoll_wait(poller, ready, kEventsPerTurn, 10);
    for (int i = 0; i < count; ++i) {
      const ConnectionPtr connection = loopConnection(ready[i].data.fd);
      if (connection && connection->phase == Phase::Writing) flush(connection);
    }
  }
  inbox->close();
  std::map<int, ConnectionPtr> left;
  {
    std::lock_guard<std::mutex> guard(registry);
    left.swap(connections);
  }
  left.clear();
  ::close(poller);
  poller = -1;
}

}  // namespace

int connectionLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 1 << 20;
  const long usable = static_cast<long>(files.rlim_cur) - kReservedDescriptors;
  return static_cast<int>(std::max<long>(usable, 16));
}

std::string serveConnectionBytes(struct soap* listener, const boost::shared_ptr<VQBroker>& broker,
                                 std::string input) {
  std::string output;
  const uint32_t loopback = INADDR_LOOPBACK;
  for (;;) {
    const std::size_t first = input.find_first_not_of("\r\n");
    input.erase(0, first == std::string::npos ? input.size() : first);
    if (input.empty()) return output;
    VQRequestFraming framing;
    const VQRequestFraming::Status status = framing.inspect(input.data(), input.size());
    if (status == VQRequestFraming::Status::Incomplete) return output;
    if (status == VQRequestFraming::Status::Refused) {
      return output +
             refusalAnswer(framing.refusalStatus(), framing.refusalReason(), framing.isPost());
    }
    struct soap* copy = soap_copy(listener);
    if (!copy) return output;
    forPeer(copy, loopback, 0);
    const boost::shared_ptr<VQServedExchange> exchange = boost::make_shared<VQServedExchange>();
    exchange->request = input.substr(0, framing.requestSize());
    input.erase(0, framing.requestSize());
    const boost::shared_ptr<KeptAnswer> sink = boost::make_shared<KeptAnswer>();
    process_request(copy, broker, exchange, nullptr, sink).run();
    for (const VQAnswerPart& part : exchange->answer) {
      if (part.file < 0) {
        output += part.bytes;
        continue;
      }
      std::string bytes(part.length, '\0');
      const ssize_t n = ::pread(part.file, &bytes[0], part.length, part.offset);
      output += bytes.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    if (!exchange->keepAlive) return output;
  }
}

void runServingLoop(struct soap* listener, const boost::shared_ptr<VQBroker>& broker,
                    const std::function<bool()>& keepRunning) {
  // Shared: a helper still serving when the loop ends keeps what it uses.
  const boost::shared_ptr<Loop> loop = boost::make_shared<Loop>(listener, broker);
  loop->run(keepRunning);
}

}  // namespace detail
}  // namespace VQ
