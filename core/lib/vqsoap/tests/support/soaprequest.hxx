#pragma once
// SOAP requests and envelopes as a peer of the vqbroker service writes them.

#include <string>

namespace VQ {
namespace test {

// What stands before and after the body in every message this system writes:
// the six prefixes declared in the order of the namespace table.
extern const char kEnvelopeStart[];
extern const char kEnvelopeEnd[];

// An HTTP POST of a SOAP envelope holding `body` (and `header`, verbatim,
// before the body), with the namespace declarations every peer writes.
std::string soapRequest(int port, const std::string& body, const std::string& header = "");

}  // namespace test
}  // namespace VQ
