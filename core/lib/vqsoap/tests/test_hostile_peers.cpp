// The served read path tried as a hostile peer would, over real sockets on
// 127.0.0.1: peers that leave while we write, lie about lengths, smuggle bytes
// past the body's end, send slowly, or flood the reader with attributes.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "soapcontext.hxx"
#include "testserver.hxx"
#include "testservice.hxx"

namespace VQ {
namespace {

using test::CallLog;
using test::RawClient;
using test::TestServer;

const char kSenderFault[] = "<faultcode>SOAP-ENV:Client</faultcode>";

std::string echoRequest(const std::string& itemText) {
  return "<vqbroker:callZebko><mod>m</mod><meth>echo</meth><p>" + itemText +
         "</p></vqbroker:callZebko>";
}

std::string stringItem(const std::string& text) {
  return "<item xsi:type=\"xsd:string\">" + text + "</item>";
}

bool answersVersion(int port) {
  RawClient client(port);
  client.send(test::soapRequest(port, "<vqbroker:version/>"));
  return client.readResponse().find("<vqbroker:pVersion>1.12.1</vqbroker:pVersion>") != std::string::npos;
}

class HostilePeer : public ::testing::Test {
 protected:
  void SetUp() override { CallLog::reset(); }
  TestServer server;
};

TEST_F(HostilePeer, ClientLeavingDuringALargeAnswerCostsOnlyItsConnection) {
  for (const std::size_t size : {200000u, 2000000u}) {
    {
      RawClient client(server.port());
      client.send(test::soapRequest(server.port(), echoRequest(stringItem(std::string(size, 'a')))));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }  // closed before the answer is read
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(answersVersion(server.port())) << "after a client left a " << size << "-byte answer";
  }
}


// A request whose Content-Length is `announced` instead of its real length.
std::string withLength(const std::string& request, const std::string& announced) {
  const std::string field = "Content-Length: ";
  const std::size_t at = request.find(field) + field.size();
  return request.substr(0, at) + announced + request.substr(request.find("\r\n", at));
}

TEST_F(HostilePeer, BytesPastTheAnnouncedBodyNeverCompleteAValue) {
  const std::string full = test::soapRequest(server.port(), echoRequest(stringItem("SMUGGLED")));
  const std::size_t cut = full.find("SMUGGLED");
  const std::size_t bodyStart = full.find("\r\n\r\n") + 4;
  RawClient client(server.port());
  // The head announces a body that ends just before the string's text.
  client.send(withLength(full.substr(0, cut), std::to_string(cut - bodyStart)) + full.substr(cut));
  const std::string response = client.readResponse();
  EXPECT_EQ(response.find("SMUGGLED"), std::string::npos) << response;
  EXPECT_NE(response.find(kSenderFault), std::string::npos) << response;
  EXPECT_NE(response.find("ends inside a value"), std::string::npos) << response;
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_EQ(CallLog::last(), "");
}

TEST_F(HostilePeer, PipelinedRequestsKeepTheirOwnBytes) {
  // The second request follows in the same packets as the first's large value,
  // so the first's reading meets the second's bytes in its buffer.
  const std::string big(300000, 'v');
  RawClient client(server.port());
  client.send(test::soapRequest(server.port(), echoRequest(stringItem(big))) +
              test::soapRequest(server.port(), echoRequest(stringItem("second"))) +
              test::soapRequest(server.port(), "<vqbroker:version/>"));
  EXPECT_NE(client.readResponse().find(stringItem(big)), std::string::npos);
  EXPECT_NE(client.readResponse().find(stringItem("second")), std::string::npos);
  EXPECT_NE(client.readResponse().find("versionResponse"), std::string::npos);
}

TEST_F(HostilePeer, OversizedBodyIsAnswered413AndClosed) {
  for (const char* announced : {"67108865", "-1", "99999999999999999999"}) {
    RawClient client(server.port());
    client.send(withLength(test::soapRequest(server.port(), "<vqbroker:version/>"), announced));
    const std::string response = client.readResponse();
    EXPECT_EQ(response.rfind("HTTP/1.1 413", 0), 0u) << announced << ": " << response;
    EXPECT_NE(response.find(kSenderFault), std::string::npos) << announced << ": " << response;
    EXPECT_NE(response.find("request body exceeds 67108864 bytes"), std::string::npos) << response;
    EXPECT_TRUE(client.closedByPeer()) << announced;
  }
}

TEST_F(HostilePeer, RefusedValuesAreAnsweredWithASenderFault) {
  struct Case {
    std::string item;
    std::string reason;
  } const cases[] = {
      {"<SOAP-ENV:Fault><faultcode>x</faultcode></SOAP-ENV:Fault>", "Receving Fault response: "},
      {std::string("<item xsi:type=\"xsd:string\">a\0b</item>", 35), "zero byte"},
      {std::string(300, 'X'), "nests deeper"},
      {"<item xsi:type=\"xsd:base64Object\"></item>", "Assert failed"},
  };
  for (const Case& c : cases) {
    std::string item = c.item;
    if (item == std::string(300, 'X')) {
      item.clear();
      for (int i = 0; i < 300; ++i) item += "<item xsi:type=\"Array\">";
      for (int i = 0; i < 300; ++i) item += "</item>";
    }
    RawClient client(server.port());
    client.send(test::soapRequest(server.port(), echoRequest(item)));
    const std::string response = client.readResponse();
    EXPECT_EQ(response.rfind("HTTP/1.1 500", 0), 0u) << c.reason << ": " << response;
    EXPECT_NE(response.find(kSenderFault), std::string::npos) << c.reason << ": " << response;
    EXPECT_NE(response.find(c.reason), std::string::npos) << response;
    EXPECT_TRUE(client.closedByPeer()) << c.reason;
  }
  EXPECT_EQ(CallLog::last(), "");
}

TEST_F(HostilePeer, SlowRequestIsCutAtItsArrivalLimit) {
  const ServingLimits saved = servingLimits();
  setServingLimits({saved.requestMemory, 700});
  RawClient slow(server.port());
  const std::string request = test::soapRequest(server.port(), "<vqbroker:version/>");
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  for (std::size_t i = 0; i < request.size() && !closed; ++i) {
    try {
      slow.send(request.substr(i, 1));
    } catch (const std::exception&) {
      closed = true;
    }
    closed = closed || slow.closedByPeer(100);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  setServingLimits(saved);
  EXPECT_TRUE(closed) << "a request sent a byte per 100 ms was still being read";
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  EXPECT_TRUE(answersVersion(server.port()));
}

TEST_F(HostilePeer, IdleTimeBeforeARequestDoesNotCountAgainstItsArrival) {
  const ServingLimits saved = servingLimits();
  setServingLimits({saved.requestMemory, 300});
  RawClient client(server.port());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  client.send(test::soapRequest(server.port(), "<vqbroker:version/>"));
  const std::string first = client.readResponse();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  client.send(test::soapRequest(server.port(), "<vqbroker:getBrokerName/>"));
  const std::string second = client.readResponse();
  setServingLimits(saved);
  EXPECT_NE(first.find("versionResponse"), std::string::npos) << first;
  EXPECT_NE(second.find("getBrokerNameResponse"), std::string::npos) << second;
}

TEST(HostileServer, PeerClosingWhileWeSendFailsOnlyTheCall) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::thread peer([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    char head[100];
    (void)::recv(fd, head, sizeof head, MSG_WAITALL);
    ::close(fd);
  });
  test::SoapContext soap = test::makeClientContext();
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  vqbroker__callZebkoResponse answer;
  const int result = soap_call_vqbroker__callZebko(soap.get(), endpoint.c_str(), "", "m", "echo",
                                                   VQValue(std::string(2000000, 'b')), answer);
  peer.join();
  ::close(listener);
  EXPECT_NE(result, SOAP_OK) << "a send to a peer that left cannot succeed";
}

}  // namespace
}  // namespace VQ
