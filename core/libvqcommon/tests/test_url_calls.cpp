// Method calls from a browser: "/?eval=Module.method(arguments)" on the
// broker's port, the grammar's five failure texts, escaped answers, the
// network module's machinery kept out of reach, and calls that another site
// makes a browser send refused.

#include "brokertestmodules.hxx"
#include "httptestclient.hxx"
#include "webtestfixture.hxx"
#include "webtestmodules.hxx"

#include <vqcommon/vqwebtext.hxx>
#include <vqvalue/vqvalue.hxx>
#include <vqvalue/vqxml.hxx>

#include <gtest/gtest.h>

namespace VQ {
namespace test {
namespace {

// Only the beginning of a refusal: the reason that follows is left open, so tests compare this as
// a prefix.
const char kForeignStart[] =
    "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<HTML><BODY><PRE>Unable to "
    "evaluate url call: ";

// The whole answer, head included, since the tests compare complete answers. The text goes in as
// it is, so the caller must pass it already escaped.
std::string evalPage(const std::string& text) {
  return "HTTP/1.0 200\r\n\r\n<HTML><BODY><PRE>" + text + "</PRE></BODY></HTML>";
}

// What the page shows for a result: the compact text first, then the XML escaping, so that the
// quotes and brackets of a value are escaped too.
std::string compact(const VQValue& value) { return escapeXmlText(value.toCompactString()); }

class UrlCalls : public WebFixture {
 protected:
  void SetUp() override {
    // Has to run first, because the modules below are made on the broker it provides.
    WebFixture::SetUp();
    module = makeModule<PageModule>(broker, "Mod", "m");
    // Takes the name of the network module, so that calls meant for that module arrive here and
    // can be counted.
    network = makeModule<FakeNetwork>(broker, "VQNetwork");
  }
  // The whole answer to a request written as given.
  std::string ask(const std::string& request) {
    // A new client for each request, so no answer depends on an earlier one.
    HttpTestClient client(port());
    client.send(request);
    return client.readAnswer();
  }
  // Extra headers are passed as complete lines, each with its own CR LF at the end.
  std::string call(const std::string& path, const std::string& headers = std::string()) {
    return ask(httpRequest("GET", path, port(), headers));
  }

  boost::shared_ptr<PageModule> module;
  boost::shared_ptr<FakeNetwork> network;
};

TEST_F(UrlCalls, CallsRunAndAnswerTheCompactResult) {
  const struct {
    const char* path;
    std::string text;
  } cases[] = {
      {"/?eval=Mod.add(1,2)", "3"},
      {"/?eval=Mod.say(%22abc%22)", compact(VQValue("abc"))},
      {"/?eval=Mod.say(%22a&amp;b%22)", compact(VQValue("a&b"))},
      {"/?eval=Mod.echo(5)", "5"},
      {"/?eval=Mod.nothing()", "No return value (void method)"},
      {"/?eval=VQNetwork.ping()", "true"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.path), evalPage(c.text)) << c.path;
  }
  // Five calls went to Mod, but only nothing() counts itself, so 1 shows that it ran exactly once.
  EXPECT_EQ(module->calls, 1);
}

TEST_F(UrlCalls, TheGrammarsFailuresAnswerTheirTextsAndCallNothing) {
  const struct {
    const char* path;
    const char* text;
  } cases[] = {
      {"/?eval", "Unable to evaluate url call"},
      {"/?eval=", "Unable to evaluate url call: No module name"},
      {"/?eval=.nothing()", "Unable to evaluate url call: No module name"},
      {"/?eval=Mod.nothing", "Unable to evaluate url call: No open bracket"},
      {"/?eval=Mod.nothing(", "Unable to evaluate url call: No closing bracket"},
      {"/?eval=Mod.()", "Unable to evaluate url call: No method name"},
      {"/?eval=Mod.nothing()%4", "Unable to evaluate url call"},
      {"/?eval=Mod.nothing()%zz", "Unable to evaluate url call"},
      {"/?eval=Mod.nothing()%0x", "Unable to evaluate url call"},
  };
  // A broken escape spoils the whole request: Mod.nothing()%4 holds a complete call, yet it gets
  // the bare text without a reason, just like a request without an equals sign.
  for (const auto& c : cases) EXPECT_EQ(call(c.path), evalPage(c.text)) << c.path;
  // nothing() would have counted itself, so zero proves that none of these requests got as far as
  // a call.
  EXPECT_EQ(module->calls, 0);
}

TEST_F(UrlCalls, ErrorsAndResultsReachTheBrowserEscaped) {
  const std::string failed = call("/?eval=Mod.fail()");
  EXPECT_NE(failed.find("&lt;b&gt;failed&lt;/b&gt; on purpose"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("<b>"), std::string::npos);
  // The markup arrives percent-encoded, is decoded for the method and has to be escaped again on
  // the way out, or the browser would run it.
  EXPECT_EQ(call("/?eval=Mod.say(%22%3Cimg%20src=x%20onerror=alert(1)%3E%22)"),
            evalPage(compact(VQValue("<img src=x onerror=alert(1)>"))));
  // Without a dot there is no empty module name as in .nothing(), so the grammar accepts the text
  // and the answer is a different error that repeats the call.
  const std::string missing = call("/?eval=ping()");
  EXPECT_NE(missing.find("ping()"), std::string::npos) << missing;
  EXPECT_EQ(missing.find("Unable to evaluate url call"), std::string::npos) << missing;
}

TEST_F(UrlCalls, TheNetworkModulesMachineryIsRefused) {
  // The refusal goes by method, not by module: ping() of the same module is answered in the first
  // test.
  for (const char* path : {"/?eval=VQNetwork.listenRequest()", "/?eval=VQNetwork.runHeartBeat()"}) {
    EXPECT_EQ(call(path),
              evalPage("Unable to evaluate url call: internal method of the network module"))
        << path;
  }
  EXPECT_EQ(network->internalCalls, 0);
}

TEST_F(UrlCalls, OnlyRequestsOfAPersonOnThisBrokerRunAMethod) {
  // Host and port together make up the broker's own origin; a matching host on another port is
  // refused, as the case with port 1 shows.
  const std::string own = "127.0.0.1:" + std::to_string(port());
  const std::string path = "/?eval=Mod.nothing()";
  const struct {
    std::string request;
    bool runs;
  } cases[] = {
      {httpRequest("GET", path, port()), true},
      {httpRequest("GET", path, port(), "Sec-Fetch-Site: none\r\n"), true},
      {httpRequest("GET", path, port(),
                   "Sec-Fetch-Site: same-origin\r\nReferer: http://" + own + "/\r\n"),
       true},
      {httpRequest("GET", path, port(), "Origin: http://" + own + "\r\n"), true},
      {"GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port()) + "\r\n\r\n", true},
      {httpRequest("GET", path, port(), "Sec-Fetch-Site: cross-site\r\n"), false},
      {httpRequest("GET", path, port(), "Sec-Fetch-Site: same-site\r\n"), false},
      {httpRequest("GET", path, port(), "Origin: http://evil.example\r\n"), false},
      {httpRequest("GET", path, port(), "Origin: null\r\n"), false},
      {httpRequest("GET", path, port(), "Referer: http://evil.example/page\r\n"), false},
      {httpRequest("GET", path, port(), "Referer: http://" + own + ".evil.example/\r\n"), false},
      {"GET " + path + " HTTP/1.1\r\nHost: evil.example:" + std::to_string(port()) + "\r\n\r\n",
       false},
      {"GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", false},
      {"GET " + path + " HTTP/1.0\r\n\r\n", false},
  };
  int expectedCalls = 0;
  // A request runs when its headers are absent or name this broker, as an address or as localhost.
  // A foreign or null Origin, a foreign Referer, a cross-site or same-site mark, and a wrong or
  // absent Host each suffice for a refusal. The Referer that only begins with the broker's address
  // shows that the whole host is compared.
  for (const auto& c : cases) {
    const std::string answer = ask(c.request);
    if (c.runs) {
      ++expectedCalls;
      EXPECT_EQ(answer, evalPage("No return value (void method)")) << c.request;
    } else {
      // The size of the array includes the closing zero, which the answer does not hold, hence the
      // minus one.
      EXPECT_EQ(answer.compare(0, sizeof kForeignStart - 1, kForeignStart), 0)
          << c.request << answer;
    }
    // Checked after each request, so a method that ran in spite of a refusal is reported with the
    // request that caused it.
    EXPECT_EQ(module->calls, expectedCalls) << c.request;
  }
}

// One pass only: %2541 becomes %41 and not A. A plus stays a plus, and &amp without its semicolon
// is left alone. The two characters after a percent sign are read as a signed number that may
// start with a space, so % 1 gives the byte 1 and %-1 the byte 255, while one bad escape empties
// the whole text.
TEST(UrlDecoding, EscapesDecodeOnceAndBadOnesEmptyTheText) {
  const struct {
    const char* text;
    std::string decoded;
  } cases[] = {
      {"%41%62", "Ab"}, {"%2e%2E", ".."}, {"a+b", "a+b"},   {"a&amp;b", "a&b"}, {"a&b", "a&b"},
      {"&amp", "&amp"}, {"% 1", "\x01"},  {"%-1", "\xff"},  {"%4", ""},         {"%", ""},
      {"%zz", ""},      {"%0x", ""},      {"%2541", "%41"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(urlDecode(c.text), c.decoded) << c.text;
}

TEST(UrlDecoding, ArgumentsAreReadAsOneBracketedList) {
  const VQValue empty = valueFromText("[]");
  ASSERT_EQ(empty.getType(), VQValue::TypeArray);
  // Empty brackets give one element that is not valid, not an array of size 0, so the size alone
  // cannot tell a call without arguments from one with a single argument.
  EXPECT_EQ(empty.getSize(), 1);
  EXPECT_FALSE(empty[0].isValid());
  const VQValue two = valueFromText("[1,\"a\"]");
  ASSERT_EQ(two.getSize(), 2);
  EXPECT_EQ(two[0].getType(), VQValue::TypeInt);
  EXPECT_EQ(two[1].getType(), VQValue::TypeString);
}

}  // namespace
}  // namespace test
}  // namespace VQ
