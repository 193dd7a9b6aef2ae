/*
 * Checks the markup of a request body piece by piece, holding each end tag against the innermost
 * open element and limiting the quoted attribute values of an element. After start(), scan() takes
 * the bytes in the order they arrive; chunk framing, if there is any, is stripped first, and the
 * data goes through a state machine one character at a time. All progress is kept in members, so a
 * piece may end in the middle of a tag, a chunk size or a comment. The first refusal stores its
 * reason and ends the scan.
 */
#include "vqbodyscanner.hxx"

#include "vqsoapinput.hxx"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace VQ {
namespace detail {
namespace {

// gSOAP keeps no longer names either.
const std::size_t kLongestName = 1024;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes from 0x80 up count as name characters, so names in UTF-8 are accepted; a digit, "-" or "."
// cannot begin a name.
bool isNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

// The name, attribute count, quote and skip fields need no reset here: step() sets each one on the
// way into the state that reads it.
void BodyScanner::start(bool scanning, bool inChunks) {
  active = scanning;
  chunked = inChunks;
  framing = Framing::Size;
  chunkLeft = 0;
  state = State::Text;
  open.clear();
  fault.clear();
}

bool BodyScanner::scan(const char* bytes, std::size_t length) {
  if (!active) return true;
  // A refusal is final until the next start(): later pieces are turned down without being looked
  // at.
  if (!fault.empty()) return false;
  return chunked ? scanChunked(bytes, length) : scanMarkup(bytes, length);
}

// Chunk lines ("size[;extension]" and a line end) and the line end after each
// chunk's data are read past; only the data reaches the markup rules.
bool BodyScanner::scanChunked(const char* bytes, std::size_t length) {
  const char* const end = bytes + length;
  for (const char* at = bytes; at < end;) {
    const char c = *at;
    switch (framing) {
      case Framing::Size:
        ++at;
        if (c == '\n') {
          // A size of zero marks the last chunk. The carriage return before the line feed is no
          // hex digit and falls through unused.
          framing = chunkLeft ? Framing::Data : Framing::Done;
        } else if (c == ';') {
          framing = Framing::Extension;
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
          // A size past any body the reader takes is as good as endless.
          const unsigned digit = static_cast<unsigned>(
              std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
          // Digits accumulate from the left: "1a" gives 1, then 1 * 16 + 10 = 26. The cap also
          // keeps the multiplication from overflowing, however many digits come.
          chunkLeft = std::min<unsigned long long>(chunkLeft * 16 + digit, 1ull << 40);
        }
        break;
      case Framing::Extension:
        ++at;
        if (c == '\n') framing = chunkLeft ? Framing::Data : Framing::Done;
        break;
      case Framing::Data: {
        // A chunk may reach past this piece; chunkLeft then carries the remainder into the next
        // call.
        const std::size_t take = static_cast<std::size_t>(
            std::min<unsigned long long>(chunkLeft, static_cast<std::size_t>(end - at)));
        if (!scanMarkup(at, take)) return false;
        at += take;
        chunkLeft -= take;
        if (chunkLeft == 0) framing = Framing::DataEnd;
        break;
      }
      case Framing::DataEnd:
        ++at;
        if (c == '\n') framing = Framing::Size;
        break;
      case Framing::Done:
        return true;
    }
  }
  return true;
}

bool BodyScanner::scanMarkup(const char* bytes, std::size_t length) {
  const char* const end = bytes + length;
  for (const char* at = bytes; at < end; ++at) {
    if (state == State::Text) {
      // Character data has no rules here, so the scan jumps straight to the next "<".
      at = static_cast<const char*>(std::memchr(at, '<', static_cast<std::size_t>(end - at)));
      if (!at) return true;
      state = State::Open;
      continue;
    }
    if (!step(*at)) return false;
  }
  return true;
}

bool BodyScanner::step(char c) {
  switch (state) {
    case State::Text:
      break;
    case State::Open:
      name.clear();
      attributes = 0;
      if (c == '/') {
        state = State::EndName;
      } else if (c == '!') {
        state = State::Bang;
      } else if (c == '?') {
        skipEnd = "?>";
        skipMatched = 0;
        state = State::Skipped;
      } else if (isNameStart(c)) {
        name += c;
        state = State::StartName;
      } else {
        state = State::Text;  // not markup; the parser says what it is
      }
      break;
    case State::StartName:
      if (c == '>') return openElement();
      if (c == '/') {
        state = State::SelfClose;
      } else if (isBlank(c)) {
        state = State::Tag;
      } else if (name.size() < kLongestName) {
        name += c;
      }
      break;
    case State::Tag:
      if (c == '>') return openElement();
      if (c == '/') {
        state = State::SelfClose;
      } else if (c == '"' || c == '\'') {
        quote = c;
        state = State::Quoted;
      }
      break;
    case State::SelfClose:
      // An element ended by "/>" is never pushed onto the open list, so no end tag is expected for
      // it.
      state = c == '>' ? State::Text : State::Tag;
      break;
    case State::Quoted:
      // Inside quotes ">" and "/" are plain text: the tag in <a b="x>y"> ends at the second ">".
      // An attribute is counted at its closing quote, and exactly kMaxElementAttributes of them
      // still pass.
      if (c != quote) break;
      state = State::Tag;
      if (++attributes > kMaxElementAttributes) {
        return refuse("request element carries more than " + std::to_string(kMaxElementAttributes) +
                      " attributes");
      }
      break;
    case State::EndName:
      if (c == '>') return closeElement();
      if (isBlank(c)) {
        state = State::EndTail;
      } else if (name.size() < kLongestName) {
        // Cut at the same length as the start name, so an overlong element still matches its own
        // end tag.
        name += c;
      }
      break;
    case State::EndTail:
      if (c == '>') return closeElement();
      if (!isBlank(c))
        return refuse("request XML is not well formed: broken end tag </" + name + ">");
      break;
    case State::Bang:
      skipEnd = c == '-' ? "-->" : c == '[' ? "]]>" : ">";
      skipMatched = 0;
      state = State::Skipped;
      break;
    case State::Skipped:
      // "-->" and "]]>" stay two-thirds matched over a longer run of their
      // first character; otherwise a mismatch restarts at this character.
      if (c == skipEnd[skipMatched]) {
        if (skipEnd[++skipMatched] == '\0') state = State::Text;
      } else if (!(skipMatched == 2 && c == skipEnd[1])) {
        skipMatched = c == skipEnd[0] ? 1 : 0;
      }
      break;
  }
  return true;
}

bool BodyScanner::openElement() {
  open.push_back(name);
  state = State::Text;
  return true;
}

bool BodyScanner::closeElement() {
  state = State::Text;
  if (open.empty()) return refuse("request XML is not well formed: </" + name + "> closes nothing");
  // Names are compared as written, prefix included.
  if (open.back() != name) {
    return refuse("request XML is not well formed: </" + name + "> closes <" + open.back() + ">");
  }
  open.pop_back();
  return true;
}

// The reason must not be empty, since scan() recognises an earlier refusal by the text in fault.
bool BodyScanner::refuse(std::string why) {
  fault = std::move(why);
  return false;
}

}  // namespace detail
}  // namespace VQ
