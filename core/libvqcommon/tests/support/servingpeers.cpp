#include "servingpeers.hxx"

#include "httptestclient.hxx"
#include "rawtcp.hxx"
#include "testserver.hxx"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace VQ {
namespace test {

namespace {

using Clock = std::chrono::steady_clock;

long statusField(const std::string& status, const char* name) {
  const std::size_t at = status.find(std::string("\n") + name + ":");
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + std::strlen(name) + 2, nullptr, 10);
}

int remainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A non-blocking socket whose connect to 127.0.0.1:`port` has begun; -1 when
// no socket could be made.
int startConnect(int port, int receiveBuffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool connectFinished(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

std::size_t raiseFileLimit() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  ::getrlimit(RLIMIT_NOFILE, &files);
  return static_cast<std::size_t>(files.rlim_cur);
}

ProcessFigures processFigures(pid_t pid) {
  ProcessFigures figures;
  const std::string folder = "/proc/" + std::to_string(pid);
  std::ifstream in(folder + "/status");
  const std::string status =
      "\n" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  figures.rssKb = statusField(status, "VmRSS");
  figures.peakRssKb = statusField(status, "VmHWM");
  figures.threads = static_cast<int>(statusField(status, "Threads"));
  if (DIR* fds = ::opendir((folder + "/fd").c_str())) {
    int count = 0;
    while (const dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(fds);
    figures.descriptors = count;
  }
  return figures;
}

MemoryGuard::MemoryGuard(pid_t pid, long limitKb) {
  sampler = std::thread([this, pid, limitKb] {
    while (!stopping) {
      const long rss = processFigures(pid).rssKb;
      if (rss > peak) peak = rss;
      if (rss > limitKb && !reached) {
        reached = true;
        ::kill(pid, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

MemoryGuard::~MemoryGuard() {
  stopping = true;
  sampler.join();
}

std::string callRequest(int port, const std::string& module, const std::string& method,
                        const std::string& items) {
  return soapRequest(port, "<vqbroker:callZebko><m>" + module + "</m><f>" + method +
                               "</f><p><item xsi:type=\"Array\">" + items +
                               "</item></p></vqbroker:callZebko>");
}

std::string addRequest(int port, int a, int b) {
  return callRequest(port, "VQTestModule", "add",
                     "<item xsi:type=\"xsd:int\">" + std::to_string(a) +
                         "</item><item xsi:type=\"xsd:int\">" + std::to_string(b) + "</item>");
}

bool isAddAnswer(const std::string& answer, int sum) {
  // A served synchronous call answers the pair of 0 and the method's result.
  return statusOf(answer) == 200 &&
         answer.find("<item xsi:type=\"xsd:int\">0</item><item xsi:type=\"xsd:int\">" +
                     std::to_string(sum) + "</item>") != std::string::npos;
}

std::string dimeRecord(int flags, int format, const std::string& id, const std::string& type,
                       const std::string& data, std::uint32_t announced) {
  const auto padded = [](std::string text) {
    text.append((4 - text.size() % 4) % 4, '\0');
    return text;
  };
  std::string head(12, '\0');
  head[0] = static_cast<char>(0x08 | flags);  // version 1
  head[1] = static_cast<char>(format << 4);
  head[5] = static_cast<char>(id.size());
  head[6] = static_cast<char>(type.size() >> 8);
  head[7] = static_cast<char>(type.size());
  for (int i = 0; i < 4; ++i) head[8 + i] = static_cast<char>(announced >> (24 - 8 * i));
  return head + padded(id) + padded(type) + padded(data);
}

int statusOf(const std::string& answer) {
  if (answer.compare(0, 5, "HTTP/") != 0) return 0;
  const std::size_t blank = answer.find(' ');
  return blank == std::string::npos ? 0 : std::atoi(answer.c_str() + blank + 1);
}

int connectWithin(int port, int timeoutMs, int receiveBuffer) {
  const int fd = startConnect(port, receiveBuffer);
  if (fd < 0) return -1;
  pollfd waiting{fd, POLLOUT, 0};
  if (::poll(&waiting, 1, timeoutMs) != 1 || !connectFinished(fd)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  noDelay(fd);
  return fd;
}

Reading readAnswerOn(int fd, std::string& answer, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (wholeAnswerSize(answer) == std::string::npos) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, remainingMs(deadline)) <= 0) return Reading::TimedOut;
    char block[16384];
    const ssize_t got = ::recv(fd, block, sizeof block, 0);
    if (got <= 0) return Reading::Ended;
    answer.append(block, static_cast<std::size_t>(got));
  }
  return Reading::Whole;
}

std::vector<Gathered> gatherAnswers(const std::vector<int>& fds, int timeoutMs) {
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  std::vector<Gathered> answers(fds.size());
  std::vector<pollfd> waiting;
  std::vector<std::size_t> owners;
  for (;;) {
    waiting.clear();
    owners.clear();
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (answers[i].whole || answers[i].closed || fds[i] < 0) continue;
      waiting.push_back(pollfd{fds[i], POLLIN, 0});
      owners.push_back(i);
    }
    if (waiting.empty() || remainingMs(deadline) == 0) break;
    if (::poll(waiting.data(), waiting.size(), remainingMs(deadline)) <= 0) continue;
    for (std::size_t k = 0; k < waiting.size(); ++k) {
      if (waiting[k].revents == 0) continue;
      Gathered& answer = answers[owners[k]];
      char block[65536];
      const ssize_t got = ::recv(waiting[k].fd, block, sizeof block, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) {
        answer.closed = true;
        continue;
      }
      answer.bytes.append(block, static_cast<std::size_t>(got));
      if (wholeAnswerSize(answer.bytes) != std::string::npos) {
        answer.whole = true;
        answer.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
    }
  }
  return answers;
}

// ---- the crowd ---------------------------------------------------------------

struct Crowd::Peer {
  std::size_t group = 0;
  int fd = -1;
  bool connected = false;
  bool everConnected = false;
  bool reopen = false;
  std::size_t sent = 0;
};

Crowd::Crowd(int brokerPort, std::vector<Group> groupList, std::chrono::milliseconds pace)
    : port(brokerPort), tick(pace), groups(std::move(groupList)) {
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (int i = 0; i < groups[g].count; ++i) {
      Peer peer;
      peer.group = g;
      peers.push_back(peer);
    }
  }
  driver = std::thread([this] { run(); });
}

Crowd::~Crowd() { stop(); }

void Crowd::stop() {
  stopping = true;
  if (driver.joinable()) driver.join();
  for (Peer& peer : peers) {
    if (peer.fd >= 0) ::close(peer.fd);
    peer.fd = -1;
  }
  openNow = 0;
}

bool Crowd::waitConnected(int timeoutMs) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (connectedOnce < static_cast<int>(peers.size()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return connectedOnce >= static_cast<int>(peers.size());
}

void Crowd::openPeer(Peer& peer) {
  peer.fd = startConnect(port, groups[peer.group].receiveBuffer);
  peer.connected = false;
  peer.reopen = false;
  peer.sent = 0;
  if (peer.fd >= 0) ++openNow;
}

void Crowd::run() {
  std::size_t opened = 0;
  std::vector<pollfd> waiting;
  std::vector<Peer*> owners;
  char sink[65536];
  auto nextTick = Clock::now();
  while (!stopping) {
    const bool ticked = Clock::now() >= nextTick;
    if (ticked) {
      nextTick = Clock::now() + tick;
      // New connections go out in batches, as a crowd arrives; closed ones
      // come back at the next tick, not in a tight loop.
      for (std::size_t n = 0; n < 500 && opened < peers.size(); ++n) openPeer(peers[opened++]);
      for (Peer& peer : peers) {
        if (peer.reopen && !stopping) openPeer(peer);
      }
    }
    waiting.clear();
    owners.clear();
    for (Peer& peer : peers) {
      if (peer.fd < 0) continue;
      const Group& group = groups[peer.group];
      short events = POLLRDHUP;
      if (!peer.connected) events |= POLLOUT;
      if (group.reads) events |= POLLIN;
      if (peer.connected && group.step == 0 && peer.sent < group.bytes.size()) events |= POLLOUT;
      waiting.push_back(pollfd{peer.fd, events, 0});
      owners.push_back(&peer);
    }
    ::poll(waiting.data(), waiting.size(), std::max(1, remainingMs(nextTick)));
    const bool trickle = Clock::now() >= nextTick;

    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Peer& peer = *owners[i];
      const Group& group = groups[peer.group];
      const short events = waiting[i].revents;
      bool closed = (events & (POLLERR | POLLHUP | POLLRDHUP)) != 0;
      if (!closed && !peer.connected && (events & POLLOUT)) {
        peer.connected = connectFinished(peer.fd);
        closed = !peer.connected;
        if (peer.connected && !peer.everConnected) {
          peer.everConnected = true;
          ++connectedOnce;
        }
      }
      if (!closed && (events & POLLIN)) {
        const ssize_t got = ::recv(peer.fd, sink, sizeof sink, 0);
        closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      }
      std::size_t size = 0;
      if (!closed && peer.connected) {
        if (group.step == 0) {
          size = group.bytes.size() - peer.sent;
        } else if (trickle) {
          // The request after the first on a kept-alive connection.
          if (peer.sent >= group.bytes.size()) peer.sent = 0;
          size = std::min(group.step, group.bytes.size() - peer.sent);
        }
      }
      if (size > 0) {
        const ssize_t put = ::send(peer.fd, group.bytes.data() + peer.sent, size, MSG_NOSIGNAL);
        if (put > 0) peer.sent += static_cast<std::size_t>(put);
        closed = put < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
      }
      if (closed) {
        ::close(peer.fd);
        peer.fd = -1;
        peer.reopen = group.reconnect;
        --openNow;
        ++closedCount;
      }
    }
  }
}

// ---- checking clients ---------------------------------------------------------

double CallTally::percentileMs(double share) const {
  if (latenciesMs.empty()) return -1;
  std::vector<double> sorted = latenciesMs;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t at =
      std::min(sorted.size() - 1, static_cast<std::size_t>(share * sorted.size()));
  return sorted[at];
}

long CallTally::slowerThan(double ms) const {
  return static_cast<long>(
      std::count_if(latenciesMs.begin(), latenciesMs.end(), [ms](double l) { return l > ms; }));
}

CheckingClients::CheckingClients(int brokerPort, int clients, int timeoutMs)
    : port(brokerPort), callTimeoutMs(timeoutMs) {
  for (int i = 0; i < clients; ++i) threads.emplace_back([this, i] { run(i); });
}

CheckingClients::~CheckingClients() { stop(); }

void CheckingClients::stop() {
  stopping = true;
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

CallTally CheckingClients::tally() const {
  std::lock_guard<std::mutex> guard(tallyLock);
  return counted;
}

void CheckingClients::run(int client) {
  std::mt19937 random(static_cast<unsigned>(client * 7919 + 1));
  std::uniform_int_distribution<int> operand(-100000, 100000);
  int fd = -1;
  bool reused = false;
  while (!stopping) {
    const int a = operand(random);
    const int b = operand(random);
    const std::string request = addRequest(port, a, b);
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(callTimeoutMs);
    std::string answer;
    bool answered = false;
    bool retriedOnce = false;
    for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
      if (fd < 0) {
        fd = connectWithin(port, remainingMs(deadline));
        reused = false;
        if (fd < 0) break;
      }
      answer.clear();
      const Reading reading = sendAll(fd, request.data(), request.size())
                                  ? readAnswerOn(fd, answer, remainingMs(deadline))
                                  : Reading::Ended;
      const bool ended = reading == Reading::Ended;
      // An answer without a length ends with the connection.
      answered = reading == Reading::Whole || (ended && statusOf(answer) != 0);
      if (answered) break;
      ::close(fd);
      fd = -1;
      // Only a reused connection closed before the answer began is retried.
      if (!(ended && answer.empty() && reused)) break;
      retriedOnce = true;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    {
      std::lock_guard<std::mutex> guard(tallyLock);
      if (retriedOnce) ++counted.retried;
      if (!answered) {
        ++counted.lost;
      } else if (isAddAnswer(answer, a + b)) {
        ++counted.answered;
        counted.latenciesMs.push_back(ms);
      } else if (statusOf(answer) == 503) {
        ++counted.busy;
      } else {
        ++counted.wrong;
      }
    }
    if (!answered) {
      // A broker that is gone is not asked again in a tight loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    reused = true;
    if (wholeAnswerSize(answer) == std::string::npos ||
        answer.find("Connection: close") != std::string::npos) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace test
}  // namespace VQ
