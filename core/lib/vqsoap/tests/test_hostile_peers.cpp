// The served read path tried as a hostile peer would, over real sockets on
// 127.0.0.1: peers that leave while we write, lie about lengths, smuggle bytes
// past the body's end, send slowly, or flood the reader with attributes.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "soapcontext.hxx"
#include "testserver.hxx"
#include "testservice.hxx"

namespace VQ {
namespace {

using test::CallLog;
using test::HttpTestClient;
using test::TestServer;

const char kSenderFault[] = "<faultcode>SOAP-ENV:Client</faultcode>";

// The item goes in verbatim, which lets callers send broken or nested markup. The method name
// "echo" makes the service return its argument, so what the server understood can be read from the
// answer.
std::string echoRequest(const std::string& itemText) {
  return "<vqbroker:callZebko><mod>m</mod><meth>echo</meth><p>" + itemText +
         "</p></vqbroker:callZebko>";
}

// Serves two ends: as the item of a request and as the text to look for in the answer, where an
// echoed string is written in the same form. The text is not escaped.
std::string stringItem(const std::string& text) {
  return "<item xsi:type=\"xsd:string\">" + text + "</item>";
}

// Tells whether the server still works, by a plain request on a new connection.
bool answersVersion(int port) {
  HttpTestClient client(port);
  client.send(test::soapRequest(port, "<vqbroker:version/>"));
  return client.readAnswer().find("<vqbroker:pVersion>1.12.1</vqbroker:pVersion>") !=
         std::string::npos;
}

// The server runs inside the test process, so a crash or a fatal signal in it would end the whole
// run and not just one test.
class HostilePeer : public ::testing::Test {
 protected:
  void SetUp() override { CallLog::reset(); }
  TestServer server;
};

TEST_F(HostilePeer, ClientLeavingDuringALargeAnswerCostsOnlyItsConnection) {
  // The two sizes let the client leave at different points of the answer; the larger one is far
  // beyond what socket buffers usually take in.
  for (const std::size_t size : {200000u, 2000000u}) {
    {
      HttpTestClient client(server.port());
      client.send(
          test::soapRequest(server.port(), echoRequest(stringItem(std::string(size, 'a')))));
      // Gives the server a moment to start on the request before the client closes.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }  // closed before the answer is read
    // Leaves time for the server's write to fail. Writing to a closed connection raises SIGPIPE on
    // POSIX systems, which ends the process unless it is suppressed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(answersVersion(server.port()))
        << "after a client left a " << size << "-byte answer";
  }
}

// A request whose Content-Length is `announced` instead of its real length.
std::string withLength(const std::string& request, const std::string& announced) {
  // The request must contain this field. The new length is text, not a number, so that a negative
  // one or one too large for any integer type can be announced.
  const std::string field = "Content-Length: ";
  const std::size_t at = request.find(field) + field.size();
  return request.substr(0, at) + announced + request.substr(request.find("\r\n", at));
}

TEST_F(HostilePeer, BytesPastTheAnnouncedBodyNeverCompleteAValue) {
  const std::string full = test::soapRequest(server.port(), echoRequest(stringItem("SMUGGLED")));
  // If the body started at byte 150 and the text at byte 700, the head would announce 550 bytes
  // while the rest is still sent behind them.
  const std::size_t cut = full.find("SMUGGLED");
  const std::size_t bodyStart = full.find("\r\n\r\n") + 4;
  HttpTestClient client(server.port());
  // The head announces a body that ends just before the string's text.
  client.send(withLength(full.substr(0, cut), std::to_string(cut - bodyStart)) + full.substr(cut));
  const std::string response = client.readAnswer();
  EXPECT_EQ(response.find("SMUGGLED"), std::string::npos) << response;
  EXPECT_NE(response.find(kSenderFault), std::string::npos) << response;
  EXPECT_NE(response.find("ends inside a value"), std::string::npos) << response;
  // The connection must end here: the bytes left over would otherwise be read as the start of a
  // next request.
  EXPECT_TRUE(client.closedByPeer());
  // An empty log shows that the service body never ran with the incomplete value.
  EXPECT_EQ(CallLog::last(), "");
}

TEST_F(HostilePeer, PipelinedRequestsKeepTheirOwnBytes) {
  // The second request follows in the same packets as the first's large value,
  // so the first's reading meets the second's bytes in its buffer.
  const std::string big(300000, 'v');
  HttpTestClient client(server.port());
  // Three requests go out in one send. Each answer must hold its own request's value and they must
  // come in order, so a reader that took or dropped bytes beyond the first body would fail the
  // later checks.
  client.send(test::soapRequest(server.port(), echoRequest(stringItem(big))) +
              test::soapRequest(server.port(), echoRequest(stringItem("second"))) +
              test::soapRequest(server.port(), "<vqbroker:version/>"));
  EXPECT_NE(client.readAnswer().find(stringItem(big)), std::string::npos);
  EXPECT_NE(client.readAnswer().find(stringItem("second")), std::string::npos);
  EXPECT_NE(client.readAnswer().find("versionResponse"), std::string::npos);
}

// `request` with its body sent in chunks of `size` bytes.
std::string inChunks(const std::string& request, std::size_t size) {
  const std::size_t bodyStart = request.find("\r\n\r\n") + 4;
  // Keeps the line end of the last header but not the empty line after it, which is added again
  // when head and body are joined.
  std::string head = request.substr(0, bodyStart - 2);
  const std::size_t field = head.find("Content-Length: ");
  // The length field is replaced, not kept beside the new one, since a chunked message is not to
  // carry both.
  head =
      head.substr(0, field) + "Transfer-Encoding: chunked" + head.substr(head.find("\r\n", field));
  std::string body;
  // The last chunk may be shorter than the others. Lengths are written in hexadecimal, so a chunk
  // of 1000 bytes starts with the line "3e8"; the chunk of length 0 ends the body.
  for (std::size_t at = bodyStart; at < request.size(); at += size) {
    const std::string chunk = request.substr(at, size);
    char length[24];
    std::snprintf(length, sizeof length, "%zx", chunk.size());
    body += std::string(length) + "\r\n" + chunk + "\r\n";
  }
  return head + "\r\n" + body + "0\r\n\r\n";
}

TEST_F(HostilePeer, ChunkedRequestIsScannedAsItsBodyNotItsChunkLines) {
  // Chunks of seven bytes, so chunk lines fall inside tag names and attributes.
  HttpTestClient client(server.port());
  client.send(inChunks(test::soapRequest(server.port(), echoRequest(stringItem("chunked"))), 7));
  const std::string response = client.readAnswer();
  EXPECT_NE(response.find(stringItem("chunked")), std::string::npos) << response;

  // The broken tags come after the first receive block, past what arrives
  // with the head.
  const std::string padding = "<x>" + std::string(200000, 'x') + "</x>";
  std::string crowded = "<vqbroker:getBrokerName>" + padding + "<y";
  // The attribute names are all different, so the element is not malformed by duplicates and only
  // their number can be the reason to refuse it.
  for (int i = 0; i < 200000; ++i) crowded += " a" + std::to_string(i) + "=\"\"";
  crowded += "/></vqbroker:getBrokerName>";
  for (const std::string& body :
       {crowded, "<vqbroker:version>" + padding + "</vqbroker:versionX>"}) {
    HttpTestClient hostile(server.port());
    const auto start = std::chrono::steady_clock::now();
    hostile.send(inChunks(test::soapRequest(server.port(), body), 1000));
    const std::string refused = hostile.readAnswer(5000);
    // An accepted request would be answered with an element whose name ends in "Response", so this
    // text must be absent. An empty answer is allowed as well, for a server that just closes.
    EXPECT_EQ(refused.find("Response>"), std::string::npos) << refused.substr(0, 300);
    EXPECT_TRUE(refused.empty() || refused.find("<SOAP-ENV:Fault>") != std::string::npos)
        << refused;
    // Checking each of 200,000 attributes against all before it would take about 20 billion
    // comparisons, so the time bound shows that the request was refused before such work.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3))
        << body.substr(0, 40);
  }
}

TEST_F(HostilePeer, OversizedBodyIsAnswered413AndClosed) {
  // One byte above the limit of 67108864 (64 * 1024 * 1024), a negative length, and a number that
  // does not fit in 64 bits. The body actually sent is tiny, so the refusal has to come from the
  // head alone.
  for (const char* announced : {"67108865", "-1", "99999999999999999999"}) {
    HttpTestClient client(server.port());
    client.send(withLength(test::soapRequest(server.port(), "<vqbroker:version/>"), announced));
    const std::string response = client.readAnswer();
    EXPECT_EQ(response.rfind("HTTP/1.1 413", 0), 0u) << announced << ": " << response;
    EXPECT_NE(response.find(kSenderFault), std::string::npos) << announced << ": " << response;
    EXPECT_NE(response.find("request body exceeds 67108864 bytes"), std::string::npos) << response;
    EXPECT_TRUE(client.closedByPeer()) << announced;
  }
}

TEST_F(HostilePeer, RefusedValuesAreAnsweredWithASenderFault) {
  // Each item is paired with a part of the message that must explain its refusal.
  struct Case {
    std::string item;
    std::string reason;
  } const cases[] = {
      {"<SOAP-ENV:Fault><faultcode>x</faultcode></SOAP-ENV:Fault>", "Receving Fault response: "},
      {std::string("<item xsi:type=\"xsd:string\">a\0b</item>", 38), "zero byte"},
      {std::string(300, 'X'), "nests deeper"},
      {"<item xsi:type=\"xsd:base64Binary\"></item>", "Assert failed"},
  };
  for (const Case& c : cases) {
    std::string item = c.item;
    // The row of 300 X characters in the table only stands for this case; here it becomes 300
    // arrays nested in one another. The zero byte case gives its length of 38, because a string
    // built from the bare literal would end at the zero.
    if (item == std::string(300, 'X')) {
      item.clear();
      for (int i = 0; i < 300; ++i) item += "<item xsi:type=\"Array\">";
      for (int i = 0; i < 300; ++i) item += "</item>";
    }
    HttpTestClient client(server.port());
    client.send(test::soapRequest(server.port(), echoRequest(item)));
    const std::string response = client.readAnswer();
    EXPECT_EQ(response.rfind("HTTP/1.1 500", 0), 0u) << c.reason << ": " << response;
    EXPECT_NE(response.find(kSenderFault), std::string::npos) << c.reason << ": " << response;
    EXPECT_NE(response.find(c.reason), std::string::npos) << response;
    EXPECT_TRUE(client.closedByPeer()) << c.reason;
  }
  // Checked once after all cases: none of the refused values may have reached the service body.
  EXPECT_EQ(CallLog::last(), "");
}

TEST_F(HostilePeer, SlowRequestIsCutAtItsArrivalLimit) {
  // The limits are shared by the whole process, so they are put back before the checks and before
  // the server is tried again at the end.
  const ServingLimits saved = servingLimits();
  setServingLimits({saved.requestMemory, 700});
  HttpTestClient slow(server.port());
  // The request is more than 400 bytes long, so at this pace it would take over 40 seconds. Each
  // byte comes well within the server's 3 second receive time-out, so only the limit on the whole
  // request can stop it.
  const std::string request = test::soapRequest(server.port(), "<vqbroker:version/>");
  const auto start = std::chrono::steady_clock::now();
  // A byte per 100 ms until the server answers or leaves.
  for (std::size_t i = 0; i < request.size() && slow.waitReadable(100) == false; ++i) {
    // A send can fail once the server has closed; the loop then ends and the answer is still read.
    try {
      slow.send(request.substr(i, 1));
    } catch (const std::exception&) {
      break;
    }
  }
  const std::string response = slow.readAnswer();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  setServingLimits(saved);
  EXPECT_NE(response.find("request did not arrive whole within 700 ms"), std::string::npos)
      << response;
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  EXPECT_TRUE(answersVersion(server.port()));
}

TEST_F(HostilePeer, IdleTimeBeforeARequestDoesNotCountAgainstItsArrival) {
  const ServingLimits saved = servingLimits();
  // Both pauses are twice the limit of 300 ms, one before the first request and one between two on
  // the same connection. The clock must therefore start with a request's arrival, not with the
  // connection or the last answer.
  setServingLimits({saved.requestMemory, 300});
  HttpTestClient client(server.port());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  client.send(test::soapRequest(server.port(), "<vqbroker:version/>"));
  const std::string first = client.readAnswer();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  client.send(test::soapRequest(server.port(), "<vqbroker:getBrokerName/>"));
  const std::string second = client.readAnswer();
  setServingLimits(saved);
  EXPECT_NE(first.find("versionResponse"), std::string::npos) << first;
  EXPECT_NE(second.find("getBrokerNameResponse"), std::string::npos) << second;
}

// Elements crowded with attributes, where the runtime's parser and TinyXML
// would each check every attribute against all before it.
TEST_F(HostilePeer, ElementWithTooManyAttributesIsRefusedBeforeParsing) {
  // Gives distinct names, such as a0 and a1, so that duplicates are not what gets an element
  // refused.
  const auto attributes = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"\"";
    return text;
  };
  // 64 attributes is the last accepted count and 65 the first refused. In the second case the 63
  // generated ones and xsi:type make 64 together. The last case puts the crowded element inside a
  // value, so nested elements are counted too.
  struct Case {
    std::string body;
    const char* expected;
  } const cases[] = {
      {"<vqbroker:getBrokerName" + attributes(64) + "/>", "getBrokerNameResponse"},
      {echoRequest("<item xsi:type=\"xsd:int\"" + attributes(63) + ">4</item>"), "xsd:int\">4<"},
      {"<vqbroker:getBrokerName" + attributes(65) + "/>", "more than 64 attributes"},
      {"<vqbroker:getBrokerName" + attributes(200000) + "/>", "more than 64 attributes"},
      {echoRequest("<item xsi:type=\"Array\"><item" + attributes(200000) + "/></item>"),
       "more than 64 attributes"},
  };
  for (const Case& c : cases) {
    HttpTestClient client(server.port());
    client.send(test::soapRequest(server.port(), c.body));
    const std::string response = client.readAnswer();
    EXPECT_NE(response.find(c.expected), std::string::npos)
        << c.body.substr(0, 80) << ": " << response;
  }
}

TEST_F(HostilePeer, RequestBeyondTheMemoryBudgetWaitsForRoomOrIsRefused) {
  // The share of a request is six times its length.
  const ServingLimits saved = servingLimits();
  const std::string text(100000, 'w');
  // With S for this request's size, its share is 6S. A budget of 9S holds one such request but not
  // two, which need 12S; the later budget of 5S cannot hold even one.
  const std::string request = test::soapRequest(server.port(), echoRequest(stringItem(text)));
  // Room for one such request at a time.
  setServingLimits({request.size() * 9, 3000});
  HttpTestClient holder(server.port());
  // Holding back the last ten bytes keeps this request unfinished, so its share stays taken while
  // the second one arrives.
  holder.send(request.substr(0, request.size() - 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HttpTestClient waiting(server.port());
  waiting.send(request);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(waiting.waitReadable(0)) << "answered while the budget was held";
  // Completing the first request frees its share, after which the waiting one must be answered
  // too. All this has to fit within the arrival limit of 3000 ms.
  holder.send(request.substr(request.size() - 10));
  const std::string first = holder.readAnswer();
  const std::string second = waiting.readAnswer();
  // A request whose share exceeds the whole budget can never have room.
  setServingLimits({request.size() * 5, 3000});
  HttpTestClient tooLarge(server.port());
  tooLarge.send(request);
  const std::string refused = tooLarge.readAnswer();
  setServingLimits(saved);
  EXPECT_NE(first.find(text), std::string::npos) << first.substr(0, 300);
  EXPECT_NE(second.find(text), std::string::npos) << second.substr(0, 600);
  // The fault code names the server and not the sender, unlike the refusals above, because the
  // request itself is well formed.
  EXPECT_NE(refused.find("<faultcode>SOAP-ENV:Server</faultcode><faultstring>server busy"),
            std::string::npos)
      << refused.substr(0, 600);
  // Busy, not broken: a client may try again.
  EXPECT_EQ(0u, refused.find("HTTP/1.1 503 Service Unavailable\r\n")) << refused.substr(0, 300);
  EXPECT_NE(refused.find("\r\nRetry-After: 1\r\n"), std::string::npos) << refused.substr(0, 300);
}

TEST(HostileServer, PeerClosingWhileWeSendFailsOnlyTheCall) {
  // A bare socket plays the server here, because the peer has to leave in the middle of the
  // client's request. The address has port 0, so the system picks a free one.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  // Listening starts before the thread does, so the client's connection is queued even if accept
  // has not been reached yet.
  ASSERT_EQ(::listen(listener, 1), 0);
  // Overwrites the address with the port that was really bound; the endpoint below is built from
  // it.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::thread peer([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    // The peer takes 100 bytes and closes, while the client still has most of its two million to
    // send.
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
