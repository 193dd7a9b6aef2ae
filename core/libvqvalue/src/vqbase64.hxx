#pragma once
// Base64 of byte blocks, in the form the SOAP value items carry: standard
// alphabet, "=" padding, a line feed after every 72 characters.

#include <cstddef>
#include <string>
#include <vector>

namespace VQ {
namespace detail {

void encodeBase64(const unsigned char* data, std::size_t size, std::string& out);

// Appends the bytes that `text` decodes to. Characters outside the alphabet
// (bytes above 127 among them) are skipped; the first "=" ends the text; an
// unfinished group without "=" gives nothing.
void decodeBase64(const char* text, std::size_t length, std::vector<unsigned char>& out);

}  // namespace detail
}  // namespace VQ
