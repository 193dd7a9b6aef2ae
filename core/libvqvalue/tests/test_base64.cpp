// Base64 of byte blocks: line breaks, padding and the decoder's tolerance.

#include <vqvalue/vqvalue.hxx>

#include <vqvaluetesting.hxx>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using VQ::VQValue;

// The length is passed beside the pointer, so zero bytes in the input are encoded too.
std::string encode(const std::string& bytes) {
  VQValue v;
  v.setBinary(bytes.data(), static_cast<int>(bytes.size()));
  std::string out;
  v.encodeB64(out);
  return out;
}

// Malformed texts come through here as well: the decoder must return true and leave a Binary, even
// an empty one. A failed EXPECT is recorded and the bytes are still returned.
std::string decode(const std::string& text) {
  VQValue v;
  EXPECT_TRUE(v.decodeB64(text.c_str()));
  EXPECT_EQ(v.getType(), VQValue::TypeBinary);
  if (v.getSize() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(v.getBinaryData()),
                     static_cast<std::size_t>(v.getSize()));
}

// "M" is 01001101: 010011 gives T, 010000 (filled up with zeros) gives Q, and two "=" complete the
// group.
TEST(Base64Encode, PaddingOfTheLastGroup) {
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("M"), "TQ==");
  EXPECT_EQ(encode("Ma"), "TWE=");
  EXPECT_EQ(encode("Man"), "TWFu");
  // The explicit length keeps the leading zero byte, which would otherwise end the literal.
  EXPECT_EQ(encode(std::string("\0\xff", 2)), "AP8=");
}

// The last two characters of the alphabet, 62 "+" and 63 "/", each alone and
// beside the other, both ways.
TEST(Base64, KnownAnswersForTheLastTwoCharacters) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  // 0xF8 is 11111000, so its first six bits are 62; 0xFB 0xFF splits into 62, 63 and 60, hence
  // "+/8=".
  const Case cases[] = {
      {"\xf8", "+A=="},         {"\xfc", "/A=="},         {"\xfb\xff", "+/8="},
      {"\xff\xff\xff", "////"}, {"\x03\xef\xbf", "A++/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.bytes), c.text) << "encoding the bytes of '" << c.text << "'";
    EXPECT_EQ(decode(c.text), c.bytes) << "decoding '" << c.text << "'";
  }
}

TEST(Base64Encode, LineFeedAfterEvery72Characters) {
  const std::string line(72, 'A');
  // 54 bytes are 18 groups of three, exactly 72 characters; zero bytes encode as "A".
  EXPECT_EQ(encode(std::string(54, '\0')), line + "\n")
      << "a full last line still ends with a line feed";
  EXPECT_EQ(encode(std::string(55, '\0')), line + "\nAA==");
  EXPECT_EQ(encode(std::string(108, '\0')), line + "\n" + line + "\n");
  // 53 bytes also fill 72 characters, but the last group is padded.
  EXPECT_EQ(encode(std::string(53, '\0')), std::string(71, 'A') + "=")
      << "no line feed after a padded group";
}

TEST(Base64Encode, AppendsAndServesObjects) {
  VQValue object;
  object.decodeB64Object("TWFu");
  std::string out = "prefix:";
  object.encodeB64(out);
  EXPECT_EQ(out, "prefix:TWFu");
  // A String is refused with an error that quotes its contents.
  EXPECT_EQ(VQ::test::errorText([] {
              std::string ignored;
              VQValue("text").encodeB64(ignored);
            }),
            VQ::test::valueError(
                "xAssertType: type error",
                "Expected a Binary but received a String (vqvalue contents: \"text\" )"));
}

TEST(Base64Decode, PaddingAndUnfinishedGroups) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  // A byte needs two characters, since one carries only six bits; three before "=" give two bytes.
  const Case cases[] = {
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TWF", ""},               // three characters without "=" give nothing
      {"TWFuTW", "Man"},         // nor does an unfinished last group
      {"=TWFu", ""},             // "=" first in a group ends the text with no byte
      {"T=WFu", ""},             // second place: no byte either
      {"TWFuTQ==TWFu", "ManM"},  // the first "=" ends the decoding
      {"TWE==", "Ma"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.bytes) << "text '" << c.text << "'";
}

TEST(Base64Decode, SkipsCharactersOutsideTheAlphabet) {
  EXPECT_EQ(decode("TW\nFu\r\n"), "Man");
  EXPECT_EQ(decode(" T W F u "), "Man");
  EXPECT_EQ(decode("T\xc3\xa9WF\x80u\xff"), "Man") << "bytes with the high bit set are skipped";
  // "-" and "_" stand for 62 and 63 in the URL-safe alphabet; here they are skipped like other
  // foreign characters.
  EXPECT_EQ(decode("T-W_F.u"), "Man");
}

TEST(Base64Decode, RoundTripsEveryLength) {
  std::string bytes;
  // Pass n checks n bytes before adding one, so the empty block and several line breaks are
  // covered. As 37 is odd, the first 256 bytes added take every byte value once.
  for (int n = 0; n < 300; ++n) {
    EXPECT_EQ(decode(encode(bytes)), bytes) << "length " << n;
    bytes.push_back(static_cast<char>(n * 37 + 11));
  }
}

TEST(Base64Decode, ReplacesEarlierBytes) {
  VQValue v;
  v.setBinary("xyz", 3);
  v.decodeB64("TQ==");
  // Appending would have given 4 bytes here.
  EXPECT_EQ(v.getSize(), 1);
  v.decodeB64Object("TWFu");
  EXPECT_TRUE(v.isObject());
  EXPECT_EQ(v.getSize(), 3);
}

}  // namespace
