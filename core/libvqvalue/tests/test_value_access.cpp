// Construction, assignment, typed access and the type checks of VQ::VQValue.

#include <vqvalue/vqvalue.hxx>

#include <vqvaluetesting.hxx>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using VQ::VQValue;
using VQ::test::errorText;
using VQ::test::valueError;

// Picks the const operators, which read. On a non-const value the reference conversions are chosen
// instead, and these can turn an Invalid value into the type asked for. With a temporary as
// argument, the result lasts only to the end of the full expression.
const VQValue& asConst(const VQValue& v) { return v; }

// The size is 0 for scalars, the number of characters for a String and the number of elements for
// an Array.
TEST(ValueConstruction, EachConstructorGivesItsType) {
  struct Case {
    VQValue value;
    int type;
    int size;
  };
  const Case cases[] = {
      {VQValue(), VQValue::TypeInvalid, 0},
      {VQValue(true), VQValue::TypeBool, 0},
      {VQValue(42), VQValue::TypeInt, 0},
      {VQValue(2.5f), VQValue::TypeFloat, 0},
      {VQValue(std::string("abc")), VQValue::TypeString, 3},
      {VQValue("literal"), VQValue::TypeString, 7},
      {VQValue(std::vector<std::string>{"a", "b"}), VQValue::TypeArray, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.getType(), c.type) << c.value.toString(1);
    EXPECT_EQ(c.value.getSize(), c.size) << c.value.toString(1);
  }
  EXPECT_EQ(VQValue(std::vector<std::string>{"a", "b"}).toString(1), "[\"a\", \"b\"]");
}

TEST(ValueConstruction, CopiesAreDeep) {
  VQValue original(std::vector<std::string>{"x"});
  VQValue copy(original);
  // Writes through the copy's element. If the two values shared storage, the original's dump would
  // change as well.
  static_cast<std::string&>(copy[0]) = "changed";
  EXPECT_EQ(original.toString(1), "[\"x\"]");
  EXPECT_NE(copy.getRawPointer(), original.getRawPointer());
}

TEST(ValueAssignment, SelfAssignmentChangesNothing) {
  VQValue v(std::vector<std::string>{"a", "b"});
  // Source and target are one object here. An assignment that released the old contents before
  // copying would lose both strings.
  const VQValue& same = v;
  v = same;
  EXPECT_EQ(v.toString(1), "[\"a\", \"b\"]");
}

TEST(ValueAssignment, AssigningOwnElementReadsLiveData) {
  // A synchronous answer is unwrapped as result = result[1].
  VQValue result;
  result.arrayPush(VQValue(0));
  result.arrayPush(VQValue(std::vector<std::string>{"deep", "text"}));
  // The source lies inside the Array being replaced, so its data must be taken before the old
  // Array is released.
  result = asConst(result)[1];
  EXPECT_EQ(result.toString(1), "[\"deep\", \"text\"]");
  VQValue moved;
  moved.arrayPush(VQValue("only"));
  // The same hazard with a move: the target owns the element it takes from.
  moved = std::move(moved[0]);
  EXPECT_EQ(moved.toString(1), "\"only\"");
}

TEST(ValueAssignment, MoveLeavesSourceInvalid) {
  VQValue source("text");
  // The address is kept to tell a move from a copy: the target must end up with this very block.
  const void* storage = source.getRawPointer();
  VQValue target(std::move(source));
  EXPECT_EQ(source.getType(), VQValue::TypeInvalid);
  EXPECT_EQ(target.getRawPointer(), storage) << "a move hands the storage over";
  VQValue other(5);
  other = std::move(target);
  EXPECT_EQ(other.toString(1), "\"text\"");
  EXPECT_EQ(target.getType(), VQValue::TypeInvalid);
}

TEST(ValueAssignment, ScalarAssignmentReplacesType) {
  VQValue v("text");
  v = 7;
  EXPECT_EQ(v.getType(), VQValue::TypeInt);
  v = true;
  EXPECT_EQ(v.getType(), VQValue::TypeBool);
  v = 1.5f;
  EXPECT_EQ(v.getType(), VQValue::TypeFloat);
  v = "again";
  EXPECT_EQ(v.toString(1), "\"again\"");
  // A typed variable makes the assignment pick the const char* overload with a null pointer at run
  // time.
  const char* none = nullptr;
  // Only this fragment of the message is looked for, so the rest of it may vary.
  EXPECT_NE(errorText([&] { v = none; }).find("\tVQValue::Assert failed\n\t"), std::string::npos);
}

// Numbers are true unless zero, which makes NaN true. A String or Binary is true unless empty. An
// Invalid value has no truth value and throws.
TEST(ValueRead, BoolOfEachType) {
  VQValue emptyBinary;
  emptyBinary.setBinary("", 0);
  EXPECT_TRUE(asConst(VQValue(3)));
  EXPECT_FALSE(asConst(VQValue(0)));
  EXPECT_TRUE(asConst(VQValue(NAN)));
  EXPECT_FALSE(asConst(VQValue(0.0f)));
  EXPECT_TRUE(asConst(VQValue("x")));
  EXPECT_FALSE(asConst(VQValue("")));
  EXPECT_FALSE(asConst(emptyBinary));
  EXPECT_EQ(errorText([] { static_cast<void>(static_cast<bool>(asConst(VQValue()))); }),
            valueError("const bool() const", "Cannot cast to bool an VQValue of invalid type."));
}

// The fraction is dropped toward zero, so -2.7 gives -2. A plain C++ cast of 1e20 or NaN to int
// would be undefined, so the conversion has to settle these cases itself: the nearest limit, and 0
// for NaN.
TEST(ValueRead, IntFromFloatTruncatesAndSaturates) {
  EXPECT_EQ(static_cast<int>(asConst(VQValue(-2.7f))), -2);
  EXPECT_EQ(static_cast<int>(asConst(VQValue(2.7f))), 2);
  EXPECT_EQ(static_cast<int>(asConst(VQValue(true))), 1);
  EXPECT_EQ(static_cast<int>(asConst(VQValue(1e20f))), INT_MAX);
  EXPECT_EQ(static_cast<int>(asConst(VQValue(-1e20f))), INT_MIN);
  EXPECT_EQ(static_cast<int>(asConst(VQValue(NAN))), 0);
}

// The message carries the expected type, the stored type and the compact dump of the value, so a
// change to the level 1 dump also changes these texts.
TEST(ValueRead, WrongTypeNamesExpectedStoredAndContents) {
  EXPECT_EQ(errorText([] { static_cast<void>(static_cast<int>(asConst(VQValue("abc")))); }),
            valueError("xAssertType: type error",
                       "Expected a Int but received a String (vqvalue contents: \"abc\" )"));
  EXPECT_EQ(
      errorText([] { static_cast<void>(static_cast<const std::string&>(asConst(VQValue(1.5f)))); }),
      valueError("xAssertType: type error",
                 "Expected a String but received a Float (vqvalue contents: 1.5 )"));
  EXPECT_EQ(errorText([] { static_cast<void>(asConst(VQValue(4))[0]); }),
            valueError("xAssertType: type error",
                       "Expected a Array but received a Int (vqvalue contents: 4 )"));
  // A Float passes where an Int is expected.
  EXPECT_NO_THROW(VQValue(1.5f).xAssertType(VQValue::TypeInt));
}

// Reading a Binary as a string changes the value itself, even through a const reference:
// afterwards its type is String. The warning goes to standard output, hence the capture around the
// read.
TEST(ValueRead, SmallBinaryBecomesStringInPlace) {
  const unsigned char bytes[] = {'h', 'e', 'l', 'l', 'o'};
  VQValue v;
  v.setBinary(bytes, 5);
  ::testing::internal::CaptureStdout();
  const std::string& text = asConst(v);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      printed,
      "WARNING: VQValue::operator const TVQValueString&: creating a string on the fly to patch "
      "possible ruby encoding problem (size of binary: 5)\n");
  // Six characters for five bytes: a zero byte is added to the block and counts in the string's
  // size.
  EXPECT_EQ(text, std::string("hello\0", 6));
  EXPECT_EQ(v.getType(), VQValue::TypeString);
}

// A block of 100000 bytes is not converted. The read fails with a type error and the value stays
// Binary.
TEST(ValueRead, LargeBinaryIsTypeError) {
  VQValue v;
  v.setBinary(std::vector<unsigned char>(100000, 1).data(), 100000);
  const std::string text =
      errorText([&] { static_cast<void>(static_cast<const std::string&>(asConst(v))); });
  // Only the start of the message is compared, because the dump of all 100000 bytes follows it.
  // The failure output is cut to 120 characters for the same reason.
  EXPECT_EQ(
      text.find(valueError("xAssertType: type error", "Expected a String but received a Binary")),
      0u)
      << text.substr(0, 120);
  EXPECT_EQ(v.getType(), VQValue::TypeBinary);
}

// A non-const conversion gives a reference into the value. On an Invalid value it first sets the
// type, with an empty or zero start that can be written at once.
TEST(ValueWrite, InvalidBecomesAskedType) {
  VQValue i;
  static_cast<int&>(i) = 5;
  EXPECT_EQ(i.toString(1), "5");
  VQValue s;
  static_cast<std::string&>(s) += "ab";
  EXPECT_EQ(s.toString(1), "\"ab\"");
  VQValue b;
  static_cast<bool&>(b) = true;
  EXPECT_EQ(b.toString(1), "true");
}

// The bool reference points at the Int's own storage and the type stays Int. On a little-endian
// machine the first byte of 0x100 is 0, and writing true makes it 1, giving 0x101.
TEST(ValueWrite, BoolOfIntIsItsFirstByte) {
  VQValue v(0x100);
  static_cast<bool&>(v) = true;
  EXPECT_EQ(v.getType(), VQValue::TypeInt);
  EXPECT_EQ(static_cast<int>(asConst(v)), 0x101);
}

// Writing is stricter than reading. A Float can be read as an Int, but an int reference to it is
// refused, since the write would put an integer's bits where a float is stored.
TEST(ValueWrite, OtherTypeIsCompatibilityError) {
  VQValue v(3);
  EXPECT_EQ(errorText([&] { static_cast<std::string&>(v) = "x"; }),
            valueError("xAssertCompatibleType: type error",
                       "Expected a String but received a Int (vqvalue contents: 3 )"));
  VQValue f(2.5f);
  EXPECT_EQ(errorText([&] { static_cast<int&>(f) = 1; }),
            valueError("xAssertCompatibleType: type error",
                       "Expected a Int but received a Float (vqvalue contents: 2.5 )"));
  EXPECT_EQ(errorText([&] { v.arrayPush(VQValue(1)); }),
            valueError("xAssertCompatibleType: type error",
                       "Expected a Array but received a Int (vqvalue contents: 3 )"));
}

// The value becomes an Array before the index is checked, and it stays one after the error.
TEST(ValueArray, IndexOnInvalidMakesEmptyArrayThenSizeError) {
  VQValue v;
  EXPECT_EQ(
      errorText([&] { v[0]; }),
      valueError("xAssertArraySize", "The array has a size of 0 and you want it to be of size 1"));
  EXPECT_EQ(v.getType(), VQValue::TypeArray);
  EXPECT_EQ(v.getSize(), 0);
}

// An index is reported as the size it needs, index + 1: -1 gives 0 and INT_MIN gives -2147483647.
// For INT_MAX the result is 2147483648, so the sum must be made in a type wider than int. A
// negative index fails although the size it names is below the size held.
TEST(ValueArray, NegativeOrHugeIndexAndSizeAreSizeErrors) {
  VQValue v;
  v.arraySetSize(2);
  const std::string sizeError = "The array has a size of 2 and you want it to be of size ";
  EXPECT_EQ(errorText([&] { v[-1]; }), valueError("xAssertArraySize", sizeError + "0"));
  EXPECT_EQ(errorText([&] { asConst(v)[INT_MIN]; }),
            valueError("xAssertArraySize", sizeError + "-2147483647"));
  EXPECT_EQ(errorText([&] { v[INT_MAX]; }),
            valueError("xAssertArraySize", sizeError + "2147483648"));
  EXPECT_EQ(errorText([&] { v.arraySetSize(-1); }),
            valueError("xAssertArraySize", sizeError + "-1"));
  EXPECT_EQ(errorText([&] { v.arrayReserve(-5); }),
            valueError("xAssertArraySize", sizeError + "-5"));
  // None of the refused calls may have changed the array.
  EXPECT_EQ(v.getSize(), 2);
  EXPECT_EQ(errorText([&] { v.setBinary("", -1); }), valueError("setBinary", "negative size: -1"));
}

TEST(ValueArray, SizeChecks) {
  // On a value that is not an Array the check names the stored type instead of comparing sizes.
  EXPECT_EQ(errorText([] { VQValue("s").xAssertArraySize(1); }),
            valueError("xAssertArraySize", "try to use a String like an array"));
  VQValue v;
  v.arraySetSize(3);
  EXPECT_NO_THROW(v.xAssertArraySize(3));
  EXPECT_EQ(
      errorText([&] { v.xAssertArraySize(4); }),
      valueError("xAssertArraySize", "The array has a size of 3 and you want it to be of size 4"));
}

TEST(ValueArray, PushSetSizeAndElementAccess) {
  VQValue v;
  v.arrayPush(VQValue(1));
  EXPECT_EQ(v.toString(1), "[1]");
  // The argument lives in the array that is about to grow. If growing moved the elements before
  // the argument was read, the reference would dangle.
  v.arrayPush(asConst(v)[0]);  // an element of the array itself
  // Growing adds Invalid elements, which dump as nothing between the commas.
  v.arraySetSize(4);
  EXPECT_EQ(v.toString(1), "[1, 1, , ]");
  static_cast<int&>(v[3]) = 9;
  // Setting the size already held keeps the elements, and the smaller size below drops them from
  // the end.
  v.arraySetSize(4);
  EXPECT_EQ(v.toString(1), "[1, 1, , 9]");
  v.arraySetSize(1);
  EXPECT_EQ(v.toString(1), "[1]");
}

TEST(ValueArray, PushByMoveHandsTheStorageOverAndPushingItselfCopies) {
  VQValue image;
  image.setBinary("abc", 3);
  // Kept to prove that the push handed over the same block.
  const void* bytes = image.getRawPointer();
  VQValue v;
  v.arrayPush(std::move(image));
  EXPECT_EQ(image.getType(), VQValue::TypeInvalid);
  EXPECT_EQ(asConst(v)[0].getRawPointer(), bytes) << "the moved Binary was copied";
  image = 4;  // a value moved from takes a new value as any other
  v.arrayPush(std::move(image));
  // The moved element stays in place as an Invalid one, so [bytes, 4] becomes [bytes, , 4].
  v.arrayPush(std::move(v[1]));  // an element of the array itself
  EXPECT_EQ(v.toString(1), "[\\97\\98\\99, , 4]");
  // A real move would leave the array owning itself. The push copies instead, so the three
  // elements stay and a copy of them becomes the fourth.
  v.arrayPush(std::move(v));
  EXPECT_EQ(v.toString(1), "[\\97\\98\\99, , 4, [\\97\\98\\99, , 4]]")
      << "an Array pushed into itself must go in as a copy";
}

// Runs over an Invalid value, a scalar, a String and an Array, because each holds its old contents
// differently and has to give them up.
TEST(ValueBytes, SetBinaryTakesABlockOverWhateverTheValueWas) {
  const VQValue before[] = {VQValue(), VQValue(3), VQValue("text"),
                            VQValue(std::vector<std::string>{"a"})};
  for (const VQValue& start : before) {
    VQValue v(start);
    VQValue::TVQValueBinary block{7, 8, 9};
    // The address of the first byte shows whether the block was taken over or copied.
    const unsigned char* first = block.data();
    v.setBinary(std::move(block));
    EXPECT_EQ(v.getType(), VQValue::TypeBinary) << start.toString(1);
    EXPECT_EQ(v.getSize(), 3);
    EXPECT_EQ(v.getBinaryData(), first) << "the block was copied, not taken over";
    EXPECT_TRUE(block.empty());
    // Writing to the copy must not reach the block that was taken over.
    VQValue copy(v);
    copy.getBinaryData()[0] = 1;
    EXPECT_EQ(v.toString(1), "\\7\\8\\9") << "a copy of a taken block shares it";
  }
  VQValue empty;
  empty.setBinary(VQValue::TVQValueBinary());
  EXPECT_EQ(empty.getType(), VQValue::TypeBinary);
  EXPECT_EQ(empty.getSize(), 0);
}

TEST(ValueBytes, SetBinaryCopiesAndClearReleases) {
  const char data[] = {1, 2, 3};
  VQValue v;
  v.setBinary(data, 3);
  EXPECT_EQ(v.getSize(), 3);
  EXPECT_EQ(v.getBinaryData()[2], 3);
  // The source overlaps the block being replaced: bytes 2 and 3 must be read before the old block
  // goes.
  v.setBinary(v.getBinaryData() + 1, 2);  // from its own block
  EXPECT_EQ(v.toString(1), "\\2\\3");
  // Length 5 includes the terminator, which decodeB64 needs to find the end, as it gets no length.
  // The decoder then reads from the block that its own result replaces.
  v.setBinary("TWFu", 5);  // base64 text with its zero, decoded from its own block
  v.decodeB64(reinterpret_cast<const char*>(v.getBinaryData()));
  EXPECT_EQ(v.toString(1), "\\77\\97\\110");
  v.decodeB64Object("AAEC");
  EXPECT_TRUE(v.isObject());
  EXPECT_EQ(v.getSize(), 3);
  v.clear();
  EXPECT_EQ(v.getType(), VQValue::TypeInvalid);
  EXPECT_EQ(v.getRawPointer(), nullptr);
  VQValue empty;
  empty.setBinary(nullptr, 0);
  // An empty Binary has no first byte to point to, so asking for one throws.
  EXPECT_THROW(empty.getBinaryData(), std::out_of_range);
}

TEST(ValueTypeNames, KnownAndUnknownCodes) {
  // The order is the numbering of the type codes, 0 to 7. Moving a type to another code fails
  // here.
  const char* names[] = {"Invalid", "Array", "Bool", "Int", "Float", "String", "Object", "Binary"};
  for (int code = 0; code < 8; ++code) EXPECT_EQ(VQValue::TypeToString(code), names[code]);
  EXPECT_EQ(errorText([] { VQValue::TypeToString(8); }),
            valueError("TypeToString", "Unknown type: 8"));
  EXPECT_EQ(errorText([] { VQValue::TypeToString(-1); }),
            valueError("TypeToString", "Unknown type: -1"));
}

}  // namespace
