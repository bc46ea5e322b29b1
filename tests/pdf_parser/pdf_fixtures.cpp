/*
 * Builds small PDF files as strings for the tests and runs the qpdf, pdfinfo and pdftotext tools
 * on them. MakePdf lays out numbered object bodies for a page tree and passes them to BuildPdf,
 * which numbers them from 1, records each byte offset and writes a classic cross-reference table
 * and trailer. BuildXrefStreamPdf writes the same bodies but indexes them with an unfiltered
 * binary cross-reference stream. TempDir gives the tool wrappers a private directory, and they
 * pass bytes to the tools through files in it.
 */
#include "pdf_parser/pdf_fixtures.h"

#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

namespace pdf_parser_test {

namespace {

std::string Deflate(std::string_view in) {
  // compressBound gives the worst-case output size, so the buffer is sized first and then shrunk
  // to the length compress2 reports, here at level 9.
  uLongf len = compressBound(in.size());
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()), in.size(), 9);
  out.resize(len);
  return out;
}

std::string StreamObject(std::string_view content, bool compress) {
  const std::string data = compress ? Deflate(content) : std::string(content);
  // Length is the size of the bytes actually stored, so after deflating it counts compressed
  // bytes, not the text length.
  return fmt::format("<</Length {}{}>>\nstream\n{}\nendstream", data.size(),
                     compress ? " /Filter /FlateDecode" : "", data);
}

}  // namespace

std::string MakePdf(const std::vector<std::string>& page_texts, const PdfOptions& options) {
  // 1 catalog, 2 pages, 3 font, then per page: page, content (and a second content).
  std::vector<std::string> objects;
  // Each page takes one page object plus one or two content streams. Without splitting, page 0 is
  // object 4 with content 5 and page 1 is object 6 with content 7; with splitting, page 1 starts
  // at object 7.
  const int per_page = options.split_contents ? 3 : 2;
  const std::string resources = "<</Font <</F1 3 0 R>>>>";
  std::string kids;
  for (std::size_t i = 0; i < page_texts.size(); ++i) {
    // The Kids list is built first because the Pages object, number 2, must name page objects that
    // are only pushed later.
    kids += fmt::format("{} 0 R ", 4 + i * per_page);
  }
  objects.push_back("<</Type /Catalog /Pages 2 0 R>>");
  objects.push_back(fmt::format("<</Type /Pages /Kids [{}] /Count {}{}>>", kids, page_texts.size(),
                                options.inherit_resources ? " /MediaBox [0 0 300 200] /Resources " + resources : ""));
  objects.push_back("<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
  for (std::size_t i = 0; i < page_texts.size(); ++i) {
    const std::size_t page_num = 4 + i * per_page;
    const std::string contents = options.split_contents
                                     ? fmt::format("[{} 0 R {} 0 R]", page_num + 1, page_num + 2)
                                     : fmt::format("{} 0 R", page_num + 1);
    objects.push_back(fmt::format("<</Type /Page /Parent 2 0 R{} /Contents {}>>",
                                  options.inherit_resources ? "" : " /MediaBox [0 0 300 200] /Resources " + resources,
                                  contents));
    if (options.split_contents) {
      // The two streams together hold the same operators as the single stream below, split between
      // the positioning and the text-showing part.
      objects.push_back(StreamObject("BT /F1 12 Tf 20 100 Td", options.compress));
      objects.push_back(StreamObject(fmt::format("({}) Tj ET", page_texts[i]), options.compress));
    } else {
      objects.push_back(StreamObject(fmt::format("BT /F1 12 Tf 20 100 Td ({}) Tj ET", page_texts[i]), options.compress));
    }
  }
  return BuildPdf(objects);
}

std::string BuildPdf(const std::vector<std::string>& bodies, const std::string& trailer_extra) {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // The offset is taken before the "N 0 obj" header, which is where a table entry must point.
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, bodies[i]);
  }
  const std::size_t xref = out.size();
  // Entry 0 is the free-list head with generation 65535; each entry is exactly 20 bytes, hence the
  // CR LF ending.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f\r\n", bodies.size() + 1);
  for (std::size_t off : offsets) out += fmt::format("{:010d} 00000 n\r\n", off);
  std::string extra = trailer_extra;
  // Only the first "{XREF}" is replaced; 6 is its length. For example, trailer_extra " /Prev
  // {XREF}" points Prev back at this same table.
  if (auto pos = extra.find("{XREF}"); pos != std::string::npos) extra.replace(pos, 6, std::to_string(xref));
  out += fmt::format("trailer\n<</Size {} /Root 1 0 R{}>>\nstartxref\n{}\n%%EOF\n", bodies.size() + 1, extra, xref);
  return out;
}

std::string BuildXrefStreamPdf(const std::vector<std::string>& bodies, const std::vector<CompressedEntry>& compressed) {
  std::string out = "%PDF-1.5\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, bodies[i]);
  }
  // Rows cover object 0, bodies 1..n and the stream itself as n+1, and grow to reach the largest
  // compressed object number.
  unsigned size = static_cast<unsigned>(bodies.size()) + 2;  // plus the xref stream itself
  for (const auto& c : compressed) size = std::max(size, c.num + 1);
  std::vector<std::string> rows(size, std::string(7, '\0'));
  // Each row matches W [1 4 2]: one type byte, four big-endian bytes for field 2 and two for field
  // 3; an offset of 258 becomes 00 00 01 02.
  auto row = [](unsigned type, std::uint64_t f2, unsigned f3) {
    std::string r(7, '\0');
    r[0] = static_cast<char>(type);
    for (int k = 0; k < 4; ++k) r[1 + k] = static_cast<char>((f2 >> (24 - 8 * k)) & 0xFF);
    r[5] = static_cast<char>(f3 >> 8);
    r[6] = static_cast<char>(f3 & 0xFF);
    return r;
  };
  for (std::size_t i = 0; i < offsets.size(); ++i) rows[i + 1] = row(1, offsets[i], 0);
  // Compressed entries run after the type-1 rows, so one with the same number as a body replaces
  // that body's offset row.
  for (const auto& c : compressed) rows[c.num] = row(2, c.stream, c.index);
  const unsigned xref_num = static_cast<unsigned>(bodies.size()) + 1;
  const std::size_t xref = out.size();
  // The stream's own row is filled only if no compressed entry already claimed number n+1;
  // untouched rows stay all zero, which is type 0.
  if (rows[xref_num] == std::string(7, '\0')) rows[xref_num] = row(1, xref, 0);
  rows[0] = row(0, 0, 65535);
  std::string data;
  for (const auto& r : rows) data += r;
  out += fmt::format("{} 0 obj\n<</Type /XRef /Size {} /W [1 4 2] /Root 1 0 R /Length {}>>\nstream\n{}\nendstream\nendobj\n",
                     xref_num, size, data.size(), data);
  // No trailer follows; startxref points straight at the stream object, whose dictionary carries
  // Root and Size.
  out += fmt::format("startxref\n{}\n%%EOF\n", xref);
  return out;
}

TempDir::TempDir() {
  std::random_device rd;
  // A random hex suffix keeps separate test runs from sharing a directory.
  dir_ = (std::filesystem::temp_directory_path() / fmt::format("pdfp_test_{:x}", rd())).string();
  std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::Path(std::string_view name) const { return dir_ + "/" + std::string(name); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int Run(const std::string& command, std::string* output) {
  // Appending 2>&1 merges stderr into the captured text.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = pclose(p);
  if (output) *output = std::move(text);
  // A child killed by a signal reports -1, the same as a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Qpdf(const TempDir& dir, std::string_view in, const std::string& args) {
  // Fixed names mean each call overwrites the previous input and output in the directory.
  const std::string src = dir.Path("qpdf_in.pdf");
  const std::string dst = dir.Path("qpdf_out.pdf");
  WriteFile(src, in);
  std::string log;
  // Exit status 3 means success with warnings.
  const int rc = Run(fmt::format("qpdf {} '{}' '{}'", args, src, dst), &log);
  // On failure the returned string is a message starting "qpdf failed: " instead of PDF bytes.
  if (rc != 0 && rc != 3) return "qpdf failed: " + log;
  return ReadFile(dst);
}

PdfCheck CheckPdf(const TempDir& dir, std::string_view pdf) {
  PdfCheck c;
  const std::string path = dir.Path("check.pdf");
  WriteFile(path, pdf);
  // Only exit status 0 counts as ok, so qpdf's warning status 3 fails the check.
  c.qpdf_ok = Run(fmt::format("qpdf --check '{}'", path), &c.qpdf_output) == 0;
  std::string info;
  Run(fmt::format("pdfinfo '{}'", path), &info);
  // pages stays -1 when pdfinfo prints no "Pages:" line; atoi skips the spaces after the
  // 6-character label.
  if (auto pos = info.find("Pages:"); pos != std::string::npos) c.pages = std::atoi(info.c_str() + pos + 6);
  // The trailing "-" sends the extracted text to stdout, where Run captures it.
  Run(fmt::format("pdftotext -q '{}' -", path), &c.text);
  return c;
}

}  // namespace pdf_parser_test
