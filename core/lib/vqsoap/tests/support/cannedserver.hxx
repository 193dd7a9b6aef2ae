#pragma once
// A one-shot HTTP peer on 127.0.0.1: reads one request and answers it with
// fixed bytes, so a client test can meet answers this system never writes and
// see the bytes of its request.

#include <string>
#include <thread>

namespace VQ {
namespace test {

class CannedServer {
 public:
  explicit CannedServer(std::string answer);
  ~CannedServer();
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  std::string endpoint() const;
  // The request as it arrived; waits until the answer has gone out.
  std::string request();

 private:
  void answerOnce();

  std::string cannedAnswer;
  std::string received;
  int listenFd = -1;
  int port = 0;
  std::thread thread;
};

// An HTTP answer with `status` ("200 OK") whose body is a SOAP envelope
// holding `bodyContent`.
std::string soapAnswer(const std::string& status, const std::string& bodyContent);

}  // namespace test
}  // namespace VQ
