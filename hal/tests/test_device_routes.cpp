// The route index as the send and fetch members use it: every added device
// found, through every growth of the index, and nothing else.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "deviceroutes.hxx"

namespace {

struct Device {
  int id;
};

using Routes = Sim::DeviceRoutes<Device, std::string>;

// The route found for `device`, or a text that is no route: a device the index
// misses fails its comparison instead of crashing the test.
std::string routeOf(const Routes& routes, const Device* device) {
  const std::string* route = routes.find(device);
  return route ? *route : "(not found)";
}

TEST(DeviceRoutes, FindEveryAddedDeviceThroughGrowthAndNothingElse) {
  std::vector<std::unique_ptr<Device>> devices;
  std::vector<std::unique_ptr<Device>> strangers;
  Routes routes;
  for (int id = 0; id < 300; ++id) {
    devices.push_back(std::make_unique<Device>(Device{id}));
    strangers.push_back(std::make_unique<Device>(Device{-id}));
    routes.add(devices.back().get(), "route " + std::to_string(id));
    // Each earlier device is still found after the index grew under it.
    for (int earlier = 0; earlier <= id; earlier += 37) {
      ASSERT_EQ(routeOf(routes, devices[earlier].get()), "route " + std::to_string(earlier))
          << "device " << earlier << " after " << id << " were added";
    }
  }
  for (const auto& device : devices)
    EXPECT_EQ(routeOf(routes, device.get()), "route " + std::to_string(device->id));
  for (const auto& stranger : strangers) EXPECT_EQ(routes.find(stranger.get()), nullptr);
  EXPECT_EQ(routes.find(nullptr), nullptr);
}

TEST(DeviceRoutes, ADeviceAddedTwiceKeepsItsLaterRoute) {
  const Device first{1};
  const Device second{2};
  Routes routes;
  EXPECT_EQ(routes.find(&first), nullptr) << "an empty index finds nothing";
  routes.add(&first, "old");
  routes.add(&second, "other");
  routes.add(&first, "new");
  EXPECT_EQ(routeOf(routes, &first), "new");
  EXPECT_EQ(routeOf(routes, &second), "other");
}

}  // namespace
