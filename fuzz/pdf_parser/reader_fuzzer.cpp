// Feeds arbitrary bytes to the reader, the object fetcher, the stream decoder, the merge
// and the template-page loader, with tight limits so each input runs quickly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zoVOZ/pdf_parser/decode.h"
#include "zoVOZ/pdf_parser/file.h"
#include "zoVOZ/pdf_parser/merge.h"
#include "zoVOZ/pdf_parser/reader.h"

using namespace zoVOZ::pdf_parser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view pdf(reinterpret_cast<const char*>(data), size);
  Limits limits;
  limits.max_stream_bytes = 1 << 20;
  limits.max_file_decoded_bytes = 4 << 20;
  limits.max_objects = 100'000;
  if (auto f = File::Read(pdf, limits)) {
    const auto n = std::min<std::size_t>(f->cross_references().size(), 2000);
    for (std::size_t i = 0; i < n; ++i) {
      auto o = f->Get(Ref{static_cast<std::uint32_t>(i), 0});
      if (o && o->AsStream()) (void)Decode(*o->AsStream(), limits);
      if (o) (void)ToPdf(*o);
    }
  }
  std::vector<std::string_view> inputs = {pdf};
  if (auto merged = MergeDocuments(inputs, limits)) {
    // What the merge writes must read back.
    std::vector<std::string_view> again = {*merged};
    if (!MergeDocuments(again, limits)) __builtin_trap();
  }
  if (auto reader = PdfReader::New(pdf, "f", limits)) {
    RefsMap refs;
    int key = 1;
    for (int p = 1; p <= std::min(reader->GetNumPages(), 20); ++p) {
      auto page = reader->LoadPage(p, key, refs);
      if (page) key = page->next_key;
    }
  }
  return 0;
}

// g++ traces floating-point comparisons too; libFuzzer has no hooks for them.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
