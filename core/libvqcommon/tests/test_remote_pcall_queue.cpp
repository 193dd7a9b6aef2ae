// The remote-call queue: its bound of 21 calls and the line of a dropped call,
// and its drain, which sends the queued calls one by one as remote
// asynchronous calls, logs a failed one and goes on, and ends with its broker.

#include "brokertestmodules.hxx"
#include "vqscriptedpeer.hxx"

#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqcommon/vqremotepcallqueue.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace VQ;
using VQ::test::Reply;
using VQ::test::ScriptedPeer;

namespace {

class RemotePCallQueue : public VQ::test::NetworkFixture {
 protected:
  boost::shared_ptr<VQValue> connectTo(const ScriptedPeer& peer) {
    const boost::shared_ptr<VQModuleInfo> record = boost::make_shared<VQModuleInfo>();
    record->name = "VQVideoDevice";
    return network->createConnection(record, peer.endpoint(), 5);
  }
};

TEST(RemotePCallQueueBound, TakesTwentyOneCallsAndDropsTheNextWithALine) {
  VQRemotePCallQueue queue;
  EXPECT_FALSE(queue.pop());
  for (int i = 0; i < 21; ++i)
    queue.push(boost::shared_ptr<VQValue>(), VQValue(i), "m" + std::to_string(i));
  EXPECT_EQ(21u, queue.size());
  testing::internal::CaptureStdout();
  queue.push(boost::shared_ptr<VQValue>(), VQValue(), "late");
  EXPECT_EQ("max remote connection reach late call ignored\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(21u, queue.size());
  // Oldest first.
  for (int i = 0; i < 21; ++i) {
    const boost::shared_ptr<VQRemotePCallElement> element = queue.pop();
    ASSERT_TRUE(element);
    EXPECT_EQ("m" + std::to_string(i), element->method);
    EXPECT_EQ(VQValue(i), element->params);
  }
  EXPECT_FALSE(queue.pop());
}

TEST_F(RemotePCallQueue, CallsWithoutIdAnswerZeroQueuedOrDropped) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < 22; ++i) {
    EXPECT_EQ(0, network->pCallMethodNoID(boost::shared_ptr<VQValue>(), "noted", VQValue(i)));
  }
  EXPECT_EQ("max remote connection reach noted call ignored\n",
            testing::internal::GetCapturedStdout());
}

TEST_F(RemotePCallQueue, TheDrainSendsEachCallLogsAFailureAndEndsWithItsBroker) {
  const std::string accepted = test::soapReply(
      "<vqbroker:callZebko2Response><vqbroker:return><item xsi:type=\"xsd:int\">2</item>"
      "</vqbroker:return></vqbroker:callZebko2Response>");
  ScriptedPeer peer({{test::faultReply("gone", "VQVideoDevice")}, {accepted}});
  const boost::shared_ptr<VQValue> connection = connectTo(peer);

  testing::internal::CaptureStderr();
  std::thread drain([&] { network->remotePCallManager(); });
  network->pCallMethodNoID(connection, "first", VQValue(1));
  network->pCallMethodNoID(connection, "second", VQValue(2));
  EXPECT_TRUE(VQ::test::eventually([&] { return peer.requests().size() == 2; }));
  // A second drain of the same module returns at once.
  network->remotePCallManager();

  broker->shutdown();
  drain.join();
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, logged.find("Error in remote pcall: \tVQVideoDevice::first\n\tgone"))
      << logged;
  EXPECT_NE(std::string::npos, logged.find("method: first")) << logged;
  const std::vector<std::string> requests = peer.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_NE(std::string::npos, requests[1].find("<vqbroker:meth>second</vqbroker:meth>"));
}

TEST_F(RemotePCallQueue, ACallQueuedJustBeforeTheDrainWaitsIsStillSent) {
  const std::string accepted = test::soapReply(
      "<vqbroker:callZebko2Response><vqbroker:return><item xsi:type=\"xsd:int\">2</item>"
      "</vqbroker:return></vqbroker:callZebko2Response>");
  std::vector<Reply> replies(50, Reply{accepted});
  ScriptedPeer peer(replies);
  const boost::shared_ptr<VQValue> connection = connectTo(peer);
  std::thread drain([&] { network->remotePCallManager(); });
  // Each call is queued while the drain is somewhere between its test of the
  // queue and its wait; every one of them must reach the peer.
  for (int i = 0; i < 50; ++i) {
    network->pCallMethodNoID(connection, "tick", VQValue(i));
    ASSERT_TRUE(VQ::test::eventually([&] { return peer.requests().size() == std::size_t(i + 1); }))
        << "call " << i << " was not sent";
  }
  broker->shutdown();
  drain.join();
}

}  // namespace
