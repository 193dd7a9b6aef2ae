// The dump of a value at each verbosity; the compact form shows in every
// type error and on the broker page, so it must be exact.

#include <vqvalue/vqvalue.hxx>
#include <vqvaluebuilders.hxx>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

namespace {

using VQ::VQValue;

// setBinary copies from the pointer it is given, so the local block may go away when the helper
// returns.
VQValue binary(std::initializer_list<unsigned char> bytes) {
  const std::vector<unsigned char> block(bytes);
  VQValue v;
  v.setBinary(block.data(), static_cast<int>(block.size()));
  return v;
}

VQValue array(std::initializer_list<VQValue> elements) { return VQ::test::arrayOf(elements); }

// These dumps are compared character by character. Floats show at most six significant digits, so
// 1234567 becomes 1.23457e+06, and an empty Binary looks the same as an Invalid value.
TEST(CompactDump, EachType) {
  VQValue object;
  object.decodeB64Object("YWJj");  // the bytes "abc", written raw
  struct Case {
    VQValue value;
    const char* dump;
  };
  const Case cases[] = {
      {VQValue(), ""},
      {VQValue(true), "true"},
      {VQValue(false), "false"},
      {VQValue(-5), "-5"},
      {VQValue(0.1f), "0.1"},
      {VQValue(1234567.0f), "1.23457e+06"},
      {VQValue("say \"hi\""), "\"say \"hi\"\""},
      {object, "abc"},
      {binary({1, 255}), "\\1\\255"},
      {binary({}), ""},
      {array({}), "[]"},
      {array({VQValue(1), VQValue(2.5f)}), "[1, 2.5]"},
      {array({VQValue(1), array({VQValue(2), VQValue(3)}), VQValue("a")}), "[1, [2, 3], \"a\"]"},
      {array({VQValue(), VQValue()}), "[, ]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.value.toString(1), c.dump) << "type " << c.value.getType();
  EXPECT_EQ(VQValue(7).toCompactString(), "7");
  EXPECT_EQ(VQValue(7).toString(0), "");
  // At level 0 not even the brackets of an Array are written.
  EXPECT_EQ(array({VQValue(7)}).toString(0), "");
}

// Builds the expected header without using the dump. It contains the address of `v`, so callers
// must pass the very object that is dumped; a copy would give another address.
std::string header(const VQValue& v) {
  char address[32];
  std::snprintf(address, sizeof(address), "%0*llX", static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&v)));
  return std::string("VqValue at 0x") + address + ", Type: " + VQValue::TypeToString(v.getType()) +
         ", Value: " + VQ::formatPointer(v.getRawPointer()) + ", ";
}

// The labels are not uniform: "Bool:" has no blank after it, and a Binary gets no label below
// level 3.
TEST(VerboseDump, LevelTwoAddsHeaderAndLabels) {
  const VQValue i(5);
  EXPECT_EQ(i.toString(2), header(i) + "Int: 0x00000005 (5)");
  const VQValue b(true);
  EXPECT_EQ(b.toString(2), header(b) + "Bool:true");
  const VQValue f(2.5f);
  EXPECT_EQ(f.toString(2), header(f) + "Float: 2.5");
  const VQValue s("ab");
  EXPECT_EQ(s.toString(2), header(s) + "String of size 2: \"ab\"");
  const VQValue a = array({VQValue(1)});
  // A reference, not a copy, because the element's header shows where it lies inside `a`.
  const VQValue& element = a[0];
  EXPECT_EQ(a.toString(2),
            header(a) + "[Vector of 1 elem(s):" + header(element) + "Int: 0x00000001 (1)]");
  const VQValue bytes = binary({7});
  EXPECT_EQ(bytes.toString(2), header(bytes) + "\\7");
}

// Line feeds differ by type. Int, Float and String add one before the closing tag, Bool adds none,
// and a Binary brings its own after its inner tag.
TEST(VerboseDump, LevelThreeWrapsInTags) {
  const VQValue i(-1);
  EXPECT_EQ(i.toString(3), "\n<VqValue>" + header(i) + "Int: 0xFFFFFFFF (-1)\n\n</VqValue>\n");
  const VQValue b(false);
  EXPECT_EQ(b.toString(3), "\n<VqValue>" + header(b) + "Bool:false\n</VqValue>\n");
  const VQValue bytes = binary({1, 255});
  EXPECT_EQ(bytes.toString(3),
            "\n<VqValue>" + header(bytes) +
                "\n<Binary>Binary: 2 bytes(s):\n\\1\\255</Binary>\n\n</VqValue>\n");
  const VQValue a = array({VQValue("x"), VQValue()});
  const VQValue& first = a[0];
  const VQValue& second = a[1];
  // The second element is Invalid, so its header is followed directly by the closing tag. Elements
  // are set apart by tags alone, with no comma.
  EXPECT_EQ(a.toString(3), "\n<VqValue>" + header(a) +
                               "\n<Vector>Vector of 2 elem(s):" + "\n<elem>\n" + "\n<VqValue>" +
                               header(first) + "String of size 1: \"x\"\n" + "\n</VqValue>\n" +
                               "\n</elem>" + "\n<elem>\n" + "\n<VqValue>" + header(second) +
                               "\n</VqValue>\n" + "\n</elem>" + "\n</Vector>" + "\n</VqValue>\n");
}

}  // namespace
