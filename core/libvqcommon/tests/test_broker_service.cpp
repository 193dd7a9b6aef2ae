// The broker service of a live broker in another process, spoken to as raw
// HTTP bytes over a socket on 127.0.0.1: the operations' answers and faults,
// the one-way operations, the checks made before a request is parsed, and
// what hostile or idle peers can and cannot do to the server.

#include "brokerprocess.hxx"
#include "httptestclient.hxx"
#include "servingpeers.hxx"
#include "soaprequest.hxx"
#include "vqtestmodule.hxx"

#include <vqcommon/vqbroker.hxx>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace VQ {
namespace test {
namespace {

const char kBrokerName[] = "serviceBroker";

// Gives the text between the first open mark and the first close mark after it. With "<a>x</a>"
// the open mark is at 0 and the close mark at 4, so 4 - 0 - 3 = 1 character is taken, the "x". If
// a mark is absent the result names it, so a failed comparison prints what was not found instead
// of an empty string.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const std::size_t start = text.find(open);
  if (start == std::string::npos) return "<missing " + open + ">";
  const std::size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return "<missing " + close + ">";
  return text.substr(start + open.size(), end - start - open.size());
}

// head is either empty or made of whole header lines, each with its own line break, because
// Content-Length is appended directly to it. The length is taken from body, so the request is
// consistent unless a test cuts or extends it.
std::string rawRequest(int port, const std::string& head, const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + head +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string envelope(const std::string& body) {
  return std::string(kEnvelopeStart) + "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body>" + kEnvelopeEnd;
}

// One broker process serves all tests of this fixture, so a test must not stop it or leave behind
// state that another test would trip over. Tests that need special limits or end the process start
// a broker of their own.
class BrokerService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    broker.reset(new BrokerProcess({"--name", kBrokerName, "--modules", "--seconds", "100"}));
  }
  static void TearDownTestSuite() { broker.reset(); }

  // Port 0 means that the broker did not come up. A fatal failure here keeps the test body from
  // running, and the process's error output goes into the message.
  void SetUp() override { ASSERT_NE(0, broker->port()) << broker->errorOutput(); }

  int port() const { return broker->port(); }

  // One request on a connection of its own; the whole response.
  std::string exchange(const std::string& body) {
    // The connection closes when this returns, so consecutive exchanges cannot affect each other
    // through a kept-alive connection.
    HttpTestClient client(port());
    client.send(soapRequest(port(), body));
    return client.readAnswer();
  }

  static std::unique_ptr<BrokerProcess> broker;
};

std::unique_ptr<BrokerProcess> BrokerService::broker;

TEST_F(BrokerService, TwoWayOperationsAnswerFromTheServingBroker) {
  const std::string portText = std::to_string(port());
  // Each row is a request body and the fragments its response has to contain, in any order. Asking
  // getInfo for an unknown name yields a record with an empty name, and stopTaskName answers 0 for
  // an unknown one; neither is a fault. callZebko2 returns an int although the called method only
  // sleeps.
  const struct {
    const char* request;
    std::vector<std::string> expected;
  } cases[] = {
      {"<vqbroker:getBrokerName/>", {"<vqbroker:pBrokerName>serviceBroker</vqbroker:pBrokerName>"}},
      {"<vqbroker:sendBackIP/>", {"<vqbroker:pIP>127.0.0.1</vqbroker:pIP>"}},
      {"<vqbroker:version/>", {"<vqbroker:versionResponse><vqbroker:pVersion/>"}},
      {"<vqbroker:getBrokerInfo/>",
       {"<name>serviceBroker</name>", "<ip>127.0.0.1</ip>", "<port>" + portText + "</port>",
        "<isABroker>true</isABroker>"}},
      {"<vqbroker:getInfo><n>VQTestModule</n></vqbroker:getInfo>",
       {"<SOAP-ENV:Body><vq:VQModuleInfo>", "<name>VQTestModule</name>",
        "<port>" + portText + "</port>"}},
      {"<vqbroker:getInfo><n>nobody</n></vqbroker:getInfo>", {"<vq:VQModuleInfo><name/>"}},
      {"<vqbroker:getMethodList><n>VQTestModule</n></vqbroker:getMethodList>",
       {"<vqbroker:pMethodListName>add</vqbroker:pMethodListName>",
        "<vqbroker:pMethodListName>binarySize</vqbroker:pMethodListName>"}},
      {"<vqbroker:getModuleList/>",
       {"<name>VQNetwork</name>", "<name>VQTestModule</name>", "<port>" + portText + "</port>"}},
      {"<vqbroker:getModuleByName><n>VQNetwork</n></vqbroker:getModuleByName>",
       {"<vqbroker:getModuleByNameResponse>", "<name>VQNetwork</name>",
        "<port>" + portText + "</port>"}},
      {"<vqbroker:exploreToGetModuleByName><n>VQTestModule</n><u>false</u><d>true</d><x/>"
       "<l>false</l></vqbroker:exploreToGetModuleByName>",
       {"<name>VQTestModule</name>"}},
      {"<vqbroker:getBrokerList/>", {"<vqbroker:getBrokerListResponse>"}},
      {"<vqbroker:getGlobalModuleList/>", {"<name>VQTestModule</name>"}},
      {"<vqbroker:stopTaskName><n>x</n></vqbroker:stopTaskName>",
       {"<vqbroker:num>0</vqbroker:num>"}},
      {"<vqbroker:getDebugTaskList/>", {"<vqbroker:getDebugTaskListResponse>"}},
      {"<vqbroker:pCallZebkoN><a>one</a><b>-7</b><c/><d/><e/><f>six</f><p/></vqbroker:pCallZebkoN>",
       {"<vqbroker:pCallZebkoNResponse>"}},
      {"<vqbroker:callZebko2><m>VQTestModule</m><f>sleepMs</f><p><item xsi:type=\"Array\">"
       "<item xsi:type=\"xsd:int\">1</item></item></p></vqbroker:callZebko2>",
       {"<vqbroker:callZebko2Response><vqbroker:return><item xsi:type=\"xsd:int\">"}},
  };
  for (const auto& c : cases) {
    const std::string response = exchange(c.request);
    // The position has to be 0, so the status line must open the response. A missing one gives
    // npos, which fails the comparison too.
    EXPECT_EQ(0u, response.find("HTTP/1.1 200 OK")) << c.request << "\n" << response;
    // Kept alive with no limits the server does not keep.
    EXPECT_NE(std::string::npos, response.find("\r\nConnection: keep-alive\r\n")) << c.request;
    EXPECT_EQ(std::string::npos, response.find("Keep-Alive:")) << c.request;
    for (const std::string& part : c.expected) {
      EXPECT_NE(std::string::npos, response.find(part)) << c.request << " lacks " << part << "\n"
                                                        << response;
    }
  }
}

TEST_F(BrokerService, FailuresAreSenderFaultsWithTheirTextsAndDetails) {
  // In each row with a detail, the detail is the name of the module that was asked for. The rows
  // without one fail for reasons that are not tied to a module lookup or call, or come from the
  // exploring search.
  const struct {
    const char* request;
    const char* faultString;
    const char* detail;  // nullptr: no detail element
  } cases[] = {
      {"<vqbroker:getModuleByName><n>nowhere</n></vqbroker:getModuleByName>",
       "unable to get module by name", "nowhere"},
      {"<vqbroker:callZebko2><m>nowhere</m><f>f</f><p/></vqbroker:callZebko2>",
       "Module not found. Could not execute method \"f\" of module \"nowhere\" "
       "because this module does not exist.",
       "nowhere"},
      {"<vqbroker:callZebko2><m>VQNetwork</m><f>newServer</f><p><item xsi:type=\"Array\"/></p>"
       "</vqbroker:callZebko2>",
       "VQNetwork::newServer is not callable from another process", "VQNetwork"},
      {"<vqbroker:callZebko2><m>VQNetwork</m><f>waitSynchronizer</f><p/></vqbroker:callZebko2>",
       "VQNetwork::waitSynchronizer is not callable from another process", "VQNetwork"},
      {"<vqbroker:init><a>n</a><b>ip</b><c>1</c><d></d><e>2</e><f>1</f></vqbroker:init>",
       "could not initialize VQBroker twice.", nullptr},
      {"<vqbroker:stopTask><id>7</id></vqbroker:stopTask>", "VQTaskMonitor::stop", nullptr},
      {"<vqbroker:exploreToGetModuleByName><n>nowhere</n><u>false</u><d>true</d><x/><l>false</l>"
       "</vqbroker:exploreToGetModuleByName>",
       "unable to explore to get a module by name for: 'nowhere'", nullptr},
      // The name goes back as text, not as markup of the response.
      {"<vqbroker:getModuleByName><n>&lt;x/&gt;</n></vqbroker:getModuleByName>",
       "unable to get module by name", "&lt;x/&gt;"},
  };
  for (const auto& c : cases) {
    const std::string response = exchange(c.request);
    EXPECT_EQ(0u, response.find("HTTP/1.1 500")) << c.request << "\n" << response;
    // All these failures are blamed on the sender, even those raised while the broker was carrying
    // the request out.
    EXPECT_EQ("SOAP-ENV:Client", between(response, "<faultcode>", "</faultcode>")) << c.request;
    // The row holds only a fragment, because the error text may carry more around it. The detail
    // below is compared as a whole.
    EXPECT_NE(std::string::npos,
              between(response, "<faultstring>", "</faultstring>").find(c.faultString))
        << c.request << "\n"
        << response;
    if (c.detail) {
      EXPECT_EQ(c.detail, between(response, "<detail>", "</detail>")) << c.request;
    } else {
      // The element has to be left out altogether; an empty one would fail here.
      EXPECT_EQ(std::string::npos, response.find("<detail>")) << c.request;
    }
  }
}

TEST_F(BrokerService, OneWayOperationsAnswerNothingAndTheConnectionGoesOn) {
  HttpTestClient client(port());
  // All three requests go out before anything is read. Waiting for an answer after a one-way
  // request would only run into the time limit.
  client.send(soapRequest(port(),
                          "<vqbroker:pCallZebko><m>VQTestModule</m><f>sleepMs</f><p><item "
                          "xsi:type=\"Array\"><item xsi:type=\"xsd:int\">1</item></item></p>"
                          "</vqbroker:pCallZebko>"));
  client.send(soapRequest(
      port(), "<vqbroker:unregisterModuleReference><m>x</m></vqbroker:unregisterModuleReference>"));
  // A two-way request gives the test something to wait for, since silence alone could not be told
  // from a slow server.
  client.send(soapRequest(port(), "<vqbroker:getBrokerName/>"));
  // The first answer on the connection is the third request's.
  const std::string response = client.readAnswer();
  EXPECT_NE(std::string::npos, response.find("<vqbroker:getBrokerNameResponse>")) << response;
}

TEST_F(BrokerService, AFailingOneWayCallIsAnsweredWithAFault) {
  // Silence belongs to a one-way call that succeeds. This one is refused, and the refusal comes
  // back as a fault, so a client of a one-way operation still has to be ready to read an answer.
  const std::string response = exchange(
      "<vqbroker:pCallZebko><m>VQNetwork</m><f>disconnectBroker</f><p/></vqbroker:pCallZebko>");
  EXPECT_NE(std::string::npos, response.find("is not callable from another process")) << response;
}

TEST_F(BrokerService, AnUnknownOperationIsAFault) {
  // The name differs from a real operation in its last character only, so the match has to be on
  // the whole name.
  const std::string response = exchange("<vqbroker:callZebko3/>");
  EXPECT_NE(std::string::npos,
            response.find("Method 'vqbroker:callZebko3' not implemented: method name or namespace "
                          "not recognized"))
      << response;
}

TEST_F(BrokerService, OnlySoapBodiesFromNoOrTheBrokersOwnOriginAreParsed) {
  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(port()) + "\r\n";
  const std::string body = envelope("<vqbroker:getBrokerName/>");
  const struct {
    std::string head;
    bool served;
  } cases[] = {
      {"Content-Type: text/xml; charset=utf-8\r\n", true},
      {"Content-Type: application/soap+xml\r\n", true},
      {"Content-Type: text/xml\r\n" + own, true},
      {"Content-Type: text/xml\r\nOrigin: http://localhost:" + std::to_string(port()) + "\r\n",
       true},
      {"Content-Type: text/plain\r\n", false},
      {"Content-Type: application/x-www-form-urlencoded\r\n", false},
      {"", false},
      {"Content-Type: text/xml\r\nOrigin: http://example.invalid\r\n", false},
      {"Content-Type: text/xml\r\nOrigin: null\r\n", false},
      {"Content-Type: text/xml\r\nOrigin: http://127.0.0.1:" + std::to_string(port() + 1) + "\r\n",
       false},
  };
  for (const auto& c : cases) {
    HttpTestClient client(port());
    // Built with rawRequest because the head is what varies here; the body is the same valid one
    // each time.
    client.send(rawRequest(port(), c.head, body));
    const std::string response = client.readAnswer();
    if (c.served) {
      EXPECT_EQ(0u, response.find("HTTP/1.1 200 OK")) << c.head << response;
    } else {
      EXPECT_EQ(0u, response.find("HTTP/1.1 403")) << c.head << response;
      // The status alone would not show that the operation was left out, so the response is
      // searched for its result as well.
      EXPECT_EQ(std::string::npos, response.find("getBrokerNameResponse")) << c.head;
      // No page of another origin may read the answer either.
      EXPECT_EQ(std::string::npos, response.find("Access-Control-Allow-Origin")) << c.head;
    }
  }
}

TEST_F(BrokerService, PreflightsAreNeverGranted) {
  HttpTestClient client(port());
  // A browser sends such a request before it posts XML to another origin. Without a grant in the
  // answer it holds the POST back.
  client.send("OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
              "\r\nOrigin: http://example.invalid\r\nAccess-Control-Request-Method: POST\r\n"
              "Access-Control-Request-Headers: content-type\r\n\r\n");
  const std::string response = client.readAnswer();
  EXPECT_EQ(0u, response.find("HTTP/1.1 405")) << response;
  // The shortened name covers the whole family of headers: the allowed origin, methods and
  // headers.
  EXPECT_EQ(std::string::npos, response.find("Access-Control-Allow")) << response;
}

TEST_F(BrokerService, HostilePeersLeaveTheServerAnswering) {
  const std::string request = soapRequest(port(), "<vqbroker:getBrokerName/>");
  {
    // Closes half-way through the head, then half-way through the body.
    HttpTestClient head(port());
    head.send(request.substr(0, 30));
    HttpTestClient body(port());
    body.send(request.substr(0, request.size() - 20));
    body.shutdownSending();
    EXPECT_EQ(std::string::npos, body.readAnswer(2000).find("getBrokerNameResponse"));
  }
  {
    // Announces far more than it sends, and closes.
    HttpTestClient liar(port());
    liar.send(rawRequest(port(), "Content-Type: text/xml\r\n", "").substr(0, 60) +
              "Content-Length: 99999999\r\n\r\n<SOAP");
    liar.shutdownSending();
    liar.readAnswer(2000);
  }
  {
    // Garbage that is no HTTP at all.
    HttpTestClient garbage(port());
    garbage.send(std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) +
                 std::string(500, '\xff') + "\r\n\r\n");
    garbage.readAnswer(2000);
  }
  {
    // A DIME message whose attachment announces 2 GB and brings 4 bytes.
    const std::string soap = envelope(
        "<vqbroker:callZebko><m>VQTestModule</m><f>binarySize</f><p><item xsi:type=\"Array\">"
        "<item xsi:type=\"xsd:base64Binary\">MQ==</item></item></p></vqbroker:callZebko>");
    const std::string message =
        dimeRecord(0x04, 2, "", "http://schemas.xmlsoap.org/soap/envelope/", soap,
                   static_cast<std::uint32_t>(soap.size())) +
        dimeRecord(0x02, 1, "image", "application/octet-stream", "abcd", 0x7ffffff0u);
    HttpTestClient liar(port());
    liar.send(rawRequest(port(), "Content-Type: application/dime\r\n", message));
    liar.shutdownSending();
    EXPECT_EQ(std::string::npos, liar.readAnswer(3000).find("HTTP/1.1 200"));
  }
  {
    // A GET whose chunked body is no chunked body: its reading ends with the
    // input instead of spinning on it.
    HttpTestClient spinner(port());
    spinner.send("GET /index.xml HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                 "\r\nTransfer-Encoding: chunked\r\n\r\n<?xml version=\"1.0\"?><SOAP-ENV:Env");
    spinner.shutdownSending();
    spinner.readAnswer(2000);
    EXPECT_TRUE(spinner.closedByPeer(5000)) << "a GET with a broken chunked body holds its worker";
  }
  {
    // A value the reader refuses in the middle of the request.
    HttpTestClient refused(port());
    refused.send(soapRequest(port(),
                             "<vqbroker:callZebko><m>VQTestModule</m><f>echo</f><p><item "
                             "xsi:type=\"Array\"><item xsi:type=\"xsd:base64Binary\"/>"
                             "</item></p></vqbroker:callZebko>"));
    refused.readAnswer(2000);
  }
  EXPECT_NE(std::string::npos, exchange("<vqbroker:getBrokerName/>").find("serviceBroker"));
}

TEST_F(BrokerService, IdleKeptAliveConnectionsDoNotStarveANewClient) {
  std::vector<std::unique_ptr<HttpTestClient>> idle;
  // The vector keeps all 250 connections open until the end of the test, so they are still there
  // when the new client arrives.
  for (int i = 0; i < 250; ++i) idle.emplace_back(new HttpTestClient(port()));
  // Some of them have been served once and wait, kept alive, for more.
  for (int i = 0; i < 250; i += 25) {
    idle[i]->send(soapRequest(port(), "<vqbroker:getBrokerName/>"));
    EXPECT_NE(std::string::npos, idle[i]->readAnswer(15000).find("serviceBroker")) << i;
  }
  // Called on the spot, so the new client is closed again before the check while the idle ones
  // stay connected.
  const std::string response = [&] {
    HttpTestClient fresh(port());
    fresh.send(soapRequest(port(), "<vqbroker:sendBackIP/>"));
    return fresh.readAnswer(15000);
  }();
  EXPECT_NE(std::string::npos, response.find("<vqbroker:pIP>127.0.0.1</vqbroker:pIP>")) << response;
}

TEST(BrokerServiceAccept, RunningOutOfFilesPausesTheAcceptLoopInsteadOfEndingIt) {
  // Runs in a process of its own, because the lack of files would disturb the other tests on a
  // shared broker.
  BrokerProcess broker({"--name", "crampedBroker", "--spare-files", "3", "--seconds", "60"});
  ASSERT_NE(0, broker.port()) << broker.errorOutput();
  {
    // More connections than the broker can take: accepting fails for a while.
    std::vector<std::unique_ptr<HttpTestClient>> crowd;
    // Eight connections against three spare files. Connecting succeeds all the same, because the
    // system completes a connection in the listen queue before the program accepts it.
    for (int i = 0; i < 8; ++i) crowd.emplace_back(new HttpTestClient(broker.port()));
    // Leaves the accept loop time to run into the failure before the crowd is dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Once they are gone, a new client is served.
  std::string response;
  // The loop may still be pausing, or the dropped connections may not be cleared away yet, so a
  // new client tries up to 20 times and stops at the first answer with the broker's name.
  for (int attempt = 0; attempt < 20 && response.find("crampedBroker") == std::string::npos;
       ++attempt) {
    HttpTestClient client(broker.port());
    client.send(soapRequest(broker.port(), "<vqbroker:getBrokerName/>"));
    response = client.readAnswer(3000);
  }
  EXPECT_NE(std::string::npos, response.find("crampedBroker")) << response;
}

TEST_F(BrokerService, AChildLeavesItsParentWhenItShutsDown) {
  // The child lives in this test process and its parent in the other one, so joining and leaving
  // both go through the service.
  const boost::shared_ptr<VQBroker> child =
      VQBroker::createBroker("leavingChild", "127.0.0.1", 0, "127.0.0.1", port(),
                             VQBroker::kKeepAlive | VQBroker::kNoHeartBeat, "", true);
  // Asked without polling: the parent has to know the child by the time createBroker returns.
  EXPECT_NE(std::string::npos,
            exchange("<vqbroker:getBrokerList/>").find("<name>leavingChild</name>"));
  // The parent has to have been told when this returns, since the list is read straight
  // afterwards.
  child->shutdown();
  EXPECT_EQ(std::string::npos,
            exchange("<vqbroker:getBrokerList/>").find("<name>leavingChild</name>"));
}

TEST(BrokerServiceExit, ExitShutsTheBrokerDownWithoutAnAnswer) {
  BrokerProcess broker({"--name", "exitingBroker", "--seconds", "30"});
  ASSERT_NE(0, broker.port()) << broker.errorOutput();
  HttpTestClient client(broker.port());
  client.send(soapRequest(broker.port(), "<vqbroker:exit/>"));
  EXPECT_EQ(0, broker.waitForExit(10000)) << broker.errorOutput();
  EXPECT_EQ(std::string::npos, client.readAnswer(500).find("HTTP/1.1"));
  // The process ends after the shutdown, not in the middle of it.
  EXPECT_NE(std::string::npos, broker.errorOutput().find("Exit")) << broker.errorOutput();
}

TEST(BrokerServiceExit, TheNetworkModulesExitIsRefusedOnEveryRoute) {
  // Its exit ends the accept loop: the broker would live on without a port.
  BrokerProcess broker({"--name", "deafBroker", "--seconds", "30"});
  ASSERT_NE(0, broker.port()) << broker.errorOutput();
  for (const char* operation : {"callZebko", "callZebko2", "pCallZebko"}) {
    const std::string open = std::string("<vqbroker:") + operation + ">";
    const std::string close = std::string("</vqbroker:") + operation + ">";
    HttpTestClient client(broker.port());
    client.send(soapRequest(broker.port(), open +
                                               "<m>VQNetwork</m><f>exit</f><p><item "
                                               "xsi:type=\"Array\"/></p>" +
                                               close));
    const std::string response = client.readAnswer();
    EXPECT_EQ(0u, response.find("HTTP/1.1 500")) << operation << "\n" << response;
    EXPECT_NE(std::string::npos,
              response.find("VQNetwork::exit is not callable from another process"))
        << operation << "\n"
        << response;
    HttpTestClient next(broker.port());
    next.send(soapRequest(broker.port(), "<vqbroker:getBrokerName/>"));
    EXPECT_NE(std::string::npos, next.readAnswer().find("deafBroker"))
        << "a new connection after " << operation;
  }
}

}  // namespace
}  // namespace test
}  // namespace VQ
