// Client contexts of the broker protocol against peers on real sockets of
// 127.0.0.1: a connect that meets its own end is no connection, and a call
// deadline bounds a whole exchange with a peer that trickles its answer or
// takes nothing, however many waits the exchange is made of.

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <vqcommon/vqconnection.hxx>
#include <vqsoap/vqsoap.hxx>
#include <vqvalue/vqvalue.hxx>

#include <rawtcp.hxx>

namespace {

using Clock = std::chrono::steady_clock;

struct ContextDeleter {
  void operator()(struct soap* soap) const {
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
  }
};
using Context = std::unique_ptr<struct soap, ContextDeleter>;

std::string url(int port) { return "http://127.0.0.1:" + std::to_string(port); }

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string faultOf(struct soap* soap) {
  soap_set_fault(soap);
  const char* text = soap_fault_string(soap);
  const char* detail = soap_fault_detail(soap);
  return std::string(text ? text : "") + " / " + (detail ? detail : "");
}

// A port of 127.0.0.1 that nothing held a moment ago.
int freePort() {
  int port = 0;
  const int fd = VQ::test::listenOnLoopback(1, port);
  ::close(fd);
  return port;
}

bool canBind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// The kernel picks a local port of its own range and can pick the one it
// connects to; binding the client to that port makes it happen every time.
TEST(ClientConnection, AConnectionToItselfIsClosedAndFails) {
  const int port = freePort();
  Context soap(VQ::newClientContext(true, std::chrono::seconds(2)));
  soap->client_addr = "127.0.0.1";
  soap->client_port = port;
  VQ::vqbroker__getModuleByNameResponse answer;
  const int status = VQ::soap_call_vqbroker__getModuleByName(soap.get(), url(port).c_str(), "",
                                                             "VQVideoDevice", answer);
  EXPECT_NE(status, SOAP_OK);
  EXPECT_NE(faultOf(soap.get()).find("the connection met its own end"), std::string::npos)
      << faultOf(soap.get());
  EXPECT_FALSE(soap_valid_socket(soap->socket));
  // The peer can take its port.
  EXPECT_TRUE(canBind(port));
}

// A peer on a thread of the test, on its own listening socket.
class Peer {
 public:
  enum class Kind { Trickles, TakesNothing };

  explicit Peer(Kind kind) : listener(VQ::test::listenOnLoopback(4, peerPort)) {
    worker = std::thread([this, kind] { serve(kind); });
  }
  ~Peer() {
    done = true;
    worker.join();
    ::close(listener);
  }
  int port() const { return peerPort; }

 private:
  bool waitReadable(int fd, int ms) {
    pollfd waiting{fd, POLLIN, 0};
    return ::poll(&waiting, 1, ms) > 0;
  }

  void serve(Kind kind) {
    if (!waitReadable(listener, 5000)) return;
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    const auto until = Clock::now() + std::chrono::seconds(8);
    if (kind == Kind::Trickles) {
      // The whole request, then one byte of an answer every 100 ms.
      char block[65536];
      while (!done && waitReadable(fd, 100) && ::recv(fd, block, sizeof block, MSG_DONTWAIT) > 0) {
      }
      const char answer[] = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
      for (std::size_t i = 0; !done && Clock::now() < until; i = (i + 1) % (sizeof answer - 1)) {
        if (::send(fd, answer + i, 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } else {
      while (!done && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
  }

  int peerPort = 0;
  int listener;
  std::atomic<bool> done{false};
  std::thread worker;
};

struct DeadlineCase {
  Peer::Kind kind;
  int argumentBytes;
  const char* name;
};

class CallDeadline : public testing::TestWithParam<DeadlineCase> {};

// The context's own time-out (10 s for each wait) is never reached by either
// peer: only the deadline ends the call.
TEST_P(CallDeadline, EndsTheWholeCall) {
  const DeadlineCase c = GetParam();
  Peer peer(c.kind);
  Context soap(VQ::newClientContext(true, std::chrono::seconds(10)));
  VQ::VQValue argument(std::string(static_cast<std::size_t>(c.argumentBytes), 'x'));
  VQ::vqbroker__callZebkoResponse answer;
  const auto start = Clock::now();
  int status = SOAP_OK;
  {
    const VQ::VQCallDeadline bound(start + std::chrono::milliseconds(1500));
    status = VQ::soap_call_vqbroker__callZebko(soap.get(), url(peer.port()).c_str(), "", "M", "m",
                                               argument, answer);
  }
  const double took = secondsSince(start);
  EXPECT_NE(status, SOAP_OK);
  EXPECT_GT(took, 1.4) << c.name;
  // Either peer would hold the call 8 s or more without the deadline; writing
  // the large argument costs time of its own on a loaded machine.
  EXPECT_LT(took, 5.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Peers, CallDeadline,
                         testing::Values(DeadlineCase{Peer::Kind::Trickles, 16, "trickles"},
                                         DeadlineCase{Peer::Kind::TakesNothing, 16 << 20,
                                                      "takes nothing"}),
                         [](const testing::TestParamInfo<DeadlineCase>& param) {
                           return param.param.kind == Peer::Kind::Trickles ? "Trickles"
                                                                           : "TakesNothing";
                         });

TEST(CallDeadlineScope, AnInnerOneNeverExtendsTheOuter) {
  EXPECT_EQ(VQ::VQCallDeadline::current(), Clock::time_point::max());
  const auto soon = Clock::now() + std::chrono::seconds(1);
  {
    const VQ::VQCallDeadline outer(soon);
    {
      const VQ::VQCallDeadline inner(soon + std::chrono::hours(1));
      EXPECT_EQ(VQ::VQCallDeadline::current(), soon);
    }
    EXPECT_EQ(VQ::VQCallDeadline::current(), soon);
  }
  EXPECT_EQ(VQ::VQCallDeadline::current(), Clock::time_point::max());
}

}  // namespace
