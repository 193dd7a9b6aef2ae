#pragma once
// A text stream that becomes one call of the base library's log when it ends.
// Call sites create it through VQ_LOG as a temporary, so each statement is
// one log line:
//   VQ_LOG(ko::log::info, "core.common.broker") << "Starting " << name;

#include <ko/log.hxx>

#include <cstddef>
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

namespace ko {
namespace log {
namespace detail {

template <std::size_t N>
struct FunctionName {
  char text[N] = {};
};

constexpr bool startsWith(const char* text, std::size_t at, std::size_t end, const char* prefix) {
  for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
    if (at + i >= end || text[at + i] != prefix[i]) return false;
  }
  return true;
}

constexpr bool isNameCharacter(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Where the parameter list of the outermost function opens: the first "("
// outside template arguments that neither opens an anonymous namespace nor
// belongs to an operator's name; `size` when there is none.
template <std::size_t N>
constexpr std::size_t parameterListAt(const char (&pretty)[N]) {
  const std::size_t size = N - 1;
  int depth = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = pretty[i];
    if (startsWith(pretty, i, size, "operator") && (i == 0 || !isNameCharacter(pretty[i - 1])) &&
        !isNameCharacter(pretty[i + 8])) {
      std::size_t j = i + 8;
      if (startsWith(pretty, j, size, "()")) j += 2;
      while (j < size && pretty[j] != '(') ++j;
      return j;
    }
    if (c == '<') {
      ++depth;
    } else if (c == '>' && depth > 0) {
      --depth;
    } else if (c == '(' && depth == 0) {
      if (!startsWith(pretty, i, size, "(anonymous namespace)")) return i;
      i += sizeof "(anonymous namespace)" - 2;
    }
  }
  return size;
}

// The qualified name of the function that `pretty` (the compiler's
// __PRETTY_FUNCTION__) describes, without return type, parameters, template
// arguments or anonymous namespaces: "VQ::VQNetwork::runHeartBeat" for
// "int VQ::VQNetwork::runHeartBeat()" and for a lambda inside it alike.
template <std::size_t N>
constexpr FunctionName<N> functionName(const char (&pretty)[N]) {
  const std::size_t open = parameterListAt(pretty);
  std::size_t begin = open;
  for (int nesting = 0; begin > 0; --begin) {
    const char c = pretty[begin - 1];
    if (c == '>' || c == ')') {
      ++nesting;
    } else if ((c == '<' || c == '(') && nesting > 0) {
      --nesting;
    } else if (c == ' ' && nesting == 0 && !startsWith(pretty, begin - 9, open, "operator")) {
      break;
    }
  }
  FunctionName<N> name{};
  std::size_t out = 0;
  int templateDepth = 0;
  for (std::size_t i = begin; i < open; ++i) {
    if (startsWith(pretty, i, open, "{anonymous}::")) {
      i += sizeof "{anonymous}::" - 2;
    } else if (startsWith(pretty, i, open, "(anonymous namespace)::")) {
      i += sizeof "(anonymous namespace)::" - 2;
    } else if (pretty[i] == '<' && !startsWith(pretty, i - 8, open, "operator")) {
      ++templateDepth;
    } else if (pretty[i] == '>' && templateDepth > 0) {
      --templateDepth;
    } else if (templateDepth == 0) {
      name.text[out++] = pretty[i];
    }
  }
  if (out == 0) {
    for (std::size_t i = 0; i < N; ++i) name.text[i] = pretty[i];
  }
  return name;
}

constexpr const char* loggedFunction(const char* derived) { return derived; }
constexpr const char* loggedFunction(const char* /*derived*/, const char* given) { return given; }

}  // namespace detail
}  // namespace log
}  // namespace ko

// The name of the function this expands in, trimmed at compile time.
#define VQ_FUNCTION_NAME()                                                                         \
  ([]() -> const char* {                                                                           \
    static constexpr auto vqLoggedFunction = ::ko::log::detail::functionName(__PRETTY_FUNCTION__); \
    return vqLoggedFunction.text;                                                                  \
  }())

// The one way the middleware logs: VQ_LOG(level, category) names the function
// it stands in as the compiler knows it, qualified ("VQ::VQNetwork::runHeartBeat";
// a lambda logs under the function around it). A third argument gives the name
// by hand, for the lines whose function text readers of the log already know
// and that must not follow the code when it moves into a helper.
#define VQ_LOG(level, category, ...)                                                         \
  ::ko::log::LogStream(static_cast<::ko::log::LogLevel>(level), __FILE__,                    \
                       ::ko::log::detail::loggedFunction(VQ_FUNCTION_NAME(), ##__VA_ARGS__), \
                       __LINE__, (category))
