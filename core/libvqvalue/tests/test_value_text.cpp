// Reading values from text: type deduction, the parser on nested and
// malformed text, and the hexadecimal reader and formatters it uses.

#include <vqvalue/vqvalue.hxx>

#include <vqvaluetesting.hxx>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

using VQ::VQValue;
using VQ::test::errorText;
using VQ::test::valueError;

// The size goes in explicitly, so the answer depends on the characters counted and not on a
// closing zero byte.
int deduce(const std::string& text) {
  return VQValue::deduceType(text.c_str(), static_cast<int>(text.size()));
}

// Every call starts from a fresh Invalid value. When the text raises, the half-built value is lost
// with the exception, so tests that look at what remains call unSerializeFromText on a value of
// their own.
VQValue parse(const std::string& text) {
  VQValue v;
  v.unSerializeFromText(text.c_str(), static_cast<int>(text.size()));
  return v;
}

// Letters a to f count as number characters even without "0x": "abc" is an Int, and so is "1e5",
// whose e is not taken as an exponent. A word need only begin with "false" to be a Bool, and a
// bracket after digits and a comma still makes an Array.
TEST(DeduceType, KnownForms) {
  struct Case {
    const char* text;
    int type;
  };
  const Case cases[] = {
      {"", VQValue::TypeInvalid},      {"   ", VQValue::TypeInvalid},
      {"NONE", VQValue::TypeInvalid},  {" none", VQValue::TypeInvalid},
      {"  42", VQValue::TypeInt},      {"0x1F", VQValue::TypeInt},
      {"abc", VQValue::TypeInt},       {"1e5", VQValue::TypeInt},
      {"-3.5", VQValue::TypeFloat},    {"True", VQValue::TypeBool},
      {" falsey", VQValue::TypeBool},  {"'q", VQValue::TypeString},
      {"\"q\"", VQValue::TypeString},  {"[1", VQValue::TypeArray},
      {"1,[2]", VQValue::TypeArray},   {"\t\r\n7", VQValue::TypeInt},
      {"1none", VQValue::TypeInvalid},
  };
  for (const Case& c : cases) EXPECT_EQ(deduce(c.text), c.type) << "text '" << c.text << "'";
}

// A number may hold one point or one x, not both and not two of either. "nonesuch" shows that
// "none" must not run on into other letters, although "falsey" passes as a Bool, and a capital X
// is not accepted as the hexadecimal mark.
TEST(DeduceType, MalformedNumbersAndUnknownText) {
  struct Case {
    const char* text;
    const char* description;
  };
  const Case cases[] = {
      {"1.2.3", "unexpected character: '.' in string: '1.2.3'"},
      {"0x1.5", "unexpected character: '.' in string: '0x1.5'"},
      {"0x1x", "unexpected character: 'x' in string: '0x1x'"},
      {"1.5x", "unexpected character: 'x' in string: '1.5x'"},
      {"hello", "unknown format in string: 'hello'"},
      {"nonesuch", "unknown format in string: 'nonesuch'"},
      {"0X10", "unknown format in string: '0X10'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorText([&] { deduce(c.text); }), valueError("deduceType", c.description))
        << c.text;
}

// Zero and negative lengths count as empty text: they give Invalid and raise nothing.
TEST(DeduceType, NeverLooksPastLength) {
  const char text[] = "12 hello";
  EXPECT_EQ(VQValue::deduceType(text, 2), VQValue::TypeInt);
  EXPECT_EQ(VQValue::deduceType(text, 0), VQValue::TypeInvalid);
  EXPECT_EQ(VQValue::deduceType(text, -4), VQValue::TypeInvalid);
  // The message shows only the text that was read.
  EXPECT_EQ(errorText([&] { VQValue::deduceType("tru e", 3); }),
            valueError("deduceType", "unknown format in string: 'tru'"));
}

// Decimal text saturates at the int limits while hexadecimal text wraps, so 99999999999 gives
// 2147483647 but 0xFFFFFFFF gives -1. "abc" is deduced as Int, yet without an x it is read as
// decimal and yields 0. A backslash does not protect a quote: the string in the last row ends at
// the second quote and keeps the backslash.
TEST(UnSerialize, Scalars) {
  struct Case {
    const char* text;
    int type;
    const char* dump;
  };
  const Case cases[] = {
      {"0x10", VQValue::TypeInt, "16"},
      {"  42", VQValue::TypeInt, "42"},
      {"-7", VQValue::TypeInt, "-7"},
      {"12x4", VQValue::TypeInt, "4"},
      {"0xFFFFFFFF", VQValue::TypeInt, "-1"},
      {"0x123456789", VQValue::TypeInt, "591751049"},  // 32-bit wrap: 0x23456789
      {"99999999999", VQValue::TypeInt, "2147483647"},
      {"-99999999999", VQValue::TypeInt, "-2147483648"},
      {"-2147483648", VQValue::TypeInt, "-2147483648"},
      {"abc", VQValue::TypeInt, "0"},
      {"1.5", VQValue::TypeFloat, "1.5"},
      {"-.", VQValue::TypeFloat, "0"},
      {"true", VQValue::TypeBool, "true"},
      {" FALSE", VQValue::TypeBool, "false"},
      {"  TRUEish", VQValue::TypeBool, "true"},
      {"none", VQValue::TypeInvalid, ""},
      {"'it' more", VQValue::TypeString, "\"it\""},
      {"\"a 'b' c\"", VQValue::TypeString, "\"a 'b' c\""},
      {"\"unterminated", VQValue::TypeString, "\"unterminated\""},
      {"\"a\\\"b\"", VQValue::TypeString, "\"a\\\""},
  };
  for (const Case& c : cases) {
    const VQValue v = parse(c.text);
    EXPECT_EQ(v.getType(), c.type) << "text '" << c.text << "'";
    EXPECT_EQ(v.toString(1), c.dump) << "text '" << c.text << "'";
  }
}

TEST(UnSerialize, NestedArrays) {
  const VQValue three = parse("[[1], [2, 3], \"a\"]");
  // ASSERT stops the test on a wrong size, because the indexing below relies on these elements
  // being there.
  ASSERT_EQ(three.getSize(), 3);
  EXPECT_EQ(three[1].getSize(), 2);
  EXPECT_EQ(three.toString(1), "[[1], [2, 3], \"a\"]");

  // The inner brackets must close only their own arrays: the 1 sits three levels down, and the 2
  // after them still belongs to the outermost array.
  const VQValue deep = parse("[[[1]], 2]");
  ASSERT_EQ(deep.getSize(), 2);
  ASSERT_EQ(deep[0].getSize(), 1);
  ASSERT_EQ(deep[0][0].getSize(), 1);
  EXPECT_EQ(deep[0][0][0].toString(1), "1");
  EXPECT_EQ(deep[1].toString(1), "2");
}

// The size is checked beside the dump because an Invalid element prints as nothing: "[]" and "["
// both dump as "[]", but the first holds one element and the second none.
TEST(UnSerialize, ArrayEdges) {
  struct Case {
    const char* text;
    int size;
    const char* dump;
  };
  const Case cases[] = {
      {"[]", 1, "[]"},             // one Invalid element
      {"[1,]", 2, "[1, ]"},        // comma before the bracket
      {"[1, 2] ", 3, "[1, 2, ]"},  // blanks after the bracket
      {"[1, 2]", 2, "[1, 2]"},
      {"[", 0, "[]"},
      {"[1, [2, 3]", 2, "[1, [2, 3]]"},  // unclosed outer array
      {"  [ true , 'x' ]", 2, "[true, \"x\"]"},
  };
  for (const Case& c : cases) {
    const VQValue v = parse(c.text);
    EXPECT_EQ(v.getType(), VQValue::TypeArray) << c.text;
    EXPECT_EQ(v.getSize(), c.size) << c.text;
    EXPECT_EQ(v.toString(1), c.dump) << c.text;
  }
}

// The value lives outside the lambda so that it can be examined after the exception. The 1 was
// stored before " hello" raised. Only a minimum size is required, which leaves open what else a
// failed read may leave behind.
TEST(UnSerialize, ErrorInElementKeepsEarlierElements) {
  VQValue v;
  const std::string text = "[1, hello, 3]";
  EXPECT_EQ(errorText([&] { v.unSerializeFromText(text.c_str(), static_cast<int>(text.size())); }),
            valueError("deduceType", "unknown format in string: ' hello, 3]'"));
  ASSERT_GE(v.getSize(), 1);
  EXPECT_EQ(v[0].toString(1), "1");
}

TEST(UnSerialize, ElementErrorShowsTheRestOfTheText) {
  // The method-call URL answers these texts: an element's error quotes the
  // text from the element's start to the end of what was read.
  struct Case {
    const char* text;
    int length;
    const char* method;
    const char* description;
  };
  // The nested 1.2.3 is quoted beyond its own bracket, up to the end of the outer text. In the
  // last row length 10 ends at the bracket, so "tail" must not appear in the message.
  const Case cases[] = {
      {"[1, hello, 3]", 13, "deduceType", "unknown format in string: ' hello, 3]'"},
      {"[1, [2, 1.2.3], 4]", 18, "deduceType",
       "unexpected character: '.' in string: ' 1.2.3], 4]'"},
      {"[0x1x]", 6, "deduceType", "unexpected character: 'x' in string: '0x1x]'"},
      {"[1, 2'x']", 9, "unSerializeFromText", "unknown string begin in string: ' 2'x']'"},
      {"[1, hello]tail", 10, "deduceType", "unknown format in string: ' hello]'"},
  };
  for (const Case& c : cases) {
    VQValue v;
    EXPECT_EQ(errorText([&] { v.unSerializeFromText(c.text, c.length); }),
              valueError(c.method, c.description))
        << c.text;
  }
}

// The quote at the end makes deduceType answer String, where "abc" alone would be an Int. The
// string reader then fails because the text does not begin with a quote.
TEST(UnSerialize, StringWithoutLeadingQuote) {
  EXPECT_EQ(errorText([] { parse("abc'"); }),
            valueError("unSerializeFromText", "unknown string begin in string: 'abc''"));
}

TEST(UnSerialize, NeverReadsPastLength) {
  // Each text goes on beyond `length` with characters that would change the
  // result if they were read.
  struct Case {
    const char* text;
    int length;
    const char* dump;
  };
  // A cut text is read as if it ended there: "0x1234" at 4 is 0x12, or 18, and "[1, 2, 3]" at 5 is
  // an unclosed array of two elements.
  const Case cases[] = {
      {"1234567", 3, "123"},        {"0x1234", 4, "18"},        {"1.2345", 3, "1.2"},
      {"\"abcdef\"", 4, "\"abc\""}, {"[1, 2, 3]", 5, "[1, 2]"}, {"truefalse", 4, "true"},
  };
  for (const Case& c : cases) {
    VQValue v;
    v.unSerializeFromText(c.text, c.length);
    EXPECT_EQ(v.toString(1), c.dump) << c.text << " cut at " << c.length;
  }
  const char unterminated[4] = {'[', '1', ',', '2'};  // no zero byte after it
  VQValue v;
  v.unSerializeFromText(unterminated, 4);
  EXPECT_EQ(v.toString(1), "[1, 2]");
}

TEST(UnSerialize, NestingIsLimited) {
  // 256 equals VQValue::kMaxArrayNesting, written out here, so a change of that limit needs new
  // numbers in this test. The pair of texts pins both sides: 256 levels pass and 257 raise.
  const std::string deepest = std::string(256, '[') + "1" + std::string(256, ']');
  VQValue v = parse(deepest);
  EXPECT_EQ(v.getType(), VQValue::TypeArray);
  const std::string tooDeep = std::string(257, '[') + std::string(257, ']');
  const std::string text = errorText([&] { parse(tooDeep); });
  // Only the start of the message is compared, since the quoted text follows it.
  EXPECT_EQ(text.find(valueError("unSerializeFromText", "arrays nested too deeply in string: '[")),
            0u)
      << text;
  // Far deeper text fails the same way instead of exhausting the stack.
  const std::string hostile(200000, '[');
  EXPECT_NE(errorText([&] { parse(hostile); }).find("arrays nested too deeply"), std::string::npos);
}

// Blank text describes an Invalid value, so the old String must go and not survive as a default.
TEST(UnSerialize, ReplacesPreviousValue) {
  VQValue v("old");
  v.unSerializeFromText("  ", 2);
  EXPECT_EQ(v.getType(), VQValue::TypeInvalid);
}

// Digits before the x are ignored, blanks between digits are skipped, and the first other
// character ends the number: "0x 1 f" is 1 * 16 + 15 = 31, and "0xFFg1" stops at g with 255.
TEST(HexaAsciiToInt, DigitsAfterTheX) {
  EXPECT_EQ(VQ::hexaAsciiToInt("0x1F"), 31);
  EXPECT_EQ(VQ::hexaAsciiToInt("12x4"), 4);
  EXPECT_EQ(VQ::hexaAsciiToInt("0x 1 f"), 31);
  EXPECT_EQ(VQ::hexaAsciiToInt("0xFFg1"), 255);
  EXPECT_EQ(VQ::hexaAsciiToInt("0x"), 0);
  ::testing::internal::CaptureStdout();
  // The capture must be running before this call, as the warning is printed during it; reading the
  // captured text ends the capture.
  EXPECT_EQ(VQ::hexaAsciiToInt("ff"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "WARNING: hexaAsciiToInt called without 0x, returning 0 (string was: 'ff')\n");
}

// Six significant digits hide the error of widening 0.1f to double, which is why "0.1" comes back.
TEST(Formatters, Forms) {
  EXPECT_EQ(VQ::countLeadingBlanks(" \t\r\nx "), 4);
  EXPECT_EQ(VQ::countLeadingBlanks("x"), 0);
  EXPECT_EQ(VQ::formatHex(255), "0x000000FF");
  EXPECT_EQ(VQ::formatInt(INT_MIN), "-2147483648");
  EXPECT_EQ(VQ::formatFloat(0.1f), "0.1");
  EXPECT_EQ(VQ::formatFloat(1e-7), "1e-07");
  EXPECT_EQ(VQ::boolToString(true), "true");
  EXPECT_EQ(VQ::boolToString(false), "false");
  char expected[32];
  int local = 0;
  // What %p prints depends on the platform's C library, so the expected text is made with the same
  // format and not written as a literal.
  std::snprintf(expected, sizeof(expected), "0x%p", static_cast<void*>(&local));
  EXPECT_EQ(VQ::formatPointer(&local), expected);
}

}  // namespace
