#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bxmconfigfile.hxx"
#include "xmldocument.hxx"

namespace {

struct ConfigCase {
  const char* what;
  std::string text;
  bool accepted;
};

void PrintTo(const ConfigCase& c, std::ostream* out) { *out << c.what; }

class ConfigCheck : public testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigCheck, AcceptsOnlyAPreferenceWithAMemoryName) {
  EXPECT_EQ(VQ::isBxmConfigFile(GetParam().text), GetParam().accepted)
      << GetParam().what << ": " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConfigCheck,
    testing::Values(
        ConfigCase{"child element", "<ModulePreference><Preference><memoryName>Device</memoryName></Preference></ModulePreference>", true},
        ConfigCase{"attribute", "<ModulePreference><Preference memoryName=\"Device\"/></ModulePreference>", true},
        ConfigCase{"child text before attribute", "<ModulePreference><Preference memoryName=\"\"><memoryName>Device</memoryName></Preference></ModulePreference>", true},
        ConfigCase{"empty child falls back to attribute", "<ModulePreference><Preference memoryName=\"Device\"><memoryName/></Preference></ModulePreference>", true},
        ConfigCase{"empty child, no attribute", "<ModulePreference><Preference><memoryName/></Preference></ModulePreference>", false},
        ConfigCase{"empty attribute", "<ModulePreference><Preference memoryName=\"\"/></ModulePreference>", false},
        ConfigCase{"only the first Preference counts", "<ModulePreference><Preference/><Preference memoryName=\"Device\"/></ModulePreference>", false},
        ConfigCase{"no Preference", "<ModulePreference><Other memoryName=\"Device\"/></ModulePreference>", false},
        ConfigCase{"other root", "<Preferences><Preference memoryName=\"Device\"/></Preferences>", false},
        ConfigCase{"root name is exact", "<modulepreference><Preference memoryName=\"Device\"/></modulepreference>", false},
        ConfigCase{"not XML", "memoryName=Device", false},
        ConfigCase{"unclosed", "<ModulePreference><Preference memoryName=\"Device\">", false},
        ConfigCase{"empty", "", false}));

// What lies in a string's storage past its terminating zero is not its text:
// a lead byte at the very end must not carry the parser over the zero into
// the rest of a configuration left there.
TEST(ConfigCheck, ReadsNothingPastTheTextsEnd) {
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
      std::string stored = text + std::string(lead.step - 1, '\0') + c.beyond;
      stored.resize(text.size());  // the rest stays in the storage, past the zero
      ASSERT_EQ(stored.c_str()[stored.size() + lead.step - 1], c.beyond[0]) << "the test's storage";
      EXPECT_FALSE(VQ::isBxmConfigFile(stored)) << "read past the end of " << text;
    }
}

TEST(XmlDocument, ExplainsAParseError) {
  std::string error, details;
  EXPECT_FALSE(VQ::XmlDocument::fromString("<a>\n  <b></a>", &error, &details));
  EXPECT_EQ(error, "TinyXml is unable to read the string, it may have been corrupted.");
  EXPECT_EQ(details.rfind("Details: ", 0), 0u) << details;
  EXPECT_NE(details.find("\nRow: 2, Col: "), std::string::npos) << details;
}

TEST(XmlElement, OutlivesItsDocumentHandle) {
  boost::shared_ptr<VQ::XmlElement> child;
  {
    const auto document = VQ::XmlDocument::fromString("<r><c v=\"1\"/></r>", nullptr, nullptr);
    ASSERT_TRUE(document);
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
