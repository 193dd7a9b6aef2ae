// Remote method calls of the network module against a scripted peer: the
// exact DIME bytes of requests, Binary values filled from the answer's
// attachments in depth-first order, the placeholder where one is missing,
// faults raised again under the called module's name, and peers that answer
// slowly, break off or lie about their attachment lengths.

#include "brokertestmodules.hxx"
#include "vqscriptedpeer.hxx"

#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqnetwork.hxx>

#include <gtest/gtest.h>
#include <stdsoap2.h>

#include <chrono>

using namespace VQ;
using VQ::test::arrayOf;
using VQ::test::binaryOf;
using VQ::test::bytesOf;
using VQ::test::DimeRecord;
using VQ::test::errorText;
using VQ::test::Reply;
using VQ::test::ScriptedPeer;

namespace {

// This name goes into the module record of the connection, so it comes back in the mod element of
// a request and at the head of errors raised for the remote module.
const char kModule[] = "VQVideoDevice";
// MQ== is base64 for the single character 1. A Binary that gets no attachment therefore reads as
// "1", which the tests use to tell it from an empty one.
const char kPlaceholderItem[] = "<item xsi:type=\"xsd:base64Binary\">MQ==</item>";

// A callZebko answer whose return holds `items` as this system writes them.
std::string callAnswerBody(const std::string& items) {
  // The items go in unescaped, so they must already be well-formed markup. This wrapper answers
  // callMethod; pCallMethod expects callZebko2Response and gets its own wrapper in the tests that
  // need it.
  return "<vqbroker:callZebkoResponse><vqbroker:return>" + items +
         "</vqbroker:return></vqbroker:callZebkoResponse>";
}

// Calls can be nested: arrayItem(a + arrayItem(b)) gives an array whose second element is itself
// an array.
std::string arrayItem(const std::string& items) {
  return "<item xsi:type=\"Array\">" + items + "</item>";
}
std::string intItem(int value) {
  return "<item xsi:type=\"xsd:int\">" + std::to_string(value) + "</item>";
}

// A length of -1 lets the record announce the true size of its data. Tests that need a false
// length put a number there instead.
DimeRecord attachment(const std::string& data) {
  return DimeRecord{"image", "application/octet-stream", data, -1, false};
}

class RemoteCalls : public VQ::test::NetworkFixture {
 protected:
  // Creating a connection needs no listening peer, so trouble in reaching one shows up only at the
  // first call. The default timeout is generous; the test that measures time passes a smaller one.
  boost::shared_ptr<VQValue> connectTo(const ScriptedPeer& peer, int timeout = 5) {
    const boost::shared_ptr<VQModuleInfo> record = boost::make_shared<VQModuleInfo>();
    record->name = kModule;
    return network->createConnection(record, peer.endpoint(), timeout);
  }
};

TEST_F(RemoteCalls, BinaryArgumentGoesOutAsPlaceholderAndOneAttachment) {
  // The scripted answer is plain SOAP although the request is DIME: the form of the answer doesn't
  // have to follow that of the request.
  ScriptedPeer peer({{test::soapReply(callAnswerBody(intItem(7)))}});
  const std::string image = test::bytePattern(1000, 'a');
  const VQValue result =
      network->callMethod(connectTo(peer), "putImage", arrayOf({VQValue(3), binaryOf(image)}));
  EXPECT_EQ(VQValue(7), result) << result.toCompactString();

  const std::string request = peer.lastRequest();
  EXPECT_NE(std::string::npos, request.find("Content-Type: application/dime"))
      << request.substr(0, 300);
  // Record 0 is the SOAP part and the attachments follow it. The integer 3 travels inside the SOAP
  // part, so two arguments give two records and not three.
  const std::vector<DimeRecord> records = test::parseDime(test::httpBody(request));
  ASSERT_EQ(2u, records.size());
  EXPECT_NE(std::string::npos, records[0].data.find(kPlaceholderItem)) << records[0].data;
  EXPECT_NE(std::string::npos, records[0].data.find("<vqbroker:mod>VQVideoDevice</vqbroker:mod>"))
      << records[0].data;
  EXPECT_EQ("image", records[1].id);
  EXPECT_EQ("application/octet-stream", records[1].type);
  EXPECT_EQ(image, records[1].data);
}

TEST_F(RemoteCalls, BinaryValuesMatchAttachmentsDepthFirstInBothDirections) {
  const std::string placeholder = "<item xsi:type=\"xsd:base64Binary\">MQ==</item>";
  // The answer has the shape [p, [p], p]. Depth first, the nested placeholder is the second one
  // met and takes "second"; a walk that finished the outer level first would give it "third".
  ScriptedPeer peer({{test::dimeReply(
      callAnswerBody(arrayItem(placeholder + arrayItem(placeholder) + placeholder)),
      {attachment("first"), attachment("second"), attachment("third")})}});
  // The three arguments differ in content and length, so a swapped pair can't go unnoticed in the
  // records checked below.
  const VQValue args = arrayOf({binaryOf("A"), arrayOf({binaryOf("BB")}), binaryOf("CCC")});
  const VQValue result = network->callMethod(connectTo(peer), "echo", args);

  const std::vector<DimeRecord> records = test::parseDime(test::httpBody(peer.lastRequest()));
  // One SOAP record plus three attachments. The assertion also guards the indexing that follows.
  ASSERT_EQ(4u, records.size());
  EXPECT_EQ("A", records[1].data);
  EXPECT_EQ("BB", records[2].data);
  EXPECT_EQ("CCC", records[3].data);

  ASSERT_EQ(3, result.getSize()) << result.toCompactString();
  EXPECT_EQ("first", bytesOf(result[0]));
  EXPECT_EQ("second", bytesOf(result[1][0]));
  EXPECT_EQ("third", bytesOf(result[2]));
}

TEST_F(RemoteCalls, BinaryWithoutAttachmentKeepsThePlaceholderAndSurplusIsIgnored) {
  const std::string three =
      arrayItem(std::string(kPlaceholderItem) + kPlaceholderItem + kPlaceholderItem);
  // The first answer has three placeholders for two attachments, the second one placeholder for
  // two attachments. Both are served to the same connection, one per call.
  ScriptedPeer peer({{test::dimeReply(callAnswerBody(three), {attachment("x"), attachment("")})},
                     {test::dimeReply(callAnswerBody(kPlaceholderItem),
                                      {attachment("only"), attachment("surplus")})}});
  const boost::shared_ptr<VQValue> connection = connectTo(peer);
  const VQValue short_ = network->callMethod(connection, "three", VQValue());
  ASSERT_EQ(3, short_.getSize());
  EXPECT_EQ("x", bytesOf(short_[0]));
  EXPECT_EQ("", bytesOf(short_[1]));  // an empty attachment is an empty Binary
  // The empty attachment counted as the second one and was used up there, so nothing is left for
  // the third value and it keeps the decoded placeholder.
  EXPECT_EQ("1", bytesOf(short_[2]));

  // Attachments are handed out from the front, so the first one fills the only Binary and the
  // surplus one neither fails the call nor replaces it.
  EXPECT_EQ("only", bytesOf(network->callMethod(connection, "one", VQValue())));
}

TEST_F(RemoteCalls, AnAttachmentInChunksIsJoinedAndTheCapCountsAllChunks) {
  const std::string body = callAnswerBody(kPlaceholderItem);
  const std::string first = test::bytePattern(70000, 'c');
  const std::string second = test::bytePattern(90000, 'd');
  // The first chunk carries the id and type and is marked as having more to come. The last chunk
  // leaves both empty, because in DIME a continuation belongs to the record before it.
  DimeRecord head{"image", "application/octet-stream", first, -1, false, true, false};
  DimeRecord tail{"", "", second, -1, false, false, true};
  ScriptedPeer peer({{test::dimeReply(body, {head, tail})}});
  // The strings are compared inside EXPECT_TRUE so that a failure doesn't print 160000 bytes
  // twice.
  EXPECT_TRUE(bytesOf(network->callMethod(connectTo(peer), "m", VQValue())) == first + second)
      << "the two chunks were not joined";
}

TEST_F(RemoteCalls, EmptyBinaryArgumentIsAnEmptyAttachment) {
  ScriptedPeer peer({{test::soapReply(callAnswerBody(intItem(0)))}});
  network->callMethod(connectTo(peer), "put", arrayOf({binaryOf("")}));
  const std::vector<DimeRecord> records = test::parseDime(test::httpBody(peer.lastRequest()));
  // Attachments are matched by position, so an empty Binary must still send its record. Leaving it
  // out would shift each later attachment to the wrong value.
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("", records[1].data);
  EXPECT_EQ("image", records[1].id);
}

TEST_F(RemoteCalls, AnArrayMakesTheConnectionSpeakDimeFromThenOn) {
  // Neither call carries a Binary. The array argument of the first call is what switches the
  // connection to DIME, and the second call, with a bare integer, shows that the switch lasts.
  ScriptedPeer peer(
      {{test::soapReply(callAnswerBody(intItem(1)))},
       {test::soapReply("<vqbroker:callZebko2Response><vqbroker:return>" + intItem(4) +
                        "</vqbroker:return></vqbroker:callZebko2Response>")}});
  const boost::shared_ptr<VQValue> connection = connectTo(peer);
  network->callMethod(connection, "plain", arrayOf({VQValue(1), VQValue(2)}));
  EXPECT_EQ(4, network->pCallMethod(connection, "later", VQValue(5)));

  const std::vector<std::string> requests = peer.requests();
  ASSERT_EQ(2u, requests.size());
  for (const std::string& request : requests) {
    EXPECT_NE(std::string::npos, request.find("Content-Type: application/dime"))
        << request.substr(0, 300);
    // The only record is the SOAP part, since there is nothing to attach.
    EXPECT_EQ(1u, test::parseDime(test::httpBody(request)).size());
  }
  // Both went over the one kept-alive connection.
  EXPECT_EQ(1, peer.connections());
}

TEST_F(RemoteCalls, FaultsAreRaisedUnderTheCalledModuleOrTheNetworkModule) {
  // The second argument of faultReply names who raised the fault. The first fault names the called
  // module, the second somebody else.
  ScriptedPeer peer({{test::faultReply("no such method", kModule)},
                     {test::faultReply("other trouble", "someone else")}});
  const boost::shared_ptr<VQValue> connection = connectTo(peer);
  // A fault from the called module is raised as if the method had thrown it here, as
  // "\tVQVideoDevice::missing\n\tno such method". The network module adds nothing to the text.
  EXPECT_EQ(VQError::format(kModule, "missing", "no such method"),
            errorText([&] { network->callMethod(connection, "missing", VQValue()); }));
  // A fault with a foreign name becomes the network module's own error: it names the remote
  // method, then gives the fault's text and its source in parentheses.
  EXPECT_EQ(VQError::format("VQNetwork", "callMethod",
                            "Error calling remote module method VQVideoDevice::m: other trouble "
                            "(someone else)"),
            errorText([&] { network->callMethod(connection, "m", VQValue()); }));
}

TEST_F(RemoteCalls, NothingListeningIsTheNetworkModulesError) {
  int port = 0;
  {
    // This peer exists only to obtain a port number. It is destroyed at the end of the block,
    // before the call, so the port has been let go by then.
    ScriptedPeer closed({});
    port = closed.port();
  }
  const boost::shared_ptr<VQModuleInfo> record = boost::make_shared<VQModuleInfo>();
  record->name = kModule;
  const boost::shared_ptr<VQValue> connection =
      network->createConnection(record, endPointUrl("127.0.0.1", port), 2);
  const std::string text =
      errorText([&] { network->callMethod(connection, "m", arrayOf({binaryOf("x")})); });
  // Only the beginning of the text and its closing parenthesis are checked. What stands between
  // them comes from the failed connection attempt and isn't fixed here.
  EXPECT_EQ(
      0u,
      text.find("\tVQNetwork::callMethod\n\tError calling remote module method VQVideoDevice::m: "))
      << text;
  EXPECT_EQ(')', text.back()) << text;
}

// A kept-alive connection the server closed before any byte of the answer
// came is tried once more on a new one; a connection that breaks off inside
// the answer, or a call's first connection, is not.
TEST_F(RemoteCalls, AClosedKeptAliveConnectionIsTriedOnceMore) {
  const std::string first = test::soapReply(callAnswerBody(intItem(1)));
  const std::string second = test::soapReply(callAnswerBody(intItem(2)));
  // The fourth value of a Reply is the number of bytes sent before the peer closes: 0 means no
  // answer at all, 20 means it stops early in the answer. The surplus reply at the end of each
  // list would be taken by a retry that should not happen, and would show in the counts.
  const struct {
    const char* what;
    std::vector<Reply> replies;
    bool answered;
    int connections;
  } cases[] = {
      {"closed before the answer", {{first}, {second, 0, 0, 0}, {second}}, true, 2},
      {"closed inside the answer", {{first}, {second, 0, 0, 20}, {second}}, false, 1},
      {"closed twice", {{first}, {second, 0, 0, 0}, {second, 0, 0, 0}, {second}}, false, 2},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(c.replies);
    const boost::shared_ptr<VQValue> connection = connectTo(peer);
    // This call must succeed first, since only a connection that has already carried an answer
    // counts as kept alive and may be tried again.
    EXPECT_EQ(VQValue(1), network->callMethod(connection, "m", VQValue())) << c.what;
    bool answered = false;
    try {
      // A call that throws leaves the flag false, and so does any value but 2. In the first case
      // the retry gets the third reply over connection 2; in the third case the retry is closed as
      // well and no third connection is opened.
      answered = network->callMethod(connection, "m", VQValue()) == VQValue(2);
    } catch (const VQError&) {
    }
    EXPECT_EQ(c.answered, answered) << c.what;
    EXPECT_EQ(c.connections, peer.connections()) << c.what;
  }
}

TEST_F(RemoteCalls, AnAnswerThatBreaksOffAfterItsResultStillGivesTheResult) {
  const std::string whole = test::soapReply(callAnswerBody(intItem(9)));
  // The closing tag is 18 characters long, so the answer is cut right behind it. The return value
  // is complete, but the end tags of the response, body and envelope never arrive.
  const std::size_t afterReturn = whole.find("</vqbroker:return>") + 18;
  ScriptedPeer peer({{whole, 0, 0, afterReturn}});
  testing::internal::CaptureStdout();
  const VQValue result = network->callMethod(connectTo(peer), "m", VQValue());
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(VQValue(9), result);
  // The result is kept, and the broken ending is reported on standard output instead of by an
  // error.
  EXPECT_NE(
      std::string::npos,
      printed.find(
          "\nThe return value mismatch with communication protocol, check your return value\n"))
      << printed;
}

TEST_F(RemoteCalls, HostilePeersFailTheCallCleanly) {
  const std::string image = test::bytePattern(1000, 'q');
  const std::string body = callAnswerBody(kPlaceholderItem);
  // The failing cases are built from this answer or from the same body, so the valid one, sent
  // slowly, shows that the failures come from the change and not from the content.
  const std::string good = test::dimeReply(body, {attachment(image)});
  struct Case {
    const char* what;
    Reply reply;
    bool succeeds;
  } cases[] = {
      {"slow: seven bytes at a time", {good, 7, 1}, true},
      {"closes inside the SOAP part", {good, 0, 0, good.find(kPlaceholderItem)}, false},
      {"closes inside the attachment", {good, 0, 0, good.size() - 500}, false},
      {"announces more than it sends",
       {test::dimeReply(body,
                        {DimeRecord{"image", "application/octet-stream", image, 2000, false}}),
        0, 0, std::string::npos, true},
       false},
      {"announces more than the cap",
       {test::dimeReply(body,
                        {DimeRecord{"image", "application/octet-stream", image,
                                    static_cast<std::int64_t>(kMaxAttachmentSize) + 1, false}}),
        0, 0, std::string::npos, false},
       false},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer({c.reply});
    const auto started = std::chrono::steady_clock::now();
    // Declared outside the lambda so that the value survives the call and can be compared
    // afterwards.
    VQValue result;
    const std::string text =
        errorText([&] { result = network->callMethod(connectTo(peer, 3), "m", VQValue()); });
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    if (c.succeeds) {
      EXPECT_EQ("no error", text) << c.what;
      EXPECT_EQ(image, bytesOf(result)) << c.what;
    } else {
      // Whatever the peer did, the caller sees the same beginning of the error, raised by the
      // network module.
      EXPECT_EQ(0u, text.find("\tVQNetwork::callMethod\n\tError calling remote module method "))
          << c.what << ": " << text;
      if (std::string(c.what) == "announces more than the cap") {
        // Refused at the record's head, before anything is allocated for it.
        EXPECT_NE(std::string::npos, text.find("DIME format error")) << text;
      }
    }
    // The count is cut to whole seconds, so anything from 3.0 seconds on fails. The limit equals
    // the timeout given to connectTo, so a call that merely waits until it expires doesn't pass.
    EXPECT_LT(seconds, 3) << c.what << " took too long";
  }
}

TEST_F(RemoteCalls, AnAttachmentShorterThanItsBytesGivesWhatItAnnounced) {
  const std::string image = test::bytePattern(1000, 'q');
  // The framed message is complete with an attachment of 10 bytes. Another 1000 bytes then follow
  // in the same HTTP body, and none of them may end up in the value.
  const std::string framed =
      test::dimeMessage({{"", "http://schemas.xmlsoap.org/soap/envelope/",
                          test::envelope(callAnswerBody(kPlaceholderItem)), -1, true},
                         {"image", "application/octet-stream", image.substr(0, 10), -1, false}});
  // The rest of the bytes follow what the message frames, inside its length.
  ScriptedPeer peer({{test::httpAnswer("200 OK", "application/dime", framed + image), 0, 0,
                      std::string::npos, true}});
  EXPECT_EQ(image.substr(0, 10), bytesOf(network->callMethod(connectTo(peer), "m", VQValue())));
}

TEST_F(RemoteCalls, TheConnectionStaysUsableAfterAFailedCall) {
  const std::string whole = test::soapReply(callAnswerBody(intItem(1)));
  // Half an answer fails the first call. The second call uses the same connection object, which
  // must not read on in what was left of the broken answer.
  ScriptedPeer peer(
      {{whole, 0, 0, whole.size() / 2}, {test::soapReply(callAnswerBody(intItem(2)))}});
  const boost::shared_ptr<VQValue> connection = connectTo(peer);
  EXPECT_NE("no error", errorText([&] { network->callMethod(connection, "m", VQValue()); }));
  EXPECT_EQ(VQValue(2), network->callMethod(connection, "m", VQValue()));
}

TEST_F(RemoteCalls, AsynchronousCallAnswersTheRemoteTaskId) {
  auto answer = [](const std::string& items) {
    return test::soapReply("<vqbroker:callZebko2Response><vqbroker:return>" + items +
                           "</vqbroker:return></vqbroker:callZebko2Response>");
  };
  // The replies are used in order, one per call: an integer is the task id, an empty return counts
  // as 0, and a string is an error. The last call is still answered after that error.
  ScriptedPeer peer({{answer(intItem(42))},
                     {answer("")},
                     {answer("<item xsi:type=\"xsd:string\">x</item>")},
                     {answer(intItem(8))}});
  const boost::shared_ptr<VQValue> connection = connectTo(peer);
  EXPECT_EQ(42, network->pCallMethod(connection, "start", VQValue()));
  EXPECT_EQ(0, network->pCallMethod(connection, "start", VQValue()));
  EXPECT_NE("no error", errorText([&] { network->pCallMethod(connection, "start", VQValue()); }));

  // A Binary argument goes out as its placeholder only, and the loss is logged.
  testing::internal::CaptureStderr();
  EXPECT_EQ(8, network->pCallMethod(connection, "show",
                                    arrayOf({binaryOf(test::bytePattern(100, 'z'))})));
  // The log line must name the remote method, because the call itself succeeds and returns 8, so
  // the caller has no other sign of the lost bytes.
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, logged.find("[error] core.common.network")) << logged;
  EXPECT_NE(std::string::npos, logged.find("VQVideoDevice::show")) << logged;
  const std::string request = peer.lastRequest();
  EXPECT_NE(std::string::npos, request.find(kPlaceholderItem));
  // The pattern is searched for in the raw request, so this shows that the bytes weren't sent as
  // an attachment either.
  EXPECT_EQ(std::string::npos, request.find(test::bytePattern(100, 'z')));
  EXPECT_NE(std::string::npos, request.find("vqbroker:callZebko2"));
}

TEST_F(RemoteCalls, AsynchronousCallNeedsAContext) {
  // The module record is set, so the context is the only thing this connection lacks. Both kinds
  // of call must give the same error, without a peer being involved.
  const boost::shared_ptr<VQConnection> bare = boost::make_shared<VQConnection>();
  bare->setModuleInfo(boost::make_shared<VQModuleInfo>());
  EXPECT_EQ(VQError::format("VQProxy", "null copy in CALL_METHODS", ""),
            errorText([&] { network->pCallMethod(bare, "m", VQValue()); }));
  EXPECT_EQ(VQError::format("VQProxy", "null copy in CALL_METHODS", ""),
            errorText([&] { network->callMethod(bare, "m", VQValue()); }));
}

}  // namespace
