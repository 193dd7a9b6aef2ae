// The XML text helpers of the pages and the SOAP value writer.

#include <vqvalue/vqxml.hxx>

#include <gtest/gtest.h>

namespace {

// The blank after the name stays even without attributes, hence "<port >".
TEST(MakeXmlElement, ContentOrEmptyTag) {
  EXPECT_EQ(VQ::makeXmlElement("port", "54010"), "<port >54010</port>");
  EXPECT_EQ(VQ::makeXmlElement("modules", ""), "<modules />");
  EXPECT_EQ(VQ::makeXmlElement("a", "<b/>", "x=\"1\""), "<a x=\"1\"><b/></a>")
      << "nothing is escaped";
  EXPECT_EQ(VQ::makeXmlElement("a", "", "x=\"1\""), "<a x=\"1\"/>");
}

// The texts are std::string so that the zero byte keeps its length of one. Byte 127 is the highest
// that passes unchanged, and the two bytes of one UTF-8 character become two references.
TEST(EscapeXml, TextForm) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"a<b & 'c'", "a&lt;b &amp; &apos;c&apos;"},
      {"\"q\" > p", "&quot;q&quot; &gt; p"},
      {"\t", "&#9;"},
      {std::string(1, '\0'), "&#0;"},
      {"\x7f", "\x7f"},
      {"\xc3\xa9", "&#195;&#169;"},
      {"\xff", "&#255;"},
      {"a b", "a b"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VQ::escapeXmlText(c.text), c.escaped) << "text '" << c.text << "'";
}

// With the flag the limit moves up by one: the blank, 32, is escaped while "!", 33, is not.
TEST(EscapeXml, BlankEscapedOnRequest) {
  EXPECT_EQ(VQ::escapeXml("a b", true), "a&#32;b");
  EXPECT_EQ(VQ::escapeXml("a b", false), "a b");
  EXPECT_EQ(VQ::escapeXml("!\n", true), "!&#10;");
}

}  // namespace
