// A template saved by a real word processor (tests/fixtures/docx/libreoffice_template.docx,
// converted from the .fodt beside it): tags split by formatting changes, bookmarks between
// runs, namespace declarations on inner elements, a header, a numbered list, a table and
// a picture with alternative text.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/text.h"
#include "docx/docx.h"
#include "docx/docx_fixture.h"

namespace docx {
namespace {

using nlohmann::json;

std::string ReadFixture() {
  std::ifstream in(std::string(FIXTURES_DIR) + "/docx/libreoffice_template.docx", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(LibreOfficeTemplate, FillsEverything) {
  json data = {{"name", "Ann"},
               {"order", "42-A"},
               {"vip", "false"},
               {"items", {"pen", "ink"}},
               {"lines", {{"rows", {{{"product", "Pen"}, {"qty", "1"}}, {{"product", "Ink"}, {"qty", "1"}}}}}},
               {"images", {{"logo", {{"data", common::EncodeToBase64("new picture")}}}}}};
  std::string path = std::string(FIXTURES_DIR) + "/docx/libreoffice_template.docx";
  auto doc = OpenDocument(path);
  ASSERT_TRUE(doc) << doc.error().message;
  (*doc)->Params = &data;
  ASSERT_TRUE((*doc)->ReplaceInHeadersAndFooters());
  ASSERT_TRUE((*doc)->ReplaceInMainDoc());
  std::string out;
  ASSERT_TRUE((*doc)->Save(out));

  auto members = docx_test::ReadBack(out);
  EXPECT_EQ(docx_test::Dump(members["word/document.xml"]),
            "Dear Ann, your order 42-A is ready.||Item: pen|Item: ink|{Product,Qty;Pen,1;Ink,1}||End.");
  const std::string& xml = members["word/document.xml"];
  EXPECT_NE(xml.find("<w:bookmarkStart w:id=\"0\" w:name=\"mark1\"></w:bookmarkStart>"), std::string::npos);
  // Names declared on inner elements keep their declarations.
  EXPECT_NE(xml.find("<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"),
            std::string::npos);
  // The header's tag was split over two runs.
  EXPECT_NE(members["word/header1.xml"].find("<w:t>Ann</w:t>"), std::string::npos) << members["word/header1.xml"];
  EXPECT_EQ(members["word/media/image1.png"], "new picture");

  // Members not edited are byte-identical to the template's.
  auto original = docx_test::ReadBack(ReadFixture());
  EXPECT_EQ(members["word/styles.xml"], original["word/styles.xml"]);
  EXPECT_EQ(members.size(), original.size());
}

}  // namespace
}  // namespace docx
