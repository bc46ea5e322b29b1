/*
 * Tests the stream decoding layer. Decode reads a stream's Filter entry, either one Name or an
 * Array of Names applied in order, plus any DecodeParms. Ascii85Decode, PostDecodePredict and
 * Paeth are also called directly. Helpers build real zlib data and streams so that each case runs
 * through the same path a parsed file would. Failures are matched by substring, so an error
 * message can gain context without breaking a case.
 */
#include "zoVOZ/pdf_parser/decode.h"

#include <zlib.h>

#include <gtest/gtest.h>

namespace zoVOZ::pdf_parser {
namespace {

// Compresses at level 9 into a buffer sized by compressBound, then shrinks it to the length that
// compress2 wrote back through len.
std::string Zlib(std::string_view in) {
  uLongf len = compressBound(in.size());
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()), in.size(), 9);
  out.resize(len);
  return out;
}

// Only Predictor and Columns are set, so every predictor case here depends on these two keys
// alone.
Dictionary Params(std::int64_t predictor, std::int64_t columns) {
  Dictionary d;
  d.Set("Predictor", Integer{predictor});
  d.Set("Columns", Integer{columns});
  return d;
}

// Filter is always set, but DecodeParms is set only when parms is not Null, so the default
// argument gives a stream with no parameters at all.
Stream MakeStream(std::string data, Object filter, Object parms = Null{}) {
  Stream s;
  s.data = Bytes::Own(std::move(data));
  s.dict.Set("Filter", std::move(filter));
  if (!parms.IsNull()) s.dict.Set("DecodeParms", std::move(parms));
  return s;
}

TEST(PdfDecode, Filters) {
  // A stream with no Filter entry comes back byte for byte.
  Stream plain;
  plain.data = Bytes::View("raw bytes");
  EXPECT_EQ(Decode(plain).value(), "raw bytes");

  EXPECT_EQ(Decode(MakeStream(Zlib("hello hello"), Name{"FlateDecode"})).value(), "hello hello");
  // "Man " is "9jqo^"; z is four zero bytes; a final partial group yields count - 1 bytes.
  EXPECT_EQ(Ascii85Decode("9jqo^z9jqo~>ignored", 100).value(), std::string("Man \0\0\0\0Man", 11));
  // Whitespace inside a group is skipped. This input also has no "~>" terminator and still
  // decodes.
  EXPECT_EQ(Ascii85Decode(" 9jq\no^ ", 100).value(), "Man ");

  // ASCII85 first, then inflate.
  const std::string deflated = Zlib("chained");
  // Encodes by hand. Each run of up to 4 bytes becomes a big-endian 32-bit value, zero-padded, and
  // is written as five base-85 digits starting from '!'. Only n + 1 digits are kept, so a final
  // run of 2 bytes gives 3 digits. This matches the decoder's rule that k digits give k - 1 bytes.
  // The 'z' shortcut is never emitted, so zero groups appear as five '!' digits.
  std::string a85;
  for (std::size_t i = 0; i < deflated.size(); i += 4) {
    std::uint32_t v = 0;
    const std::size_t n = std::min<std::size_t>(4, deflated.size() - i);
    for (std::size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(deflated[i + k]) : 0);
    char digits[5];
    for (int k = 4; k >= 0; --k) digits[k] = static_cast<char>('!' + v % 85), v /= 85;
    a85.append(digits, n + 1);
  }
  a85 += "~>";
  // Array filters run left to right: the ASCII85 layer is removed first, then the result is
  // inflated.
  EXPECT_EQ(Decode(MakeStream(a85, Array{{Name{"ASCII85Decode"}, Name{"FlateDecode"}}})).value(), "chained");
}

TEST(PdfDecode, FilterFailures) {
  // An Integer filter is neither Name nor Array. "x" is not zlib data. Six bytes of a zlib stream
  // end before its data does. '{' lies outside the ASCII85 digit range. With predictor 12 and 4
  // columns, each row is 5 bytes (a filter byte plus 4 data bytes), so 6 inflated bytes give
  // "(6/5)". Filter byte 5 lies beyond the PNG types 0 to 4.
  const std::pair<Stream, std::string_view> kCases[] = {
      {MakeStream("x", Name{"LZWDecode"}), "No decoder for LZWDecode"},
      {MakeStream("x", Integer{1}), "unhandled type: Integer"},
      {MakeStream("x", Name{"FlateDecode"}), "FlateDecode: damaged stream"},
      {MakeStream(Zlib("some text").substr(0, 6), Name{"FlateDecode"}), "FlateDecode: unexpected EOF"},
      {MakeStream("xx\xff\xff\xff", Name{"FlateDecode"}), "FlateDecode: "},
      {MakeStream("ab{", Name{"ASCII85Decode"}), "ASCII85Decode: illegal ascii85 data"},
      {MakeStream("s8W-\"", Name{"ASCII85Decode"}), "ASCII85Decode: illegal ascii85 data: group out of range"},
      {MakeStream(Zlib("abcdef"), Name{"FlateDecode"}, Params(12, 4)), "FlateDecode: invalid row length (6/5)"},
      {MakeStream(Zlib("\x05" "abcd"), Name{"FlateDecode"}, Params(12, 4)), "invalid filter byte (5)"},
      {MakeStream(Zlib("abc"), Name{"FlateDecode"}, Params(7, 4)), "unsupported predictor (7)"},
  };
  // Each expected text only needs to appear somewhere in the error, because the decoder may add
  // the filter name or other context around it.
  for (const auto& [stream, want] : kCases) {
    auto r = Decode(stream);
    ASSERT_FALSE(r) << want;
    EXPECT_NE(r.error().message.find(want), std::string::npos) << want << " / " << r.error().message;
  }
}

// Ten MiB of zeros compresses to very little, so the limit must apply to inflated output, not to
// input size. The second call succeeds with the limit set to exactly 10 << 20, the output size, so
// output equal to the limit is allowed.
TEST(PdfDecode, DecompressionIsCapped) {
  const std::string bomb = Zlib(std::string(10 << 20, '\0'));
  Limits limits;
  limits.max_stream_bytes = 1 << 20;
  auto r = Decode(MakeStream(bomb, Name{"FlateDecode"}), limits);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("exceeds the limit of 1048576 bytes"), std::string::npos) << r.error().message;
  limits.max_stream_bytes = 10 << 20;
  EXPECT_EQ(Decode(MakeStream(bomb, Name{"FlateDecode"}), limits).value().size(), std::size_t{10} << 20);
}

TEST(PdfDecode, Predictors) {
  struct Case {
    std::int64_t predictor, columns;
    std::string in, want;
  };
  // Predictor 2 adds each byte to its left neighbour modulo 256 within rows of Columns bytes. The
  // second row 05 01 ff becomes 05 06 05, because 06 + ff wraps to 05. For PNG predictors (10 and
  // up), each row's leading byte picks the filter whatever the predictor number is; predictor 10
  // here uses Sub. In the Average row, the first byte has no left neighbour, so it is 0 + floor(ff
  // / 2) = 7f.
  const Case kCases[] = {
      {1, 4, "abc", "abc"},
      {2, 3, std::string("\x01\x01\x01\x05\x01\xff", 6), std::string("\x01\x02\x03\x05\x06\x05", 6)},
      {2, 0, "abc", ""},
      // Row 1 None, row 2 Up (adds the row above).
      {12, 2, std::string("\x00\x01\x02\x02\x01\x01", 6), std::string("\x01\x02\x02\x03", 4)},
      // Sub adds the left neighbour.
      {10, 3, std::string("\x01\x01\x01\x01", 4), std::string("\x01\x02\x03", 3)},
      // Average: floor((a + b) / 2) with the sum taken without overflow: (0x7f + 0xff) / 2 = 0xbf.
      {15, 2, std::string("\x00\xff\xff\x03\x00\x00", 6), std::string("\xff\xff\x7f\xbf", 4)},
      // Paeth with no row above reduces to Sub.
      {14, 3, std::string("\x04\x05\x01\x01", 4), std::string("\x05\x06\x07", 3)},
  };
  for (const Case& c : kCases) {
    auto r = PostDecodePredict(c.in, Params(c.predictor, c.columns));
    ASSERT_TRUE(r) << c.predictor << ": " << r.error().message;
    EXPECT_EQ(*r, c.want) << c.predictor;
  }
  // Empty input fails for both predictor kinds, although "abc" with 0 columns above gives an empty
  // result. Five bytes do not divide into 4-byte TIFF rows.
  EXPECT_EQ(PostDecodePredict("", Params(12, 4)).error().message, "range check error");
  EXPECT_EQ(PostDecodePredict("", Params(2, 4)).error().message, "range check error");
  EXPECT_EQ(PostDecodePredict("abcde", Params(2, 4)).error().message, "invalid row length (5/4)");
}

// Paeth computes p = a + b - c and returns whichever of a, b, c is nearest to p, preferring a on a
// tie, then b. For 10,20,10: p = 20, giving b. For 0,0,255: p = -255 and a, b are both 255 away,
// so a wins. For 100,200,150: p = 150 equals c.
TEST(PdfDecode, PaethTieBreak) {
  const std::tuple<int, int, int, int> kCases[] = {
      {10, 20, 10, 20}, {20, 10, 10, 20}, {5, 5, 5, 5}, {0, 0, 255, 0}, {100, 200, 150, 150},
  };
  for (auto [a, b, c, want] : kCases) {
    EXPECT_EQ(Paeth(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c)), want)
        << a << " " << b << " " << c;
  }
}

}  // namespace
}  // namespace zoVOZ::pdf_parser
