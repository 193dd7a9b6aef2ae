#pragma once
// Many peers of a broker's port at once, for the load tests, the soak program
// and the scale benchmark: a crowd of hostile connections (slow, partial,
// stalled or not reading) driven from one thread, clients that check every
// answer they get and time it, and the broker process's own figures.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VQ {
namespace test {

// Raises this process's soft limit of open files to its hard limit (child
// processes started later inherit it); the soft limit then.
std::size_t raiseFileLimit();

// What /proc tells of a process; -1 where it could not be read.
struct ProcessFigures {
  long rssKb = -1;
  long peakRssKb = -1;  // the kernel's high-water mark of the resident set
  int threads = -1;
  int descriptors = -1;
};
ProcessFigures processFigures(pid_t pid);

// Samples a process's resident memory every 10 ms; once it passes `limitKb`
// the process is ended with SIGKILL, so that a runaway leaves the machine,
// which other builds and tests share, its memory.
class MemoryGuard {
 public:
  MemoryGuard(pid_t pid, long limitKb);
  ~MemoryGuard();
  MemoryGuard(const MemoryGuard&) = delete;
  MemoryGuard& operator=(const MemoryGuard&) = delete;

  bool limitReached() const { return reached; }
  // The highest sample so far.
  long peakKb() const { return peak; }

 private:
  std::atomic<bool> stopping{false};
  std::atomic<bool> reached{false};
  std::atomic<long> peak{0};
  std::thread sampler;
};

// A "callZebko" request of `method` of `module`, its argument list the
// value items `items` (the markup inside the argument Array).
std::string callRequest(int port, const std::string& module, const std::string& method,
                        const std::string& items);
// A "callZebko" of VQTestModule.add(a, b).
std::string addRequest(int port, int a, int b);
// Whether `answer` is the broker's answer of VQTestModule.add with `sum`.
bool isAddAnswer(const std::string& answer, int sum);
// One DIME record: `flags` (0x04 first, 0x02 last), the type format (1 media
// type, 2 URI), its id, type and data, and the data length it announces,
// which a liar sets apart from the data's size.
std::string dimeRecord(int flags, int format, const std::string& id, const std::string& type,
                       const std::string& data, std::uint32_t announced);
// The status code of an HTTP answer, 0 when it has no status line.
int statusOf(const std::string& answer);

// A socket connected to 127.0.0.1:`port` within `timeoutMs`, -1 otherwise;
// `receiveBuffer` > 0 sets the receive buffer before connecting.
int connectWithin(int port, int timeoutMs, int receiveBuffer = 0);

// Reads from `fd` onto `answer` until it holds a whole answer (see
// wholeAnswerSize), the connection ends, or `timeoutMs` passed.
enum class Reading { Whole, Ended, TimedOut };
Reading readAnswerOn(int fd, std::string& answer, int timeoutMs);

// One answer read on each of several connections at once.
struct Gathered {
  std::string bytes;
  bool whole = false;   // a whole answer came
  bool closed = false;  // the broker closed the connection before it was whole
  double ms = -1;       // when it was whole, from the start of the gathering
};
// Reads until every connection has a whole answer or was closed, or until
// `timeoutMs` passed.
std::vector<Gathered> gatherAnswers(const std::vector<int>& fds, int timeoutMs);

// Hostile connections held open on one port, driven by one thread.
class Crowd {
 public:
  struct Group {
    std::string bytes;      // what each connection of the group sends
    int count = 0;          // connections
    std::size_t step = 0;   // bytes sent per tick; 0: all of them at once
    bool reads = true;      // reads (and drops) whatever comes back
    bool reconnect = true;  // opens a new connection when the broker closes one
    int receiveBuffer = 0;  // set before connecting when > 0
  };
  // `tick`: the pause between two sends of a trickling connection.
  Crowd(int port, std::vector<Group> groups, std::chrono::milliseconds tick);
  ~Crowd();
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // Connections open now (connected or still connecting).
  int open() const { return openNow; }
  // Connections the broker closed.
  long closedByBroker() const { return closedCount; }
  // Waits up to `timeoutMs` until every connection has connected once.
  bool waitConnected(int timeoutMs) const;
  void stop();

 private:
  struct Peer;
  void run();
  void openPeer(Peer& peer);

  const int port;
  const std::chrono::milliseconds tick;
  std::vector<Group> groups;
  std::vector<Peer> peers;
  std::atomic<bool> stopping{false};
  std::atomic<int> openNow{0};
  std::atomic<int> connectedOnce{0};
  std::atomic<long> closedCount{0};
  std::thread driver;
};

// What checking clients saw.
struct CallTally {
  long answered = 0;  // right answers
  long wrong = 0;     // an answer, but not the right one
  long busy = 0;      // "server busy" (503)
  long lost = 0;      // no answer in time, or the connection closed without one
  long retried = 0;   // a reused connection closed before the answer began; sent again
  std::vector<double> latenciesMs;  // of the right answers
  // The latency below which `share` (0..1) of the right answers came; -1 without any.
  double percentileMs(double share) const;
  long slowerThan(double ms) const;
};

// Clients on kept-alive connections, each making one VQTestModule.add call
// after the other and checking its sum. A reused connection that the broker
// closes before any byte of the answer came is tried once more on a new one,
// as HTTP clients do; anything else without an answer counts as lost.
class CheckingClients {
 public:
  CheckingClients(int port, int clients, int callTimeoutMs);
  ~CheckingClients();
  CheckingClients(const CheckingClients&) = delete;
  CheckingClients& operator=(const CheckingClients&) = delete;

  void stop();
  // What they saw so far (all of it once stopped).
  CallTally tally() const;

 private:
  void run(int client);

  const int port;
  const int callTimeoutMs;
  std::atomic<bool> stopping{false};
  mutable std::mutex tallyLock;
  CallTally counted;
  std::vector<std::thread> threads;
};

}  // namespace test
}  // namespace VQ
