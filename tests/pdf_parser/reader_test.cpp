/*
 * Tests PdfReader on documents built by the fixtures: opening, counting pages, inherited
 * attributes and loading pages. LoadPage is given a first key and a RefsMap that the calls share,
 * so an object imported for one page is referred to by its existing key on the next. Dump turns a
 * loaded page into text so results can be compared as one string, and the failure cases check the
 * exact error messages.
 */
#include "zoVOZ/pdf_parser/reader.h"

#include <gtest/gtest.h>

#include "pdf_parser/pdf_fixtures.h"

namespace zoVOZ::pdf_parser {
namespace {

using pdf_parser_test::BuildPdf;
using pdf_parser_test::MakePdf;

std::string Dump(const LoadedPage& p) {
  std::string out;
  for (const auto& [key, obj] : p.objects) {
    // Each object prints as key:Type=content with * marking resources, then each resource name
    // maps to its key.
    out += fmt::format("{}:{}{}={}\n", key, obj.Type, obj.IsResource ? "*" : "", obj.Content);
  }
  for (const auto& r : p.resources) out += fmt::format("{}->{}\n", r.NameInDoc, r.Id);
  return out;
}

// Two pages sharing font 4 (with descriptor 5), page 1 also using image 6.
std::string TwoPageTemplate() {
  // Page 2 (object 9) takes Resources indirectly from object 10, whose inline GS1 state points
  // back at font 4.
  return BuildPdf({
      "<</Type /Catalog /Pages 2 0 R>>",
      "<</Type /Pages /Kids [3 0 R 9 0 R] /Count 2>>",
      "<</Type /Page /Parent 2 0 R /Resources <</Font <</F1 4 0 R>> /XObject <</Im1 6 0 R>> /ProcSet [/PDF]>> "
      "/Contents [7 0 R 8 0 R]>>",
      "<</Type /Font /BaseFont /Helvetica /FontDescriptor 5 0 R /Widths [1 2.5 3]>>",
      "<</Type /FontDescriptor /Flags 32 /Self 5 0 R>>",
      "<</Type /XObject /Subtype /Image /Length 3>>\nstream\nabc\nendstream",
      "<</Length 5>>\nstream\nq 1 0\nendstream",
      "<</Length 3>>\nstream\n0 Q\nendstream",
      "<</Type /Page /Parent 2 0 R /Resources 10 0 R /Contents 7 0 R>>",
      "<</Font <</F1 4 0 R>> /ExtGState <</GS1 <</CA 0.5 /Font 4 0 R>>>>>>",
  });
}

TEST(PdfReader, LoadPageImportsResourcesOnce) {
  const std::string pdf = TwoPageTemplate();
  auto reader = PdfReader::New(pdf, "tpl");
  ASSERT_TRUE(reader) << reader.error().message;
  EXPECT_EQ(reader->GetNumPages(), 2);
  RefsMap refs;
  // Keys are handed out from 5, so font 4, descriptor 5 and image 6 become 5, 6 and 7, and
  // references inside are rewritten as __key__ markers.
  auto p1 = reader->LoadPage(1, 5, refs);
  ASSERT_TRUE(p1) << p1.error().message;
  EXPECT_EQ(p1->content, "q 1 0\n0 Q");
  EXPECT_EQ(Dump(*p1),
            "5:Font*=<</Type /Font /BaseFont /Helvetica/FontDescriptor __6__ 0 R/Widths [1 2.5 3 ]>>\n"
            "6:FontDescriptor=<</Type /FontDescriptor /Flags 32/Self __6__ 0 R>>\n"
            "7:XObject*=<</Type /XObject /Length 3 /Subtype /Image>> \nstream\nabc \nendstream\n\n"
            "F1->5\nIm1->7\n");
  EXPECT_EQ(p1->next_key, 8);

  // Passing next_key and the same refs continues the numbering, so only the new graphics state
  // takes a key, 8.
  auto p2 = reader->LoadPage(2, p1->next_key, refs);
  ASSERT_TRUE(p2) << p2.error().message;
  EXPECT_EQ(p2->content, "q 1 0");
  // The font is not imported again; the in-place graphics state refers to it by key.
  EXPECT_EQ(Dump(*p2), "8:ExtGState*=<< /CA 0.5/Font __5__ 0 R>>\nGS1->8\nF1->5\n");
  EXPECT_EQ(p2->next_key, 9);

  // Page 0 gives an empty success rather than an error, while page 3 is past the count of 2 and
  // fails.
  auto none = reader->LoadPage(0, 9, refs);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->objects.empty() && none->content.empty());
  EXPECT_EQ(reader->LoadPage(3, 9, refs).error().message, "Template pdf document not contain page 3");
}

TEST(PdfReader, PagesInheritFromTheTree) {
  // Resources and MediaBox sit only on the tree root, so finding them through the page shows
  // inheritance.
  const std::string pdf = MakePdf({"x"}, {.inherit_resources = true});
  auto reader = PdfReader::New(pdf);
  ASSERT_TRUE(reader) << reader.error().message;
  const Dictionary& page = *reader->pages()[0].object->AsDict();
  EXPECT_EQ(ToPdf(*page.Find("MediaBox")), "[0 0 300 200]");
  RefsMap refs;
  auto p = reader->LoadPage(1, 1, refs);
  ASSERT_TRUE(p) << p.error().message;
  ASSERT_EQ(p->resources.size(), 1u);
  EXPECT_EQ(p->resources[0].NameInDoc, "F1");
  EXPECT_EQ(p->content, "BT /F1 12 Tf 20 100 Td (x) Tj ET");
}

TEST(PdfReader, Failures) {
  // The stream claims FlateDecode but holds plain "abc", so decoding fails when the page loads.
  const std::string bad_content = BuildPdf({
      "<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids [3 0 R] /Count 1>>",
      "<</Type /Page /Parent 2 0 R /Contents 4 0 R>>",
      "<</Length 3 /Filter /FlateDecode>>\nstream\nabc\nendstream"});
  const std::string int_content = BuildPdf({
      "<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids [3 0 R] /Count 1>>",
      "<</Type /Page /Parent 2 0 R /Contents 5>>"});
  auto reader = PdfReader::New(bad_content);
  ASSERT_TRUE(reader);
  RefsMap refs;
  auto page = reader->LoadPage(1, 1, refs);
  ASSERT_FALSE(page);
  EXPECT_TRUE(page.error().message.starts_with("error decode stream: FlateDecode")) << page.error().message;
  reader = PdfReader::New(int_content);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->LoadPage(1, 1, refs).error().message, "unexpected contents type Integer");

  // The cases are a root that is not a dictionary, a Pages node listing itself as its only kid, an
  // empty Kids array, and bytes with no PDF header.
  const std::pair<std::string, std::string_view> kOpen[] = {
      {BuildPdf({"[1]"}), "Template pdf document has unsupported format."},
      {BuildPdf({"<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids [2 0 R]>>"}),
       "Template pdf document has unsupported format."},
      {BuildPdf({"<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids []>>"}),
       "Template pdf document should contain at least one page."},
      {"junk", "file does not have PDF header"},
  };
  for (const auto& [pdf, want] : kOpen) {
    auto r = PdfReader::New(pdf);
    ASSERT_FALSE(r) << want;
    EXPECT_EQ(r.error().message, want);
  }
}

}  // namespace
}  // namespace zoVOZ::pdf_parser
