#pragma once
// What every reader that hands foreign text to TinyXML keeps to: the zero
// bytes after the text, and how deeply its elements may nest. The parser
// recurses once per level of nested elements, so a text nested deeply enough
// exhausts a small thread stack; each reader counts the depth before parsing.

#include <vqvalue/vqvalue.hxx>

#include <cstddef>

namespace VQ {
namespace detail {

// TinyXML steps over a whole UTF-8 sequence once it reads its lead byte, even
// when that byte is the text's last: the longest sequence it knows is 4 bytes,
// so from the last byte it lands at most 3 bytes past the terminating zero.
// This many zeros after the text stop it there.
inline constexpr std::size_t kParserPadding = 8;

// A value read from a message. The depth counts, around the arrays a value may
// nest, the field's wrapper element, the innermost item and one array more: a
// call's argument list and a served call's [0, result] answer hold the value
// one level down.
inline constexpr int kMaxValueDepth = VQValue::kMaxArrayNesting + 3;

// A device configuration, read on a host's thread, whose stack may be small.
inline constexpr std::size_t kMaxConfigNesting = 64;

}  // namespace detail
}  // namespace VQ
