// Connections and the client queries of the network module against a
// scripted peer: what each query sends, how it fills the caller's records and
// lists, and its exact error where the peer fails or nothing listens.

#include "brokertestmodules.hxx"
#include "vqscriptedpeer.hxx"

#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqerrors/vqnetworkerror.hxx>

#include <gtest/gtest.h>
#include <stdsoap2.h>

#include <arpa/inet.h>

#include <mutex>
#include <thread>

using namespace VQ;
using VQ::test::errorText;
using VQ::test::Reply;
using VQ::test::ScriptedPeer;

namespace {

// Builds one module record under an element name the caller picks: the broker queries expect
// vqbroker:return, getInfo a bare vq:VQModuleInfo. Process id 77 and isABroker true are fixed so
// that a test can tell a filled record from a default one. The arguments go in unescaped, so they
// must not hold XML markup characters.
std::string recordXml(const std::string& element, const std::string& name, const std::string& ip,
                      int port) {
  return "<" + element + "><name>" + name + "</name><architecture>1</architecture><ip>" + ip +
         "</ip><port>" + std::to_string(port) +
         "</port><processId>77</processId><modulePointer>0</modulePointer>"
         "<isABroker>true</isABroker><keepAlive>false</keepAlive></" +
         element + ">";
}

// The operation must be the one the client under test calls, since its name forms the element
// around the content: getModuleList gives vqbroker:getModuleListResponse.
std::string response(const std::string& operation, const std::string& content) {
  return test::soapReply("<vqbroker:" + operation + "Response>" + content +
                         "</vqbroker:" + operation + "Response>");
}

// Yields a port on which nothing should be listening: the peer binds one, the number is read, and
// the peer is destroyed on return. Another process could still take the port, so tests use it
// straight away.
int closedPort() {
  ScriptedPeer closed({});
  return closed.port();
}

class ClientQueries : public VQ::test::NetworkFixture {
 protected:
  ClientQueries() : NetworkFixture(VQBroker::kKeepAlive | VQBroker::kOneWorker, "127.0.0.1") {}

  // Each call makes a fresh record, so connections share no state through it. With the default
  // empty name, getBrokerInfo has to ask the peer; a named record would be answered locally.
  boost::shared_ptr<VQValue> connectTo(const std::string& endPoint, const std::string& name = "") {
    const boost::shared_ptr<VQModuleInfo> record = boost::make_shared<VQModuleInfo>();
    record->name = name;
    return network->createConnection(record, endPoint, 3);
  }
};

TEST_F(ClientQueries, GetModuleByNameFillsTheRecordOrNamesTheModuleAndEndpoint) {
  // The peer plays its replies in order, one per request: the first query gets a record, the
  // second a SOAP fault.
  ScriptedPeer peer(
      {{response("getModuleByName", recordXml("vqbroker:return", "cam", "0.0.0.0", 54011))},
       {test::faultReply("not found", "")}});
  const boost::shared_ptr<VQValue> connection = connectTo(peer.endpoint());
  const boost::shared_ptr<VQModuleInfo> record = boost::make_shared<VQModuleInfo>();
  EXPECT_EQ(0, network->getModuleByName(connection, "cam", record));
  EXPECT_EQ("cam", record->name);
  EXPECT_EQ("0.0.0.0", record->ip);
  EXPECT_EQ(54011, record->port);
  EXPECT_EQ(77, record->processId);
  EXPECT_TRUE(record->isABroker);
  EXPECT_NE(std::string::npos,
            peer.lastRequest().find("<vqbroker:pModuleName>cam</vqbroker:pModuleName>"));

  // A marker value: if the failing query wrote to the record before throwing, the name would no
  // longer be "kept".
  record->name = "kept";
  try {
    network->getModuleByName(connection, "other", record);
    ADD_FAILURE() << "no error";
  } catch (const VQNetworkError& error) {
    // The text joins the module asked for and the endpoint of the connection, so a maintainer who
    // changes either part must change this expectation too.
    EXPECT_EQ(VQError::format("VQNetwork", "getModuleByName",
                              "failed to get module other " + peer.endpoint()),
              error.what());
  }
  EXPECT_EQ("kept", record->name);

  // A refused connection gives the same error as a fault from the peer; the text does not tell the
  // two apart.
  const std::string nowhere = endPointUrl("127.0.0.1", closedPort());
  EXPECT_EQ(VQError::format("VQNetwork", "getModuleByName", "failed to get module cam " + nowhere),
            errorText([&] { network->getModuleByName(connectTo(nowhere), "cam", record); }));
}

TEST_F(ClientQueries, ExploreReplacesOnlyTheWildcardAddress) {
  ScriptedPeer peer(
      {{response("exploreToGetModuleByName", recordXml("vqbroker:return", "a", "0.0.0.0", 1))},
       {response("exploreToGetModuleByName", recordXml("vqbroker:return", "b", "127.0.0.1", 2))}});
  network->getServerConnection()->getModuleInfo()->ip = "10.9.8.7";
  const boost::shared_ptr<VQValue> connection = connectTo(peer.endpoint());
  const boost::shared_ptr<VQModuleInfo> record = boost::make_shared<VQModuleInfo>();
  EXPECT_EQ(0, network->exploreToGetModuleByName(connection, "a", true, false, "me", true, record));
  EXPECT_EQ("10.9.8.7", record->ip);
  // Checks that the flags and the broker name land in the right request fields; the two bool
  // arguments side by side would be easy to swap unnoticed.
  const std::string request = peer.lastRequest();
  EXPECT_NE(std::string::npos, request.find("<vqbroker:pSearchUp>true</vqbroker:pSearchUp>"))
      << request;
  EXPECT_NE(
      std::string::npos,
      request.find("<vqbroker:pDontLookIntoBrokerName>me</vqbroker:pDontLookIntoBrokerName>"));
  EXPECT_EQ(0, network->exploreToGetModuleByName(connection, "b", false, true, "", false, record));
  // A concrete address is kept as received, although the server side still holds 10.9.8.7.
  EXPECT_EQ("127.0.0.1", record->ip);
  // A null connection is reported by an exception with its own text, which names no module or
  // endpoint.
  EXPECT_EQ(VQError::format("VQNetwork", "exploreToGetModuleByName", "connection not initialized"),
            errorText([&] {
              network->exploreToGetModuleByName(nullptr, "a", true, true, "", false, record);
            }));
}

TEST_F(ClientQueries, BrokerInfoOfANamedConnectionNeedsNoTraffic) {
  ScriptedPeer peer(
      {{response("getBrokerInfo", recordXml("vqbroker:return", "peer", "127.0.0.1", 9))}});
  const boost::shared_ptr<VQModuleInfo> filled = boost::make_shared<VQModuleInfo>();
  // A record that already has a name is copied to the caller as it stands: port 4 comes from here,
  // while the scripted reply would have given 9.
  const boost::shared_ptr<VQModuleInfo> known = boost::make_shared<VQModuleInfo>();
  known->name = "child";
  known->port = 4;
  const boost::shared_ptr<VQValue> named = network->createConnection(known, peer.endpoint(), 3);
  EXPECT_EQ(0, network->getBrokerInfo(named, filled));
  EXPECT_EQ("child", filled->name);
  EXPECT_EQ(4, filled->port);
  EXPECT_EQ(0, peer.connections());

  // The same endpoint with an unnamed record does reach the peer, and its answer overwrites
  // "child" from the previous call.
  EXPECT_EQ(0, network->getBrokerInfo(connectTo(peer.endpoint()), filled));
  EXPECT_EQ("peer", filled->name);

  const std::string nowhere = endPointUrl("127.0.0.1", closedPort());
  // Built once because the same text must appear both in the exception and in the log line.
  const std::string text = "Connection failed. Could not contact endpoint: " + nowhere +
                           " Please verify that ZEBko is running at this address.";
  // Capturing has to start before the failing call, as the error is logged while the query runs.
  testing::internal::CaptureStderr();
  EXPECT_EQ(VQError::format("VQNetwork", "Connect", text),
            errorText([&] { network->getBrokerInfo(connectTo(nowhere), filled); }));
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, logged.find("[error] core.common.network: " + text)) << logged;
}

TEST_F(ClientQueries, ListsAreAppendedInTheOrderReceived) {
  const std::string two = recordXml("vqbroker:return", "one", "127.0.0.1", 1) +
                          recordXml("vqbroker:return", "two", "127.0.0.1", 2);
  ScriptedPeer peer({{response("getModuleList", two)},
                     {response("getBrokerList", two)},
                     {response("getGlobalModuleList", two)}});
  const boost::shared_ptr<VQValue> connection = connectTo(peer.endpoint());
  // A member pointer lets one loop run the same checks on all three queries. Their order in the
  // loop must match the order of the scripted replies, because each reply names its operation.
  typedef int (VQNetwork::*ListQuery)(const boost::shared_ptr<VQValue>&,
                                      const VQModuleInfoListPtr&);
  for (ListQuery query :
       {&VQNetwork::getModuleList, &VQNetwork::getBrokerList, &VQNetwork::getGlobalModuleList}) {
    // The list starts with one entry, so appending two gives three. The broker's own
    // getGlobalModuleList differs: it empties the list first.
    const VQModuleInfoListPtr list = boost::make_shared<std::vector<VQModuleInfo>>(1);
    list->front().name = "already";
    // The raw pointer is needed because boost::shared_ptr has no ->* operator.
    EXPECT_EQ(0, (network.get()->*query)(connection, list));
    ASSERT_EQ(3u, list->size());
    EXPECT_EQ("already", (*list)[0].name);
    EXPECT_EQ("one", (*list)[1].name);
    EXPECT_EQ("two", (*list)[2].name);
  }
}

TEST_F(ClientQueries, FailedQueriesAnswerNonZeroAndLeaveTheOutputAlone) {
  const std::string nowhere = endPointUrl("127.0.0.1", closedPort());
  // Creating the connection succeeds although nothing listens; the failure shows up in the queries
  // below.
  const boost::shared_ptr<VQValue> connection = connectTo(nowhere);
  const VQModuleInfoListPtr list = boost::make_shared<std::vector<VQModuleInfo>>();
  const boost::shared_ptr<VQModuleInfo> record = boost::make_shared<VQModuleInfo>();
  record->name = "untouched";
  // These four report failure through their return value, unlike getModuleByName and sendBackIP,
  // which throw. Callers must therefore check the result.
  EXPECT_NE(0, network->getModuleList(connection, list));
  EXPECT_NE(0, network->getInfo(connection, "m", record));
  EXPECT_NE(0, network->unregisterBroker(connection, record));
  EXPECT_NE(0, network->unregisterModuleReference(connection, "m"));
  EXPECT_TRUE(list->empty());
  EXPECT_EQ("untouched", record->name);
  std::string ip = "before";
  EXPECT_EQ(VQError::format("VQNetwork", "sendBackIP", "Endpoint not responding: " + nowhere),
            errorText([&] { network->sendBackIP(connection, ip); }));
  EXPECT_EQ("before", ip);
}

TEST_F(ClientQueries, MethodNamesInfoAndOneWayReferences) {
  // Four replies for four calls in this order. The getInfo record has no response wrapper, and the
  // empty third entry stands for the one-way call, which gets no answer.
  ScriptedPeer peer({{response("getMethodList",
                               "<vqbroker:pMethodListName>exit</vqbroker:pMethodListName>"
                               "<vqbroker:pMethodListName>ping</vqbroker:pMethodListName>")},
                     {test::soapReply(recordXml("vq:VQModuleInfo", "VQLogger", "127.0.0.1", 5))},
                     {""},
                     {response("sendBackIP", "<vqbroker:pIP>127.0.0.1</vqbroker:pIP>")}});
  const boost::shared_ptr<VQValue> connection = connectTo(peer.endpoint());
  const VQNameListPtr names = boost::make_shared<std::vector<std::string>>();
  EXPECT_EQ(0, network->getRemoteMethodList(connection, "VQLogger", names));
  EXPECT_EQ((std::vector<std::string>{"exit", "ping"}), *names);
  const boost::shared_ptr<VQModuleInfo> record = boost::make_shared<VQModuleInfo>();
  EXPECT_EQ(0, network->getInfo(connection, "VQLogger", record));
  EXPECT_EQ("VQLogger", record->name);
  EXPECT_EQ(5, record->port);
  // One-way: answered by nothing, done once sent.
  EXPECT_EQ(0, network->unregisterModuleReference(connection, "gone"));
  std::string ip;
  network->sendBackIP(connection, ip);
  EXPECT_EQ("127.0.0.1", ip);
  // Read after sendBackIP has been answered, so the earlier one-way request has reached the peer
  // by now and sits at index 2.
  const std::vector<std::string> requests = peer.requests();
  ASSERT_EQ(4u, requests.size());
  EXPECT_NE(std::string::npos, requests[2].find("<vqbroker:moduleName>gone</vqbroker:moduleName>"));
}

TEST_F(ClientQueries, ConnectionsCarryTheirEndpointAndTimeOuts) {
  const boost::shared_ptr<VQModuleInfo> record = boost::make_shared<VQModuleInfo>();
  // In gSOAP zero means no timeout, a positive value counts seconds and a negative one
  // microseconds, so -5000 is 5 ms. The connection must pass the value on without converting it.
  const struct {
    int timeout;
    int expected;
  } cases[] = {{0, 0}, {10, 10}, {-5000, -5000}};
  for (const auto& c : cases) {
    const VQConnectionPtr connection =
        asConnection(network->createConnection(record, "http://somewhere:1", c.timeout));
    ASSERT_TRUE(connection);
    struct soap* soap = connection->getSoap();
    EXPECT_EQ(c.expected, soap->recv_timeout) << c.timeout;
    EXPECT_EQ(c.expected, soap->send_timeout) << c.timeout;
    EXPECT_EQ(c.expected, soap->connect_timeout) << c.timeout;
    EXPECT_EQ(c.expected, soap->accept_timeout) << c.timeout;
    // Masked, since other mode bits may be set too; keep-alive is needed for both input and
    // output.
    EXPECT_EQ(SOAP_IO_KEEPALIVE, soap->imode & SOAP_IO_KEEPALIVE);
    EXPECT_EQ(SOAP_IO_KEEPALIVE, soap->omode & SOAP_IO_KEEPALIVE);
    EXPECT_EQ("http://somewhere:1", connection->getEndPoint());
    // Compares pointers: the connection holds the caller's record itself, so later changes to the
    // record are seen through the connection.
    EXPECT_EQ(record, connection->getModuleInfo());
  }

  const boost::shared_ptr<VQValue> connection = network->createConnection(record, "", 0);
  network->setEndPoint(connection, "127.0.0.1", 54010);
  EXPECT_EQ("http://127.0.0.1:54010", asConnection(connection)->getEndPoint());

  record->ip = "127.0.0.1";
  record->port = 54011;
  // Here the endpoint comes from the record's ip and port, and the timeout is 10 without the
  // caller giving one.
  const VQConnectionPtr parent = asConnection(connectToModule(record));
  EXPECT_EQ("http://127.0.0.1:54011", parent->getEndPoint());
  EXPECT_EQ(10, parent->getSoap()->recv_timeout);
  EXPECT_EQ(10, parent->getSoap()->connect_timeout);

  // Released but still attached, and freed with the connection.
  network->destroyConnection(connection);
  EXPECT_NE(nullptr, asConnection(connection)->getSoap());
}

TEST_F(ClientQueries, ConfigureClientAsksThePeerOnlyWhenTheBrokerHasNoAddress) {
  ScriptedPeer peer({{response("sendBackIP", "<vqbroker:pIP>127.0.0.9</vqbroker:pIP>")}});
  network->configureClient(peer.endpoint(), "10.1.1.1", 0);
  EXPECT_EQ(peer.endpoint(), network->getClientConnection()->getEndPoint());
  EXPECT_EQ("10.1.1.1", network->getServerConnection()->getModuleInfo()->ip);
  EXPECT_EQ(0, peer.connections());

  broker->getImpl().setIP("");
  network->configureClient(peer.endpoint(), "10.1.1.1", 0);
  EXPECT_EQ("127.0.0.9", broker->getIP());
  EXPECT_EQ("127.0.0.9", network->getServerConnection()->getModuleInfo()->ip);
}

TEST_F(ClientQueries, QueriesOfOneModuleRunOneAfterTheOtherWhateverTheirConnection) {
  const std::string answer =
      response("getModuleByName", recordXml("vqbroker:return", "m", "127.0.0.1", 1));
  ScriptedPeer slow({{answer, 16, 20}});  // about half a second
  ScriptedPeer fast({{answer}});
  std::vector<std::string> finished;
  std::mutex order;
  // Each query has its own connection and peer, so the network module is all they share. The mutex
  // guards the list, which both threads append to.
  auto query = [&](const ScriptedPeer& peer, const std::string& name) {
    network->getModuleByName(connectTo(peer.endpoint()), "m", boost::make_shared<VQModuleInfo>());
    std::lock_guard<std::mutex> guard(order);
    finished.push_back(name);
  };
  std::thread first([&] { query(slow, "slow"); });
  // The second query must not start until the first is under way, or the order would be down to
  // thread scheduling. Without serialising, "fast" would then finish first, during the slow reply.
  ASSERT_TRUE(VQ::test::eventually([&] { return slow.requests().size() == 1; }));
  std::thread second([&] { query(fast, "fast"); });
  // Both threads are joined before the list is read, so the comparison needs no lock.
  first.join();
  second.join();
  EXPECT_EQ((std::vector<std::string>{"slow", "fast"}), finished);
}

TEST_F(ClientQueries, LocalAddressIsDottedOrEmpty) {
  const std::string ip = network->getLocalIP();
  in_addr parsed{};
  // inet_pton returns 1 for a valid dotted address and 0 for a malformed one. An empty result is
  // accepted too, as the outcome depends on the machine's network setup.
  EXPECT_TRUE(ip.empty() || ::inet_pton(AF_INET, ip.c_str(), &parsed) == 1) << ip;
}

}  // namespace
