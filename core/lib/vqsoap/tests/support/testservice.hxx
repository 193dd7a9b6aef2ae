#pragma once
// Small service bodies for the dispatcher tests. They answer from their
// arguments, so a test sees what the dispatcher read, and remember the last
// call of each one-way operation. A module named "fail" makes a body fail.

#include <mutex>
#include <string>

namespace VQ {
namespace test {

extern const char kFailingModule[];
extern const char kBodyFault[];

// The last request a one-way body or a recording body saw, as
// "operation:field|field|...".
class CallLog {
 public:
  static void record(const std::string& call);
  static std::string last();
  static void reset();
};

}  // namespace test
}  // namespace VQ
