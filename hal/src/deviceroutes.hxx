#pragma once
// The routes of a model's devices by device address, looked up on every send
// and fetch of the host's simulation step. Filled while the interface is
// built and only read afterwards, so that the host's threads share it without
// a lock. The addresses sit in a small open-addressing index, at most half
// full, with the address spread by one multiplication: a lookup is a
// multiply, a shift and, almost always, one probe, where the standard map's
// prime modulo and node walk cost a good part of a whole send. The routes
// themselves lie apart from the index, in the order they were added, so that
// the probes of a step stay within a few cache lines and a step's routes are
// read in the order it sends.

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
    if (2 * (routes.size() + 1) > index.size()) grow();
    Slot& slot = probe(device);
    if (slot.device) {
      routes[slot.route] = std::move(route);
      return;
    }
    slot.device = device;
    slot.route = routes.size();
    routes.push_back(std::move(route));
  }

  const Route* find(const Device* device) const {
    if (!device) return nullptr;
    for (std::size_t i = indexOf(device);; i = (i + 1) & (index.size() - 1)) {
      const Slot& slot = index[i];
      if (slot.device == device) return &routes[slot.route];
      if (!slot.device) return nullptr;
    }
  }

 private:
  struct Slot {
    const Device* device = nullptr;
    std::size_t route = 0;
  };

  std::size_t indexOf(const Device* device) const {
    const std::uint64_t spread = reinterpret_cast<std::uintptr_t>(device) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(spread >> shift);
  }

  // The slot that holds `device`, or the free one where it belongs.
  Slot& probe(const Device* device) {
    std::size_t i = indexOf(device);
    while (index[i].device && index[i].device != device) i = (i + 1) & (index.size() - 1);
    return index[i];
  }

  void grow() {
    std::vector<Slot> old(2 * index.size());
    old.swap(index);
    shift = 64;
    for (std::size_t size = index.size(); size > 1; size /= 2) --shift;
    for (const Slot& slot : old)
      if (slot.device) probe(slot.device) = slot;
  }

  // Never empty, so that a lookup need not ask.
  std::vector<Slot> index = std::vector<Slot>(8);
  unsigned shift = 61;  // 64 - log2 of the slot count
  std::vector<Route> routes;
};

}  // namespace Sim
