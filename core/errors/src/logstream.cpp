/*
 * Gathers streamed or printf-style text in a string stream and hands it to the base library's log
 * as one record when the object is destroyed.
 */
#include <vqerrors/logstream.hxx>

#include <cstdarg>
#include <cstdio>

namespace ko {
namespace log {

LogStream::LogStream(LogLevel level, const char* file, const char* function, int line,
                     const char* category)
    : level(level), category(category), file(file), function(function), line(line) {}

LogStream::LogStream(LogLevel level, const char* file, const char* function, int line,
                     const char* category, const char* format, ...)
    : LogStream(level, file, function, line, category) {
  char buffer[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);  // truncates and terminates
  va_end(args);
  *this << buffer;
}

// The body runs before the stringstream base is destroyed, so the text is still readable; the
// local copy keeps c_str() valid during the call.
LogStream::~LogStream() {
  const std::string text = str();
  ko::log::log(level, category, text.c_str(), file, function, line);
}

}  // namespace log
}  // namespace ko
