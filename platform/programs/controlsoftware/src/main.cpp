// Stand-in for the control software, as far as the host's shared-value table
// goes: a command line over its device layer for tests and examples.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devicetable.hxx"
#include "videoservice.hxx"

namespace {

const char kUsage[] =
    "usage: vq_control_software <command> <port> [arguments]\n"
    "  --help                           this text\n"
    "  dump <port>                      every record of the table, one per line\n"
    "  config <port>                    the device configuration text\n"
    "  get <port> <key>                 the value of one slot; a device name as dump\n"
    "                                   shows it before the first '/' will do when it\n"
    "                                   names one slot\n"
    "  set <port> <key> <value>         write one actuator slot (key or device name)\n"
    "  echo <port> [rounds] [interval]  copy each joint's position sensor to its actuator\n"
    "                                   (default 1000 rounds, 5 ms apart; ends on SIGTERM)\n"
    "  video <port> [options]           a broker on 127.0.0.1:<port> with the module\n"
    "                                   VQVideoDevice, until SIGTERM; then one summary line\n"
    "    --camera N                     getActiveCamera answers N (default 0)\n"
    "    --resolution N                 getParam(14) answers N (default 0: 160x120,\n"
    "                                   1: 320x240, 2: 640x480, other: no size, 0x0)\n"
    "    --cycle N                      after N images, the next resolution of 0, 1, 2\n"
    "    --refuse-sizes                 setSimCamInputSize always answers false\n"
    "    --hang METHOD                  METHOD answers only when the stand-in stops\n"
    "    SIGUSR1                        move to the next resolution of 0, 1, 2\n"
    "    --trace                        one line per call\n"
    "    --seconds N                    stop after N seconds (default 600)\n";

// Written by the signal handler and tested by echo between rounds. The handler does nothing else,
// since little more is allowed inside one.
std::atomic<bool> stopRequested{false};

extern "C" void requestStop(int) { stopRequested = true; }

// The port goes through a number, so "09559" and "9559" both give hal-sim9559. Text that does not
// start with a number makes std::stoi throw std::invalid_argument, which main answers with the
// usage text.
std::string segmentName(const std::string& port) {
  return "hal-sim" + std::to_string(std::stoi(port));
}

// Nine significant digits bring a float back unchanged when the text is parsed again. The longest
// results, such as -1.17549435e-38, fit well within the 32 bytes.
std::string text(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
  return buffer;
}

// Fields are separated by tabs and the first one tells the kind of line. isActuator prints as 0 or
// 1, and the key comes last on record lines, after the values, whose number varies in arrays.
int dump(const ControlSoftware::DeviceTable& table) {
  std::cout << "segment\t" << table.segmentSize() << '\n';
  for (const auto& r : table.singles())
    std::cout << "single\t" << r.index << '\t' << r.isActuator << '\t' << text(r.value) << '\t'
              << r.key << '\n';
  std::cout << "terminator\t" << table.terminatorIndex() << '\t'
            << (table.terminatorRecordIsZero() ? "zero" : "dirty") << '\n';
  for (const auto& r : table.arrays()) {
    std::cout << "array\t" << r.index << '\t' << r.isActuator << '\t' << r.count;
    for (float v : r.values) std::cout << '\t' << text(v);
    std::cout << '\t' << r.key << '\n';
  }
  return 0;
}

// Returns 0 whether the rounds ran out or a stop came early; the last line gives the rounds done.
// joints() is asked once, so the loop works on the pointers it gave at the start.
int echo(ControlSoftware::DeviceTable& table, long rounds, long intervalMs) {
  std::signal(SIGTERM, requestStop);
  std::signal(SIGINT, requestStop);
  const auto joints = table.joints();
  // An orphaned echo stops: its host is gone and nobody will end it.
  const pid_t parent = ::getppid();
  std::cout << "echo: ready, " << joints.size() << " joints" << std::endl;
  long done = 0;
  // The conditions are tested between rounds, so a stop waits for the current copy and sleep. A
  // signal during the third round's sleep still counts that round, and 3 is printed.
  for (; done < rounds && !stopRequested && ::getppid() == parent; ++done) {
    for (const auto& joint : joints)
      ControlSoftware::storeFloat(joint.actuator, ControlSoftware::loadFloat(joint.sensor));
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
  }
  std::cout << "echo: " << done << " rounds, " << joints.size() << " joints" << std::endl;
  return 0;
}

// The slot `name` stands for: the key itself, or the one key of the device
// `name` (the part of a key before its first '/') that `fits`. Otherwise
// says which keys there are, and gives "".
template <class Fits>
std::string keyFor(const ControlSoftware::DeviceTable& table, const std::string& name,
                   const char* slotKind, Fits fits) {
  // Keys of the wrong kind are left out before matching. With a sensor key "A/x" and an actuator
  // key "A/y", the name "A" gives "A/y" for set, while get finds two and lists them.
  std::vector<std::string> keys;
  for (const auto& r : table.singles())
    if (fits(r.isActuator)) keys.push_back(r.key);
  for (const auto& r : table.arrays())
    if (fits(r.isActuator)) keys.push_back(r.key);
  std::vector<std::string> ofDevice;
  for (const std::string& key : keys) {
    // A full key wins at once, even when device matches have already been collected.
    if (key == name) return key;
    // For "Arm/x" the three characters before '/' are compared with the whole name: "Arm" matches,
    // "Ar" does not. Without a '/', find gives npos and the whole key is compared.
    if (key.compare(0, key.find('/'), name) == 0) ofDevice.push_back(key);
  }
  if (ofDevice.size() == 1) return ofDevice.front();
  const std::vector<std::string>& listed = ofDevice.empty() ? keys : ofDevice;
  std::cerr << "vq_control_software: '" << name << "' "
            << (ofDevice.empty() ? "names no " : "names several ") << slotKind << "s; the keys of "
            << (ofDevice.empty() ? "the table's " : "that device's ") << slotKind << "s are:\n";
  for (const std::string& key : listed) std::cerr << "  " << key << '\n';
  return std::string();
}

int run(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (args.size() < 2) throw std::invalid_argument("missing command or port");
  const std::string& command = args[0];
  // Taken before the table is opened, because this command needs no host segment.
  if (command == "video")
    return ControlSoftware::serveVideoDevice(
        std::stoi(args[1]), std::vector<std::string>(args.begin() + 2, args.end()));
  // Opened before the command word is checked further, so a missing segment is reported with
  // status 1 even when the command is unknown.
  ControlSoftware::DeviceTable table(segmentName(args[1]));
  if (command == "dump" && args.size() == 2) return dump(table);
  if (command == "config" && args.size() == 2) {
    std::cout << table.configFile();
    return 0;
  }
  if (command == "get" && args.size() == 3) {
    float value = 0;
    const std::string key = keyFor(table, args[2], "slot", [](bool) { return true; });
    if (key.empty() || !table.read(key, value)) return 1;
    std::cout << text(value) << '\n';
    return 0;
  }
  if (command == "set" && args.size() == 4) {
    // Parsed before the slot is looked up: text that is no number ends in the usage message and
    // nothing is written.
    const float value = std::stof(args[3]);
    const std::string key =
        keyFor(table, args[2], "actuator slot", [](bool isActuator) { return isActuator; });
    return !key.empty() && table.writeActuator(key, value) ? 0 : 1;
  }
  if (command == "echo" && args.size() <= 4) {
    const long rounds = args.size() > 2 ? std::stol(args[2]) : 1000;
    const long interval = args.size() > 3 ? std::stol(args[3]) : 5;
    if (rounds < 0 || interval < 0) throw std::invalid_argument("negative rounds or interval");
    return echo(table, rounds, interval);
  }
  throw std::invalid_argument("unknown command or wrong arguments");
}

}  // namespace

// Turns exceptions into exit statuses: 2 for a wrong command line, 1 for other failures. A number
// too large for std::stoi throws std::out_of_range, so it gives 1 without the usage text.
int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& e) {
    // This handler has to stand before the one for std::exception, a base class that would
    // otherwise catch usage mistakes too.
    std::cerr << "vq_control_software: " << e.what() << '\n' << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "vq_control_software: " << e.what() << '\n';
    return 1;
  }
}
