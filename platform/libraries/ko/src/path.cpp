#include <ko/os.hxx>
#include <ko/path.hxx>

#include <boost/filesystem.hpp>

#ifndef KO_DEFAULT_SDK_PREFIX
#define KO_DEFAULT_SDK_PREFIX "/usr/local"
#endif

namespace fs = boost::filesystem;

namespace ko {
namespace path {

namespace {

std::string userDataRoot() {
  std::string root = os::getenv("KO_USER_DATA");
  if (!root.empty()) return root;
  root = os::getenv("XDG_DATA_HOME");
  if (!root.empty()) return root;
  return os::getenv("HOME") + "/.local/share";
}

}  // namespace

std::string sdkPrefix() {
  std::string prefix = os::getenv("KO_SDK_PREFIX");
  return prefix.empty() ? std::string(KO_DEFAULT_SDK_PREFIX) : prefix;
}

std::string userWritableDataPath(const std::string& application, const std::string& file) {
  fs::path result = fs::path(userDataRoot()) / application / file;
  boost::system::error_code ignored;  // a folder we cannot make shows at the caller's open
  fs::create_directories(result.parent_path(), ignored);
  return result.string();
}

std::string findData(const std::string& application, const std::string& file) {
  std::string folders = os::getenv("KO_DATA_PATH");
  folders += (folders.empty() ? "" : ":") + sdkPrefix() + "/share";
  std::string::size_type start = 0;
  while (start <= folders.size()) {
    std::string::size_type end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    if (!folder.empty()) {
      fs::path candidate = fs::path(folder) / application / file;
      boost::system::error_code ec;
      if (fs::exists(candidate, ec)) return candidate.string();
    }
    start = end + 1;
  }
  return std::string();
}

}  // namespace path
}  // namespace ko
