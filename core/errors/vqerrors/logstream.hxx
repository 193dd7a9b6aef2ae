#pragma once
// A text stream that becomes one call of the base library's log when it ends.
// Call sites create it through VQ_LOG as a temporary, so each statement is
// one log line:
//   VQ_LOG(ko::log::info, "core.common.broker", "VQ::VQBrokerImpl::init") << "Starting " << name;

#include <ko/log.hxx>

#include <sstream>

namespace ko {
namespace log {

class LogStream : public std::stringstream {
 public:
  // `file`, `function` and `category` are not copied: they must outlive the
  // stream (they are literals at every call site).
  LogStream(LogLevel level, const char* file, const char* function, int line, const char* category);
  // printf form: the text is cut at 2047 characters, without a mark.
  LogStream(LogLevel level, const char* file, const char* function, int line, const char* category,
            const char* format, ...);
  ~LogStream() override;

  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  // The size of the printf form's buffer, its last byte always zero.
  static constexpr int kFormatBufferSize = 2048;

 private:
  LogLevel level;
  const char* category;
  const char* file;
  const char* function;
  int line;
};

}  // namespace log
}  // namespace ko

// The one way the middleware logs. The function is named in full
// ("VQ::VQModuleCoreImpl::getUsage") rather than taken from __FUNCTION__:
// readers of the log, and tests, know the qualified name, and helpers and
// lambdas log on behalf of the method that called them.
#define VQ_LOG(level, category, function)                                                       \
  ::ko::log::LogStream(static_cast<::ko::log::LogLevel>(level), __FILE__, (function), __LINE__, \
                       (category))
