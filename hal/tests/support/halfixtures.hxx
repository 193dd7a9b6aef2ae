#pragma once
// What the tests of the simulated hardware interface share: ports that no
// other test process uses (so segment names never collide under ctest -j), a
// configuration text the check accepts, and a look into a segment by name.

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include <boost/interprocess/managed_shared_memory.hpp>

#include "sharedvalues.hxx"

namespace VQ {
namespace test {

inline const char kValidConfig[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<ModulePreference xmlns=\"\" schemaLocation=\"\" name=\"Device\">\n"
    "  <Preference name=\"SubDeviceList\" memoryName=\"Device/SubDeviceList\" description=\"\" />\n"
    "</ModulePreference>\n";

// Unique among the processes alive on this machine: derived from the pid.
inline int uniquePort() {
  static std::atomic<int> next{0};
  return 1000000 + static_cast<int>(::getpid()) * 64 + next++ % 64;
}

inline std::string segmentName(int port) { return "hal-sim" + std::to_string(port); }

inline bool segmentExists(const std::string& name) {
  try {
    boost::interprocess::shared_memory_object object(boost::interprocess::open_only, name.c_str(),
                                                     boost::interprocess::read_only);
    return true;
  } catch (const boost::interprocess::interprocess_exception&) {
    return false;
  }
}

// A second mapping of the host's table, as the device layer would see it.
struct TableView {
  explicit TableView(int port)
      : segment(boost::interprocess::open_only, segmentName(port).c_str()),
        table(segment.find<zt::ipc::SharedValues>("shared-values").first) {}
  boost::interprocess::managed_shared_memory segment;
  zt::ipc::SharedValues* table;
};

}  // namespace test
}  // namespace VQ
