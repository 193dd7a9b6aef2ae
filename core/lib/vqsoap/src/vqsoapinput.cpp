// Gathering a value's raw XML from the runtime's receive buffer.

#include "vqsoapinput.hxx"

#include "vqrequestguard.hxx"

#include <vqerrors/vqerror.hxx>
#include <vqvalue/detail/vqvaluefaults.hxx>
#include <vqvalue/vqxml.hxx>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace VQ {
namespace detail {
namespace {

const char kReadMethod[] = "soap_in_xsd__anyType";

// The runtime's own look-ahead codes for markup it has already taken from the
// buffer (fixed by its parser: "<" is -2, "</" is -3).
const soap_wchar kAheadStartTag = static_cast<soap_wchar>(-2);
const soap_wchar kAheadEndTag = static_cast<soap_wchar>(-3);

struct Construct {
  const char* open;
  const char* close;
};
// Markup that neither opens nor closes an element.
const Construct kSkipped[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}};
const std::size_t kLongestOpen = 9;  // "<![CDATA["
const std::size_t kStartTagSlack = 4096;

bool startsWith(std::string_view text, std::size_t at, const char* prefix) {
  return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// The start tag that the runtime already parsed when it peeked at the element.
std::string peekedStartTag(const struct soap* soap) {
  std::string tag = std::string("<") + soap->tag;
  for (const struct soap_attribute* attribute = soap->attributes; attribute;
       attribute = attribute->next) {
    if (!attribute->visible) continue;
    tag += std::string(" ") + attribute->name + "=\"";
    if (attribute->value) tag += escapeXml(attribute->value, false);
    tag += "\"";
  }
  tag += soap->body ? ">" : "/>";
  return tag;
}

void checkAnnouncedLength(const struct soap* soap) {
  if (soap->length > kMaxValueText) {
    VQ_THROW(kValueModule, kReadMethod,
             "announced message length " + std::to_string(soap->length) + " exceeds " +
                 std::to_string(kMaxValueText) + " bytes");
  }
}

// A value never outgrows the body that holds it: one allocation for an
// announced body instead of a doubling string's spare half (the slack covers
// the start tag the runtime had parsed, written back escaped, and the
// parser's padding).
void reserveForBody(const struct soap* soap, std::string& text) {
  const std::size_t bodyBound =
      static_cast<std::size_t>(std::min<ULONG64>(soap->length, kMaxValueText)) + kStartTagSlack;
  if (soap->length && text.capacity() < bodyBound) text.reserve(bodyBound);
}

// Receives the next block of the message; false when there is none: the body
// ended (a prepared context reads no further than its announced length), the
// peer closed the connection or the receive timed out.
bool receiveMore(struct soap* soap, std::string& text) {
  if (text.size() > kMaxValueText) {
    VQ_THROW(kValueModule, kReadMethod,
             "value text exceeds " + std::to_string(kMaxValueText) + " bytes");
  }
  reserveForBody(soap, text);
  // The whole block is in the text now. The runtime resumes from its position:
  // in a DIME message whose SOAP part comes in chunks, the next chunk's record
  // head is read from there.
  soap->bufidx = soap->buflen;
  if (soap_recv(soap)) return false;
  return soap->bufidx < soap->buflen;
}

// The current receive block as it stands, and where it begins in the text.
struct Block {
  std::size_t textStart;
  std::size_t bufferStart;
  // The block's bytes up to a zero byte, where the text ends: XML has none,
  // but the padding and record heads of DIME attachments after the SOAP part
  // do.
  char* bytes;
  std::size_t length;
  bool endsText;

  std::string_view text() const { return std::string_view(bytes, length); }
};

Block currentBlock(struct soap* soap, std::size_t textStart) {
  char* begin = soap->buf + soap->bufidx;
  const std::size_t available = soap->buflen - soap->bufidx;
  const char* zero = static_cast<const char*>(std::memchr(begin, '\0', available));
  return Block{textStart, soap->bufidx, begin,
               zero ? static_cast<std::size_t>(zero - begin) : available, zero != nullptr};
}

void appendBlock(const Block& block, std::string& text) {
  if (text.capacity() < text.size() + block.length + kParserPadding) {
    text.reserve(text.size() + block.length + kParserPadding);
  }
  text.append(block.bytes, block.length);
}

// Sets the runtime's position to `end` of the text, which lies in `block`.
void consumeUpTo(struct soap* soap, const Block& block, std::size_t end) {
  const std::size_t inBlock = end > block.textStart ? end - block.textStart : 0;
  soap->bufidx = block.bufferStart + inBlock;
  soap->peeked = 0;
  soap->ahead = 0;
}

// Nothing to read: the runtime's parser must still meet the end tag at `open`
// (blocks received meanwhile only held blanks or comments). When its "<" came
// in an earlier block, it goes back into the runtime's look-ahead.
void leaveEndTag(struct soap* soap, const Block& block, std::size_t open) {
  if (open >= block.textStart) {
    consumeUpTo(soap, block, open);
    return;
  }
  consumeUpTo(soap, block, open + 1);
  soap->ahead = '<';
}

// What the runtime already took out of its buffer ahead of the element.
bool startFromLookAhead(const struct soap* soap, std::string& text) {
  if (soap->peeked) {
    text = peekedStartTag(soap);
    return true;
  }
  if (soap->ahead == kAheadEndTag) return false;
  if (soap->ahead == kAheadStartTag) {
    text = "<";
  } else if (soap->ahead > 0 && soap->ahead < 256) {
    text = std::string(1, static_cast<char>(soap->ahead));
  }
  return true;
}

// White space as the parser asks it.
bool isParserBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The byte of the character reference at `at` ("&#" digits ";" or "&#x" hex
// digits ";") as the parser decodes it without a declared encoding: the
// number's lowest byte. Sets `next` past the reference; false for anything
// else.
bool readReference(std::string_view text, std::size_t at, std::size_t& next, char& byte) {
  if (text.compare(at, 2, "&#") != 0) return false;
  std::size_t i = at + 2;
  const bool hex = i < text.size() && text[i] == 'x';
  if (hex) ++i;
  const std::size_t digits = i;
  unsigned value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    if (digit < 0) break;
    value = value * (hex ? 16u : 10u) + static_cast<unsigned>(digit);
  }
  if (i == digits || i >= text.size() || text[i] != ';') return false;
  next = i + 1;
  byte = static_cast<char>(value & 0xFFu);
  return true;
}

}  // namespace

bool readsAsReferencedBlank(std::string_view content, std::string* text) {
  bool referenced = false;
  bool rawBlank = false;
  for (std::size_t i = 0; i < content.size();) {
    if (isParserBlank(content[i])) {
      rawBlank = true;
      ++i;
      continue;
    }
    char byte = 0;
    if (!readReference(content, i, i, byte) || !isParserBlank(byte)) return false;
    if (text) {
      if (rawBlank && referenced) *text += ' ';
      *text += byte;
    }
    rawBlank = false;
    referenced = true;
  }
  return referenced;
}

ElementScanner::State ElementScanner::scan(std::string_view text) {
  for (;;) {
    const std::size_t open = text.find('<', position);
    if (open == std::string_view::npos) {
      position = text.size();
      return State::NeedMore;
    }
    position = open;
    const State state = scanMarkup(text, open);
    if (state != State::Consumed) return state;
    if (started && depth == 0) return State::Complete;
  }
}

ElementScanner::State ElementScanner::scanMarkup(std::string_view text, std::size_t open) {
  if (open + 1 >= text.size()) return State::NeedMore;
  const char next = text[open + 1];
  if (next == '!' || next == '?') {
    const State state = scanSkipped(text, open);
    if (state == State::Consumed) contentStart = kNoContent;
    return state;
  }
  if (next != '/') return scanStartTag(text, open);
  if (!started) return State::EndTagFirst;
  const std::size_t close = text.find('>', open);
  if (close == std::string_view::npos) return State::NeedMore;
  noteContent(text, open);
  --depth;
  position = close + 1;
  return State::Consumed;
}

// Only an element's whole content counts: the parser keeps markup between
// two blank texts, and drops each of them on its own.
void ElementScanner::noteContent(std::string_view text, std::size_t endTag) {
  const std::size_t begin = contentStart;
  contentStart = kNoContent;
  if (begin == kNoContent || begin == endTag) return;
  if (readsAsReferencedBlank(text.substr(begin, endTag - begin), nullptr)) {
    blanks.push_back(BlankContent{startTag, begin, endTag});
  }
}

ElementScanner::State ElementScanner::scanSkipped(std::string_view text, std::size_t open) {
  // Too short to tell the constructs apart: decide once more has arrived.
  if (text.size() - open < kLongestOpen && text.find('>', open) == std::string_view::npos) {
    return State::NeedMore;
  }
  for (const Construct& construct : kSkipped) {
    if (!startsWith(text, open, construct.open)) continue;
    const std::size_t close = text.find(construct.close, open + std::strlen(construct.open));
    if (close == std::string_view::npos) return State::NeedMore;
    position = close + std::strlen(construct.close);
    return State::Consumed;
  }
  return State::Malformed;  // "<!" and "<?" always match a construct
}

ElementScanner::State ElementScanner::scanStartTag(std::string_view text, std::size_t open) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  int attributes = 0;
  for (std::size_t i = open + 1; i < size; ++i) {
    const char c = data[i];
    if (c == '"' || c == '\'') {
      const void* close = std::memchr(data + i + 1, c, size - i - 1);
      if (!close) return State::NeedMore;
      i = static_cast<std::size_t>(static_cast<const char*>(close) - data);
      if (++attributes > kMaxElementAttributes) return State::TooManyAttributes;
    } else if (c == '<') {
      return State::Malformed;
    } else if (c == '>') {
      const bool selfClosing = data[i - 1] == '/';
      if (!selfClosing && ++depth > kMaxValueDepth) return State::TooDeep;
      started = true;
      position = i + 1;
      contentStart = selfClosing ? kNoContent : position;
      startTag = open;
      return State::Consumed;
    }
  }
  return State::NeedMore;
}

// A read that fails answers a served request with a fault saying why; a
// calling context keeps the runtime's own error.
bool failRead(struct soap* soap, int error, const char* reason) {
  if (isGuardedServing(soap)) {
    refuseRequest(soap, reason);
  } else {
    soap->error = error;
  }
  return false;
}

void ElementText::release() {
  if (inBuffer) std::memcpy(inBuffer + inBufferSize, covered, kParserPadding);
  inBuffer = nullptr;
  std::string().swap(gathered);
}

std::string& ElementText::startGathering() {
  release();
  blanks.clear();
  gathered.clear();
  return gathered;
}

void ElementText::takeFromBuffer(struct soap* soap, char* begin, std::size_t size) {
  const char* const bufferEnd = soap->buf + sizeof soap->buf;
  if (static_cast<std::size_t>(bufferEnd - begin) < size + kParserPadding) {
    gathered.reserve(size + kParserPadding);
    gathered.assign(begin, size);
    endGathered(size);
    return;
  }
  inBuffer = begin;
  inBufferSize = size;
  std::memcpy(covered, begin + size, kParserPadding);
  std::memset(begin + size, '\0', kParserPadding);
}

void ElementText::endGathered(std::size_t size) {
  gathered.resize(size);
  gathered.append(kParserPadding, '\0');
}

bool takeElementText(struct soap* soap, ElementText& element) {
  checkAnnouncedLength(soap);
  std::string& text = element.startGathering();
  if (!startFromLookAhead(soap, text)) return false;
  const bool peeked = soap->peeked != 0;
  // With nothing taken ahead, the element is scanned where it lies, and
  // copied out only once it turns out to go on in the next block.
  bool inPlace = text.empty();
  Block block = currentBlock(soap, text.size());
  if (!inPlace) appendBlock(block, text);
  ElementScanner scanner;
  for (;;) {
    const std::string_view scanned = inPlace ? block.text() : std::string_view(text);
    switch (scanner.scan(scanned)) {
      case ElementScanner::State::Complete:
        element.blanks = std::move(scanner.blankContents());
        consumeUpTo(soap, block, scanner.end());
        if (inPlace) {
          element.takeFromBuffer(soap, block.bytes, scanner.end());
        } else {
          element.endGathered(scanner.end());
        }
        return true;
      case ElementScanner::State::EndTagFirst:
        if (!peeked) leaveEndTag(soap, block, scanner.end());
        return false;
      case ElementScanner::State::NeedMore:
        if (block.endsText) return failRead(soap, SOAP_EOF, "value text ends at a zero byte");
        if (!growRequestShare(soap, scanned.size())) return false;
        if (inPlace) {
          reserveForBody(soap, text);
          appendBlock(block, text);
          inPlace = false;
        }
        if (!receiveMore(soap, text)) {
          return failRead(soap, SOAP_EOF, "request body ends inside a value");
        }
        block = currentBlock(soap, text.size());
        appendBlock(block, text);
        break;
      case ElementScanner::State::TooDeep:
        VQ_THROW(kValueModule, kReadMethod,
                 "value nests deeper than " + std::to_string(kMaxValueDepth) + " items");
      case ElementScanner::State::TooManyAttributes:
        VQ_THROW(kValueModule, kReadMethod,
                 "value element carries more than " + std::to_string(kMaxElementAttributes) +
                     " attributes");
      case ElementScanner::State::Malformed:
      case ElementScanner::State::Consumed:
        return failRead(soap, SOAP_SYNTAX_ERROR, "value markup is not well formed");
    }
  }
}

}  // namespace detail
}  // namespace VQ
