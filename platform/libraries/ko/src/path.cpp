#include <ko/os.hxx>
#include <ko/path.hxx>

#include <dlfcn.h>
#include <errno.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifndef KO_LIBRARY_FOLDER
#define KO_LIBRARY_FOLDER "lib"
#endif

namespace fs = std::filesystem;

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

// Appends as every caller expects: an empty part adds nothing, and a part
// that starts with "/" stays below the folder instead of replacing it.
fs::path below(const fs::path& folder, const std::string& part) {
  const fs::path relative = fs::path(part).relative_path();
  return relative.empty() ? folder : folder / relative;
}

// The folder of the library (or program) this code was linked into, found
// once; empty when the loader cannot tell.
const fs::path& folderHoldingThisCode() {
  static const fs::path folder = [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&folderHoldingThisCode), &info) == 0 || !info.dli_fname) {
      return fs::path();
    }
    // For the program itself the loader names argv[0], which need not be a path.
    const std::string name = info.dli_fname;
    const fs::path object = name.empty() || name == program_invocation_name
                                ? fs::path("/proc/self/exe")
                                : fs::path(name);
    std::error_code ec;
    const fs::path canonical = fs::canonical(object, ec);
    return ec ? fs::path() : canonical.parent_path();
  }();
  return folder;
}

// The prefix of the library (or program) this code was linked into: it lies
// in <prefix>/KO_LIBRARY_FOLDER, so an installed tree works from wherever it
// was installed to.
std::string loadedPrefix() {
  fs::path folder = folderHoldingThisCode();
  if (folder.empty()) return ".";
  for (const fs::path& level : fs::path(KO_LIBRARY_FOLDER)) {
    if (!level.empty()) folder = folder.parent_path();
  }
  return folder.string();
}

// Programs and libraries that run from the build tree find the source tree's
// data, so that a build works before it is installed.
std::vector<fs::path> buildTreeData() {
  std::vector<fs::path> folders;
#if defined(KO_BUILD_TREE) && defined(KO_BUILD_TREE_DATA)
  const fs::path& where = folderHoldingThisCode();
  std::error_code ec;
  const fs::path tree = fs::canonical(KO_BUILD_TREE, ec);
  if (where.empty() || ec) return folders;
  const std::string base = tree.string() + "/";
  if (where == tree || where.string().compare(0, base.size(), base) == 0) {
    folders.emplace_back(KO_BUILD_TREE_DATA);
  }
#endif
  return folders;
}

}  // namespace

std::string sdkPrefix() {
  std::string prefix = os::getenv("KO_SDK_PREFIX");
  return prefix.empty() ? loadedPrefix() : prefix;
}

// Creates nothing: only a caller that writes makes the folders it needs.
std::string userWritableDataPath(const std::string& application, const std::string& file) {
  return below(below(fs::path(userDataRoot()) / kApplicationsFolder, application), file).string();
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
  static const std::vector<fs::path> inBuildTree = buildTreeData();
  folders.insert(folders.end(), inBuildTree.begin(), inBuildTree.end());
  // Beside the code first, so that an installed program finds its own data
  // whatever the SDK prefix says.
  static const fs::path besideThisCode = fs::path(loadedPrefix()) / "share";
  folders.push_back(besideThisCode);
  folders.push_back(fs::path(sdkPrefix()) / "share");
  for (const fs::path& folder : folders) {
    const fs::path candidate = below(below(folder, application), file);
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate.string();
  }
  return std::string();
}

}  // namespace path
}  // namespace ko
