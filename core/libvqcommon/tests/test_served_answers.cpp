// How a networked broker writes its answers, over real connections: a file
// that the peer does not read yet waits in the server's loop, not in a
// worker, and goes out whole and in order before the next answer; an upload
// that asks to continue hears so once; a peer that stops sending still gets
// its answer; pages end their connection, files keep it; a request without
// room is answered busy or too large.

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqsoap/vqsoap.hxx>

#include "httptestclient.hxx"
#include "testserver.hxx"
#include "webtestfixture.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace VQ {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

class ServedAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    webFolders();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    broker = VQBroker::createBroker(std::string("answers_") + info->name(), "127.0.0.1", 0, "", 0,
                                    0, "", true);
    port = broker->getPort();
  }
  void TearDown() override { broker->shutdown(); }

  std::string get(const std::string& path) { return httpRequest("GET", path, port); }

  boost::shared_ptr<VQBroker> broker;
  int port = 0;
};

TEST_F(ServedAnswers, AFileThePeerDoesNotReadWaitsInTheLoopAndGoesOutWholeAndInOrder) {
  const std::string big = patternBytes(8 << 20);
  const std::string small = patternBytes(1000);
  writeFile(tmpFolder() + "/answers_big.bin", big);
  writeFile(tmpFolder() + "/answers_small.bin", small);
  HttpTestClient stalled(port);
  stalled.send(get("/tmp/answers_big.bin") + get("/tmp/answers_small.bin"));
  // While that answer waits for its reader, the port answers others at once.
  for (int i = 0; i < 3; ++i) {
    HttpTestClient other(port);
    const Clock::time_point start = Clock::now();
    other.send(get("/"));
    EXPECT_NE(other.readAnswer(3000).find("<broker >"), std::string::npos) << "page " << i;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  }
  const std::string first = stalled.readAnswer(20000);
  const std::string second = stalled.readAnswer(5000);
  EXPECT_EQ(answerBody(first).size(), big.size());
  EXPECT_TRUE(answerBody(first) == big) << "the file's bytes differ";
  EXPECT_EQ(answerBody(second), small) << second.substr(0, 300);
}

TEST_F(ServedAnswers, AnUploadThatAsksToContinueHearsItOnceAndIsKeptWhole) {
  const std::string body = patternBytes(3 << 20);
  HttpTestClient client(port);
  client.send(httpRequest(
      "PUT", "/tmp/answers_upload.bin", port,
      "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"));
  // An interim answer has no length: what came in half a second.
  ASSERT_TRUE(client.waitReadable(3000));
  EXPECT_EQ(client.readAnswer(500), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send(body);
  const std::string answer = client.readAnswer(10000);
  EXPECT_EQ(answer.find("HTTP/1.1 200 OK"), 0u) << answer;
  EXPECT_EQ(answerBody(answer), "ok\n");
  EXPECT_TRUE(readFile(tmpFolder() + "/answers_upload.bin") == body);
  // Nothing else was sent before or after.
  EXPECT_FALSE(client.waitReadable(200));
}

TEST_F(ServedAnswers, APeerThatStopsSendingStillGetsItsAnswer) {
  const struct {
    const char* what;
    std::string request;
    std::string expected;
  } cases[] = {
      {"SOAP call", soapRequest(port, "<vqbroker:getBrokerName/>"), broker->getName()},
      {"page", get("/"), "<broker >"},
  };
  for (const auto& c : cases) {
    HttpTestClient client(port);
    client.send(c.request);
    client.shutdownSending();
    EXPECT_NE(client.readAnswer(5000).find(c.expected), std::string::npos) << c.what;
    EXPECT_TRUE(client.closedByPeer(3000)) << c.what;
  }
}

// However a peer's bytes come, each request on a kept-alive connection gets
// its own answer, in order, and the connection then takes the next: a whole
// request is served where it is read, anything else (pieces, more than one
// at once, line ends between them) takes the loop's way and comes back.
TEST_F(ServedAnswers, RequestsAreAnsweredInOrderHoweverTheirBytesArrive) {
  writeFile(tmpFolder() + "/answers_order.txt", "order");
  const std::string call = soapRequest(port, "<vqbroker:getBrokerName/>");
  const std::string file = get("/tmp/answers_order.txt");
  const std::size_t head = call.find("\r\n\r\n") + 4;
  const struct {
    const char* what;
    std::vector<std::string> pieces;  // sent with a pause between them
    const char* answers;              // c: the call's, f: the file's, in order
  } cases[] = {
      {"whole", {call}, "c"},
      {"two at once", {call + file}, "cf"},
      {"three at once", {file + call + file}, "fcf"},
      {"cut in the head", {call.substr(0, 20), call.substr(20)}, "c"},
      {"cut after the head", {call.substr(0, head), call.substr(head)}, "c"},
      {"cut before the last byte", {call.substr(0, call.size() - 1), call.substr(call.size() - 1)},
       "c"},
      {"one and a piece", {call + file.substr(0, 9), file.substr(9)}, "cf"},
      {"line ends first", {"\r\n\r\n", call}, "c"},
  };
  for (const auto& c : cases) {
    HttpTestClient client(port);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      client.send(c.pieces[i]);
    }
    for (const char* kind = c.answers; *kind; ++kind) {
      const std::string answer = client.readAnswer(5000);
      if (*kind == 'c') {
        EXPECT_NE(answer.find(broker->getName()), std::string::npos) << c.what << ":\n" << answer;
      } else {
        EXPECT_EQ(answerBody(answer), "order") << c.what << ":\n" << answer;
      }
    }
    client.send(call);
    EXPECT_NE(client.readAnswer(5000).find(broker->getName()), std::string::npos)
        << c.what << ": the connection took no next request";
    EXPECT_FALSE(client.waitReadable(50)) << c.what << ": more answers than requests";
  }
}

TEST_F(ServedAnswers, PagesEndTheirConnectionAndFilesKeepIt) {
  writeFile(tmpFolder() + "/answers_kept.txt", "kept");
  HttpTestClient files(port);
  for (int i = 0; i < 2; ++i) {
    files.send(get("/tmp/answers_kept.txt"));
    EXPECT_EQ(answerBody(files.readAnswer()), "kept") << "file answer " << i;
  }
  EXPECT_FALSE(files.closedByPeer(300));
  HttpTestClient page(port);
  page.send(get("/"));
  EXPECT_EQ(page.readAnswer().find("HTTP/1.0 200\r\n"), 0u);
  EXPECT_TRUE(page.closedByPeer(3000));
}

// The memory requests may hold is charged as their bytes arrive: while a
// large body holds it, a small call that arrived whole is answered "server
// busy" with a time to try again, and a request that could never fit is
// refused outright; neither is dropped.
TEST_F(ServedAnswers, RequestsWithoutRoomAreAnsweredBusyOrTooLarge) {
  const ServingLimits saved = servingLimits();
  setServingLimits({std::size_t(3) << 20, saved.requestArrivalMs});
  const std::string text(3 << 20, 'L');
  const std::string large = soapRequest(
      port, "<vqbroker:callZebko><mod>m</mod><meth>echo</meth><p><item xsi:type=\"xsd:string\">" +
                text + "</item></p></vqbroker:callZebko>");
  HttpTestClient holder(port);
  holder.send(large.substr(0, large.size() - (512 << 10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  HttpTestClient small(port);
  small.send(soapRequest(port, "<vqbroker:getBrokerName/>"));
  const std::string busy = small.readAnswer(3000);
  holder.send(large.substr(large.size() - (512 << 10)));
  const std::string tooLarge = holder.readAnswer(5000);
  setServingLimits(saved);
  EXPECT_EQ(busy.find("HTTP/1.1 503 Service Unavailable\r\n"), 0u) << busy.substr(0, 300);
  EXPECT_NE(busy.find("\r\nRetry-After: 1\r\n"), std::string::npos) << busy.substr(0, 300);
  EXPECT_NE(busy.find("<faultcode>SOAP-ENV:Server</faultcode><faultstring>server busy"),
            std::string::npos)
      << busy;
  EXPECT_EQ(tooLarge.find("HTTP/1.1 413 "), 0u) << tooLarge.substr(0, 300);
  EXPECT_NE(tooLarge.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos)
      << tooLarge.substr(0, 600);
}

// "Server busy" keeps the connection: once it is answered the connection is
// idle and goes back to the helpers, and the next request on it, read there,
// meets no second reader. Run under the thread checker, which sees the loop
// go on with a connection it has handed on.
TEST_F(ServedAnswers, AConnectionAnsweredBusyTakesItsNextRequests) {
  const ServingLimits saved = servingLimits();
  const std::size_t budget = std::size_t(1) << 20;
  setServingLimits({budget, saved.requestArrivalMs});
  ASSERT_TRUE(takeRequestMemory(budget));
  const std::string call = soapRequest(port, "<vqbroker:getBrokerName/>");
  HttpTestClient client(port);
  for (int i = 0; i < 20; ++i) {
    client.send(call);
    const std::string busy = client.readAnswer(3000);
    EXPECT_EQ(busy.find("HTTP/1.1 503 "), 0u) << "call " << i << ":\n" << busy.substr(0, 300);
  }
  giveBackRequestMemory(budget);
  client.send(call);
  const std::string answer = client.readAnswer(3000);
  setServingLimits(saved);
  EXPECT_NE(answer.find(broker->getName()), std::string::npos) << answer.substr(0, 300);
  EXPECT_FALSE(client.waitReadable(50)) << "more answers than requests";
}

}  // namespace
}  // namespace test
}  // namespace VQ
