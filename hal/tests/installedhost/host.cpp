// A simulator's smallest use of the installed library: a model with one joint,
// the interface on it, the joint's position sent and its command fetched; then
// one camera call, which starts the library's own broker, and the broker page's
// stylesheet asked of that broker, which must serve the installed file.
//
// Usage: installed_host <installed stylesheet>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include <vqrobotmodel/devices.hxx>
#include <vqrobotmodel/model.hxx>
#include <vqzebsim/halinterface.hxx>

namespace {

// A port of this process alone, bound but never listening: the segment's name
// is ours, and a camera call to it is refused at once.
class ClosedPort {
 public:
  ClosedPort() : socket(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port = ntohs(address.sin_port);
  }
  ~ClosedPort() {
    if (socket >= 0) ::close(socket);
  }
  int port = 0;

 private:
  int socket;
};

// The socket inodes this process holds.
std::set<std::string> ownSockets() {
  std::set<std::string> inodes;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return inodes;
  while (const dirent* entry = ::readdir(folder)) {
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
    const std::string text(target, size > 0 ? static_cast<std::size_t>(size) : 0);
    if (text.compare(0, 8, "socket:[") == 0) inodes.insert(text.substr(8, text.size() - 9));
  }
  ::closedir(folder);
  return inodes;
}

// The port this process listens on (its broker's), or 0.
int listeningPort() {
  const std::set<std::string> mine = ownSockets();
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the head
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state == "0A" && mine.count(inode)) {
      return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    }
  }
  return 0;
}

// The whole answer to a GET of `path` on 127.0.0.1:`port`, read until the
// server closes, or "" when nothing answers within 10 seconds.
std::string httpGet(int port, const std::string& path) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) return std::string();
  timeval patience{10, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path +
                                " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char block[4096];
      ssize_t got;
      while ((got = ::recv(socket, block, sizeof block, 0)) > 0) answer.append(block, got);
    }
  }
  ::close(socket);
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: installed_host <installed stylesheet>" << std::endl;
    return 2;
  }
  std::ifstream installed(argv[1]);
  const std::string stylesheet{std::istreambuf_iterator<char>(installed),
                               std::istreambuf_iterator<char>()};
  const ClosedPort closed;
  if (stylesheet.empty() || closed.port == 0) {
    std::cerr << "no stylesheet at " << argv[1] << " or no port" << std::endl;
    return 2;
  }

  Sim::Model model("<ModulePreference><Preference memoryName=\"Device\"/></ModulePreference>");
  const auto& sensor = model.add<Sim::AngleSensor>("HeadYaw");
  const auto& actuator = model.add<Sim::AngleActuator>("HeadYaw");
  Sim::HALInterface hal(&model, closed.port);
  const bool sent = hal.sendAngleSensorValue(&sensor, 0.5f);
  const float command = hal.fetchAngleActuatorValue(&actuator);  // nothing wrote it: NaN
  std::cout << "sent " << sent << ", command " << (std::isnan(command) ? "unset" : "set")
            << std::endl;

  // Nothing answers on the port: the call answers 0, its broker stays.
  const int size = hal.cameraBufferSize();
  const int brokerPort = listeningPort();
  const std::string page = httpGet(brokerPort, "/xsl/broker.xsl");
  const bool served = page.find(stylesheet) != std::string::npos;
  std::cout << "camera " << size << ", stylesheet " << (served ? "served" : "missing") << std::endl;
  if (!served) {
    std::cerr << "the broker on port " << brokerPort << " answered:\n" << page << std::endl;
  }
  return sent && std::isnan(command) && size == 0 && served ? 0 : 1;
}
