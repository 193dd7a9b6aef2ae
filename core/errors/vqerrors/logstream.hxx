#pragma once
// A text stream that becomes one call of the base library's log when it ends.
// Call sites create it as a temporary, so each statement is one log line:
//   VQ_LOG(4, "core.common.broker") << "Starting " << name;

#include <ko/log.hxx>

#include <sstream>

namespace ko {
namespace log {

class LogStream : public std::stringstream {
 public:
  // `file`, `function` and `category` are not copied: they must outlive the
  // stream (they are literals at every call site).
  LogStream(LogLevel level, const char* file, const char* function, int line,
            const char* category);
  // printf form: the text is cut at 2047 characters, without a mark.
  LogStream(LogLevel level, const char* file, const char* function, int line,
            const char* category, const char* format, ...);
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

#define VQ_LOG(level, category) \
  ::ko::log::LogStream(static_cast<::ko::log::LogLevel>(level), __FILE__, __FUNCTION__, __LINE__, (category))
#define VQ_LOGF(level, category, ...)                                                       \
  ::ko::log::LogStream(static_cast<::ko::log::LogLevel>(level), __FILE__, __FUNCTION__, __LINE__, \
                       (category), __VA_ARGS__)
