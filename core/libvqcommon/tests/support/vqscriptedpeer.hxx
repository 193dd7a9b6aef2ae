#pragma once
// A broker peer on 127.0.0.1 that answers each request with the next of a
// list of fixed byte strings, as fast or as slowly as told, or breaks off, so
// that the network module's client side meets answers this system never
// writes and shows the exact bytes of its requests. DIME messages are built
// and taken apart here byte by byte, independently of the SOAP runtime.

#include <gtest/gtest.h>
#include <rawtcp.hxx>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace VQ {
namespace test {

struct Reply {
  std::string bytes;
  // Sent in pieces of this size (all at once when 0), `pauseMs` apart.
  std::size_t piece = 0;
  int pauseMs = 0;
  // Only this many bytes go out before the peer closes (all when npos).
  std::size_t cutAt = std::string::npos;
  // The connection is closed after this reply.
  bool close = false;
};

class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<Reply> replies) : scriptedReplies(std::move(replies)) {
    listenFd = listenOnLoopback(8, boundPort);
    if (listenFd < 0) throw std::runtime_error("scripted peer cannot listen");
    thread = std::thread([this] { serve(); });
  }

  ~ScriptedPeer() {
    stopping = true;
    if (thread.joinable()) thread.join();
    ::close(listenFd);
  }

  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int port() const { return boundPort; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(boundPort); }

  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> guard(mutex);
    return received;
  }
  std::string lastRequest() const {
    const std::vector<std::string> all = requests();
    return all.empty() ? std::string() : all.back();
  }
  int connections() const { return accepted; }

 private:
  void serve() {
    std::size_t next = 0;
    while (!stopping && next < scriptedReplies.size()) {
      pollfd waiting{listenFd, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int fd = ::accept(listenFd, nullptr, nullptr);
      if (fd < 0) continue;
      ++accepted;
      // Requests of one kept-alive connection, until it closes or a reply
      // closes it; bytes of the next request that came with one are kept.
      std::string pending;
      for (;;) {
        std::string request;
        if (!readRequest(fd, pending, request)) break;
        {
          std::lock_guard<std::mutex> guard(mutex);
          received.push_back(request);
        }
        if (next >= scriptedReplies.size()) break;
        const Reply& reply = scriptedReplies[next++];
        if (!send(fd, reply) || reply.close || reply.cutAt != std::string::npos) break;
      }
      ::close(fd);
    }
  }

  bool readRequest(int fd, std::string& pending, std::string& request) {
    char block[65536];
    for (;;) {
      const std::size_t head = pending.find("\r\n\r\n");
      if (head != std::string::npos) {
        std::size_t field = pending.find("Content-Length: ");
        if (field == std::string::npos) field = pending.find("content-length: ");
        const std::size_t length =
            field == std::string::npos || field > head ? 0 : std::stoul(pending.substr(field + 16));
        if (pending.size() >= head + 4 + length) {
          request = pending.substr(0, head + 4 + length);
          pending.erase(0, head + 4 + length);
          return true;
        }
      }
      pollfd reading{fd, POLLIN, 0};
      if (stopping || ::poll(&reading, 1, 100) < 0) return false;
      if (!(reading.revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = ::recv(fd, block, sizeof block, 0);
      if (n <= 0) return false;
      pending.append(block, static_cast<std::size_t>(n));
    }
  }

  static bool send(int fd, const Reply& reply) {
    const std::string bytes = reply.bytes.substr(0, reply.cutAt);
    const std::size_t piece = reply.piece ? reply.piece : bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      if (at && reply.pauseMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
      const std::size_t n = std::min(piece, bytes.size() - at);
      if (::send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return false;
    }
    return true;
  }

  std::vector<Reply> scriptedReplies;
  int listenFd = -1;
  int boundPort = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> accepted{0};
  mutable std::mutex mutex;
  std::vector<std::string> received;
  std::thread thread;
};

// A SOAP 1.1 envelope around `body`, with the prefixes this system declares.
inline std::string envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:vqbroker=\"urn:vqbroker\" "
         "xmlns:vq=\"urn:vorquent\"><SOAP-ENV:Body>" +
         body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

inline std::string httpAnswer(const std::string& status, const std::string& contentType,
                              const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string soapReply(const std::string& body) {
  return httpAnswer("200 OK", "text/xml; charset=utf-8", envelope(body));
}

// A sender fault as the serving broker writes it.
inline std::string faultReply(const std::string& text, const std::string& detail) {
  return httpAnswer(
      "500 Internal Server Error", "text/xml; charset=utf-8",
      envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>" + text +
               "</faultstring><detail>" + detail + "</detail></SOAP-ENV:Fault>"));
}

struct DimeRecord {
  std::string id;
  std::string type;
  std::string data;
  // The length the record's head announces, when it is to differ from data's.
  std::int64_t announced = -1;
  // The type is a URI (the SOAP part) rather than a media type.
  bool uriType = false;
  // More chunks of the same attachment follow this record.
  bool chunked = false;
  // A chunk after the first of an attachment: no type of its own.
  bool continuation = false;
};

inline void appendPadded(std::string& out, const std::string& bytes) {
  out += bytes;
  out.append((4 - bytes.size() % 4) % 4, '\0');
}

inline std::string dimeMessage(const std::vector<DimeRecord>& records) {
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const DimeRecord& r = records[i];
    unsigned char head[12] = {};
    head[0] =
        0x08 | (i == 0 ? 0x04 : 0) | (i + 1 == records.size() ? 0x02 : 0) | (r.chunked ? 0x01 : 0);
    head[1] = r.continuation ? 0x00 : r.uriType ? 0x20 : 0x10;
    head[4] = static_cast<unsigned char>(r.id.size() >> 8);
    head[5] = static_cast<unsigned char>(r.id.size());
    head[6] = static_cast<unsigned char>(r.type.size() >> 8);
    head[7] = static_cast<unsigned char>(r.type.size());
    const std::uint32_t size = static_cast<std::uint32_t>(
        r.announced >= 0 ? r.announced : static_cast<std::int64_t>(r.data.size()));
    for (int b = 0; b < 4; ++b) head[8 + b] = static_cast<unsigned char>(size >> (24 - 8 * b));
    out.append(reinterpret_cast<const char*>(head), sizeof head);
    appendPadded(out, r.id);
    appendPadded(out, r.type);
    appendPadded(out, r.data);
  }
  return out;
}

// A DIME reply: the SOAP part, then one attachment per entry.
inline std::string dimeReply(const std::string& body, const std::vector<DimeRecord>& attachments) {
  std::vector<DimeRecord> records{
      {"", "http://schemas.xmlsoap.org/soap/envelope/", envelope(body), -1, true}};
  records.insert(records.end(), attachments.begin(), attachments.end());
  return httpAnswer("200 OK", "application/dime", dimeMessage(records));
}

// The records of a DIME message body; stops at the first malformed one.
inline std::vector<DimeRecord> parseDime(const std::string& body) {
  std::vector<DimeRecord> records;
  auto padded = [](std::size_t n) { return (n + 3) / 4 * 4; };
  std::size_t at = 0;
  while (at + 12 <= body.size()) {
    const auto* head = reinterpret_cast<const unsigned char*>(body.data() + at);
    const std::size_t options = (head[2] << 8) | head[3];
    const std::size_t id = (head[4] << 8) | head[5];
    const std::size_t type = (head[6] << 8) | head[7];
    const std::size_t size =
        (std::size_t(head[8]) << 24) | (head[9] << 16) | (head[10] << 8) | head[11];
    std::size_t field = at + 12 + padded(options);
    DimeRecord record;
    record.id = body.substr(field, id);
    field += padded(id);
    record.type = body.substr(field, type);
    field += padded(type);
    if (field + size > body.size()) break;
    record.data = body.substr(field, size);
    records.push_back(record);
    at = field + padded(size);
    if (head[0] & 0x02) break;
  }
  return records;
}

// What follows the blank line after an HTTP head.
inline std::string httpBody(const std::string& message) {
  const std::size_t head = message.find("\r\n\r\n");
  return head == std::string::npos ? std::string() : message.substr(head + 4);
}

}  // namespace test
}  // namespace VQ
