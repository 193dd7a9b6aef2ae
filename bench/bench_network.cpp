// Remote calls over 127.0.0.1 next to what the same bytes cost without the
// middleware, in one program and run, so the overheads show as ratios:
// - a small typed call (call<int,int>) and a 921,600-byte Binary round trip
//   (the camera image size) through a proxy whose calls go through the
//   network module and the broker's own server;
// - a raw TCP ping-pong of the same sizes (the floor);
// - a plain echo written directly on the SOAP runtime, as a user of the
//   runtime without this middleware would: one int, and one DIME attachment;
// - 100,000 calls through the remote-call queue with the drain's throughput.

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqmodule.hxx>
#include <vqcommon/vqnetwork.hxx>
#include <vqcommon/vqproxy.hxx>
#include <vqsoap/vqsoap.hxx>

#include <rawtcp.hxx>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::size_t kSmallBytes = 64;
const std::size_t kImageBytes = 921600;
const int kQueuedCalls = 100000;
const int kQueueBatch = 20;  // what the queue holds without dropping

class BenchModule : public VQ::VQModule {
 public:
  explicit BenchModule(boost::shared_ptr<VQ::VQBroker> broker) : VQModule(broker, "BenchModule") {
    declareMethod("twice", "VQModule", "Doubles an int.");
    bindMember(this, &BenchModule::twice);
    declareMethod("echo", "VQModule", "Answers its argument.");
    bindMember(this, &BenchModule::echo);
    declareMethod("tick", "VQModule", "Counts one call.");
    bindMember(this, &BenchModule::tick);
  }
  int twice(const int& a) { return 2 * a; }
  VQ::VQValue echo(const VQ::VQValue& value) { return value; }
  void tick(const int&) { ++ticks; }
  std::atomic<int> ticks{0};
};

// One networked broker for the whole program, hosting the bench module.
struct Broker {
  Broker() {
    broker = VQ::VQBroker::createBroker("benchNetwork", "127.0.0.1", 0, "", 0,
                                        VQ::VQBroker::kKeepAlive, "", true);
    module = boost::make_shared<BenchModule>(broker);
    module->registerWithBroker();
  }
  ~Broker() { broker->shutdown(); }
  boost::shared_ptr<VQ::VQBroker> broker;
  boost::shared_ptr<BenchModule> module;
};

Broker& shared() {
  static Broker instance;
  return instance;
}

VQ::VQValue image() {
  std::vector<unsigned char> bytes(kImageBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  VQ::VQValue value;
  value.setBinary(bytes.data(), static_cast<int>(bytes.size()));
  return value;
}

// ---- the middleware --------------------------------------------------------

void BM_RemoteCallSmall(benchmark::State& state) {
  // Option 4: found through the broker-wide search and called over the
  // network although the module is registered in the proxy's broker.
  VQ::VQProxy proxy(shared().broker, "BenchModule", VQ::VQProxy::kThroughNetwork);
  int i = 0;
  for (auto _ : state) {
    ++i;
    if (proxy.call<int, int>("twice", i) != 2 * i) state.SkipWithError("wrong answer");
  }
}
BENCHMARK(BM_RemoteCallSmall)->UseRealTime();

void BM_RemoteCallImage(benchmark::State& state) {
  VQ::VQProxy proxy(shared().broker, "BenchModule", VQ::VQProxy::kThroughNetwork);
  const VQ::VQValue sent = image();
  for (auto _ : state) {
    const VQ::VQValue back = proxy.call<VQ::VQValue, VQ::VQValue>("echo", sent);
    if (back.getSize() != static_cast<int>(kImageBytes)) state.SkipWithError("wrong answer");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kImageBytes);
}
BENCHMARK(BM_RemoteCallImage)->UseRealTime();

void BM_QueuedCalls(benchmark::State& state) {
  Broker& b = shared();
  const boost::shared_ptr<VQ::VQNetwork> network =
      boost::dynamic_pointer_cast<VQ::VQNetwork>(b.broker->getModuleByName("VQNetwork"));
  const boost::shared_ptr<VQ::VQModuleInfo> record = boost::make_shared<VQ::VQModuleInfo>();
  record->name = "BenchModule";
  const boost::shared_ptr<VQ::VQValue> connection =
      network->createConnection(record, VQ::endPointUrl("127.0.0.1", b.broker->getPort()), 10);
  VQ::VQValue args;
  args.arraySetSize(1);
  args[0] = VQ::VQValue(0);
  for (auto _ : state) {
    const int start = b.module->ticks.load();
    for (int sent = 0; sent < kQueuedCalls; sent += kQueueBatch) {
      for (int k = 0; k < kQueueBatch; ++k) network->pCallMethodNoID(connection, "tick", args);
      // The queue drops what it cannot hold: each batch waits for the drain.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (b.module->ticks.load() - start < sent + kQueueBatch &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
    }
    if (b.module->ticks.load() - start < kQueuedCalls) state.SkipWithError("calls were lost");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kQueuedCalls);
}
BENCHMARK(BM_QueuedCalls)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- raw TCP ---------------------------------------------------------------

int connectLoopback(int port) {
  const int fd = VQ::test::connectToLoopback(port);
  if (fd < 0) throw std::runtime_error("connect failed");
  VQ::test::noDelay(fd);
  return fd;
}

// Answers every message of `size` bytes with the same bytes.
class TcpEcho {
 public:
  explicit TcpEcho(std::size_t messageSize)
      : size(messageSize), listener(VQ::test::listenOnLoopback(1, port)) {
    server = std::thread([this] {
      const int fd = ::accept(listener, nullptr, nullptr);
      VQ::test::noDelay(fd);
      std::vector<char> buffer(this->size);
      while (VQ::test::receiveAll(fd, buffer.data(), buffer.size()) &&
             VQ::test::sendAll(fd, buffer.data(), buffer.size())) {
      }
      ::close(fd);
    });
  }
  ~TcpEcho() {
    server.join();
    ::close(listener);
  }
  int port = 0;

 private:
  std::size_t size;
  int listener;
  std::thread server;
};

void tcpPingPong(benchmark::State& state, std::size_t size) {
  TcpEcho echo(size);
  const int fd = connectLoopback(echo.port);
  std::vector<char> out(size, 'x');
  std::vector<char> in(size);
  for (auto _ : state) {
    if (!VQ::test::sendAll(fd, out.data(), size) || !VQ::test::receiveAll(fd, in.data(), size)) {
      state.SkipWithError("the echo broke off");
      break;
    }
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * size);
}

void BM_TcpPingPongSmall(benchmark::State& state) { tcpPingPong(state, kSmallBytes); }
BENCHMARK(BM_TcpPingPongSmall)->UseRealTime();
void BM_TcpPingPongImage(benchmark::State& state) { tcpPingPong(state, kImageBytes); }
BENCHMARK(BM_TcpPingPongImage)->UseRealTime();

// ---- a plain echo on the SOAP runtime ----------------------------------------

// The message both sides write: <echo><v>int</v></echo> in a SOAP envelope.
int writeEcho(struct soap* soap, const char* tag, int value) {
  if (soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
      soap_element_begin_out(soap, tag, 0, nullptr) ||
      soap_outint(soap, "v", -1, &value, nullptr, 0) || soap_element_end_out(soap, tag) ||
      soap_body_end_out(soap) || soap_envelope_end_out(soap)) {
    return soap->error;
  }
  return SOAP_OK;
}

int readEcho(struct soap* soap, const char* tag, int& value) {
  if (soap_begin_recv(soap) || soap_envelope_begin_in(soap) || soap_recv_header(soap) ||
      soap_body_begin_in(soap) || soap_element_begin_in(soap, tag, 0, nullptr) ||
      !soap_inint(soap, "v", &value, nullptr, 0) || soap_element_end_in(soap, tag) ||
      soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap)) {
    return soap->error ? soap->error : SOAP_ERR;
  }
  return SOAP_OK;
}

// Adds the attachment, counts the message, then writes it (after `open`).
template <class Open>
int sendEcho(struct soap* soap, const char* tag, int value, const char* data, std::size_t size,
             Open open) {
  soap->encodingStyle = nullptr;
  if (data) {
    soap_set_dime(soap);
    soap_set_dime_attachment(soap, data, size, "application/octet-stream", "image", 0, nullptr);
  }
  if (soap_begin_count(soap)) return soap->error;
  if ((soap->mode & SOAP_IO_LENGTH) && writeEcho(soap, tag, value)) return soap->error;
  if (soap_end_count(soap) || open() || writeEcho(soap, tag, value) || soap_end_send(soap)) {
    return soap->error;
  }
  return SOAP_OK;
}

// Serves echo requests on one kept-alive connection: the int and the first
// attachment go back as they came.
class SoapEcho {
 public:
  SoapEcho() : listener(soap_new1(SOAP_IO_KEEPALIVE)) {
    listener->bind_flags = SO_REUSEADDR;
    listener->socket_flags = MSG_NOSIGNAL;
    listener->max_keep_alive = 0;
    if (!soap_valid_socket(soap_bind(listener, "127.0.0.1", 0, 4))) {
      throw std::runtime_error("bind failed");
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(listener->master, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    server = std::thread([this] {
      if (!soap_valid_socket(soap_accept(listener))) return;
      struct soap* soap = soap_copy(listener);
      for (;;) {
        soap_begin(soap);
        int value = 0;
        if (readEcho(soap, "echo", value)) break;
        const char* data = nullptr;
        std::size_t size = 0;
        for (soap_multipart* part = soap->dime.list; part; part = part->next) {
          data = part->ptr;
          size = part->size;
          break;
        }
        if (sendEcho(soap, "echoResponse", value, data, size,
                     [soap] { return soap_response(soap, SOAP_OK); })) {
          break;
        }
        soap_destroy(soap);
        soap_end(soap);
      }
      soap_destroy(soap);
      soap_end(soap);
      soap_free(soap);
    });
  }
  ~SoapEcho() {
    server.join();
    soap_destroy(listener);
    soap_end(listener);
    soap_free(listener);
  }
  int port = 0;

 private:
  struct soap* listener;
  std::thread server;
};

void soapEcho(benchmark::State& state, std::size_t attachment) {
  SoapEcho echo;
  struct soap* soap = soap_new1(SOAP_IO_KEEPALIVE);
  soap->socket_flags = MSG_NOSIGNAL;
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(echo.port);
  std::vector<char> bytes(attachment, 'x');
  int i = 0;
  for (auto _ : state) {
    soap_begin(soap);
    const int sent = ++i;
    int answer = 0;
    if (sendEcho(soap, "echo", sent, attachment ? bytes.data() : nullptr, attachment,
                 [&] { return soap_connect(soap, endpoint.c_str(), ""); }) ||
        readEcho(soap, "echoResponse", answer) || answer != sent ||
        (attachment && (!soap->dime.list || soap->dime.list->size != attachment))) {
      state.SkipWithError("the echo failed");
      break;
    }
    soap_destroy(soap);
    soap_end(soap);
  }
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);  // closes the connection, which ends the server
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * attachment);
}

void BM_PlainSoapEchoSmall(benchmark::State& state) { soapEcho(state, 0); }
BENCHMARK(BM_PlainSoapEchoSmall)->UseRealTime();
void BM_PlainSoapEchoImage(benchmark::State& state) { soapEcho(state, kImageBytes); }
BENCHMARK(BM_PlainSoapEchoImage)->UseRealTime();

}  // namespace
