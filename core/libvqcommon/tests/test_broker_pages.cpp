// The broker's pages on its port, byte for byte: the broker page with its
// module list, the module pages, a module's own page, the memory page and the
// static documentation files, with everything a module supplies escaped.

#include "brokerprocess.hxx"
#include "brokertestmodules.hxx"
#include "httptestclient.hxx"
#include "webtestfixture.hxx"
#include "webtestmodules.hxx"

#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqbrokermanager.hxx>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace VQ {
namespace test {
namespace {

// An array and not a pointer, because the static file test takes the length of this head with
// sizeof.
const char kXmlHead[] = "HTTP/1.0 200\r\nContent-Type: text/xml\r\n\r\n";
const char kHtmlHead[] = "HTTP/1.0 200\r\nContent-Type: text/html\r\n\r\n";
// The stylesheet is named by a path relative to the page, so the browser fetches it from the same
// port.
const char kBrokerPageStart[] =
    "HTTP/1.0 200\r\nContent-Type: text/xml\r\n\r\n"
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<?xml-stylesheet type=\"text/xsl\" href=\"xsl/broker.xsl\"?>\n";
const char kModulePageStart[] =
    "HTTP/1.0 200\r\nContent-Type: text/xml\r\n\r\n"
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<?xml-stylesheet type=\"text/xsl\" href=\"xsl/module.xsl\"?>\n";

// The blank before each closing bracket belongs to the expected bytes. Both arguments go in as
// they are, so a caller has to pass text that is already escaped, and the name serves as the link
// too.
std::string moduleEntry(const std::string& name, const std::string& description) {
  return "<module ><name >" + name + "</name><href >" + name + "</href><description >" +
         description + "</description></module>\n";
}

class BrokerPages : public WebFixture {
 protected:
  // Expects the entries joined in the order in which the page should list them. With no entries
  // the element is written in its short form, <modules />, not as an open and close pair. The port
  // comes from the fixture at run time and appears twice, alone and within the href.
  std::string brokerPage(const std::string& modules) {
    const std::string portText = std::to_string(port());
    return kBrokerPageStart + std::string("<page ><content ><broker ><name >") + brokerName() +
           "</name><ip >127.0.0.1</ip><port >" + portText + "</port><href >127.0.0.1:" + portText +
           "</href><tasks />" +
           (modules.empty() ? "<modules />" : "<modules >" + modules + "</modules>") +
           "</broker></content></page>";
  }
  // A page answer, which ends with the connection.
  std::string page(const std::string& path) {
    // Every call opens a connection of its own, because the server ends it after one page and it
    // could not carry a second request.
    HttpTestClient client(port());
    client.send(httpRequest("GET", path, port()));
    const std::string answer = client.readAnswer();
    EXPECT_TRUE(client.closedByPeer(100)) << path;
    return answer;
  }
};

TEST_F(BrokerPages, TheBrokerPageListsItsModulesInNameOrder) {
  EXPECT_EQ(page("/"), brokerPage(""));
  // The modules are made out of name order, so that the listing has to sort them. Only the first
  // line of a description is listed: "Second.\nMore lines." becomes "Second. ...", while a final
  // break with nothing behind it is dropped without the dots.
  makeModule<PageModule>(broker, "Beta", "Second.\nMore lines.");
  makeModule<PageModule>(broker, "Alpha", "First.");
  makeModule<PageModule>(broker, "Gamma", "Ends with a break.\n");
  const std::string modules = moduleEntry("Alpha", "First.") + moduleEntry("Beta", "Second. ...") +
                              moduleEntry("Gamma", "Ends with a break.");
  // A query string is ignored, and a path that leads nowhere is answered with the broker page, not
  // with an error status.
  for (const char* path : {"/", "/index.xml", "/?Eval=x", "/no/such/page"}) {
    EXPECT_EQ(page(path), brokerPage(modules)) << path;
  }
}

TEST_F(BrokerPages, FullViewShowsHiddenModulesUntilAnotherPageClearsIt) {
  makeModule<PageModule>(broker, "Shown", "s");
  // The leading underscore is what keeps a module out of the filtered list.
  makeModule<PageModule>(broker, "_Hidden", "h");
  const std::string filtered = brokerPage(moduleEntry("Shown", "s"));
  const std::string full = brokerPage(moduleEntry("Shown", "s") + moduleEntry("_Hidden", "h"));
  EXPECT_EQ(page("/"), filtered);
  EXPECT_EQ(page("/full"), full);
  EXPECT_EQ(page("/"), full);  // the view belongs to the broker, not to a client
  // Fetched for its side effect alone: serving a module page puts the broker back to the filtered
  // view.
  page("/Shown.xml");
  EXPECT_EQ(page("/"), filtered);
  EXPECT_EQ(page("/full"), full);
  // "/index.xml" clears the full view, whereas "/" keeps whichever view is set, as the second "/"
  // above showed.
  EXPECT_EQ(page("/index.xml"), filtered);
}

TEST_F(BrokerPages, AModulePageNamesItsNeighboursAndDescribesEveryMethod) {
  makeModule<PageModule>(broker, "A", "a");
  // Kept so that the expected version can be asked of the module itself.
  const auto b = makeModule<PageModule>(broker, "B", "Module & co");
  makeModule<PageModule>(broker, "C", "c");
  const std::string answer = page("/B.xml");
  // The neighbours follow name order, so B stands between A and C, and the path leads from the
  // broker down to the module.
  const std::string start =
      kModulePageStart + std::string("<page ><pagetitle >ZebKo Module Page : B</pagetitle>") +
      "<vqcontext ><vqprevious ><vqname >A</vqname><vqhref >A</vqhref></vqprevious>"
      "<vqnext ><vqname >C</vqname><vqhref >C</vqhref></vqnext><vqpath ><vqlink ><vqname >" +
      brokerName() + "</vqname><vqhref >" + brokerName() +
      "</vqhref></vqlink><vqlink ><vqname >B</vqname><vqhref >B</vqhref></vqlink></vqpath>"
      "</vqcontext><content ><module ><name >B</name><specificpage >BContent.html</specificpage>"
      "<parentbroker >" +
      brokerName() + "</parentbroker><version >" + b->version() +
      "</version><description >Module &amp; co</description><methods >";
  EXPECT_EQ(answer.substr(0, start.size()), start);
  // Looked up one by one, so their order on the page is left open. modulename is PageModule or
  // VQModule and not the registered name B. A void return has a type but no name or description,
  // and a method without parameters has no parameters element.
  const char* fragments[] = {
      "<method >\n<name >ping</name><modulename >VQModule</modulename><description >Just a ping. "
      "Always returns true</description><local >False</local><return ><type >bool</type><name >"
      "alwaysTrue</name><description >returns true</description></return></method>",
      "<method >\n<name >add</name><modulename >PageModule</modulename><description >Adds a &amp; "
      "b.</description><local >False</local><return ><type >int</type><name "
      ">sum</name><description "
      ">a + b</description></return><parameters ><parameter ><type >const int&amp;</type><name >a"
      "</name><description >first</description></parameter><parameter ><type >const int&amp;</type>"
      "<name >b</name><description >second</description></parameter></parameters></method>",
      "<return ><type >VQ::VQValue</type><name >same</name>",
      "<type >const VQ::VQValue&amp;</type><name >value</name>",
      "<method >\n<name >nothing</name><modulename >PageModule</modulename><description >Returns "
      "nothing.</description><local >False</local><return ><type >void</type></return></method>",
  };
  for (const char* fragment : fragments) {
    EXPECT_NE(answer.find(fragment), std::string::npos) << fragment;
  }
  const std::string end = "</method>\n</methods></module></content></page>";
  // Guards the subtraction below, which is unsigned and would wrap around for an answer shorter
  // than the expected end.
  ASSERT_GE(answer.size(), end.size());
  EXPECT_EQ(answer.substr(answer.size() - end.size()), end);
}

TEST_F(BrokerPages, TheFirstAndLastModulesHaveOneNeighbourAndALoneModuleNone) {
  makeModule<PageModule>(broker, "Only", "o");
  std::string answer = page("/Only.xml");
  // Searched for without the closing bracket, so that an empty form of the element would be found
  // as well.
  EXPECT_EQ(answer.find("<vqprevious"), std::string::npos);
  EXPECT_EQ(answer.find("<vqnext"), std::string::npos);
  // Making a second module changes the page of the first, so neighbours have to be worked out for
  // each request and not once at registration.
  makeModule<PageModule>(broker, "Zed", "z");
  answer = page("/Only.xml");
  EXPECT_EQ(answer.find("<vqprevious"), std::string::npos);
  EXPECT_NE(answer.find("<vqnext ><vqname >Zed</vqname>"), std::string::npos);
  answer = page("/Zed.xml");
  EXPECT_NE(answer.find("<vqprevious ><vqname >Only</vqname>"), std::string::npos);
  EXPECT_EQ(answer.find("<vqnext"), std::string::npos);
}

TEST_F(BrokerPages, OwnAndMemoryPagesCarryTheModulesHtml) {
  makeModule<PageModule>(broker, "Own", "o");
  EXPECT_EQ(page("/OwnContent.html"), kHtmlHead + std::string("<html><body></body></html>"));
  // No memory module: nothing at all, and the connection ends.
  EXPECT_EQ(page("/VQMemoryContent.html"), "");
  // The same class under this name is enough to bring the page up: the module is found by its
  // name, not by its type.
  makeModule<PageModule>(broker, "VQMemory", "memory");
  EXPECT_EQ(page("/VQMemoryContent.html"), kHtmlHead + std::string("<html><body></body></html>"));
}

TEST_F(BrokerPages, StaticFilesGetTheHeadOfTheirSuffixAndStayInTheirFolder) {
  const std::string doc = webFolders().data + "/zebko/web/doc";
  const struct {
    const char* path;
    const char* type;
  } files[] = {
      {"/doc/test.html", "text/html"},
      {"/style/site.css", "text/css"},
      {"/script/page.js", "application/javascript"},
      {"/data/page.xml", "text/xml"},
      {"/doc/README", "application/octet-stream"},
      {"/x.json/notes", "application/octet-stream"},
      {"/x.js.d/notes", "application/octet-stream"},
  };
  for (const auto& file : files) {
    writeFile(doc + file.path, std::string("contents of ") + file.path);
    EXPECT_EQ(page(file.path), std::string("HTTP/1.0 200\r\nContent-Type: ") + file.type +
                                   "\r\n\r\ncontents of " + file.path)
        << file.path;
  }
  // Over the port a .json suffix names a file of the SDK folder; the pages
  // themselves do not take it for a script either.
  writeFile(doc + "/x/app.json", "{}");
  EXPECT_EQ(broker->getHttpPage("/x/app.json"),
            "HTTP/1.0 200\r\nContent-Type: application/octet-stream\r\n\r\n{}");
  const std::string stylesheet = page("/xsl/broker.xsl");
  EXPECT_EQ(stylesheet.compare(0, sizeof kXmlHead - 1, kXmlHead), 0) << stylesheet;
  EXPECT_NE(stylesheet.find("xsl:stylesheet"), std::string::npos);
  writeFile(webFolders().data + "/zebko/secret", "not for the web");
  for (const char* path : {"/../secret", "/x/../../secret", "/%2e%2e/secret"}) {
    EXPECT_EQ(broker->getHttpPage(path), brokerPage("")) << path;
  }
}

TEST_F(BrokerPages, AMissingStylesheetOrScriptIsNotFoundAndAPathWithoutSuffixTheBrokerPage) {
  const std::string notFound =
      "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\n404 - Not Found\n";
  for (const char* path : {"/xsl/missing.xsl", "/missing.js", "/style/missing.css",
                           "/doc/missing.html", "/Unknown.xml"}) {
    EXPECT_EQ(page(path), notFound) << path;
  }
  EXPECT_EQ(page("/no/such/page"), brokerPage(""));
}

TEST_F(BrokerPages, NamesDescriptionsAndTextsOfModulesAreEscaped) {
  makeModule<PageModule>(broker, "<b>x</b>", "<script>alert(1)</script>\nmore");
  const std::string listed = page("/");
  EXPECT_NE(
      listed.find(moduleEntry("&lt;b&gt;x&lt;/b&gt;", "&lt;script&gt;alert(1)&lt;/script&gt; ...")),
      std::string::npos)
      << listed;
  EXPECT_EQ(listed.find("<script>"), std::string::npos);
  // The path carries the raw name. The module is looked up by the name it was registered with, and
  // escaping happens only when text is written to a page.
  const std::string modulePage = page("/<b>x</b>.xml");
  EXPECT_NE(modulePage.find("<pagetitle >ZebKo Module Page : &lt;b&gt;x&lt;/b&gt;</pagetitle>"),
            std::string::npos)
      << modulePage;
  EXPECT_EQ(modulePage.find("<b>"), std::string::npos);
  EXPECT_EQ(modulePage.find("<script>"), std::string::npos);
}

// A module whose records cannot be read.
class Broken : public PageModule {
 public:
  Broken(boost::shared_ptr<VQBroker> broker, const std::string& name)
      : PageModule(broker, name, "broken") {}
  // Thrown while the module page collects the version. The text holds markup so that the test can
  // see the error page escape it.
  std::string version() override { VQ_THROW(getName(), "version", "<i>no version</i>"); }
};

TEST_F(BrokerPages, APageThatCannotBeBuiltAnswersAnErrorAndEnds) {
  makeModule<Broken>(broker, "Broken");
  const std::string answer = page("/Broken.xml");
  // 36 is the length of the status line with its line break; whatever headers follow are left
  // open.
  EXPECT_EQ(answer.compare(0, 36, "HTTP/1.0 500 Internal Server Error\r\n"), 0) << answer;
  EXPECT_NE(answer.find("&lt;i&gt;no version&lt;/i&gt;"), std::string::npos) << answer;
  // The broker page lists the module without needing its version, so one broken module does not
  // take the list down.
  EXPECT_NE(page("/").find("<name >Broken</name>"), std::string::npos);
}

TEST_F(BrokerPages, AParentOnTheLoopbackIsShownWithTheBrokersOwnAddress) {
  const boost::shared_ptr<VQBroker> child = VQBroker::createBroker(
      "child", "192.0.2.7", 54011, "127.0.0.1", 9559, VQBroker::kKeepAlive | VQBroker::kOneWorker);
  // Built directly on the child and not fetched over its port. The local string hides the
  // fixture's page() from here on.
  const std::string page = child->getImpl().brokerPage();
  const std::string parent =
      "<href >192.0.2.7:54011</href><parentBroker ><broker ><name /><ip >192.0.2.7</ip><port >9559"
      "</port><href >192.0.2.7:9559</href></broker></parentBroker><tasks />";
  EXPECT_NE(page.find(parent), std::string::npos) << page;
}

TEST_F(BrokerPages, TheDispatcherAnswersFaviconWithABareHead) {
  // No content type and no body, only the status line and the empty line that ends the head.
  EXPECT_EQ(broker->getHttpPage("/favicon.ico"), "HTTP/1.0 200\r\n\r\n");
  EXPECT_EQ(broker->getHttpPage(""), brokerPage(""));
}

TEST_F(BrokerPages, EachPortAnswersWithTheBrokerItsUrlNames) {
  WebTestServer secondPort;
  const boost::shared_ptr<VQBroker> second = VQBroker::createBroker(
      "second", "127.0.0.1", secondPort.port(), "", 0, VQBroker::kKeepAlive | VQBroker::kOneWorker);
  const std::string answer = fetch(secondPort.port(), "/");
  EXPECT_NE(answer.find("<name >second</name>"), std::string::npos) << answer;
  // The first broker has to keep its own port after a second one has joined the process.
  EXPECT_NE(page("/").find("<name >" + brokerName() + "</name>"), std::string::npos);
}

TEST_F(BrokerPages, WithoutAnyBrokerThePortSaysSo) {
  // The listening port outlives the brokers, so the request still gets through and is answered
  // with plain text that has no HTTP head.
  VQBrokerManager::getInstance()->killAllBroker();
  EXPECT_EQ(page("/"), "Broker not found");
}

// The stylesheets of a broker process that is given no data path: found
// beside the program, in the build tree and once installed.
TEST(StylesheetsByDefault, AreFoundBesideTheProgramOrAnswerNotFound) {
  const std::string root = webFolders().root;
  const std::string noSdk = "KO_SDK_PREFIX=" + root + "/no-sdk";
  const auto stylesheetOf = [](const BrokerProcess& broker) {
    return fetch(broker.port(), "/xsl/broker.xsl");
  };
  {
    BrokerProcess built({"", "", {"KO_DATA_PATH"}, {noSdk}}, {"--seconds", "30"});
    ASSERT_GT(built.port(), 0);
    const std::string answer = stylesheetOf(built);
    EXPECT_EQ(answer.compare(0, sizeof kXmlHead - 1, kXmlHead), 0) << answer;
    EXPECT_NE(answer.find("xsl:stylesheet"), std::string::npos) << answer;
  }
  // Installed: <prefix>/bin/program and <prefix>/share/zebko/web/doc/xsl/.
  const std::string prefix = root + "/installed";
  const std::string installed = prefix + "/share/zebko/web/doc/xsl/broker.xsl";
  fs::create_directories(prefix + "/bin");
  fs::copy_file(testBrokerProgram(), prefix + "/bin/vq_test_broker");
  writeFile(installed, readFile(std::string(VQ_WEB_DOC_DATA) + "/zebko/web/doc/xsl/broker.xsl") +
                           "<!-- the installed copy -->");
  const BrokerProcess::Setting setting{
      prefix + "/bin/vq_test_broker", "", {"KO_DATA_PATH"}, {noSdk}};
  {
    BrokerProcess fromPrefix(setting, {"--seconds", "30"});
    ASSERT_GT(fromPrefix.port(), 0);
    const std::string answer = stylesheetOf(fromPrefix);
    EXPECT_EQ(answer.compare(0, sizeof kXmlHead - 1, kXmlHead), 0) << answer;
    EXPECT_NE(answer.find("<!-- the installed copy -->"), std::string::npos) << answer;
  }
  fs::remove(installed);
  BrokerProcess withoutStylesheet(setting, {"--seconds", "30"});
  ASSERT_GT(withoutStylesheet.port(), 0);
  EXPECT_EQ(stylesheetOf(withoutStylesheet),
            "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\n404 - Not Found\n");
}

}  // namespace
}  // namespace test
}  // namespace VQ
