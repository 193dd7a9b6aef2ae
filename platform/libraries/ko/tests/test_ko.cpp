/*
 * Exercises the log captures, the operating-system helpers and the folder lookup through their
 * public functions. Captures form one chain for the whole process, so the log tests check which
 * capture receives a call as others begin and end. The path tests change the environment of the
 * whole process, and each sets or unsets the variables its own checks depend on. Files and folders
 * are made only below tmpdir, which removes them when the process ends.
 */
#include <ko/log.hxx>
#include <ko/os.hxx>
#include <ko/path.hxx>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(KoLog, CaptureSeesCallsFromEveryThread) {
  ko::log::Capture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      // Level 6 lies above the default print limit of 4, so these calls reach the capture without
      // filling standard error.
      for (int i = 0; i < 100; ++i) ko::log::log(ko::log::debug, "t", "m", "f", "fn", i);
    });
  for (auto& t : threads) t.join();
  // Eight threads with 100 calls each give 800 records; a smaller number would mean that
  // concurrent calls lost some.
  EXPECT_EQ(800u, capture.records().size());
  EXPECT_TRUE(capture.contains("m"));
}

TEST(KoLog, NestedCaptureTakesCallsThenHandsBack) {
  ko::log::Capture outer;
  {
    ko::log::Capture inner;
    ko::log::log(ko::log::debug, "c", "inner", "f", "fn", 1);
    EXPECT_EQ(1u, inner.records().size());
  }
  // The end of the inner capture made the outer one current again. It holds one record, because
  // the call made meanwhile went to the inner capture alone.
  ko::log::log(ko::log::debug, "c", "outer", "f", "fn", 2);
  ASSERT_EQ(1u, outer.records().size());
  EXPECT_EQ("outer", outer.records()[0].message);
}

TEST(KoOs, TmpdirIsPrivateAndNotTheSystemFolder) {
  const std::string dir = ko::os::tmpdir("");
  // The second call finds the prefix in the table of made folders and returns the same path
  // instead of making another folder.
  EXPECT_EQ(dir, ko::os::tmpdir("")) << "one folder per process and prefix";
  // The returned path ends in "/tmp", so cutting at the last slash gives the folder that mkdtemp
  // made, whose mode and owner matter here.
  const std::string parent = dir.substr(0, dir.rfind('/'));
  EXPECT_NE("/tmp", parent);
  struct stat info {};
  ASSERT_EQ(0, ::stat(parent.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(0700u, info.st_mode & 0777u) << parent;
  EXPECT_EQ(::getuid(), info.st_uid);
  ASSERT_EQ(0, ::stat(dir.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST(KoOs, TimeSleepEnvAndFiles) {
  ko::os::timeval before{}, after{};
  ko::os::gettimeofday(&before);
  ko::os::msleep(40);
  ko::os::gettimeofday(&after);
  // The microsecond difference may be negative when a second boundary is crossed: from 10 s 990000
  // us to 11 s 30000 us it is 1000000 - 960000 = 40000.
  const long elapsedUs =
      (after.tv_sec - before.tv_sec) * 1000000L + (after.tv_usec - before.tv_usec);
  EXPECT_GE(elapsedUs, 40000L);

  ::setenv("KO_TEST_VARIABLE", "value", 1);
  EXPECT_EQ("value", ko::os::getenv("KO_TEST_VARIABLE"));
  EXPECT_EQ("", ko::os::getenv("KO_TEST_VARIABLE_UNSET_FOR_SURE"));
  EXPECT_EQ(nullptr, ko::os::fopen("/nonexistent/folder/file", "rb"));
}

TEST(KoPath, FoldersFollowTheEnvironment) {
  const std::string root = ko::os::tmpdir("paths");
  ::setenv("KO_SDK_PREFIX", (root + "/sdk").c_str(), 1);
  ::setenv("KO_USER_DATA", (root + "/user").c_str(), 1);
  ::setenv("KO_DATA_PATH", (root + "/data1:" + root + "/data2").c_str(), 1);
  EXPECT_EQ(root + "/sdk", ko::path::sdkPrefix());

  // The applications of this system have a folder of their own under the
  // data root, and asking for a path makes nothing.
  const std::string writable = ko::path::userWritableDataPath("app", "share/file.txt");
  EXPECT_EQ(root + "/user/zebko/app/share/file.txt", writable);
  struct stat info {};
  // A failing stat shows that the data root does not exist: the path was only put together, not
  // created.
  EXPECT_NE(0, ::stat((root + "/user").c_str(), &info)) << "a folder was made";
  ::unsetenv("KO_USER_DATA");
  ::setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
  EXPECT_EQ(root + "/xdg/zebko/app/f", ko::path::userWritableDataPath("app", "f"));
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", (root + "/home").c_str(), 1);
  EXPECT_EQ(root + "/home/.local/share/zebko/app/f", ko::path::userWritableDataPath("app", "f"));
  // A leading "/" never takes the path out of the folder; no part adds nothing.
  EXPECT_EQ(root + "/home/.local/share/zebko/app/share/file.txt",
            ko::path::userWritableDataPath("app", "/share/file.txt"));
  EXPECT_EQ(root + "/home/.local/share/zebko/app", ko::path::userWritableDataPath("app", ""));

  ::mkdir((root + "/data2").c_str(), 0700);
  ::mkdir((root + "/data2/zebko").c_str(), 0700);
  std::ofstream(root + "/data2/zebko/page.html") << "<html/>";
  // The folder data1 is listed first but was never made, so the search passes over it and finds
  // the page in data2.
  EXPECT_EQ(root + "/data2/zebko/page.html", ko::path::findData("zebko", "page.html"));
  EXPECT_EQ(root + "/data2/zebko/page.html", ko::path::findData("zebko", "/page.html"));
  EXPECT_EQ("", ko::path::findData("zebko", "missing.html"));
}

TEST(KoPath, WithoutTheEnvironmentThePrefixIsWhereTheCodeLies) {
  ::unsetenv("KO_SDK_PREFIX");
  const std::string program = std::filesystem::canonical("/proc/self/exe").string();
  const std::string prefix = ko::path::sdkPrefix();
  ASSERT_FALSE(prefix.empty());
  EXPECT_EQ('/', prefix.front());
  // Comparing one character more than the prefix includes the slash, so a prefix "/opt/a" does not
  // match a program in "/opt/ab".
  EXPECT_EQ(0, program.compare(0, prefix.size() + 1, prefix + "/"))
      << "the prefix " << prefix << " does not hold the program " << program;
}

TEST(KoPath, ProgramsOfTheBuildTreeFindTheSourceTreesData) {
  // Nothing configured: the search starts beside this program.
  ::unsetenv("KO_DATA_PATH");
  ::setenv("KO_SDK_PREFIX", ko::os::tmpdir("nosdk").c_str(), 1);
  // The SDK prefix names an empty folder, so a hit cannot come from there.
  const std::string found = ko::path::findData("zebko", "web/doc/xsl/broker.xsl");
  EXPECT_NE(found.find("/core/libvqcommon/share/zebko/web/doc/xsl/broker.xsl"), std::string::npos)
      << found;
  EXPECT_EQ("", ko::path::findData("zebko", "web/doc/xsl/none.xsl"));
}

}  // namespace

namespace {

TEST(KoLog, CaptureEndingOutOfOrderLeavesTheChainWhole) {
  // Held by pointer so that the test can end these captures in an order that scopes would not
  // allow.
  auto outer = std::make_unique<ko::log::Capture>();
  auto middle = std::make_unique<ko::log::Capture>();
  ko::log::Capture inner;
  middle.reset();  // ends before the capture made after it
  ko::log::log(ko::log::debug, "c", "to inner", "f", "fn", 1);
  EXPECT_EQ(1u, inner.records().size());
  // The chain was inner, middle, outer. Ending middle linked inner to outer, and ending outer now
  // leaves inner with no predecessor; a stale link would be followed here.
  outer.reset();
  ko::log::log(ko::log::debug, "c", "still inner", "f", "fn", 2);
  EXPECT_EQ(2u, inner.records().size());
}

TEST(KoOs, ForkedChildEndingWithExitKeepsTheParentsFolder) {
  const std::string dir = ko::os::tmpdir("forked");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The folder table was built before the fork, so it holds the parent's process number; the
  // child's differs, and its destructor leaves the folders alone.
  if (child == 0) std::exit(0);  // runs the static destructors in the child
  int status = 0;
  // The check must wait until the child has ended, since its destructors run during exit.
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  struct stat info {};
  EXPECT_EQ(0, ::stat(dir.c_str(), &info)) << dir << " was removed by the child";
}

}  // namespace
