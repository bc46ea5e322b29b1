// Pictures, blocks and the 1:N multi-report.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "common/text.h"
#include "docx/docx.h"
#include "docx/docx_fixture.h"

namespace docx {
namespace {

using docx_test::MakeDocx;
using docx_test::Member;
using docx_test::P;
using docx_test::Picture;
using docx_test::Render;
using docx_test::RenderError;
using nlohmann::json;

// Relationships that map rId5 and rId6 to the two media parts. Pictures refer to their image
// through these Ids.
const char* kRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId5\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
    "Target=\"media/image1.png\"></Relationship><Relationship Id=\"rId6\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
    "Target=\"media/image2.png\"></Relationship></Relationships>";

// Builds a package whose two pictures point at image1.png and image2.png, with known contents so a
// test can tell whether each was replaced.
std::string PictureDocx(const std::string& body) {
  return MakeDocx(body, {{"word/_rels/document.xml.rels", kRels},
                         {"word/media/image1.png", "OLD1", false},
                         {"word/media/image2.png", "OLD2", false}});
}

json Images(json entries) { return json{{"images", entries}}; }

// A picture is found by its alternative text, and its media part gets the decoded data. The
// picture with empty alternative text keeps its bytes even though an entry keyed by the empty
// string is supplied.
TEST(Images, ReplacedByAlternativeText) {
  std::string docx = PictureDocx(Picture("logo", "rId5") + Picture("", "rId6"));
  const std::string png = "\x89PNG new";
  auto r = Render(docx, Images({{"logo", {{"data", common::EncodeToBase64(png)}}}, {"", {{"data", "QQ=="}}}}));
  EXPECT_EQ(r.members["word/media/image1.png"], png);
  EXPECT_EQ(r.members["word/media/image2.png"], "OLD2");  // no alternative text: never replaced
  EXPECT_EQ(r.members.size(), 6u);

  // Invalid Base64 leaves the template picture.
  testing::internal::CaptureStdout();
  auto bad = Render(docx, Images({{"logo", {{"data", "not base64!"}}}}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "base64 decode error for image logo: illegal base64 data\n");
  EXPECT_EQ(bad.members["word/media/image1.png"], "OLD1");
}

// Messages name the JSON type in the wording shown, float64 even for the integer 5. A value in the
// wrong shape fails the whole report.
TEST(Images, WrongShapesFail) {
  std::string docx = PictureDocx(Picture("logo", "rId5"));
  EXPECT_EQ(RenderError(docx, Images({{"logo", "QQ=="}})), "image logo is string, expected a map[string]interface {}");
  EXPECT_EQ(RenderError(docx, Images({{"logo", {{"data", 5}}}})), "image logo: \"data\" is float64, expected a string");
  // Entries for pictures the document does not have are not examined.
  EXPECT_EQ(RenderError(docx, Images({{"other", 5}})), "");
}

// Two block definitions, each between start and end markers, followed by a marker that requests a
// then b. The head and tail paragraphs show where the output lands.
std::string BlockTemplate() {
  return P({"head"}) + P({"[block-template:a]"}) + P({"A=[v]"}) + P({"[/block-template:a]"}) +
         P({"[block-template:b]"}) + P({"B=[v]"}) + P({"[/block-template:b]"}) + P({"[block-instances:a,b]"}) +
         P({"tail"});
}

// One entry of the blocks list: the definition name and the data that copy is rendered with.
json Block(const std::string& name, const std::string& v) {
  return json{{"block-template", name}, {"data", {{"v", v}}}};
}

// Copies are grouped by the order of names in the marker, a before b. Within a name they follow
// the list order, giving A=1, A=3, B=2. The definitions vanish, and one empty paragraph is left
// before tail.
TEST(Blocks, InstancesInListOrderThenBlockOrder) {
  json data = {{"blocks", {Block("a", "1"), Block("b", "2"), Block("a", "3")}}};
  EXPECT_EQ(Render(MakeDocx(BlockTemplate()), data).body, "head|A=1|A=3|B=2||tail");
  // Data of the block does not leak into the document and back.
  json only_a = {{"v", "top"}, {"blocks", {Block("a", "1")}}};
  EXPECT_EQ(Render(MakeDocx(BlockTemplate() + P({"[v]"})), only_a).body, "head|A=1||tail|top");
}

// The marker written with a space after the comma names a and " b". Only a matches a definition,
// so only A=1 is rendered.
TEST(Blocks, UnrequestedDefinitionsVanishAndSpacesMatchNothing) {
  json data = {{"blocks", {Block("a", "1"), Block("b", "2")}}};
  std::string body = P({"[block-template:a]"}) + P({"A=[v]"}) + P({"[/block-template:a]"}) +
                     P({"[block-template:b]"}) + P({"B=[v]"}) + P({"[/block-template:b]"}) +
                     P({"[block-instances:a, b]"});
  EXPECT_EQ(Render(MakeDocx(body), data).body, "A=1|");
  // A definition nobody asks for disappears, and so does a marker naming only such blocks.
  json none = {{"blocks", {Block("zzz", "1")}}};
  EXPECT_EQ(Render(MakeDocx(BlockTemplate()), none).body, "head||tail");
  // A requested block without a definition ends the pass: its marker stays as written.
  json undefined = {{"blocks", {Block("c", "1")}}};
  EXPECT_EQ(Render(MakeDocx(BlockTemplate() + P({"[block-instances:c]"})), undefined).body,
            "head||tail|[block-instances:c]");
}

// Each malformed shape of blocks has its own message quoting the offending value. A missing block
// name prints as <nil>.
TEST(Blocks, FormatErrors) {
  const std::pair<json, const char*> kCases[] = {
      {{{"a", 1}}, "error format of \"blocks\": can't parse array from [{\"a\":1}]"},
      {{"x"}, "error format of \"block\": can't parse dictionary from [x]"},
      {{{{"data", json::object()}}}, "error format of block data: can't parse \"block-template\" of <nil>"},
      {{{{"block-template", 7}}}, "error format of block data: can't parse \"block-template\" of 7"},
      {{{{"block-template", "a"}, {"data", {1}}}}, "error format of block data: can't parse \"data\" of a"},
  };
  for (const auto& [blocks, want] : kCases) EXPECT_EQ(RenderError(MakeDocx(BlockTemplate()), json{{"blocks", blocks}}), want);
  // An error inside a block's own data fails the whole report.
  json bad = {{"blocks", {{{"block-template", "a"}, {"data", {{"v", {1}}}}}}}};
  EXPECT_EQ(RenderError(MakeDocx(P({"[block-template:a]"}) + P({"[v]"}) + P({"[/block-template:a]"}) +
                                 P({"[block-instances:a]"})),
                        bad),
            "list v: item 0 is float64, expected a string");
}

struct Multi {
  std::string docx;
  std::map<std::string, std::string> members;
};

// Renders the document once per data map with MultiReplace, fills headers and footers, saves it,
// and reads all members back. Failures are recorded with EXPECT, so the caller still gets whatever
// was produced.
Multi RenderMulti(const std::string& docx, const std::vector<json>& maps) {
  Multi m;
  auto doc = OpenDocumentFromMemory(docx).value();
  auto st = doc->MultiReplace(maps, true);
  EXPECT_TRUE(st) << (st ? "" : st.error().message);
  st = doc->ReplaceInHeadersAndFooters();
  EXPECT_TRUE(st);
  EXPECT_TRUE(doc->Save(m.docx));
  m.members = docx_test::ReadBack(m.docx);
  return m;
}

// Dump shows a table as braces and a page break as <pb>. Every copy except the last ends with a
// break, and a single sectPr is left as the body's last child.
TEST(MultiReport, PageBreaksBetweenCopiesAndOneFinalSection) {
  std::string docx = MakeDocx(P({"Hello [n]"}) + "<w:tbl>" + docx_test::Tr({"[n]"}) + "</w:tbl>");
  auto m = RenderMulti(docx, {json{{"n", "1"}}, json{{"n", "2"}}, json{{"n", "3"}}});
  const std::string& xml = m.members["word/document.xml"];
  // The break goes into the last paragraph of each copy, here inside the table.
  EXPECT_EQ(docx_test::Dump(xml), "Hello 1|{1<pb>}|Hello 2|{2<pb>}|Hello 3|{3}");
  pugi::xml_document d;
  d.load_string(xml.c_str());
  EXPECT_EQ(d.select_nodes("//w:sectPr").size(), 1u);
  EXPECT_EQ(std::string(d.select_node("/w:document/w:body/*[last()]").node().name()), "w:sectPr");

  // One data set: the same document as a single report.
  auto one = RenderMulti(docx, {json{{"n", "1"}}});
  EXPECT_EQ(one.members["word/document.xml"], Render(docx, json{{"n", "1"}}).members["word/document.xml"]);

  // A document with no body element fails with this message.
  auto no_body = OpenDocumentFromMemory(docx_test::MakeZip({{"word/document.xml", "<w:document/>"}})).value();
  auto st = no_body->MultiReplace({json::object()}, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "could not found body");
}

// Each copy that supplies picture data gets its own media part, image1_copyN, and a relationship
// rIdCopyN. N counts from 1 over only the copies that replace the picture. A copy without data
// keeps pointing at rId5 and the original bytes.
TEST(MultiReport, EachCopyShowsItsOwnPicture) {
  std::string docx = PictureDocx(P({"[n]"}) + Picture("logo", "rId5"));
  auto m = RenderMulti(docx, {Images({{"logo", {{"data", "QQ=="}}}}),  // "A"
                              json{{"n", "no picture"}},
                              Images({{"logo", {{"data", "Qg=="}}}})});  // "B"
  EXPECT_EQ(m.members["word/media/image1.png"], "OLD1");  // the copy without data keeps the template's
  EXPECT_EQ(m.members["word/media/image1_copy1.png"], "A");
  EXPECT_EQ(m.members["word/media/image1_copy2.png"], "B");
  pugi::xml_document d;
  d.load_string(m.members["word/document.xml"].c_str());
  std::string embeds;
  for (auto b : d.select_nodes("//a:blip")) embeds += std::string(b.node().attribute("r:embed").value()) + ",";
  EXPECT_EQ(embeds, "rIdCopy1,rId5,rIdCopy2,");
  const std::string& rels = m.members["word/_rels/document.xml.rels"];
  EXPECT_NE(rels.find("<Relationship Id=\"rIdCopy2\" "
                      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                      "Target=\"media/image1_copy2.png\"></Relationship>"),
            std::string::npos)
      << rels;
}

}  // namespace
}  // namespace docx
