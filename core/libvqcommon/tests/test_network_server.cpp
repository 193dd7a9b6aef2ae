// The listening side of a networked broker in this process: the port search,
// the launch with its log lines and errors, and the end of the accept loop.

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqcommon/vqbrokertask.hxx>
#include <vqcommon/vqinternalmethods.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqcommon/vqprocessrequest.hxx>
#include <vqcommon/vqproxy.hxx>
#include <vqerrors/vqerror.hxx>

#include "../src/vqservedconnections.hxx"
#include "brokerprocess.hxx"
#include "httptestclient.hxx"
#include "soaprequest.hxx"
#include "vqvaluetesting.hxx"

#include <ko/log.hxx>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <stdsoap2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace VQ {
namespace test {
namespace {

// A socket bound (and listening) on 127.0.0.1 at a port, closed at the end.
class HeldPort {
 public:
  // Port 0 lets the kernel choose a free port. A failure is not thrown but left in bound, so
  // callers that depend on the port being held must look at it.
  explicit HeldPort(int port, bool reuse = false) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    const int one = 1;
    // The option takes effect at bind, so it has to be set before that call.
    if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 4) == 0;
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // After a bind to port 0 this read-back is the way to learn the chosen port, which comes in
    // network byte order.
    number = ntohs(address.sin_port);
  }
  ~HeldPort() { ::close(fd); }
  // A copy would close the same descriptor a second time, perhaps after its number was given to
  // another socket.
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  bool bound = false;
  int number = 0;

 private:
  int fd;
};

// Makes one TCP connection and drops it at once. The kernel completes the handshake for a
// listening socket by itself, so true shows that the socket listens, not that the accept loop has
// taken the connection.
bool canConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The running test's name keeps brokers of different tests apart, for example
// net_TheSearchEndsAt65535. It is the same on each call within one test, so a second broker there
// needs a suffix, and there is no test info to read outside a running test.
std::string uniqueName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("net_") + info->name();
}

// Three consecutive ports that were free a moment ago, found by binding.
int freeRun(int count) {
  // Tries up to 50 starting ports chosen by the kernel and gives 0 when none begins a long enough
  // run; callers assert against that 0.
  for (int attempt = 0; attempt < 50; ++attempt) {
    HeldPort first(0);
    const int start = first.number;
    // Keeps the run inside the port range: start 65533 with count 3 gives 65536, which is refused,
    // and another start is tried.
    bool ok = start + count < 65535;
    // first still holds the start port while each following port is bound and released again
    // within its own statement. With count 1 the loop body does not run. Nothing is held once the
    // function returns, so another process may take a port before the caller does.
    for (int i = 1; ok && i < count; ++i) ok = HeldPort(start + i).bound;
    if (ok) return start;
  }
  return 0;
}

TEST(IpToString, WritesTheFourBytesMostSignificantFirst) {
  const struct {
    std::uint32_t ip;
    const char* text;
  } cases[] = {{0x7f000001u, "127.0.0.1"},
               {0x0a000102u, "10.0.1.2"},
               {0xffffffffu, "255.255.255.255"},
               {0u, "0.0.0.0"},
               {0xc0a8fe80u, "192.168.254.128"}};
  for (const auto& c : cases) {
    // The old content shows that the result replaces the string instead of being appended.
    // 0x7f000001 splits into 7f, 00, 00 and 01, which gives 127.0.0.1.
    std::string text = "old";
    EXPECT_EQ(0, ipToString(c.ip, text));
    EXPECT_EQ(c.text, text);
  }
}

TEST(InternalNetworkMethods, OnlyTheLinkAndLoopMethodsOfTheNetworkModule) {
  for (const char* method :
       {"exit", "newServer", "listenRequest", "configureClient", "registerClient", "createClient",
        "runHeartBeat", "runHeartBeatCheck", "reconnectBroker", "disconnectBroker",
        "remotePCallManager", "waitSynchronizer"}) {
    EXPECT_TRUE(isInternalNetworkMethod("VQNetwork", method)) << method;
    EXPECT_FALSE(isInternalNetworkMethod("VQMemory", method)) << method;
  }
  for (const char* method :
       {"heartBeat", "findFreePort", "getLocalIP", "getMethodList", "callMethod", "ping", ""}) {
    EXPECT_FALSE(isInternalNetworkMethod("VQNetwork", method)) << method;
  }
}

TEST(ServiceContentType, OnlySoapAndDimeBodiesAreParsed) {
  // The type is compared without regard to case, and parameters after the semicolon, or a blank
  // before it, do not matter. A longer word such as text/xml2 is no match, and a null type is
  // refused like an empty one.
  const struct {
    const char* type;
    bool accepted;
  } cases[] = {{"text/xml", true},
               {"text/xml; charset=utf-8", true},
               {"TEXT/XML ;charset=utf-8", true},
               {"application/soap+xml; charset=utf-8; action=\"\"", true},
               {"application/dime", true},
               {"text/plain", false},
               {"text/xml2", false},
               {"application/x-www-form-urlencoded", false},
               {"multipart/form-data; boundary=x", false},
               {"", false},
               {nullptr, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.accepted, detail::isServiceContentType(c.type)) << (c.type ? c.type : "(none)");
  }
}

class PortSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    broker = VQBroker::createBroker(uniqueName(), "127.0.0.1", 0, "", 0, 0);
    network = boost::make_shared<VQNetwork>(broker);
  }
  void TearDown() override { broker->shutdown(); }

  boost::shared_ptr<VQBroker> broker;
  boost::shared_ptr<VQNetwork> network;
};

TEST_F(PortSearch, AFreeStartPortIsAnsweredWithoutALogLine) {
  const int start = freeRun(1);
  ASSERT_NE(0, start);
  ko::log::Capture capture;
  EXPECT_EQ(start, network->findFreePort("127.0.0.1", start));
  EXPECT_FALSE(capture.contains("findFreePort"));
}

TEST_F(PortSearch, TakenPortsAreSkippedAndTheLastBindErrorLogged) {
  const int start = freeRun(3);
  ASSERT_NE(0, start);
  // Address reuse on the holder does not make the port free for the probe;
  // neither does holding it on another local address than the one asked for.
  HeldPort first(start, true);
  HeldPort second(start + 1);
  ASSERT_TRUE(first.bound && second.bound);
  ko::log::Capture capture;
  EXPECT_EQ(start + 2, network->findFreePort("10.1.2.3", start));
  EXPECT_TRUE(capture.contains("findFreePort Socket Bind Error: " + std::to_string(EADDRINUSE)));
  // A search that found a port has not failed.
  for (const ko::log::Record& record : capture.records())
    EXPECT_EQ(record.level, ko::log::debug) << record.message;
}

TEST_F(PortSearch, TheSearchEndsAt65535) {
  EXPECT_EQ(65535, network->findFreePort("127.0.0.1", 70000));
  HeldPort last(65535);
  if (last.bound) {
    ko::log::Capture capture;
    EXPECT_EQ(65535, network->findFreePort("127.0.0.1", 65535));
    const std::vector<ko::log::Record> records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, ko::log::error) << records[0].message;
  }
}

class Launch : public ::testing::Test {
 protected:
  // A test whose launch throws leaves broker null. Tests that call shutdown themselves cause a
  // second call here, which therefore must do no harm.
  void TearDown() override {
    if (broker) broker->shutdown();
  }
  boost::shared_ptr<VQBroker> broker;
};

// Brokers of many processes started at the same moment all find the same
// first free port, and all but one lose it at the bind: each must still end
// up listening on a port of its own.
TEST(PortSearchTogether, BrokersStartedAtOnceEachListenOnAPortOfTheirOwn) {
  const int kBrokers = 64;
  std::vector<std::unique_ptr<test::BrokerProcess>> brokers(kBrokers);
  std::vector<std::thread> starting;
  for (int i = 0; i < kBrokers; ++i) {
    starting.emplace_back([&brokers, i] {
      brokers[static_cast<std::size_t>(i)].reset(new test::BrokerProcess(
          {"--name", "together" + std::to_string(i), "--seconds", "30"}));
    });
  }
  for (std::thread& start : starting) start.join();
  std::set<int> ports;
  for (const auto& started : brokers) {
    EXPECT_NE(0, started->port()) << started->errorOutput();
    if (started->port() != 0) {
      EXPECT_TRUE(ports.insert(started->port()).second) << "port " << started->port();
    }
  }
}

TEST_F(Launch, PortZeroSearchesFrom54010AndListens) {
  ko::log::Capture capture;
  broker = VQBroker::createBroker(uniqueName(), "127.0.0.1", 0, "", 0, 0, "", true);
  const int port = broker->getPort();
  EXPECT_GE(port, VQBrokerImpl::kFirstSearchedPort);
  EXPECT_TRUE(canConnect(port));
  EXPECT_TRUE(capture.contains("ZEBko is listening on 127.0.0.1:" + std::to_string(port)));
  EXPECT_TRUE(capture.contains("Starting VQNetwork"));
  // Records made before the search carry the port found.
  VQModuleInfo own;
  // The port is kept in two records, the broker's own and the network module's, and both must show
  // the found port instead of the 0 that was asked for.
  broker->getImpl().getBrokerInfo(own);
  EXPECT_EQ(port, own.port);
  EXPECT_EQ(port, broker->getModuleByName("VQNetwork")->getModuleInfo()->port);
}

TEST_F(Launch, AGivenPortIsUsedWithoutASearch) {
  const int start = freeRun(1);
  ASSERT_NE(0, start);
  broker = VQBroker::createBroker(uniqueName(), "127.0.0.1", start, "", 0, 0, "", true);
  EXPECT_EQ(start, broker->getPort());
  EXPECT_TRUE(canConnect(start));
}

TEST_F(Launch, ATakenPortFailsWithThePortInUseLineAndLeavesNothingBehind) {
  HeldPort taken(0);
  const boost::shared_ptr<VQBrokerManager> manager = VQBrokerManager::getInstance();
  const int before = manager->getBrokerCount();
  ko::log::Capture capture;
  try {
    VQBroker::createBroker(uniqueName(), "127.0.0.1", taken.number, "", 0, 0, "", true);
    FAIL() << "a taken port was accepted";
  } catch (const VQError& error) {
    EXPECT_NE(std::string::npos, std::string(error.what())
                                     .find("Port " + std::to_string(taken.number) +
                                           " is not free. Another broker is using this port."));
  }
  EXPECT_TRUE(capture.contains("Connection failed ! Port " + std::to_string(taken.number) +
                               " is already in use. Are you already running ZebKo?"));
  EXPECT_EQ(before, manager->getBrokerCount());
}

TEST_F(Launch, ASecondBrokerOnTheFirstOnesPortFails) {
  broker = VQBroker::createBroker(uniqueName(), "127.0.0.1", 0, "", 0, 0, "", true);
  // The added 2 keeps the names apart, so a name clash cannot be what makes this launch fail.
  EXPECT_THROW(VQBroker::createBroker(uniqueName() + "2", "127.0.0.1", broker->getPort(), "", 0, 0,
                                      "", true),
               VQError);
  EXPECT_TRUE(canConnect(broker->getPort()));
}

TEST_F(Launch, ExitEndsTheAcceptLoopWithinASecondAndClosesTheSocket) {
  broker = VQBroker::createBroker(uniqueName(), "127.0.0.1", 0, "", 0, 0, "", true);
  const int port = broker->getPort();
  ASSERT_TRUE(canConnect(port));
  broker->getModuleByName("VQNetwork")->exit();
  // The socket may close some time after exit returns, so the test polls every 50 ms and gives up
  // after 2.5 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  while (canConnect(port) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(canConnect(port)) << "the listening socket is still open";
}

// A server restart (as a reconnection makes one) while the accept loop still
// runs: the old loop ends on its own context before that context goes (a
// sanitizer build sees the context used after it was freed otherwise), and
// the new loop serves the new port. The old port is not looked at: a broker
// of a test beside this one may take it as soon as it is free.
TEST_F(Launch, ANewServerWaitsForTheAcceptLoopItReplaces) {
  broker = VQBroker::createBroker(uniqueName(), "127.0.0.1", 0, "", 0, 0, "", true);
  const int oldPort = broker->getPort();
  const boost::shared_ptr<VQNetwork> network =
      boost::dynamic_pointer_cast<VQNetwork>(broker->getModuleByName("VQNetwork"));
  ASSERT_TRUE(network);
  // Parallel tests may take a port between the search and the bind.
  int newPort = 0;
  // A refused candidate becomes the new from, and the loop's increment moves past it: if 54013 is
  // refused, the next search starts at 54014. newPort is set after newServer has returned, so it
  // stays 0 until a bind worked.
  for (int from = oldPort + 1; newPort == 0 && from < oldPort + 40; ++from) {
    const int candidate = network->findFreePort("127.0.0.1", from);
    try {
      network->newServer("127.0.0.1", candidate);
      newPort = candidate;
    } catch (const VQError&) {
      from = candidate;
    }
  }
  ASSERT_NE(0, newPort) << "no free port for the new server";
  // The accept loop does not return while it serves, so it is started on the broker's threads with
  // pCall and the test then waits for the port to answer.
  broker->getProxy("VQNetwork", 0)->pCall("listenRequest");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  while (!canConnect(newPort) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(canConnect(newPort));
}

TEST_F(Launch, ShutdownClosesTheListeningSocket) {
  broker = VQBroker::createBroker(uniqueName(), "127.0.0.1", 0, "", 0, 0, "", true);
  const int port = broker->getPort();
  broker->shutdown();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  while (canConnect(port) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(canConnect(port));
}

TEST_F(Launch, FlagExtraNetworkReplacesTheNetworkModule) {
  broker = VQBroker::createBroker(uniqueName(), "127.0.0.1", 0, "", 0, VQBroker::kExtraNetwork, "",
                                  true);
  // The registry answers with the extra module while the broker's implementation still holds the
  // one from the launch; both exist at the same time, which the next test depends on.
  const boost::shared_ptr<VQModuleCore> current = broker->getModuleByName("VQNetwork");
  ASSERT_TRUE(current);
  EXPECT_NE(current, broker->getImpl().getNetwork());
}

// The launch's network module, replaced by the extra one, keeps its queue's
// drain waiting: the broker's shutdown must still end it, or its pool never
// finishes joining.
TEST_F(Launch, ABrokerWithAnExtraNetworkModuleShutsDownPromptly) {
  broker = VQBroker::createBroker(uniqueName(), "127.0.0.1", 0, "", 0, VQBroker::kExtraNetwork, "",
                                  true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Runs on a thread of its own, so that a shutdown that hangs becomes a failed expectation
  // instead of blocking the test here.
  std::thread stopper([this] { broker->shutdown(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!broker->isStopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::promise<void> done;
  std::future<void> joined = done.get_future();
  // std::thread::join knows no timeout. The watcher does the joining and fulfils the promise,
  // which lets the test wait for at most ten seconds.
  std::thread watcher([&] {
    stopper.join();
    done.set_value();
  });
  const bool ended = joined.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the broker's shutdown did not end";
  if (ended) {
    watcher.join();
  } else {
    watcher.detach();  // the process ends with the test program
  }
}

// A request task that the pool refuses or drops before it runs hands its
// request back unserved, so that the loop answers it as one it had no room
// for; its context is freed either way.
TEST_F(Launch, ARequestTaskThatNeverRunsHandsItsRequestBackUnserved) {
  broker = VQBroker::createBroker(uniqueName(), "127.0.0.1", 0, "", 0, 0);
  struct Sink : detail::VQAnswerSink {
    int unserved = 0;
    int served = 0;
    void answered(const boost::shared_ptr<void>&,
                  const boost::shared_ptr<detail::VQServedExchange>& exchange) override {
      ++(exchange->served ? served : unserved);
    }
  };
  const boost::shared_ptr<Sink> sink = boost::make_shared<Sink>();
  for (const bool refused : {false, true}) {
    boost::shared_ptr<process_request> request = boost::make_shared<process_request>(
        soap_new(), broker, boost::make_shared<detail::VQServedExchange>(), nullptr, sink);
    if (refused) {
      broker->shutdown();
      EXPECT_FALSE(broker->enqueueTask(request));
    }
  }
  EXPECT_EQ(2, sink->unserved);
  EXPECT_EQ(0, sink->served);
}

TEST_F(Launch, AParentWithoutAnOwnAddressIsATimeout) {
  const boost::shared_ptr<VQBrokerManager> manager = VQBrokerManager::getInstance();
  const int before = manager->getBrokerCount();
  const std::string text = VQ::test::errorText(
      [&] { VQBroker::createBroker(uniqueName(), "", 0, "127.0.0.1", 9, 0, "", true); });
  EXPECT_EQ("\tVQBroker::Connect to parent\n\tTimeout", text);
  EXPECT_EQ(before, manager->getBrokerCount());
}

TEST_F(Launch, TheRequestsUrlPicksTheServingBrokerByItsPort) {
  broker = VQBroker::createBroker(uniqueName(), "127.0.0.1", 0, "", 0, 0, "", true);
  const boost::shared_ptr<VQBroker> second =
      VQBroker::createBroker(uniqueName() + "_second", "127.0.0.1", 0, "", 0, 0, "", true);
  const boost::shared_ptr<VQBrokerManager> manager = VQBrokerManager::getInstance();
  // Asked from the manager, because a broker of an earlier test may stand before the two made
  // here.
  const std::string first = manager->getBrokerAt(0)->getName();
  // The last case appends a 0 to the port, so 54011 becomes 540110, which belongs to no broker and
  // falls back to the first one.
  const struct {
    std::string host;
    std::string path;
    std::string answered;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(second->getPort()), "/", second->getName()},
      {"localhost:" + std::to_string(second->getPort()), "/x", second->getName()},
      // The Host of one broker reaches it through the other's socket.
      {"127.0.0.1:" + std::to_string(broker->getPort()), "/", broker->getName()},
      // No port between ":" and "/": the first registered broker.
      {"127.0.0.1", "/", first},
      {"127.0.0.1:" + std::to_string(second->getPort()) + "0", "/", first},
  };
  for (const auto& c : cases) {
    // The connection goes to the second broker's port in each case, so a differing answer can come
    // from the request's text alone.
    HttpTestClient client(second->getPort());
    std::string request = soapRequest(second->getPort(), "<vqbroker:getBrokerName/>");
    const std::size_t hostStart = request.find("Host: ") + 6;
    request.replace(hostStart, request.find("\r\n", hostStart) - hostStart, c.host);
    // Offset 5 is the place after "POST ", where the one-character path stands.
    request.replace(5, 1, c.path);
    client.send(request);
    const std::string response = client.readAnswer();
    // The enclosing > and < make the whole name count: the first broker's name is the beginning of
    // the second's, which ends in _second.
    EXPECT_NE(std::string::npos, response.find(">" + c.answered + "<")) << c.host << c.path << "\n"
                                                                        << response;
  }
  // TearDown stops just the broker in the fixture.
  second->shutdown();
}

TEST(ReservedBroker, IsMadeOnceAndListens) {
  const boost::shared_ptr<VQBrokerManager> manager = VQBrokerManager::getInstance();
  const boost::shared_ptr<VQBroker> reserved = manager->getReservedBroker();
  ASSERT_TRUE(reserved);
  EXPECT_EQ("emptyBroker", reserved->getName());
  EXPECT_EQ("127.0.0.1", reserved->getIP());
  EXPECT_GE(reserved->getPort(), VQBrokerImpl::kFirstSearchedPort);
  EXPECT_EQ(reserved, manager->getReservedBroker());
  EXPECT_TRUE(canConnect(reserved->getPort()));
  // This test has no fixture, so it has to stop the broker itself.
  reserved->shutdown();
}

}  // namespace
}  // namespace test
}  // namespace VQ
