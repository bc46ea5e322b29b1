/*
 * Tests MergeDocuments, which reads every input, puts each document's pages in input order under
 * one new page tree, and writes a single PDF. Any failure is reported with the zero-based index of
 * the input that caused it. Inputs come from the fixture builders and from qpdf rewrites (object
 * streams, linearized, qdf). CheckPdf runs qpdf over the output to validate it and to extract page
 * count and text. The cases cover ordering, repeated and re-merged inputs, inherited resources, an
 * empty list, missing references and a table of malformed inputs that must each fail.
 */
#include "zoVOZ/pdf_parser/merge.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "pdf_parser/pdf_fixtures.h"
#include "zoVOZ/pdf_parser/file.h"

namespace zoVOZ::pdf_parser {
namespace {

using pdf_parser_test::BuildPdf;
using pdf_parser_test::BuildXrefStreamPdf;
using pdf_parser_test::CheckPdf;
using pdf_parser_test::MakePdf;
using pdf_parser_test::Qpdf;
using pdf_parser_test::TempDir;

// The position of each needle in `text`, in order, or a failure naming the first missing.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& needles) {
  // Each search starts just past the previous match, so a needle listed twice must occur twice in
  // that order.
  std::size_t pos = 0;
  for (const std::string& n : needles) {
    const auto found = text.find(n, pos);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "\"" << n << "\" missing or out of order in:\n" << text;
    pos = found + n.size();
  }
  return ::testing::AssertionSuccess();
}

TEST(PdfMerge, RealFilesInOrder) {
  TempDir dir;
  const std::string a = MakePdf({"Alpha one", "Alpha two"}, {.compress = true});
  const std::string b = Qpdf(dir, MakePdf({"Bravo one"}, {.inherit_resources = true}), "--object-streams=generate");
  const std::string c = Qpdf(dir, MakePdf({"Charlie one", "Charlie two", "Charlie three"}, {.split_contents = true}),
                             "--linearize");
  const std::string d = Qpdf(dir, MakePdf({"Delta one"}, {.compress = true}), "--qdf");
  // These asserts make a failed qpdf run show its own output instead of appearing as a merge
  // error.
  ASSERT_TRUE(b.starts_with("%PDF")) << b;
  ASSERT_TRUE(c.starts_with("%PDF")) << c;
  // Input a appears twice, so the same document is merged twice. The page count is 2 + 1 + 3 + 1 +
  // 2 = 9.
  std::vector<std::string_view> inputs = {a, b, c, d, a};
  auto merged = MergeDocuments(inputs);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_TRUE(merged->starts_with("%PDF-1.7"));
  const auto check = CheckPdf(dir, *merged);
  EXPECT_TRUE(check.qpdf_ok) << check.qpdf_output;
  EXPECT_EQ(check.pages, 9);
  EXPECT_TRUE(InOrder(check.text, {"Alpha one", "Alpha two", "Bravo one", "Charlie one", "Charlie two",
                                   "Charlie three", "Delta one", "Alpha one", "Alpha two"}));

  // The merged output merges again.
  std::vector<std::string_view> again = {*merged, b};
  // The nine-page merged output plus b's one page must give 10 pages.
  auto twice = MergeDocuments(again);
  ASSERT_TRUE(twice) << twice.error().message;
  const auto check2 = CheckPdf(dir, *twice);
  EXPECT_TRUE(check2.qpdf_ok) << check2.qpdf_output;
  EXPECT_EQ(check2.pages, 10);
}

TEST(PdfMerge, PageTreeShape) {
  const std::string one = MakePdf({"A"});
  std::vector<std::string_view> inputs = {one, one};
  auto merged = MergeDocuments(inputs);
  ASSERT_TRUE(merged) << merged.error().message;
  auto f = File::Read(*merged);
  ASSERT_TRUE(f) << f.error().message;
  auto catalog = f->Get(*f->root());
  ASSERT_TRUE(catalog);
  auto root = f->Get(*catalog->AsDict()->Find("Pages")->AsRef());
  ASSERT_TRUE(root);
  EXPECT_EQ(ToPdf(*root->AsDict()->Find("Count")), "2");
  // Each input's page tree stays a subtree. The root gets one Kids entry per document, each a
  // Pages node whose Parent is rewritten to the new root.
  const auto& kids = root->AsDict()->Find("Kids")->AsArray()->items;
  ASSERT_EQ(kids.size(), 2u);
  for (const Object& kid : kids) {
    auto node = f->Get(*kid.AsRef());
    EXPECT_EQ(*node->AsDict()->Find("Parent")->AsRef(), *catalog->AsDict()->Find("Pages")->AsRef());
    EXPECT_TRUE(node->AsDict()->Find("Type")->IsName("Pages"));
  }
}

TEST(PdfMerge, EmptyListGivesAnEmptyPageTree) {
  TempDir dir;
  auto merged = MergeDocuments({});
  ASSERT_TRUE(merged) << merged.error().message;
  // With no inputs, the output still carries a Pages node. Its keys appear sorted, as the
  // dictionary writer orders them.
  EXPECT_NE(merged->find("<</Count 0/Kids []/Type /Pages>>"), std::string::npos) << *merged;
  auto f = File::Read(*merged);
  EXPECT_TRUE(f) << f.error().message;
}

TEST(PdfMerge, InheritedResourcesStayWithThePages) {
  TempDir dir;
  const std::string inherited = MakePdf({"Inherited font"}, {.inherit_resources = true});
  const std::string own = MakePdf({"Own font"});
  // The inherited document goes second, so its page must keep resources declared on its old Pages
  // node after being moved under a new parent.
  std::vector<std::string_view> inputs = {own, inherited};
  auto merged = MergeDocuments(inputs);
  ASSERT_TRUE(merged) << merged.error().message;
  const auto check = CheckPdf(dir, *merged);
  EXPECT_TRUE(check.qpdf_ok) << check.qpdf_output;
  EXPECT_TRUE(InOrder(check.text, {"Own font", "Inherited font"}));
}

std::string Zlib(std::string_view in) {
  uLongf len = compressBound(in.size());
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()), in.size(), 9);
  out.resize(len);
  return out;
}

TEST(PdfMerge, HostileAndRefusedFiles) {
  TempDir dir;
  const std::string good = MakePdf({"fine"});
  // 100000 nested arrays check that depth is limited during parsing. The object stream inflates to
  // 8 MiB while the limit in small is 1 MiB.
  std::string deep = "<</Type /Catalog /Pages 2 0 R /Deep ";
  deep += std::string(100000, '[') + std::string(100000, ']') + ">>";
  const std::string bomb_data = Zlib(std::string(8 << 20, ' '));
  const std::string objstm_bomb = BuildXrefStreamPdf(
      {"<</Type /Catalog /Pages 4 0 R>>", "null",
       fmt::format("<</Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length {}>>\nstream\n{}\nendstream",
                   bomb_data.size(), bomb_data)},
      {{4, 3, 0}});
  Limits small;
  small.max_stream_bytes = 1 << 20;

  struct Case {
    std::string name, pdf, want;
    Limits limits = {};
  };
  // Each bad file follows a good one, so every error must carry the prefix "document index 1: ".
  // The cases include Kids cycles of length two and one, an object stream listed inside itself, a
  // stream whose Length names its own object, a catalog without a Pages reference and an encrypted
  // file, which is refused outright.
  const Case kCases[] = {
      {"Prev self-loop", BuildPdf({"<</Type /Catalog /Pages 2 0 R>>"}, " /Prev {XREF}"), "loop back"},
      {"Kids cycle",
       BuildPdf({"<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids [3 0 R] /Count 1>>",
                 "<</Type /Pages /Kids [2 0 R] /Parent 2 0 R /Count 1>>"}),
       "Kids lead back"},
      {"Kids naming itself", BuildPdf({"<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids [2 0 R] /Count 1>>"}),
       "Kids lead back"},
      {"self-referencing object stream", BuildXrefStreamPdf({"<</Type /Catalog /Pages 2 0 R>>"}, {{2, 2, 0}}),
       "reference loop: object stream {2 0} is needed to read itself"},
      {"deeply nested arrays", BuildPdf({deep}), "nested deeper than"},
      {"object-stream deflate bomb", objstm_bomb, "exceeds the limit of 1048576 bytes", small},
      {"startxref past the end", "%PDF-1.4\n1 0 obj<<>>endobj\nstartxref\n123456789\n%%EOF", "outside the file"},
      {"Length chain", BuildPdf({"<</Type /Catalog /Pages 2 0 R /S 3 0 R>>", "<</Type /Pages /Kids [] /Count 0>>",
                                 "<</Length 3 0 R>>\nstream\nabc\nendstream"}),
       "deeper than"},
      {"not a PDF", "hello", "file does not have PDF header"},
      {"no page tree", BuildPdf({"<</Type /Catalog>>"}), "catalog Pages is not a reference"},
      {"page node without Type", BuildPdf({"<</Type /Catalog /Pages 2 0 R>>", "<</Kids []>>"}), "has no Type"},
      {"encrypted", Qpdf(dir, good, "--encrypt user owner 256 --"), "encrypted PDF files are not supported"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string_view> inputs = {good, c.pdf};
    auto merged = MergeDocuments(inputs, c.limits);
    ASSERT_FALSE(merged) << c.name;
    // The prefix identifies which input failed.
    EXPECT_TRUE(merged.error().message.starts_with("document index 1: ")) << c.name << ": " << merged.error().message;
    EXPECT_NE(merged.error().message.find(c.want), std::string::npos) << c.name << ": " << merged.error().message;
  }
}

TEST(PdfMerge, MissingObjectsAreNull) {
  // 9 0 R does not exist; PDF reads such a reference as null.
  const std::string pdf = BuildPdf({"<</Type /Catalog /Pages 2 0 R /Extra 9 0 R>>",
                                    "<</Type /Pages /Kids [] /Count 0>>"});
  std::vector<std::string_view> inputs = {pdf};
  auto merged = MergeDocuments(inputs);
  ASSERT_TRUE(merged) << merged.error().message;
  // The merge also succeeds with a page tree that has no pages.
  EXPECT_NE(merged->find("/Extra null"), std::string::npos);
}

}  // namespace
}  // namespace zoVOZ::pdf_parser
