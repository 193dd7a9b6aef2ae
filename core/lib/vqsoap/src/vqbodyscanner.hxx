#pragma once
// Follows the markup of a request body as its bytes arrive, before any parser
// sees them, and stops the read at the first tag that breaks one of two
// rules the runtime's parser does not keep by itself:
// - a start tag carries at most kMaxElementAttributes attributes: the
//   runtime's parser and TinyXML each check every attribute against all
//   before it, so a tag with a huge number of them would hold a worker for
//   minutes;
// - every end tag closes the element opened last, under the same name (out
//   of its strict mode the runtime reads any end tag as the right one).
// Used by the request guard on serving contexts.

#include <cstddef>
#include <string>
#include <vector>

namespace VQ {
namespace detail {

class BodyScanner {
 public:
  // Starts a body; an inactive scanner lets everything pass. A chunked body
  // is given with its chunk lines, which the scanner reads past.
  void start(bool active, bool chunked = false);
  // False once the bytes break a rule; `problem()` says which.
  bool scan(const char* bytes, std::size_t length);
  const std::string& problem() const { return fault; }

 private:
  enum class Framing { Size, Extension, Data, DataEnd, Done };

  bool scanChunked(const char* bytes, std::size_t length);
  bool scanMarkup(const char* bytes, std::size_t length);

  enum class State {
    Text,
    Open,
    StartName,
    Tag,
    SelfClose,
    Quoted,
    EndName,
    EndTail,
    Bang,
    Skipped
  };

  bool step(char c);
  bool openElement();
  bool closeElement();
  bool refuse(std::string why);

  bool active = false;
  State state = State::Text;
  char quote = 0;
  int attributes = 0;
  std::string name;
  std::vector<std::string> open;
  // The end of the comment, CDATA section, declaration or processing
  // instruction being skipped, and how much of it has been seen.
  const char* skipEnd = nullptr;
  std::size_t skipMatched = 0;
  std::string fault;
  bool chunked = false;
  Framing framing = Framing::Size;
  unsigned long long chunkLeft = 0;
};

}  // namespace detail
}  // namespace VQ
