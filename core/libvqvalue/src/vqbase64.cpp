/*
 * Converts byte blocks to base64 text and back. The decode table is computed at compile time from
 * the alphabet the encoder uses, so the two directions cannot disagree. Both functions append to
 * the caller's buffer and keep what it already holds. The encoder handles whole three-byte groups
 * first and then a padded remainder, while the decoder gathers four sextets at a time and passes
 * them to appendGroup.
 */
#include "vqbase64.hxx"

#include <array>

namespace VQ {
namespace detail {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kPad = -1;
constexpr int kOther = -2;
// 18 groups of 4 characters make the 72-character line.
constexpr std::size_t kGroupsPerLine = 18;

// Indexed by the byte as unsigned, so no byte can fall outside it.
constexpr std::array<signed char, 256> makeDecodeTable() {
  std::array<signed char, 256> table{};
  for (auto& entry : table) entry = kOther;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  table['='] = kPad;
  return table;
}

constexpr std::array<signed char, 256> kDecode = makeDecodeTable();

// Joins four sextets into 24 bits and emits the leading `bytes` of them: 19, 22, 5, 46 ("TWFu")
// make 0x4D616E, hence 0x4D, 0x61, 0x6E.
void appendGroup(const unsigned int (&quad)[4], int bytes, std::vector<unsigned char>& out) {
  const unsigned int bits = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<unsigned char>(bits >> (16 - 8 * k)));
}

}  // namespace

void encodeBase64(const unsigned char* data, std::size_t size, std::string& out) {
  const std::size_t groups = size / 3;
  out.reserve(out.size() + (groups + 1) * 4 + groups / kGroupsPerLine + 1);
  std::size_t i = 0;
  for (std::size_t g = 1; g <= groups; ++g, i += 3) {
    const unsigned int bits = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(bits >> 18) & 63];
    out += kAlphabet[(bits >> 12) & 63];
    out += kAlphabet[(bits >> 6) & 63];
    out += kAlphabet[bits & 63];
    if (g % kGroupsPerLine == 0) out += '\n';
  }
  const std::size_t rest = size - i;
  if (rest == 0) return;
  // Missing bytes count as zero bits: a lone 0x4D yields sextets 19 and 16, written "TQ==".
  const unsigned int bits = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
  out += kAlphabet[(bits >> 18) & 63];
  out += kAlphabet[(bits >> 12) & 63];
  out += rest == 2 ? kAlphabet[(bits >> 6) & 63] : '=';
  out += '=';
}

void decodeBase64(const char* text, std::size_t length, std::vector<unsigned char>& out) {
  unsigned int quad[4] = {0, 0, 0, 0};
  int filled = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const int v = kDecode[static_cast<unsigned char>(text[i])];
    if (v == kOther) continue;
    if (v == kPad) {
      // "=" after two characters closes a one-byte group, after three a
      // two-byte group; earlier it closes nothing.
      if (filled >= 2) {
        quad[filled] = 0;
        if (filled == 2) quad[3] = 0;
        // Two sextets hold one whole byte and three hold two, hence filled - 1.
        appendGroup(quad, filled - 1, out);
      }
      return;
    }
    quad[filled++] = static_cast<unsigned int>(v);
    if (filled == 4) {
      appendGroup(quad, 3, out);
      filled = 0;
    }
  }
}

}  // namespace detail
}  // namespace VQ
