#pragma once
// The routes of a model's devices by device address, looked up on every send
// and fetch of the host's simulation step. Filled while the interface is
// built and only read afterwards, so that the host's threads share it without
// a lock. Open addressing at most half full, with the address spread by one
// multiplication: a lookup is a multiply, a shift and, almost always, one
// probe, where the standard map's prime modulo and node walk cost a good part
// of a whole send.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Sim {

template <class Device, class Route>
class DeviceRoutes {
 public:
  // Only while the interface is built; a device added twice keeps its later route.
  void add(const Device* device, Route route) {
    if (2 * (count + 1) > entries.size()) grow();
    Entry& entry = probe(device);
    if (!entry.device) ++count;
    entry.device = device;
    entry.route = std::move(route);
  }

  const Route* find(const Device* device) const {
    if (!device) return nullptr;
    for (std::size_t i = indexOf(device);; i = (i + 1) & (entries.size() - 1)) {
      const Entry& entry = entries[i];
      if (entry.device == device) return &entry.route;
      if (!entry.device) return nullptr;
    }
  }

 private:
  struct Entry {
    const Device* device = nullptr;
    Route route{};
  };

  std::size_t indexOf(const Device* device) const {
    const std::uint64_t spread = reinterpret_cast<std::uintptr_t>(device) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(spread >> shift);
  }

  // The entry that holds `device`, or the free one where it belongs.
  Entry& probe(const Device* device) {
    std::size_t i = indexOf(device);
    while (entries[i].device && entries[i].device != device) i = (i + 1) & (entries.size() - 1);
    return entries[i];
  }

  void grow() {
    std::vector<Entry> old(2 * entries.size());
    old.swap(entries);
    shift = 64;
    for (std::size_t size = entries.size(); size > 1; size /= 2) --shift;
    for (Entry& entry : old)
      if (entry.device) probe(entry.device) = std::move(entry);
  }

  // Never empty, so that a lookup need not ask.
  std::vector<Entry> entries = std::vector<Entry>(8);
  std::size_t count = 0;
  unsigned shift = 61;  // 64 - log2 of the entry count
};

}  // namespace Sim
