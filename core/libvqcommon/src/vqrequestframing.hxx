#pragma once
// Tells where one HTTP request on a broker's connection ends, before any
// worker or SOAP context sees it: the head, then the body by its
// Content-Length or its chunks, with the records of a DIME body checked
// against the body's end. Framing that contradicts itself or cannot be read
// is refused at once with the status to answer, so that no peer can make
// the server wait for bytes that its own head says will never come.

#include <cstddef>
#include <string>

namespace VQ {
namespace detail {

// A head must end within this many bytes.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
// The largest body of a SOAP request (the value reader takes no larger text)
// and of any other request that is not a file upload.
constexpr unsigned long long kMaxServiceBody = 64ULL << 20;

class VQRequestFraming {
 public:
  enum class Status { Incomplete, Complete, Refused };

  // Looks at `size` bytes that begin with a request (the first call sees
  // the first bytes; each later call the same bytes and what came since).
  Status inspect(const char* data, std::size_t size);
  // Forgets the request: the next inspect starts a new one.
  void reset() { *this = VQRequestFraming(); }

  bool headComplete() const { return headEnd != 0; }
  // Where the head ends (after its empty line) and where the request ends.
  std::size_t headSize() const { return headEnd; }
  std::size_t requestSize() const { return requestEnd; }
  const std::string& method() const { return requestMethod; }
  bool isPost() const { return requestMethod == "POST"; }
  bool isChunked() const { return chunked; }
  // The head types the body as DIME.
  bool isDime() const { return dime; }
  bool hasLength() const { return lengthSeen; }
  unsigned long long contentLength() const { return length; }
  // Where the head's "Expect: 100-continue" line starts and ends, when it has one.
  bool expectsContinue() const { return expectEnd != 0; }
  std::size_t expectLineStart() const { return expectStart; }
  std::size_t expectLineEnd() const { return expectEnd; }

  // The status and reason of a refused request.
  int refusalStatus() const { return status; }
  const std::string& refusalReason() const { return reason; }

 private:
  enum class Chunk { Size, Extension, SizeEnd, Data, DataEnd, Trailer, DataEndLineFeed };

  Status refuse(int code, std::string why);
  Status parseHead(const char* data);
  Status parseHeader(const std::string& name, const std::string& value, std::size_t lineStart,
                     std::size_t lineEnd);
  Status scanChunks(const char* data, std::size_t size);
  Status scanDime(const char* data, std::size_t size, bool last);
  Status bodyLimit();

  std::size_t scanned = 0;
  std::size_t headEnd = 0;
  std::size_t requestEnd = 0;
  std::string requestMethod;
  bool chunked = false;
  bool lengthSeen = false;
  unsigned long long length = 0;
  bool dime = false;
  std::size_t expectStart = 0;
  std::size_t expectEnd = 0;
  unsigned long long limit = kMaxServiceBody;

  // Chunked bodies.
  Chunk chunk = Chunk::Size;
  unsigned long long chunkLeft = 0;
  int sizeDigits = 0;
  unsigned long long bodySeen = 0;

  // DIME records, over the body's own bytes.
  unsigned char record[12] = {};
  std::size_t recordHeadSeen = 0;
  unsigned long long recordLeft = 0;
  bool recordOpen = false;

  int status = 0;
  std::string reason;
};

}  // namespace detail
}  // namespace VQ
