#pragma once
// Small PDFs written by the tests themselves, variants of them made with qpdf, and checks
// of merged output with qpdf, pdfinfo and pdftotext.

#include <string>
#include <string_view>
#include <vector>

namespace pdf_parser_test {

struct PageSpec {
  std::string text;
};

struct PdfOptions {
  // Resources and MediaBox sit on the page-tree root and are inherited by the pages.
  bool inherit_resources = false;
  // Page contents as an array of two streams (the text split in two).
  bool split_contents = false;
  // Content streams deflated.
  bool compress = false;
};

// A classic-table PDF whose objects 1..n have the given bodies; `trailer_extra` is added to
// the trailer dictionary after Size and Root (1 0 R), with "{XREF}" replaced by the
// table's offset.
std::string BuildPdf(const std::vector<std::string>& bodies, const std::string& trailer_extra = "");

// A PDF with a cross-reference stream (no filter, W [1 4 2]) listing objects 1..n at their
// offsets, plus `compressed` entries (object number, object-stream number, index).
struct CompressedEntry {
  unsigned num, stream, index;
};
std::string BuildXrefStreamPdf(const std::vector<std::string>& bodies,
                               const std::vector<CompressedEntry>& compressed = {});

// A classic-table PDF with one page per entry, each showing its text in Helvetica.
std::string MakePdf(const std::vector<std::string>& page_texts, const PdfOptions& options = {});

// A fresh directory under the system temp dir, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(std::string_view name) const;

 private:
  std::string dir_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);
// Runs a shell command; returns its exit status and captured stdout+stderr.
int Run(const std::string& command, std::string* output = nullptr);

// Runs qpdf with `args` on `in` (written to the dir) and returns the output file's bytes.
std::string Qpdf(const TempDir& dir, std::string_view in, const std::string& args);

struct PdfCheck {
  bool qpdf_ok = false;
  std::string qpdf_output;
  int pages = -1;
  std::string text;
};
PdfCheck CheckPdf(const TempDir& dir, std::string_view pdf);

}  // namespace pdf_parser_test
