// The server dispatcher, driven with raw HTTP bytes over a real socket, so the
// wire text of requests and answers is what is checked: positional fields,
// header echo, faults and their strings, one-way operations, keep-alive and
// the HTTP GET callback.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testserver.hxx"
#include "testservice.hxx"

namespace VQ {
namespace {

using test::CallLog;
using test::HttpTestClient;
using test::TestServer;

// Sends hand-written requests to a server running in the process and compares the text that comes
// back, so it covers spellings the generated client would not send. Most tests go through
// exchange, which uses a new connection for one request and one answer; those about order,
// keep-alive or closing hold a client of their own. CallLog shows what reached the service body
// and is read after an answer has arrived. A one-way call gives no answer on success, so a second
// request on the same connection has to follow before the log can be trusted.
const char kBodyOpen[] = "<SOAP-ENV:Body>";
const char kBodyClose[] = "</SOAP-ENV:Body>";

// The text between the body's tags.
std::string bodyOf(const std::string& response) {
  const std::size_t open = response.find(kBodyOpen);
  const std::size_t close = response.find(kBodyClose);
  // Returns the whole response as text when a tag is missing, so the failing comparison shows what
  // came instead.
  if (open == std::string::npos || close == std::string::npos) return "no body in: " + response;
  // sizeof counts the terminating zero, hence the - 1. The opening tag has 15 characters: with it
  // at 100 and the closing tag at 120, the text starts at 115 and is 5 long.
  return response.substr(open + sizeof kBodyOpen - 1, close - open - (sizeof kBodyOpen - 1));
}

// Leaves the Fault element open, so the result serves as a text to search for, whatever follows,
// or as a start to which a test adds the detail and the end tag.
std::string faultBody(const std::string& code, const std::string& string) {
  return "<SOAP-ENV:Fault><faultcode>" + code + "</faultcode><faultstring>" + string +
         "</faultstring>";
}

// Each test gets its own server, and the shared call log is cleared before it runs, so an empty
// log means that no recording body was reached in this test.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override { CallLog::reset(); }

  // Sends `body` on a connection of its own and returns the answer.
  std::string exchange(const std::string& body, const std::string& header = "") {
    HttpTestClient client(server.port());
    // The header is passed as ready-made XML, and an empty string sends a request without one.
    client.send(test::soapRequest(server.port(), body, header));
    return client.readAnswer();
  }

  TestServer server;
};

// The whole HTTP body of a message whose SOAP body holds `body`.
std::string envelopeOf(const std::string& body, const std::string& header = "") {
  // Must match the server's output to the byte, since tests compare it with the whole answer body.
  return test::kEnvelopeStart + header + kBodyOpen + body + kBodyClose + test::kEnvelopeEnd;
}

// The elements are called module and method, not mod and meth, and still reach the right arguments
// because their order decides.
TEST_F(Dispatcher, ReadsRequestFieldsByPositionAndWritesTheAnswer) {
  const std::string response = exchange(
      "<vqbroker:callZebko><module>VQVideoDevice</module><method>getParam</method>"
      "<vqbroker:p><item xsi:type=\"Array\"><item xsi:type=\"xsd:int\">5</item></item></vqbroker:p>"
      "</vqbroker:callZebko>");
  EXPECT_EQ(response.rfind("HTTP/1.1 200 OK", 0), 0u) << response;
  EXPECT_EQ(test::answerBody(response),
            envelopeOf("<vqbroker:callZebkoResponse><vqbroker:return><item xsi:type=\"Array\">"
                       "<item xsi:type=\"xsd:int\">5</item></item></vqbroker:return>"
                       "</vqbroker:callZebkoResponse>"))
      << "the prefixes in table order, then the answer, byte for byte";
  EXPECT_EQ(CallLog::last(), "callZebko:VQVideoDevice|getParam");
  // Looks through the whole response, so an empty Header element would be found as well.
  EXPECT_EQ(response.find("SOAP-ENV:Header"), std::string::npos) << "no header asked, none sent";
  EXPECT_EQ(response.find("encodingStyle"), std::string::npos) << response;
}

TEST_F(Dispatcher, FieldsAfterTheLastAndMissingFieldsAreTolerated) {
  // Pairs a request with the exact content of the answer's body; a request may have too many
  // fields, too few, or none.
  struct Case {
    std::string request;
    std::string expectedBody;
  } const cases[] = {
      {"<vqbroker:getModuleByName><a>VQMemory</a><b>extra</b></vqbroker:getModuleByName>",
       "<vqbroker:getModuleByNameResponse><vqbroker:return><name>VQMemory</name>"
       "<architecture>1</architecture><ip>127.0.0.1</ip><port>54010</port><processId>77</processId>"
       "<modulePointer>0</modulePointer><isABroker>true</isABroker><keepAlive>false</keepAlive>"
       "</vqbroker:return></vqbroker:getModuleByNameResponse>"},
      {"<vqbroker:getBrokerList><x>1</x><y><z/></y></vqbroker:getBrokerList>",
       "<vqbroker:getBrokerListResponse><vqbroker:return><name>child</name>"
       "<architecture>1</architecture><ip>127.0.0.1</ip><port>54010</port><processId>77</processId>"
       "<modulePointer>0</modulePointer><isABroker>true</isABroker><keepAlive>false</keepAlive>"
       "</vqbroker:return></vqbroker:getBrokerListResponse>"},
      {"<vqbroker:getGlobalModuleList/>",
       "<vqbroker:getGlobalModuleListResponse></vqbroker:getGlobalModuleListResponse>"},
      {"<vqbroker:stopTask><id>12</id></vqbroker:stopTask>",
       "<vqbroker:stopTaskResponse><vqbroker:num>12</vqbroker:num></vqbroker:stopTaskResponse>"},
      {"<vqbroker:getMethodList><n>VQMemory</n></vqbroker:getMethodList>",
       "<vqbroker:getMethodListResponse><vqbroker:pMethodListName>exit</vqbroker:pMethodListName>"
       "<vqbroker:pMethodListName/>"
       "<vqbroker:pMethodListName>VQMemory</vqbroker:pMethodListName>"
       "</vqbroker:getMethodListResponse>"},
      {"<vqbroker:init><a>b</a><b>1.2.3.4</b><c>9559</c></vqbroker:init>",
       "<vqbroker:initResponse></vqbroker:initResponse>"},
      {"<vqbroker:getInfo><x>VQLogger</x></vqbroker:getInfo>",
       "<vq:VQModuleInfo><name>VQLogger</name><architecture>1</architecture><ip>127.0.0.1</ip>"
       "<port>54010</port><processId>77</processId><modulePointer>0</modulePointer>"
       "<isABroker>true</isABroker><keepAlive>false</keepAlive></vq:VQModuleInfo>"},
      {"<vqbroker:getDebugTaskList/>",
       "<vqbroker:getDebugTaskListResponse><vqbroker:return><item xsi:type=\"Array\">"
       "<item xsi:type=\"xsd:string\">task</item></item></vqbroker:return>"
       "</vqbroker:getDebugTaskListResponse>"},
      {"<vqbroker:sendBackIP/>",
       "<vqbroker:sendBackIPResponse><vqbroker:pIP>127.0.0.1</vqbroker:pIP>"
       "</vqbroker:sendBackIPResponse>"},
  };
  // Each request has its own connection, so one that upset the parser could not spoil the next.
  for (const Case& c : cases) EXPECT_EQ(bodyOf(exchange(c.request)), c.expectedBody) << c.request;
  // The cases after init use bodies that log nothing, so its entry is still the last. The three
  // missing fields arrive as an empty string, 0 and false.
  EXPECT_EQ(CallLog::last(), "init:b|1.2.3.4|9559||0|false");
}

TEST_F(Dispatcher, ReadsEveryPositionalFieldKind) {
  // The three empty elements fill the string positions that the body leaves out of its record;
  // without them "six" would land in the wrong argument.
  exchange(
      "<vqbroker:pCallZebkoN><a>one</a><b>-7</b><c/><d/><e/><f>six</f>"
      "<p><item xsi:type=\"xsd:string\">v</item></p></vqbroker:pCallZebkoN>");
  EXPECT_EQ(CallLog::last(), "pCallZebkoN:one|-7|six|\"v\"");
  // The last field is a bool written as 1, which has to be read as true.
  exchange("<vqbroker:init><a>n</a><b>ip</b><c>1</c><d>pip</d><e>2</e><f>1</f></vqbroker:init>");
  EXPECT_EQ(CallLog::last(), "init:n|ip|1|pip|2|true");
}

TEST_F(Dispatcher, ValueFieldNotNamedAsAWrapperIsTheItemItself) {
  HttpTestClient client(server.port());
  // The value sits in an element called params and not vqbroker:p, so that element itself is taken
  // for the item. It has no type, and the int inside it is not used.
  client.send(test::soapRequest(server.port(),
                                "<vqbroker:pCallZebko><mod>m</mod><meth>f</meth><params><item "
                                "xsi:type=\"xsd:int\">1</item></params></vqbroker:pCallZebko>"));
  // The connection serves in order: once this is answered, the one-way body ran.
  client.send(test::soapRequest(server.port(), "<vqbroker:version/>"));
  EXPECT_NE(client.readAnswer().find("versionResponse"), std::string::npos);
  EXPECT_EQ(CallLog::last(), "pCallZebko:m|f|0") << "the parameters arrive Invalid";
}

TEST_F(Dispatcher, ReadsModuleRecordsInAnyOrderAndRefusesBadFields) {
  // The children come in reverse order with an unknown one in front. The empty port reads as 0,
  // and of the two names the first one is kept.
  exchange(
      "<vqbroker:registerBroker><whatever><comment>x</comment><keepAlive>true</keepAlive>"
      "<isABroker>1</isABroker><modulePointer>123</modulePointer><processId>9</processId>"
      "<port></port><ip>10.0.0.2</ip><architecture>1</architecture><name>child</name>"
      "<name>second</name></whatever></vqbroker:registerBroker>");
  EXPECT_EQ(CallLog::last(), "registerBroker:child|1|10.0.0.2|0|9|123|true|true");
  // A record with a single child is accepted, and the other fields keep their defaults.
  exchange("<vqbroker:unregisterBroker><r><name>c</name></r></vqbroker:unregisterBroker>");
  EXPECT_EQ(CallLog::last(), "unregisterBroker:c|0||0|0|0|false|false");

  // Covers trailing characters after a number, words that are not a bool in XML (True with a
  // capital is refused, while true and 1 are read), and a declared type that does not fit the
  // field.
  for (const char* bad :
       {"<port>54010x</port>", "<isABroker>yes</isABroker>", "<isABroker>True</isABroker>",
        "<port xsi:type=\"xsd:string\">1</port>"}) {
    // Cleared in each round, so the empty log below speaks for this request and not for an earlier
    // one.
    CallLog::reset();
    const std::string response = exchange(std::string("<vqbroker:registerBroker><r>") + bad +
                                          "</r></vqbroker:registerBroker>");
    EXPECT_NE(response.find("<SOAP-ENV:Fault>"), std::string::npos) << bad << ": " << response;
    EXPECT_EQ(CallLog::last(), "") << bad << " reached the service body";
  }
}

// The first case shows that an int is still read. That alone would also pass if the attribute were
// ignored, so the second declares a wrong type and expects a refusal.
TEST_F(Dispatcher, SchemaInstanceNamespaceOfAnotherYearIsUnderstood) {
  struct Case {
    const char* type;
    const char* expected;
  } const cases[] = {
      {"xsd:int", "<vqbroker:num>12</vqbroker:num>"},
      // Only a type attribute that was understood can refuse the field.
      {"xsd:string", "<SOAP-ENV:Fault>"},
  };
  for (const Case& c : cases) {
    // Builds the request by hand instead of calling exchange, because the text has to be changed
    // before it is sent.
    std::string request =
        test::soapRequest(server.port(), std::string("<vqbroker:stopTask><id xsi:type=\"") +
                                             c.type + "\">12</id></vqbroker:stopTask>");
    // The same length, so the announced Content-Length still holds.
    for (std::size_t at = request.find("/2001/"); at != std::string::npos;
         at = request.find("/2001/", at)) {
      // After the replacement the search starts at the same place and finds nothing there, so it
      // moves on to the next namespace.
      request.replace(at, 6, "/1999/");
    }
    HttpTestClient client(server.port());
    client.send(request);
    const std::string response = client.readAnswer();
    EXPECT_NE(response.find(c.expected), std::string::npos)
        << c.type << " in the 1999 schema namespaces: " << response;
  }
}

TEST_F(Dispatcher, FieldOfTheWrongTypeIsAnsweredWithAFault) {
  // The digits at the front do not count: 12a is refused as a whole and not read as 12.
  const std::string response =
      exchange("<vqbroker:stopTask><pTaskID>12a</pTaskID></vqbroker:stopTask>");
  EXPECT_EQ(response.rfind("HTTP/1.1 500", 0), 0u) << response;
  EXPECT_NE(bodyOf(response).find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos)
      << response;
}

// Whatever the header held, the answer carries an empty one, in normal answers and in faults
// alike. The content of the credentials is not sent back.
TEST_F(Dispatcher, EchoesAnEmptyHeaderOnlyWhenOneCame) {
  // Both elements in one string, so the header must stand directly before the body with nothing
  // between them.
  const char kEmptyHeaderThenBody[] = "<SOAP-ENV:Header></SOAP-ENV:Header><SOAP-ENV:Body>";
  const std::string headers[] = {
      "<SOAP-ENV:Header/>",
      "<SOAP-ENV:Header><x:credentials xmlns:x=\"urn:other\">a</x:credentials></SOAP-ENV:Header>",
      "<SOAP-ENV:Header><h:credentials xmlns:h=\"urn:any\"><userid>u</userid><passwd>p</passwd>"
      "</h:credentials></SOAP-ENV:Header>"};
  for (const std::string& header : headers) {
    const std::string response = exchange("<vqbroker:getBrokerName/>", header);
    EXPECT_NE(response.find(kEmptyHeaderThenBody), std::string::npos) << header << ": " << response;
    EXPECT_EQ(bodyOf(response),
              "<vqbroker:getBrokerNameResponse><vqbroker:pBrokerName>testBroker"
              "</vqbroker:pBrokerName></vqbroker:getBrokerNameResponse>");
    // Goes through a body that fails, which is a different way to write the answer than the
    // success above.
    const std::string fault =
        exchange("<vqbroker:getModuleByName><n>fail</n></vqbroker:getModuleByName>", header);
    EXPECT_NE(fault.find(std::string(kEmptyHeaderThenBody) + "<SOAP-ENV:Fault>"), std::string::npos)
        << header << ": " << fault;
  }
}

TEST_F(Dispatcher, HeaderChildWithAnUndeclaredPrefixIsRefused) {
  // The prefix h is not bound to a namespace anywhere in the header. The operation itself is
  // valid, so the fault can come only from the header.
  const std::string response = exchange(
      "<vqbroker:getBrokerName/>",
      "<SOAP-ENV:Header><h:credentials><userid>u</userid></h:credentials></SOAP-ENV:Header>");
  EXPECT_EQ(response.rfind("HTTP/1.1 500", 0), 0u) << response;
  EXPECT_NE(response.find("<SOAP-ENV:Fault>"), std::string::npos) << response;
  EXPECT_EQ(response.find("getBrokerNameResponse"), std::string::npos) << response;
}

TEST_F(Dispatcher, UnclaimedElementOfTheEnvelopeNamespaceIsNotSkipped) {
  // getBrokerList skips unknown children such as x and y in an earlier test; an unknown child in
  // the SOAP namespace is refused instead.
  const std::string response =
      exchange("<vqbroker:getBrokerList><SOAP-ENV:extra/></vqbroker:getBrokerList>");
  EXPECT_EQ(response.rfind("HTTP/1.1 500", 0), 0u) << response;
  EXPECT_EQ(response.find("getBrokerListResponse"), std::string::npos) << response;
}

TEST_F(Dispatcher, MustUnderstandHeaderIsRefused) {
  // Without the mustUnderstand attribute the same header is accepted, as
  // EchoesAnEmptyHeaderOnlyWhenOneCame shows, so the attribute alone makes the difference.
  const std::string response = exchange(
      "<vqbroker:getBrokerName/>",
      "<SOAP-ENV:Header><x:credentials xmlns:x=\"urn:other\" SOAP-ENV:mustUnderstand=\"1\">a"
      "</x:credentials></SOAP-ENV:Header>");
  EXPECT_NE(response.find("<faultcode>SOAP-ENV:MustUnderstand</faultcode>"), std::string::npos)
      << response;
  // The operation must not have been answered along with the fault.
  EXPECT_EQ(response.find("getBrokerNameResponse"), std::string::npos) << response;
}

// The second case uses a known local name in a foreign namespace, which counts as unknown just
// like a name that does not exist. The fault text quotes the name with the prefix the request
// used.
TEST_F(Dispatcher, UnknownOperationGetsTheNotImplementedFaultAndEndsTheConnection) {
  struct Case {
    std::string request;
    std::string name;
  } const cases[] = {
      {"<vqbroker:callZebko3/>", "vqbroker:callZebko3"},
      {"<x:getBrokerName xmlns:x=\"urn:other\"/>", "x:getBrokerName"},
  };
  for (const Case& c : cases) {
    HttpTestClient client(server.port());
    client.send(test::soapRequest(server.port(), c.request));
    const std::string response = client.readAnswer();
    EXPECT_NE(
        bodyOf(response).find(faultBody(
            "SOAP-ENV:Client",
            "Method '" + c.name + "' not implemented: method name or namespace not recognized")),
        std::string::npos)
        << response;
    // The connection is closed after this fault, so a client has to connect again for its next
    // request.
    EXPECT_TRUE(client.closedByPeer()) << "served on after the fault for " << c.name;
  }
}

TEST_F(Dispatcher, OperationPrefixIsResolvedThroughItsNamespace) {
  // The prefix x is bound to the same namespace as vqbroker, so the operation is found although
  // its written name differs.
  EXPECT_NE(exchange("<x:getBrokerName xmlns:x=\"urn:vqbroker\"/>").find("testBroker"),
            std::string::npos);
}

TEST_F(Dispatcher, FailingBodyAnswersASenderFaultWithItsDetail) {
  const std::string response =
      exchange("<vqbroker:callZebko><mod>fail</mod><meth>m</meth><p/></vqbroker:callZebko>");
  EXPECT_EQ(response.rfind("HTTP/1.1 500", 0), 0u) << response;
  // Adds the detail and the closing tag that faultBody leaves out, then compares the complete
  // message, so nothing else may appear in the fault.
  EXPECT_EQ(test::answerBody(response), envelopeOf(faultBody("SOAP-ENV:Client", test::kBodyFault) +
                                                   "<detail>fail</detail></SOAP-ENV:Fault>"));
}

TEST_F(Dispatcher, OneWayOperationsAnswerNothingOnSuccessAndAFaultOnFailure) {
  HttpTestClient client(server.port());
  client.send(test::soapRequest(server.port(), "<vqbroker:exit/>"));
  // Sent before anything is read. Requests are served in order, so if exit had an answer it would
  // arrive first and the check below would see it.
  client.send(test::soapRequest(server.port(), "<vqbroker:getBrokerName/>"));
  const std::string first = client.readAnswer();
  EXPECT_NE(first.find("getBrokerNameResponse"), std::string::npos)
      << "exit must answer nothing, got: " << first;
  EXPECT_EQ(CallLog::last(), "exit:");

  // On the same connection, since exit did not end it. The failure of a one-way body is the case
  // where the server does write an answer.
  client.send(test::soapRequest(
      server.port(),
      "<vqbroker:unregisterModuleReference><m>fail</m></vqbroker:unregisterModuleReference>"));
  EXPECT_NE(bodyOf(client.readAnswer()).find(faultBody("SOAP-ENV:Client", test::kBodyFault)),
            std::string::npos);
}

TEST_F(Dispatcher, ServesRequestsAndPagesOnOneKeptAliveConnection) {
  HttpTestClient client(server.port());
  client.send(test::soapRequest(server.port(), "<vqbroker:version/>"));
  EXPECT_NE(client.readAnswer().find("<vqbroker:pVersion>1.12.1</vqbroker:pVersion>"),
            std::string::npos);
  // A plain page request between two SOAP calls has to be handled by the GET callback and leave
  // the connection ready for the next request.
  client.send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string page = client.readAnswer(1000);
  EXPECT_NE(page.find(test::kGetPage), std::string::npos) << page;
  // A page that came along with a SOAP fault would still contain the expected text, so the absence
  // of a fault is checked separately.
  EXPECT_EQ(page.find("Fault"), std::string::npos) << page;
  client.send(test::soapRequest(server.port(), "<vqbroker:getBrokerName/>"));
  EXPECT_NE(client.readAnswer().find("getBrokerNameResponse"), std::string::npos)
      << "the serving ended after the page";
}

TEST_F(Dispatcher, TwoRequestsOnOneKeptAliveConnectionAreBothAnswered) {
  HttpTestClient client(server.port());
  client.send(test::soapRequest(server.port(), "<vqbroker:version/>"));
  // Read before the second request goes out, unlike in the one-way test, so the server has to wait
  // for new data on an idle connection.
  const std::string first = client.readAnswer();
  client.send(test::soapRequest(server.port(), "<vqbroker:getBrokerName/>"));
  const std::string second = client.readAnswer();
  EXPECT_NE(first.find("versionResponse"), std::string::npos) << first;
  EXPECT_NE(second.find("getBrokerNameResponse"), std::string::npos) << second;
}

TEST_F(Dispatcher, LargeValueInARawRequestCrossesManyReceiveBlocks) {
  // The body echoes the value, so 1.2 million characters have to pass through reading and writing;
  // one lost or doubled at a block border breaks the match.
  const std::string big(1200000, 'q');
  const std::string response = exchange(
      "<vqbroker:callZebko><mod>m</mod><meth>echo</meth><p><item xsi:type=\"xsd:string\">" + big +
      "</item></p></vqbroker:callZebko>");
  EXPECT_NE(response.find("<item xsi:type=\"xsd:string\">" + big + "</item>"), std::string::npos)
      << response.substr(0, 300);
}

TEST_F(Dispatcher, ValueReaderErrorIsAnsweredWithASenderFault) {
  HttpTestClient client(server.port());
  // A Fault element stands where the value should be, which makes the value reader report an
  // error. The dispatcher has to turn that into a normal fault answer.
  client.send(
      test::soapRequest(server.port(),
                        "<vqbroker:callZebko><mod>m</mod><meth>f</meth><p><SOAP-ENV:Fault>"
                        "<faultcode>x</faultcode></SOAP-ENV:Fault></p></vqbroker:callZebko>"));
  const std::string response = client.readAnswer();
  EXPECT_NE(bodyOf(response).find(faultBody("SOAP-ENV:Client",
                                            "\tVQValue::Receving Fault response: \n\tFault: "
                                            "'SOAP-ENV:Fault': faultcode: x, ")),
            std::string::npos)
      << response;
  EXPECT_TRUE(client.closedByPeer());
  // The server may note its outcome slightly after the client sees the connection close, so this
  // waits for up to 100 rounds of 10 ms, about one second, before the check.
  for (int i = 0; i < 100 && server.lastServeOutcome().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The expected text is the plain return code, which shows that serving ended by returning an
  // error and not through an exception.
  EXPECT_EQ(server.lastServeOutcome(), std::to_string(SOAP_FAULT))
      << "nothing thrown out of soap_serve";
  // The error arises while the arguments are being read, so the body must not have run.
  EXPECT_EQ(CallLog::last(), "");
}

TEST_F(Dispatcher, RequestBrokenOffInsideAValueEndsTheServing) {
  HttpTestClient client(server.port());
  // The 100,000 blanks make up nearly the whole request, so cutting it in half ends the text
  // inside the value and not in the headers or the envelope.
  std::string request = test::soapRequest(
      server.port(), "<vqbroker:callZebko><mod>m</mod><meth>f</meth><p><item xsi:type=\"Array\">" +
                         std::string(100000, ' ') + "</item></p></vqbroker:callZebko>");
  client.send(request.substr(0, request.size() / 2));
  // Closes just the sending side. The server sees the end of the data, while the client can still
  // notice when the server closes.
  client.shutdownSending();
  EXPECT_TRUE(client.closedByPeer()) << "the server kept waiting for the rest";
  EXPECT_EQ(CallLog::last(), "");
}

TEST_F(Dispatcher, FaultsOfTheRuntimeItselfEchoTheHeader) {
  const char kHeaderThenFault[] =
      "<SOAP-ENV:Header></SOAP-ENV:Header><SOAP-ENV:Body><SOAP-ENV:Fault>";
  // Neither request gets as far as a service body: one names no known operation, the other has a
  // field that cannot be read. The header flag must be set by then for the echo to work.
  for (const char* body :
       {"<vqbroker:callZebko3/>", "<vqbroker:stopTask><id>12a</id></vqbroker:stopTask>"}) {
    const std::string response = exchange(body, "<SOAP-ENV:Header/>");
    EXPECT_NE(response.find(kHeaderThenFault), std::string::npos) << body << ": " << response;
    // The same request without a header, to show that the echo depends on the request and is not
    // part of every fault.
    EXPECT_EQ(exchange(body).find("SOAP-ENV:Header"), std::string::npos) << "none asked: " << body;
  }
  EXPECT_NE(exchange("<vqbroker:callZebko3/>", "<SOAP-ENV:Header/>")
                .find("Method 'vqbroker:callZebko3' not implemented"),
            std::string::npos);
}

TEST_F(Dispatcher, RequestElementClosedByAnotherNameIsAFault) {
  // The end tag differs from the start tag in its last letter, so comparing just the length of the
  // expected name would miss it.
  const std::string response =
      exchange("<vqbroker:getModuleByName><n>VQMemory</n></vqbroker:getModuleByNameX>");
  EXPECT_EQ(response.rfind("HTTP/1.1 500", 0), 0u) << response;
  EXPECT_NE(response.find("<SOAP-ENV:Fault>"), std::string::npos) << response;
  EXPECT_EQ(response.find("getModuleByNameResponse"), std::string::npos) << response;
  // The same request with the right end tag succeeds, so the fault above is due to the tag alone.
  EXPECT_NE(exchange("<vqbroker:getModuleByName><n>VQMemory</n></vqbroker:getModuleByName>")
                .find("getModuleByNameResponse"),
            std::string::npos);
}

TEST_F(Dispatcher, KeepAliveLineNamesNoRequestLimit) {
  const std::string response = exchange("<vqbroker:version/>");
  // The part before the blank line, without the line break of the last header. The search for the
  // Keep-Alive line includes its line break, so that line must not be the last one.
  const std::string head = response.substr(0, response.find("\r\n\r\n"));
  EXPECT_NE(head.find("Connection: keep-alive"), std::string::npos) << head;
  // A max= entry would tell the client how many requests it may still send on this connection.
  EXPECT_EQ(head.find("max="), std::string::npos) << head;
  EXPECT_NE(head.find("Keep-Alive: timeout=3\r\n"), std::string::npos)
      << "the test server's receive time-out: " << head;
}

TEST_F(Dispatcher, ModuleRecordChildrenAreTakenByTheirLocalName) {
  // Mixes a known prefix, one bound to a foreign namespace and no prefix at all; the part after
  // the colon decides in each case. The fields that were not sent show as 0 and false in the log.
  exchange(
      "<vqbroker:registerBroker><r xmlns:m=\"urn:other\"><vq:name>child</vq:name>"
      "<m:port>9559</m:port><vq:isABroker>true</vq:isABroker><ip>10.0.0.2</ip></r>"
      "</vqbroker:registerBroker>");
  EXPECT_EQ(CallLog::last(), "registerBroker:child|0|10.0.0.2|9559|0|0|true|false");
}

}  // namespace
}  // namespace VQ
