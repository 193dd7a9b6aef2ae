#include <vqerrors/logstream.hxx>

#include <cstdarg>
#include <cstdio>

namespace ko {
namespace log {

LogStream::LogStream(LogLevel lineLevel, const char* sourceFile, const char* sourceFunction,
                     int sourceLine, const char* lineCategory)
    : level(lineLevel),
      category(lineCategory),
      file(sourceFile),
      function(sourceFunction),
      line(sourceLine) {}

LogStream::LogStream(LogLevel lineLevel, const char* sourceFile, const char* sourceFunction,
                     int sourceLine, const char* lineCategory, const char* format, ...)
    : LogStream(lineLevel, sourceFile, sourceFunction, sourceLine, lineCategory) {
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
