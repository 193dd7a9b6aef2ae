/*
 * Checks the configuration test from its verdict down to the parser guard beneath it. One table
 * feeds whole texts to isBxmConfigFile, and another compares the nesting count of XmlParserInput
 * with depths worked out by hand. The remaining tests cover a text that ends in a lead byte, the
 * depth limit on both sides, the wording of errors, and the lifetime of an element. The nested()
 * helper builds the deep texts for both the table and the limit test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bxmconfigfile.hxx"
#include "xmldocument.hxx"
#include "xmlparserinput.hxx"

namespace {

struct ConfigCase {
  const char* what;
  std::string text;
  bool accepted;
};

// GoogleTest finds this overload by the argument's type and prints the case by name instead of
// dumping its bytes.
void PrintTo(const ConfigCase& c, std::ostream* out) { *out << c.what; }

class ConfigCheck : public testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigCheck, AcceptsOnlyAPreferenceWithAMemoryName) {
  EXPECT_EQ(VQ::isBxmConfigFile(GetParam().text), GetParam().accepted)
      << GetParam().what << ": " << GetParam().text;
}

// The rows fix which source of the name wins: a child with text is enough beside an empty
// attribute, a child without text gives way to the attribute, and an empty name from either is
// refused. A later Preference does not make up for a first one that lacks the name.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConfigCheck,
    testing::Values(
        ConfigCase{"child element",
                   "<ModulePreference><Preference><memoryName>Device</memoryName></Preference></"
                   "ModulePreference>",
                   true},
        ConfigCase{"attribute",
                   "<ModulePreference><Preference memoryName=\"Device\"/></ModulePreference>",
                   true},
        ConfigCase{
            "child text before attribute",
            "<ModulePreference><Preference "
            "memoryName=\"\"><memoryName>Device</memoryName></Preference></ModulePreference>",
            true},
        ConfigCase{"empty child falls back to attribute",
                   "<ModulePreference><Preference "
                   "memoryName=\"Device\"><memoryName/></Preference></ModulePreference>",
                   true},
        ConfigCase{"empty child, no attribute",
                   "<ModulePreference><Preference><memoryName/></Preference></ModulePreference>",
                   false},
        ConfigCase{"empty attribute",
                   "<ModulePreference><Preference memoryName=\"\"/></ModulePreference>", false},
        ConfigCase{
            "only the first Preference counts",
            "<ModulePreference><Preference/><Preference memoryName=\"Device\"/></ModulePreference>",
            false},
        ConfigCase{"no Preference",
                   "<ModulePreference><Other memoryName=\"Device\"/></ModulePreference>", false},
        ConfigCase{"other root", "<Preferences><Preference memoryName=\"Device\"/></Preferences>",
                   false},
        ConfigCase{"root name is exact",
                   "<modulepreference><Preference memoryName=\"Device\"/></modulepreference>",
                   false},
        ConfigCase{"not XML", "memoryName=Device", false},
        ConfigCase{"unclosed", "<ModulePreference><Preference memoryName=\"Device\">", false},
        ConfigCase{"empty", "", false}));

// What lies in a string's storage past its terminating zero is not its text:
// a lead byte at the very end must not carry the parser over the zero into
// the rest of a configuration left there.
TEST(ConfigCheck, ReadsNothingPastTheTextsEnd) {
  // Each `text` breaks off in mid-configuration and `beyond` completes it, so a parser that ran on
  // would find a whole, acceptable document.
  const struct {
    const char* text;
    const char* beyond;
  } cases[] = {
      {"<ModulePreference><Preference memoryName=\"Device\"/>", "</ModulePreference>"},
      {"<ModulePreference><Preference memoryName=\"Dev", "\"/></ModulePreference>"},
  };
  // A lead byte and the number of bytes the parser steps over with it.
  const struct {
    const char* byte;
    std::size_t step;
  } leads[] = {{"\xC3", 2}, {"\xE2", 3}, {"\xF0", 4}};
  for (const auto& c : cases)
    for (const auto& lead : leads) {
      const std::string text = std::string(c.text) + lead.byte;
      // The zeros place `beyond` exactly where the parser would land. For \xE2, with step 3 and a
      // text of n bytes, the lead byte is at n-1, two zeros follow, and `beyond` starts at n+2,
      // three bytes after the lead.
      std::string stored = text + std::string(lead.step - 1, '\0') + c.beyond;
      stored.resize(text.size());  // the rest stays in the storage, past the zero
      ASSERT_EQ(stored.c_str()[stored.size() + lead.step - 1], c.beyond[0]) << "the test's storage";
      EXPECT_FALSE(VQ::isBxmConfigFile(stored)) << "read past the end of " << text;
    }
}

// The nesting the parser would reach, counted without it: markup that the
// parser reads as part of something else must not count, or not count down.
struct NestingCase {
  const char* what;
  std::string text;
  std::size_t depth;
};

void PrintTo(const NestingCase& c, std::ostream* out) { *out << c.what; }

class Nesting : public testing::TestWithParam<NestingCase> {};

TEST_P(Nesting, IsCountedAsTheParserNests) {
  // The limit of 1000 lies far above every depth in the table, so no count is cut short by it.
  EXPECT_EQ(VQ::XmlParserInput(GetParam().text).nestingDepth(1000), GetParam().depth)
      << GetParam().what << ": " << GetParam().text;
}

// Gives `levels` elements one inside the other, with `inside` in the innermost: nested(2, "x") is
// <a><a>x</a></a>.
std::string nested(std::size_t levels, const std::string& inside = "") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "<a>";
  text += inside;
  for (std::size_t i = 0; i < levels; ++i) text += "</a>";
  return text;
}

// Many rows hide tags and then add nested(3), so that a miscount shows in the depth. In the
// quoted-value row r, a and b are open and three more follow, giving 6; had the hidden end tags
// counted, the three would start from a lower depth. After \xC3 the '<' of </a> is swallowed, a
// stays open, and 2 + 3 gives 5. After \xF0 the value runs on to the later quote, a is then closed
// normally, and 1 + 3 gives 4.
INSTANTIATE_TEST_SUITE_P(
    Texts, Nesting,
    testing::Values(
        NestingCase{"flat", "<r><p/><p x=\"1\"></p><p>t</p></r>", 2},
        NestingCase{"nested", nested(5), 5},
        NestingCase{"declaration and comment first", "<?xml version=\"1.0\"?><!-- c --><r><p/></r>",
                    2},
        NestingCase{"end tags in a quoted value",
                    "<r><a><b x=\"</b></a></r>\">" + nested(3) + "</b></a></r>", 6},
        NestingCase{"end tags in the declaration's version",
                    "<r><a><?xml version=\"></a></r>\"?>" + nested(3) + "</a></r>", 5},
        NestingCase{"end tags in a comment", "<r><a><!-- </a></r> -->" + nested(3) + "</a></r>", 5},
        NestingCase{"end tags in a CDATA section",
                    "<r><a><![CDATA[</a></r>]]>" + nested(3) + "</a></r>", 5},
        NestingCase{"a lead byte hides the end tag's '<'",
                    "<r><a>\xC3</a>" + nested(3) + "</a></r>", 5},
        NestingCase{"a lead byte carries a quoted value past its quote",
                    "<r><a x=\"\xF0\"</a></r>\"></a>" + nested(3) + "</r>", 4},
        NestingCase{"start tags in a quoted value do not count", "<r x=\"<a><a><a>\"/>", 1},
        NestingCase{"unknown markup ends at its first '>'", "<r><!DOCTYPE <a>" + nested(2) + "</r>",
                    3},
        NestingCase{"counting stops where the parser stops", "<r><a><b x=1\"></b>" + nested(4), 3},
        NestingCase{"text outside the root ends the document", "<r/>text" + nested(4), 1},
        NestingCase{"empty", "", 0}));

TEST(XmlDocument, RefusesNestingDeeperThanItsLimitUnparsed) {
  // The root is one level and nested() supplies the others, so config(64) is the root around 63
  // nested elements; the Preference beside them reaches only level 2.
  const auto config = [](std::size_t levels) {
    return "<ModulePreference><Preference memoryName=\"Device\"/>" + nested(levels - 1) +
           "</ModulePreference>";
  };
  const std::string deepest = config(VQ::XmlDocument::kMaxNesting);
  EXPECT_TRUE(VQ::isBxmConfigFile(deepest)) << "64 levels are read";
  EXPECT_TRUE(VQ::XmlDocument::nestsWithinLimit(deepest));
  const std::string tooDeep = config(VQ::XmlDocument::kMaxNesting + 1);
  EXPECT_FALSE(VQ::XmlDocument::nestsWithinLimit(tooDeep));
  std::string error, details;
  EXPECT_FALSE(VQ::XmlDocument::fromString(tooDeep, &error, &details));
  EXPECT_EQ(error, "TinyXml is unable to read the string, it may have been corrupted.");
  // This wording comes from the branch that returns before Parse, so it also shows that the parser
  // was not run.
  EXPECT_EQ(details, "Details: elements nested deeper than 64 levels");
}

TEST(XmlDocument, ExplainsAParseError) {
  std::string error, details;
  // The end tag that does not match <b> is on the second line of the text, hence row 2; the column
  // is left open.
  EXPECT_FALSE(VQ::XmlDocument::fromString("<a>\n  <b></a>", &error, &details));
  EXPECT_EQ(error, "TinyXml is unable to read the string, it may have been corrupted.");
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(details.rfind("Details: ", 0), 0u) << details;
  EXPECT_NE(details.find("\nRow: 2, Col: "), std::string::npos) << details;
}

TEST(XmlElement, OutlivesItsDocumentHandle) {
  boost::shared_ptr<VQ::XmlElement> child;
  {
    const auto document = VQ::XmlDocument::fromString("<r><c v=\"1\"/></r>", nullptr, nullptr);
    ASSERT_TRUE(document);
    // The document handle and the temporary root element are both gone after this block; the
    // child's own share of the TinyXML document is what keeps its storage.
    child = document->rootElement()->firstChildElement("c");
  }
  ASSERT_TRUE(child);
  std::string value;
  EXPECT_TRUE(child->getValue("v", value));
  EXPECT_EQ(value, "1");
  EXPECT_EQ(child->name(), "c");
  EXPECT_FALSE(child->getValue("missing", value));
  EXPECT_EQ(value, "1") << "a failed read leaves the value as it was";
}

}  // namespace
