#include <vqcommon/vqrequestpath.hxx>

#include <vqcommon/vqwebtext.hxx>

#include <ko/os.hxx>
#include <ko/path.hxx>

#include <algorithm>
#include <cctype>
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
  if (text.empty()) return target;  // the service found nothing: no file request
  std::string root = text;
  if (!rest.empty() && root.size() >= rest.size() &&
      root.compare(root.size() - rest.size(), rest.size(), rest) == 0) {
    root.erase(root.size() - rest.size());
  }
  return fileTarget(root.empty() ? std::string(".") : root, text, writable);
}

VQRequestTarget refused() {
  VQRequestTarget target;
  target.kind = VQRequestTarget::kRefused;
  return target;
}

}  // namespace

std::string userDataFolder(const std::string& name) {
  const fs::path folder =
      fs::path(ko::os::getenv("APPDATA")) / kVendorFolder / kProductFolder / name;
  std::error_code ignored;  // a folder we cannot make shows at the caller's open
  fs::create_directories(folder, ignored);
  return folder.string();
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
  const std::vector<std::string> e = requestElements(relativePath);
  const std::string& first = e[0];
  const bool named =
      first == "behaviors" || first == "boxlibraries" || first == "tmp" || first == "share";
  if (!named) {
    const std::string extension = extensionOf(e);
    if (extension.empty() || isPageExtension(extension)) return VQRequestTarget();
  }
  // Every element is checked before anything is resolved: resolving makes folders.
  if (!std::all_of(e.begin(), e.end(), isSafeElement)) return refused();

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
  if (first == "tmp") {
    // The parent of the library's own temporary folder, which is private to the
    // process; never the system's temporary folder.
    const std::string parent = fs::path(ko::os::tmpdir("")).parent_path().string();
    return underFolder(parent, restFrom(1), true);
  }
  if (first == "share") {
    // Without an application name the path is the data root of every
    // application of the user, which is no peer's to replace or remove.
    return fromService(ko::path::userWritableDataPath(second, restFrom(2)), restFrom(2),
                       !second.empty());
  }
  return underFolder(ko::path::sdkPrefix(), relativePath, false);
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
