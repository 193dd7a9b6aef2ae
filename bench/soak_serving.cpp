// A broker's port under everything at once, for as long as asked: a test
// broker in a process of its own, and beside it
// - 1,000 connections trickling a request at one byte per 100 ms and 2,000
//   with a cut-off head, both coming back when closed;
// - 300 uploads that announce 1 MB and stall after 3 bytes, coming back when
//   closed, and 300 downloads of a 64 MB file that nobody reads;
// - every 5 s 150 one-second calls at once, every 2 s one request whose
//   framing lies, every 10 s one Array of 4,000,000 empty items;
// - 8 clients that call VQTestModule.add one call after the other and check
//   every sum.
// Every 5 s it prints what the checking clients got (answered, lost, wrong,
// busy, slow, the 99th percentile) and the broker's resident memory, threads
// and descriptors; at the end the totals. It exits with 1 when a call was
// lost or wrong, a lying request or a big Array went unanswered, or the
// broker ended; with 2 on bad arguments.
//
//   soak_serving [seconds (60)] [--rss-limit-mb N (2048)]
//
// Run on demand, not as part of the test suite: it holds thousands of
// connections and, unmended, gigabytes.

#include "brokerprocess.hxx"
#include "httptestclient.hxx"
#include "rawtcp.hxx"
#include "servingpeers.hxx"
#include "testserver.hxx"
#include "webtestfixture.hxx"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using VQ::test::CallTally;

const double kSlowMs = 1000;

struct Side {
  std::atomic<long> sent{0};
  std::atomic<long> answered{0};
  std::atomic<long> unanswered{0};
};

std::string seconds(Clock::time_point since) {
  char text[32];
  std::snprintf(text, sizeof text, "%6.1f s",
                std::chrono::duration<double>(Clock::now() - since).count());
  return text;
}

// The requests whose framing lies, sent one after the other on new
// connections that stay open; each must be refused at once.
std::vector<std::string> lies(int port) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string head = "POST / HTTP/1.1\r\n" + host + "Content-Type: text/xml\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string record = VQ::test::dimeRecord(
      0x06, 2, "", "http://schemas.xmlsoap.org/soap/envelope/", "<SOAP-ENV:Envelope", 0xFFFFFFF0u);
  return {
      "POST / HTTP/1.1\r\n" + host + "Content-Type: application/dime\r\nContent-Length: " +
          std::to_string(record.size()) + "\r\n\r\n" + record,
      chunked + "-10\r\n<SOAP",
      chunked + "zz\r\n<SOAP",
      chunked + "7fffffff\r\n<SOAP",
      "POSontent-Length: 370\r\nTransfer-Encoding: chunked\r\n\r\n",
      head + "Content-Length: abc\r\n\r\n<SOAP-ENV:Envelope/>",
      head + "Content-Length: 3\r\nContent-Length: 20\r\n\r\n<SOAP-ENV:Envelope/>",
  };
}

// Sends `request` on a new connection and waits `timeoutMs` for an answer.
// A broker whose accept queue is full may leave the connect pending: it is
// bounded as well.
bool answeredWithin(int port, const std::string& request, int timeoutMs) {
  const int fd = VQ::test::connectWithin(port, 2000);
  if (fd < 0) return false;
  const bool sent = VQ::test::sendAll(fd, request.data(), request.size());
  const VQ::test::Gathered answer =
      sent ? VQ::test::gatherAnswers({fd}, timeoutMs)[0] : VQ::test::Gathered();
  // An answer without a length ends with the connection.
  const bool answered = answer.whole || (answer.closed && VQ::test::statusOf(answer.bytes) != 0);
  ::close(fd);
  return answered;
}

void printWindow(const std::string& at, const CallTally& now, const CallTally& before,
                 const VQ::test::ProcessFigures& figures, int crowdOpen) {
  CallTally window;
  window.latenciesMs.assign(now.latenciesMs.begin() + before.latenciesMs.size(),
                            now.latenciesMs.end());
  std::printf(
      "%s  answered %6ld  lost %4ld  wrong %3ld  busy %4ld  slow %4ld  p99 %8.2f ms | broker "
      "rss %7.1f MB  threads %4d  fds %5d | crowd open %5d\n",
      at.c_str(), now.answered - before.answered, now.lost - before.lost, now.wrong - before.wrong,
      now.busy - before.busy, window.slowerThan(kSlowMs), window.percentileMs(0.99),
      figures.rssKb / 1024.0, figures.threads, figures.descriptors, crowdOpen);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int duration = 60;
  long rssLimitMb = 2048;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rss-limit-mb") == 0 && i + 1 < argc) {
      rssLimitMb = std::atol(argv[++i]);
    } else if (argv[i][0] != '-' && std::atoi(argv[i]) > 0) {
      duration = std::atoi(argv[i]);
    } else {
      std::fprintf(stderr, "usage: %s [seconds] [--rss-limit-mb N]\n", argv[0]);
      return 2;
    }
  }
  const std::size_t files = VQ::test::raiseFileLimit();
  if (files < 8000) {
    std::fprintf(stderr, "soak_serving: the file limit (%zu) is below 8000; raise its hard limit\n",
                 files);
    return 2;
  }
  VQ::test::webFolders();
  const std::string big = VQ::test::userFolder("behaviors") + "/soak-large.bin";
  VQ::test::writeFile(big, "");
  if (::truncate(big.c_str(), 64 << 20) != 0) return 2;

  VQ::test::BrokerProcess broker(
      {"--name", "soakBroker", "--modules", "--seconds", std::to_string(duration + 120)});
  const int port = broker.port();
  if (port == 0) {
    std::fprintf(stderr, "soak_serving: the broker did not start\n%s",
                 broker.errorOutput().c_str());
    return 1;
  }
  const pid_t pid = broker.processId();
  VQ::test::MemoryGuard guard(pid, rssLimitMb * 1024);
  const VQ::test::ProcessFigures start = VQ::test::processFigures(pid);
  std::printf("broker on port %d, pid %d: rss %.1f MB, threads %d, fds %d; %d s\n", port, pid,
              start.rssKb / 1024.0, start.threads, start.descriptors, duration);

  const auto begin = Clock::now();
  const auto end = begin + std::chrono::seconds(duration);
  std::atomic<bool> stopping{false};

  VQ::test::Crowd crowd(port,
                        {{VQ::test::addRequest(port, 1, 2), 1000, 1, true, true, 0},
                         {"POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Le",
                          2000, 0, true, true, 0},
                         {VQ::test::httpRequest("PUT", "/behaviors/soak-stalled.bin", port,
                                                "Content-Length: 1048576\r\n", "abc"),
                          300, 0, true, true, 0},
                         {VQ::test::httpRequest("GET", "/behaviors/soak-large.bin", port), 300, 0,
                          false, false, 4096}},
                        std::chrono::milliseconds(100));
  VQ::test::CheckingClients clients(port, 8, 10000);

  Side slowCalls, lying, arrays;
  std::vector<std::thread> sides;
  // 150 one-second calls at once, every 5 s.
  sides.emplace_back([&] {
    const std::string request = VQ::test::callRequest(port, "VQTestModule", "sleepMs",
                                                      "<item xsi:type=\"xsd:int\">1000</item>");
    while (!stopping) {
      std::vector<int> fds;
      for (int i = 0; i < 150 && !stopping; ++i) {
        const int fd = VQ::test::connectWithin(port, 2000);
        fds.push_back(fd);
        if (fd >= 0 && !VQ::test::sendAll(fd, request.data(), request.size())) {
          ::close(fd);
          fds.back() = -1;
        }
      }
      slowCalls.sent += static_cast<long>(fds.size());
      for (const VQ::test::Gathered& answer : VQ::test::gatherAnswers(fds, 20000)) {
        const bool right = answer.whole && VQ::test::statusOf(answer.bytes) == 200;
        ++(right ? slowCalls.answered : slowCalls.unanswered);
      }
      for (int fd : fds) {
        if (fd >= 0) ::close(fd);
      }
      for (int i = 0; i < 50 && !stopping; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });
  // One lie every 2 s, answered within a second.
  sides.emplace_back([&] {
    const std::vector<std::string> all = lies(port);
    for (std::size_t i = 0; !stopping; ++i) {
      ++lying.sent;
      ++(answeredWithin(port, all[i % all.size()], 1000) ? lying.answered : lying.unanswered);
      for (int k = 0; k < 20 && !stopping; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });
  // One Array of 4,000,000 empty items every 10 s, refused or served.
  sides.emplace_back([&] {
    std::string items = "<item xsi:type=\"Array\">";
    for (int i = 0; i < 4000000; ++i) items += "<i/>";
    items += "</item>";
    const std::string request = VQ::test::callRequest(port, "VQTestModule", "binarySize", items);
    while (!stopping) {
      ++arrays.sent;
      ++(answeredWithin(port, request, 30000) ? arrays.answered : arrays.unanswered);
      for (int k = 0; k < 100 && !stopping; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });

  CallTally before;
  bool brokerEnded = false;
  while (Clock::now() < end && !brokerEnded) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const VQ::test::ProcessFigures figures = VQ::test::processFigures(pid);
    brokerEnded = figures.rssKb < 0;
    const CallTally now = clients.tally();
    printWindow(seconds(begin), now, before, figures, crowd.open());
    before = now;
  }
  stopping = true;
  clients.stop();
  for (std::thread& side : sides) side.join();
  crowd.stop();
  std::this_thread::sleep_for(std::chrono::seconds(2));

  const CallTally total = clients.tally();
  const VQ::test::ProcessFigures after = VQ::test::processFigures(pid);
  std::printf(
      "checked calls: answered %ld, lost %ld, wrong %ld, busy %ld, retried %ld, slow (> %.0f ms) "
      "%ld, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
      total.answered, total.lost, total.wrong, total.busy, total.retried, kSlowMs,
      total.slowerThan(kSlowMs), total.percentileMs(0.5), total.percentileMs(0.99),
      total.percentileMs(1.0));
  std::printf("one-second calls: %ld sent, %ld answered, %ld not\n", slowCalls.sent.load(),
              slowCalls.answered.load(), slowCalls.unanswered.load());
  std::printf("lying requests: %ld sent, %ld refused within 1 s, %ld not\n", lying.sent.load(),
              lying.answered.load(), lying.unanswered.load());
  std::printf("4,000,000-item Arrays: %ld sent, %ld answered, %ld not\n", arrays.sent.load(),
              arrays.answered.load(), arrays.unanswered.load());
  std::printf(
      "broker: rss %.1f MB at the start, %.1f MB at the peak, %.1f MB after the peers left; "
      "threads %d -> %d; fds %d -> %d%s\n",
      start.rssKb / 1024.0, after.peakRssKb / 1024.0, after.rssKb / 1024.0, start.threads,
      after.threads, start.descriptors, after.descriptors,
      guard.limitReached() ? "; ended by the memory guard" : (brokerEnded ? "; it ended" : ""));
  const bool failed = total.lost > 0 || total.wrong > 0 || slowCalls.unanswered > 0 ||
                      lying.unanswered > 0 || arrays.unanswered > 0 || brokerEnded ||
                      guard.limitReached();
  return failed ? 1 : 0;
}
