#pragma once
// Stream decoding: FlateDecode and ASCII85Decode, each followed by the TIFF (2) or PNG
// (10-15) predictor of its DecodeParms.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "zoVOZ/pdf_parser/limits.h"
#include "zoVOZ/pdf_parser/object.h"

namespace zoVOZ::pdf_parser {

// The decoded data of `stream`; never longer than limits.max_stream_bytes.
common::Result<std::string> Decode(const Stream& stream, const Limits& limits = {});

// The single filters, exposed for tests and for callers that hold bare data.
common::Result<std::string> FlateDecode(std::string_view data, std::size_t max_bytes);
common::Result<std::string> Ascii85Decode(std::string_view data, std::size_t max_bytes);
// Undoes the predictor named by `params` (Predictor, Columns); one byte per sample.
common::Result<std::string> PostDecodePredict(std::string data, const Dictionary& params);

std::uint8_t Paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c);

}  // namespace zoVOZ::pdf_parser
