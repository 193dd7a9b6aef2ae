// The broker's port as a person at a shell uses it: curl uploads, fetches
// and deletes files, opens the broker page and calls a method.

#include "brokertestmodules.hxx"
#include "webtestfixture.hxx"
#include "webtestmodules.hxx"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace VQ {
namespace test {
namespace {

// Runs the curl program through the shell against the fixture's broker and compares what it
// prints, and the files it leaves, with what was sent. Every test goes through curl(), which keeps
// standard output and standard error in files under work; the next run overwrites both, so a test
// must read stderr before it calls curl() again. SetUp must have made work before the first call.
class WithCurl : public WebFixture {
 protected:
  void SetUp() override {
    // The check comes before the fixture's own set-up, so without curl none of that is done; a
    // skip in SetUp also keeps the test body from running.
    if (std::system("command -v curl >/dev/null 2>&1") != 0) {
      GTEST_SKIP()
          << "curl is not installed on this machine; install Debian's curl to run this test";
    }
    WebFixture::SetUp();
    work = webFolders().root + "/curl-" + brokerName();
    fs::create_directories(work);
  }
  // Runs curl with `arguments` (bounded in time); its standard output.
  std::string curl(const std::string& arguments) {
    // -g turns off curl's own expansion of brackets and braces in URLs. There is no --fail, so a
    // 404 still exits with 0 and its body can be compared; a status other than 0 means that curl
    // itself failed.
    const std::string out = work + "/stdout";
    const std::string command =
        "curl -s -S -g --max-time 20 " + arguments + " > '" + out + "' 2> '" + work + "/stderr'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command << "\n" << readFile(work + "/stderr");
    return readFile(out);
  }
  // The single quotes keep the shell from reading the ?, the brackets and the comma in paths such
  // as /?eval=Mod.add(40,2).
  std::string url(const std::string& path) { return "'" + server->url() + path + "'"; }

  std::string work;
};

TEST_F(WithCurl, UploadFetchAndDeleteAFile) {
  // 3145745 bytes, an odd size that does not end on a round buffer boundary.
  const std::string bytes = patternBytes(3 * 1024 * 1024 + 17);
  writeFile(work + "/upload.bin", bytes);
  EXPECT_EQ(curl("-T '" + work + "/upload.bin' " + url("/behaviors/User/upload.bin")), "ok\n");
  EXPECT_EQ(readFile(userFolder("behaviors") + "/upload.bin"), bytes);

  // The upload went to /behaviors/User/, the fetch leaves User out: both name the same file.
  curl("-D '" + work + "/head' -o '" + work + "/fetched.bin' " + url("/behaviors/upload.bin"));
  EXPECT_EQ(readFile(work + "/fetched.bin"), bytes);
  const std::string head = readFile(work + "/head");
  EXPECT_NE(head.find("Zebko-File-Type: regular-file"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(bytes.size())), std::string::npos)
      << head;

  EXPECT_EQ(curl("-X DELETE " + url("/behaviors/upload.bin")), "ok\n");
  EXPECT_FALSE(fs::exists(userFolder("behaviors") + "/upload.bin"));
  EXPECT_EQ(curl(url("/behaviors/upload.bin")), "404 - Not Found\n");
}

TEST_F(WithCurl, OneConnectionCarriesAnUploadAndTheNextRequest) {
  writeFile(work + "/a.txt", "first");
  // --next starts a second request with options of its own, so -T applies to the first alone. The
  // outputs follow each other directly: "ok\n", then "first".
  const std::string both =
      curl("-v -T '" + work + "/a.txt' " + url("/tmp/a.txt") + " --next " + url("/tmp/a.txt"));
  EXPECT_EQ(both, "ok\nfirst");
  EXPECT_NE(readFile(work + "/stderr").find("Re-using existing connection"), std::string::npos)
      << readFile(work + "/stderr");
}

TEST_F(WithCurl, NamesAsCurlEscapesThemAndHeadsOfFiles) {
  writeFile(tmpFolder() + "/names/c d.txt", "space");
  writeFile(tmpFolder() + "/names/\xC3\xA9.txt", "accent");
  EXPECT_EQ(curl(url("/tmp/names/c%20d.txt")), "space");
  EXPECT_EQ(curl(url("/tmp/names/%C3%A9.txt")), "accent");
  const std::string listing = curl("-D '" + work + "/head' " + url("/tmp/names"));
  EXPECT_NE(listing.find("c d.txt\n"), std::string::npos) << listing;
  EXPECT_NE(readFile(work + "/head").find("Content-Type: text/plain; charset=utf-8"),
            std::string::npos)
      << readFile(work + "/head");

  // -I sends a HEAD and prints the head to standard output; the length 5 is that of "space".
  const std::string head = curl("-I " + url("/tmp/names/c%20d.txt"));
  for (const char* line : {"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Type: text/plain"}) {
    EXPECT_NE(head.find(line), std::string::npos) << line << "\n" << head;
  }
  const std::string missing = curl("-I " + url("/tmp/names/missing.txt"));
  EXPECT_NE(missing.find("HTTP/1.1 404 Not Found"), std::string::npos) << missing;
}

TEST_F(WithCurl, TheBrokerPageAndAMethodCall) {
  makeModule<PageModule>(broker, "Mod", "A module for curl.");
  const std::string page = curl(url("/"));
  EXPECT_NE(page.find("<name >" + brokerName() + "</name>"), std::string::npos) << page;
  EXPECT_NE(page.find("<description >A module for curl.</description>"), std::string::npos) << page;
  EXPECT_EQ(curl(url("/?eval=Mod.add(40,2)")), "<HTML><BODY><PRE>42</PRE></BODY></HTML>");
  EXPECT_EQ(curl(url("/tmp")).find("404"), std::string::npos);
}

}  // namespace
}  // namespace test
}  // namespace VQ
