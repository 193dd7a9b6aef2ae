#include <vqcommon/vqrequestpath.hxx>

#include <vqcommon/vqwebtext.hxx>

#include <ko/os.hxx>
#include <ko/path.hxx>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace VQ {

namespace {

const char kVendorFolder[] = "Vorquent";
const char kProductFolder[] = "zebko";
// These go to the pages (stylesheets, scripts and XML pages of the web
// documentation), never to the SDK folder. Case counts: a peer relies on it.
const char* const kPageExtensions[] = {".xsl", ".xml", ".css", ".js", ".html"};

bool isPageExtension(const std::string& extension) {
  return std::any_of(std::begin(kPageExtensions), std::end(kPageExtensions),
                     [&extension](const char* page) { return extension == page; });
}

// The extension of the last element, from its last "."; empty when it has none.
std::string extensionOf(const std::vector<std::string>& elements) {
  const std::string& last = elements.back();
  const std::string::size_type dot = last.rfind('.');
  return dot == std::string::npos ? std::string() : last.substr(dot);
}

VQRequestTarget refused() {
  VQRequestTarget target;
  target.kind = VQRequestTarget::kRefused;
  return target;
}

VQRequestTarget fileTarget(const std::string& root, const std::string& file, bool writable) {
  VQRequestTarget target;
  target.root = root;
  target.file = file;
  target.writable = writable;
  target.kind = isInsideRoot(root, file) ? VQRequestTarget::kFile : VQRequestTarget::kRefused;
  return target;
}

// A folder of ours joined with the rest of the request.
VQRequestTarget underFolder(const std::string& root, const std::string& rest, bool writable) {
  return fileTarget(root, rest.empty() ? root : (fs::path(root) / rest).string(), writable);
}

// A path that a base-library service built from `rest`: the root is what
// stands before the rest, since the rest's elements are known to be plain.
VQRequestTarget fromService(const std::string& text, const std::string& rest, bool writable) {
  VQRequestTarget target;
  // The service found nothing: a file of a named root that is not there.
  if (text.empty()) return refused();
  std::string root = text;
  if (!rest.empty() && root.size() >= rest.size() &&
      root.compare(root.size() - rest.size(), rest.size(), rest) == 0) {
    root.erase(root.size() - rest.size());
  }
  return fileTarget(root.empty() ? std::string(".") : root, text, writable);
}

// The parent of the library's own temporary folder, which is private to the
// process; never the system's temporary folder.
std::string temporaryRoot() { return fs::path(ko::os::tmpdir("")).parent_path().string(); }

}  // namespace

std::string userDataFolder(const std::string& name) {
  const std::string appData = ko::os::getenv("APPDATA");
  // Without APPDATA the folder must not depend on where the process started.
  if (appData.empty()) return ko::path::userWritableDataPath(kProductFolder, name);
  return (fs::path(appData) / kVendorFolder / kProductFolder / name).string();
}

bool makePrivateFolders(const std::string& folder) {
  fs::path made;
  for (const fs::path& element : fs::path(folder)) {
    made /= element;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::error_code error;
  return fs::is_directory(folder, error);
}

bool decodePathElement(const std::string& element, std::string& decoded) {
  decoded.clear();
  decoded.reserve(element.size());
  for (std::string::size_type i = 0; i < element.size(); ++i) {
    if (element[i] != '%') {
      decoded += element[i];
      continue;
    }
    if (element.size() - i < 3) return false;
    const unsigned char high = static_cast<unsigned char>(element[i + 1]);
    const unsigned char low = static_cast<unsigned char>(element[i + 2]);
    if (!std::isxdigit(high) || !std::isxdigit(low)) return false;
    decoded += static_cast<char>(std::stoi(element.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return true;
}

std::vector<std::string> requestElements(const std::string& relativePath) {
  std::vector<std::string> elements;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type end = relativePath.find_first_of("/\\", start);
    elements.push_back(relativePath.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return elements;
}

bool isSafeElement(const std::string& element) {
  const auto plain = [](const std::string& text) {
    return !text.empty() && text != "." && text != ".." &&
           text.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
  };
  if (!plain(element)) return false;
  // A bad escape decodes to nothing; the element itself is then what counts.
  const std::string decoded = urlDecode(element);
  return decoded.empty() || plain(decoded);
}

bool isInsideRoot(const std::string& root, const std::string& file) {
  std::error_code error;
  const fs::path realRoot = fs::weakly_canonical(root, error);
  if (error) return false;
  const fs::path realFile = fs::weakly_canonical(file, error);
  if (error) return false;
  auto fileElement = realFile.begin();
  for (const fs::path& rootElement : realRoot) {
    if (rootElement.empty()) continue;  // the trailing "/" of a folder
    if (fileElement == realFile.end() || *fileElement != rootElement) return false;
    ++fileElement;
  }
  return true;
}

std::string joinPath(std::vector<std::string>::const_iterator first,
                     std::vector<std::string>::const_iterator last) {
  std::string joined;
  for (auto element = first; element != last; ++element) {
    if (element != first) joined += "/";
    joined += *element;
  }
  return joined;
}

VQRequestTarget resolveRequestTarget(const std::string& relativePath) {
  if (relativePath.empty() || relativePath.find("?eval") != std::string::npos) {
    return VQRequestTarget();
  }
  const std::vector<std::string> raw = requestElements(relativePath);
  // Names are decoded here, once, for every method; nothing decodes them again.
  std::vector<std::string> e(raw.size());
  bool decoded = true;
  bool firstDecoded = true;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (decodePathElement(raw[i], e[i])) continue;
    decoded = false;
    if (i == 0) firstDecoded = false;
  }
  const std::string& first = e[0];
  const bool named = firstDecoded && (first == "behaviors" || first == "boxlibraries" ||
                                      first == "tmp" || first == "share");
  if (!named) {
    const std::string extension = extensionOf(decoded ? e : raw);
    if (extension.empty() || isPageExtension(extension)) {
      // A page, unless it tries to climb out of wherever it would be looked for.
      const bool climbs = std::any_of(raw.begin(), raw.end(), [](const std::string& element) {
        return !element.empty() && !isSafeElement(element);
      });
      return climbs ? refused() : VQRequestTarget();
    }
  }
  // Every element is checked before anything is resolved.
  if (!decoded || !std::all_of(e.begin(), e.end(), isSafeElement)) return refused();

  const auto restFrom = [&e](std::size_t index) {
    return index >= e.size() ? std::string() : joinPath(e.begin() + index, e.end());
  };
  const std::string second = e.size() > 1 ? e[1] : std::string();
  if (first == "behaviors") {
    if (second == "User") return underFolder(userDataFolder(first), restFrom(2), true);
    if (second == "System") {
      // The behaviours that come with the installation are not the peer's to change.
      return fromService(ko::path::findData(first, restFrom(2)), restFrom(2), false);
    }
    return underFolder(userDataFolder(first), restFrom(1), true);
  }
  if (first == "boxlibraries") return underFolder(userDataFolder(first), restFrom(1), true);
  if (first == "tmp") return underFolder(temporaryRoot(), restFrom(1), true);
  if (first == "share") {
    // Without an application name the path is the data root of every
    // application of the system, which is no peer's to replace or remove.
    return fromService(ko::path::userWritableDataPath(second, restFrom(2)), restFrom(2),
                       !second.empty());
  }
  return underFolder(ko::path::sdkPrefix(), restFrom(0), false);
}

bool namesServedRoot(const VQRequestTarget& target) {
  const std::string roots[] = {target.root, userDataFolder("behaviors"),
                               userDataFolder("boxlibraries"), temporaryRoot(),
                               ko::path::userWritableDataPath(std::string(), std::string())};
  return std::any_of(std::begin(roots), std::end(roots), [&target](const std::string& root) {
    return !root.empty() && isInsideRoot(target.file, root);
  });
}

std::string resolveRequestPath(const std::string& relativePath) {
  const VQRequestTarget target = resolveRequestTarget(relativePath);
  return target.kind == VQRequestTarget::kFile ? target.file : std::string();
}

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  std::string result;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type found = text.find(from, start);
    if (found == std::string::npos) break;
    result.append(text, start, found - start).append(to);
    start = found + from.size();
  }
  return result.append(text, start, std::string::npos);
}

std::string toLower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace VQ
