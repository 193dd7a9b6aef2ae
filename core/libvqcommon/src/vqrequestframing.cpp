#include "vqrequestframing.hxx"

#include <vqcommon/vqhttpserver.hxx>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace VQ {
namespace detail {

namespace {

const int kBadRequest = 400;
const int kLengthRequired = 411;
const int kTooLarge = 413;
const int kNotImplemented = 501;

// The runtime keeps no longer header line; it would cut it silently.
const std::size_t kMaxHeaderLine = 8191;
const std::size_t kMaxChunkExtension = 1024;
// Sixteen hex digits would overflow; fifteen already name more than any limit.
const int kMaxChunkSizeDigits = 15;
const unsigned char kDimeVersionMask = 0xF8;
const unsigned char kDimeVersion = 0x08;
const std::size_t kDimeHead = 12;

const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS"};

bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

unsigned long long padded(unsigned long long length) { return (length + 3) & ~3ULL; }

}  // namespace

VQRequestFraming::Status VQRequestFraming::refuse(int code, std::string why) {
  status = code;
  reason = std::move(why);
  return Status::Refused;
}

VQRequestFraming::Status VQRequestFraming::inspect(const char* data, std::size_t size) {
  if (status != 0) return Status::Refused;
  if (requestEnd != 0) return Status::Complete;
  if (headEnd == 0) {
    std::size_t end = 0;
    for (std::size_t i = scanned >= 2 ? scanned - 2 : 0; i < size && end == 0; ++i) {
      if (data[i] != '\n') continue;
      if (i + 1 < size && data[i + 1] == '\n') end = i + 2;
      if (i + 2 < size && data[i + 1] == '\r' && data[i + 2] == '\n') end = i + 3;
    }
    scanned = size;
    if (end == 0 || end > kMaxRequestHead) {
      if (size <= kMaxRequestHead) return Status::Incomplete;
      return refuse(kBadRequest,
                    "request head exceeds " + std::to_string(kMaxRequestHead) + " bytes");
    }
    headEnd = end;
    const Status head = parseHead(data);
    if (head != Status::Incomplete) return head;
    scanned = headEnd;
    if (!chunked) {
      if (!lengthSeen) length = 0;
      if (length > limit) {
        return refuse(kTooLarge, "request body exceeds " + std::to_string(limit) + " bytes");
      }
    }
  }
  if (chunked) return scanChunks(data + scanned, size - scanned);
  const unsigned long long bodyEnd = headEnd + length;
  const std::size_t available =
      static_cast<std::size_t>(std::min<unsigned long long>(size, bodyEnd));
  if (available > scanned) {
    const Status records = scanDime(data + scanned, available - scanned, available == bodyEnd);
    scanned = available;
    if (records == Status::Refused) return records;
  }
  if (size < bodyEnd) return Status::Incomplete;
  requestEnd = static_cast<std::size_t>(bodyEnd);
  return Status::Complete;
}

VQRequestFraming::Status VQRequestFraming::parseHead(const char* data) {
  std::size_t at = 0;
  bool first = true;
  while (at < headEnd) {
    std::size_t lineEnd = at;
    while (lineEnd < headEnd && data[lineEnd] != '\n') ++lineEnd;
    std::size_t textEnd = lineEnd;
    if (textEnd > at && data[textEnd - 1] == '\r') --textEnd;
    const std::string line(data + at, textEnd - at);
    const std::size_t lineStart = at;
    at = lineEnd + 1;
    if (line.empty()) break;  // the head's end
    if (line.size() > kMaxHeaderLine) return refuse(kBadRequest, "a head line is too long");
    if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos) {
      return refuse(kBadRequest, "a head line holds a stray control character");
    }
    if (first) {
      first = false;
      const std::size_t methodEnd = line.find(' ');
      const std::size_t targetEnd =
          methodEnd == std::string::npos ? methodEnd : line.find(' ', methodEnd + 1);
      if (targetEnd == std::string::npos || targetEnd == methodEnd + 1) {
        return refuse(kBadRequest, "the request line is not \"METHOD target HTTP/1.x\"");
      }
      requestMethod = line.substr(0, methodEnd);
      const std::string version = line.substr(targetEnd + 1);
      const bool upper =
          !requestMethod.empty() && std::all_of(requestMethod.begin(), requestMethod.end(),
                                                [](char c) { return c >= 'A' && c <= 'Z'; });
      if (!upper || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        return refuse(kBadRequest, "the request line is not \"METHOD target HTTP/1.x\"");
      }
      for (std::size_t i = methodEnd + 1; i < targetEnd; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x21 || c == 0x7f) return refuse(kBadRequest, "the request target is not text");
      }
      if (std::find_if(std::begin(kMethods), std::end(kMethods), [&](const char* known) {
            return requestMethod == known;
          }) == std::end(kMethods)) {
        return refuse(kNotImplemented, "method " + requestMethod + " is not served here");
      }
      if (requestMethod == "PUT") limit = kMaxPutLength;
      continue;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      return refuse(kBadRequest, "folded head lines are not taken");
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
      return refuse(kBadRequest, "a head line is not \"Name: value\"");
    }
    for (std::size_t i = 0; i < colon; ++i) {
      if (!isTokenChar(static_cast<unsigned char>(line[i]))) {
        return refuse(kBadRequest, "a head line's name is not a token");
      }
    }
    const Status header =
        parseHeader(line.substr(0, colon), trimmed(line.substr(colon + 1)), lineStart, at);
    if (header != Status::Incomplete) return header;
  }
  if (first) return refuse(kBadRequest, "the request has no request line");
  if (chunked && lengthSeen) {
    return refuse(kBadRequest, "the request announces both a Content-Length and chunks");
  }
  if (isPost() && !chunked && !lengthSeen) {
    return refuse(kLengthRequired, "a POST must announce its length or send chunks");
  }
  return Status::Incomplete;
}

VQRequestFraming::Status VQRequestFraming::parseHeader(const std::string& name,
                                                       const std::string& value,
                                                       std::size_t lineStart, std::size_t lineEnd) {
  if (!strcasecmp(name.c_str(), "Content-Length")) {
    unsigned long long parsed = 0;
    if (value.empty() || value.size() > 19 || !std::all_of(value.begin(), value.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        })) {
      return refuse(kBadRequest, "Content-Length \"" + value + "\" is not a length");
    }
    for (const char c : value) parsed = parsed * 10 + static_cast<unsigned>(c - '0');
    if (lengthSeen && parsed != length) {
      return refuse(kBadRequest, "the request announces two different Content-Lengths");
    }
    lengthSeen = true;
    length = parsed;
  } else if (!strcasecmp(name.c_str(), "Transfer-Encoding")) {
    if (!strcasecmp(value.c_str(), "chunked")) {
      chunked = true;
    } else if (strcasecmp(value.c_str(), "identity") != 0) {
      return refuse(kNotImplemented, "transfer coding \"" + value + "\" is not taken");
    }
  } else if (!strcasecmp(name.c_str(), "Content-Type")) {
    dime = !strncasecmp(value.c_str(), "application/dime", 16);
  } else if (!strcasecmp(name.c_str(), "Expect") && !strcasecmp(value.c_str(), "100-continue")) {
    expectStart = lineStart;
    expectEnd = lineEnd;
  }
  return Status::Incomplete;
}

VQRequestFraming::Status VQRequestFraming::scanChunks(const char* data, std::size_t size) {
  std::size_t at = 0;
  auto refused = [&](const std::string& why) { return refuse(kBadRequest, why); };
  while (at < size) {
    const char c = data[at];
    switch (chunk) {
      case Chunk::Size: {
        const int digit = hexDigit(c);
        if (digit >= 0) {
          if (++sizeDigits > kMaxChunkSizeDigits) return refused("a chunk size is too long");
          chunkLeft = chunkLeft * 16 + static_cast<unsigned>(digit);
          ++at;
          break;
        }
        if (sizeDigits == 0) return refused("a chunk size is not a hex number");
        if (c == ';') {
          chunk = Chunk::Extension;
          sizeDigits = 0;  // counts the extension's bytes now
        } else if (c == '\r') {
          chunk = Chunk::SizeEnd;
        } else if (c != '\n') {
          return refused("a chunk size is not a hex number");
        }
        if (c != '\n') {
          ++at;
          break;
        }
      }
        // A line feed ends the size line.
        [[fallthrough]];
      case Chunk::SizeEnd:
        if (c != '\n') return refused("a chunk size line does not end");
        ++at;
        sizeDigits = 0;
        if (chunkLeft == 0) {
          chunk = Chunk::Trailer;
          break;
        }
        if (chunkLeft > limit - std::min(limit, bodySeen)) {
          return refused("a chunk announces more than a request may hold");
        }
        chunk = Chunk::Data;
        break;
      case Chunk::Extension:
        if (c == '\n') {
          chunk = Chunk::SizeEnd;
          break;
        }
        if (static_cast<std::size_t>(++sizeDigits) > kMaxChunkExtension) {
          return refused("a chunk extension is too long");
        }
        ++at;
        break;
      case Chunk::Data: {
        const std::size_t take =
            static_cast<std::size_t>(std::min<unsigned long long>(chunkLeft, size - at));
        if (scanDime(data + at, take, false) == Status::Refused) return Status::Refused;
        at += take;
        chunkLeft -= take;
        bodySeen += take;
        if (chunkLeft == 0) chunk = Chunk::DataEnd;
        break;
      }
      case Chunk::DataEnd:
        if (c == '\r') {
          chunk = Chunk::DataEndLineFeed;  // its line feed follows
          ++at;
          break;
        }
        if (c != '\n') return refused("chunk data does not end where its size said");
        ++at;
        chunk = Chunk::Size;
        break;
      case Chunk::DataEndLineFeed:
        if (c != '\n') return refused("chunk data does not end where its size said");
        ++at;
        chunk = Chunk::Size;
        break;
      case Chunk::Trailer:
        if (c == '\r' && sizeDigits == 0) {
          sizeDigits = 1;
          ++at;
          break;
        }
        if (c != '\n') return refused("chunk trailers are not taken");
        ++at;
        if (scanDime(data, 0, true) == Status::Refused) return Status::Refused;
        requestEnd = scanned + at;
        return Status::Complete;
    }
  }
  scanned += size;
  return Status::Incomplete;
}

VQRequestFraming::Status VQRequestFraming::scanDime(const char* data, std::size_t size, bool last) {
  if (!dime || !isPost()) return Status::Incomplete;
  std::size_t at = 0;
  while (at < size) {
    if (recordOpen) {
      const std::size_t take =
          static_cast<std::size_t>(std::min<unsigned long long>(recordLeft, size - at));
      at += take;
      recordLeft -= take;
      if (recordLeft == 0) recordOpen = false;
      continue;
    }
    record[recordHeadSeen++] = static_cast<unsigned char>(data[at++]);
    if (recordHeadSeen < kDimeHead) continue;
    recordHeadSeen = 0;
    if ((record[0] & kDimeVersionMask) != kDimeVersion) {
      return refuse(kBadRequest, "the body is not a DIME message");
    }
    const unsigned long long options = (record[2] << 8) | record[3];
    const unsigned long long id = (record[4] << 8) | record[5];
    const unsigned long long type = (record[6] << 8) | record[7];
    const unsigned long long bytes = (static_cast<unsigned long long>(record[8]) << 24) |
                                     (record[9] << 16) | (record[10] << 8) | record[11];
    recordLeft = padded(options) + padded(id) + padded(type) + padded(bytes);
    // What is left of the body once the bytes of this call are counted.
    const unsigned long long consumed = chunked ? bodySeen + at : scanned - headEnd + at;
    const unsigned long long room = chunked ? limit - std::min(limit, consumed) : length - consumed;
    if (recordLeft > room) return refuse(kBadRequest, "a DIME record runs past the body's end");
    recordOpen = recordLeft > 0;
  }
  if (last && (recordOpen || recordHeadSeen != 0)) {
    return refuse(kBadRequest, "the body ends inside a DIME record");
  }
  return Status::Incomplete;
}

}  // namespace detail
}  // namespace VQ
