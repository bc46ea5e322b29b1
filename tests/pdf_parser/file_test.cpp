/*
 * Tests File, which holds a PDF's objects. File::Create, Add and set_root build a document that
 * SaveToWriter writes out. File::Read parses the header, startxref, cross-reference tables or
 * streams, the trailer and any Prev or XRefStm chain. Get then fetches objects by Ref. Errors in
 * individual entries surface only when Get touches them, so Read can succeed on a partly broken
 * file. Inputs come from the fixture builders and from qpdf rewrites, and some tests patch bytes
 * of a built file to provoke one error at a time.
 */
#include "zoVOZ/pdf_parser/file.h"

#include <gtest/gtest.h>

#include "pdf_parser/pdf_fixtures.h"
#include "zoVOZ/pdf_parser/decode.h"

namespace zoVOZ::pdf_parser {
namespace {

using pdf_parser_test::BuildPdf;
using pdf_parser_test::BuildXrefStreamPdf;
using pdf_parser_test::MakePdf;
using pdf_parser_test::Qpdf;
using pdf_parser_test::TempDir;

// The decoded content of page `index` (0-based, flat page tree as MakePdf and qpdf write it).
std::string PageContent(const File& f, std::size_t index) {
  // Every step up to the content stream dereferences Get and Find results unchecked, so callers
  // must pass a well-formed flat tree. Only the stream fetch and decode turn errors into text.
  auto catalog = f.Get(*f.root());
  auto pages = f.Get(*catalog->AsDict()->Find("Pages")->AsRef());
  const Ref page_ref = *pages->AsDict()->Find("Kids")->AsArray()->items.at(index).AsRef();
  auto page = f.Get(page_ref);
  const Object* contents = page->AsDict()->Find("Contents");
  auto stream = f.Get(*contents->AsRef());
  if (!stream) return "error: " + stream.error().message;
  auto data = Decode(*stream->AsStream());
  return data ? *data : "error: " + data.error().message;
}

TEST(PdfFileWrite, CreateAddSave) {
  File f = File::Create();
  // Add numbers new objects one above the highest number in use, starting at 1.
  EXPECT_EQ(f.Add(Dictionary{}).value(), (Ref{1, 0}));
  EXPECT_EQ(f.Add(Integer{2}).value(), (Ref{2, 0}));
  EXPECT_EQ(f.Add(Integer{3}).value(), (Ref{3, 0}));
  EXPECT_EQ(f.Add(IndirectObject(Ref{7, 1}, Integer{7})).value(), (Ref{7, 1}));
  // Object 7 already exists with generation 1, so adding it again with generation 0 is refused.
  auto low = f.Add(IndirectObject(Ref{7, 0}, Integer{8}));
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error().message, "generation number is too small");
  f.set_root(Ref{1, 0});
  std::string out;
  ASSERT_TRUE(f.SaveToWriter(out));
  // Objects are written in number order, each framed by "N G obj" and "endobj" with blank lines
  // between.
  EXPECT_TRUE(out.starts_with("%PDF-1.7\n\n1 0 obj\n<<>>\nendobj\n\n2 0 obj\n2\nendobj\n\n"));
  const auto xref = out.find("xref\n");
  ASSERT_NE(xref, std::string::npos);
  // Twenty-nine bytes cover "xref\n" (5), the subsection line "0 4\n" (4) and one 20-byte entry.
  // Objects 0 to 3 form the first subsection, and object 7 gets its own "7 1" subsection because 4
  // to 6 are absent.
  EXPECT_EQ(out.substr(xref, 29), "xref\n0 4\n0000000000 65535 f\r\n");
  EXPECT_NE(out.find("\r\n7 1\n"), std::string::npos);
  // Size is 8, one above the highest object number. startxref holds the byte offset of the "xref"
  // keyword found above.
  EXPECT_NE(out.find("\ntrailer\n<</Root 1 0 R/Size 8>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF"),
            std::string::npos);
  EXPECT_TRUE(out.ends_with("%%EOF"));

  // What was written reads back.
  auto back = File::Read(out);
  ASSERT_TRUE(back) << back.error().message;
  // Object 5 falls in the gap between the two subsections, so reading it back fails.
  EXPECT_EQ(ToPdf(back->Get(Ref{7, 0}).value()), "7");
  EXPECT_FALSE(back->Get(Ref{5, 0}));
}

TEST(PdfFileRead, HeaderAndStartxrefFailures) {
  const std::string good = MakePdf({"x"});
  // Each input is built so that only one check fails. In later cases, offset 9 is the position
  // just past the 9-byte "%PDF-1.4\n" line, where "xref" starts. Offset 3 lands inside the header.
  // A subsection count of 4000000000 trips a size limit.
  const std::pair<std::string, std::string_view> kCases[] = {
      {"%PDX-1.4\n", "file does not have PDF header"},
      {"%PDF-1.4\nno end", "file does not have PDF ending"},
      {"%PDF-1.4\n%%EOF", "could not find startxref"},
      {"%PDF-1.4\nstartxref\n%%EOF", "could not find beginning of startxref reference"},
      {"%PDF-1.4\n%%EOF startxref 12", "could not find end of startxref reference"},
      {"%PDF-1.4\nstartxref\n99999\n%%EOF", "xref offset 99999 is outside the file"},
      {"%PDF-1.4\nstartxref\n3\n%%EOF", "unexpected data in xref section"},
      {"%PDF-1.4\nxrefx\nstartxref\n9\n%%EOF", "could not match xref"},
      {"%PDF-1.4\nxref\n0 1\n0000000000 65535 q\r\ntrailer<<>>startxref\n9\n%%EOF", "error entry type: q"},
      {"%PDF-1.4\nxref\n0 x\ntrailer<<>>startxref\n9\n%%EOF", "error parse xref block"},
      {"%PDF-1.4\nxref\n0 0\ntrailer 5 startxref\n9\n%%EOF", "trailer error"},
      {"%PDF-1.4\nxref\n0 0\ntrailer <</Root 1 0 R>> startxref\n9\n%%EOF", "Size is not a valid integer"},
      {"%PDF-1.4\nxref\n0 0\ntrailer <</Size 1/Root 1>> startxref\n9\n%%EOF", "Root is not a reference"},
      {"%PDF-1.4\nxref\n0 0\ntrailer <</Size 1/Info (x)>> startxref\n9\n%%EOF", "Info is not a reference"},
      {"%PDF-1.4\nxref\n0 0\ntrailer <</Size 1/ID 5>> startxref\n9\n%%EOF", "ID is not an array"},
      {"%PDF-1.4\nxref\n0 4000000000\ntrailer\nstartxref\n9\n%%EOF", "exceed the limit"},
  };
  for (const auto& [in, want] : kCases) {
    auto f = File::Read(in);
    ASSERT_FALSE(f) << in;
    EXPECT_NE(f.error().message.find(want), std::string::npos) << in << ": " << f.error().message;
  }
}

TEST(PdfFileRead, ObjectFetchFailures) {
  // 2: free; 3: offset outside the file; 4: not an object; 5: self-referencing Length.
  std::string pdf = BuildPdf({"<</Type /Catalog>>", "null", "null", "(x)",
                              "<</Length 5 0 R>>\nstream\nabc\nendstream"});
  // The arithmetic assumes a 4-byte subsection line after "xref\n" and 20-byte entries, so
  // entry(n) is the start of object n's line. Entry 2 becomes free, entry 3 points far past the
  // end, and only the last two offset digits of entry 4 change, so it no longer starts at an
  // object.
  const auto table = pdf.find("xref\n");
  auto entry = [&](int num) { return table + 5 + 4 + 20 * num; };
  pdf.replace(entry(2), 20, "0000000000 00000 f\r\n");
  pdf.replace(entry(3), 20, "0099999999 00000 n\r\n");
  pdf.replace(entry(4) + 8, 2, "05");  // points into the middle of something else
  // Read succeeds despite the broken entries, because they are checked only when fetched.
  auto f = File::Read(pdf);
  ASSERT_TRUE(f) << f.error().message;
  // Object 5's Length refers to object 5 itself, so resolving it recurses until the depth limit.
  // Object 9 is not in the table at all.
  const std::pair<std::uint32_t, std::string_view> kCases[] = {
      {2, "{2 0} is a free object"},
      {3, "offset 99999999 is outside the file"},
      {4, "error parsing {4 0}"},
      {5, "deeper than"},
      {9, "{9 0} not found"},
  };
  for (auto [num, want] : kCases) {
    auto o = f->Get(Ref{num, 0});
    ASSERT_FALSE(o) << num;
    EXPECT_NE(o.error().message.find(want), std::string::npos) << num << ": " << o.error().message;
  }
}

// Object 2's Length is an indirect reference to object 3, whose value is 4. The data is therefore
// cut to "abcd" even though "abcdef" precedes endstream, and the stored dictionary then holds
// Length as the direct integer 4.
TEST(PdfFileRead, IndirectLengthCutsTheStream) {
  const std::string pdf = BuildPdf({"<</Type /Catalog>>", "<</Length 3 0 R>>\nstream\nabcdef\nendstream", "4"});
  auto f = File::Read(pdf);
  ASSERT_TRUE(f) << f.error().message;
  auto s = f->Get(Ref{2, 0});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->AsStream()->data.view(), "abcd");
  EXPECT_EQ(ToPdf(*s->AsStream()->dict.Find("Length")), "4");
}

TEST(PdfFileRead, QpdfVariants) {
  TempDir dir;
  const std::string base = MakePdf({"First page", "Second page"}, {.compress = true});
  const std::pair<std::string, std::string> kVariants[] = {
      {"classic", base},
      {"object streams", Qpdf(dir, base, "--object-streams=generate")},
      {"object streams, no compression", Qpdf(dir, base, "--object-streams=generate --compress-streams=n")},
      {"linearized", Qpdf(dir, base, "--linearize")},
      {"qdf", Qpdf(dir, base, "--qdf --object-streams=preserve")},
  };
  // Every variant must yield both pages' text through the same catalog, Pages, Kids, Contents and
  // Decode path.
  for (const auto& [name, pdf] : kVariants) {
    auto f = File::Read(pdf);
    ASSERT_TRUE(f) << name << ": " << f.error().message << "\n" << pdf.substr(0, 200);
    EXPECT_NE(PageContent(*f, 0).find("(First page) Tj"), std::string::npos) << name;
    EXPECT_NE(PageContent(*f, 1).find("(Second page) Tj"), std::string::npos) << name;
  }
  // qpdf writes cross-reference streams with PNG predictor 12.
  const std::string& objstm = kVariants[1].second;
  // These checks confirm that the object-stream variant really uses predictor 12 and object
  // streams, so the loop above covered those decode paths.
  EXPECT_NE(objstm.find("/Predictor 12"), std::string::npos);
  EXPECT_NE(objstm.find("/ObjStm"), std::string::npos);
}

TEST(PdfFileRead, IncrementalUpdateKeepsTheNewestEntries) {
  std::string pdf = MakePdf({"old text"});
  // The text after the last "startxref\n" starts with the old section's offset; std::stoul reads
  // those digits and stops at the newline.
  const std::string old_xref = pdf.substr(pdf.rfind("startxref\n") + 10);
  // Object 5 is the page content in MakePdf's layout.
  const std::string update_body = "<</Length 34>>\nstream\nBT /F1 12 Tf 20 100 Td (new) Tj ET\nendstream";
  const std::size_t obj_offset = pdf.size();
  pdf += "5 0 obj\n" + update_body + "\nendobj\n";
  const std::size_t xref = pdf.size();
  // The appended section lists only objects 0 and 5, and Prev chains back to the original table.
  // Object 5 must therefore come from the new offset, while everything else is found through Prev.
  pdf += fmt::format("xref\n0 1\n0000000000 65535 f\r\n5 1\n{:010d} 00000 n\r\ntrailer\n<</Size 6 /Root 1 0 R /Prev {}>>\nstartxref\n{}\n%%EOF\n",
                     obj_offset, std::stoul(old_xref), xref);
  auto f = File::Read(pdf);
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(PageContent(*f, 0), "BT /F1 12 Tf 20 100 Td (new) Tj ET");
  auto font = f->Get(Ref{3, 0});  // only in the original section
  ASSERT_TRUE(font);
  EXPECT_EQ(*font->AsDict()->Find("BaseFont")->AsName(), "Helvetica");
}

TEST(PdfFileRead, HybridXRefStmBeatsTheTable) {
  std::string pdf = MakePdf({"old text"});
  const std::string old_xref = pdf.substr(pdf.rfind("startxref\n") + 10);
  const std::size_t obj_offset = pdf.size();
  pdf += "5 0 obj\n<</Length 34>>\nstream\nBT /F1 12 Tf 20 100 Td (new) Tj ET\nendstream\nendobj\n";
  const std::size_t stm_offset = pdf.size();
  // Each row follows W [1 4 1]: a type byte of 1 (object at an offset), four offset bytes and one
  // generation byte. The loop stores obj_offset big-endian in bytes 1 to 4, and Length 6 is the
  // row size.
  std::string row = {1, 0, 0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) row[1 + k] = static_cast<char>((obj_offset >> (24 - 8 * k)) & 0xFF);
  pdf += "6 0 obj\n<</Type /XRef /Size 7 /W [1 4 1] /Index [5 1] /Length 6>>\nstream\n" + row +
         "\nendstream\nendobj\n";
  const std::size_t xref = pdf.size();
  // The table itself still lists the old content for object 5, as a pre-1.5 reader sees it.
  const std::size_t old_content = pdf.find("5 0 obj");
  pdf += fmt::format("xref\n0 1\n0000000000 65535 f\r\n5 1\n{:010d} 00000 n\r\ntrailer\n<</Size 7 /Root 1 0 R /Prev {} /XRefStm {}>>\nstartxref\n{}\n%%EOF\n",
                     old_content, std::stoul(old_xref), stm_offset, xref);
  auto f = File::Read(pdf);
  ASSERT_TRUE(f) << f.error().message;
  // The entry from the XRefStm stream wins over the table's own entry for object 5.
  EXPECT_EQ(PageContent(*f, 0), "BT /F1 12 Tf 20 100 Td (new) Tj ET");
}

TEST(PdfFileRead, ObjectFoundWhenItsIndexBelongsToAnother) {
  // Object stream 3 holds objects 4 and 5; the xref claims 5 is at index 0.
  const std::string objstm_data = "4 0 5 3 (a)(b)";
  const std::string pdf = BuildXrefStreamPdf(
      {"<</Type /Catalog>>", "null",
       fmt::format("<</Type /ObjStm /N 2 /First 8 /Length {}>>\nstream\n{}\nendstream", objstm_data.size(), objstm_data)},
      {{4, 3, 0}, {5, 3, 0}});
  auto f = File::Read(pdf);
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(f->Get(Ref{4, 0})->AsString()->bytes, "a");
  EXPECT_EQ(f->Get(Ref{5, 0})->AsString()->bytes, "b");
}

TEST(PdfFileRead, HostileCrossReferences) {
  // Prev and XRefStm each point at the very section that contains them.
  const std::string self_prev = BuildPdf({"<</Type /Catalog>>"}, " /Prev {XREF}");
  const std::string self_stm = BuildPdf({"<</Type /Catalog>>"}, " /XRefStm {XREF}");
  // Object 2 claims to live in object stream 2, i.e. inside itself.
  const std::string self_objstm = BuildXrefStreamPdf({"<</Type /Catalog /Pages 2 0 R>>"}, {{2, 2, 0}});
  const std::pair<std::string, std::string_view> kCases[] = {
      {self_prev, "cross-reference sections loop back"},
      {self_stm, "cross-reference sections loop back"},
  };
  for (const auto& [in, want] : kCases) {
    auto f = File::Read(in);
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().message.find(want), std::string::npos) << f.error().message;
  }
  // A self-containing object stream is not noticed by Read. It fails only when Get needs to open
  // the stream.
  auto f = File::Read(self_objstm);
  ASSERT_TRUE(f) << f.error().message;
  auto o = f->Get(Ref{2, 0});
  ASSERT_FALSE(o);
  EXPECT_NE(o.error().message.find("reference loop"), std::string::npos) << o.error().message;
}

}  // namespace
}  // namespace zoVOZ::pdf_parser
