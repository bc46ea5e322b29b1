// Merges 20 and 100 copies of a 10-page PDF with MergeDocuments and with
// `qpdf --empty --pages ... -- out.pdf`, each in a child process so that wall time and
// peak resident memory are measured the same way for both. Prints a table and ratios.
//
//   merge_bench [repeats]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zoVOZ/pdf_parser/merge.h"

// Builds a ten-page PDF, has qpdf rewrite it with object streams, then times merging 20 and 100
// copies both by re-running this same binary in --merge mode and by running qpdf, each as a child
// process. Spawn records wall time from launch to reap and the child's peak resident set from
// wait4, so both tools are measured alike. main dispatches to MergeMain when its first argument is
// --merge; otherwise it drives the benchmark and prints the best time, the largest peak memory and
// the ratios for each copy count.
extern char** environ;

namespace {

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

std::string Deflate(std::string_view in) {
  // compressBound gives the worst-case deflated size; len is then cut to what compress2 at level 6
  // actually wrote.
  uLongf len = compressBound(in.size());
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()), in.size(), 6);
  out.resize(len);
  return out;
}

// Ten pages of text and line art sharing one font, deflated content streams.
std::string TenPagePdf() {
  // Object numbers are index + 1: catalog 1, page tree 2 (filled in after the loop once the kids
  // are known), font 3.
  std::vector<std::string> bodies = {"<</Type /Catalog /Pages 2 0 R>>", "",
                                     "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>"};
  std::string kids;
  for (int p = 0; p < 10; ++p) {
    // Each page takes the next number and its content stream the one after, so the first page is 4
    // with stream 5 and the tenth is 22 with stream 23.
    const std::size_t page = bodies.size() + 1;
    kids += fmt::format("{} 0 R ", page);
    std::string content = "BT /F1 10 Tf\n";
    for (int line = 0; line < 60; ++line) {
      // Sixty text lines from y 800 down by 12 points, the last at 800 - 59 * 12 = 92.
      content += fmt::format("1 0 0 1 40 {} Tm (Page {} line {}: the quick brown fox jumps over the lazy dog) Tj\n",
                             800 - line * 12, p + 1, line + 1);
    }
    content += "ET\n";
    // 200 strokes whose ends wrap inside the 595 x 842 media box; i 100 draws from (300, 700) to
    // (500, 258).
    for (int i = 0; i < 200; ++i) content += fmt::format("{} {} m {} {} l S\n", i * 3 % 595, i * 7 % 842, i * 5 % 595, i * 11 % 842);
    const std::string data = Deflate(content);
    bodies.push_back(fmt::format("<</Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources <</Font <</F1 3 0 R>>>> /Contents {} 0 R>>",
                                 page + 1));
    bodies.push_back(fmt::format("<</Length {} /Filter /FlateDecode>>\nstream\n{}\nendstream", data.size(), data));
  }
  bodies[1] = fmt::format("<</Type /Pages /Kids [{}] /Count 10>>", kids);
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, bodies[i]);
  }
  const std::size_t xref = out.size();
  // Each cross-reference entry is ten digits, a space, five digits, a space, a letter and CR LF,
  // exactly 20 bytes; the count is the objects plus free entry 0, 24 here.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f\r\n", bodies.size() + 1);
  for (std::size_t off : offsets) out += fmt::format("{:010d} 00000 n\r\n", off);
  out += fmt::format("trailer\n<</Size {} /Root 1 0 R>>\nstartxref\n{}\n%%EOF\n", bodies.size() + 1, xref);
  return out;
}

struct Run {
  double seconds;
  // ru_maxrss as wait4 reports it on Linux, in KiB.
  long max_rss_kib;
  // Child exit code, or -1 when spawning failed or the child did not exit normally.
  int status;
};

Run Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  // posix_spawnp looks argv[0] up in PATH, so "qpdf" needs no full path.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {0, 0, -1};
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(end - start).count(), ru.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

int MergeMain(int argc, char** argv) {
  // --merge out.pdf in1.pdf in2.pdf ...
  std::vector<std::string> contents;
  // argv[2] is the output and argv[3] onward the inputs; contents must outlive the views passed to
  // the merge.
  for (int i = 3; i < argc; ++i) contents.push_back(ReadFile(argv[i]));
  std::vector<std::string_view> views(contents.begin(), contents.end());
  auto merged = zoVOZ::pdf_parser::MergeDocuments(views);
  if (!merged) {
    std::fprintf(stderr, "%s\n", merged.error().message.c_str());
    return 1;
  }
  WriteFile(argv[2], *merged);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "--merge") return MergeMain(argc, argv);
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  // The child merges by re-running this very executable, resolved through /proc/self/exe.
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  // A per-process directory, so concurrent runs do not share inputs or outputs.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("pdfp_bench_{}", getpid());
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "ten.pdf").string();
  WriteFile(plain, TenPagePdf());
  // The inputs as qpdf would produce them: object streams and a cross-reference stream.
  const std::string src = (dir / "ten_objstm.pdf").string();
  if (Spawn({"qpdf", "--object-streams=generate", plain, src}).status != 0) {
    std::fprintf(stderr, "qpdf could not prepare the input\n");
    return 1;
  }
  fmt::print("input: 10 pages, {} bytes (object streams)\n", std::filesystem::file_size(src));
  fmt::print("{:>7} {:>12} {:>12} {:>12} {:>12} {:>8} {:>8}\n", "copies", "ours s", "qpdf s", "ours MiB", "qpdf MiB",
             "time x", "mem x");
  for (int copies : {20, 100}) {
    std::vector<std::string> inputs;
    for (int i = 0; i < copies; ++i) {
      const std::string p = (dir / fmt::format("in_{}.pdf", i)).string();
      // Copies made for the 20-copy round are reused, so the 100-copy round only adds in_20 to
      // in_99.
      if (!std::filesystem::exists(p)) std::filesystem::copy_file(src, p);
      inputs.push_back(p);
    }
    std::vector<std::string> ours = {self, "--merge", (dir / "ours.pdf").string()};
    ours.insert(ours.end(), inputs.begin(), inputs.end());
    std::vector<std::string> qpdf = {"qpdf", "--empty", "--pages"};
    qpdf.insert(qpdf.end(), inputs.begin(), inputs.end());
    qpdf.push_back("--");
    qpdf.push_back((dir / "qpdf.pdf").string());
    // Time starts at 1e9 so the first run replaces it and then keeps the minimum; memory starts at
    // 0 and keeps the largest peak.
    Run best_ours{1e9, 0, 0}, best_qpdf{1e9, 0, 0};
    for (int r = 0; r < repeats; ++r) {
      Run o = Spawn(ours);
      Run q = Spawn(qpdf);
      if (o.status != 0 || q.status != 0) {
        std::fprintf(stderr, "run failed: ours %d, qpdf %d\n", o.status, q.status);
        return 1;
      }
      if (o.seconds < best_ours.seconds) best_ours.seconds = o.seconds;
      if (q.seconds < best_qpdf.seconds) best_qpdf.seconds = q.seconds;
      best_ours.max_rss_kib = std::max(best_ours.max_rss_kib, o.max_rss_kib);
      best_qpdf.max_rss_kib = std::max(best_qpdf.max_rss_kib, q.max_rss_kib);
    }
    fmt::print("{:>7} {:>12.4f} {:>12.4f} {:>12.1f} {:>12.1f} {:>8.2f} {:>8.2f}\n", copies, best_ours.seconds,
               best_qpdf.seconds, best_ours.max_rss_kib / 1024.0, best_qpdf.max_rss_kib / 1024.0,
               best_ours.seconds / best_qpdf.seconds,
               static_cast<double>(best_ours.max_rss_kib) / static_cast<double>(best_qpdf.max_rss_kib));
    fmt::print("        output bytes: ours {}, qpdf {}\n", std::filesystem::file_size(dir / "ours.pdf"),
               std::filesystem::file_size(dir / "qpdf.pdf"));
  }
  fmt::print("time x and mem x: ours divided by qpdf (best of {} runs for time, peak for memory)\n", repeats);
  std::filesystem::remove_all(dir);
  return 0;
}
