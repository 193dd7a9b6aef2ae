#include <ko/os.hxx>
#include <ko/path.hxx>

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#ifndef KO_LIBRARY_FOLDER
#define KO_LIBRARY_FOLDER "lib"
#endif

namespace fs = std::filesystem;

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

// Appends as every caller expects: an empty part adds nothing, and a part
// that starts with "/" stays below the folder instead of replacing it.
fs::path below(const fs::path& folder, const std::string& part) {
  const fs::path relative = fs::path(part).relative_path();
  return relative.empty() ? folder : folder / relative;
}

// The prefix of the library (or program) this code was linked into: it lies
// in <prefix>/KO_LIBRARY_FOLDER, so an installed tree works from wherever it
// was installed to.
std::string loadedPrefix() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&loadedPrefix), &info) == 0 || !info.dli_fname) return ".";
  std::error_code ec;
  fs::path folder = fs::canonical(info.dli_fname, ec).parent_path();
  if (ec) return ".";
  for (const fs::path& level : fs::path(KO_LIBRARY_FOLDER)) {
    if (!level.empty()) folder = folder.parent_path();
  }
  return folder.string();
}

}  // namespace

std::string sdkPrefix() {
  std::string prefix = os::getenv("KO_SDK_PREFIX");
  return prefix.empty() ? loadedPrefix() : prefix;
}

std::string userWritableDataPath(const std::string& application, const std::string& file) {
  fs::path result = below(below(userDataRoot(), application), file);
  std::error_code ignored;  // a folder we cannot make shows at the caller's open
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
      fs::path candidate = below(below(folder, application), file);
      std::error_code ec;
      if (fs::exists(candidate, ec)) return candidate.string();
    }
    start = end + 1;
  }
  return std::string();
}

}  // namespace path
}  // namespace ko
