// The server under load, in a process of its own so that its memory can be
// measured: 100 clients sending 1 MB requests at once while 20 slow clients
// trickle a byte every 100 ms. Every good client must get its answer, the slow
// ones are cut at their arrival limit, and the heap the server holds stays
// within its request budget plus what its connections cost by themselves.

#include <gtest/gtest.h>

#include "vqsanitizers.hxx"
#if defined(VQ_TEST_UNDER_ASAN) || defined(VQ_TEST_UNDER_TSAN)
#define VQ_TEST_SANITIZER_HEAP 1
// The sanitizer runtime's own count; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testserver.hxx"

namespace VQ {
namespace {

using test::HttpTestClient;

constexpr std::size_t kBudget = std::size_t(64) << 20;
constexpr int kArrivalMs = 2000;
constexpr int kGoodClients = 100;
constexpr int kSlowClients = 20;
constexpr std::size_t kRequestText = 1 << 20;
// Contexts and buffers of 120 connections, beside the budget.
constexpr long kConnectionsCostKb = 32 * 1024;

// The heap the server holds in use, whatever its allocator keeps mapped for
// later: each thread's arena keeps the pages it freed. Under Address- and
// ThreadSanitizer their own allocator serves every block and the C
// library's figures stay 0.
long heldKb() {
#ifdef VQ_TEST_SANITIZER_HEAP
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
#endif
}

// Samples the heap held in use until stopped, keeping the peak.
class PeakSampler {
 public:
  PeakSampler() : baseline(heldKb()), thread([this] { run(); }) {}
  long stop() {
    stopping = true;
    thread.join();
    return peak - baseline;
  }

 private:
  void run() {
    while (!stopping) {
      peak = std::max(peak, heldKb());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  long baseline;
  long peak = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

// A child process serving until its parent writes to `stop`; it reports its
// port, then its peak memory growth in kB.
class ServerProcess {
 public:
  ServerProcess() {
    if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) throw std::runtime_error("pipe");
    child = ::fork();
    if (child == 0) serveInChild();
    ::close(toParent[1]);
    ::close(toChild[0]);
    port = readNumber();
  }
  ~ServerProcess() {
    ::close(toChild[1]);
    ::close(toParent[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
  }

  int port = 0;
  long growthKb() {
    const char stop = 's';
    if (::write(toChild[1], &stop, 1) != 1) return -1;
    return readNumber();
  }

 private:
  [[noreturn]] void serveInChild() {
    ::close(toParent[0]);
    ::close(toChild[1]);
    setServingLimits({kBudget, kArrivalMs});
    long growth = -1;
    {
      test::TestServer server;
      PeakSampler sampler;
      writeNumber(server.port());
      char byte;
      (void)::read(toChild[0], &byte, 1);
      growth = sampler.stop();
      writeNumber(growth);
    }
    ::_exit(0);
  }
  void writeNumber(long number) {
    const std::string text = std::to_string(number) + "\n";
    if (::write(toParent[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      ::_exit(1);
  }
  long readNumber() {
    std::string text;
    char c;
    while (::read(toParent[0], &c, 1) == 1 && c != '\n') text += c;
    return text.empty() ? -1 : std::stol(text);
  }

  int toParent[2] = {-1, -1};
  int toChild[2] = {-1, -1};
  pid_t child = -1;
};

TEST(ServingLoad, GoodClientsAreAnsweredBesideSlowOnesWithinTheBudget) {
  ServerProcess server;
  ASSERT_GT(server.port, 0);
  const int port = server.port;
  std::atomic<int> slowCut{0};
  std::vector<std::thread> slow;
  for (int i = 0; i < kSlowClients; ++i) {
    slow.emplace_back([&] {
      HttpTestClient client(port);
      const std::string request = test::soapRequest(port, "<vqbroker:version/>");
      // Bounded by the clock too, should the server never cut them.
      const auto giveUp =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * kArrivalMs);
      for (std::size_t at = 0; at < request.size() && std::chrono::steady_clock::now() < giveUp;
           ++at) {
        try {
          client.send(request.substr(at, 1));
        } catch (const std::exception&) {
          break;
        }
        if (client.waitReadable(100)) break;
      }
      if (client.readAnswer(1000).find("did not arrive whole") != std::string::npos) ++slowCut;
    });
  }
  const std::string text(kRequestText, 'L');
  const std::string item = "<item xsi:type=\"xsd:string\">" + text + "</item>";
  std::atomic<int> answered{0};
  std::mutex otherMutex;
  std::string other;  // the last answer that was not the echo
  std::vector<std::thread> good;
  for (int i = 0; i < kGoodClients; ++i) {
    good.emplace_back([&] {
      // A client told that the server is busy tries again, as it was told
      // to, and so does one cut at the arrival limit on a loaded machine
      // (its sending may then fail); how many turns that takes depends on
      // the machine's load.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < giveUp) {
        try {
          HttpTestClient client(port);
          client.send(
              test::soapRequest(port, "<vqbroker:callZebko><mod>m</mod><meth>echo</meth><p>" +
                                          item + "</p></vqbroker:callZebko>"));
          const std::string answer = client.readAnswer(30000);
          if (answer.find(item) != std::string::npos) {
            ++answered;
            return;
          }
          const std::lock_guard<std::mutex> guard(otherMutex);
          other = answer.substr(0, 600);
        } catch (const std::exception& error) {
          // A refused client may see its sending cut: it tries again too.
          const std::lock_guard<std::mutex> guard(otherMutex);
          other = error.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  for (std::thread& t : good) t.join();
  for (std::thread& t : slow) t.join();
  const long growthKb = server.growthKb();
  EXPECT_EQ(answered, kGoodClients) << other;
  EXPECT_EQ(slowCut, kSlowClients) << "slow clients must be cut at the arrival limit";
  EXPECT_GT(growthKb, 0);
  EXPECT_LE(growthKb, static_cast<long>(kBudget / 1024) + kConnectionsCostKb)
      << "peak heap held by the server in kB";
  std::printf("server peak heap held: %ld kB (budget %zu kB)\n", growthKb, kBudget / 1024);
}

}  // namespace
}  // namespace VQ
