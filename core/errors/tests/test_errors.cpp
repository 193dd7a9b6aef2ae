#include <vqerrors/logstream.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqerrors/vqnetworkerror.hxx>
#include <vqerrors/writeline.hxx>

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ErrorTextCase {
  const char* module;
  const char* method;
  const char* description;
  const char* expected;
};

TEST(VQErrorText, JoinsModuleMethodAndDescription) {
  // Each empty part is tried in turn: an empty module or method takes its separator with it, while
  // the line feed and tab before the description stay even when that is empty.
  const ErrorTextCase cases[] = {
      {"VQValue", "TypeToString", "x", "\tVQValue::TypeToString\n\tx"},
      {"", "", "only", "\n\tonly"},
      {"", "m", "d", "::m\n\td"},
      {"mod", "", "d", "\tmod\n\td"},
      {"mod", "meth", "", "\tmod::meth\n\t"},
  };
  for (const ErrorTextCase& c : cases) {
    VQ::VQError error(c.module, c.method, c.description, __FILE__, __LINE__);
    EXPECT_EQ(std::string(c.expected), error.what())
        << "module '" << c.module << "' method '" << c.method << "'";
    EXPECT_EQ(std::string(c.expected), error.toString());
  }
}

TEST(VQErrorText, DefaultAndCopy) {
  EXPECT_STREQ("VQError", VQ::VQError().what());
  VQ::VQError original("a", "b", "c", "file.cpp", 12);
  VQ::VQError copy(original);
  EXPECT_STREQ(original.what(), copy.what());
  // npos means the file name was not found, so the call site stays out of the text.
  EXPECT_EQ(std::string::npos, copy.toString().find("file.cpp"));
}

TEST(VQErrorText, NetworkErrorCaughtAsBaseKeepsText) {
  try {
    VQ_THROW_NETWORK("VQNetwork", "connect", "refused");
  } catch (const VQ::VQError& e) {
    EXPECT_STREQ("\tVQNetwork::connect\n\trefused", e.what());
    // Catching by reference keeps the thrown object whole, so its derived type can still be
    // recovered from the base.
    EXPECT_NE(nullptr, dynamic_cast<const VQ::VQNetworkError*>(&e));
    return;
  }
  FAIL() << "no error thrown";
}

TEST(LogStream, OneCallPerStreamWithFields) {
  ko::log::Capture capture;
  // The temporary dies at the end of the statement, so its record is in the capture before the
  // next line runs.
  VQ_LOG(4, "core.test", __FUNCTION__) << "hello " << 42;
  { ko::log::LogStream(ko::log::verbose, "f.cpp", "fn", 7, "core.empty"); }
  auto records = capture.records();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(4, records[0].level);
  EXPECT_EQ("core.test", records[0].category);
  EXPECT_EQ("hello 42", records[0].message);
  EXPECT_EQ(__FUNCTION__, records[0].function);
  EXPECT_EQ("", records[1].message) << "an empty stream still logs once";
  EXPECT_EQ(5, records[1].level);
  EXPECT_EQ("fn", records[1].function);
  EXPECT_EQ("f.cpp", records[1].file);
  EXPECT_EQ(7, records[1].line);
}

}  // namespace

namespace VQ {
namespace {

// Logs from a member, a lambda inside it, a template and a helper of an
// anonymous namespace; the records name them as a reader of the code would.
struct Logging {
  void fromMember() { VQ_LOG(4, "core.test") << "member"; }
  void fromLambda() {
    const auto log = [] { VQ_LOG(4, "core.test") << "lambda"; };
    log();
  }
  template <class T>
  void fromTemplate(const T&) {
    VQ_LOG(4, "core.test") << "template";
  }
  void byHand() { VQ_LOG(4, "core.test", "VQ::Fixed::name") << "hand"; }
};

void helper() { VQ_LOG(4, "core.test") << "helper"; }

TEST(LogStream, NamesTheFunctionItStandsIn) {
  ko::log::Capture capture;
  Logging logging;
  logging.fromMember();
  logging.fromLambda();
  logging.fromTemplate(std::vector<int>());
  logging.byHand();
  helper();
  const char* const expected[] = {"VQ::Logging::fromMember", "VQ::Logging::fromLambda",
                                  "VQ::Logging::fromTemplate", "VQ::Fixed::name", "VQ::helper"};
  const auto records = capture.records();
  ASSERT_EQ(std::size(expected), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(expected[i], records[i].function) << records[i].message;
  }
}

}  // namespace
}  // namespace VQ

namespace {

// What both compilers write for the functions the middleware logs in.
TEST(LogStream, FunctionNamesAreTrimmedFromEitherCompilersText) {
  const struct {
    std::string pretty;
    std::string name;
  } cases[] = {
      {ko::log::detail::functionName("int VQ::VQNetwork::runHeartBeat()").text,
       "VQ::VQNetwork::runHeartBeat"},
      {ko::log::detail::functionName(
           "boost::shared_ptr<VQ::VQValue> VQ::VQNetwork::createConnection(const "
           "boost::shared_ptr<VQ::VQModuleInfo>&, const string&, const int&)")
           .text,
       "VQ::VQNetwork::createConnection"},
      {ko::log::detail::functionName("std::pair<int, int> VQ::X::p()::<lambda()>::<lambda()>").text,
       "VQ::X::p"},
      {ko::log::detail::functionName("void VQ::{anonymous}::helper(int)").text, "VQ::helper"},
      {ko::log::detail::functionName("void (anonymous namespace)::helper(int)").text, "helper"},
      {ko::log::detail::functionName(
           "auto VQ::(anonymous namespace)::Task::run()::(anonymous class)::operator()() const")
           .text,
       "VQ::Task::run"},
      {ko::log::detail::functionName("void VQ::detail::VQFunctor_1<C, R, P>::call(const C&) [with "
                                     "C = VQ::VQNetwork; R = int; P = std::string]")
           .text,
       "VQ::detail::VQFunctor_1::call"},
      {ko::log::detail::functionName("VQ::VQThread::~VQThread()").text, "VQ::VQThread::~VQThread"},
      {ko::log::detail::functionName("const char* VQ::X::operator()(int) const").text,
       "VQ::X::operator()"},
      {ko::log::detail::functionName("VQ::X::operator bool() const").text, "VQ::X::operator bool"},
      {ko::log::detail::functionName("<lambda()>").text, "<lambda()>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, c.pretty);
}

TEST(LogStream, PrintfFormIsCutAt2047Characters) {
  ko::log::Capture capture;
  const std::string longText(3000, 'x');
  ko::log::LogStream(ko::log::error, __FILE__, __FUNCTION__, __LINE__, "core.test", "%s",
                     longText.c_str());
  ko::log::LogStream(ko::log::warning, __FILE__, __FUNCTION__, __LINE__, "core.test",
                     "port %d of %s", 54010, "broker");
  auto records = capture.records();
  ASSERT_EQ(2u, records.size());
  // The 3000 characters meet a buffer of 2048 bytes, whose last byte is the terminator, which
  // leaves 2047.
  EXPECT_EQ(std::string(2047, 'x'), records[0].message);
  EXPECT_EQ("port 54010 of broker", records[1].message);
}

TEST(WriteLine, ALineEndsInALineFeedAndTextEndsWhereItEnds) {
  testing::internal::CaptureStdout();
  VQ::writeText("WARNING: no line end");
  VQ::writeLine("a line");
  // An empty line still writes its line feed, hence the two in a row at the end of the expected
  // text.
  VQ::writeLine("");
  EXPECT_EQ("WARNING: no line enda line\n\n", testing::internal::GetCapturedStdout());
}

TEST(WriteLine, LinesOfThreadsDoNotInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  testing::internal::CaptureStdout();
  {
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        // Each thread repeats its own letter 300 times, so a line mixed from two writers matches
        // none of the expected ones.
        const std::string line = "writer " + std::to_string(t) + " " + std::string(300, 'a' + t);
        for (int i = 0; i < kLines; ++i) VQ::writeLine(line);
      });
    }
    // All writers must finish before the capture is read, or lines would be missing from the
    // count.
    for (std::thread& writer : writers) writer.join();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    expected.insert("writer " + std::to_string(t) + " " + std::string(300, 'a' + t));
  std::size_t start = 0;
  int count = 0;
  // Each step moves start just past a line feed. If the output ends in one, start finishes at
  // out.size(); a leftover fragment would leave it short.
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    EXPECT_EQ(1u, expected.count(line)) << "a torn line: " << line.substr(0, 60);
    ++count;
  }
  EXPECT_EQ(start, out.size()) << "text after the last line feed";
  // 8 threads with 200 lines each make 1600, so a lost line shows even when the others are intact.
  EXPECT_EQ(kThreads * kLines, count);
}

}  // namespace
