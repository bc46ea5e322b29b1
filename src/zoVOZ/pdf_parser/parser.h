#pragma once
// Tokenizer and parser of PDF object syntax (internal to the package). Arrays and
// dictionaries nest on a heap stack, not the call stack, so nesting is bounded only by
// Limits::max_depth. Every read is checked against the end of the data; errors name the
// offset into the data the parser was given.

#include <cstddef>
#include <string_view>

#include "common/error.h"
#include "zoVOZ/pdf_parser/limits.h"
#include "zoVOZ/pdf_parser/object.h"

namespace zoVOZ::pdf_parser {

// NUL, tab, line feed, form feed, carriage return and space.
bool IsPdfWhitespace(unsigned char c);
// % ( ) / < > [ ] { }
bool IsPdfDelimiter(unsigned char c);

class Parser {
 public:
  Parser(std::string_view data, std::size_t pos, const Limits& limits)
      : data_(data), pos_(pos), limits_(limits) {}

  // Skips whitespace and comments; returns the bytes up to the next whitespace or
  // delimiter (empty at the end of the data or at a delimiter).
  std::string_view NextToken();
  // Whether the next token is `word`; consumes it only if so.
  bool Match(std::string_view word);

  // One object. A dictionary followed by "stream" becomes a Stream: with an integer Length
  // its data is exactly that long; with an indirect Length the data runs to the end of the
  // input and stream_length_pending() is set until the caller cuts it.
  common::Result<Object> ParseObject();
  // "n g obj <object> endobj".
  common::Result<IndirectObject> ParseIndirectObject();

  bool stream_length_pending() const { return stream_length_pending_; }
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t pos) { pos_ = pos; }

  // Unsigned decimal token (for cross-reference tables and object headers).
  common::Result<std::uint64_t> ParseUnsigned();

 private:
  common::Result<Object> ParseValue();
  common::Result<Object> ParseLiteralString();
  common::Result<Object> ParseHexString();
  common::Result<std::string> ParseNameBytes();
  common::Result<Object> ParseNumberOrRef();
  common::Result<Object> ParseKeyword();
  common::Status ReadStreamData(Stream& stream);
  void SkipWhitespace();
  common::Error ErrorAt(std::size_t pos, std::string message) const;

  std::string_view data_;
  std::size_t pos_;
  const Limits& limits_;
  bool stream_length_pending_ = false;
};

}  // namespace zoVOZ::pdf_parser
