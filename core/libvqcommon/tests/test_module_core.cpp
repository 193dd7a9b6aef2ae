// Modules on a real broker without network: execution by name, lookups and
// their errors, the declare-then-bind protocol, the standard methods and their
// help texts.

#include "vqtestvalues.hxx"
#include "brokertestmodules.hxx"

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqmodule.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>

#include <ko/log.hxx>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>

namespace {

using VQ::test::arrayOf;
using VQ::test::errorText;

using VQ::VQError;
using VQ::VQValue;

// Each usage test below compares the whole text, built as banner, signature, description, return
// line if there is one, parameter lines and footer, so every space and blank line counts.
const std::string& kBanner = VQ::test::kUsageBanner;
const std::string& kFooter = VQ::test::kUsageFooter;

// Shows the declare-then-bind protocol in its constructor: declareMethod starts a description,
// declareParameter and declareReturn add to it, and bindMember, which takes no name, attaches the
// function to whatever was declared last. Keep each bindMember directly behind its own
// declaration.
class Bar : public VQ::VQModule {
 public:
  Bar(boost::shared_ptr<VQ::VQBroker> broker, const std::string& name = "Bar")
      : VQModule(std::move(broker), name) {
    declareMethod("add", "Bar", "Adds two numbers.");
    // Only the first of add's two parameters is declared. The usage test relies on this: the
    // second one shows up there under the generated name "arg2" with the description "arg".
    declareParameter("a", "first");
    declareReturn("sum", "the sum");
    bindMember(this, &Bar::add);
    // Bound like any other method; only the leading underscore in its name sets it apart, and the
    // method list test expects it to be left out.
    declareMethod("_internal", "Bar", "not listed");
    bindMember(this, &Bar::internal);
  }
  int add(const int& a, const int& b) { return a + b; }
  void internal() {}
  // Not bound in the constructor. The rebinding test binds it under "ping", where its false can be
  // told from the true of the standard ping.
  bool otherPing() { return false; }
};

class ModuleCoreTest : public VQ::test::BrokerFixture {
 protected:
  ModuleCoreTest() : BrokerFixture(0, "127.0.0.1") {}
  void SetUp() override {
    BrokerFixture::SetUp();
    bar = boost::make_shared<Bar>(broker);
    bar->registerWithBroker();
  }
  VQValue run(const std::string& method, const VQValue& args = VQValue()) {
    VQValue result;
    bar->execute(method, args, result);
    return result;
  }

  // Holds a share of its own, so the module outlives its removal from the broker in the exit test.
  boost::shared_ptr<Bar> bar;
};

TEST_F(ModuleCoreTest, ExecuteRunsABoundMethodByName) {
  EXPECT_EQ(VQValue(5), run("add", arrayOf({VQValue(2), VQValue(3)})));
  EXPECT_EQ(VQValue("1.12.1"), run("version"));
  // ping is called with two arguments it has no use for and still answers true.
  EXPECT_EQ(VQValue(true), run("ping", arrayOf({VQValue("anything"), VQValue(1)})));
  EXPECT_EQ(VQValue(broker->getName()), run("getBrokerName"));
}

TEST_F(ModuleCoreTest, UnknownNameAndWrongParameters) {
  // An unknown name gets its own message; a known name with the wrong types gets the one that
  // shows the attempted signature.
  EXPECT_EQ(VQError::format("Bar", "foo", "Function foo does not exist in module Bar"),
            errorText([&] { run("foo", arrayOf({VQValue(1)})); }));
  EXPECT_EQ(
      VQError::format("Bar", "add",
                      "Function exists but parameters were wrong.  You tried: add(string, int)\n"),
      errorText([&] {
        bar->findMethodBySignature("add", {"string", "int"}, true);
      }));
  // An empty type list is written as "Void" in the message.
  EXPECT_EQ(VQError::format("Bar", "add",
                            "Function exists but parameters were wrong.  You tried: add(Void)\n"),
            errorText([&] { bar->findMethodBySignature("add", {}, false); }));
  // The last argument switches leniency on: "array" is then accepted where add takes its second
  // int. The same list fails below with false, while add(string, int) fails above even with true.
  EXPECT_TRUE(bar->findMethodBySignature("add", {"int", "array"}, true));
  EXPECT_EQ(
      VQError::format("Bar", "add",
                      "Function exists but parameters were wrong.  You tried: add(int, array)\n"),
      errorText([&] {
        bar->findMethodBySignature("add", {"int", "array"}, false);
      }))
      << "without leniency \"array\" matches only \"array\"";
  EXPECT_EQ(VQError::format("Bar", "nothere", "Function nothere does not exist in module Bar"),
            errorText([&] { bar->checkSignature("nothere", {"int"}); }));
}

TEST_F(ModuleCoreTest, ArgumentErrorsComeFromTheInvoker) {
  // The name is found, so the error arises only when one value is unpacked for two parameters.
  // Just a fragment of the message is checked.
  const std::string tooFew = errorText([&] { run("add", arrayOf({VQValue(2)})); });
  EXPECT_NE(std::string::npos, tooFew.find("xAssertArraySize")) << tooFew;
  // A Float is not narrowed to int: 1.5 as the second argument of wait is refused. The error
  // carries the converter's name in both places, not that of the module or method called.
  EXPECT_EQ(VQError::format("convertFromVQValue", "convertFromVQValue",
                            "Parameter type is Float instead of int"),
            errorText([&] {
              run("wait", arrayOf({VQValue(2), VQValue(1.5f)}));
            }));
}

TEST_F(ModuleCoreTest, ForbiddenNamesAreRefusedExactly) {
  const std::string refusal =
      "Cannot bind this method because the name is forbidden. Forbidden names include "
      "subscribeToTask, post, pCall and call";
  // The refusal happens in declareMethod, before anything could be bound.
  for (const char* name : {"call", "post", "pCall", "subscribeToTask"}) {
    EXPECT_EQ(VQError::format("Bar", name, refusal),
              errorText([&] { bar->declareMethod(name, "Bar", "d"); }))
        << name;
    // A refused name must not stay behind as the current declaration, where a following bindMember
    // would pick it up.
    EXPECT_TRUE(bar->currentMethodInfo().methodName.empty()) << name;
  }
  // The comparison is case-sensitive and covers the whole name, so "pcall" and "postIt" pass. The
  // loop also shows that a new declaration may follow one that was never bound.
  for (const char* name : {"Call", "POST", "pcall", "calls", "postIt", "subscribeToTasks"}) {
    EXPECT_EQ("no error", errorText([&] { bar->declareMethod(name, "Bar", "d"); })) << name;
  }
}

// The refusal is thrown inside the constructor, so no object comes into being and make_shared
// passes the VQError on to its caller.
class Forbidden : public VQ::VQModule {
 public:
  explicit Forbidden(boost::shared_ptr<VQ::VQBroker> broker) : VQModule(std::move(broker), "F") {
    declareMethod("pCall", "F", "refused");
  }
};

TEST_F(ModuleCoreTest, AForbiddenNameFailsTheConstruction) {
  EXPECT_THROW(boost::make_shared<Forbidden>(broker), VQError);
}

TEST_F(ModuleCoreTest, StandardMethodListInBindingOrder) {
  // The base classes bind their methods before Bar's constructor body runs, so the eleven standard
  // names precede "add". Vectors compare by position, so a reordered binding fails here too.
  const std::vector<std::string> expected = {
      "exit", "version",   "ping", "getMethodList", "getMethodHelp", "getModuleHelp",
      "wait", "isRunning", "stop", "getBrokerName", "getUsage",      "add"};
  EXPECT_EQ(expected, bar->getMethodList()) << "\"_internal\" is hidden";
  EXPECT_EQ(VQValue(expected), run("getMethodList"));
}

// A call by name reaches the newer function, while the list keeps an entry for each binding, here
// two for "ping".
TEST_F(ModuleCoreTest, BindingANameAgainReplacesItAndListsItTwice) {
  bar->declareMethod("ping", "Bar", "again");
  bar->bindMember(bar.get(), &Bar::otherPing);
  EXPECT_EQ(VQValue(false), run("ping"));
  const std::vector<std::string> names = bar->getMethodList();
  EXPECT_EQ(2, std::count(names.begin(), names.end(), "ping"));
}

TEST_F(ModuleCoreTest, UsageOfWait) {
  const std::string expected =
      kBanner + "bool wait(const int& id, const int& timeoutPeriod)\n" +
      "\n  Wait for the end of a long running method that was called using 'post'" +
      "\n  Returns: True if the timeout period terminated. False if the method returned." + "\n\n" +
      "  id : The ID of the method that was returned when calling the method using 'post'\n" +
      "  timeoutPeriod : The timeout period in ms. To wait indefinately, use a timeoutPeriod of "
      "zero.\n" +
      kFooter;
  EXPECT_EQ(expected, bar->getUsage("wait"));
  EXPECT_EQ(VQValue(expected), run("getUsage", arrayOf({VQValue("wait")})));
}

TEST_F(ModuleCoreTest, UsageOfOtherStandardMethods) {
  // stop has a void signature and its text has no "Returns:" line, unlike the other two methods
  // here.
  EXPECT_EQ(kBanner +
                "void stop(const int& id)\n\n  returns true if the method is currently "
                "running\n\n  id : the ID of the method to wait for\n" +
                kFooter,
            bar->getUsage("stop"));
  EXPECT_EQ(kBanner +
                "VQ::VQValue getModuleHelp()\n\n  Retrieves the module's description.\n"
                "  Returns: A structure describing the module.\n\n" +
                kFooter,
            bar->getUsage("getModuleHelp"));
  EXPECT_EQ(kBanner +
                "int add(const int& a, const int& arg2)\n\n  Adds two numbers.\n"
                "  Returns: the sum\n\n  a : first\n  arg2 : arg\n" +
                kFooter,
            bar->getUsage("add"));
}

TEST_F(ModuleCoreTest, UsageOfAnUnboundNameChangesNothing) {
  // Asking for the usage of an unknown name does not throw: it yields the same skeleton with empty
  // type, name and descriptions. The next two checks make sure that the question did not create a
  // method under that name.
  EXPECT_EQ(kBanner + " ()\n" + "\n  " + "\n  Returns: " + "\n\n" + kFooter, bar->getUsage("nope"));
  EXPECT_FALSE(bar->findMethod("nope"));
  EXPECT_THROW(run("nope"), VQError);
}

TEST_F(ModuleCoreTest, MethodHelp) {
  // The entries are name, description, parameters, return name and return description. For
  // getUsage's single parameter, entry 2 is a two-element array of its name and description.
  VQValue help = run("getMethodHelp", arrayOf({VQValue("getUsage")}));
  ASSERT_EQ(5, help.getSize());
  EXPECT_EQ(VQValue("getUsage"), help[0]);
  EXPECT_EQ(VQValue("Gets the method usage string. This summarise how to use the method."),
            help[1]);
  EXPECT_EQ(arrayOf({VQValue("name"), VQValue("The name of the method.")}), help[2]);
  EXPECT_EQ(VQValue("methodUsage"), help[3]);
  EXPECT_FALSE(bar->getMethodHelp("ping")[2].isValid()) << "no parameters: Invalid, not empty";
  EXPECT_EQ(VQError::format("Bar", "getMethodHelp", "ERROR: unknown method: 'nope'"),
            errorText([&] { bar->getMethodHelp("nope"); }));
}

TEST_F(ModuleCoreTest, MethodHelpObjectOfAnUnboundNameLogsAndFails) {
  EXPECT_EQ("Adds two numbers.", bar->getMethodHelpObject("add").description);
  // Capturing starts after the successful lookup, so the single record expected below belongs to
  // the failing one. The log message and the error text are worded differently and are checked
  // separately.
  ko::log::Capture capture;
  EXPECT_EQ(VQError::format("VQModuleCore", "getMethodHelpObject", "Method Bar::nope not found"),
            errorText([&] { bar->getMethodHelpObject("nope"); }));
  const auto records = capture.records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(2, records[0].level);
  EXPECT_EQ("core.common.modulecore", records[0].category);
  EXPECT_EQ("VQ::VQModuleCoreImpl::getMethodHelpObject", records[0].function);
  EXPECT_EQ("nope not found in Bar", records[0].message);
}

TEST_F(ModuleCoreTest, ModuleHelpAndDescription) {
  VQValue help = run("getModuleHelp");
  ASSERT_EQ(2, help.getSize());
  EXPECT_FALSE(help[0].isValid());
  EXPECT_FALSE(help[1].isValid());
  // The help is read again after this call, and its first entry changes from Invalid to the new
  // text.
  bar->setModuleDescription("A bar.");
  EXPECT_EQ(VQValue("A bar."), run("getModuleHelp")[0]);
}

TEST_F(ModuleCoreTest, ModuleRecordAndHtml) {
  boost::shared_ptr<VQ::VQModuleInfo> info = bar->getModuleInfo();
  EXPECT_EQ("Bar", info->name);
  EXPECT_EQ(1, info->architecture);
  EXPECT_EQ(broker->getIP(), info->ip);
  EXPECT_EQ(broker->getPort(), info->port);
  EXPECT_EQ(static_cast<int>(::getpid()), info->processId);
  EXPECT_FALSE(info->isABroker);
  EXPECT_FALSE(info->keepAlive);
  EXPECT_EQ(info, bar->getModuleInfo()) << "the record is shared, not copied";
  EXPECT_EQ("<html><body></body></html>", bar->getHtmlContent());
  // The core class alone binds just "exit" and has empty HTML content; the other standard methods
  // and the HTML skeleton come with VQModule.
  auto bare = boost::make_shared<VQ::VQModuleCore>(broker, "Bare");
  EXPECT_EQ("", bare->getHtmlContent());
  EXPECT_EQ(std::vector<std::string>{"exit"}, bare->getMethodList());
}

TEST_F(ModuleCoreTest, ExitUnregistersButTheModuleStillAnswers) {
  EXPECT_EQ(bar, broker->getModuleByName("Bar"));
  EXPECT_GT(bar->getModuleNumber(), 0);
  // Exit takes the module out of the broker's lookup but leaves its bindings alone, so add still
  // answers 3 + 4 = 7 through the share held by the fixture.
  run("exit");
  EXPECT_TRUE(bar->isExiting());
  EXPECT_FALSE(broker->getModuleByName("Bar"));
  EXPECT_EQ(VQValue(7), run("add", arrayOf({VQValue(3), VQValue(4)})));
}

// Overrides of the virtual slots must answer the standard methods by name.
class Versioned : public VQ::VQModule {
 public:
  explicit Versioned(boost::shared_ptr<VQ::VQBroker> broker) : VQModule(std::move(broker), "V") {}
  std::string version() override { return "2.0"; }
  void stop(const int& id) override { stopped = id; }
  int stopped = 0;
};

TEST_F(ModuleCoreTest, VersionAndStopRunTheOverrides) {
  // Not registered, since execute works on the object itself. Versioned binds nothing, so the base
  // class bindings have to reach the overrides by virtual dispatch.
  auto module = boost::make_shared<Versioned>(broker);
  VQValue result;
  module->execute("version", VQValue(), result);
  EXPECT_EQ(VQValue("2.0"), result);
  module->execute("stop", arrayOf({VQValue(6)}), result);
  EXPECT_EQ(6, module->stopped);
}

// Uses no fixture, because the case needs a null broker. The constructor throws, so orphan never
// exists.
TEST(ModuleWithoutBroker, ConstructionNeedsALiveBroker) {
  EXPECT_EQ(
      VQError::format("VQModule", "getParentBroker", "Module does not have a Broker anymore."),
      errorText([] { Bar orphan{boost::shared_ptr<VQ::VQBroker>()}; }));
}

}  // namespace
