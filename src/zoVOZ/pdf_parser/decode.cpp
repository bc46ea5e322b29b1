/*
 * Turns a PDF stream's raw bytes into decoded data. Decode reads the stream's Filter entry, which
 * is one name or an array of names, and pairs each filter with a DecodeParms dictionary by
 * position. It then runs the filters in order through RunFilter, each fed the output of the one
 * before. After each filter, PostDecodePredict undoes that filter's predictor. FlateDecode
 * inflates into a buffer that doubles up to max_bytes, and Ascii85Decode turns each five base-85
 * digits into four bytes. Any failure is returned with the failing filter's name in front.
 */
#include "zoVOZ/pdf_parser/decode.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace zoVOZ::pdf_parser {

namespace {

// Gives `fallback` when the key is missing or holds something other than an integer, such as a
// real or a name.
std::int64_t IntParam(const Dictionary& params, std::string_view key, std::int64_t fallback) {
  const Object* o = params.Find(key);
  return o && o->AsInt() ? *o->AsInt() : fallback;
}

// Only these two filter names have decoders; any other name fails with "No decoder for" and the
// name.
common::Result<std::string> RunFilter(std::string_view name, std::string_view data,
                                      std::size_t max_bytes) {
  if (name == "FlateDecode") return FlateDecode(data, max_bytes);
  if (name == "ASCII85Decode") return Ascii85Decode(data, max_bytes);
  return common::Fail("No decoder for " + std::string(name));
}

}  // namespace

common::Result<std::string> FlateDecode(std::string_view data, std::size_t max_bytes) {
  // The zlib header is skipped and the checksum ignored: files in the wild carry wrong
  // Adler-32 sums that every viewer accepts.
  if (data.size() < 2) return common::Fail("damaged stream: shorter than the zlib header");
  // Negative window bits tell zlib to expect raw deflate data with no header or trailer, so the
  // two header bytes must be removed by hand. The trailing Adler-32 sum is then never read.
  data.remove_prefix(2);
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return common::Fail("inflate initialisation failed");
  // Runs inflateEnd on every return path, including the error returns inside the loop.
  struct Ender {
    z_stream* zs;
    ~Ender() { inflateEnd(zs); }
  } ender{&zs};
  std::string out;
  // The first size is four times the input with a floor of 1024, capped at max_bytes. For example,
  // 100 input bytes under a 1 MiB limit start at 1024, and 10000 bytes start at 40000. With
  // max_bytes 0 the first pass of the loop fails before inflating anything.
  out.resize(std::min<std::size_t>(max_bytes, std::max<std::size_t>(data.size() * 4, 1024)));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  std::size_t in_left = data.size();
  std::size_t produced = 0;
  for (;;) {
    // The buffer is full: fail if it is already at the limit, otherwise double it, but never past
    // max_bytes.
    if (produced == out.size()) {
      if (out.size() >= max_bytes) {
        return common::Failf("decoded stream exceeds the limit of {} bytes", max_bytes);
      }
      out.resize(std::min(max_bytes, out.size() * 2));
    }
    // zlib's avail fields are uInt, so each call offers at most 2^30 input and output bytes.
    // in_left and produced carry the totals across calls.
    const uInt in_chunk = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
    const uInt out_chunk = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1u << 30));
    zs.avail_in = in_chunk;
    // next_out is recomputed on every pass because the resize above may have moved the buffer.
    // next_in is set only once, since zlib advances it itself.
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = out_chunk;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    // What zlib consumed and wrote is the amount offered minus what it left in avail_in and
    // avail_out.
    in_left -= in_chunk - zs.avail_in;
    produced += out_chunk - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR while output space remains means inflate could make no progress, because the
    // input ran out. With the output full, the loop instead grows the buffer and calls again.
    if (rc == Z_BUF_ERROR && zs.avail_out != 0) return common::Fail("unexpected EOF");
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return common::Fail(zs.msg ? std::string(zs.msg) : fmt::format("inflate error {}", rc));
    }
    // All input is used up but the end marker was not reached even with room to spare, so the
    // stream is cut short.
    if (in_left == 0 && zs.avail_out != 0) return common::Fail("unexpected EOF");
  }
  out.resize(produced);
  return out;
}

common::Result<std::string> Ascii85Decode(std::string_view data, std::size_t max_bytes) {
  // Everything from the "~>" end marker on is ignored. Without the marker, the whole input is
  // decoded.
  if (auto end = data.find("~>"); end != std::string_view::npos) data = data.substr(0, end);
  std::string out;
  // Five digits give four bytes, and 4 more covers a final partial group; the total is capped at
  // the limit.
  out.reserve(std::min(max_bytes, data.size() / 5 * 4 + 4));
  std::uint32_t group[5];
  int n = 0;
  // Builds the group's value in base 85, with missing digits padded as 84. "!!!!!" gives 0 and
  // four zero bytes. "uuuuu" gives 85^5-1 = 4437053124, which is above UINT32_MAX and is rejected.
  auto flush = [&](int count) -> common::Status {
    // A partial group of k digits is padded with 'u' and yields k - 1 bytes.
    std::uint64_t v = 0;
    for (int i = 0; i < 5; ++i) v = v * 85 + (i < count ? group[i] : 84);
    if (v > UINT32_MAX) return common::Fail("illegal ascii85 data: group out of range");
    const int bytes = count == 5 ? 4 : count - 1;
    if (out.size() + bytes > max_bytes) {
      return common::Failf("decoded stream exceeds the limit of {} bytes", max_bytes);
    }
    // Bytes come out most significant first (shifts 24, 16, 8, 0), so a partial group keeps only
    // its high-order bytes.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return {};
  };
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    // Whitespace and NUL are skipped anywhere, even in the middle of a group.
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0) continue;
    // 'z' stands for four zero bytes only at a group boundary. Inside a group it fails the range
    // check below, since 'z' is past 'u'.
    if (c == 'z' && n == 0) {
      if (out.size() + 4 > max_bytes) {
        return common::Failf("decoded stream exceeds the limit of {} bytes", max_bytes);
      }
      out.append(4, '\0');
      continue;
    }
    if (c < '!' || c > 'u') return common::Failf("illegal ascii85 data at input byte {}", i);
    group[n++] = c - '!';
    if (n == 5) {
      if (auto st = flush(5); !st) return std::unexpected(st.error());
      n = 0;
    }
  }
  // One leftover digit would yield count - 1 = 0 bytes, so it is rejected instead of being
  // dropped.
  if (n == 1) return common::Fail("illegal ascii85 data: lone final digit");
  if (n > 1) {
    if (auto st = flush(n); !st) return std::unexpected(st.error());
  }
  return out;
}

// The PNG Paeth predictor. It picks the neighbour closest to a + b - c, preferring a, then b, on
// ties. For a=10, b=20, c=15: pa=5, pb=5, pc=0, so c (15) is returned.
std::uint8_t Paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int pa = std::abs(int{b} - int{c});
  const int pb = std::abs(int{a} - int{c});
  const int pc = std::abs(int{a} + int{b} - 2 * int{c});
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// With no params, or a Predictor of 1 or less (1 is the default), the data is returned unchanged.
common::Result<std::string> PostDecodePredict(std::string data, const Dictionary& params) {
  if (params.empty()) return data;
  const std::int64_t predictor = IntParam(params, "Predictor", 1);
  const std::int64_t columns = IntParam(params, "Columns", 1);
  if (predictor <= 1) return data;
  // TIFF predictor: within each row of `columns` bytes, each byte after the first adds the byte
  // before it, modulo 256. A row 5,1,2 becomes 5,6,8.
  if (predictor == 2) {
    if (columns < 1) return std::string();
    if (data.empty()) return common::Fail("range check error");
    const auto cols = static_cast<std::uint64_t>(columns);
    if (data.size() % cols != 0) return common::Failf("invalid row length ({}/{})", data.size(), columns);
    for (std::size_t row = 0; row < data.size(); row += cols) {
      for (std::size_t i = row + 1; i < row + cols; ++i) data[i] = static_cast<char>(data[i] + data[i - 1]);
    }
    return data;
  }
  // PNG predictors: each row starts with a filter-type byte, so a row is columns + 1 bytes. That
  // byte, not the Predictor value, chooses the filter for each row.
  if (predictor >= 10 && predictor <= 15) {
    if (columns < 1 || columns > (std::int64_t{1} << 32)) return common::Failf("invalid Columns ({})", columns);
    const auto cols = static_cast<std::size_t>(columns);
    const std::size_t row_len = cols + 1;
    if (data.size() % row_len != 0) return common::Failf("invalid row length ({}/{})", data.size(), row_len);
    if (data.empty()) return common::Fail("range check error");
    // Decoded in place: each output row overwrites bytes already consumed, and the
    // previous decoded row is the one just written.
    auto* d = reinterpret_cast<std::uint8_t*>(data.data());
    std::size_t out = 0;
    const std::uint8_t* prev = nullptr;
    // Example with Columns 2 and data 2,1,1,2,3,4. Row one has filter 2 and no previous row, so it
    // gives 1,1. Row two has filter 2 and adds the row above, giving 4,5. The data is then cut
    // down to 1,1,4,5.
    for (std::size_t row = 0; row < data.size(); row += row_len) {
      const std::uint8_t filter = d[row];
      // Row r writes from r*cols and reads from r*(cols+1)+1, so every write lands behind the
      // bytes still to be read. The previous output row, which prev points to, is never
      // overwritten.
      std::uint8_t* dst = d + out;
      const std::uint8_t* src = d + row + 1;
      for (std::size_t i = 0; i < cols; ++i) {
        const std::uint8_t x = src[i];
        const std::uint8_t a = i ? dst[i - 1] : 0;
        // The first row has no row above it, so b and c are 0, and a is 0 in column 0.
        const std::uint8_t b = prev ? prev[i] : 0;
        const std::uint8_t c = (prev && i) ? prev[i - 1] : 0;
        switch (filter) {
          case 0: dst[i] = x; break;
          case 1: dst[i] = static_cast<std::uint8_t>(x + a); break;
          case 2: dst[i] = static_cast<std::uint8_t>(x + b); break;
          // The sum is taken as int so a + b does not wrap before it is halved.
          case 3: dst[i] = static_cast<std::uint8_t>(x + ((int{a} + int{b}) / 2)); break;
          case 4: dst[i] = static_cast<std::uint8_t>(x + Paeth(a, b, c)); break;
          default: return common::Failf("invalid filter byte ({})", filter);
        }
      }
      prev = dst;
      out += cols;
    }
    data.resize(out);
    return data;
  }
  // Predictors 3 to 9 and those above 15 end up here.
  return common::Failf("unsupported predictor ({})", predictor);
}

common::Result<std::string> Decode(const Stream& stream, const Limits& limits) {
  const Object* filter = stream.dict.Find("Filter");
  // A stream with no Filter, or a null Filter, is copied as it is after the size check.
  if (!filter || filter->IsNull()) {
    if (stream.data.size() > limits.max_stream_bytes) {
      return common::Failf("stream exceeds the limit of {} bytes", limits.max_stream_bytes);
    }
    return std::string(stream.data.view());
  }
  std::vector<const std::string*> names;
  // Filter must be a name or an array of names. Any other type, or an array item that is not a
  // name, fails.
  if (const auto* n = filter->AsName()) {
    names.push_back(n);
  } else if (const auto* a = filter->AsArray()) {
    for (const Object& item : a->items) {
      const auto* in = item.AsName();
      if (!in) return common::Failf("unhandled type: {}", item.TypeName());
      names.push_back(in);
    }
  } else {
    return common::Failf("unhandled type: {}", filter->TypeName());
  }
  // A static empty dictionary stands in for filters with no parameters, so the pointers in params
  // stay valid.
  static const Dictionary kNoParams;
  std::vector<const Dictionary*> params(names.size(), &kNoParams);
  if (const Object* p = stream.dict.Find("DecodeParms"); p && !p->IsNull()) {
    if (const auto* d = p->AsDict()) {
      // A single DecodeParms dictionary applies only to the first filter.
      if (!params.empty()) params[0] = d;
    } else if (const auto* a = p->AsArray()) {
      // Array items pair with filters by index. Extra items are ignored, null items keep the empty
      // parameters, and filters past the end of a short array get none.
      for (std::size_t i = 0; i < a->items.size() && i < params.size(); ++i) {
        if (const auto* d = a->items[i].AsDict()) {
          params[i] = d;
        } else if (!a->items[i].IsNull()) {
          return common::Failf("unhandled type: {}", a->items[i].TypeName());
        }
      }
    } else {
      return common::Failf("unhandled type: {}", p->TypeName());
    }
  }
  std::string data;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The first filter reads the stream's own bytes and each later one reads the previous output.
    // Every filter is held to the same max_stream_bytes.
    auto decoded = RunFilter(*names[i], i == 0 ? stream.data.view() : std::string_view(data),
                             limits.max_stream_bytes);
    // The predictor runs only if the filter succeeded. Either kind of failure gets the filter name
    // in front of it.
    if (decoded) decoded = PostDecodePredict(std::move(*decoded), *params[i]);
    if (!decoded) return common::Fail(*names[i] + ": " + decoded.error().message);
    data = std::move(*decoded);
  }
  return data;
}

}  // namespace zoVOZ::pdf_parser
