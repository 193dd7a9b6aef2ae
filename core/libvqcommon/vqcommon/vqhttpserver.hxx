#pragma once
// The plain-HTTP side of a broker's SOAP port: GET, PUT and DELETE of files
// under the named folders, and every other GET handed to the broker's pages.
// The network module's server installs these as the gSOAP GET, PUT and
// DELETE callbacks of its listening context; its constructor fills the MIME
// table before the first server of the process starts.

#include <map>
#include <string>

struct soap;

namespace VQ {

// File extension (lower case, with its dot) -> MIME type. Filled once, read
// without a lock afterwards.
extern std::map<std::string, std::string> mimeTypes;

// Fills the MIME table when it is still empty.
void fillMimeTypes();

// The MIME type of a file's extension; "application/octet-stream" when unknown.
std::string mimeTypeOf(const std::string& file);

// The gSOAP callbacks: 0 when answered, -1 when the request is not handled
// (the connection is then closed). HEAD answers a file request as GET would,
// without the body, and anything else with 405.
int httpGet(struct soap* soap);
int httpHead(struct soap* soap);
int httpPut(struct soap* soap);
int httpDelete(struct soap* soap);

// The file part of GET: non-zero when answered, 0 when the request is not for a file.
int serveFile(struct soap* soap);

// Sets the four callbacks on a listening context, together with the request
// header hooks through which "?eval" learns where a request came from.
// Contexts copied from it afterwards inherit them.
void installHttpHandlers(struct soap* soap);

// A PUT may announce at most this many bytes.
constexpr unsigned long long kMaxPutLength = 1ULL << 30;

}  // namespace VQ
