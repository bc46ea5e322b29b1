// Generated and filled tables.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "docx/docx.h"
#include "docx/docx_fixture.h"

namespace docx {
namespace {

using docx_test::MakeDocx;
using docx_test::P;
using docx_test::Render;
using docx_test::RenderError;
using docx_test::Tr;
using nlohmann::json;

// The null cell becomes an empty cell, and "x<&y" comes back unchanged after the round trip
// through escaping. The table goes in before the tag's paragraph, which stays behind as the empty
// entry between the table and "b".
TEST(GeneratedTable, HeaderAndRowsBecomeATableBeforeTheParagraph) {
  json data = {{"t", {{"header", {"A", "B"}}, {"rows", json::array({json::array({"1", nullptr}), json::array({"x<&y", "z"})})}}}};
  auto r = Render(MakeDocx(P({"a"}) + P({"[t]"}) + P({"b"})), data);
  // The paragraph of the tag stays, empty.
  EXPECT_EQ(r.body, "a|{A,B;1,;x<&y,z}||b");
  const std::string& xml = r.members["word/document.xml"];
  // The generated table has full percentage width, and every header cell starts a vertical merge
  // and is centred both ways.
  EXPECT_NE(xml.find("<w:tbl><w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"></w:tblW><w:tblLook w:val=\"04A0\""),
            std::string::npos);
  EXPECT_NE(xml.find("<w:tc><w:tcPr><w:vMerge w:val=\"restart\"></w:vMerge><w:vAlign w:val=\"center\"></w:vAlign>"
                     "</w:tcPr><w:p><w:pPr><w:jc w:val=\"center\"></w:jc></w:pPr><w:r><w:t>A</w:t></w:r></w:p></w:tc>"),
            std::string::npos);
  // An empty header still gives a (cell-less) header row.
  EXPECT_EQ(Render(MakeDocx(P({"[t]"})), json{{"t", {{"header", json::array()}, {"rows", json::array()}}}}).body, "{}|");
  // A mapping without "header" leaves the tag.
  EXPECT_EQ(Render(MakeDocx(P({"[t]"})), json{{"t", {{"rows", json::array()}}}}).body, "[t]");
}

TEST(GeneratedTable, WrongShapesFail) {
  const std::pair<json, const char*> kCases[] = {
      {{{"header", "A"}, {"rows", json::array()}}, "table t: \"header\" is string, expected a list of strings"},
      {{{"header", {1}}, {"rows", json::array()}}, "table t: \"header\" item 0 is float64, expected a string"},
      {{{"header", {"A"}}, {"rows", {"r"}}}, "table t: \"rows\" item 0 is string, expected a list"},
      {{{"header", {"A"}}, {"rows", {{true}}}}, "table t: \"rows\" item 0 cell 0 is bool, expected a string or null"},
  };
  // Messages name the JSON types the way the engine prints them; the integer 1 is reported as
  // float64.
  for (const auto& [value, want] : kCases) EXPECT_EQ(RenderError(MakeDocx(P({"[t]"})), json{{"t", value}}), want);
}

std::string FilledTemplate() {
  // Rows in order are the header, the row naming the table by its tag, the template row repeated
  // once per data row, and a totals row.
  return "<w:tbl>" + Tr({"City", "Amount"}) + Tr({"[t]"}) + Tr({"[city]", "[amount]"}) + Tr({"Total", "all"}) + "</w:tbl>";
}

// The w:vMerge values and w:gridSpan of each row, e.g. "restart,continue;".
std::string Merges(const std::string& document_xml) {
  // pugixml matches "w:tr" as a plain name, so no namespace declaration is needed; the parse
  // result is not checked.
  pugi::xml_document doc;
  doc.load_string(document_xml.c_str());
  std::string s;
  for (auto tr : doc.select_nodes("//w:tr")) {
    for (auto tc : tr.node().children("w:tc")) {
      auto pr = tc.child("w:tcPr");
      s += pr.child("w:vMerge").attribute("w:val").value();
      // A span shows after the merge value as "*N", for example "restart*2,".
      if (auto g = pr.child("w:gridSpan")) s += std::string("*") + g.attribute("w:val").value();
      s += ",";
    }
    s += ";";
  }
  return s;
}

TEST(FilledTable, RowsRepeatTheTemplateRow) {
  json data = {{"t",
                {{"rows",
                  {{{"city", "Oslo"}, {"amount", "10"}},
                   {{"city", "Oslo"}, {"amount", "20"}},
                   {{"city", "Rome"}, {"amount", nullptr}}}}}}};
  auto r = Render(MakeDocx(FilledTemplate()), data);
  // The third row's null amount gives an empty cell, and the name row is gone from the output.
  EXPECT_EQ(r.body, "{City,Amount;Oslo,10;Oslo,20;Rome,;Total,all}");
  // Equal neighbours continue a merge; the header and totals rows keep no merge.
  EXPECT_EQ(Merges(r.members["word/document.xml"]), ",,;restart,restart,;continue,restart,;restart,restart,;,,;");
  auto off = Render(MakeDocx(FilledTemplate()), data, /*auto_merge=*/false);
  // With auto merge off every filled cell restarts, even equal neighbours.
  EXPECT_EQ(Merges(off.members["word/document.xml"]), ",,;restart,restart,;restart,restart,;restart,restart,;,,;");
  // No rows: the name row and the template row go.
  EXPECT_EQ(Render(MakeDocx(FilledTemplate()), json{{"t", {{"rows", json::array()}}}}).body, "{City,Amount;Total,all}");
  // No list under "rows": the table stays as it is.
  EXPECT_EQ(Render(MakeDocx(FilledTemplate()), json{{"t", {{"rows", "x"}}}}).body,
            "{City,Amount;[t];[city],[amount];Total,all}");
}

// Entries under "formatting" override the automatic merge for each field.
TEST(FilledTable, FormattingEntries) {
  json data = {{"t",
                {{"rows",
                  {{{"city", "A"}, {"amount", "1"}, {"formatting", {{"city", {{"column_span", 2}}}}}},
                   {{"city", "A"}, {"amount", "2"}, {"formatting", {{"city", {{"vertical_merge", "restart"}}}}}},
                   {{"city", "B"}, {"amount", "3"}, {"formatting", {{"amount", {{"vertical_merge", "continue"}}}}}},
                   {{"city", "C"}, {"amount", "4"}, {"formatting", {{"city", {{"column_span", 1.9}}}}}}}}}}};
  auto r = Render(MakeDocx(FilledTemplate()), data);
  // The first row has a span of 2 on city, so only one cell remains and "A" fills it.
  EXPECT_EQ(r.body, "{City,Amount;A;A,2;B,3;C,4;Total,all}");
  // Row 2 restarts city although it equals row 1, and row 3 continues amount although 3 differs
  // from 2; a span of 1.9 adds no w:gridSpan and keeps both cells.
  EXPECT_EQ(Merges(r.members["word/document.xml"]),
            ",,;restart*2,;restart,restart,;restart,continue,;restart,restart,;,,;");
}

TEST(FilledTable, WrongShapesFail) {
  // Wraps a list of rows in the shape {"t": {"rows": ...}}.
  auto with_rows = [](json rows) { return json{{"t", {{"rows", rows}}}}; };
  const std::pair<json, const char*> kCases[] = {
      {with_rows({"x"}), "table t: row 0 is string, expected a map[string]interface {}"},
      {with_rows({{{"city", 5}}}), "table t: row 0: field city is float64, expected a string or null"},
      {with_rows({{{"formatting", "x"}}}), "table t: row 0: \"formatting\" is string, expected a map[string]interface {}"},
      {with_rows({{{"city", "a"}, {"formatting", {{"city", 1}}}}}),
       "table t: row 0: formatting of city is float64, expected a map[string]interface {}"},
      {with_rows({{{"city", "a"}, {"formatting", {{"city", {{"column_span", "2"}}}}}}}),
       "table t: row 0: column_span of city is string, expected a float64"},
  };
  for (const auto& [data, want] : kCases) EXPECT_EQ(RenderError(MakeDocx(FilledTemplate()), data), want);
}

// Twenty rows against a limit of ten; ReplaceInMainDoc is called directly, so no header pass or
// save takes place.
TEST(FilledTable, RepetitionLimit) {
  json rows = json::array();
  for (int i = 0; i < 20; ++i) rows.push_back({{"city", "x"}});
  Limits limits;
  limits.max_repetitions = 10;
  auto doc = OpenDocumentFromMemory(MakeDocx(FilledTemplate()), limits).value();
  json data = {{"t", {{"rows", rows}}}};
  doc->Params = &data;
  auto st = doc->ReplaceInMainDoc();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "table t: more than 10 rows");
}

}  // namespace
}  // namespace docx
