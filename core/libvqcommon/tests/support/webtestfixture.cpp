#include "webtestfixture.hxx"

#include <vqcommon/vqbrokermanager.hxx>

#include <ko/os.hxx>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace VQ {
namespace test {

namespace {

struct OwnedFolders {
  WebFolders folders;
  // A forked child that exits normally runs this destructor too; comparing process ids keeps it
  // from deleting the tree its parent still uses.
  const pid_t owner = ::getpid();
  OwnedFolders() {
    std::string pattern = (fs::temp_directory_path() / "vqweb-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so afterwards the pattern is the real path.
    if (::mkdtemp(&pattern[0]) == nullptr)
      throw std::runtime_error("cannot make the web test folder");
    folders.root = pattern;
    folders.appData = pattern + "/appdata";
    folders.sdk = pattern + "/sdk";
    folders.data = pattern + "/data";
    folders.userData = pattern + "/userdata";
    for (const std::string* folder :
         {&folders.appData, &folders.sdk, &folders.data, &folders.userData}) {
      fs::create_directories(*folder);
    }
    ::setenv("APPDATA", folders.appData.c_str(), 1);
    ::setenv("KO_SDK_PREFIX", folders.sdk.c_str(), 1);
    ::setenv("KO_DATA_PATH", (folders.data + ":" + VQ_WEB_DOC_DATA).c_str(), 1);
    ::setenv("KO_USER_DATA", folders.userData.c_str(), 1);
  }
  ~OwnedFolders() {
    if (::getpid() != owner) return;
    std::error_code ignored;
    fs::remove_all(folders.root, ignored);
  }
};

}  // namespace

const WebFolders& webFolders() {
  static OwnedFolders owned;
  return owned.folders;
}

std::string userFolder(const std::string& name) {
  return webFolders().appData + "/Vorquent/zebko/" + name;
}

const char kNotFoundAnswer[] =
    "HTTP/1.1 404 Not Found\nServer: ZebKo\nContent-Type: text/plain\nContent-Length: 16\n\n"
    "404 - Not Found\n";

std::string tmpFolder() { return fs::path(ko::os::tmpdir("")).parent_path().string(); }

std::string patternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  // 7 and 256 share no factor, so 256 bytes in a row hold each value once: index 0 gives 3, index
  // 36 gives 255 and index 37 wraps to 6.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
  return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WebFixture::SetUp() {
  webFolders();
  server.reset(new WebTestServer());
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fixtureBrokerName = std::string("web_") + info->name();
  for (char& c : fixtureBrokerName) {
    if (c == '/') c = '_';
  }
  broker = VQBroker::createBroker(fixtureBrokerName, "127.0.0.1", server->port(), "", 0,
                                  VQBroker::kKeepAlive | VQBroker::kOneWorker);
}

void WebFixture::TearDown() {
  // Destroying the server joins its connection threads, so no request is still being served when
  // the brokers are killed.
  server.reset();
  VQBrokerManager::getInstance()->killAllBroker();
}

}  // namespace test
}  // namespace VQ
