/*
 * Reads PDF object syntax from a string_view at a movable offset pos_. NextToken, Match and
 * ParseUnsigned work on bare tokens. ParseValue builds nested arrays and dictionaries on its own
 * stack of Frames and calls the scalar readers for strings, names, numbers, references and
 * keywords. ParseObject adds stream handling on top of ParseValue, and ParseIndirectObject wraps
 * that in the "n g obj" header and the endobj check. Each reader leaves pos_ just past what it
 * consumed, while Match and the reference lookahead rewind it when they do not commit.
 */
#include "zoVOZ/pdf_parser/parser.h"

#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace zoVOZ::pdf_parser {

namespace {

// A 256-entry table filled at compile time, so any unsigned char indexes it in range.
struct WhitespaceTable {
  bool is[256] = {};
  constexpr WhitespaceTable() {
    for (unsigned char c : {0, 9, 10, 12, 13, 32}) is[c] = true;
  }
  constexpr bool operator[](unsigned char c) const { return is[c]; }
};
constexpr WhitespaceTable kWhitespace;

// Value of one hex digit in either case, or -1 for any other byte; callers skip or reject on -1.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsPdfWhitespace(unsigned char c) { return kWhitespace[c]; }

bool IsPdfDelimiter(unsigned char c) {
  switch (c) {
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']':
    case '{': case '}':
      return true;
    default:
      return false;
  }
}

common::Error Parser::ErrorAt(std::size_t pos, std::string message) const {
  return common::Error{fmt::format("offset {}: {}", pos, message)};
}

// A comment runs up to the next CR or LF, and that line end is then consumed by the whitespace
// branch on the next pass.
void Parser::SkipWhitespace() {
  while (pos_ < data_.size()) {
    const auto c = static_cast<unsigned char>(data_[pos_]);
    if (kWhitespace[c]) {
      ++pos_;
    } else if (c == '%') {
      while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
    } else {
      break;
    }
  }
}

// At a delimiter the result is empty and nothing is consumed, so a comparison with a keyword fails
// instead of advancing.
std::string_view Parser::NextToken() {
  SkipWhitespace();
  const std::size_t start = pos_;
  while (pos_ < data_.size()) {
    const auto c = static_cast<unsigned char>(data_[pos_]);
    if (kWhitespace[c] || IsPdfDelimiter(c)) break;
    ++pos_;
  }
  return data_.substr(start, pos_ - start);
}

bool Parser::Match(std::string_view word) {
  const std::size_t saved = pos_;
  if (NextToken() == word) return true;
  // Rewinding also undoes the whitespace and comments NextToken skipped, leaving the position
  // exactly as it was.
  pos_ = saved;
  return false;
}

common::Result<std::uint64_t> Parser::ParseUnsigned() {
  // Whitespace is skipped first so that an error offset points at the token itself, not at the gap
  // before it.
  const std::size_t start = (SkipWhitespace(), pos_);
  const std::string_view tok = NextToken();
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  // from_chars takes no sign for an unsigned type and the end check rejects trailing bytes, so
  // "-1", "12a" and an empty token at a delimiter all fail, as does a value above 2^64-1.
  if (tok.empty() || ec != std::errc() || end != tok.data() + tok.size()) {
    return std::unexpected(ErrorAt(start, fmt::format("expected an unsigned integer, found \"{}\"",
                                                      tok.substr(0, 20))));
  }
  return v;
}

common::Result<Object> Parser::ParseObject() {
  // Reset on every call, so the flag only ever describes the object just parsed.
  stream_length_pending_ = false;
  auto value = ParseValue();
  if (!value) return value;
  const std::size_t saved = pos_;
  // Lookahead for the stream keyword; anything else is rewound and the value is returned as is.
  if (NextToken() != "stream") {
    pos_ = saved;
    return value;
  }
  Dictionary* dict = value->AsDict();
  // A stream keyword after anything other than a dictionary is an error, reported at the offset
  // before the keyword.
  if (!dict) return std::unexpected(ErrorAt(saved, "expected a Dictionary"));
  Stream stream{std::move(*dict), {}};
  if (auto st = ReadStreamData(stream); !st) return std::unexpected(st.error());
  return Object(std::move(stream));
}

// Consumes the line end after "stream". With an integer Length it takes exactly that many bytes
// and requires endstream; with an indirect Length it takes everything to the end of the input.
common::Status Parser::ReadStreamData(Stream& stream) {
  // The keyword must be followed by LF or CRLF; a lone CR would make the first data byte
  // ambiguous.
  if (pos_ >= data_.size()) return std::unexpected(ErrorAt(pos_, "expected end of line marker"));
  if (data_[pos_] == '\r') {
    if (pos_ + 1 >= data_.size() || data_[pos_ + 1] != '\n') {
      return std::unexpected(ErrorAt(pos_, "end of line marker cannot have only a carriage return"));
    }
    pos_ += 2;
  } else if (data_[pos_] == '\n') {
    ++pos_;
  } else {
    return std::unexpected(ErrorAt(pos_, "expected end of line marker"));
  }
  const Object* length = stream.dict.Find("Length");
  if (length && length->AsInt()) {
    const std::int64_t n = *length->AsInt();
    // Compared with the bytes remaining rather than added to pos_, so no Length can overflow; with
    // 100 bytes left, 100 passes and 101 fails.
    if (n < 0 || static_cast<std::uint64_t>(n) > data_.size() - pos_) {
      return std::unexpected(ErrorAt(pos_, fmt::format("stream Length {} runs past the end of the data", n)));
    }
    stream.data = Bytes::View(data_.substr(pos_, static_cast<std::size_t>(n)));
    pos_ += static_cast<std::size_t>(n);
    // NextToken skips whitespace first, so a line end between the data and endstream is accepted.
    if (NextToken() != "endstream") return std::unexpected(ErrorAt(pos_, "expected 'endstream'"));
    return {};
  }
  if (length && length->AsRef()) {
    // The parser cannot resolve a reference, so the data runs to the end of the input, endstream
    // is not looked for, and the flag tells the caller to cut the data.
    stream.data = Bytes::View(data_.substr(pos_));
    stream_length_pending_ = true;
    return {};
  }
  return std::unexpected(ErrorAt(pos_, "stream has no usable Length"));
}

// Each open bracket or << pushes a Frame. Each finished value, scalar or closed container, reaches
// the bottom of the loop, where it is appended to the parent or returned once the stack is empty.
common::Result<Object> Parser::ParseValue() {
  struct Frame {
    bool is_dict = false;
    // A dictionary frame alternates between waiting for a key (false) and waiting for that key's
    // value (true).
    bool has_key = false;
    std::vector<Object> items;
    std::vector<Dictionary::Entry> entries;
    std::string key;
  };
  std::vector<Frame> stack;
  for (;;) {
    SkipWhitespace();
    Object value;
    bool closed = false;
    Frame* top = stack.empty() ? nullptr : &stack.back();
    if (pos_ >= data_.size()) {
      if (!top) return std::unexpected(ErrorAt(pos_, "expected a non-whitespace char"));
      // At the end of the data a top-level value or an open array is an error, while an open
      // dictionary is closed with what it holds.
      if (!top->is_dict) return std::unexpected(ErrorAt(pos_, "end of array not found"));
      // A dictionary cut off by the end of the data keeps what was read.
      value = Dictionary::FromUnsorted(std::move(top->entries));
      stack.pop_back();
      closed = true;
    }
    if (!closed) {
      const auto c = static_cast<unsigned char>(data_[pos_]);
      const bool next_is_gt = pos_ + 1 < data_.size() && data_[pos_ + 1] == '>';
      // While a key is awaited only >> or a name may follow; anything else, even ], is an error.
      if (top && top->is_dict && !top->has_key) {
        if (c == '>' && next_is_gt) {
          pos_ += 2;
          value = Dictionary::FromUnsorted(std::move(top->entries));
          stack.pop_back();
        } else if (c == '/') {
          auto name = ParseNameBytes();
          if (!name) return std::unexpected(name.error());
          top->key = std::move(*name);
          top->has_key = true;
          continue;
        } else {
          return std::unexpected(ErrorAt(pos_, "unable to cast Name"));
        }
      } else if (top && !top->is_dict && c == ']') {
        ++pos_;
        value = Array{std::move(top->items)};
        stack.pop_back();
      } else if (c == '[' || (c == '<' && pos_ + 1 < data_.size() && data_[pos_ + 1] == '<')) {
        // Counts open containers: with max_depth 2, "[[[" fails at the third bracket.
        if (static_cast<int>(stack.size()) >= limits_.max_depth) {
          return std::unexpected(ErrorAt(pos_, fmt::format("objects nested deeper than {}", limits_.max_depth)));
        }
        pos_ += c == '[' ? 1 : 2;
        stack.emplace_back().is_dict = c != '[';
        continue;
      } else {
        common::Result<Object> scalar;
        switch (c) {
          case '(': scalar = ParseLiteralString(); break;
          case '<': scalar = ParseHexString(); break;
          case '/': {
            auto name = ParseNameBytes();
            if (!name) return std::unexpected(name.error());
            scalar = Object(Name{std::move(*name)});
            break;
          }
          // A leading '.' is allowed here, so ".5" reaches the number parser.
          case '+': case '-': case '.': case '0': case '1': case '2': case '3': case '4':
          case '5': case '6': case '7': case '8': case '9':
            scalar = ParseNumberOrRef();
            break;
          // Only true, false and null are accepted; any other token starting with one of these
          // letters fails in ParseKeyword.
          case 't': case 'f': case 'n':
            scalar = ParseKeyword();
            break;
          default:
            return std::unexpected(ErrorAt(pos_, fmt::format("unexpected case in object data: 0x{:02x}", c)));
        }
        if (!scalar) return scalar;
        value = std::move(*scalar);
      }
    }
    if (stack.empty()) return value;
    Frame& parent = stack.back();
    if (parent.is_dict) {
      // The key is moved out and has_key cleared, so the next token must again be a key or >>.
      parent.entries.emplace_back(std::move(parent.key), std::move(value));
      parent.has_key = false;
    } else {
      parent.items.push_back(std::move(value));
    }
  }
}

// Whole tokens are compared, so "nullx" fails; a token starting with n gets the Null message and
// anything else the boolean message.
common::Result<Object> Parser::ParseKeyword() {
  const std::size_t start = pos_;
  const std::string_view tok = NextToken();
  if (tok == "true") return Object(Boolean{true});
  if (tok == "false") return Object(Boolean{false});
  if (tok == "null") return Object(Null{});
  if (!tok.empty() && tok[0] == 'n') return std::unexpected(ErrorAt(start, "not a Null"));
  return std::unexpected(ErrorAt(start, "not a boolean"));
}

// Literal strings are decoded here (escapes, octal codes, line continuations, CR/CRLF
// read as LF), so that a String always holds the bytes it stands for and the writer can
// escape them once without doubling backslashes.
common::Result<Object> Parser::ParseLiteralString() {
  const std::size_t start = pos_;
  if (pos_ >= data_.size() || data_[pos_] != '(') return std::unexpected(ErrorAt(pos_, "not a literal string"));
  ++pos_;
  std::string out;
  // Counts unescaped parentheses, so a balanced pair inside the string is kept: "(a(b)c)" yields
  // a(b)c.
  std::size_t depth = 1;
  while (pos_ < data_.size()) {
    char c = data_[pos_++];
    if (c == '\\') {
      // A backslash as the last byte ends the loop and reports an unterminated string.
      if (pos_ >= data_.size()) break;
      char e = data_[pos_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        // A backslash before CR, LF or CRLF is a line continuation and adds no bytes.
        case '\r':
          if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
          break;
        case '\n': break;
        default:
          // Up to three octal digits and the result is masked to one byte: \053 gives 43, and \777
          // gives 511 & 0xFF = 255.
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            for (int k = 0; k < 2 && pos_ < data_.size() && data_[pos_] >= '0' && data_[pos_] <= '7'; ++k) {
              v = v * 8 + (data_[pos_++] - '0');
            }
            out += static_cast<char>(v & 0xFF);
          } else {
            out += e;  // \( \) \\ and unknown escapes stand for the byte itself
          }
      }
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // The closing parenthesis at depth zero ends the string and is not added to it.
      if (--depth == 0) return Object(String{std::move(out), false});
    } else if (c == '\r') {
      if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
      c = '\n';
    }
    out += c;
  }
  return std::unexpected(ErrorAt(start, "couldn't find end of string"));
}

// Bytes that are not hex digits, whitespace included, are skipped. An odd final digit is padded
// with zero, so "<123>" yields the bytes 0x12 and 0x30.
common::Result<Object> Parser::ParseHexString() {
  const std::size_t start = pos_;
  if (pos_ >= data_.size() || data_[pos_] != '<') return std::unexpected(ErrorAt(pos_, "not a hexadecimal string"));
  ++pos_;
  std::string out;
  int high = -1;
  while (pos_ < data_.size()) {
    const auto c = static_cast<unsigned char>(data_[pos_++]);
    if (c == '>') {
      if (high >= 0) out += static_cast<char>(high << 4);
      return Object(String{std::move(out), true});
    }
    const int v = HexValue(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>((high << 4) | v);
      high = -1;
    }
  }
  return std::unexpected(ErrorAt(start, "couldn't find end of hexadecimal string"));
}

// Reads up to whitespace or a delimiter and decodes #xx escapes, so "/A#20B" gives "A B"; a "/"
// directly before a delimiter gives an empty name.
common::Result<std::string> Parser::ParseNameBytes() {
  if (pos_ >= data_.size() || data_[pos_] != '/') return std::unexpected(ErrorAt(pos_, "not a name"));
  ++pos_;
  std::string out;
  while (pos_ < data_.size()) {
    const auto c = static_cast<unsigned char>(data_[pos_]);
    if (kWhitespace[c] || IsPdfDelimiter(c)) break;
    if (c == '#') {
      const int hi = pos_ + 1 < data_.size() ? HexValue(data_[pos_ + 1]) : -1;
      const int lo = pos_ + 2 < data_.size() ? HexValue(data_[pos_ + 2]) : -1;
      // Both digits must be present and hex; "#2" at the end of the data or "#zz" fails at the #
      // offset.
      if (hi < 0 || lo < 0) return std::unexpected(ErrorAt(pos_, "invalid #xx escape in name"));
      out += static_cast<char>(hi * 16 + lo);
      pos_ += 3;
      continue;
    }
    out += static_cast<char>(c);
    ++pos_;
  }
  return out;
}

// A '.' anywhere in the token makes it a Real; otherwise it is an integer, possibly the object
// number of an "n g R" reference.
common::Result<Object> Parser::ParseNumberOrRef() {
  const std::size_t start = pos_;
  std::string_view tok = NextToken();
  const std::string_view text = tok;
  // from_chars rejects a leading plus, so it is stripped here, while text keeps the original token
  // for messages and the reference check.
  if (!tok.empty() && tok[0] == '+') tok.remove_prefix(1);
  const char* first = tok.data();
  const char* last = tok.data() + tok.size();
  if (tok.find('.') != std::string_view::npos) {
    double v = 0;
    // Fixed format takes no exponent, so "1.5e3" stops at 'e' and fails the end check.
    auto [end, ec] = std::from_chars(first, last, v, std::chars_format::fixed);
    if (tok.empty() || ec != std::errc() || end != last) {
      return std::unexpected(ErrorAt(start, fmt::format("bad number \"{}\"", text.substr(0, 32))));
    }
    return Object(Real{v});
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(first, last, v);
  if (tok.empty() || ec != std::errc() || end != last) {
    return std::unexpected(ErrorAt(start, fmt::format("bad number \"{}\"", text.substr(0, 32))));
  }
  // "n g R": look ahead for a generation and the R keyword without committing.
  if (v >= 0 && v <= UINT32_MAX && text[0] != '+') {
    const std::size_t after = pos_;
    SkipWhitespace();
    // The generation must start with a digit; otherwise no second token is read.
    if (pos_ < data_.size() && IsDigit(data_[pos_])) {
      const std::string_view gen_tok = NextToken();
      std::uint32_t gen = 0;
      auto [gend, gec] = std::from_chars(gen_tok.data(), gen_tok.data() + gen_tok.size(), gen);
      if (gec == std::errc() && gend == gen_tok.data() + gen_tok.size() && NextToken() == "R") {
        return Object(ObjectReference{static_cast<std::uint32_t>(v), gen});
      }
    }
    // A failed lookahead rewinds to just after the first number, so "[1 2 3]" yields three
    // integers.
    pos_ = after;
  }
  return Object(Integer{v});
}

common::Result<IndirectObject> Parser::ParseIndirectObject() {
  auto num = ParseUnsigned();
  if (!num) return std::unexpected(num.error());
  auto gen = ParseUnsigned();
  if (!gen) return std::unexpected(gen.error());
  // Both numbers are read as 64 bits and then range-checked, so 4294967296 is reported as out of
  // range instead of wrapping.
  if (*num > UINT32_MAX || *gen > UINT32_MAX) {
    return std::unexpected(ErrorAt(pos_, "object number out of range"));
  }
  if (!Match("obj")) return std::unexpected(ErrorAt(pos_, "could not find 'obj'"));
  auto obj = ParseObject();
  if (!obj) return std::unexpected(obj.error());
  // After an indirect Length the position is already at the end of the input, so endobj is left
  // for the caller to check.
  if (!stream_length_pending_ && !Match("endobj")) {
    return std::unexpected(ErrorAt(pos_, "could not find 'endobj'"));
  }
  return IndirectObject(Ref{static_cast<std::uint32_t>(*num), static_cast<std::uint32_t>(*gen)},
                        std::move(*obj));
}

}  // namespace zoVOZ::pdf_parser
