// The network module of this process calling a live broker in another
// process through the real client calls and the real server: typed results,
// Binary values as attachments both ways, errors raised again under the
// called module, the refusal of the network module's own methods, the
// asynchronous calls and the queue, and the client queries.

#include "brokerprocess.hxx"
#include "brokertestmodules.hxx"
#include "vqtestmodule.hxx"

#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqnetwork.hxx>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace VQ {
namespace test {
namespace {

// One peer process serves the whole suite, while each test gets its own local broker and takes the
// network module from it. Calls go from connectTo through callMethod to the peer, and whatever the
// peer's modules keep carries over from one test to the next.
class NetworkEndToEnd : public StopsBrokers {
 protected:
  static void SetUpTestSuite() {
    peer.reset(new BrokerProcess({"--name", "peerBroker", "--modules", "--seconds", "100"}));
  }
  // Ends the peer after the last test of the suite instead of leaving it to static destruction at
  // program exit.
  static void TearDownTestSuite() { peer.reset(); }

  void SetUp() override {
    // Port 0 means that the peer did not come up. A fatal failure in SetUp keeps the test body
    // from running, and the peer's error output is shown as the reason.
    ASSERT_NE(0, peer->port()) << peer->errorOutput();
    broker =
        VQBroker::createBroker("endToEnd", "127.0.0.1", 0, "", 0, VQBroker::kKeepAlive, "", true);
    // The cast gives null both when no such module is registered and when it has another type; the
    // assertion below stops the test in either case.
    network = boost::dynamic_pointer_cast<VQNetwork>(broker->getModuleByName("VQNetwork"));
    ASSERT_TRUE(network);
  }

  // The record carries just the name of the module to address; where to connect comes from the
  // peer's endpoint. Each use makes a new connection value, and an empty name addresses the peer's
  // broker itself.
  boost::shared_ptr<VQValue> connectTo(const std::string& module) {
    const boost::shared_ptr<VQModuleInfo> record = boost::make_shared<VQModuleInfo>();
    record->name = module;
    return network->createConnection(record, peer->endpoint(), 10);
  }

  // The method's result out of the [0, result] answer of a served call.
  VQValue call(const std::string& method, const VQValue& args,
               const std::string& module = VQTestModule::kName) {
    const VQValue answer = network->callMethod(connectTo(module), method, args);
    // An answer of another shape is returned whole instead of being indexed, so the failing
    // expectation shows what came back. [0, 42] passes this check and yields 42.
    if (answer.getType() != VQValue::TypeArray || answer.getSize() != 2) return answer;
    return answer[1];
  }

  // Static because SetUpTestSuite runs without a fixture object and the process has to outlast the
  // single tests.
  static std::unique_ptr<BrokerProcess> peer;
  boost::shared_ptr<VQBroker> broker;
  boost::shared_ptr<VQNetwork> network;
};

std::unique_ptr<BrokerProcess> NetworkEndToEnd::peer;

TEST_F(NetworkEndToEnd, ASmallTypedCallAnswersItsResult) {
  // Uses callMethod directly, since the call helper strips the status that is checked here: the
  // expected answer is [0, 42].
  const VQValue answer = network->callMethod(connectTo(VQTestModule::kName), "add",
                                             arrayOf({VQValue(2), VQValue(40)}));
  // Fatal, because the lines below index into the answer.
  ASSERT_EQ(VQValue::TypeArray, answer.getType()) << answer.toCompactString();
  EXPECT_EQ(0, static_cast<int>(answer[0]));
  EXPECT_EQ(42, static_cast<int>(answer[1]));
}

TEST_F(NetworkEndToEnd, BinaryValuesTravelAsAttachmentsInBothDirections) {
  const std::string image = bytePattern(921600, 'i');
  EXPECT_EQ(921600, static_cast<int>(call("binarySize", arrayOf({binaryOf(image)}))));
  // An empty Binary is a case of its own: it has to arrive as a value of size 0, not get lost.
  EXPECT_EQ(0, static_cast<int>(call("binarySize", arrayOf({binaryOf("")}))));
  // Depth first, one attachment each, on the way there and back.
  const VQValue echoed =
      call("echo", arrayOf({arrayOf({binaryOf("A"), arrayOf({binaryOf(bytePattern(3000, 'b'))}),
                                     VQValue(7), binaryOf(image)})}));
  ASSERT_EQ(VQValue::TypeArray, echoed.getType()) << echoed.toCompactString();
  // The outermost array is the argument list, so echo receives one value with four elements. Its
  // three Binary parts, "A", the nested 3000 bytes and the image, differ in length and content, so
  // attachments put back in the wrong order would be noticed; the 7 is an ordinary value between
  // them.
  ASSERT_EQ(4, echoed.getSize());
  EXPECT_EQ("A", bytesOf(echoed[0]));
  EXPECT_EQ(bytePattern(3000, 'b'), bytesOf(echoed[1][0]));
  EXPECT_EQ(7, static_cast<int>(echoed[2]));
  EXPECT_EQ(image, bytesOf(echoed[3]));
}

TEST_F(NetworkEndToEnd, BinaryValuesOfSizesAroundBufferAndPaddingEdgesArriveByteForByte) {
  // The runtime moves 64 kB blocks, DIME pads records to four bytes, and the
  // answer's room is taken from its announced length.
  const std::size_t sizes[] = {1, 2, 3, 5, 4095, 65535, 65536, 65537, 131071, 131073, 921601};
  for (const std::size_t size : sizes) {
    const std::string bytes = bytePattern(size, static_cast<char>('a' + size % 26));
    const VQValue echoed = call("echo", arrayOf({binaryOf(bytes)}));
    EXPECT_EQ(bytes, bytesOf(echoed)) << size << " bytes";
  }
  // Several in one message: each record ends where the next begins.
  const VQValue echoed =
      call("echo", arrayOf({arrayOf({binaryOf(bytePattern(65535, 'x')), binaryOf("yz"),
                                     binaryOf(bytePattern(65537, 'w'))})}));
  ASSERT_EQ(3, echoed.getSize()) << echoed.toCompactString().substr(0, 200);
  EXPECT_EQ(bytePattern(65535, 'x'), bytesOf(echoed[0]));
  EXPECT_EQ("yz", bytesOf(echoed[1]));
  EXPECT_EQ(bytePattern(65537, 'w'), bytesOf(echoed[2]));
}

TEST_F(NetworkEndToEnd, AServedMethodKeepsItsOwnCopyOfABinaryArgument) {
  // The second request's bytes arrive while the first one's are kept, and
  // each request's data is released after it is served.
  const std::string first = bytePattern(921600, 'k');
  call("keep", arrayOf({binaryOf(first)}));
  // A request with other bytes comes between keep and kept. If the peer had stored a reference to
  // the request's data instead of a copy, the kept image would be damaged or gone by now.
  EXPECT_EQ(5000, static_cast<int>(call("binarySize", arrayOf({binaryOf(bytePattern(5000, 'x'))}))));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 921600 bytes.
  EXPECT_TRUE(bytesOf(call("kept", VQValue())) == first) << "the kept image changed";
  // A Binary nested in an array has to be copied as well, and the new value replaces the kept
  // image.
  call("keep", arrayOf({arrayOf({VQValue(1), binaryOf("small")})}));
  const VQValue small = call("kept", VQValue());
  ASSERT_EQ(2, small.getSize()) << small.toCompactString();
  EXPECT_EQ("small", bytesOf(small[1]));
}

TEST_F(NetworkEndToEnd, ErrorsAreRaisedUnderTheCalledModule) {
  try {
    call("fail", VQValue());
    // Reached only if the call returns; FAIL then leaves the test.
    FAIL() << "the failing method answered";
  } catch (const VQError& error) {
    const std::string text = error.what();
    // Position 0 means that the text begins with the called module and method, not with those of
    // the local network module that passed the error on.
    EXPECT_EQ(0u, text.find("\tVQTestModule::fail\n")) << text;
    EXPECT_NE(std::string::npos, text.find(VQTestModule::kFailure)) << text;
  }
  const std::string unknown = errorText([&] { call("noSuchMethod", VQValue()); });
  EXPECT_EQ(0u, unknown.find("\tVQTestModule::noSuchMethod\n")) << unknown;
  // For a missing module just the message is checked, not the heading in front of it.
  const std::string absent = errorText([&] { call("f", VQValue(), "absentModule"); });
  EXPECT_NE(std::string::npos, absent.find("Module not found.")) << absent;
}

TEST_F(NetworkEndToEnd, TheNetworkModulesOwnMethodsAreRefusedFromOutside) {
  for (const char* method : {"newServer", "listenRequest", "remotePCallManager", "disconnectBroker",
                             "waitSynchronizer"}) {
    // Each name is tried with callMethod and again with pCallMethod, so that the asynchronous way
    // does not get past the refusal.
    const std::string text = errorText(
        [&] { network->callMethod(connectTo("VQNetwork"), method, arrayOf({VQValue("x")})); });
    EXPECT_NE(std::string::npos, text.find("is not callable from another process"))
        << method << ": " << text;
    // errorText gives "no error" when nothing is thrown, so not finding that text means the call
    // failed. The wording of the failure is left open here.
    EXPECT_EQ(std::string::npos, errorText([&] {
                                   network->pCallMethod(connectTo("VQNetwork"), method, VQValue());
                                 }).find("no error"))
        << method;
  }
  // The port search and the standard methods stay remote.
  EXPECT_GE(static_cast<int>(
                call("findFreePort", arrayOf({VQValue("127.0.0.1"), VQValue(40000)}), "VQNetwork")),
            40000);
  // Sent to the same module as the refused calls, so the refusal depends on the method and not on
  // the module as a whole.
  EXPECT_TRUE(static_cast<bool>(call("ping", VQValue(), "VQNetwork")));
}

TEST_F(NetworkEndToEnd, AsynchronousCallsAndTheQueueRunOnThePeer) {
  const boost::shared_ptr<VQValue> connection = connectTo(VQTestModule::kName);
  // The peer is shared by the suite, so the test compares against a count read first instead of
  // assuming 0.
  const int before = static_cast<int>(call("ticks", VQValue()));
  // Returns an id at once instead of the method's result; the id has to be positive and even.
  const int id = network->pCallMethod(connection, "tick", arrayOf({VQValue(0)}));
  EXPECT_GT(id, 0);
  EXPECT_EQ(0, id % 2);
  for (int i = 1; i <= 10; ++i) network->pCallMethodNoID(connection, "tick", arrayOf({VQValue(i)}));
  // Nothing here waits for the calls themselves, and those without an id leave nothing to wait on,
  // so the count is polled until it has grown by 1 + 10 = 11.
  EXPECT_TRUE(eventually([&] { return static_cast<int>(call("ticks", VQValue())) == before + 11; }))
      << static_cast<int>(call("ticks", VQValue())) - before;
}

TEST_F(NetworkEndToEnd, ClientQueriesAnswerFromThePeer) {
  const boost::shared_ptr<VQValue> connection = connectTo(VQTestModule::kName);
  // Asked on a connection that names no module, the peer answers for itself.
  const boost::shared_ptr<VQModuleInfo> record = boost::make_shared<VQModuleInfo>();
  // Status 0 reports success and the data arrives in the record passed in; the other queries below
  // work the same way.
  EXPECT_EQ(0, network->getBrokerInfo(connectTo(""), record));
  EXPECT_EQ("peerBroker", record->name);
  EXPECT_EQ(peer->port(), record->port);

  const boost::shared_ptr<VQModuleInfo> module = boost::make_shared<VQModuleInfo>();
  EXPECT_EQ(0, network->getModuleByName(connection, VQTestModule::kName, module));
  EXPECT_EQ(VQTestModule::kName, module->name);
  EXPECT_EQ(peer->port(), module->port);
  // An unknown module is reported by an exception, not by a status other than 0.
  EXPECT_THROW(
      network->getModuleByName(connection, "absentModule", boost::make_shared<VQModuleInfo>()),
      VQError);

  const VQModuleInfoListPtr modules = boost::make_shared<std::vector<VQModuleInfo>>();
  EXPECT_EQ(0, network->getModuleList(connection, modules));
  bool sawNetwork = false;
  for (const VQModuleInfo& info : *modules) {
    // Every listed module has to carry the peer's port, not that of the local broker, which has a
    // "VQNetwork" of its own.
    EXPECT_EQ(peer->port(), info.port) << info.name;
    sawNetwork = sawNetwork || info.name == "VQNetwork";
  }
  EXPECT_TRUE(sawNetwork);

  const VQNameListPtr methods = boost::make_shared<std::vector<std::string>>();
  EXPECT_EQ(0, network->getRemoteMethodList(connection, VQTestModule::kName, methods));
  EXPECT_NE(methods->end(), std::find(methods->begin(), methods->end(), "binarySize"));

  std::string seenAs;
  // Fills in the address under which the peer sees the caller, which is the loopback address since
  // both processes run on one machine.
  network->sendBackIP(connection, seenAs);
  EXPECT_EQ("127.0.0.1", seenAs);
}

}  // namespace
}  // namespace test
}  // namespace VQ
