// The broker's pages on its port: dispatch of a GET request path, the broker
// page with its lists, the memory module's page and the static documentation
// files. Every text that comes from a module, a peer or the request is escaped:
// a module must not be able to put markup into the broker's origin.

#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqbrokerinfo.hxx>
#include <vqcommon/vqconnection.hxx>
#include <vqthread/vqwritelockguard.hxx>

#include <vqcommon/vqmodulecore.hxx>
#include <vqcommon/vqrequestpath.hxx>
#include <vqcommon/vqtaskmonitor.hxx>
#include <vqcommon/vqwebtext.hxx>
#include <vqproxies/vqmemoryproxy.hxx>
#include <vqthread/vqmutexrw.hxx>
#include <vqthread/vqreadlockguard.hxx>
#include <vqvalue/vqvalue.hxx>
#include <vqvalue/vqxml.hxx>

#include <ko/path.hxx>

#include <fstream>
#include <iterator>
#include <sstream>

namespace VQ {

namespace {

const char kBareHead[] = "HTTP/1.0 200\r\n\r\n";
const char kXmlHead[] = "HTTP/1.0 200\r\nContent-Type: text/xml\r\n\r\n";
const char kHtmlHead[] = "HTTP/1.0 200\r\nContent-Type: text/html\r\n\r\n";
const char kScriptHead[] = "HTTP/1.0 200\r\nContent-Type: application/javascript\r\n\r\n";
const char kStyleHead[] = "HTTP/1.0 200\r\nContent-Type: text/css\r\n\r\n";
const char kOctetHead[] = "HTTP/1.0 200\r\nContent-Type: application/octet-stream\r\n\r\n";
const char kPageNotFound[] =
    "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\n404 - Not Found\n";
const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const char kBrokerStylesheet[] = "xsl/broker.xsl";
const char kDocApplication[] = "zebko";
const char kDocFolder[] = "web/doc/";

std::string brokerElement(const std::string& name, const std::string& ip, int port) {
  const std::string shownIp = escapeXmlText(ip);
  return makeXmlElement("name", escapeXmlText(name)) + makeXmlElement("ip", shownIp) +
         makeXmlElement("port", std::to_string(port)) +
         makeXmlElement("href", shownIp + ":" + std::to_string(port));
}

// The first line of a module's description, with " ..." when more follows.
std::string shortDescription(const VQValue& help) {
  // The size is tested before element 0 is touched, and its type before it is read as text; help
  // of another shape gives an empty description.
  if (help.getType() != VQValue::TypeArray || help.getSize() < 1 ||
      help[0].getType() != VQValue::TypeString) {
    return std::string();
  }
  const std::string& text = help[0];
  const std::string::size_type end = text.find('\n');
  if (end == std::string::npos) return text;
  // The mark needs at least one character after the line break: "Speech\nMore" gives "Speech ...",
  // while "Speech\n" has its break at 6 and size 7, so it gives just "Speech".
  return text.substr(0, end) + (end + 1 < text.size() ? " ..." : "");
}

// The path of a static documentation file for a request path, or the empty
// text when the request would leave the documentation folder.
std::string staticFilePath(const std::string& requestPath) {
  // Drops the leading slash. An empty request must start at 0, since substr(1) on an empty string
  // throws.
  const std::string relative = requestPath.substr(requestPath.empty() ? 0 : 1);
  // Every element is checked before the path is used for a lookup on the disk; one bad element
  // rejects the whole request.
  for (const std::string& element : requestElements(relative)) {
    if (!isSafeElement(element)) return std::string();
  }
  const std::string found = ko::path::findData(kDocApplication, kDocFolder + requestPath);
  // The size test also keeps the unsigned subtraction below from wrapping round to a huge length.
  if (found.empty() || found.size() < requestPath.size()) return found;
  // Cutting the request's length off the end leaves the folder: "/usr/share/web/doc//a.css" less
  // the 6 characters of "/a.css" gives "/usr/share/web/doc/". The found path must still lie inside
  // it.
  const std::string root = found.substr(0, found.size() - requestPath.size());
  return isInsideRoot(root, found) ? found : std::string();
}

// The suffix of the last element of a path, from its last "."; empty when none.
std::string suffixOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of("/\\");
  const std::string::size_type dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return path.substr(dot);
}

// The head of a documentation file, by the suffix of its name.
const char* staticHead(const std::string& filePath) {
  static const std::pair<const char*, const char*> heads[] = {
      {".js", kScriptHead}, {".xsl", kXmlHead},   {".xml", kXmlHead},
      {".css", kStyleHead}, {".html", kHtmlHead},
  };
  const std::string suffix = suffixOf(filePath);
  for (const auto& head : heads) {
    if (suffix == head.first) return head.second;
  }
  return kOctetHead;
}

}  // namespace

std::string stylesheetLine(const std::string& stylesheet) {
  if (staticFilePath("/" + stylesheet).empty()) return std::string();
  return "<?xml-stylesheet type=\"text/xsl\" href=\"" + stylesheet + "\"?>\n";
}

// The text goes in as it stands, so the caller has to escape it first, as getHttpPage does.
std::string wrapEvalResult(const std::string& text) {
  return "<HTML><BODY><PRE>" + text + "</PRE></BODY></HTML>";
}

std::string VQBrokerImpl::getHttpPage(const std::string& requestPath) {
  if (requestPath == "/favicon.ico") return kBareHead;
  if (requestPath.compare(0, 6, kEvalPrefix) == 0) {
    return kBareHead + wrapEvalResult(escapeXmlText(evalUrlCall(requestPath)));
  }
  if (requestPath == "/") return brokerPage();
  if (requestPath == "/full") {
    fullView = true;
    return brokerPage();
  }
  fullView = false;
  if (requestPath == "/index.xml" || requestPath.empty()) return brokerPage();
  if (requestPath == "/VQMemoryContent.html") return memoryContentPage();
  std::string page = modulePageFor(requestPath);
  if (!page.empty()) return page;
  const std::string file = staticFilePath(requestPath);
  // A stylesheet or script that is not there must not be answered with the
  // broker page: a browser would take the page for it and show nothing.
  if (file.empty() && !suffixOf(requestPath).empty()) return kPageNotFound;
  return serveStaticFile(file);
}

std::string VQBrokerImpl::modulePageFor(const std::string& requestPath) {
  // The lock stays held while a module builds its page below, so that code must not ask for the
  // write lock on the module map.
  VQReadLockGuard guard(moduleMapLock);
  // Neighbours follow the order of the map: with modules A, B and C, "/B.xml" gets A as previous
  // and C as next. The first has an empty previous, the last an empty next.
  std::string previous;
  for (auto entry = modules.begin(); entry != modules.end(); ++entry) {
    const std::string& moduleName = entry->first;
    if (requestPath == "/" + moduleName + ".xml") {
      const auto after = std::next(entry);
      const std::string next = after == modules.end() ? std::string() : after->first;
      return modulePage(moduleName, entry->second, previous, next, {name, moduleName});
    }
    // An entry can be null. This page needs the module itself for its content, while the .xml page
    // above is handed the entry as it is.
    if (requestPath == "/" + moduleName + "Content.html" && entry->second) {
      return kHtmlHead + entry->second->getHtmlContent();
    }
    previous = moduleName;
  }
  return std::string();
}

std::string VQBrokerImpl::serveStaticFile(const std::string& filePath) {
  std::ifstream file(filePath);
  if (filePath.empty() || !file) return getHttpPage("/");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return staticHead(filePath) + text;
}

std::string VQBrokerImpl::brokerPage() {
  std::string broker = brokerElement(name, ip, port);
  if (isLinkedToParent()) {
    const std::string parentIp = parentRecord->ip == kLocalHost ? ip : parentRecord->ip;
    broker += makeXmlElement(
        "parentBroker",
        makeXmlElement("broker", brokerElement(parentRecord->name, parentIp, parentRecord->port)));
  }
  const std::string children = childBrokersXml();
  if (!children.empty()) broker += makeXmlElement("childBrokers", children);
  if (taskMonitor) broker += taskMonitor->getTasksXml();
  broker += makeXmlElement("modules", modulesXml());
  return std::string(kXmlHead) + kXmlDeclaration + stylesheetLine(kBrokerStylesheet) +
         makeXmlElement("page", makeXmlElement("content", makeXmlElement("broker", broker)));
}

std::string VQBrokerImpl::childBrokersXml() {
  std::string list;
  VQWriteLockGuard guard(childMapLock);
  for (const auto& child : childBrokers) {
    if (!child.second) return "error in broker list";
    if (child.second->name == "VQProxyBroker" && !fullView) continue;
    list += makeXmlElement("broker",
                           brokerElement(child.second->name, child.second->ip, child.second->port));
  }
  return list;
}

std::string VQBrokerImpl::modulesXml() {
  std::string list;
  VQReadLockGuard guard(moduleMapLock);
  for (const auto& entry : modules) {
    if (isHiddenModule(entry.first) && !fullView) continue;
    const std::string shownName = escapeXmlText(entry.first);
    std::string module = makeXmlElement("name", shownName);
    // A null entry is still listed, but by name only, without a link or description.
    if (entry.second) {
      module += makeXmlElement("href", shownName) +
                makeXmlElement("description",
                               escapeXmlText(shortDescription(entry.second->getModuleHelp())));
    }
    list += makeXmlElement("module", module) + "\n";
  }
  return list;
}

std::string VQBrokerImpl::memoryContentPage() {
  try {
    // The shared pointer is copied under the lock and used after it, so the module stays alive
    // while it builds its content and the map is free for others meanwhile.
    boost::shared_ptr<VQModuleCore> memory;
    {
      VQReadLockGuard guard(moduleMapLock);
      const ModuleMap::const_iterator found = modules.find(VQMemoryProxy::kModuleName);
      if (found != modules.end()) memory = found->second;
    }
    // Without the module the answer is empty text, which getHttpPage returns as it is; static
    // files are not tried.
    return memory ? kHtmlHead + memory->getHtmlContent() : std::string();
  } catch (...) {
    // The memory module's page is optional: any failure means no page at all.
    return std::string();
  }
}

}  // namespace VQ
