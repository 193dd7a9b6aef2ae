// Type names, signature completion, the type rule, the hidden-name test and
// the help texts, on method records alone.

#include "vqtestvalues.hxx"
#include <vqcommon/vqfunctor.hxx>
#include <vqcommon/vqmethodinfo.hxx>
#include <vqvalue/vqvalue.hxx>

#include <gtest/gtest.h>

#include <vector>

namespace {

using VQ::VQMethodInfo;
using VQ::VQValue;

const std::string& kBanner = VQ::test::kUsageBanner;
const std::string& kFooter = VQ::test::kUsageFooter;

TEST(TypeNames, TableAndCppTypes) {
  const std::pair<int, const char*> table[] = {{0, "???"},
                                               {1, "void"},
                                               {2, "bool"},
                                               {3, "int"},
                                               {4, "float"},
                                               {5, "string"},
                                               {6, "array"},
                                               {23, "vector<int>"},
                                               {24, "vector<float>"},
                                               {25, "vector<string>"},
                                               {27, "void *"},
                                               {7, "unknown"},
                                               {-1, "unknown"}};
  for (const auto& entry : table) {
    EXPECT_EQ(entry.second, VQ::typeCodeToName(entry.first)) << "code " << entry.first;
  }
  // const and reference are dropped from the name, so a member may take its argument by value or
  // by const reference without a change in its signature text.
  EXPECT_EQ("int", VQ::typeNameOf<const int&>());
  EXPECT_EQ("string", VQ::typeNameOf<const std::string&>());
  EXPECT_EQ("array", VQ::typeNameOf<VQValue>());
  EXPECT_EQ("vector<string>", VQ::typeNameOf<std::vector<std::string>>());
  EXPECT_EQ("void", VQ::typeNameOf<void>());
}

TEST(TypeNames, SharedPointersAreReadableAndDistinct) {
  const std::string value = VQ::typeNameOf<boost::shared_ptr<VQValue>>();
  EXPECT_EQ("boost::shared_ptr<VQ::VQValue>", value);
  const std::string list = VQ::typeNameOf<boost::shared_ptr<std::vector<std::string>>>();
  // Only the start is compared, because the spelled-out name of std::string depends on the
  // standard library.
  EXPECT_EQ(0u, list.find("boost::shared_ptr<std::vector<")) << list;
  EXPECT_NE(value, list);
  // These are the codes of the table and 99 as an unknown one. None of their names may equal the
  // pointer's, or types compared by name would be confused.
  for (int code : {0, 1, 2, 3, 4, 5, 6, 23, 24, 25, 27, 99}) {
    EXPECT_NE(VQ::typeCodeToName(code), value);
  }
}

TEST(TypeMatches, StrictAndLenient) {
  struct Case {
    const char* declared;
    const char* given;
    bool strict;
    bool lenient;
  };
  // Lenient matching accepts array on either side, since a value's contents are known only at the
  // call. It also lets an int be given for a float but not a float for an int, which would lose
  // the fraction.
  const Case cases[] = {
      {"int", "int", true, true},     {"array", "int", false, true},
      {"int", "array", false, true},  {"float", "int", false, true},
      {"int", "float", false, false}, {"string", "int", false, false},
      {"bool", "int", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.strict, VQ::typeMatches(c.declared, c.given, false))
        << c.declared << " / " << c.given << " strict";
    EXPECT_EQ(c.lenient, VQ::typeMatches(c.declared, c.given, true))
        << c.declared << " / " << c.given << " lenient";
  }
}

TEST(HiddenNames, PrefixAndInnerWords) {
  // The pairs show where the limits are: two underscores before the number hide a name and one
  // does not, the inner words count anywhere in the name but only in their exact case, and an
  // empty name is not hidden.
  const std::pair<const char*, bool> cases[] = {
      {"_internal", true},
      {"myVQNetworkThing", true},
      {"xVQStore", true},
      {"VQFrameManager__1", true},
      {"VQFrameManager_1", false},
      {"VQMecaLogger", true},
      {"VQRobotModel2", true},
      {"aVQFarsense", true},
      {"vqnetwork", false},
      {"vqstore", false},
      {"", false},
      {"ping", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, VQ::isHiddenModule(c.first)) << c.first;
}

// The members are never called. Only their signatures are used, to complete the method records.
struct Network {
  void configureClient(const std::string&, const std::string&, int) {}
  void destroyConnection(boost::shared_ptr<VQValue>) {}
};

TEST(SignatureCompletion, UndeclaredParametersGetNumberedRecords) {
  VQMethodInfo method;
  // One record is declared for a member with three parameters. Its type name is left empty for the
  // completion to fill in.
  method.parameters.push_back({"name", "the client's name", ""});
  VQ::completeMethodSignature(method, &Network::configureClient);
  ASSERT_EQ(3u, method.parameters.size());
  // What was declared is kept: the completion adds the type but does not touch name or
  // description.
  EXPECT_EQ("name", method.parameters[0].name);
  EXPECT_EQ("the client's name", method.parameters[0].description);
  // The number is the position counted from 1 over all parameters, not over the added ones: the
  // first record added after one declared is arg2.
  EXPECT_EQ("arg2", method.parameters[1].name);
  EXPECT_EQ("arg", method.parameters[1].description);
  EXPECT_EQ("arg3", method.parameters[2].name);
  EXPECT_EQ("string", method.parameters[0].typeName);
  EXPECT_EQ("string", method.parameters[1].typeName);
  EXPECT_EQ("int", method.parameters[2].typeName);
  EXPECT_EQ("void", method.returnInfo.typeName);
}

TEST(SignatureCompletion, SharedPointerParameterIsNamedByItsType) {
  VQMethodInfo method;
  VQ::completeMethodSignature(method, &Network::destroyConnection);
  ASSERT_EQ(1u, method.parameters.size());
  EXPECT_EQ("arg1", method.parameters[0].name);
  EXPECT_EQ("boost::shared_ptr<VQ::VQValue>", method.parameters[0].typeName);
}

TEST(SignatureCompletion, ParametersDeclaredBeyondTheMemberKeepNoType) {
  VQMethodInfo method;
  method.parameters.push_back({"a", "first", ""});
  method.parameters.push_back({"b", "extra", ""});
  // The signature is given directly, result first: an int result and one int parameter. The second
  // record has no counterpart, so it stays in the list with its type name empty.
  VQ::completeMethodSignature<int, int>(method);
  EXPECT_EQ("int", method.parameters[0].typeName);
  EXPECT_EQ("", method.parameters[1].typeName);
}

// The record used by both the usage and the help test. Names and texts are set by hand, and the
// type names come from the completion, which must run after the parameters are in place.
VQMethodInfo waitRecord() {
  VQMethodInfo method;
  method.methodName = "wait";
  method.description = "Wait for the end of a long running method that was called using 'post'";
  method.parameters = {{"id", "ID text", ""}, {"timeoutPeriod", "timeout text", ""}};
  method.returnInfo = {"timedOut",
                       "True if the timeout period terminated. False if the method returned.", ""};
  // The types are spelled out as template arguments, bool for the result and then the parameters,
  // so no member is needed.
  VQ::completeMethodSignature<bool, const int&, const int&>(method);
  return method;
}

TEST(Usage, TwoParametersAndAResult) {
  // The layout is exact, blank lines and two-space indents included. The completed type name of a
  // parameter is the bare int, while the usage shows it as const int&.
  const std::string expected =
      kBanner + "bool wait(const int& id, const int& timeoutPeriod)\n" +
      "\n  Wait for the end of a long running method that was called using 'post'" +
      "\n  Returns: True if the timeout period terminated. False if the method returned." + "\n\n" +
      "  id : ID text\n" + "  timeoutPeriod : timeout text\n" + kFooter;
  EXPECT_EQ(expected, VQ::formatUsage(waitRecord()));
}

TEST(Usage, ValueResultAndParameterAreWrittenAsVQValue) {
  VQMethodInfo method;
  method.methodName = "echo";
  method.description = "d";
  method.parameters = {{"v", "any", ""}};
  method.returnInfo = {"r", "same", ""};
  // The type name of a VQValue is "array", yet the usage text has to write the C++ type, for the
  // result as well as for the parameter.
  VQ::completeMethodSignature<VQValue, const VQValue&>(method);
  EXPECT_EQ(kBanner +
                "VQ::VQValue echo(const VQ::VQValue& v)\n\n  d\n  Returns: same\n\n  v : any\n" +
                kFooter,
            VQ::formatUsage(method));
}

TEST(Usage, VoidResultHasNoReturnsLine) {
  VQMethodInfo method;
  method.methodName = "exit";
  method.description = "Exits and unregisters the module.";
  // The void result drops the Returns line altogether. The blank line before the footer stays,
  // although no parameters follow.
  VQ::completeMethodSignature<void>(method);
  EXPECT_EQ(kBanner + "void exit()\n\n  Exits and unregisters the module.\n\n" + kFooter,
            VQ::formatUsage(method));
}

TEST(Usage, EmptyRecord) {
  // An empty type name is not void, so the Returns line is written with nothing behind it. The
  // missing names leave just the space and the parentheses of the signature.
  EXPECT_EQ(kBanner + " ()\n" + "\n  " + "\n  Returns: " + "\n\n" + kFooter,
            VQ::formatUsage(VQMethodInfo()));
}

TEST(MethodHelp, FlatParameterListAndInvalidWhenNone) {
  VQValue help = VQ::formatMethodHelp(waitRecord());
  ASSERT_EQ(5, help.getSize());
  EXPECT_EQ(VQValue("wait"), help[0]);
  // Names and descriptions take turns in one flat list, so parameter i, counted from 0, has its
  // name at 2 * i and its description at 2 * i + 1: timeoutPeriod is at 2.
  ASSERT_EQ(4, help[2].getSize());
  EXPECT_EQ(VQValue("id"), help[2][0]);
  EXPECT_EQ(VQValue("ID text"), help[2][1]);
  EXPECT_EQ(VQValue("timeoutPeriod"), help[2][2]);
  EXPECT_EQ(VQValue("timedOut"), help[3]);

  VQMethodInfo bare;
  bare.methodName = "ping";
  VQValue bareHelp = VQ::formatMethodHelp(bare);
  // Without parameters the third entry is Invalid and not an empty array, so a reader has to check
  // its type before indexing into it.
  EXPECT_EQ(VQValue::TypeInvalid, bareHelp[2].getType());
  // The last entry stays a String even when no result was described.
  EXPECT_EQ(VQValue::TypeString, bareHelp[4].getType());
}

}  // namespace
