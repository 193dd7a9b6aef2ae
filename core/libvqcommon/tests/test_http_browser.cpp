// The broker's pages in a real browser: headless chromium opens the broker
// page, a module page and a method call on a broker of this test, and must
// render them (the stylesheets run, the texts are in the document). One
// screenshot of the broker page is kept with the build's artefacts.
//
// Chromium is found through VQ_CHROMIUM or on PATH; without it the tests skip.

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
    // A fresh profile per run, so that no cache or earlier visit takes part.
    const std::string profile = work + "/profile-" + std::to_string(++runs);
    const std::string command =
        "cd '" + work + "' && timeout 90 " + chromium +
        " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
        " --disable-component-update --disable-sync --user-data-dir='" +
        profile + "'" + (::geteuid() == 0 ? " --no-sandbox" : "") + " --window-size=1024,768 " +
        what + " '" + server->url() + path + "' > '" + work + "/dom' 2> '" + work + "/stderr'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command << "\n" << readFile(work + "/stderr");
    return readFile(work + "/dom");
  }

  std::string chromium;
  std::string work;
  int runs = 0;
};

TEST_F(InBrowser, TheBrokerPageRendersWithItsModules) {
  const std::string dom = chromiumOn("/", "--dump-dom");
  EXPECT_NE(dom.find("<title>ZebKo Broker : " + brokerName() + "</title>"), std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<a href=\"./Mod.xml\">Mod</a>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("A module shown in the browser. ..."), std::string::npos) << dom;

  const std::string shot = work + "/broker-page.png";
  chromiumOn("/", "--screenshot='" + shot + "'");
  const std::string png = readFile(shot);
  ASSERT_GT(png.size(), 1000u) << "the screenshot is missing or empty";
  EXPECT_EQ(png.substr(1, 3), "PNG");
  std::error_code ignored;
  fs::create_directories(VQ_ARTEFACT_DIR, ignored);
  fs::copy_file(shot, std::string(VQ_ARTEFACT_DIR) + "/broker-page.png",
                fs::copy_options::overwrite_existing, ignored);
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
