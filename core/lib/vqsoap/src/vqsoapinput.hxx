#pragma once
// Takes one element's raw XML out of the SOAP runtime's input for the value
// reader. The runtime keeps one receive block at a time, so an element that
// spans several blocks is gathered here; one that lies whole in the current
// block is read where it lies. Afterwards the runtime's position stands right
// after the element, as if its own parser had read it.

#include <stdsoap2.h>
#include <vqvalue/detail/vqtinyxmlguard.hxx>
#include <vqvalue/vqvalue.hxx>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace VQ {
namespace detail {

// Limits on what a peer can make a request carry or a value read gather
// (how deeply it may nest: kMaxValueDepth).
constexpr std::size_t kMaxValueText = 64u << 20;
// More than any item carries (its type, nil mark, array type and a few
// namespace declarations): TinyXML checks each attribute against all before
// it, so the count per element must stay small for reading to stay linear.
constexpr int kMaxElementAttributes = 64;

// An element whose whole content is white space written, at least in part,
// as character references: TinyXML keeps no text node for it, although the
// references stand for characters the sender meant. Offsets into the text.
struct BlankContent {
  std::size_t startTag;  // the "<" of the element's start tag
  std::size_t begin;     // just past the start tag's ">"
  std::size_t end;       // the "<" of the end tag
};

// True when TinyXML, keeping white space as it does, would read `content` as
// white space only with at least one character reference in it; `text` (when
// given) then receives what the parser reads: leading and trailing raw white
// space dropped, each inner run one blank, each reference its byte.
bool readsAsReferencedBlank(std::string_view content, std::string* text);

// Finds where the first element of a growing text ends. Each call resumes
// where the last one stopped, so gathering stays linear in the text's length.
class ElementScanner {
 public:
  // Consumed only passes between the scanner's own steps.
  enum class State {
    NeedMore,
    Complete,
    EndTagFirst,
    Malformed,
    TooDeep,
    TooManyAttributes,
    Consumed
  };

  // `text` starts where it started at the last call and holds at least as
  // much as it held then.
  State scan(std::string_view text);
  // Just past the element's end tag once Complete; at the end tag's "<"
  // once EndTagFirst.
  std::size_t end() const { return position; }
  // The elements scanned so far whose content reads as referenced blanks.
  std::vector<BlankContent>& blankContents() { return blanks; }

 private:
  State scanMarkup(std::string_view text, std::size_t open);
  State scanSkipped(std::string_view text, std::size_t open);
  State scanStartTag(std::string_view text, std::size_t open);

  void noteContent(std::string_view text, std::size_t endTag);

  std::size_t position = 0;
  int depth = 0;
  bool started = false;
  // Where the content of the start tag scanned last begins, until other
  // markup follows it.
  static constexpr std::size_t kNoContent = static_cast<std::size_t>(-1);
  std::size_t contentStart = kNoContent;
  std::size_t startTag = 0;
  std::vector<BlankContent> blanks;
};

// One element's raw XML as takeElementText found it, ended in kParserPadding
// zero bytes for the parser: where it lies in the runtime's receive buffer
// when it came within one block and the buffer has room after it, otherwise
// gathered into a text of its own. In the buffer, the bytes under the padding
// belong to what follows the element, so they are put back on release.
class ElementText {
 public:
  ElementText() = default;
  ~ElementText() { release(); }
  ElementText(const ElementText&) = delete;
  ElementText& operator=(const ElementText&) = delete;

  const char* paddedText() const { return inBuffer ? inBuffer : gathered.c_str(); }
  std::size_t size() const { return inBuffer ? inBufferSize : gathered.size() - kParserPadding; }
  const std::vector<BlankContent>& blankContents() const { return blanks; }
  // Puts the receive buffer back as it was and frees a gathered text; call
  // it as soon as the text is parsed.
  void release();

 private:
  friend bool takeElementText(struct soap* soap, ElementText& text);

  std::string& startGathering();
  // Pads the `size` bytes at `begin` in the receive buffer, or copies them
  // when the buffer ends too close behind them.
  void takeFromBuffer(struct soap* soap, char* begin, std::size_t size);
  void endGathered(std::size_t size);

  std::string gathered;
  std::vector<BlankContent> blanks;
  char* inBuffer = nullptr;
  std::size_t inBufferSize = 0;
  char covered[kParserPadding] = {};
};

// Takes the next element of the input, whole, into `text`. False when an end
// tag comes first (nothing is consumed then and no error is set) or when the
// read failed (the context's error is set): the input ended, or reached a
// zero byte (in a DIME message, the end of the SOAP part), before the element
// did, or its markup is broken. Raises VQ::VQError when the peer announces or
// sends more than the limits allow. On a serving context a read that fails
// records the sender fault that answers the request.
bool takeElementText(struct soap* soap, ElementText& text);

}  // namespace detail
}  // namespace VQ
