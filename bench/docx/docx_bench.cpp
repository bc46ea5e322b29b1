// Fill + save of one report: ten tags in paragraphs and a filled table whose template row
// has five fields, for 1,000 / 10,000 / 50,000 data rows. Counters: heap peak of one
// report (operator new only; libzip and zlib buffers are not counted) and output size.
//
//   build/docx-rel/bench/docx/docx_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <malloc.h>
#include <zip.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "docx/docx.h"

namespace {

// Measures one fill-and-save of a generated report at three data sizes while the replaced global
// allocation functions keep a running count of live heap bytes and a high-water mark. Each
// allocation adds malloc_usable_size of its block, so the counts include allocator rounding, and
// each delete subtracts the same measure. The benchmark loop resets the mark to the current live
// count before opening the document and reports the largest rise over that base across iterations,
// together with the size of the last saved file.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

// Raises g_peak to the new live total without a lock. A failed compare_exchange_weak reloads peak
// with the current mark, and the loop ends once the swap succeeds or another thread's mark is
// already at least now.
void Track(void* p) {
  if (p == nullptr) return;
  int64_t now = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) + static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t n) {
  // A zero-byte request still gets a distinct non-null block, as operator new requires.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  Track(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
// The arenas' upstream resource allocates with alignment.
void* operator new(std::size_t n, std::align_val_t a) {
  // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: n 40 with
  // alignment 16 gives (40 + 15) & ~15 = 48.
  void* p = std::aligned_alloc(static_cast<std::size_t>(a), (n + static_cast<std::size_t>(a) - 1) & ~(static_cast<std::size_t>(a) - 1));
  if (p == nullptr) throw std::bad_alloc();
  Track(p);
  return p;
}
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }

namespace {

std::string Zip(const std::vector<std::pair<std::string, std::string>>& members) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &err);
  // An extra reference keeps the buffer source alive after zip_close releases the archive, so the
  // written archive can be read back from it.
  zip_source_keep(sink);
  zip_t* za = zip_open_from_source(sink, ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : members) {
    // With freep 0 libzip does not free the member bytes, and they must stay alive until zip_close
    // writes the archive.
    zip_file_add(za, name.c_str(), zip_source_buffer(za, data.data(), data.size(), 0), 0);
  }
  zip_close(za);
  zip_source_open(sink);
  std::string out;
  char buf[65536];
  for (zip_int64_t n; (n = zip_source_read(sink, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  zip_source_close(sink);
  zip_source_free(sink);
  return out;
}

std::string Cell(const std::string& text) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"1800\" w:type=\"dxa\"/></w:tcPr><w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr>"
         "<w:r><w:rPr><w:sz w:val=\"20\"/></w:rPr><w:t>" + text + "</w:t></w:r></w:p></w:tc>";
}

std::string Template() {
  std::string body;
  for (int i = 0; i < 10; ++i) {
    body += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Field " + std::to_string(i) + ": [tag" +
            std::to_string(i) + "]</w:t></w:r></w:p>";
  }
  body += "<w:tbl><w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/></w:tblPr><w:tblGrid/>";
  body += "<w:tr>" + Cell("A") + Cell("B") + Cell("C") + Cell("D") + Cell("E") + "</w:tr>";
  body += "<w:tr>" + Cell("[rows]") + "</w:tr>";
  body += "<w:tr>" + Cell("[a]") + Cell("[b]") + Cell("[c]") + Cell("[d]") + Cell("[e]") + "</w:tr>";
  body += "</w:tbl>";
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
      body + "<w:sectPr/></w:body></w:document>";
  return Zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", doc}, {"word/styles.xml", std::string(20000, ' ')}});
}

nlohmann::json Data(int rows) {
  nlohmann::json data;
  for (int i = 0; i < 10; ++i) data["tag" + std::to_string(i)] = "value number " + std::to_string(i);
  nlohmann::json list = nlohmann::json::array();
  // Row r = 4 gives a "row 4", b "city 1" and c "28"; rows 0 to 2 all share "city 0", and e is
  // JSON null in every row.
  for (int r = 0; r < rows; ++r) {
    // Every third row repeats the city so that automatic merging has work to do.
    list.push_back({{"a", "row " + std::to_string(r)},
                    {"b", "city " + std::to_string(r / 3)},
                    {"c", std::to_string(r * 7)},
                    {"d", "some longer descriptive text for the row"},
                    {"e", nullptr}});
  }
  // data["rows"] is an object whose own "rows" member holds the list, not the list itself.
  data["rows"] = {{"rows", list}};
  return data;
}

void BM_FillAndSave(benchmark::State& state) {
  const std::string tmpl = Template();
  const nlohmann::json data = Data(static_cast<int>(state.range(0)));
  int64_t peak = 0;
  size_t out_size = 0;
  for (auto _ : state) {
    // Resetting the mark to the live count makes the peak below cover only this iteration, not the
    // template or data built before the loop.
    g_peak.store(g_live.load());
    const int64_t base = g_live.load();
    auto doc = docx::OpenDocumentFromMemory(tmpl);
    if (!doc) state.SkipWithError(doc.error().message.c_str());
    (*doc)->Params = &data;
    (*doc)->enableCellsAutoMerge = true;
    auto st = (*doc)->ReplaceInHeadersAndFooters();
    if (st) st = (*doc)->ReplaceInMainDoc();
    std::string out;
    if (st) st = (*doc)->Save(out);
    if (!st) state.SkipWithError(st.error().message.c_str());
    out_size = out.size();
    benchmark::DoNotOptimize(out.data());
    // Only the worst iteration is kept: rises of 2, 5 and 3 MiB over three iterations report 5
    // MiB.
    peak = std::max(peak, g_peak.load() - base);
  }
  // Bytes divided by 1 << 20 = 1,048,576, so the value is in mebibytes.
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["docx_KB"] = static_cast<double>(out_size) / 1024;
}

BENCHMARK(BM_FillAndSave)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
