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

TEST(DeviceRoutes, FindEveryAddedDeviceThroughGrowthAndNothingElse) {
  std::vector<std::unique_ptr<Device>> devices;
  std::vector<std::unique_ptr<Device>> strangers;
  Sim::DeviceRoutes<Device, std::string> routes;
  for (int id = 0; id < 300; ++id) {
    devices.push_back(std::make_unique<Device>(Device{id}));
    strangers.push_back(std::make_unique<Device>(Device{-id}));
    routes.add(devices.back().get(), "route " + std::to_string(id));
    // Each earlier device is still found after the index grew under it.
    for (int earlier = 0; earlier <= id; earlier += 37) {
      const std::string* route = routes.find(devices[earlier].get());
      ASSERT_NE(route, nullptr) << earlier << " after " << id;
      EXPECT_EQ(*route, "route " + std::to_string(earlier));
    }
  }
  for (const auto& device : devices)
    EXPECT_EQ(*routes.find(device.get()), "route " + std::to_string(device->id));
  for (const auto& stranger : strangers) EXPECT_EQ(routes.find(stranger.get()), nullptr);
  EXPECT_EQ(routes.find(nullptr), nullptr);
}

TEST(DeviceRoutes, ADeviceAddedTwiceKeepsItsLaterRoute) {
  const Device first{1};
  const Device second{2};
  Sim::DeviceRoutes<Device, std::string> routes;
  EXPECT_EQ(routes.find(&first), nullptr) << "an empty index finds nothing";
  routes.add(&first, "old");
  routes.add(&second, "other");
  routes.add(&first, "new");
  EXPECT_EQ(*routes.find(&first), "new");
  EXPECT_EQ(*routes.find(&second), "other");
}

}  // namespace
