// The broker's pages in a real browser: headless chromium opens the broker
// page, a module page and a method call on a broker of this test, and must
// render them (the stylesheets run, the texts are in the document); a page
// that a rebound host name brings to the broker's port must not reach its
// files; and without its stylesheets the broker page shows as XML.
// Screenshots of the broker page are kept with the build's artefacts.
//
// Chromium is found through VQ_CHROMIUM or on PATH; without it the tests skip.

#include "brokerprocess.hxx"
#include "brokertestmodules.hxx"
#include "webtestfixture.hxx"
#include "webtestmodules.hxx"

#include <ko/os.hxx>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace VQ {
namespace test {
namespace {

std::string findChromium() {
  const std::string configured = ko::os::getenv("VQ_CHROMIUM");
  if (!configured.empty()) return configured;
  for (const char* name : {"chromium", "chromium-browser"}) {
    const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return name;
  }
  return std::string();
}

class InBrowser : public WebFixture {
 protected:
  void SetUp() override {
    chromium = findChromium();
    if (chromium.empty()) {
      GTEST_SKIP() << "chromium was not found (set VQ_CHROMIUM or install Debian's chromium): "
                      "the pages were not opened in a browser";
    }
    WebFixture::SetUp();
    work = webFolders().root + "/browser-" + brokerName();
    fs::create_directories(work);
    makeModule<PageModule>(broker, "Mod", "A module shown in the browser.\nSecond line.");
  }

  // Runs chromium on `path` of the broker with `what` (--dump-dom or a
  // screenshot); its standard output.
  std::string chromiumOn(const std::string& path, const std::string& what) {
    return chromiumAt(server->url() + path, what);
  }

  std::string chromiumAt(const std::string& url, const std::string& what,
                         const std::string& options = std::string()) {
    // A fresh profile per run, so that no cache or earlier visit takes part.
    const std::string profile = work + "/profile-" + std::to_string(++runs);
    const std::string command =
        "cd '" + work + "' && timeout 90 " + chromium +
        " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
        " --disable-component-update --disable-sync --user-data-dir='" +
        profile + "'" + (::geteuid() == 0 ? " --no-sandbox" : "") + " --window-size=1024,768 " +
        options + " " + what + " '" + url + "' > '" + work + "/dom' 2> '" + work + "/stderr'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command << "\n" << readFile(work + "/stderr");
    return readFile(work + "/dom");
  }

  // A screenshot of `url`, kept with the build's artefacts as `name`.
  void keepScreenshot(const std::string& url, const std::string& name) {
    const std::string shot = work + "/" + name;
    chromiumAt(url, "--screenshot='" + shot + "'");
    const std::string png = readFile(shot);
    ASSERT_GT(png.size(), 1000u) << "the screenshot is missing or empty";
    EXPECT_EQ(png.substr(1, 3), "PNG");
    std::error_code ignored;
    fs::create_directories(VQ_ARTEFACT_DIR, ignored);
    fs::copy_file(shot, std::string(VQ_ARTEFACT_DIR) + "/" + name,
                  fs::copy_options::overwrite_existing, ignored);
  }

  std::string chromium;
  std::string work;
  int runs = 0;
};

// A page that asks the broker's port for its files from where it was loaded,
// as a page of another site does once its host name points at 127.0.0.1.
const char kRebindingPage[] = R"(<html><body><pre id="out"></pre><script>
function ask(method, path, body) {
  var request = new XMLHttpRequest();
  try {
    request.open(method, path, false);
    request.send(body === undefined ? null : body);
    return method + " " + path + " " + request.status + " " + request.responseText.trim();
  } catch (e) {
    return method + " " + path + " failed";
  }
}
var tag = location.hostname;
document.getElementById("out").textContent = [
  ask("PUT", "/tmp/" + tag + "-planted.txt", "planted"),
  ask("GET", "/tmp/victim.txt"),
  ask("GET", "/tmp"),
  ask("DELETE", "/tmp/" + tag + "-victim.txt")].join("\n");
</script></body></html>)";

TEST_F(InBrowser, APageOfAReboundHostNameReachesNoFile) {
  writeFile(webFolders().data + "/zebko/web/doc/rebinding.html", kRebindingPage);
  writeFile(tmpFolder() + "/victim.txt", "private");
  writeFile(tmpFolder() + "/evil.example-victim.txt", "private");
  writeFile(tmpFolder() + "/127.0.0.1-victim.txt", "private");
  const std::string portText = std::to_string(port());
  const std::string rebound =
      chromiumAt("http://evil.example:" + portText + "/rebinding.html", "--dump-dom",
                 "--host-resolver-rules='MAP evil.example 127.0.0.1'");
  for (const char* line :
       {"PUT /tmp/evil.example-planted.txt 403 403 - Forbidden", "GET /tmp/victim.txt 403",
        "GET /tmp 403", "DELETE /tmp/evil.example-victim.txt 403"}) {
    EXPECT_NE(rebound.find(line), std::string::npos) << line << "\n" << rebound;
  }
  EXPECT_FALSE(fs::exists(tmpFolder() + "/evil.example-planted.txt"));
  EXPECT_EQ(readFile(tmpFolder() + "/evil.example-victim.txt"), "private");
  // The same page from the broker's own address may: the refusal is the
  // host name's doing.
  const std::string own = chromiumAt(server->url() + "/rebinding.html", "--dump-dom");
  for (const char* line :
       {"PUT /tmp/127.0.0.1-planted.txt 200 ok", "GET /tmp/victim.txt 200 private",
        "DELETE /tmp/127.0.0.1-victim.txt 200 ok"}) {
    EXPECT_NE(own.find(line), std::string::npos) << line << "\n" << own;
  }
  EXPECT_EQ(readFile(tmpFolder() + "/127.0.0.1-planted.txt"), "planted");
}

TEST_F(InBrowser, WithoutItsStylesheetsTheBrokerPageShowsAsXml) {
  // An installed program whose data folder holds no stylesheet, run with no
  // data path: the stylesheet is not found, and the browser shows the XML.
  const std::string prefix = work + "/prefix";
  fs::create_directories(prefix + "/bin");
  fs::create_directories(prefix + "/share");
  fs::copy_file(testBrokerProgram(), prefix + "/bin/vq_test_broker");
  BrokerProcess bare(
      {prefix + "/bin/vq_test_broker", "", {"KO_DATA_PATH"}, {"KO_SDK_PREFIX=" + prefix}},
      {"--name", "bareBroker", "--seconds", "60"});
  ASSERT_GT(bare.port(), 0) << bare.errorOutput();
  const std::string url = "http://127.0.0.1:" + std::to_string(bare.port()) + "/";
  const std::string dom = chromiumAt(url, "--dump-dom");
  EXPECT_NE(dom.find("bareBroker"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("<title>ZebKo Broker"), std::string::npos) << dom;
  keepScreenshot(url, "broker-page-without-stylesheet.png");
}

TEST_F(InBrowser, TheBrokerPageRendersWithItsModules) {
  const std::string dom = chromiumOn("/", "--dump-dom");
  EXPECT_NE(dom.find("<title>ZebKo Broker : " + brokerName() + "</title>"), std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<a href=\"./Mod.xml\">Mod</a>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("A module shown in the browser. ..."), std::string::npos) << dom;

  keepScreenshot(server->url() + "/", "broker-page.png");
}

TEST_F(InBrowser, AModulePageRendersItsMethods) {
  const std::string dom = chromiumOn("/Mod.xml", "--dump-dom");
  EXPECT_NE(dom.find("<title>ZebKo Module Page : Mod</title>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("int add(const int&amp; a, const int&amp; b)"), std::string::npos) << dom;
  EXPECT_NE(dom.find("Just a ping. Always returns true"), std::string::npos) << dom;
}

TEST_F(InBrowser, AMethodCallTypedIntoTheAddressBarAnswers) {
  const std::string dom = chromiumOn("/?eval=Mod.add(40,2)", "--dump-dom");
  EXPECT_NE(dom.find("<pre>42</pre>"), std::string::npos) << dom;
}

}  // namespace
}  // namespace test
}  // namespace VQ
