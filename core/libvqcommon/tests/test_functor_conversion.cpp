// Invokers: conversion of argument elements, their errors, conversion of
// results, and the typed views used by calls in the same process.

#include "vqtestvalues.hxx"
#include <vqcommon/vqfunctor.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using VQ::test::arrayOf;
using VQ::test::binaryOf;
using VQ::test::errorText;

using VQ::VQError;
using VQ::VQValue;

// What each member saw, so tests can tell the call happened.
struct Target {
  int lastInt = 0;
  bool lastBool = false;
  std::string lastText;
  VQValue lastValue;
  bool pointerWasEmpty = false;
  // The take members, takePointer, nothing, readText and scribble raise this before doing anything
  // else. A count of 0 therefore proves that the call ended during conversion, and a count of 1
  // that the member was entered, even if it threw later. The other members leave it alone.
  int calls = 0;

  int takeInt(const int& i) {
    ++calls;
    lastInt = i;
    return i * 2;
  }
  bool takeBool(bool b) {
    ++calls;
    lastBool = b;
    return !b;
  }
  std::string takeText(const std::string& s) {
    ++calls;
    lastText = s;
    return s + "!";
  }
  VQValue takeValue(const VQValue& v) {
    ++calls;
    lastValue = v;
    return v;
  }
  void takePointer(boost::shared_ptr<VQValue> p) {
    ++calls;
    pointerWasEmpty = !p;
  }
  void nothing() { ++calls; }
  std::vector<std::string> list() { return {"a", "b"}; }
  boost::shared_ptr<VQValue> pointer() { return boost::make_shared<VQValue>(1); }
  boost::shared_ptr<VQValue> noPointer() { return boost::shared_ptr<VQValue>(); }
  // Each parameter adds its own share to the sum, so a wrong or swapped argument shows in the
  // result: 1, "abc" and true give 1 + 3 + 1 = 5.
  int three(int a, const std::string& b, bool c) { return a + static_cast<int>(b.size()) + c; }
  // Reads its argument, or the innermost first element of it, as text: a
  // small Binary turns into a String in place.
  int readText(const VQValue& v) {
    // Counted before the read, because reading a large Binary as text throws and the test still
    // expects to see one call.
    ++calls;
    // The walk goes by pointer, without copying, so a change made by the read below lands in the
    // very value that was passed in. Each array on the way down needs a first element.
    const VQValue* inner = &v;
    while (inner->getType() == VQValue::TypeArray) inner = &(*inner)[0];
    // The cast asks the value for its text by reference, which is the access that can change a
    // small Binary in place. A copy of the text would not put the caller's arguments at risk.
    return static_cast<int>(static_cast<const std::string&>(*inner).size());
  }
  // Changes its own copy.
  int scribble(VQValue v) {
    ++calls;
    // Type and size are checked first, as there is no first byte to overwrite in an empty Binary
    // or in another type. "abc" becomes "Zbc" in the copy only.
    if (v.getType() == VQValue::TypeBinary && v.getSize() > 0) v.getBinaryData()[0] = 'Z';
    return v.getSize();
  }
  int constant() const { return 42; }
};

// Builds the whole expected text through VQError::format, so the comparison covers the method
// names in the error as well as the two types. For Float and int it carries "Parameter type is
// Float instead of int".
std::string conversionError(const char* given, const char* wanted) {
  return VQError::format("convertFromVQValue", "convertFromVQValue",
                         std::string("Parameter type is ") + given + " instead of " + wanted);
}

// Makes a new functor for the member, calls it and hands back the text of the error. The result
// value is dropped, since the calls made through here are meant to fail before there is one.
template <class M>
std::string errorOf(Target& target, M member, const VQValue& args) {
  return VQ::test::errorText([&] {
    VQValue result;
    VQ::makeFunctor(&target, member)->call(args, result);
  });
}

TEST(ParameterConversion, RefusedElementsNameBothTypes) {
  Target target;
  struct Case {
    VQValue element;
    // A std::function hides the member's signature, so that rows for takeInt, takeBool and
    // takeText fit in one table.
    std::function<std::string(const VQValue&)> call;
    const char* given;
    const char* wanted;
  };
  // The three lambdas share one Target by reference, so the count checked after the loop covers
  // all the rows.
  auto toInt = [&](const VQValue& a) { return errorOf(target, &Target::takeInt, a); };
  auto toBool = [&](const VQValue& a) { return errorOf(target, &Target::takeBool, a); };
  auto toText = [&](const VQValue& a) { return errorOf(target, &Target::takeText, a); };
  const Case cases[] = {
      {VQValue(true), toInt, "Bool", "int"},    {VQValue(2.5f), toInt, "Float", "int"},
      {VQValue("7"), toInt, "String", "int"},   {VQValue(), toInt, "Invalid", "int"},
      {VQValue(1.0f), toBool, "Float", "bool"}, {VQValue("x"), toBool, "String", "bool"},
      {VQValue(3), toText, "Int", "string"},    {arrayOf({}), toText, "Array", "string"},
  };
  for (const Case& c : cases) {
    // The element is wrapped in an argument list of length one. For the last row this gives an
    // array inside an array: the empty Array is the refused element, not a list that is too short.
    EXPECT_EQ(conversionError(c.given, c.wanted), c.call(arrayOf({c.element})))
        << c.given << " for " << c.wanted;
  }
  EXPECT_EQ(0, target.calls) << "a refused element must stop the call before the member runs";
}

TEST(ParameterConversion, AcceptedElements) {
  Target target;
  VQValue result;
  VQ::makeFunctor(&target, &Target::takeBool)->call(arrayOf({VQValue(0)}), result);
  EXPECT_FALSE(target.lastBool);
  VQ::makeFunctor(&target, &Target::takeBool)->call(arrayOf({VQValue(7)}), result);
  EXPECT_TRUE(target.lastBool);
  // 256 is 0x100 and its low byte is 0, so a conversion that kept just one byte would pass false
  // here.
  VQ::makeFunctor(&target, &Target::takeBool)->call(arrayOf({VQValue(256)}), result);
  EXPECT_TRUE(target.lastBool) << "any Int but 0 is true, not only its low byte";
  VQ::makeFunctor(&target, &Target::takeInt)->call(arrayOf({VQValue(5), VQValue("extra")}), result);
  EXPECT_EQ(5, target.lastInt) << "elements beyond the parameters are ignored";
  // takeInt doubles what it got, so 10 can only come from the first element, 5. The String behind
  // it is not converted, or the call would have been refused.
  EXPECT_EQ(VQValue(10), result);
  VQ::makeFunctor(&target, &Target::takeText)->call(arrayOf({VQValue("hi")}), result);
  EXPECT_EQ(VQValue("hi!"), result);
  // The outer array is the argument list and the inner one is the single argument, so the member
  // must see the inner array and not its 1.
  VQ::makeFunctor(&target, &Target::takeValue)->call(arrayOf({arrayOf({VQValue(1)})}), result);
  EXPECT_EQ(arrayOf({VQValue(1)}), target.lastValue);
}

TEST(ParameterConversion, ValueArgumentsLeaveTheCallersArgumentsAsTheyWere) {
  // The two lengths sit on either side of the limit: a Binary of exactly kBinaryAsStringLimit
  // bytes is already large and refused as text, while one byte less is the longest that still
  // counts as small.
  const std::string large(VQValue::kBinaryAsStringLimit, 'L');
  const std::string justSmall(VQValue::kBinaryAsStringLimit - 1, 's');
  struct Case {
    const char* what;
    int (Target::*member)(const VQValue&);
    VQValue element;
  };
  const Case cases[] = {
      {"small Binary read as text", &Target::readText, binaryOf("abc")},
      {"largest small Binary read as text", &Target::readText, binaryOf(justSmall)},
      {"small Binary deep in arrays read as text", &Target::readText,
       arrayOf({arrayOf({binaryOf("abc"), VQValue(1)})})},
      {"large Binary read as text (refused)", &Target::readText, binaryOf(large)},
  };
  for (const Case& c : cases) {
    // A new Target for each row keeps the expected count at 1, whichever rows ran before.
    Target target;
    VQValue args = arrayOf({c.element, VQValue(2)});
    // Taken before the call, to compare with afterwards. A Binary that had turned into a String in
    // place would show up as a difference.
    const VQValue before = args;
    // The error text is dropped on purpose: the large Binary is refused and the small ones are
    // not, but the checks below must hold in both cases.
    errorText([&] {
      VQValue result;
      VQ::makeFunctor(&target, c.member)->call(args, result);
    });
    EXPECT_EQ(1, target.calls) << c.what;
    EXPECT_TRUE(before == args) << c.what << ": the caller's arguments changed";
  }
  // Both sizes are tried because small and large Binaries are treated differently when read.
  // scribble returns the size it saw, which shows that its copy was complete.
  for (const VQValue& element : {binaryOf("abc"), binaryOf(large)}) {
    Target target;
    const VQValue args = arrayOf({element});
    VQValue result;
    VQ::makeFunctor(&target, &Target::scribble)->call(args, result);
    EXPECT_EQ(VQValue(element.getSize()), result);
    EXPECT_TRUE(args[0] == element) << "a parameter by value must be the member's own copy";
  }
}

TEST(ParameterConversion, AMemberKeepsACopyOfAValueArgument) {
  Target target;
  VQValue args = arrayOf({binaryOf(std::string(921600, 'i'))});
  VQValue result;
  VQ::makeFunctor(&target, &Target::takeValue)->call(args, result);
  // First a byte is changed, then the list is emptied. The one would show through if the member
  // shared the bytes, the other if it kept a reference into the caller's array.
  args[0].getBinaryData()[0] = 'X';
  args.arraySetSize(0);
  ASSERT_EQ(VQValue::TypeBinary, target.lastValue.getType());
  EXPECT_TRUE(target.lastValue == binaryOf(std::string(921600, 'i')))
      << "the kept copy changed with the caller's arguments";
  EXPECT_TRUE(result == target.lastValue) << "the result is the member's own";
}

TEST(ParameterConversion, SharedPointerArrivesEmptyWhateverTheElement) {
  Target target;
  VQValue result;
  // A Bool is what a shared pointer becomes when it is turned into a value, so true is the element
  // that a set pointer leaves behind. The pointer cannot be won back from it.
  VQ::makeFunctor(&target, &Target::takePointer)->call(arrayOf({VQValue(true)}), result);
  EXPECT_EQ(1, target.calls);
  EXPECT_TRUE(target.pointerWasEmpty);
}

TEST(ParameterConversion, ThreeParametersConvertInOrder) {
  Target target;
  VQValue result;
  auto functor = VQ::makeFunctor(&target, &Target::three);
  functor->call(arrayOf({VQValue(1), VQValue("abc"), VQValue(true)}), result);
  EXPECT_EQ(VQValue(5), result);
  // Both the second and the third element are of a wrong type. The error names Int and string, so
  // the second was reached first and the Float was not reported.
  EXPECT_EQ(conversionError("Int", "string"),
            errorOf(target, &Target::three, arrayOf({VQValue(1), VQValue(2), VQValue(3.0f)})))
      << "the first refused element ends the call";
}

TEST(ParameterConversion, ShortOrNonArrayArgumentsRaiseTheElementAccessError) {
  Target target;
  VQValue result;
  auto functor = VQ::makeFunctor(&target, &Target::three);
  try {
    // The first element exists and converts. The call fails when it reaches for the second, so the
    // error comes from the array access and not from a conversion.
    functor->call(arrayOf({VQValue(1)}), result);
    FAIL() << "a call with too few elements must fail";
  } catch (const VQError& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find("xAssertArraySize"))
        << error.what();
  }
  // The Int would suit takeInt, but a lone value is not taken as a list of one: arguments must
  // come in an array.
  EXPECT_THROW(VQ::makeFunctor(&target, &Target::takeInt)->call(VQValue(3), result), VQError);
}

TEST(ParameterConversion, NoParametersIgnoresArguments) {
  Target target;
  VQValue result;
  // The argument is not even an array. Without parameters no element is fetched, so the call goes
  // through where takeInt would have failed.
  VQ::makeFunctor(&target, &Target::nothing)->call(VQValue(3.5f), result);
  EXPECT_EQ(1, target.calls);
  EXPECT_FALSE(result.isValid()) << "a void member leaves the result Invalid";
}

TEST(ResultConversion, ListsPointersAndConstMembers) {
  Target target;
  VQValue result;
  VQ::makeFunctor(&target, &Target::list)->call(VQValue(), result);
  EXPECT_EQ(VQValue(std::vector<std::string>{"a", "b"}), result);
  // Only whether the pointer is set survives as a Bool. The 1 it points to does not reach the
  // result.
  VQ::makeFunctor(&target, &Target::pointer)->call(VQValue(), result);
  EXPECT_EQ(VQValue(true), result);
  VQ::makeFunctor(&target, &Target::noPointer)->call(VQValue(), result);
  EXPECT_EQ(VQValue(false), result);
  VQ::makeFunctor(&target, &Target::constant)->call(VQValue(), result);
  EXPECT_EQ(VQValue(42), result);
}

TEST(TypedInvokers, MatchOnlyTheBoundSignature) {
  Target target;
  auto three = VQ::makeFunctor(&target, &Target::three);
  // The result type comes first, then the parameters without const and reference: std::string
  // stands for the member's const std::string&. Any difference gives a null pointer.
  auto typed = VQ::detail::typedInvoker<int, int, std::string, bool>(three.get());
  ASSERT_NE(nullptr, typed);
  EXPECT_EQ(4, typed->invoke(1, "ab", true));
  // The inner parentheses keep the commas of the template arguments from being read as separators
  // between macro arguments.
  EXPECT_EQ(nullptr, (VQ::detail::typedInvoker<bool, int, std::string, bool>(three.get())));
  EXPECT_EQ(nullptr, (VQ::detail::typedInvoker<int, int, int, bool>(three.get())));
  // This view leaves out the result type, so it fits a member whatever it returns. const int&
  // matches the member's plain int.
  EXPECT_NE(nullptr, (VQ::detail::discardingInvoker<const int&, std::string, bool>(three.get())));

  auto pointer = VQ::makeFunctor(&target, &Target::takePointer);
  auto view = VQ::detail::discardingInvoker<boost::shared_ptr<VQValue>>(pointer.get());
  ASSERT_NE(nullptr, view);
  // Unlike a call through values, which delivers an empty pointer, the typed call hands over the
  // pointer as it is.
  view->invokeDiscardingResult(boost::make_shared<VQValue>(1));
  EXPECT_FALSE(target.pointerWasEmpty) << "the typed path passes the real pointer";
}

TEST(ToValue, ArgumentsThatTravel) {
  EXPECT_EQ(VQValue(3), VQ::detail::convertToVQValue(3));
  EXPECT_EQ(VQValue(true), VQ::detail::convertToVQValue(true));
  EXPECT_EQ(VQValue("s"), VQ::detail::convertToVQValue(std::string("s")));
  EXPECT_EQ(VQValue(false), VQ::detail::convertToVQValue(boost::shared_ptr<VQValue>()));
}

}  // namespace
