#include <ko/os.hxx>
#include <ko/path.hxx>

#include <boost/filesystem.hpp>

#include <dlfcn.h>
#include <errno.h>

#include <string>
#include <vector>

#ifndef KO_DEFAULT_SDK_PREFIX
#define KO_DEFAULT_SDK_PREFIX "/usr/local"
#endif

namespace fs = boost::filesystem;

namespace ko {
namespace path {

namespace {

// The folder under the user's data root that holds the data of this system's
// applications, so that no application name reaches another program's data.
const char kApplicationsFolder[] = "zebko";

std::string userDataRoot() {
  std::string root = os::getenv("KO_USER_DATA");
  if (!root.empty()) return root;
  root = os::getenv("XDG_DATA_HOME");
  if (!root.empty()) return root;
  return os::getenv("HOME") + "/.local/share";
}

// The file of the program or shared library that holds this code.
fs::path objectHoldingThisCode() {
  Dl_info info{};
  static const int anchor = 0;
  if (::dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return fs::path();
  // For the program itself the loader names argv[0], which need not be a path.
  const std::string name = info.dli_fname;
  if (name.empty() || name == program_invocation_name) return fs::path("/proc/self/exe");
  return fs::path(name);
}

// The data folders beside the installed library or program, and, for the
// programs of the build tree, the source tree's data.
std::vector<fs::path> foldersBesideThisCode() {
  std::vector<fs::path> folders;
  boost::system::error_code ec;
  const fs::path object = fs::canonical(objectHoldingThisCode(), ec);
  if (ec || object.empty()) return folders;
  const fs::path where = object.parent_path();
  for (const char* relative : {KO_LIBRARY_TO_DATA, KO_PROGRAM_TO_DATA}) {
    const fs::path folder = (where / relative).lexically_normal();
    if (folders.empty() || folders.back() != folder) folders.push_back(folder);
  }
#if defined(KO_BUILD_TREE) && defined(KO_BUILD_TREE_DATA)
  const fs::path tree = fs::canonical(KO_BUILD_TREE, ec);
  if (!ec) {
    const std::string base = tree.string() + "/";
    if (where.string().compare(0, base.size(), base) == 0 || where == tree) {
      folders.push_back(KO_BUILD_TREE_DATA);
    }
  }
#endif
  return folders;
}

}  // namespace

std::string sdkPrefix() {
  std::string prefix = os::getenv("KO_SDK_PREFIX");
  return prefix.empty() ? std::string(KO_DEFAULT_SDK_PREFIX) : prefix;
}

std::string userWritableDataPath(const std::string& application, const std::string& file) {
  return (fs::path(userDataRoot()) / kApplicationsFolder / application / file).string();
}

std::string findData(const std::string& application, const std::string& file) {
  std::vector<fs::path> folders;
  const std::string listed = os::getenv("KO_DATA_PATH");
  std::string::size_type start = 0;
  while (start <= listed.size()) {
    std::string::size_type end = listed.find(':', start);
    if (end == std::string::npos) end = listed.size();
    if (end > start) folders.emplace_back(listed.substr(start, end - start));
    start = end + 1;
  }
  static const std::vector<fs::path> beside = foldersBesideThisCode();
  folders.insert(folders.end(), beside.begin(), beside.end());
  folders.push_back(fs::path(sdkPrefix()) / "share");
  for (const fs::path& folder : folders) {
    const fs::path candidate = folder / application / file;
    boost::system::error_code ec;
    if (fs::exists(candidate, ec)) return candidate.string();
  }
  return std::string();
}

}  // namespace path
}  // namespace ko
