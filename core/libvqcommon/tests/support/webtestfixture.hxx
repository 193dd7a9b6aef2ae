#pragma once
// What every web test stands on: the folders the file service resolves into
// (APPDATA, the SDK, data and user-data folders) under one private temporary
// folder of the test process, a broker port served by WebTestServer, and an
// in-process broker registered under that port so that the pages find it by
// the request's URL.

#include "webtestserver.hxx"

#include <vqcommon/vqbroker.hxx>

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace VQ {
namespace test {

struct WebFolders {
  std::string root;
  std::string appData;   // APPDATA
  std::string sdk;       // KO_SDK_PREFIX
  std::string data;      // first folder of KO_DATA_PATH; the shipped web documentation follows
  std::string userData;  // KO_USER_DATA
};

// Made and entered into the environment on first use, before any broker
// starts a thread; removed when the process ends.
const WebFolders& webFolders();

// The per-user data folder of `name` as the file service must resolve it.
std::string userFolder(const std::string& name);

// The folder that "/tmp" names: the parent of the library's private temporary folder.
std::string tmpFolder();

// `size` bytes of a fixed pattern that runs through every byte value.
std::string patternBytes(std::size_t size);

// The file service's answer to a GET of a missing or refused file.
extern const char kNotFoundAnswer[];

void writeFile(const std::string& path, const std::string& bytes);
// The file's bytes, or "<missing>" when it cannot be read.
std::string readFile(const std::string& path);

class WebFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  int port() const { return server->port(); }
  const std::string& brokerName() const { return fixtureBrokerName; }

  std::unique_ptr<WebTestServer> server;
  boost::shared_ptr<VQBroker> broker;
  std::string fixtureBrokerName;
};

}  // namespace test
}  // namespace VQ
