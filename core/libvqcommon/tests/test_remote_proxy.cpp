// Proxies on modules of a broker in another process (the test broker
// program): the proxy on an address that the camera forwarding uses, generic
// and typed calls, asynchronous calls and the remote-call queue, errors raised
// again under the called module's name, and Binary values as attachments in
// both directions. Also a proxy made on a broker that calls its own broker's
// module through the network, and the broker proxy towards another broker.

#include "brokerprocess.hxx"
#include "vqtestvalues.hxx"
#include "vqtestmodule.hxx"

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqcommon/vqbrokerproxy.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqcommon/vqproxy.hxx>
#include <vqthread/vqlockguard.hxx>
#include <vqthread/vqmutex.hxx>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <thread>

using namespace VQ;
using VQ::test::arrayOf;
using VQ::test::binaryOf;
using VQ::test::bytesOf;
using VQ::test::errorText;

namespace {

const char kModule[] = "VQTestModule";

template <class F>
bool eventually(F condition, int ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// One peer process serves the whole suite, so whatever a test leaves in it, such as task ids
// already handed out, is still there for the next test. Expectations therefore compare with values
// read in the same test instead of fixed numbers.
class RemoteProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer = new test::BrokerProcess({"--name", "remotePeer", "--modules", "--seconds", "60"});
  }
  static void TearDownTestSuite() {
    delete peer;
    peer = nullptr;
  }
  // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to build a proxy
  // on port 0.
  void SetUp() override { ASSERT_NE(0, peer->port()) << "the test broker did not start"; }

  static test::BrokerProcess* peer;
};
test::BrokerProcess* RemoteProxy::peer = nullptr;

TEST_F(RemoteProxy, OnAnAddressAsksTheBrokerAndCallsTheModule) {
  // The module record is expected to hold the numeric address for both spellings of the host,
  // which is why the check of ip below compares with a literal and not with the loop variable.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const VQProxyPtr proxy = boost::make_shared<VQProxy>(kModule, host, peer->port(), 0, 5);
    EXPECT_FALSE(proxy->isLocal());
    EXPECT_EQ(kModule, proxy->getModuleInfo()->name) << host;
    EXPECT_EQ(peer->port(), proxy->getModuleInfo()->port) << host;
    EXPECT_EQ("127.0.0.1", proxy->getModuleInfo()->ip) << host;
    // The inner parentheses keep the commas of the template arguments from being read as
    // separators of the macro's arguments.
    EXPECT_EQ(5, (proxy->call<int, int, int>("add", 2, 3))) << host;
    EXPECT_EQ("remotePeer", proxy->call<std::string>("getBrokerName")) << host;
  }
}

TEST_F(RemoteProxy, OnAnAddressWhereNothingAnswersFailsInItsConstructor) {
  // Constructing a temporary is enough, because the lookup runs in the constructor and raises
  // there. Finding the text at position 0 pins the module, the method and the address, while
  // whatever follows the port is left open.
  const std::string text = errorText([&] { VQProxy(kModule, "127.0.0.1", 1, 0, 2); });
  EXPECT_EQ(0u, text.find("\tVQNetwork::getModuleByName\n\tfailed to get module VQTestModule "
                          "http://127.0.0.1:1"))
      << text;
  // Here the broker does answer but has no module of that name, so the same kind of failure must
  // also come out of a lookup that reached its peer.
  const std::string unknown =
      errorText([&] { VQProxy("nobody", "127.0.0.1", peer->port(), 0, 2); });
  EXPECT_NE(std::string::npos, unknown.find("failed to get module nobody")) << unknown;
}

TEST_F(RemoteProxy, BinaryValuesTravelAsAttachmentsInBothDirections) {
  const VQProxyPtr proxy = boost::make_shared<VQProxy>(kModule, "127.0.0.1", peer->port(), 0, 5);
  std::string image(921600, '\0');
  // As 31 is odd, each run of 256 bytes holds every byte value once: byte 0 is 7, byte 1 is 38,
  // byte 8 is 255 and byte 9 wraps to 30. Zero bytes, line ends and values above 127 all have to
  // survive the trip.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 31 + 7);
  EXPECT_EQ(VQValue(921600), proxy->genericCall("binarySize", binaryOf(image)));
  EXPECT_EQ(VQValue(0), proxy->genericCall("binarySize", binaryOf("")));

  // Binaries sit at two depths, with a plain integer between them and an empty one last, so
  // attachments that were swapped, dropped or put back at the wrong depth would show.
  const VQValue nested =
      arrayOf({binaryOf("A"), arrayOf({binaryOf(image)}), VQValue(3), binaryOf("")});
  // The outer array is the argument list, so echo receives nested as its one argument. The answer
  // then has the 4 elements of nested, not 1.
  const VQValue echoed = proxy->genericCall("echo", arrayOf({nested}));
  ASSERT_EQ(4, echoed.getSize()) << echoed.toCompactString();
  EXPECT_EQ("A", bytesOf(echoed[0]));
  // Comparing inside EXPECT_TRUE keeps a failure from printing both images, as EXPECT_EQ would.
  EXPECT_TRUE(bytesOf(echoed[1][0]) == image) << "the 921,600-byte image came back changed";
  EXPECT_EQ(VQValue(3), echoed[2]);
  EXPECT_EQ("", bytesOf(echoed[3]));
}

TEST_F(RemoteProxy, ErrorsAreRaisedAgainUnderTheCalledModule) {
  const VQProxyPtr proxy = boost::make_shared<VQProxy>(kModule, "127.0.0.1", peer->port(), 0, 5);
  try {
    proxy->genericCall("fail", VQValue());
    // Without this line a call that raises nothing would pass silently, since the checks stand in
    // the catch block.
    ADD_FAILURE() << "no error";
  } catch (const VQError& error) {
    const std::string text = error.what();
    // The text has to open with the called module and method, not with the proxy or the network
    // module; the peer's own message is looked for anywhere after that.
    EXPECT_EQ(0u, text.find("\tVQTestModule::fail\n")) << text;
    EXPECT_NE(std::string::npos, text.find(test::VQTestModule::kFailure)) << text;
  }
  const std::string missing = errorText([&] { proxy->genericCall("noSuchMethod", VQValue(1)); });
  EXPECT_EQ(0u, missing.find("\tVQTestModule::noSuchMethod\n")) << missing;
}

TEST_F(RemoteProxy, TypedCallsOfAVoidMethodWantAResult) {
  const VQProxyPtr proxy = boost::make_shared<VQProxy>(kModule, "127.0.0.1", peer->port(), 0, 5);
  // The same method with the same argument must go through when no result is asked for. An error
  // here would escape and fail the test, so the error below can only come from wanting an int.
  proxy->callVoid<int>("sleepMs", 1);
  const std::string text = errorText([&] { proxy->call<int, int>("sleepMs", 1); });
  EXPECT_EQ(0u, text.find("\tVQProxy::call\n\tWaiting for the result of a void function sleepMs "))
      << text;
}

TEST_F(RemoteProxy, AsynchronousCallsAnswerTheRemoteTaskId) {
  const VQProxyPtr proxy = boost::make_shared<VQProxy>(kModule, "127.0.0.1", peer->port(), 0, 5);
  const int id = proxy->pCall("ping");
  // Only the sign, the parity and the step of the ids are fixed, because the first one depends on
  // what the peer ran before: an id of 4 must be followed by 6. Another asynchronous call on the
  // peer between these two would break the last check.
  EXPECT_GT(id, 0);
  EXPECT_EQ(0, id % 2);
  EXPECT_EQ(id + 2, proxy->pCall("ping"));
}

TEST_F(RemoteProxy, TheQueueTakesTwentyOneCallsAndSendsThemAll) {
  const boost::shared_ptr<VQBroker> reserved = VQBrokerManager::getInstance()->getReservedBroker();
  const VQNetworkPtr network =
      boost::dynamic_pointer_cast<VQNetwork>(reserved->getModuleByName("VQNetwork"));
  // The cast gives an empty pointer if the module is of another type, and the calls below would
  // then go through null.
  ASSERT_TRUE(network);
  // A module the peer does not have: each call the drain sends fails there
  // and is logged, which counts the calls that went out.
  const boost::shared_ptr<VQModuleInfo> record = boost::make_shared<VQModuleInfo>();
  record->name = "VQAbsentModule";
  const boost::shared_ptr<VQValue> connection =
      network->createConnection(record, peer->endpoint(), 5);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    // The drain takes the first call and then waits for the connection.
    VQLockGuard held(asConnection(connection)->getMutex());
    EXPECT_EQ(0, network->pCallMethodNoID(connection, "call", VQValue(0)));
    // The pause lets the drain take call 0 out of the queue before the others arrive. If that call
    // still held one of the 21 places, only 20 more would fit and two would be dropped instead of
    // one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 1; i <= 22; ++i)
      EXPECT_EQ(0, network->pCallMethodNoID(connection, "call", VQValue(i)));
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  // The method is itself named "call", hence the doubled word. Comparing the whole output proves
  // that exactly one call was dropped: 21 of the 22 fit and the last did not.
  EXPECT_EQ("max remote connection reach call call ignored\n", printed);
  // The drain can go on only once the lock is released, and it logs each failure as it happens.
  // Lines written after the capture ends would be missing from the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string logged = testing::internal::GetCapturedStderr();
  std::size_t failures = 0;
  for (std::size_t at = logged.find("Error in remote pcall: "); at != std::string::npos;
       at = logged.find("Error in remote pcall: ", at + 1)) {
    ++failures;
  }
  // Call 0, which the drain already held, plus the 21 queued ones make 22; the dropped call never
  // goes out and so logs nothing.
  EXPECT_EQ(22u, failures) << logged;
}

TEST_F(RemoteProxy, AProxyWithOptionFourCallsItsOwnBrokerThroughTheNetwork) {
  const boost::shared_ptr<VQBroker> broker = VQBroker::createBroker(
      "throughNetwork", "127.0.0.1", 0, "", 0, VQBroker::kKeepAlive, "", true);
  boost::make_shared<test::VQTestModule>(broker)->registerWithBroker();
  // The module lives in this process, on the proxy's own broker, so a direct call would be
  // possible. The option makes the proxy count as remote all the same, and the binary argument
  // below takes the network path too.
  const VQProxyPtr proxy =
      boost::make_shared<VQProxy>(broker, kModule, VQProxy::kThroughNetwork, 5);
  EXPECT_FALSE(proxy->isLocal());
  EXPECT_EQ("throughNetwork", proxy->getRemoteBrokerName());
  EXPECT_EQ(7, (proxy->call<int, int, int>("add", 3, 4)));
  EXPECT_EQ(VQValue(5), proxy->genericCall("binarySize", binaryOf("12345")));
  broker->shutdown();
}

TEST_F(RemoteProxy, TheBrokerProxyForwardsToTheNetworkModule) {
  const boost::shared_ptr<VQBroker> broker =
      VQBroker::createBroker("askingBroker", "127.0.0.1", 0, "", 0, VQBroker::kKeepAlive, "", true);
  const VQBrokerProxyPtr other =
      boost::make_shared<VQBrokerProxy>(broker, "127.0.0.1", peer->port());
  const boost::shared_ptr<VQModuleInfo> peerRecord = boost::make_shared<VQModuleInfo>();
  peerRecord->ip = "127.0.0.1";
  peerRecord->port = peer->port();
  // The address given to the constructor does not connect the proxy; its operations need this
  // connection to be set first. The record needs only ip and port for that.
  other->setConnection(connectToModule(peerRecord));

  const boost::shared_ptr<std::vector<VQModuleInfo>> modules =
      boost::make_shared<std::vector<VQModuleInfo>>();
  // The return value is only a status, and the list comes back through the shared pointer. The
  // same holds for the other queries below.
  EXPECT_EQ(0, other->getModuleList(modules));
  bool found = false;
  for (const VQModuleInfo& module : *modules) found = found || module.name == kModule;
  EXPECT_TRUE(found) << modules->size() << " modules";

  const boost::shared_ptr<VQModuleInfo> info = boost::make_shared<VQModuleInfo>();
  EXPECT_EQ(0, other->getBrokerInfo(info));
  EXPECT_EQ("remotePeer", info->name);
  const boost::shared_ptr<VQModuleInfo> where = boost::make_shared<VQModuleInfo>();
  EXPECT_EQ(0, other->exploreToGetModuleByName(kModule, false, false, "", false, where));
  EXPECT_EQ(kModule, where->name);
  const boost::shared_ptr<std::vector<std::string>> methods =
      boost::make_shared<std::vector<std::string>>();
  EXPECT_EQ(0, other->getRemoteMethodList(kModule, methods));
  EXPECT_FALSE(methods->empty());

  // Towards a broker that does not answer: logged once, nothing raised.
  const VQBrokerProxyPtr gone = boost::make_shared<VQBrokerProxy>(broker, "127.0.0.1", 1);
  const boost::shared_ptr<VQModuleInfo> nowhere = boost::make_shared<VQModuleInfo>();
  nowhere->ip = "127.0.0.1";
  nowhere->port = 1;
  gone->setConnection(connectToModule(nowhere));
  EXPECT_EQ(0, gone->getGlobalModuleList(boost::make_shared<std::vector<VQModuleInfo>>()));
  EXPECT_EQ(0, gone->getBrokerList(boost::make_shared<std::vector<VQModuleInfo>>()));
  EXPECT_EQ(0, gone->unregisterModuleReference("x"));
  // Registration is the operation here that hands its failure to the caller, while the three
  // before it answer 0 for the same dead address.
  EXPECT_THROW(gone->registerBroker(), VQError);
  broker->shutdown();
}

TEST(BrokerProxyBeforeItsConnection, SwallowsOrRaisesAsEachOperationSays) {
  const boost::shared_ptr<VQBroker> broker =
      VQBroker::createBroker("unconnected", "127.0.0.1", 0, "", 0, VQBroker::kKeepAlive, "", true);
  const VQBrokerProxyPtr proxy = boost::make_shared<VQBrokerProxy>(broker, "127.0.0.1", 1);
  // The proxy reports under the network module's name and not its own, so the expected text is
  // built with that name.
  const std::string refused =
      VQError::format("VQNetwork", "getModuleList", "connection not initialized");
  EXPECT_EQ(refused, errorText([&] {
              proxy->getModuleList(boost::make_shared<std::vector<VQModuleInfo>>());
            }));
  // An answer of 0 does not prove that the record was filled: with no connection at all, this
  // operation and the next still return 0.
  EXPECT_EQ(0, proxy->getInfo("m", boost::make_shared<VQModuleInfo>()));
  EXPECT_EQ(0, proxy->unregisterBroker(boost::make_shared<VQModuleInfo>()));
  EXPECT_EQ(VQError::format("VQNetwork", "exploreToGetModuleByName", "connection not initialized"),
            errorText([&] {
              proxy->exploreToGetModuleByName("m", true, true, "", false,
                                              boost::make_shared<VQModuleInfo>());
            }));
  broker->shutdown();
}

}  // namespace
