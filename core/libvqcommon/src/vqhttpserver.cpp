// GET, PUT and DELETE on the broker's port. The file answers use "\n" line
// ends and keep the connection, as peers of the file service expect; page
// answers carry their own head and end with the connection.

#include <vqcommon/vqhttpserver.hxx>

#include "vqhttprequest.hxx"
#include "vqservedconnections.hxx"

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokermanager.hxx>
#include <vqcommon/vqrequestpath.hxx>
#include <vqcommon/vqwebtext.hxx>
#include <vqvalue/vqxml.hxx>

#include <ko/os.hxx>

#include <stdsoap2.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace VQ {

std::map<std::string, std::string> mimeTypes;

namespace {

const char kDefaultMimeType[] = "application/octet-stream";
const char kServer[] = "Server: ZebKo\n";
const char kNotFoundBody[] = "404 - Not Found\n";
const char kLengthRequiredBody[] = "411 - Length Required\n";
const char kTooLargeBody[] = "413 - Payload Too Large\n";
const char kFailedBody[] = "500 - Internal Server Error\n";
const char kForbiddenBody[] = "403 - Forbidden\n";
const char kNotAllowedBody[] = "405 - Method Not Allowed\n";
const char kOkBody[] = "ok\n";
// Listings name files as the file system holds them, which is UTF-8 here.
const char kListingType[] = "text/plain; charset=utf-8";
const char kBrokerNotFound[] = "Broker not found";
const char kPageFailedHead[] =
    "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n";
const char kForeignHead[] = "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n";
// Files are read in small pieces and sent in blocks of this size.
const std::size_t kReadChunk = 1000;
const std::size_t kSendBlock = 64 * 1024;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Straight to the socket: the context's own buffer may still hold the next
// request of a kept-alive connection.
bool sendBytes(struct soap* soap, const char* data, std::size_t size) {
  return size == 0 || soap->fsend(soap, data, size) == SOAP_OK;
}

bool sendText(struct soap* soap, const std::string& text) {
  return sendBytes(soap, text.data(), text.size());
}

std::string statusLine(struct soap* soap, const char* status) {
  return std::string("HTTP/") + (soap->http_version ? soap->http_version : "1.1") + " " + status +
         "\n";
}

// The 403, 404, 405, 411, 413 and 500 answers: Content-Type before
// Content-Length. A HEAD gets the same head without the body.
bool sendPlain(struct soap* soap, const char* status, const std::string& body,
               const char* extraHeader = "", bool withBody = true) {
  return sendText(soap, statusLine(soap, status) + kServer + extraHeader +
                            "Content-Type: text/plain\nContent-Length: " +
                            std::to_string(body.size()) + "\n\n" + (withBody ? body : ""));
}

bool sendOk(struct soap* soap) {
  return sendText(soap, statusLine(soap, "200 OK") + kServer + "Content-Length: 3\n" +
                            "Content-Type: text/plain\nConnection: keep-alive\n\n" + kOkBody);
}

// The request path as a path relative to the root, still escaped.
std::string relativePath(const std::string& requestPath) {
  return requestPath.empty() || requestPath[0] != '/' ? requestPath : requestPath.substr(1);
}

bool sendListing(struct soap* soap, const std::string& folder, bool withBody) {
  std::string listing;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    listing += entry->path().filename().string() + (entry->is_directory(ignored) ? "/" : "") + "\n";
  }
  if (error) return sendPlain(soap, "500 Internal Server Error", kFailedBody, "", withBody);
  return sendText(soap, statusLine(soap, "200 OK") + kServer +
                            "Zebko-File-Type: directory\nContent-Type: " + kListingType +
                            "\nContent-Length: " + std::to_string(listing.size()) + "\n\n" +
                            (withBody ? listing : ""));
}

bool sendFile(struct soap* soap, const std::string& path, bool withBody) {
  const File file(ko::os::fopen(path.c_str(), "rb"));
  if (!file || fseeko(file.get(), 0, SEEK_END) != 0)
    return sendPlain(soap, "404 Not Found", kNotFoundBody, "", withBody);
  const off_t size = ftello(file.get());
  if (size < 0 || fseeko(file.get(), 0, SEEK_SET) != 0) {
    return sendPlain(soap, "404 Not Found", kNotFoundBody, "", withBody);
  }
  if (!sendText(soap, statusLine(soap, "200 OK") + kServer + "Zebko-File-Type: regular-file\n" +
                          "Content-Length: " + std::to_string(size) +
                          "\nContent-Type: " + mimeTypeOf(path) + "\nConnection: keep-alive\n\n")) {
    return false;
  }
  if (!withBody) return true;
  // The server's loop sends the file itself, without a copy per block and
  // without holding this worker while the peer reads.
  if (detail::answerWithFile(soap, fileno(file.get()), 0, static_cast<std::size_t>(size))) {
    return true;
  }
  std::unique_ptr<char[]> block(new char[kSendBlock]);
  std::size_t filled = 0;
  for (;;) {
    const std::size_t got = std::fread(block.get() + filled, 1, kReadChunk, file.get());
    filled += got;
    if (got == 0 || filled + kReadChunk > kSendBlock) {
      if (!sendBytes(soap, block.get(), filled)) return false;
      filled = 0;
    }
    if (got == 0) return true;
  }
}

// A PUT body goes to a file beside its target and replaces the target only
// once all of it arrived: a broken upload leaves the old file as it was.
class PendingFile {
 public:
  explicit PendingFile(const std::string& targetPath)
      : target(targetPath),
        temporary((fs::path(targetPath).parent_path() / ".zebko-put-XXXXXX").string()) {
    const int fd = ::mkstemp(&temporary[0]);
    if (fd >= 0) file.reset(::fdopen(fd, "wb"));
    if (fd >= 0 && !file) ::close(fd);
    if (!file) temporary.clear();
  }
  ~PendingFile() {
    file.reset();
    if (!temporary.empty()) ::unlink(temporary.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool isOpen() const { return static_cast<bool>(file); }
  void write(const char* data, std::size_t size) {
    if (file && std::fwrite(data, 1, size, file.get()) != size) failed = true;
  }
  // True when the whole body is in place under the target's name.
  bool commit() {
    if (!file || failed) return false;
    const bool flushed = std::fclose(file.release()) == 0;
    if (!flushed || std::rename(temporary.c_str(), target.c_str()) != 0) return false;
    temporary.clear();
    return true;
  }

 private:
  std::string target;
  std::string temporary;
  File file;
  bool failed = false;
};

// Moves the announced body from the connection into `pending`. False when
// the connection ended or timed out first.
bool receiveBody(struct soap* soap, unsigned long long length, PendingFile& pending) {
  unsigned long long remaining = length;
  for (;;) {
    const std::size_t waiting = soap->buflen - soap->bufidx;
    const std::size_t take =
        static_cast<std::size_t>(std::min<unsigned long long>(remaining, waiting));
    pending.write(soap->buf + soap->bufidx, take);
    soap->bufidx += take;
    remaining -= take;
    if (remaining == 0) return true;
    if (soap_recv_raw(soap) != SOAP_OK || soap->buflen == 0) return false;
  }
}

bool isAnnounced(struct soap* soap, const detail::VQRequestHeaders* headers) {
  return headers ? headers->hasContentLength : soap->length != 0;
}

// Answers 403 and ends the connection when a page of another site, or one
// that a rebound host name brought here, asks for a file; true then.
bool refuseForeign(struct soap* soap, bool withBody) {
  if (detail::refuseForeignRequest(soap).empty()) return false;
  sendPlain(soap, "403 Forbidden", kForbiddenBody, "Connection: close\n", withBody);
  soap_force_closesock(soap);
  return true;
}

// Answers 403 and ends the connection when a PUT or DELETE may not change
// its target: a foreign request, a path that leaves its root, a read-only
// root, or a served root itself; true then.
bool refuseChange(struct soap* soap, const VQRequestTarget& target) {
  if (refuseForeign(soap, true)) return true;
  if (target.kind == VQRequestTarget::kFile && target.writable && !namesServedRoot(target)) {
    return false;
  }
  sendPlain(soap, "403 Forbidden", kForbiddenBody, "Connection: close\n");
  soap_force_closesock(soap);
  return true;
}

// The file part of GET and HEAD: non-zero when answered.
int answerFileRequest(struct soap* soap, bool withBody) {
  const VQRequestTarget target = resolveRequestTarget(relativePath(soap->path));
  if (target.kind == VQRequestTarget::kNotFile) return 0;
  if (refuseForeign(soap, withBody)) return 1;
  std::error_code error;
  const fs::file_status status = fs::status(target.file, error);
  bool sent = false;
  if (target.kind == VQRequestTarget::kRefused || !fs::exists(status)) {
    sent = sendPlain(soap, "404 Not Found", kNotFoundBody, "", withBody);
  } else if (fs::is_directory(status)) {
    sent = sendListing(soap, target.file, withBody);
  } else {
    sent = sendFile(soap, target.file, withBody);
  }
  // A connection we could not answer on is of no further use.
  if (!sent) soap_force_closesock(soap);
  return 1;
}

// A page answer ends with the connection.
int sendPage(struct soap* soap, const std::string& page) {
  sendText(soap, page);
  soap_force_closesock(soap);
  return SOAP_OK;
}

std::string pageFor(struct soap* soap, const boost::shared_ptr<VQBroker>& broker) {
  const std::string path = soap->path;
  if (path.compare(0, 6, kEvalPrefix) == 0) {
    const std::string refusal = detail::refuseForeignRequest(soap);
    if (!refusal.empty()) {
      return kForeignHead +
             wrapEvalResult(escapeXmlText(std::string(kUrlCallRefused) + ": " + refusal));
    }
  }
  return broker->getHttpPage(path);
}

}  // namespace

void fillMimeTypes() {
  // Every network module fills the table; only the first of them writes it.
  static std::once_flag filled;
  std::call_once(filled, [] {
    if (!mimeTypes.empty()) return;
    mimeTypes = {
        {".jpg", "image/jpeg"}, {".png", "image/png"},   {".gif", "image/gif"},
        {".mp3", "audio/mp3"},  {".wav", "audio/x-wav"}, {".xar", "text/plain"},
        {".xml", "text/plain"}, {".txt", "text/plain"},  {".qpf", "application/octet-stream"}};
  });
}

std::string mimeTypeOf(const std::string& file) {
  const std::string name = fs::path(file).filename().string();
  const std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos) return kDefaultMimeType;
  const auto found = mimeTypes.find(toLower(name.substr(dot)));
  return found == mimeTypes.end() ? kDefaultMimeType : found->second;
}

int serveFile(struct soap* soap) { return answerFileRequest(soap, true); }

int httpGet(struct soap* soap) {
  try {
    if (serveFile(soap)) return SOAP_OK;
    boost::shared_ptr<VQBroker> broker;
    try {
      broker = VQBrokerManager::getInstance()->getBrokerByUrl(soap->endpoint);
    } catch (const std::exception&) {
      return sendPage(soap, kBrokerNotFound);
    }
    return sendPage(soap, pageFor(soap, broker));
  } catch (const std::exception& error) {
    return sendPage(soap, kPageFailedHead + wrapEvalResult(escapeXmlText(error.what())));
  } catch (...) {
    soap_force_closesock(soap);
    return SOAP_OK;
  }
}

int httpHead(struct soap* soap) {
  try {
    if (answerFileRequest(soap, false)) return SOAP_OK;
    // A page is built, and a method called, for a GET alone.
    return sendPlain(soap, "405 Method Not Allowed", kNotAllowedBody, "Allow: GET\n", false)
               ? SOAP_OK
               : SOAP_EOF;
  } catch (const std::exception&) {
    return SOAP_EOF;
  }
}

int httpPut(struct soap* soap) {
  try {
    const VQRequestTarget target = resolveRequestTarget(relativePath(soap->path));
    if (target.kind == VQRequestTarget::kNotFile) return SOAP_EOF;
    if (refuseChange(soap, target)) return SOAP_EOF;
    // A folder that cannot be made shows when the file is made.
    makePrivateFolders(fs::path(target.file).parent_path().string());
    const detail::VQRequestHeaders* headers = detail::currentRequestHeaders(soap);
    const bool chunked = (headers && headers->chunked) || (soap->imode & SOAP_IO) == SOAP_IO_CHUNK;
    // A body of unknown length cannot be told from the next request: the
    // connection ends after the answer.
    if (!isAnnounced(soap, headers) && (chunked || soap->bufidx < soap->buflen)) {
      sendPlain(soap, "411 Length Required", kLengthRequiredBody);
      return SOAP_EOF;
    }
    if (soap->length > kMaxPutLength) {
      sendPlain(soap, "413 Payload Too Large", kTooLargeBody, "Connection: close\n");
      return SOAP_EOF;
    }
    PendingFile pending(target.file);
    if (!pending.isOpen()) {
      sendPlain(soap, "500 Internal Server Error", kFailedBody, "Connection: close\n");
      return SOAP_EOF;
    }
    if (!receiveBody(soap, soap->length, pending)) return SOAP_EOF;
    const bool sent =
        pending.commit() ? sendOk(soap) : sendPlain(soap, "500 Internal Server Error", kFailedBody);
    return sent ? SOAP_OK : SOAP_EOF;
  } catch (const std::exception&) {
    return SOAP_EOF;
  }
}

int httpDelete(struct soap* soap) {
  try {
    const VQRequestTarget target = resolveRequestTarget(relativePath(soap->path));
    if (target.kind == VQRequestTarget::kNotFile) return SOAP_EOF;
    if (refuseChange(soap, target)) return SOAP_EOF;
    std::error_code error;
    fs::remove_all(target.file, error);
    const bool sent =
        error ? sendPlain(soap, "500 Internal Server Error", kFailedBody) : sendOk(soap);
    return sent ? SOAP_OK : SOAP_EOF;
  } catch (const std::exception&) {
    return SOAP_EOF;
  }
}

void installHttpHandlers(struct soap* soap) {
  soap->fget = httpGet;
  soap->fput = httpPut;
  soap->fdel = httpDelete;
  soap->fhead = httpHead;
  detail::installRequestHooks(soap);
}

}  // namespace VQ
