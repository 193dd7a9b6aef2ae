// The generated client calls against the real dispatcher over HTTP on
// 127.0.0.1: results of each kind, faults, values that cross many receive
// blocks in both directions, keep-alive, one-way calls and transport errors.

#include <gtest/gtest.h>
#include <vqenvH.h>
#include <vqerrors/vqerror.hxx>

#include <functional>

#include <vqvaluebuilders.hxx>

#include "cannedserver.hxx"
#include "soapcontext.hxx"
#include "testserver.hxx"
#include "testservice.hxx"

namespace VQ {
namespace {

using test::CallLog;
using test::SoapContext;
using test::TestServer;

// SOAP over HTTP sends a fault with status 500, so the canned fault answers carry it too.
const char kFaultStatus[] = "500 Internal Server Error";

// Each test gets its own server and client context, but the service bodies run in this same
// process and CallLog is static, so SetUp clears what an earlier test left. Member order matters:
// soap is declared after server and so destroyed first, which closes the client's socket before
// the server's destructor joins its connection threads. The other way round, a kept-alive
// connection would hold that join until its receive timed out.
class ClientCalls : public ::testing::Test {
 protected:
  void SetUp() override { CallLog::reset(); }

  std::string endpoint() const { return server.endpoint(); }
  const char* url() const {
    // Stored in a member because endpoint() returns a temporary; the pointer handed out stays
    // valid until the next url() call.
    url_ = endpoint();
    return url_.c_str();
  }

  TestServer server;
  SoapContext soap = test::makeClientContext();
  mutable std::string url_;
};

// A child broker's record, as registerBroker and unregisterBroker send it.
vq__VQModuleInfo childRecord() {
  // modulePointer and isABroker are not set here, so they keep their defaults and appear as 0 and
  // false in the expected texts below.
  vq__VQModuleInfo child;
  child.name = "child";
  child.architecture = 1;
  child.ip = "10.1.2.3";
  child.port = 9559;
  child.processId = 4242;
  child.keepAlive = true;
  return child;
}

// Builds a list that cycles through five kinds of item. The first five are the int 0, the float
// 0.5, the string "s 2", the bool false and an empty value; item 8 is the first true. The floats
// are multiples of one half, which binary floating point holds exactly, so an equality check after
// a round trip is fair.
VQValue mixedArray(int count) {
  VQValue array;
  // Makes the value an array before the loop, so a count of 0 gives an empty list and not an empty
  // value.
  array.arraySetSize(0);
  for (int i = 0; i < count; ++i) {
    switch (i % 5) {
      case 0:
        array.arrayPush(VQValue(i));
        break;
      case 1:
        array.arrayPush(VQValue(i * 0.5f));
        break;
      case 2:
        array.arrayPush(VQValue(std::string("s ") + std::to_string(i)));
        break;
      case 3:
        array.arrayPush(VQValue(i % 2 == 0));
        break;
      default:
        array.arrayPush(VQValue());
        break;
    }
  }
  return array;
}

TEST_F(ClientCalls, CallZebkoCarriesValuesBothWays) {
  // 23 items hold each of the five kinds at least four times.
  const VQValue argument = mixedArray(23);
  vqbroker__callZebkoResponse answer;
  ASSERT_EQ(soap_call_vqbroker__callZebko(soap.get(), url(), "", "mod", "meth", argument, answer),
            SOAP_OK);
  EXPECT_EQ(answer.return_, argument) << answer.return_.toCompactString();
  // The log has just two fields here; the attachment tests below expect a third one with the
  // attachment's size.
  EXPECT_EQ(CallLog::last(), "callZebko:mod|meth");
}

TEST_F(ClientCalls, HundredThousandItemsAndAMegabyteStringCrossManyBlocks) {
  // 20,000 items of each kind, far more text than one receive block holds.
  const VQValue items = mixedArray(100000);
  vqbroker__callZebkoResponse answer;
  ASSERT_EQ(soap_call_vqbroker__callZebko(soap.get(), url(), "", "m", "echo", items, answer),
            SOAP_OK);
  ASSERT_EQ(answer.return_.getSize(), 100000);
  // Compared inside EXPECT_TRUE, so that a failure does not print both huge values.
  EXPECT_TRUE(answer.return_ == items) << "the 100,000-item array came back changed";

  // The text ends in a space, a newline and a two-byte UTF-8 character, 1,100,004 bytes in all.
  // Trimmed white space or a character split between two blocks would make the comparison fail.
  // The answer still holds the array of the first call and must be replaced by the string.
  const VQValue text(std::string(1100000, 'w') + " \n\xC3\xA9");
  ASSERT_EQ(soap_call_vqbroker__callZebko(soap.get(), url(), "", "m", "echo", text, answer),
            SOAP_OK);
  EXPECT_TRUE(answer.return_ == text) << "the 1.1 MB string came back changed";
}

TEST_F(ClientCalls, ValueSpanningBlocksKeepsToTheSoapPartOfADimeMessage) {
  // The attachment repeats a byte that the value does not contain, so mixing the two would be
  // seen. gSOAP keeps only a pointer to attachment data, so the string has to live until the call
  // has sent it.
  const std::string image(1000, '\x31');
  // Comes before the attachment is added, because it starts the context's attachment list empty.
  soap_set_dime(soap.get());
  ASSERT_EQ(soap_set_dime_attachment(soap.get(), image.data(), image.size(),
                                     "application/octet-stream", "image", 0, nullptr),
            SOAP_OK);
  const VQValue text(std::string(300000, 'd'));
  vqbroker__callZebkoResponse answer;
  ASSERT_EQ(soap_call_vqbroker__callZebko(soap.get(), url(), "", "m", "f", text, answer), SOAP_OK);
  EXPECT_TRUE(answer.return_ == text) << "the value took attachment bytes or lost its own";
  // The third field is the number of attachment bytes the service saw, 1000.
  EXPECT_EQ(CallLog::last(), "callZebko:m|f|1000") << "the attachment did not arrive whole";
}

TEST_F(ClientCalls, AttachmentBytesThatLookLikeMarkupAreNotScannedAsXml) {
  // An image whose bytes read as a tag crowded with attributes and an end
  // tag closing another element: binary data, not the request's XML.
  std::string image = "<a";
  // Each round adds five bytes, so the image is 2 + 1000 + 5 = 1007 bytes long. Its 200 attributes
  // are well above the 64 that the server accepts on a real element, so scanning these bytes as
  // XML would get the request refused.
  for (int i = 0; i < 200; ++i) image += " b=\"\"";
  image += "></c>";
  soap_set_dime(soap.get());
  ASSERT_EQ(soap_set_dime_attachment(soap.get(), image.data(), image.size(),
                                     "application/octet-stream", "image", 0, nullptr),
            SOAP_OK);
  vqbroker__callZebkoResponse answer;
  // The value is a single int, so the attachment follows closely behind the XML. The failure
  // message looks at soap->fault first, because a call can fail without leaving a fault string to
  // print.
  ASSERT_EQ(soap_call_vqbroker__callZebko(soap.get(), url(), "", "m", "f", VQValue(1), answer),
            SOAP_OK)
      << (soap->fault && *soap_faultstring(soap.get()) ? *soap_faultstring(soap.get()) : "");
  EXPECT_EQ(CallLog::last(), "callZebko:m|f|" + std::to_string(image.size()));
}

// Alone, as the one argument of a call's list, and so as a served call's
// result beside its status, the deepest value the text parser builds crosses
// the wire both ways; a list one level deeper is refused.
TEST_F(ClientCalls, DeepestValueTheTextParserBuildsCrossesTheWire) {
  const int deepest = VQValue::kMaxArrayNesting;
  VQValue value;
  // A depth of 3 would give "[[[1]]]": as many brackets on each side as there are levels.
  const std::string text = std::string(deepest, '[') + "1" + std::string(deepest, ']');
  value.unSerializeFromText(text.c_str(), static_cast<int>(text.size()));
  // One more pair of brackets is one level too many for the text parser, which shows that the
  // value above really is the deepest.
  const std::string deeper = "[" + text + "]";
  EXPECT_THROW(VQValue().unSerializeFromText(deeper.c_str(), static_cast<int>(deeper.size())),
               VQError);
  // With N for kMaxArrayNesting, these nest N, N + 1 and N + 1 levels. The wire format thus has to
  // take one level more than the text parser, for the list that wraps arguments or a status and
  // result.
  for (const VQValue& sent : {value, test::arrayOf({value}), test::arrayOf({VQValue(0), value})}) {
    vqbroker__callZebkoResponse answer;
    ASSERT_EQ(soap_call_vqbroker__callZebko(soap.get(), url(), "", "m", "echo", sent, answer),
              SOAP_OK)
        << (soap->fault && *soap_faultstring(soap.get()) ? *soap_faultstring(soap.get()) : "");
    EXPECT_TRUE(answer.return_ == sent) << answer.return_.toCompactString().substr(0, 100);
  }
  // Two lists around the deepest value make N + 2 levels, the first depth that must fail. The
  // message is checked too, so that a failure for another reason does not pass.
  vqbroker__callZebkoResponse refused;
  EXPECT_NE(soap_call_vqbroker__callZebko(soap.get(), url(), "", "m", "echo",
                                          test::arrayOf({test::arrayOf({value})}), refused),
            SOAP_OK);
  ASSERT_TRUE(soap->fault && *soap_faultstring(soap.get()));
  EXPECT_NE(std::string(*soap_faultstring(soap.get())).find("value nests deeper than"),
            std::string::npos)
      << *soap_faultstring(soap.get());
}

TEST_F(ClientCalls, TwoCallsShareOneKeptAliveConnection) {
  // Has to be set before the first call, whose request already asks the server to keep the
  // connection open.
  soap_set_mode(soap.get(), SOAP_IO_KEEPALIVE);
  std::string name;
  ASSERT_EQ(soap_call_vqbroker__getBrokerName(soap.get(), url(), "", name), SOAP_OK);
  const SOAP_SOCKET first = soap->socket;
  // Without this check, two closed sockets would compare equal below and the test would pass with
  // no connection kept.
  ASSERT_TRUE(soap_valid_socket(first));
  std::string version;
  ASSERT_EQ(soap_call_vqbroker__version(soap.get(), url(), "", version), SOAP_OK);
  EXPECT_EQ(soap->socket, first) << "the second call opened a new connection";
  EXPECT_EQ(name, "testBroker");
  EXPECT_EQ(version, "1.12.1");
}

TEST_F(ClientCalls, RecordAndListResults) {
  vqbroker__getModuleByNameResponse byName;
  ASSERT_EQ(soap_call_vqbroker__getModuleByName(soap.get(), url(), "", "VQMemory", byName),
            SOAP_OK);
  EXPECT_EQ(byName.return_.name, "VQMemory");
  EXPECT_EQ(byName.return_.port, 54010);
  EXPECT_TRUE(byName.return_.isABroker);

  // The service reflects the arguments in record fields instead of searching: "other" comes back
  // as ip, the false flag as keepAlive, and the true flags show in isABroker and in port as 1.
  // Arguments read in the wrong order would change the record.
  vqbroker__exploreToGetModuleByNameResponse explored;
  ASSERT_EQ(soap_call_vqbroker__exploreToGetModuleByName(soap.get(), url(), "", "x", true, false,
                                                         "other", true, explored),
            SOAP_OK);
  EXPECT_EQ(explored.return_.ip, "other");
  EXPECT_TRUE(explored.return_.isABroker);
  EXPECT_FALSE(explored.return_.keepAlive);
  EXPECT_EQ(explored.return_.port, 1);

  // One vector takes the results of three calls, with two entries, none and one. Each call must
  // replace what the one before left, since appending would give other sizes.
  std::vector<vq__VQModuleInfo> modules;
  ASSERT_EQ(soap_call_vqbroker__getModuleList(soap.get(), url(), "", modules), SOAP_OK);
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[1].name, "VQLogger");
  ASSERT_EQ(soap_call_vqbroker__getGlobalModuleList(soap.get(), url(), "", modules), SOAP_OK);
  EXPECT_TRUE(modules.empty()) << "an empty list reads back empty";
  ASSERT_EQ(soap_call_vqbroker__getBrokerList(soap.get(), url(), "", modules), SOAP_OK);
  ASSERT_EQ(modules.size(), 1u);

  vqbroker__getBrokerInfoResponse brokerInfo;
  ASSERT_EQ(soap_call_vqbroker__getBrokerInfo(soap.get(), url(), "", brokerInfo), SOAP_OK);
  EXPECT_EQ(brokerInfo.return_.name, "testBroker");

  vq__VQModuleInfo info;
  ASSERT_EQ(soap_call_vqbroker__getInfo(soap.get(), url(), "", "VQVideoDevice", info), SOAP_OK);
  EXPECT_EQ(info.name, "VQVideoDevice");

  std::vector<std::string> methods;
  ASSERT_EQ(soap_call_vqbroker__getMethodList(soap.get(), url(), "", "VQMemory", methods), SOAP_OK);
  // The empty name in the middle must survive as an entry of its own; dropping it would shift the
  // names after it. The last entry is the module name that was passed in.
  EXPECT_EQ(methods, (std::vector<std::string>{"exit", "", "VQMemory"}));

  std::string ip;
  ASSERT_EQ(soap_call_vqbroker__sendBackIP(soap.get(), url(), "", ip), SOAP_OK);
  EXPECT_EQ(ip, "127.0.0.1");

  // The argument is an empty value, so this also sends a call whose parameter has no content.
  vqbroker__callZebko2Response task;
  ASSERT_EQ(soap_call_vqbroker__callZebko2(soap.get(), url(), "", "m", "f", VQValue(), task),
            SOAP_OK);
  EXPECT_EQ(task.return_, VQValue(42));
}

TEST_F(ClientCalls, ModuleRecordRequestsArriveWhole) {
  const vq__VQModuleInfo child = childRecord();
  // Starts at -1 so that the 0 checked below must have been written by the call.
  int unused = -1;
  ASSERT_EQ(soap_call_vqbroker__registerBroker(soap.get(), url(), "", child, unused), SOAP_OK);
  EXPECT_EQ(unused, 0);
  // The fields stand in the order name, architecture, ip, port, processId, modulePointer,
  // isABroker, keepAlive. Nearly all values differ, so two swapped fields would show.
  EXPECT_EQ(CallLog::last(), "registerBroker:child|1|10.1.2.3|9559|4242|0|false|true");
  ASSERT_EQ(soap_call_vqbroker__unregisterBroker(soap.get(), url(), "", child, unused), SOAP_OK);
  EXPECT_EQ(CallLog::last(), "unregisterBroker:child|1|10.1.2.3|9559|4242|0|false|true");
}

TEST_F(ClientCalls, FaultAnswerLeavesItsStringAndDetailInTheContext) {
  // The failing module makes the service body raise a fault, with the module's name as its detail.
  // The client reports it as an error code and keeps string and detail in the context, where they
  // can be read until the context is used again.
  vqbroker__getModuleByNameResponse answer;
  EXPECT_EQ(
      soap_call_vqbroker__getModuleByName(soap.get(), url(), "", test::kFailingModule, answer),
      SOAP_CLI_FAULT);
  EXPECT_STREQ(soap_fault_string(soap.get()), test::kBodyFault);
  EXPECT_STREQ(soap_fault_detail(soap.get()), test::kFailingModule);
  EXPECT_EQ(answer.return_.name, "") << "the result keeps its defaults";

  // Filled beforehand to show that a failed call empties the list as well, so that a caller cannot
  // take old names for an answer.
  std::vector<std::string> methods{"stale"};
  EXPECT_NE(soap_call_vqbroker__getMethodList(soap.get(), url(), "", test::kFailingModule, methods),
            SOAP_OK);
  EXPECT_TRUE(methods.empty()) << "a failed name list is never half filled";
}

TEST_F(ClientCalls, OneWayCallReturnsOnceSentEvenWhenTheBodyFails) {
  // The second call makes the body fail and still gives SOAP_OK: the result only says that the
  // request was sent. The body may not have run yet when the call returns, so checking CallLog at
  // this point would be a race.
  EXPECT_EQ(soap_call_vqbroker__unregisterModuleReference(soap.get(), url(), "", "VQMemory"),
            SOAP_OK);
  EXPECT_EQ(
      soap_call_vqbroker__unregisterModuleReference(soap.get(), url(), "", test::kFailingModule),
      SOAP_OK);
}

TEST_F(ClientCalls, CallWithoutResultPlaceOnlySends) {
  EXPECT_EQ(soap_send_vqbroker__callZebko(soap.get(), url(), "", "m", "f", VQValue(1)), SOAP_OK);
  // The send function does not read the answer, so the connection is closed here; an unread answer
  // must not be met by a later call on the same context.
  soap_closesock(soap.get());
}

TEST(ClientCallErrors, NothingListeningGivesTheConnectionError) {
  SoapContext soap = test::makeClientContext();
  std::string endpoint;
  {
    // A server that has come and gone gives a port on which nothing listens any more. The endpoint
    // is copied out because the server is destroyed at the end of the block.
    TestServer closed;
    endpoint = closed.endpoint();
  }
  std::string name;
  EXPECT_EQ(soap_call_vqbroker__getBrokerName(soap.get(), endpoint.c_str(), "", name),
            SOAP_TCP_ERROR);
}

TEST(ClientCallErrors, FaultChildrenAreReadInEitherOrder) {
  // The first fault has its string before its code, the second has the usual order plus an unknown
  // element that must be skipped. Both have to give the same error code, string and detail.
  const std::string faults[] = {
      "<SOAP-ENV:Fault><faultstring>late code</faultstring><faultcode>SOAP-ENV:Client</faultcode>"
      "<detail>VQMemory</detail></SOAP-ENV:Fault>",
      "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>late code</faultstring>"
      "<extra>skipped</extra><detail>VQMemory</detail></SOAP-ENV:Fault>",
  };
  for (const std::string& fault : faults) {
    // Every fault gets a new peer and a new context, so nothing read from the first can satisfy
    // the checks on the second.
    test::CannedServer peer(test::soapAnswer(kFaultStatus, fault));
    SoapContext soap = test::makeClientContext();
    vqbroker__getModuleByNameResponse answer;
    EXPECT_EQ(
        soap_call_vqbroker__getModuleByName(soap.get(), peer.endpoint().c_str(), "", "x", answer),
        SOAP_CLI_FAULT)
        << fault;
    EXPECT_STREQ(soap_fault_string(soap.get()), "late code") << fault;
    EXPECT_STREQ(soap_fault_detail(soap.get()), "VQMemory") << fault;
  }
}

TEST(ClientCallErrors, SoapTwelveFaultFillsCodeAndReasonRecords) {
  // SOAP 1.2 nests code and reason one level deeper than 1.1 and names them differently. Here they
  // come inside a 1.1 envelope, with the reason first, and must land in their own records and not
  // in the plain string fields.
  test::CannedServer peer(test::soapAnswer(
      kFaultStatus,
      "<SOAP-ENV:Fault><SOAP-ENV:Reason><SOAP-ENV:Text>reason "
      "text</SOAP-ENV:Text></SOAP-ENV:Reason>"
      "<SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value></SOAP-ENV:Code>"
      "</SOAP-ENV:Fault>"));
  SoapContext soap = test::makeClientContext();
  std::string name;
  EXPECT_NE(soap_call_vqbroker__getBrokerName(soap.get(), peer.endpoint().c_str(), "", name),
            SOAP_OK);
  // An assertion that ends the test, since the lines below follow both pointers.
  ASSERT_TRUE(soap->fault && soap->fault->SOAP_ENV__Reason && soap->fault->SOAP_ENV__Code);
  EXPECT_STREQ(soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text, "reason text");
  EXPECT_STREQ(soap->fault->SOAP_ENV__Code->SOAP_ENV__Value, "SOAP-ENV:Sender");
}

TEST(ClientCallErrors, ResponseWithoutItsFieldKeepsTheDefaults) {
  {
    test::CannedServer peer(test::soapAnswer(
        "200 OK", "<vqbroker:getModuleListResponse></vqbroker:getModuleListResponse>"));
    SoapContext soap = test::makeClientContext();
    // Three entries beforehand, so an empty vector afterwards proves that it was cleared.
    std::vector<vq__VQModuleInfo> modules(3);
    EXPECT_EQ(soap_call_vqbroker__getModuleList(soap.get(), peer.endpoint().c_str(), "", modules),
              SOAP_OK);
    EXPECT_TRUE(modules.empty());
  }
  test::CannedServer peer(test::soapAnswer(
      "200 OK",
      "<vqbroker:getModuleByNameResponse><other>1</other></vqbroker:getModuleByNameResponse>"));
  SoapContext soap = test::makeClientContext();
  vqbroker__getModuleByNameResponse answer;
  // The answer holds only an unknown element. The record must still be reset to its defaults, so a
  // caller never sees the stale name as a result.
  answer.return_.name = "stale";
  EXPECT_EQ(
      soap_call_vqbroker__getModuleByName(soap.get(), peer.endpoint().c_str(), "", "x", answer),
      SOAP_OK);
  EXPECT_EQ(answer.return_.name, "");
  EXPECT_EQ(answer.return_.port, 0);
}

TEST(ClientCallErrors, NameListOfAnAnswerThatBreaksOffStaysEmpty) {
  // The answer is built whole and then cut right before the second name. "exit" has therefore
  // arrived complete, yet it must not reach the caller: the list is delivered whole or not at all.
  const std::string whole = test::soapAnswer(
      "200 OK",
      "<vqbroker:getMethodListResponse><vqbroker:pMethodListName>exit</vqbroker:pMethodListName>"
      "<vqbroker:pMethodListName>ping</vqbroker:pMethodListName></vqbroker:getMethodListResponse>");
  // The peer closes after the first name.
  test::CannedServer peer(whole.substr(0, whole.find("<vqbroker:pMethodListName>ping")));
  SoapContext soap = test::makeClientContext();
  // The stale entry must go too, so neither old nor partial names remain.
  std::vector<std::string> methods{"stale"};
  EXPECT_NE(
      soap_call_vqbroker__getMethodList(soap.get(), peer.endpoint().c_str(), "", "m", methods),
      SOAP_OK);
  EXPECT_TRUE(methods.empty()) << "half a name list reached the caller: " << methods.size();
}

TEST(ClientCallErrors, ValueResultWithoutAnAnswerStaysAsPassed) {
  test::CannedServer peer(
      test::soapAnswer("200 OK", "<vqbroker:callZebkoResponse></vqbroker:callZebkoResponse>"));
  SoapContext soap = test::makeClientContext();
  vqbroker__callZebkoResponse answer;
  // A value result behaves differently from the records and lists above: when the answer carries
  // no value, the 9 set here stays and the call still succeeds.
  answer.return_ = VQValue(9);
  EXPECT_EQ(soap_call_vqbroker__callZebko(soap.get(), peer.endpoint().c_str(), "", "m", "f",
                                          VQValue(), answer),
            SOAP_OK);
  EXPECT_EQ(answer.return_, VQValue(9)) << "the answer held no value, yet the result changed";
}

TEST(ClientCallErrors, ServerFaultCodeHasItsOwnErrorCode) {
  // The counterpart of the SOAP-ENV:Client faults above: the code in the fault decides between
  // SOAP_CLI_FAULT and SOAP_SVR_FAULT, so a caller can tell whose side failed.
  test::CannedServer peer(test::soapAnswer(
      kFaultStatus,
      "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>down</faultstring>"
      "</SOAP-ENV:Fault>"));
  SoapContext soap = test::makeClientContext();
  std::string name;
  EXPECT_EQ(soap_call_vqbroker__getBrokerName(soap.get(), peer.endpoint().c_str(), "", name),
            SOAP_SVR_FAULT);
  EXPECT_STREQ(soap_fault_string(soap.get()), "down");
}

}  // namespace
}  // namespace VQ

namespace VQ {
namespace {

// The request a call writes, as a peer receives it.
std::string requestOf(const std::function<int(struct soap*, const char*)>& call) {
  // The answer has an empty body and the call's result is ignored, because only the bytes sent
  // matter here. The peer is asked for the request after the call has returned.
  test::CannedServer peer(test::soapAnswer("200 OK", ""));
  SoapContext soap = test::makeClientContext();
  call(soap.get(), peer.endpoint().c_str());
  return peer.request();
}

TEST(ClientCallWire, RequestsAreWrittenByteForByte) {
  const vq__VQModuleInfo child = childRecord();
  // The record's own fields have no prefix, while the parameter around them has the vqbroker one.
  // All eight are written, including those that hold defaults.
  const char kChildRecord[] =
      "<name>child</name><architecture>1</architecture><ip>10.1.2.3</ip><port>9559</port>"
      "<processId>4242</processId><modulePointer>0</modulePointer><isABroker>false</isABroker>"
      "<keepAlive>true</keepAlive>";
  VQValue five;
  five.arraySetSize(0);
  five.arrayPush(VQValue(5));
  // Each case pairs a call with the exact text expected between the Body tags, so a changed
  // prefix, order or escape in what the client writes fails here.
  const struct {
    const char* what;
    std::function<int(struct soap*, const char*)> call;
    std::string body;
  } cases[] = {
      {"callZebko",
       [&five](struct soap* soap, const char* url) {
         vqbroker__callZebkoResponse answer;
         return soap_call_vqbroker__callZebko(soap, url, "", "VQVideoDevice", "getParam", five,
                                              answer);
       },
       "<vqbroker:callZebko><vqbroker:mod>VQVideoDevice</vqbroker:mod><vqbroker:meth>getParam"
       "</vqbroker:meth><vqbroker:p><item xsi:type=\"Array\"><item xsi:type=\"xsd:int\">5</item>"
       "</item></vqbroker:p></vqbroker:callZebko>"},
      {"registerBroker",
       [&child](struct soap* soap, const char* url) {
         int unused = 0;
         return soap_call_vqbroker__registerBroker(soap, url, "", child, unused);
       },
       std::string("<vqbroker:registerBroker><vqbroker:pBrokerToRegister>") + kChildRecord +
           "</vqbroker:pBrokerToRegister></vqbroker:registerBroker>"},
      {"exploreToGetModuleByName",
       [](struct soap* soap, const char* url) {
         // The empty string is passed to show that it is written as a self-closing element and not
         // left out.
         vqbroker__exploreToGetModuleByNameResponse answer;
         return soap_call_vqbroker__exploreToGetModuleByName(soap, url, "", "VQMemory", true, false,
                                                             "", false, answer);
       },
       "<vqbroker:exploreToGetModuleByName><vqbroker:pModuleName>VQMemory</vqbroker:pModuleName>"
       "<vqbroker:pSearchUp>true</vqbroker:pSearchUp><vqbroker:pSearchDown>false"
       "</vqbroker:pSearchDown><vqbroker:pDontLookIntoBrokerName/>"
       "<vqbroker:pLoadLib>false</vqbroker:pLoadLib></vqbroker:exploreToGetModuleByName>"},
      {"getBrokerList",
       [](struct soap* soap, const char* url) {
         // An operation without parameters is written as an opening and a closing tag, not as a
         // self-closing one.
         std::vector<vq__VQModuleInfo> brokers;
         return soap_call_vqbroker__getBrokerList(soap, url, "", brokers);
       },
       "<vqbroker:getBrokerList></vqbroker:getBrokerList>"},
      {"unregisterModuleReference",
       [](struct soap* soap, const char* url) {
         // The ampersand must be escaped to keep the XML well formed; the space stays as it is.
         return soap_call_vqbroker__unregisterModuleReference(soap, url, "", "a b&c");
       },
       "<vqbroker:unregisterModuleReference><vqbroker:moduleName>a b&amp;c</vqbroker:moduleName>"
       "</vqbroker:unregisterModuleReference>"},
  };
  for (const auto& c : cases) {
    const std::string request = requestOf(c.call);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(request.rfind("POST / HTTP/1.1\r\n", 0), 0u) << c.what << ": " << request;
    EXPECT_NE(request.find("\r\nSOAPAction: \"\"\r\n"), std::string::npos)
        << c.what << ": " << request;
    // Compared whole, so a header element or an extra declaration in the envelope would also fail.
    EXPECT_EQ(test::answerBody(request), test::kEnvelopeStart + std::string("<SOAP-ENV:Body>") +
                                             c.body + "</SOAP-ENV:Body>" + test::kEnvelopeEnd)
        << c.what << ": no header, the prefixes in table order, the fields untyped";
  }
}

}  // namespace
}  // namespace VQ
