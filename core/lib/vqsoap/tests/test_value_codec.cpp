// The value codec: item forms byte for byte, the reader's type decisions,
// wrappers, hints and positions, its errors, and the gathering of a value's
// raw text across receive blocks.

#include <vqsoap/vqsoap.hxx>
#include <vqsoap/vqvaluesoap.hxx>

#include <gtest/gtest.h>
#include <tinyxml.h>
#include <vqerrors/vqerror.hxx>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include <vqexactvalue.hxx>
#include <vqvaluebuilders.hxx>
#include <vqvaluetesting.hxx>

#include "memoryinput.hxx"
#include "soapcontext.hxx"

namespace VQ {
namespace {

using test::MemoryInput;
using test::SoapContext;

// Builds a Binary or an Object holding the same bytes. setBinary gives only a Binary, so the
// Object takes a detour: the bytes are encoded to base64 and decoded again with decodeB64Object,
// which makes the type Object. Tests compare against both kinds, since they are written and read
// differently.
VQValue bytesValue(const std::string& bytes, bool object) {
  VQValue value;
  if (object) {
    std::string text;
    // The size goes in as an int, so the bytes must number no more than INT_MAX. They are passed
    // with their length, not as a C string, so zero bytes and an empty string work too.
    value.setBinary(bytes.data(), static_cast<int>(bytes.size()));
    value.encodeB64(text);
    value.decodeB64Object(text.c_str());
  } else {
    value.setBinary(bytes.data(), static_cast<int>(bytes.size()));
  }
  return value;
}

using test::arrayOf;
using test::floatBits;

// The writer adds to the string it is given, so starting from an empty one leaves exactly the
// item. A top-level Invalid adds nothing and gives an empty text.
std::string itemText(const VQValue& value) {
  std::string text;
  writeSoapItem(value, text, false);
  return text;
}

// One row of the writer's table; `what` only labels a failure.
struct WriteCase {
  const char* what;
  VQValue value;
  std::string expected;
};

// Invalid writes nothing at the top level but a nil item inside an Array, where leaving it out
// would shift the elements behind it. A String's blanks and tabs become character references, and
// a byte of 0x80 or more is escaped by itself: the two UTF-8 bytes C3 A9 give &#195;&#169;, while
// 7F passes unchanged. A Binary of 1000 bytes is written as MQ==, the base64 of the one character
// 1, and not as its content.
TEST(ValueWriter, WritesEachTypeByteForByte) {
  const WriteCase cases[] = {
      {"top-level Invalid", VQValue(), ""},
      {"Bool", VQValue(true), "<item xsi:type=\"xsd:boolean\">true</item>"},
      {"Int", VQValue(-5), "<item xsi:type=\"xsd:int\">-5</item>"},
      {"Float", VQValue(3.14159265f), "<item xsi:type=\"xsd:float\">3.1415927</item>"},
      {"Float 0.1", VQValue(0.1f), "<item xsi:type=\"xsd:float\">0.1</item>"},
      {"String", VQValue(std::string("a b\t<&>\"'\xC3\xA9\x7F")),
       "<item xsi:type=\"xsd:string\">a&#32;b&#9;&lt;&amp;&gt;&quot;&apos;&#195;&#169;\x7F</item>"},
      {"empty String", VQValue(std::string()), "<item xsi:type=\"xsd:string\"></item>"},
      {"Object", bytesValue("abc", true), "<item xsi:type=\"xsd:base64Object\">YWJj</item>"},
      {"Binary", bytesValue(std::string(1000, 'x'), false),
       "<item xsi:type=\"xsd:base64Binary\">MQ==</item>"},
      {"empty Array", arrayOf({}), "<item xsi:type=\"Array\"></item>"},
      {"Array", arrayOf({VQValue(), VQValue(false), arrayOf({VQValue(7)})}),
       "<item xsi:type=\"Array\"><item xsi:nil=\"true\" xsi:type=\"nil\">nil</item>"
       "<item xsi:type=\"xsd:boolean\">false</item><item xsi:type=\"Array\">"
       "<item xsi:type=\"xsd:int\">7</item></item></item>"},
  };
  for (const WriteCase& c : cases) EXPECT_EQ(itemText(c.value), c.expected) << c.what;
}

// Floats go out as the shortest text that reads back to the same float, in
// printf's "%g" form: fixed for decimal exponents from -4 to 5, else with a
// signed exponent of at least two digits.
TEST(ValueWriter, FloatsAreWrittenShortestInPercentGForm) {
  // The rows sit on the edges of the form: 999999 has exponent 5 and stays fixed, 1e6 has exponent
  // 6 and gets "e+06"; 1e-4 stays fixed, 1e-5 does not. 16777217 is 2^24 + 1, which no float
  // holds, so the literal is already 16777216 before it is written. The smallest denormal is about
  // 1.4e-45, yet "1e-45" is enough to read it back.
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {1.0f, "1"},
      {-2.5f, "-2.5"},
      {0.1f, "0.1"},
      {1.0f / 3, "0.33333334"},
      {1e-4f, "0.0001"},
      {1e-5f, "1e-05"},
      {123456.78f, "123456.78"},
      {999999.0f, "999999"},
      {1e6f, "1e+06"},
      {1234567.0f, "1.234567e+06"},
      // "%.8g" wrote 1.2134414e+08, which reads back as 121344144.
      {121344136.0f, "1.21344136e+08"},
      {16777217.0f, "1.6777216e+07"},
      {FLT_TRUE_MIN, "1e-45"},
      {FLT_MIN, "1.1754944e-38"},
      {FLT_MAX, "3.4028235e+38"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(itemText(VQValue(c.first)),
              std::string("<item xsi:type=\"xsd:float\">") + c.second + "</item>")
        << c.second;
  }
}

// The significant digits of a number's text ("1.25e+08" has 3).
int significantDigits(const std::string& text) {
  // Collects the digits of the mantissa only, dropping sign and point. Without an 'e' find returns
  // npos, and substr then takes the whole text.
  std::string digits;
  for (const char c : text.substr(0, text.find('e'))) {
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  }
  // Zeros at either end only place the decimal point: "0.0120" collects 00120, first is 2 and last
  // is 3, which counts 2 digits. In the same way "1000000" counts 1.
  const std::size_t first = digits.find_first_not_of('0');
  // A zero, "0" or "-0", has no digit other than 0; it counts as one digit, the least the
  // comparison below can ask for.
  if (first == std::string::npos) return 1;
  const std::size_t last = digits.find_last_not_of('0');
  return static_cast<int>(last - first + 1);
}

// Every finite float of a spread over the whole range, with its neighbours at
// the powers of ten, reads back bit for bit from its item, and its text is no
// longer than the fewest digits "%.*e" needs for it to read back.
TEST(ValueWriter, FloatsReadBackBitForBitFromTheShortestText) {
  // Values with a known edge: the denormal and normal minimum, both ends of the range, a literal
  // that rounds, and the negative zero, whose sign only a comparison of bits can see.
  std::vector<float> floats = {121344136.0f, FLT_TRUE_MIN, FLT_MIN, FLT_MAX, -FLT_MAX,
                               FLT_EPSILON,  16777217.0f,  0.1f,    -0.0f};
  // 1e-45 is the lowest power of ten that does not round to zero as a float, and 1e38 the highest
  // one below FLT_MAX, so each power and its upper neighbour are finite.
  for (int exponent = -45; exponent <= 38; ++exponent) {
    const float power = std::pow(10.0f, static_cast<float>(exponent));
    floats.insert(floats.end(),
                  {power, std::nextafter(power, 0.0f), std::nextafter(power, INFINITY)});
  }
  // The counter has 64 bits because a 32-bit one would wrap before it could pass 0xFFFFFFFF, and
  // the loop would not end. The step is odd, so the low bits of the pattern vary as well; a step
  // of 65536 would leave them 0 throughout. This gives some 65,000 patterns of either sign.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
    const std::uint32_t pattern = static_cast<std::uint32_t>(bits);
    float f;
    // Copying the bytes reinterprets the pattern as a float without breaking the aliasing rules,
    // which a pointer cast would.
    std::memcpy(&f, &pattern, sizeof f);
    // Patterns with all exponent bits set are infinities or NaNs. They are left out because a
    // NaN's payload does not survive as the text "nan".
    if (std::isfinite(f)) floats.push_back(f);
  }
  const std::string open = "<item xsi:type=\"xsd:float\">";
  for (const float f : floats) {
    const std::string item = itemText(VQValue(f));
    // Cuts the number out of its item: the 7 is the length of "</item>".
    const std::string text = item.substr(open.size(), item.size() - open.size() - 7);
    TiXmlDocument document;
    document.Parse(item.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    VQValue value;
    readSoapItem(*document.RootElement(), value, VQValue::TypeInvalid);
    const VQValue& read = value;
    ASSERT_EQ(read.getType(), VQValue::TypeFloat) << item;
    // Bits are compared instead of values, since 0.0f == -0.0f holds and would hide a lost sign.
    ASSERT_EQ(floatBits(static_cast<float>(read)), floatBits(f))
        << "float bits 0x" << std::hex << floatBits(f) << " written as " << text;
    // Looks for the fewest digits that read back: "%.*e" prints one digit before the point, so
    // precision needed - 1 gives `needed` digits. 0.1f stops at 1 with "1e-01", a third needs 8.
    // Nine digits are enough for every float, so the loop ends at 9 without trying it.
    int needed = 1;
    for (; needed < 9; ++needed) {
      char shorter[64];
      std::snprintf(shorter, sizeof shorter, "%.*e", needed - 1, static_cast<double>(f));
      if (floatBits(std::strtof(shorter, nullptr)) == floatBits(f)) break;
    }
    // Only the count is compared, because the two texts differ in form: "0.0001" here against
    // "1e-04" there. Less than `needed` is allowed too, so this checks an upper bound.
    ASSERT_LE(significantDigits(text), needed)
        << text << " for float bits 0x" << std::hex << floatBits(f);
  }
}

// 54 bytes encode to 54 / 3 * 4 = 72 characters, exactly one full line. The newline is therefore
// expected even when no further base64 follows it.
TEST(ValueWriter, ObjectBase64BreaksLinesAfter72Characters) {
  const std::string text = itemText(bytesValue(std::string(54, 'a'), true));
  EXPECT_EQ(text.find('\n'), std::string("<item xsi:type=\"xsd:base64Object\">").size() + 72)
      << text;
}

// A field named "r" is not written under its own name: the element around the item becomes
// xsd:anyType. The test writes through the runtime's own send calls, as generated code would.
TEST(ValueWriter, FieldNamedRBecomesAnyType) {
  SoapContext soap(soap_new());
  std::ostringstream out;
  soap->os = &out;
  const VQValue value(1);
  ASSERT_EQ(soap_begin_send(soap.get()), SOAP_OK);
  soap_out_xsd__anyType(soap.get(), "r", -1, &value, "");
  // Ending the send flushes what the runtime still holds in its buffer, so the stream may be
  // looked at only after this call.
  soap_end_send(soap.get());
  const std::string text = out.str();
  // Only the two ends of the element are checked: the blank shows that attributes follow the name,
  // and the quote before "><item" closes the last of them. The attributes themselves are left
  // open.
  EXPECT_NE(text.find("<xsd:anyType "), std::string::npos) << text;
  EXPECT_NE(text.find("\"><item xsi:type=\"xsd:int\">1</item></xsd:anyType>"), std::string::npos)
      << text;
}

// --- reading parsed items --------------------------------------------------

VQValue readText(const std::string& xml) {
  TiXmlDocument document;
  // With the legacy encoding TinyXML turns &#195; into the single byte C3. In its UTF-8 mode it
  // would become two bytes, and Strings escaped byte by byte by the writer would not read back.
  document.Parse(xml.c_str(), nullptr, TIXML_ENCODING_LEGACY);
  // This check does not end the function, so a text without a root element still gets past it; the
  // condition below keeps the null pointer from being dereferenced, and the value returned is then
  // Invalid.
  EXPECT_TRUE(document.RootElement()) << xml;
  VQValue value;
  if (document.RootElement()) readSoapItem(*document.RootElement(), value, VQValue::TypeInvalid);
  return value;
}

// An XML text and the value it must read as; used for plain parsing here and for streams further
// down.
struct ReadCase {
  std::string xml;
  VQValue expected;
};

// Numbers are read as far as they go: "12a" is 12, an empty text 0, and an int too large stops at
// 2147483647. For a Bool, "false" in capitals, "0" and no text are false, while "no" is true. Only
// `return` and `vqbroker:return` are unwrapped; other names around an item read as Invalid. The
// count in arrayType is no bound, as [2] with three elements gives three. A comment between items
// takes a place of its own as an Invalid element.
TEST(ValueReader, ReadsTypesTextsAndWrappers) {
  const ReadCase cases[] = {
      {"<item xsi:type=\"xsd:int\">12a</item>", VQValue(12)},
      {"<item xsi:type=\"xsd:int\"></item>", VQValue(0)},
      {"<item xsi:type=\"xsd:int\">99999999999</item>", VQValue(2147483647)},
      {"<item xsi:type=\"xsd:double\">2.5e1</item>", VQValue(25.0f)},
      {"<item xsi:type=\"xsd:float\">x</item>", VQValue(0.0f)},
      {"<item xsi:type=\"xsd:boolean\">FALSE</item>", VQValue(false)},
      {"<item xsi:type=\"bool\">0</item>", VQValue(false)},
      {"<item xsi:type=\"xsd:boolean\">no</item>", VQValue(true)},
      {"<item xsi:type=\"xsd:boolean\">yes</item>", VQValue(true)},
      {"<item xsi:type=\"xsd:boolean\"/>", VQValue(false)},
      {"<item xsi:type=\"xsd:long\">5</item>", VQValue()},
      {"<item xsi:type=\"nil\">nil</item>", VQValue()},
      {"<item xsi:type=\"xsd:string\">a&#32;&#32;b&#10;&#195;&#169;</item>",
       VQValue(std::string("a  b\n\xC3\xA9"))},
      {"<item xsi:type=\"xsd:string\">a  b\n c</item>", VQValue(std::string("a b c"))},
      {"<item xsi:type=\"xsd:string\"/>", VQValue(std::string())},
      {"<item xsi:type=\"xsd:base64Binary\">MQ==</item>", bytesValue("1", false)},
      {"<item xsi:type=\"xsd:base64Object\">YW\nJj</item>", bytesValue("abc", true)},
      {"<item xsi:type=\"xsd:base64Object\"></item>", bytesValue("", true)},
      {"<item xsi:type=\"xsd:base64Object\"/>", bytesValue("", true)},
      {"<return><item xsi:type=\"xsd:int\">7</item></return>", VQValue(7)},
      {"<vqbroker:return><item xsi:type=\"xsd:int\">7</item></vqbroker:return>", VQValue(7)},
      {"<result><item xsi:type=\"xsd:int\">7</item></result>", VQValue()},
      {"<ns1:return><item xsi:type=\"xsd:int\">7</item></ns1:return>", VQValue()},
      {"<params><item xsi:type=\"xsd:int\">7</item></params>", VQValue()},
      {"<item xsi:type=\"SOAP-ENC:Array\"></item>", arrayOf({})},
      {"<item xmlns=\"http://VORQUENT.broker.array\"></item>", arrayOf({})},
      {"<item SOAP-ENC:arrayType=\"xsd:int[2]\" xsi:type=\"Array\"><a>1</a><b>2</b><c>3</c></item>",
       arrayOf({VQValue(1), VQValue(2), VQValue(3)})},
      {"<item xsi:type=\"Array\" n2:arrayType=\"xsd:string\"><a>x</a></item>",
       arrayOf({VQValue(std::string("x"))})},
      {"<item xsi:type=\"Array\" SOAP-ENC:arrayType=\"xsd:int[99999999999]\"></item>", arrayOf({})},
      {"<item xsi:type=\"Array\"><item xsi:type=\"xsd:int\">1</item><!-- gap -->"
       "<item xsi:type=\"xsd:int\">3</item></item>",
       arrayOf({VQValue(1), VQValue(), VQValue(3)})},
      {"<item xsi:type=\"Array\"><x><item xsi:type=\"xsd:int\">1</item></x></item>",
       arrayOf({arrayOf({VQValue(1)})})},
  };
  for (const ReadCase& c : cases) {
    const VQValue value = readText(c.xml);
    // Type and size are compared beside the values, so that a row does not pass on == alone, for
    // example where an Int stands in for a Bool.
    EXPECT_TRUE(value == c.expected && value.getType() == c.expected.getType() &&
                value.getSize() == c.expected.getSize())
        << c.xml << " read as " << value.toCompactString() << " (type " << value.getType() << ")";
  }
}

// -1e300 fits a double but not a float, whose range ends near 3.4e38, so it becomes negative
// infinity instead of an error or the largest finite value.
TEST(ValueReader, NumberPastTheFloatRangeReadsAsInfinity) {
  const VQValue value = readText("<item xsi:type=\"xsd:double\">-1e300</item>");
  ASSERT_EQ(value.getType(), VQValue::TypeFloat);
  EXPECT_TRUE(std::isinf(static_cast<float>(value)) && static_cast<float>(value) < 0);
}

// A name is matched by a part of it and with regard to case: "XSD:INT" is unknown. The order
// matters where two parts fit: "myArraybool" holds both Array and bool and must come out as Bool.
// Unknown and empty names give Invalid.
TEST(ValueReader, TypeNamesMapInOrder) {
  const std::pair<const char*, int> cases[] = {
      {"xsd:string", VQValue::TypeString},       {"xsd:int", VQValue::TypeInt},
      {"xsd:double", VQValue::TypeFloat},        {"xsd:float", VQValue::TypeFloat},
      {"xsd:boolean", VQValue::TypeBool},        {"myArraybool", VQValue::TypeBool},
      {"xsd:base64Object", VQValue::TypeObject}, {"xsd:base64Binary", VQValue::TypeBinary},
      {"SOAP-ENC:Array", VQValue::TypeArray},    {"XSD:INT", VQValue::TypeInvalid},
      {"xsd:anyType", VQValue::TypeInvalid},     {"", VQValue::TypeInvalid}};
  for (const auto& c : cases) EXPECT_EQ(soapTypeToValueType(c.first), c.second) << c.first;
}

// The error that reading `xml` as a value raises, or "no error".
std::string readingError(const std::string& xml) {
  // The value read is dropped; only what readText throws matters here.
  return test::errorText([&] { readText(xml); });
}

// A Fault element is not returned as a value but raised, with its children flattened into "name:
// text" pairs. An empty child still appears, which is why the expected text ends in "detail: "
// with nothing after it.
TEST(ValueReader, FaultElementRaisesItsContent) {
  EXPECT_EQ(readingError("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode>"
                         "<faultstring>no such module</faultstring><detail/></SOAP-ENV:Fault>"),
            VQError::format("VQValue", "Receving Fault response: ",
                            "Fault: 'SOAP-ENV:Fault': faultcode: SOAP-ENV:Client, faultstring: no "
                            "such module, detail: "));
}

// A base64Binary without content fails, whether written as one tag or two, although an empty
// base64Object is a valid value in the table above. The arrayType rows reach the length check on
// both paths: 511 characters before a bracket, and 600 with no bracket at all.
TEST(ValueReader, MissingBytesAndOverlongArrayTypeFailTheirCheck) {
  const std::string cases[] = {
      "<item xsi:type=\"xsd:base64Binary\"/>", "<item xsi:type=\"xsd:base64Binary\"></item>",
      "<item xsi:type=\"Array\" SOAP-ENC:arrayType=\"" + std::string(511, 'x') + "[1]\"/>",
      "<item xsi:type=\"Array\" SOAP-ENC:arrayType=\"" + std::string(600, 'x') + "\"/>"};
  for (const std::string& xml : cases) {
    const std::string text = readingError(xml);
    EXPECT_NE(text.find("VQValue::Assert failed"), std::string::npos) << xml << ": " << text;
    // The source name in the message shows that the codec's own check failed, and not one in
    // another layer that uses the same wording.
    EXPECT_NE(text.find("vqvaluesoap.cpp:"), std::string::npos) << xml << ": " << text;
  }
}

// Without "[n]" no count can be parsed, yet the type is still used: the untyped <a> reads as an
// Int because arrayType says xsd:int.
TEST(ValueReader, ArrayTypeWithoutBracketKeepsDefaultCount) {
  EXPECT_EQ(readText("<item xsi:type=\"Array\" SOAP-ENC:arrayType=\"xsd:int\"><a>4</a></item>"),
            arrayOf({VQValue(4)}));
}

// --- reading from the runtime's input --------------------------------------

// Reads one value from `text` received `blockSize` bytes at a time, then the
// string element that follows it, to show where the runtime's position stands.
struct StreamRead {
  // `found` stays false both when the receive cannot begin and when the codec returns null;
  // `error` tells the two apart from a value that was read. `after` is filled only behind a value
  // that was found.
  bool found = false;
  VQValue value;
  int error = SOAP_OK;
  std::string after;
};

// Runs the steps of a real receive on a fresh context: input attached, context prepared, receive
// begun, value read, next element read. An exception from the codec is not caught here, so tests
// can expect it from this call.
StreamRead readStream(const std::string& text, std::size_t blockSize) {
  SoapContext soap(soap_new());
  MemoryInput input(soap.get(), text, blockSize);
  prepareClientContext(soap.get());
  StreamRead result;
  if (soap_begin_recv(soap.get())) {
    result.error = soap->error;
    return result;
  }
  result.found = soap_in_xsd__anyType(soap.get(), "p", &result.value, "") != nullptr;
  // The error is taken before the next element is read, as that read sets soap->error itself and
  // could cover the codec's result.
  result.error = soap->error;
  std::string after;
  if (result.found && soap_in_std__string(soap.get(), "after", &after, "xsd:string")) {
    result.after = after;
  }
  return result;
}

// At 7 bytes a block the 1.5 MB value arrives in more than 214,000 pieces, and even at 65536 it
// needs over 20, so no size here lets it fit into one block.
TEST(ValueStream, GathersAValueAcrossManyBlocksAndStopsAfterIt) {
  const std::string big(1500000, 'z');
  for (std::size_t blockSize : {std::size_t(7), std::size_t(4096), std::size_t(65536)}) {
    const StreamRead read = readStream(
        "<p><item xsi:type=\"xsd:string\">" + big + "</item></p><after>next</after>", blockSize);
    ASSERT_TRUE(read.found) << "block size " << blockSize;
    // Comparing the sizes keeps a failure from printing two texts of 1.5 MB.
    EXPECT_EQ(static_cast<const std::string&>(read.value).size(), big.size()) << blockSize;
    EXPECT_EQ(read.after, "next") << "position after the value, block size " << blockSize;
  }
}

// A value that arrives within one receive block is read where it lies, with
// zero bytes put behind it for the parse; they must come off again before the
// runtime reads on, also when the block ends too close behind the value for
// them and when reading the value raises.
// Long texts read from a stream, in place and gathered, give what the parser
// gives for the same element whole: whether the text may be taken as it
// stands or needs the parser's changes (white space, entities), and whatever
// the element's type and markup.
TEST(ValueStream, LongTextsReadAsTheParserReadsThem) {
  // 1200 times "word " makes 6000 characters, and "end" keeps the text from ending in a blank,
  // which the parser would drop. With single blanks inside, the parser has nothing to change in
  // it.
  const std::string words = [] {
    std::string text;
    while (text.size() < 6000) text += "word ";
    return text + "end";
  }();
  const std::string many(6000, 'm');
  const std::string string = "<p xsi:type=\"xsd:string\">";
  // The rows vary one thing at a time: white space at the ends or inside, entities, bytes that are
  // not ASCII, then attributes with '>' or other quotes, other types, and siblings before or after
  // the long text. In the last row the long text and an end tag sit inside a quoted attribute, so
  // the item itself is empty; a search for the first '>' would take them for content.
  const std::string cases[] = {
      string + many + "</p>",
      string + words + "</p>",
      string + many + "  " + many + "</p>",
      string + " " + many + "</p>",
      string + many + " </p>",
      string + many + "\t" + many + "</p>",
      string + many + "\n" + many + "</p>",
      string + many + "\r\n" + many + "</p>",
      string + many + "&amp;&lt;&#65;" + many + "</p>",
      string + many + ">" + many + "</p>",
      string + many + "\xC3\xA9\xFF" + many + "</p>",
      string + "short text</p>",
      "<p a=\"x>y\" xsi:type=\"xsd:string\">" + many + "</p>",
      "<p xsi:type=\"xsd:string\" a=\"x\">" + many + "</p>",
      "<p xsi:type='xsd:string'>" + many + "</p>",
      "<p>" + many + "</p>",
      "<p xsi:type=\"xsd:int\">" + std::string(6000, '7') + "</p>",
      "<p xsi:type=\"xsd:base64Binary\">" + std::string(6000, 'Q') + "</p>",
      "<Fault xsi:type=\"xsd:string\">" + many + "</Fault>",
      "<p xsi:type=\"xsd:string\">" + many + "<!-- note -->" + many + "</p>",
      "<p><item xsi:type=\"xsd:string\">" + many + "</item></p>",
      "<p>\n  <item xsi:type=\"xsd:string\">" + words + "</item>\n</p>",
      "<p><item xsi:type=\"xsd:string\"/>" + many + "</p>",
      "<p><p xsi:type=\"xsd:string\"/>" + many + "</p>",
      "<p><a/><item xsi:type=\"xsd:string\">" + many + "</item></p>",
      "<p><a xsi:type=\"xsd:string\"/><item xsi:type=\"xsd:string\">" + many + "</item></p>",
      "<p><item xsi:type=\"xsd:string\">" + many + "</item><item/></p>",
      "<p><!-- note --><item xsi:type=\"xsd:string\">" + many + "</item></p>",
      "<p><item xsi:type=\"xsd:int\">" + std::string(6000, '7') + "</item></p>",
      "<item xsi:type=\"xsd:string\" a='x>y'>" + many + "</item>",
      "<p><item xsi:type=\"xsd:string\"/><b>" + many + "</b></p>",
      "<item xsi:type=\"xsd:string\" a='x>" + many + "</item>'></item>",
  };
  for (const std::string& element : cases) {
    // The expected value comes from parsing the same element whole, so the test states agreement
    // between the two ways and needs no hand-written result for odd markup.
    const VQValue expected = readText(element);
    // In 65536-byte blocks each row arrives in one piece; in blocks of 4096 the long texts, 6000
    // characters or more, have to be gathered.
    for (const std::size_t blockSize : {std::size_t(65536), std::size_t(4096)}) {
      const StreamRead read = readStream(element + "<after>ok</after>", blockSize);
      ASSERT_TRUE(read.found) << element.substr(0, 60) << " in blocks of " << blockSize;
      EXPECT_EQ(read.value.getType(), expected.getType()) << element.substr(0, 60);
      EXPECT_TRUE(read.value == expected) << element.substr(0, 60) << " in blocks of " << blockSize;
      EXPECT_EQ(read.after, "ok") << element.substr(0, 60);
    }
  }
}

TEST(ValueStream, ValueReadInsideOneBlockLeavesWhatFollowsIntact) {
  const std::string head =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: ";
  const std::string open = "<p><item xsi:type=\"xsd:string\">";
  const std::string close = "</item></p>";
  const std::string after = "<after>next</after>";
  // How far before the end of a full 65536-byte first block the value ends.
  for (std::size_t gap : {0, 1, 7, 8, 9, 200}) {
    // The head's length field has five digits for every body here.
    const std::size_t headSize = head.size() + 5 + 4;
    // The content fills up what the block has left: head, opening tags, content and closing tags
    // together make 65536 - gap bytes. With gap 0 the next element starts in the second block,
    // with gap 1 only its '<' is still in the first. The 5 and 4 in headSize are the length's
    // digits and the two line ends behind them.
    const std::string content(65536 - gap - headSize - open.size() - close.size(), 'w');
    const std::string body = open + content + close + after;
    const StreamRead read =
        readStream(head + std::to_string(body.size()) + "\r\n\r\n" + body, 65536);
    ASSERT_TRUE(read.found) << "value ending " << gap << " bytes before the block's end";
    EXPECT_EQ(read.value, VQValue(content)) << gap;
    EXPECT_EQ(read.after, "next") << "bytes after the value, " << gap;
  }
  // The second half reads a value that raises. It works on the context directly, because
  // readStream would lose it to the exception and the element behind the value could no longer be
  // read.
  const std::string body = "<p><Fault><faultstring>no</faultstring></Fault></p>" + after;
  SoapContext soap(soap_new());
  MemoryInput input(soap.get(), head + std::to_string(body.size()) + "\r\n\r\n" + body, 4096);
  ASSERT_EQ(soap_begin_recv(soap.get()), SOAP_OK);
  VQValue value;
  EXPECT_THROW(soap_in_xsd__anyType(soap.get(), "p", &value, ""), VQError);
  std::string next;
  // The refused value must have been consumed whole: the same context now stands at the next
  // element, with its bytes unchanged.
  ASSERT_NE(soap_in_std__string(soap.get(), "after", &next, "xsd:string"), nullptr);
  EXPECT_EQ(next, "next") << "bytes after a refused value";
}

// Gathered or not, the text reads as the same text parsed whole does.
TEST(ValueStream, EntitiesSplitByABlockEndAreDecoded) {
  // Holds named, decimal and hexadecimal references, and two raw blanks that the parser joins into
  // one. At block size 1 every reference is split at each of its characters.
  const std::string item =
      "<item xsi:type=\"xsd:string\">a&amp;b&lt;&#233;&#x41;&gt;  c&quot;</item>";
  const VQValue expected = readText(item);
  // Without this check a reader that fails on both sides would compare Invalid with Invalid, and
  // the loop would pass.
  ASSERT_EQ(expected.getType(), VQValue::TypeString);
  for (std::size_t blockSize = 1; blockSize <= 16; ++blockSize) {
    const StreamRead read = readStream("<p>" + item + "</p><after>next</after>", blockSize);
    ASSERT_TRUE(read.found) << "block size " << blockSize;
    EXPECT_EQ(read.value, expected) << "block size " << blockSize;
    EXPECT_EQ(read.after, "next") << "block size " << blockSize;
  }
}

// The value as the codec reads a text of its own making: parsed through
// parseForeignXml, then read from the first element.
VQValue readForeign(std::string xml) {
  TiXmlDocument document;
  // Differs from readText in this call: a plain Parse would lose a String made of blanks only.
  parseForeignXml(document, xml);
  VQValue value;
  if (document.RootElement()) readSoapItem(*document.RootElement(), value, VQValue::TypeInvalid);
  return value;
}

// Puts the written item into a field as it stands in a message: a single blank gives an item with
// &#32; inside <p>.
std::string fieldOf(const VQValue& value) { return "<p>" + itemText(value) + "</p>"; }

// TinyXML keeps no text node for white space only, also where it was written
// as character references; a String of blanks still reads back byte for
// byte, whole or gathered, and only a String's whole content is read so.
TEST(ValueStream, StringsOfBlanksReadBackByteForByte) {
  const std::string tag = "<item xsi:type=\"xsd:string\">";
  // The row with mixed blanks traces like this: the raw blank in front is dropped, &#x20; and &#9;
  // give a blank and a tab, the raw run with the newline gives one blank, &#32; another, and the
  // raw one at the end is dropped, leaving " \t  ". The CDATA and comment rows hold text that only
  // looks like a String of blanks: in CDATA it must stay as written, in the comment it must not
  // become an element.
  const ReadCase cases[] = {
      {fieldOf(VQValue(std::string(" "))), VQValue(std::string(" "))},
      {fieldOf(VQValue(std::string("\t"))), VQValue(std::string("\t"))},
      {fieldOf(VQValue(std::string("\n"))), VQValue(std::string("\n"))},
      {fieldOf(VQValue(std::string("\r\n"))), VQValue(std::string("\r\n"))},
      {fieldOf(VQValue(std::string("\x0B"))), VQValue(std::string("\x0B"))},
      {fieldOf(VQValue(std::string("\x0C"))), VQValue(std::string("\x0C"))},
      {fieldOf(VQValue(std::string(3000, ' '))), VQValue(std::string(3000, ' '))},
      {fieldOf(arrayOf({VQValue(std::string(" ")), VQValue(1), VQValue(std::string("\t\t"))})),
       arrayOf({VQValue(std::string(" ")), VQValue(1), VQValue(std::string("\t\t"))})},
      {"<p xsi:type=\"xsd:string\">&#32;</p>", VQValue(std::string(" "))},
      {"<item a='x' xsi:type = 'xsd:string' >&#32;</item>", VQValue(std::string(" "))},
      // Raw white space around and between references reads as the parser
      // reads it elsewhere: dropped at the ends, one blank inside.
      {tag + " &#x20;&#9; \n &#32; </item>", VQValue(std::string(" \t  "))},
      {tag + "  </item>", VQValue(std::string())},
      {"<item xsi:type=\"xsd:boolean\">&#32;</item>", VQValue(false)},
      {"<item xsi:type=\"Array\">&#32;<item xsi:type=\"xsd:int\">1</item></item>",
       arrayOf({VQValue(1)})},
      {tag + "<![CDATA[" + tag + "&#32;</item>]]></item>", VQValue(tag + "&#32;</item>")},
      {"<item xsi:type=\"Array\"><!-- " + tag + "&#32;</item> -->" + tag + "&#9;</item></item>",
       arrayOf({VQValue(), VQValue(std::string("\t"))})},
  };
  for (const ReadCase& c : cases) {
    const VQValue whole = readForeign(c.xml);
    EXPECT_TRUE(whole == c.expected && whole.getType() == c.expected.getType())
        << c.xml << " read as " << whole.toCompactString();
    // 3000 blanks are written as 15,000 characters of references, so the small sizes gather them
    // over many blocks, while 65536 takes them in one.
    for (const std::size_t blockSize : {std::size_t(1), std::size_t(7), std::size_t(65536)}) {
      const StreamRead read = readStream(c.xml + "<after>ok</after>", blockSize);
      ASSERT_TRUE(read.found) << c.xml << " in blocks of " << blockSize;
      EXPECT_TRUE(read.value == c.expected && read.value.getType() == c.expected.getType())
          << c.xml << " in blocks of " << blockSize << " read as " << read.value.toCompactString();
      EXPECT_EQ(read.after, "ok") << c.xml << " in blocks of " << blockSize;
    }
  }
}

TEST(ValueStream, GathersUpToTheAnnouncedLengthOfAnHttpBody) {
  const std::string body =
      "<p><item xsi:type=\"xsd:string\">" + std::string(5000, 'h') + "</item></p>";
  const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n";
  for (std::size_t blockSize : {std::size_t(7), std::size_t(100), std::size_t(4096)}) {
    const StreamRead whole = readStream(
        head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, blockSize);
    EXPECT_TRUE(whole.found) << "block size " << blockSize << ", error " << whole.error;
    EXPECT_EQ(whole.value.getSize(), 5000) << "block size " << blockSize;
    // A body cut short of its value ends the read at the announced length,
    // even though more bytes (here a second message) would follow.
    const StreamRead cut = readStream(head + "Content-Length: 100\r\n\r\n" + body, blockSize);
    // The opening tags take 31 bytes, so a length of 100 ends the body after 69 characters of the
    // String. Reading on past that would find the end tags and wrongly complete the value.
    EXPECT_FALSE(cut.found) << "block size " << blockSize;
    EXPECT_EQ(cut.error, SOAP_EOF) << "block size " << blockSize;
  }
}

TEST(ValueStream, GathersAChunkedHttpBody) {
  const std::string body =
      "<p><item xsi:type=\"xsd:string\">" + std::string(3000, 'c') + "</item></p>";
  std::string chunked;
  // The body has 3042 bytes and goes out as six chunks of 500, each headed "1f4", and a last one
  // of 42, headed "2a".
  for (std::size_t at = 0; at < body.size(); at += 500) {
    const std::string piece = body.substr(at, 500);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    chunked += std::string(size) + "\r\n" + piece + "\r\n";
  }
  // The chunk of size zero ends the body.
  chunked += "0\r\n\r\n";
  const StreamRead read = readStream(
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked, 64);
  ASSERT_TRUE(read.found) << read.error;
  EXPECT_EQ(read.value, VQValue(std::string(3000, 'c')));
}

// One DIME record: flags, type format, then the lengths and the padded parts.
std::string dimeRecord(unsigned char flags, unsigned char typeFormat, const std::string& id,
                       const std::string& type, const std::string& data) {
  // Rounds up to a multiple of 4 and fills with zero bytes: 1001 becomes 1004, while 0 and 1000
  // stay as they are.
  const auto padded = [](std::string part) {
    part.resize((part.size() + 3) / 4 * 4, '\0');
    return part;
  };
  const auto be16 = [](std::size_t n) { return std::string{char(n >> 8), char(n & 0xFF)}; };
  // The 0x08 is the version, 1, in the upper five bits of the first byte; the lower three take the
  // flags: 0x04 for the first record of a message, 0x02 for the last, 0x01 for a record continued
  // in the next.
  std::string record{char(0x08 | flags), char(typeFormat)};
  // The lengths are big-endian and count the parts without their padding, so a reader has to round
  // them up itself to find the next part. The first one is for the options, of which there are
  // none.
  record += be16(0) + be16(id.size()) + be16(type.size());
  record += std::string{char(data.size() >> 24), char(data.size() >> 16), char(data.size() >> 8),
                        char(data.size())};
  return record + padded(id) + padded(type) + padded(data);
}

// Marks a record as the SOAP message; it goes with the type format 0x20, which announces a URI.
const char kEnvelopeType[] = "http://schemas.xmlsoap.org/soap/envelope/";

std::string dimeRequest(const std::string& message) {
  // Content-Length covers the record heads and padding too, so it cannot tell where the SOAP part
  // ends.
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
         "application/dime\r\nContent-Length: " +
         std::to_string(message.size()) + "\r\n\r\n" + message;
}

TEST(ValueStream, ValueKeepsToTheSoapRecordOfADimeMessage) {
  // The attachment begins with just the end tags that the cut values lack, so a reader running
  // past its record would find a complete value.
  const std::string attachment = "</item></p><after>x</after>";
  // The parts are 61, 34 and 35 bytes long and get 3, 2 and 1 bytes of padding, so each possible
  // amount occurs once.
  const struct {
    const char* soapPart;
    bool complete;
  } cases[] = {{"<p><item xsi:type=\"xsd:string\">abc</item></p><after>y</after>", true},
               {"<p><item xsi:type=\"xsd:string\">abc", false},
               {"<p><item xsi:type=\"xsd:string\">abcd", false}};
  for (const auto& c : cases) {
    const std::string message =
        dimeRecord(0x04, 0x20, "", kEnvelopeType, c.soapPart) +
        dimeRecord(0x02, 0x10, "image", "application/octet-stream", attachment);
    for (std::size_t blockSize : {std::size_t(5), std::size_t(4096)}) {
      const StreamRead read = readStream(dimeRequest(message), blockSize);
      EXPECT_EQ(read.found, c.complete) << c.soapPart << ", block size " << blockSize
                                        << ": value completed from attachment bytes";
      if (c.complete) {
        EXPECT_EQ(read.value, VQValue(std::string("abc"))) << blockSize;
        EXPECT_EQ(read.after, "y") << blockSize;
      } else {
        // A value cut short by the end of its record fails as if the input had ended there,
        // although the body goes on.
        EXPECT_EQ(read.error, SOAP_EOF) << c.soapPart << ", block size " << blockSize;
      }
    }
  }
}

TEST(ValueStream, ValueSpansTheChunksOfAChunkedSoapRecord) {
  const std::string text(3000, 'k');
  const std::string soapPart =
      "<p><item xsi:type=\"xsd:string\">" + text + "</item></p><after>y</after>";
  // Records of 1001 bytes, so each is padded; all but the last are continued.
  const std::size_t kChunk = 1001;
  std::string message;
  // The 3058 bytes make records of 1001, 1001, 1001 and 55, with the flags 0x05, 0x01, 0x01 and
  // 0x00. Only the first carries the type; the others have format 0 and an empty type, as
  // continued chunks do.
  for (std::size_t at = 0; at < soapPart.size(); at += kChunk) {
    const bool first = at == 0;
    const unsigned char flags =
        (first ? 0x04 : 0x00) | (at + kChunk < soapPart.size() ? 0x01 : 0x00);
    message += dimeRecord(flags, first ? 0x20 : 0x00, "", first ? kEnvelopeType : "",
                          soapPart.substr(at, kChunk));
  }
  message += dimeRecord(0x02, 0x10, "image", "application/octet-stream", "</item></p>");
  // A record head has 12 bytes, so blocks of 5 split every head; 700 splits the data, and 65536
  // holds the whole message.
  for (std::size_t blockSize : {std::size_t(5), std::size_t(700), std::size_t(65536)}) {
    const StreamRead read = readStream(dimeRequest(message), blockSize);
    ASSERT_TRUE(read.found) << "block size " << blockSize << ", error " << read.error;
    EXPECT_EQ(read.value, VQValue(text))
        << "chunk heads or padding read as text, block size " << blockSize;
    EXPECT_EQ(read.after, "y") << "position after the value, block size " << blockSize;
  }
}

TEST(ValueStream, MarkupInsideQuotesAndCommentsDoesNotEndTheValue) {
  // "</p>" stands in a comment, in an attribute and in CDATA before the real one, and only the
  // CDATA one is part of the value. Blocks of 3 also split the marks that open and close these
  // sections.
  const StreamRead read = readStream(
      "<p><!-- </p> --><item xsi:type=\"xsd:string\" x=\"a>b</p>\"><![CDATA[</p>]]></item></p>"
      "<after>ok</after>",
      3);
  ASSERT_TRUE(read.found);
  EXPECT_EQ(read.value, VQValue(std::string("</p>")));
  EXPECT_EQ(read.after, "ok");
}

// Peeking makes the runtime consume the start tag and parse its attributes, so the codec can no
// longer find them in the input as they came. The second row needs the type from that tag to read
// an Int, and the first has an entity in an attribute.
TEST(ValueStream, ElementAlreadyPeekedByTheRuntimeIsReadWhole) {
  const std::pair<std::string, VQValue> cases[] = {
      {"<p a=\"x&amp;y\"><item xsi:type=\"xsd:int\">4</item></p><after>z</after>", VQValue(4)},
      {"<p xsi:type=\"xsd:int\">5</p><after>z</after>", VQValue(5)},
      {"<p/><after>z</after>", VQValue()},
  };
  for (const auto& c : cases) {
    SoapContext soap(soap_new());
    MemoryInput input(soap.get(), c.first, 4);
    ASSERT_EQ(soap_begin_recv(soap.get()), SOAP_OK);
    ASSERT_EQ(soap_peek_element(soap.get()), SOAP_OK) << c.first;
    // Starts with a value so that the empty <p/> has to replace it with Invalid, instead of
    // leaving the target as it was.
    VQValue value(std::string("stale"));
    ASSERT_NE(soap_in_xsd__anyType(soap.get(), "p", &value, ""), nullptr) << c.first;
    EXPECT_TRUE(value == c.second && value.getType() == c.second.getType()) << c.first;
    std::string after;
    ASSERT_NE(soap_in_std__string(soap.get(), "after", &after, "xsd:string"), nullptr) << c.first;
    EXPECT_EQ(after, "z") << c.first;
  }
}

TEST(ValueStream, EndTagFirstMeansNoValue) {
  SoapContext soap(soap_new());
  MemoryInput input(soap.get(), "<m>  </m>", 2);
  ASSERT_EQ(soap_begin_recv(soap.get()), SOAP_OK);
  // Enters <m>, so that the next thing in the input, after blanks, is its end tag.
  ASSERT_EQ(soap_element_begin_in(soap.get(), "m", 0, nullptr), SOAP_OK);
  VQValue value(3);
  // Clears the error so that the check below speaks of the codec's call alone: null with SOAP_OK
  // means that there is no value, while null with an error means a failed read.
  soap->error = SOAP_OK;
  EXPECT_EQ(soap_in_xsd__anyType(soap.get(), "p", &value, ""), nullptr);
  EXPECT_EQ(soap->error, SOAP_OK);
  EXPECT_EQ(value, VQValue(3)) << "the target stays untouched";
  EXPECT_EQ(soap_element_end_in(soap.get(), "m"), SOAP_OK) << "the end tag is still there";
}

// The input stops with three elements open. Waiting for their end tags must end with the input, as
// SOAP_EOF.
TEST(ValueStream, InputEndingInsideTheValueFailsInsteadOfLooping) {
  const StreamRead read = readStream("<p><item xsi:type=\"Array\"><item xsi:type=\"xsd:int\">1", 5);
  EXPECT_FALSE(read.found);
  EXPECT_EQ(read.error, SOAP_EOF);
}

// A '<' inside a tag is reported as a syntax error, apart from the SOAP_EOF of a value that is
// merely cut short.
TEST(ValueStream, MalformedMarkupFailsTheRead) {
  const StreamRead read = readStream("<p><item <b></p>", 64);
  EXPECT_FALSE(read.found);
  EXPECT_EQ(read.error, SOAP_SYNTAX_ERROR);
}

TEST(ValueStream, NestingPastTheLimitRaises) {
  std::string deep;
  // None of the 300 arrays is closed, so without a limit on depth this would end in SOAP_EOF; the
  // exception shows that the nesting is refused first.
  for (int i = 0; i < 300; ++i) deep += "<item xsi:type=\"Array\">";
  EXPECT_THROW(readStream("<p>" + deep, 4096), VQError);
}

TEST(ValueStream, AnnouncedLengthPastTheLimitRaises) {
  SoapContext soap(soap_new());
  MemoryInput input(soap.get(), "<p/>", 64);
  ASSERT_EQ(soap_begin_recv(soap.get()), SOAP_OK);
  // Sets the announced length to 2^40 bytes after the receive has begun, while the input holds 4.
  // What raises is therefore the announcement alone, before any such amount has arrived.
  soap->length = 1ull << 40;
  VQValue value;
  EXPECT_THROW(soap_in_xsd__anyType(soap.get(), "p", &value, ""), VQError);
}

}  // namespace
}  // namespace VQ
