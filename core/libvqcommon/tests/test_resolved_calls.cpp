// What typed calls and calls by name keep between calls must never outlive
// the binding it came from: a method bound again, a module replaced under its
// name, a module that exits or goes, and bindings made while other threads
// call.

#include "brokertestmodules.hxx"

#include <vqcommon/vqproxy.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace VQ;
using VQ::test::arrayOf;
using VQ::test::errorText;
using VQ::test::makeModule;

namespace {

// Its methods are bound again by the tests; `base` tells two of its kind apart.
class Switch : public VQModule {
 public:
  // With the default base, pick(1) gives 101 through first and 201 through second; with a base of
  // 1000, first gives 1001. The number alone tells which binding and which module answered.
  Switch(boost::shared_ptr<VQBroker> broker, const std::string& name, int base = 100)
      : VQModule(broker, name), switchBase(base) {
    bindAs("pick", &Switch::first);
    bindAs("note", &Switch::mark);
    bindAs("three", &Switch::sum);
  }

  // Declares the method again under its name and then binds the member. The order matters:
  // bindMember gets no name, so the member goes to the method declared just before it.
  template <class M>
  void bindAs(const std::string& method, M member) {
    declareMethod(method, "Switch", "bound again by the tests");
    bindMember(this, member);
  }

  int first(const int& a) { return switchBase + a; }
  int second(const int& a) { return 2 * switchBase + a; }
  // Differs from first in its result type alone, as length does in its parameter type alone, so
  // each brings out one of the two type errors.
  std::string label(const int& a) { return "label " + std::to_string(a); }
  int length(const std::string& text) { return static_cast<int>(text.size()); }
  // A void call returns nothing to compare, so it leaves its trace in the sum.
  void mark(const int& a) { marks += a; }
  void markTwice(const int& a) { marks += 2 * a; }
  int sum(const int& a, const int& b, const int& c) { return a + b + c; }

  const int switchBase;
  std::atomic<int> marks{0};
};

class ResolvedCallTest : public VQ::test::BrokerFixture {
 protected:
  void SetUp() override {
    BrokerFixture::SetUp();
    sw = makeModule<Switch>(broker, "sw");
    proxy = boost::make_shared<VQProxy>(broker, "sw");
  }

  // Goes to the module itself without the proxy, so the tests cover the calls by name beside the
  // typed ones.
  VQValue byName(const std::string& method, const VQValue& args) {
    VQValue result;
    sw->execute(method, args, result);
    return result;
  }

  // The reference that keeps the module alive after exit(). The proxy does not hold it: once the
  // tests reset this one, the proxy is no longer valid.
  boost::shared_ptr<Switch> sw;
  VQProxyPtr proxy;
};

}  // namespace

TEST_F(ResolvedCallTest, ABindingAgainIsWhatTheNextCallRuns) {
  // These first calls matter: they give the proxy and the module something to keep from the old
  // binding before it is replaced.
  EXPECT_EQ(101, (proxy->call<int, int>("pick", 1)));
  EXPECT_EQ(VQValue(101), byName("pick", arrayOf({VQValue(1)})));
  proxy->callVoid<int>("note", 1);
  EXPECT_EQ(1, sw->marks.load());

  sw->bindAs("pick", &Switch::second);
  sw->bindAs("note", &Switch::markTwice);
  EXPECT_EQ(201, (proxy->call<int, int>("pick", 1)));
  EXPECT_EQ(VQValue(201), byName("pick", arrayOf({VQValue(1)})));
  proxy->callVoid<int>("note", 1);
  // 1 from mark before the new binding, and 2 * 1 from markTwice after it.
  EXPECT_EQ(3, sw->marks.load());
}

TEST_F(ResolvedCallTest, ABindingOfOtherTypesFailsAsOnAFreshProxy) {
  struct Case {
    const char* what;
    std::function<void()> rebind;
    std::string expected;
  } cases[] = {
      {"another result type", [&] { sw->bindAs("pick", &Switch::label); },
       VQError::format("VQProxy", "call",
                       "wrong return type for function 'pick' type is 'int' instead of 'string")},
      {"another parameter type", [&] { sw->bindAs("pick", &Switch::length); },
       VQError::format("VQProxy", "call/pCall",
                       "When trying to call module 'sw' function 'pick' parameter #1 is of type "
                       "int instead of type string")},
  };
  for (const Case& c : cases) {
    // The case before left another signature under the name, so each one starts again from a
    // binding that works and has been called.
    sw->bindAs("pick", &Switch::first);
    ASSERT_EQ(101, (proxy->call<int, int>("pick", 1))) << c.what;
    c.rebind();
    EXPECT_EQ(c.expected, errorText([&] { proxy->call<int, int>("pick", 1); })) << c.what;
    // A new proxy has kept nothing. The same text from both shows that what the old one kept does
    // not change the error.
    VQProxy fresh(broker, "sw");
    EXPECT_EQ(c.expected, errorText([&] { fresh.call<int, int>("pick", 1); })) << c.what;
  }
  sw->bindAs("pick", &Switch::first);
  // The failed calls must not spoil the proxy: 100 + 5 with the first binding back.
  EXPECT_EQ(105, (proxy->call<int, int>("pick", 5)));
}

TEST_F(ResolvedCallTest, AModuleReplacedUnderItsNameIsNotReachedByTheOldProxy) {
  ASSERT_EQ(101, (proxy->call<int, int>("pick", 1)));
  // After exit() a second module can take the name, while `sw` still holds the first. The old
  // proxy stays with the module it was made for (101); a new one finds the replacement (1001).
  sw->exit();
  const auto replacement = makeModule<Switch>(broker, "sw", 1000);
  EXPECT_EQ(101, (proxy->call<int, int>("pick", 1))) << "the old module is still alive";
  EXPECT_EQ(1001, (VQProxy(broker, "sw").call<int, int>("pick", 1)));

  sw.reset();
  EXPECT_FALSE(proxy->isValid());
  const std::string gone =
      VQError::format("VQProxy", "getModuleCore", "module is deleted, cannot call function of sw");
  EXPECT_EQ(gone, errorText([&] { proxy->call<int, int>("pick", 1); }));
  EXPECT_EQ(gone, errorText([&] { proxy->callVoid<int>("note", 1); }));
  // The failed callVoid must not have landed on the new module of the same name.
  EXPECT_EQ(0, replacement->marks.load());
}

TEST_F(ResolvedCallTest, AnExitedModuleAnswersUntilItIsGone) {
  ASSERT_EQ(101, (proxy->call<int, int>("pick", 1)));
  proxy->callVoid<int>("note", 1);
  sw->exit();
  EXPECT_TRUE(sw->isExiting());
  EXPECT_EQ(102, (proxy->call<int, int>("pick", 2)));
  // A single value goes to genericCall without an array around it. execute() is stricter: see the
  // bare VQValue(1) in the next test.
  EXPECT_EQ(VQValue(103), proxy->genericCall("pick", VQValue(3)));
  proxy->callVoid<int>("note", 1);
  EXPECT_EQ(2, sw->marks.load());

  sw.reset();
  EXPECT_FALSE(proxy->isValid());
  const std::string gone =
      VQError::format("VQProxy", "getModuleCore", "module is deleted, cannot call function of sw");
  EXPECT_EQ(gone, errorText([&] { proxy->call<int, int>("pick", 1); }));
  EXPECT_EQ(gone, errorText([&] { proxy->genericCall("pick", VQValue(1)); }));
}

TEST_F(ResolvedCallTest, ArgumentsOfAThreeParameterMethodByName) {
  const std::string notAnInt = VQError::format("convertFromVQValue", "convertFromVQValue",
                                               "Parameter type is String instead of int");
  // Surplus arguments are ignored, so four values still give 1 + 2 + 3 = 6. Too few fail on the
  // array's size, but a wrong type among those present is reported first: "x" and 2 give the
  // conversion error although the third is missing.
  struct Case {
    VQValue args;
    std::string expected;  // the result's text, or a part of the error
  } cases[] = {
      {arrayOf({VQValue(1), VQValue(2), VQValue(3)}), "6"},
      {arrayOf({VQValue(1), VQValue(2), VQValue(3), VQValue(4)}), "6"},
      {arrayOf({VQValue(1), VQValue("x"), VQValue(3)}), notAnInt},
      {arrayOf({VQValue("x"), VQValue(2)}), notAnInt},
      {arrayOf({VQValue(1), VQValue(2)}), "xAssertArraySize"},
      {VQValue(1), "xAssertType"},
  };
  for (const Case& c : cases) {
    std::string outcome;
    // Result and error end up in the same string, so one search serves both kinds of case.
    try {
      outcome = byName("three", c.args).toString(1);
    } catch (const VQError& error) {
      outcome = error.what();
    }
    EXPECT_NE(std::string::npos, outcome.find(c.expected))
        << c.args.toString(1) << " gave " << outcome;
  }
}

TEST_F(ResolvedCallTest, CallsWhileAnotherThreadBinds) {
  const std::string notYet =
      VQError::format("sw", "later", "Function later does not exist in module sw");
  std::atomic<bool> bound{false};
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&] {
      while (!done) {
        const int typed = proxy->call<int, int>("pick", 1);
        // Either binding is a right answer while they change; anything else means a call ran on a
        // mixture of the two.
        if (typed != 101 && typed != 201) ++wrong;
        const VQValue named = byName("pick", arrayOf({VQValue(1)}));
        if (!(named == VQValue(101)) && !(named == VQValue(201))) ++wrong;
        // Read before the call, not after. Otherwise the method could be bound between a rightly
        // failed call and the reading, and that failure would be counted as wrong.
        const bool boundBefore = bound;
        try {
          if (proxy->call<int, int>("later", 7) != 107) ++wrong;
        } catch (const VQError& error) {
          if (boundBefore || error.what() != notYet) ++wrong;
        }
      }
    });
  }
  for (int i = 0; i < 300; ++i) {
    if (i % 2 == 0) {
      sw->bindAs("pick", &Switch::second);
    } else {
      sw->bindAs("pick", &Switch::first);
    }
    if (i == 150) {
      sw->bindAs("later", &Switch::first);
      // Set after the binding is complete, so a caller that sees true may rely on the method being
      // there.
      bound = true;
    }
    std::this_thread::yield();
  }
  // The loop's last round, 299, is odd and leaves first bound. This puts the state the checks
  // below expect: 2 * 100 + 1 = 201.
  sw->bindAs("pick", &Switch::second);
  done = true;
  // The callers use this function's locals by reference, so they must end before the function
  // does, and the count is final only then.
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(201, (proxy->call<int, int>("pick", 1)));
  EXPECT_EQ(VQValue(201), byName("pick", arrayOf({VQValue(1)})));
  EXPECT_EQ(107, (proxy->call<int, int>("later", 7)));
}
