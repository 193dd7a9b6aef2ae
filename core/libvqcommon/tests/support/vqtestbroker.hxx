#pragma once
// A broker without network for one test, shut down at the end.

#include <vqcommon/vqbroker.hxx>

#include <gtest/gtest.h>

#include <string>

namespace VQ {
namespace test {

inline std::string uniqueBrokerName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("broker_") + info->test_suite_name() + "_" + info->name();
}

class BrokerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    broker = VQBroker::createBroker(uniqueBrokerName(), "127.0.0.1", 0, "", 0, 0);
  }
  void TearDown() override {
    if (broker) broker->shutdown();
  }

  boost::shared_ptr<VQBroker> broker;
};

}  // namespace test
}  // namespace VQ
