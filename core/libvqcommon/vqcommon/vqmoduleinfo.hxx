#pragma once
// The address record of a module or broker: what brokers, proxies and the SOAP
// layer exchange to say where a module lives.

#include <string>

namespace VQ {

struct VQModuleInfo {
  std::string name;
  int architecture = 0;  // 1 for every record this system builds
  std::string ip;
  int port = 0;
  int processId = 0;
  bool isABroker = false;
  bool keepAlive = false;  // a broker's keep-alive flag; false for a module
};

}  // namespace VQ
