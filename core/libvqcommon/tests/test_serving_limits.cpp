// A broker's port under many, slow and hostile clients at once, the broker in
// a process of its own and every peer a real socket on 127.0.0.1: a request
// that has arrived is answered, connections that send slowly, stall or do not
// read hold nothing that others need, framing that contradicts itself is
// answered at once, and what a request costs stays within the broker's
// memory budget. The broker's memory, threads and descriptors come from /proc.

#include "brokerprocess.hxx"
#include "httptestclient.hxx"
#include "rawtcp.hxx"
#include "servingpeers.hxx"
#include "testserver.hxx"
#include "webtestfixture.hxx"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace VQ {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

const char kBrokerName[] = "limitsBroker";
const long kMiB = 1024;  // in kB, the unit of /proc
// The request memory budget a broker has by default.
const long kBudgetKb = 512 * kMiB;
// Far above what any mix of requests may cost a broker; beyond it the guard
// ends the broker, so that a runaway does not starve the machine the tests
// share.
const long kRunawayKb = 1536 * kMiB;

// A request's head cut off before its end, as a slow or hostile peer leaves it.
std::string partialHead(int port) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Le";
}

bool isSenderFault(const std::string& answer) {
  return statusOf(answer) == 500 && answer.find("SOAP-ENV:Client") != std::string::npos;
}

// Refused by HTTP (bad framing, no length where one is needed, too large) or
// by SOAP as the sender's fault.
bool isRefusal(const std::string& answer) {
  const int status = statusOf(answer);
  return status == 400 || status == 411 || status == 413 || isSenderFault(answer);
}

class ServingLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file service resolves into this process's private folders, which
    // the broker inherits through the environment.
    webFolders();
    fileLimit = raiseFileLimit();
    broker.reset(new BrokerProcess({"--name", kBrokerName, "--modules", "--seconds", "120"}));
    ASSERT_NE(0, broker->port()) << broker->errorOutput();
    baseline = processFigures(broker->processId());
    guardMemory(kRunawayKb);
  }

  void TearDown() override {
    guard.reset();
    // What a test did to it may take long to shut down; nothing here is
    // about the shutdown.
    if (broker) broker->kill();
    broker.reset();
  }

  void guardMemory(long limitKb) {
    guard.reset();
    guard.reset(new MemoryGuard(broker->processId(), limitKb));
  }

  int port() const { return broker->port(); }
  pid_t pid() const { return broker->processId(); }

  // The connections a test opens at once, and some for the broker's own use
  // (both sides of every connection live on this machine, under this limit).
  bool roomFor(std::size_t connections) const { return fileLimit >= connections + 256; }

  std::string noRoom(std::size_t connections) const {
    return "the file limit (" + std::to_string(fileLimit) + ") is too low for " +
           std::to_string(connections) + " connections; raise its hard limit to run this test";
  }

  std::unique_ptr<BrokerProcess> broker;
  std::unique_ptr<MemoryGuard> guard;
  ProcessFigures baseline;
  std::size_t fileLimit = 0;
};

TEST_F(ServingLimits, SlowCallsAtOnceAreAllAnswered) {
  const int kCalls = 190;
  if (!roomFor(kCalls)) GTEST_SKIP() << noRoom(kCalls);
  const std::string request =
      callRequest(port(), "VQTestModule", "sleepMs", "<item xsi:type=\"xsd:int\">1000</item>");
  // Three rounds: the first meets a pool that still has to grow, the later
  // ones a grown one.
  for (int round = 0; round < 3; ++round) {
    // Each client sends its call as soon as it is connected, as clients do.
    std::vector<int> fds;
    for (int i = 0; i < kCalls; ++i) {
      fds.push_back(connectWithin(port(), 5000));
      ASSERT_GE(fds.back(), 0) << "round " << round << ", connection " << i;
      ASSERT_TRUE(sendAll(fds.back(), request.data(), request.size()))
          << "round " << round << ", connection " << i;
    }
    // Every call sleeps one second; all at once they take little more.
    const std::vector<Gathered> answers = gatherAnswers(fds, 20000);
    for (int fd : fds) ::close(fd);
    int answered = 0, closed = 0, late = 0;
    std::string other;
    for (const Gathered& answer : answers) {
      if (answer.whole && statusOf(answer.bytes) == 200 &&
          answer.bytes.find("<vqbroker:callZebkoResponse>") != std::string::npos) {
        ++answered;
      } else if (answer.whole) {
        other = answer.bytes;
      } else {
        ++(answer.closed ? closed : late);
      }
    }
    EXPECT_EQ(kCalls, answered) << "round " << round << ": " << closed
                                << " closed without an answer, " << late
                                << " without an answer in 20 s; another answer:\n"
                                << other;
  }
}

// Calls that each take long, more of them than the broker has threads that
// read between requests, leave a quick call answered while they all still
// run, on a new connection and on one that was idle before they came.
TEST_F(ServingLimits, AQuickCallIsAnsweredWhileSlowCallsHoldEveryReader) {
  const int kSlow = 2 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 4;
  const int kSleepMs = 6000;
  const std::string quick = addRequest(port(), 20, 22);
  const int idle = connectWithin(port(), 5000);
  ASSERT_GE(idle, 0);
  std::string answer;
  ASSERT_TRUE(sendAll(idle, quick.data(), quick.size()));
  ASSERT_EQ(Reading::Whole, readAnswerOn(idle, answer, 5000));
  const std::string slow = callRequest(port(), "VQTestModule", "sleepMs",
                                       "<item xsi:type=\"xsd:int\">" +
                                           std::to_string(kSleepMs) + "</item>");
  std::vector<int> fds;
  for (int i = 0; i < kSlow; ++i) {
    fds.push_back(connectWithin(port(), 5000));
    ASSERT_GE(fds.back(), 0) << "connection " << i;
    ASSERT_TRUE(sendAll(fds.back(), slow.data(), slow.size())) << "connection " << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int fresh = connectWithin(port(), 5000);
  ASSERT_GE(fresh, 0);
  for (const int fd : {fresh, idle}) {
    ASSERT_TRUE(sendAll(fd, quick.data(), quick.size()));
    answer.clear();
    // Well before the slow calls end.
    ASSERT_EQ(Reading::Whole, readAnswerOn(fd, answer, kSleepMs / 2))
        << (fd == fresh ? "new" : "idle") << " connection";
    EXPECT_NE(answer.find(">42<"), std::string::npos) << answer;
  }
  const std::vector<Gathered> answers = gatherAnswers(fds, 2 * kSleepMs + 10000);
  int answered = 0;
  for (const Gathered& slowAnswer : answers) answered += slowAnswer.whole ? 1 : 0;
  EXPECT_EQ(kSlow, answered);
  for (const int fd : fds) ::close(fd);
  ::close(fresh);
  ::close(idle);
}

TEST_F(ServingLimits, SlowAndPartialConnectionsLeaveNormalCallsAnswered) {
  const int kTrickling = 1000;
  const int kPartial = 2000;
  const int kClients = 8;
  if (!roomFor(kTrickling + kPartial + kClients)) {
    GTEST_SKIP() << noRoom(kTrickling + kPartial + kClients);
  }
  // A whole valid request at one byte per 100 ms, and a cut-off head that
  // never goes on; both come back when the broker closes them.
  Crowd crowd(port(),
              {{addRequest(port(), 1, 2), kTrickling, 1, true, true, 0},
               {partialHead(port()), kPartial, 0, true, true, 0}},
              std::chrono::milliseconds(100));
  crowd.waitConnected(5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  CheckingClients clients(port(), kClients, 5000);
  std::this_thread::sleep_for(std::chrono::seconds(6));
  clients.stop();
  const ProcessFigures held = processFigures(pid());
  const int open = crowd.open();
  crowd.stop();

  const CallTally tally = clients.tally();
  const std::string seen = "answered " + std::to_string(tally.answered) + ", lost " +
                           std::to_string(tally.lost) + ", wrong " + std::to_string(tally.wrong) +
                           ", busy " + std::to_string(tally.busy) + ", retried " +
                           std::to_string(tally.retried) + "; crowd open " + std::to_string(open) +
                           ", closed by the broker " + std::to_string(crowd.closedByBroker());
  EXPECT_EQ(0, tally.lost) << seen;
  EXPECT_EQ(0, tally.wrong) << seen;
  EXPECT_EQ(0, tally.busy) << seen;
  EXPECT_GE(tally.answered, 100) << seen;
  // A hang guard, not a speed figure (bench/ measures that): a small call
  // takes well under a millisecond here, and 100 ms leaves room for a loaded
  // 8-core machine running the other tests beside this one.
  EXPECT_LT(tally.percentileMs(0.99), 100.0) << seen;
  // Idle and partly arrived connections cost a socket and a small buffer,
  // not a thread.
  EXPECT_LT(held.threads, 64) << seen;
  EXPECT_LT(processFigures(pid()).peakRssKb, 256 * kMiB) << seen;
  EXPECT_FALSE(guard->limitReached());

  // Their descriptors go when they do.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int descriptors = processFigures(pid()).descriptors;
  while (descriptors > baseline.descriptors + 16 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    descriptors = processFigures(pid()).descriptors;
  }
  EXPECT_LE(descriptors, baseline.descriptors + 16) << "at the start " << baseline.descriptors;
}

TEST_F(ServingLimits, StalledUploadsAndUnreadDownloadsLeaveThePortAnswering) {
  const int kStalled = 300;
  if (!roomFor(2 * kStalled)) GTEST_SKIP() << noRoom(2 * kStalled);
  // A download far larger than what the sockets between the two can buffer;
  // sparse, so it costs no disk.
  const std::string big = userFolder("behaviors") + "/limits-large.bin";
  writeFile(big, "");
  ASSERT_EQ(0, ::truncate(big.c_str(), 64 << 20));
  const std::string upload = httpRequest("PUT", "/behaviors/limits-stalled.bin", port(),
                                         "Content-Length: 1048576\r\n", "abc");
  const std::string download = httpRequest("GET", "/behaviors/limits-large.bin", port());
  Crowd crowd(port(),
              {{upload, kStalled, 0, true, true, 0}, {download, kStalled, 0, false, false, 4096}},
              std::chrono::milliseconds(100));
  crowd.waitConnected(10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  int pages = 0, calls = 0, probes = 0;
  std::string missed;
  const auto end = Clock::now() + std::chrono::seconds(5);
  for (int i = 0; Clock::now() < end; ++i, ++probes) {
    std::string answer;
    try {
      HttpTestClient client(port());
      client.send(i % 2 == 0 ? httpRequest("GET", "/", port()) : addRequest(port(), i, 1));
      answer = client.readAnswer(3000);
    } catch (const std::exception& error) {
      answer = error.what();
    }
    if (i % 2 == 0 && statusOf(answer) == 200 &&
        answer.find(std::string("<name >") + kBrokerName + "</name>") != std::string::npos) {
      ++pages;
    } else if (i % 2 == 1 && isAddAnswer(answer, i + 1)) {
      ++calls;
    } else if (missed.empty()) {
      missed = (i % 2 == 0 ? "GET / got: " : "callZebko got: ") + answer.substr(0, 300);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const int open = crowd.open();
  crowd.stop();
  EXPECT_EQ(probes, pages + calls) << missed << "\n(crowd open: " << open << ")";
  EXPECT_GT(pages, 0);
  EXPECT_FALSE(guard->limitReached()) << "the broker's memory passed " << kRunawayKb << " kB";
}

TEST_F(ServingLimits, FramingThatContradictsItselfIsRefusedAtOnce) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  const std::string soapHead = "POST / HTTP/1.1\r\n" + host + "Content-Type: text/xml\r\n";
  const std::string envelope = std::string(kEnvelopeStart) +
                               "<SOAP-ENV:Body><vqbroker:getBrokerName/></SOAP-ENV:Body>" +
                               kEnvelopeEnd;
  const std::string length = std::to_string(envelope.size());
  const std::string call = std::string(kEnvelopeStart) +
                           "<SOAP-ENV:Body><vqbroker:callZebko><m>VQTestModule</m><f>binarySize"
                           "</f><p><item xsi:type=\"Array\"><item xsi:type=\"xsd:base64Binary\" "
                           "href=\"cid:image\"/></item></p></vqbroker:callZebko></SOAP-ENV:Body>" +
                           kEnvelopeEnd;
  const std::string envelopeType = "http://schemas.xmlsoap.org/soap/envelope/";
  // The HTTP body's length is told right; the DIME records inside lie.
  const auto dime = [&](const std::string& records) {
    return "POST / HTTP/1.1\r\n" + host +
           "Content-Type: application/dime\r\nContent-Length: " + std::to_string(records.size()) +
           "\r\n\r\n" + records;
  };
  const std::string chunked = soapHead + "Transfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* what;
    std::string bytes;
    bool thenClose = false;  // the peer ends its sending side after the bytes
  } cases[] = {
      {"a DIME message, one record announcing 0xFFFFFFF0 bytes and bringing 40",
       dime(dimeRecord(0x06, 2, "", envelopeType, call.substr(0, 40), 0xFFFFFFF0u))},
      {"a DIME attachment announcing 0xFFFFFFF0 bytes and bringing 4",
       dime(dimeRecord(0x04, 2, "", envelopeType, call, static_cast<std::uint32_t>(call.size())) +
            dimeRecord(0x02, 1, "image", "application/octet-stream", "abcd", 0xFFFFFFF0u))},
      {"chunk size -10", chunked + "-10\r\n" + envelope.substr(0, 16)},
      {"chunk size zz", chunked + "zz\r\n" + envelope.substr(0, 16)},
      {"chunk size 7fffffff", chunked + "7fffffff\r\n" + envelope.substr(0, 64)},
      {"a request line that is a header, then chunked",
       "POSontent-Length: 370\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"a request line that is a header, then chunked, and the peer's end",
       "POSontent-Length: 370\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {"Content-Length: abc", soapHead + "Content-Length: abc\r\n\r\n" + envelope},
      {"Content-Length: -5", soapHead + "Content-Length: -5\r\n\r\n" + envelope},
      {"Content-Length past 64 bits",
       soapHead + "Content-Length: 18446744073709551621\r\n\r\n" + envelope},
      {"two different Content-Lengths",
       soapHead + "Content-Length: 12\r\nContent-Length: " + length + "\r\n\r\n" + envelope},
      {"a PUT with Content-Length: abc",
       "PUT /behaviors/limits-abc.txt HTTP/1.1\r\n" + host + "Content-Length: abc\r\n\r\nxyz"},
      {"a PUT with two different Content-Lengths",
       "PUT /behaviors/limits-two.txt HTTP/1.1\r\n" + host +
           "Content-Length: 3\r\nContent-Length: 1\r\n\r\nxyz"},
  };
  ASSERT_EQ(53u, cases[5].bytes.size());
  for (const auto& c : cases) {
    // The sending side stays open unless the case says otherwise: the answer
    // may not wait for the peer's close.
    HttpTestClient client(port());
    client.send(c.bytes);
    if (c.thenClose) client.shutdownSending();
    const auto start = Clock::now();
    const std::string answer = client.readAnswer(1000);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_TRUE(isRefusal(answer)) << c.what << " got after " << ms << " ms:\n"
                                   << answer.substr(0, 400);
  }
  // None of it took memory, nor a worker for good, also a moment later.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_LT(guard->peakKb(), baseline.rssKb + 64 * kMiB) << "at the start " << baseline.rssKb;
  HttpTestClient after(port());
  after.send(addRequest(port(), 20, 22));
  EXPECT_TRUE(isAddAnswer(after.readAnswer(3000), 42));
}

// A request whose Array holds a great many items costs what reading it really
// holds, not a multiple of its size: the budget refuses it or it is served
// within the budget, and the memory is given back.
TEST_F(ServingLimits, ManyItemsAreRefusedOrServedWithinTheBudget) {
  const struct {
    const char* what;
    std::string item;
    int count;
  } cases[] = {
      {"4,000,000 empty items", "<i/>", 4000000},
      {"1,000,000 int items", "<item xsi:type=\"xsd:int\">1</item>", 1000000},
  };
  for (const auto& c : cases) {
    if (!broker) {
      broker.reset(new BrokerProcess({"--name", kBrokerName, "--modules", "--seconds", "120"}));
      ASSERT_NE(0, broker->port()) << broker->errorOutput();
      baseline = processFigures(pid());
    }
    // The budget and the broker's own memory; a broker that passes it is
    // ended at once.
    const long boundKb = kBudgetKb + baseline.rssKb + 32 * kMiB;
    guardMemory(boundKb);
    std::string items;
    items.reserve(c.item.size() * c.count + 64);
    items += "<item xsi:type=\"Array\">";
    for (int i = 0; i < c.count; ++i) items += c.item;
    items += "</item>";
    const std::string request = callRequest(port(), "VQTestModule", "binarySize", items);
    std::string answer;
    try {
      HttpTestClient client(port());
      client.send(request);
      answer = client.readAnswer(30000);
    } catch (const std::exception& error) {
      answer = error.what();
    }
    const long peak = processFigures(pid()).peakRssKb;
    EXPECT_NE(0, statusOf(answer)) << c.what << ": no answer (" << request.size() << " bytes sent)";
    EXPECT_FALSE(guard->limitReached())
        << c.what << ": the broker took more than " << boundKb << " kB";
    EXPECT_LT(peak, boundKb) << c.what << " (" << request.size() << " bytes)";
    if (guard->limitReached()) {
      guard.reset();
      broker.reset();
      continue;
    }
    // Given back once it is done.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    long rss = processFigures(pid()).rssKb;
    while (rss > baseline.rssKb + 64 * kMiB && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      rss = processFigures(pid()).rssKb;
    }
    EXPECT_LT(rss, baseline.rssKb + 64 * kMiB)
        << c.what << ": at the start " << baseline.rssKb << " kB, at the peak " << peak << " kB";
  }
}

}  // namespace
}  // namespace test
}  // namespace VQ
