// Where request paths lead on disk: the named roots, and the paths that try
// to leave them. A refused GET answers 404, a refused PUT or DELETE 403, and
// nothing on disk changes.

#include "brokerprocess.hxx"
#include "httptestclient.hxx"
#include "webtestfixture.hxx"

#include <vqcommon/vqrequestpath.hxx>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace VQ {
namespace test {
namespace {

// Placeholders of the expected paths: TMP, USER (APPDATA/Vorquent/zebko),
// DATA, SHARE (the applications' folder under the user data root) and SDK.
std::string expand(const std::string& text) {
  const WebFolders& folders = webFolders();
  // None of these names begins another, so the order of the table does not matter and the first
  // match is the right one.
  const std::pair<const char*, std::string> roots[] = {
      {"TMP", tmpFolder()},   {"USER", folders.appData + "/Vorquent/zebko"},
      {"DATA", folders.data}, {"SHARE", folders.userData + "/zebko"},
      {"SDK", folders.sdk},
  };
  for (const auto& root : roots) {
    // A text shorter than the name compares unequal, so short texts need no check of their own.
    // The part after the name keeps its leading slash: "TMP/a.txt" gives tmpFolder() followed by
    // "/a.txt", and "SHARE" alone gives the folder itself.
    if (text.compare(0, std::strlen(root.first), root.first) == 0) {
      return root.second + text.substr(std::strlen(root.first));
    }
  }
  // A text with no known placeholder comes back as it is, so a mistyped one shows up as a mismatch
  // in the test.
  return text;
}

// Links inside the private temporary folder: one to a folder outside every
// root, one to a file outside, one to a folder inside.
class RequestPaths : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    outside = webFolders().root + "/outside";
    writeFile(outside + "/secret.txt", "secret");
    fs::create_directories(tmpFolder() + "/inner");
    // The tests below expect behaviors/System/installed to resolve to this folder and
    // behaviors/System/not-installed, which is not made here, to be refused.
    fs::create_directories(webFolders().data + "/behaviors/installed");
    const std::pair<std::string, std::string> links[] = {
        {outside, tmpFolder() + "/out-link"},
        {outside + "/secret.txt", tmpFolder() + "/out-file.txt"},
        {tmpFolder() + "/inner", tmpFolder() + "/in-link"},
    };
    for (const auto& link : links) {
      std::error_code ignored;
      // Removes the link itself, not what it points to, and does not throw. SetUp runs before each
      // test of the fixture, and create_symlink would throw on a link left by the one before.
      fs::remove(link.second, ignored);
      fs::create_symlink(link.first, link.second);
    }
  }

  std::string outside;
};

TEST_F(RequestPaths, LegitimatePathsResolveIntoTheirRoots) {
  // Request paths come here without their leading slash. `file` holds a placeholder path for
  // expand(), and `writable` tells whether PUT and DELETE may reach it: "share" itself may not be
  // written, "share/app/f.txt" may.
  const struct {
    const char* path;
    const char* file;
    bool writable;
  } cases[] = {
      {"tmp/a.txt", "TMP/a.txt", true},
      {"tmp", "TMP", true},
      {"tmp/sub/deeper/a.txt", "TMP/sub/deeper/a.txt", true},
      {"tmp/a%2Etxt", "TMP/a.txt", true},
      {"tmp/c%20d%2etxt", "TMP/c d.txt", true},
      {"%74mp/x.txt", "TMP/x.txt", true},
      {"img/a%20b.png", "SDK/img/a b.png", false},
      {"tmp/...", "TMP/...", true},
      {"tmp/in-link/x.txt", "TMP/in-link/x.txt", true},
      {"behaviors/User/a.xar", "USER/behaviors/a.xar", true},
      {"behaviors/a.xar", "USER/behaviors/a.xar", true},
      {"behaviors/Other/a.xar", "USER/behaviors/Other/a.xar", true},
      {"behaviors", "USER/behaviors", true},
      {"boxlibraries/lib/box.xar", "USER/boxlibraries/lib/box.xar", true},
      {"behaviors/System/installed", "DATA/behaviors/installed", false},
      {"share/app/f.txt", "SHARE/app/f.txt", true},
      {"share", "SHARE", false},
      {"img/logo.png", "SDK/img/logo.png", false},
      {"favicon.ico", "SDK/favicon.ico", false},
      {"doc/page.HTML", "SDK/doc/page.HTML", false},
  };
  for (const auto& c : cases) {
    const VQRequestTarget target = resolveRequestTarget(c.path);
    EXPECT_EQ(target.kind, VQRequestTarget::kFile) << c.path;
    // Both sides are normalized as text only, without looking at the disk. Doubled slashes make no
    // difference, and a link stays in the path by its own name, as TMP/in-link/x.txt expects.
    EXPECT_EQ(fs::path(target.file).lexically_normal(), fs::path(expand(c.file)).lexically_normal())
        << c.path;
    EXPECT_EQ(target.writable, c.writable) << c.path;
    // The shorter function has to give the very same string, not just an equivalent path.
    EXPECT_EQ(resolveRequestPath(c.path), target.file) << c.path;
  }
}

TEST_F(RequestPaths, PathsOfThePagesAreNoFileRequests) {
  for (const char* path :
       {"", "index.xml", "full", "VQMemoryContent.html", "xsl/broker.xsl", "?eval=A.b()",
        "tmp/x?eval=A.b()", "noextension", "doc/index.html", "script.js", "style.css"}) {
    // Refused paths give an empty string from resolveRequestPath too, so the kind is what tells a
    // page from a refusal. A query makes even tmp/x a page request.
    EXPECT_EQ(resolveRequestTarget(path).kind, VQRequestTarget::kNotFile) << path;
    EXPECT_EQ(resolveRequestPath(path), "") << path;
  }
}

TEST_F(RequestPaths, PathsThatLeaveTheirRootAreRefused) {
  // Staying inside the root is not enough: an encoded slash as in a%2Fb.txt, a "." element and the
  // trailing slash of "tmp/" are refused as well, though plain "tmp" resolves. %252e%252e decodes
  // once to %2e%2e and only twice to "..", and is refused too. The last three hold no odd element
  // at all; what refuses them is where the links on disk lead, while tmp/in-link/x.txt above
  // resolves.
  for (const char* path : {"tmp/../../etc/passwd",
                           "tmp/..",
                           "tmp/.",
                           "tmp/%2e%2e/x.txt",
                           "tmp/%2E%2E/x.txt",
                           "tmp/.%2e/x.txt",
                           "tmp/%2e./x.txt",
                           "tmp//etc/passwd",
                           "tmp/",
                           "tmp/a\\..\\..\\x.txt",
                           "tmp/%5C..%5Cx.txt",
                           "tmp/a%2Fb.txt",
                           "tmp/a%00b.txt",
                           "behaviors/User/../../../x.xar",
                           "behaviors/System/../../x",
                           "boxlibraries/..",
                           "share/../x.txt",
                           "share/%2e%2e/x.txt",
                           "x/../../etc/passwd.png",
                           "../etc/passwd.png",
                           "../etc/passwd",
                           "%2e%2e/%2e%2e/etc/passwd",
                           "doc/../../x.xsl",
                           "tmp/bad%zz.txt",
                           "tmp/bad%",
                           "behaviors/System/not-installed",
                           "tmp/%252e%252e/x.txt",
                           "tmp/out-link/secret.txt",
                           "tmp/out-link",
                           "tmp/out-file.txt"}) {
    EXPECT_EQ(resolveRequestTarget(path).kind, VQRequestTarget::kRefused) << path;
    EXPECT_EQ(resolveRequestPath(path), "") << path;
  }
}

TEST_F(RequestPaths, RefusedGetsAnswer404AndRefusedWritesTouchNothing) {
  const std::string secret = outside + "/secret.txt";
  // One connection carries all four GETs, so a 404 must leave it open for the next request.
  HttpTestClient reader(port());
  for (const char* path : {"/tmp/out-file.txt", "/tmp/out-link/secret.txt", "/tmp/%2e%2e/x.txt",
                           "/x/../../etc/passwd.png"}) {
    reader.send(httpRequest("GET", path, port()));
    EXPECT_EQ(reader.readAnswer(), kNotFoundAnswer) << path;
  }
  for (const char* path :
       {"/tmp/out-file.txt", "/tmp/out-link/secret.txt", "/tmp/%2E%2E/x.txt", "/tmp/..%2Fx.txt",
        "/behaviors/System/installed/a.xar", "/img/new.png", "/share"}) {
    for (const char* method : {"PUT", "DELETE"}) {
      // Each write needs a new connection, because a refused one is closed by the broker after its
      // answer, as the check at the end of the loop expects.
      HttpTestClient writer(port());
      writer.send(httpRequest(method, path, port(), "Content-Length: 5\r\n", "hello"));
      const std::string answer = writer.readAnswer();
      // The 23 characters are the whole status line with its line end, which is a bare \n here. An
      // answer shorter than that compares unequal and fails as well.
      EXPECT_EQ(answer.compare(0, 23, "HTTP/1.1 403 Forbidden\n"), 0)
          << method << " " << path << "\n"
          << answer;
      EXPECT_TRUE(writer.closedByPeer()) << method << " " << path;
    }
  }
  // The status alone does not prove that nothing was written. A PUT that followed out-file.txt
  // would have left "hello" in the secret, and a DELETE would have taken the file or the link.
  EXPECT_EQ(readFile(secret), "secret");
  EXPECT_TRUE(fs::is_symlink(tmpFolder() + "/out-file.txt"));
  EXPECT_FALSE(fs::exists(webFolders().root + "/x.txt"));
  EXPECT_FALSE(fs::exists(webFolders().sdk + "/img/new.png"));
  EXPECT_TRUE(fs::exists(webFolders().data + "/behaviors/installed"));
  EXPECT_TRUE(fs::exists(webFolders().userData));
}

TEST_F(RequestPaths, TheSystemTemporaryFolderIsNeverServed) {
  const std::string root = tmpFolder();
  EXPECT_NE(fs::path(root), fs::temp_directory_path());
  // The mask keeps the bits of group and others: mode 0700 leaves none and passes, 0750 leaves the
  // group's read and execute bits and fails.
  EXPECT_EQ(fs::status(root).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
}

TEST(RequestPathHelpers, ReplaceJoinAndLowerWorkAsPeersRelyOn) {
  // The search is for the exact text, so the lower-case %2e stays. A caller that wants both
  // spellings has to replace both.
  EXPECT_EQ(replaceAll("a%2Eb%2E%2e", "%2E", "."), "a.b.%2e");
  // The search goes on behind what was put in: the first "aa" becomes "a", the last "a" stays,
  // which makes "aa". Searching the result again would shrink it to "a".
  EXPECT_EQ(replaceAll("aaa", "aa", "a"), "aa");
  EXPECT_EQ(replaceAll("", "x", "y"), "");
  const std::vector<std::string> elements = {"a", "b", "c"};
  EXPECT_EQ(joinPath(elements.begin(), elements.end()), "a/b/c");
  EXPECT_EQ(joinPath(elements.begin() + 1, elements.end()), "b/c");
  // An empty range gives an empty string, without a slash.
  EXPECT_EQ(joinPath(elements.end(), elements.end()), "");
  EXPECT_EQ(toLower("A.JpG"), "a.jpg");
  EXPECT_EQ(requestElements("a/b\\c"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(RequestPathHelpers, UserDataFolderFollowsAppDataAndMakesNothing) {
  const std::string appData = webFolders().appData;
  const std::string folder = userDataFolder("not-made");
  EXPECT_EQ(folder, appData + "/Vorquent/zebko/not-made");
  // This looks at a folder the whole test process shares, so a test that writes below it earlier
  // in the same process would make this one fail.
  EXPECT_FALSE(fs::exists(appData + "/Vorquent"));
}

TEST(RequestPathHelpers, WithoutAppDataTheFolderIsTheBaseLibrarysUserData) {
  const std::string appData = webFolders().appData;
  const fs::path before = fs::current_path();
  const std::string here = webFolders().root + "/cwd";
  fs::create_directories(here);
  // A relative result, or a folder made by mistake, would land in this empty folder, where the
  // last check finds it. The working folder and APPDATA belong to the whole process, so both are
  // put back before anything is checked.
  fs::current_path(here);
  ::unsetenv("APPDATA");
  const std::string folder = userDataFolder("behaviors");
  ::setenv("APPDATA", appData.c_str(), 1);
  fs::current_path(before);
  // The name stands twice here: with APPDATA the path goes through Vorquent/zebko, without it
  // through zebko/zebko.
  EXPECT_EQ(folder, webFolders().userData + "/zebko/zebko/behaviors");
  EXPECT_TRUE(fs::is_empty(here));
}

// An escape is a percent sign and exactly two hex digits. "% 1", "%-1" and "%0x" are cases that a
// number parser such as strtol would take, as it accepts blanks, signs and a leading 0. "+" and
// "&amp;" stay as they are, since this is neither form nor XML decoding.
TEST(RequestPathHelpers, ElementsDecodeStrictly) {
  const struct {
    const char* element;
    bool good;
    const char* decoded;
  } cases[] = {
      {"plain", true, "plain"}, {"a%2Eb", true, "a.b"},
      {"a%2eb", true, "a.b"},   {"%C3%A9", true, "\xC3\xA9"},
      {"+", true, "+"},         {"&amp;", true, "&amp;"},
      {"%", false, ""},         {"%2", false, ""},
      {"%zz", false, ""},       {"% 1", false, ""},
      {"%-1", false, ""},       {"%0x", false, ""},
  };
  for (const auto& c : cases) {
    std::string decoded;
    EXPECT_EQ(decodePathElement(c.element, decoded), c.good) << c.element;
    // What a failed decoding leaves in the string is not part of the contract, so it is not
    // compared.
    if (c.good) {
      EXPECT_EQ(decoded, c.decoded) << c.element;
    }
  }
}

TEST(UserFoldersOfABroker, WithoutAppDataTheyAreTheBaseLibrarysWhereverItStarted) {
  const std::string here = webFolders().root + "/started-here";
  const std::string userData = webFolders().root + "/own-user-data";
  fs::create_directories(here);
  // The same rule as in the test without APPDATA above, now in a process that starts in `here`,
  // lacks APPDATA and has a user data folder of its own.
  BrokerProcess broker({"", here, {"APPDATA"}, {"KO_USER_DATA=" + userData}}, {"--seconds", "30"});
  ASSERT_GT(broker.port(), 0) << broker.errorOutput();
  HttpTestClient client(broker.port());
  client.send(putRequest("/behaviors/a.xar", broker.port(), "behaviour"));
  EXPECT_EQ(answerBody(client.readAnswer()), "ok\n");
  // The answer "ok" is not enough: the file has to be where userDataFolder() would put it, again
  // with the name twice.
  EXPECT_EQ(readFile(userData + "/zebko/zebko/behaviors/a.xar"), "behaviour");
  EXPECT_TRUE(fs::is_empty(here)) << "made in the folder the broker started in";
}

}  // namespace
}  // namespace test
}  // namespace VQ
