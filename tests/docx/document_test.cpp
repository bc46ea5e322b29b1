// Opening, reading and saving packages.

#include <zip.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "docx/docx.h"
#include "docx/docx_fixture.h"
#include "docx/package.h"

namespace docx {
namespace {

using docx_test::MakeDocx;
using docx_test::MakeZip;
using docx_test::P;
using nlohmann::json;

// Compressed size, CRC and compression method of one member, as libzip reports them.
struct Stat {
  uint64_t comp_size;
  uint32_t crc;
  uint16_t method;
};

// The buffer source is created with freep 0, so it does not free zip's bytes, and zip must outlive
// zip_discard. The member is looked up by name, so name must be present in zip.
Stat StatMember(const std::string& zip, const char* name) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  zip_stat_t st;
  zip_stat(za, name, 0, &st);
  zip_discard(za);
  return {st.comp_size, st.crc, st.comp_method};
}

// Opening requires word/document.xml. A buffer that is not a zip fails, and so does a missing
// path, with a non-empty message.
TEST(Package, OpenFailures) {
  auto missing = OpenDocumentFromMemory(MakeZip({{"word/other.xml", "<a/>"}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "mandatory item [ word/document.xml ] not found");
  EXPECT_FALSE(OpenDocumentFromMemory("not a zip"));
  auto no_file = OpenDocument("/nonexistent/x.docx");
  ASSERT_FALSE(no_file);
  EXPECT_FALSE(no_file.error().message.empty());
}

// Members are written sorted by name whatever order they had in the input. Parts the report did
// not change keep their compressed size, CRC and method, while the rewritten document.xml is
// deflated.
TEST(Package, SavedMembersAreSortedAndUnchangedOnesCopiedRaw) {
  std::string big(5000, 'x');
  std::string docx = MakeZip({{"word/styles.xml", "<s>" + big + "</s>"},
                              {"word/media/a.bin", "stored bytes", false},
                              {"word/document.xml", docx_test::DocumentXml(P({"[a]"}))},
                              {"docProps/app.xml", "<p/>"},
                              {"_rels/.rels", "<r/>"},
                              {"[Content_Types].xml", "<t/>"}});
  auto doc = OpenDocumentFromMemory(docx).value();
  json data = {{"a", "A"}};
  // Params holds the address of data, so data must stay alive while ReplaceInMainDoc runs.
  doc->Params = &data;
  ASSERT_TRUE(doc->ReplaceInMainDoc());
  std::string out;
  ASSERT_TRUE(doc->Save(out));
  EXPECT_EQ(docx_test::MemberOrder(out),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/app.xml", "word/document.xml",
                                      "word/media/a.bin", "word/styles.xml"}));
  for (const char* name : {"word/styles.xml", "word/media/a.bin", "_rels/.rels"}) {
    Stat before = StatMember(docx, name);
    Stat after = StatMember(out, name);
    EXPECT_EQ(before.comp_size, after.comp_size) << name;
    EXPECT_EQ(before.crc, after.crc) << name;
    EXPECT_EQ(before.method, after.method) << name;
  }
  EXPECT_EQ(StatMember(out, "word/document.xml").method, ZIP_CM_DEFLATE);
  auto back = docx_test::ReadBack(out);
  EXPECT_EQ(back["word/styles.xml"], "<s>" + big + "</s>");
  EXPECT_EQ(docx_test::Dump(back["word/document.xml"]), "A");

  // Saving closes the template: a second save fails.
  EXPECT_FALSE(doc->Save(out));
  // ZipClose also fails after Save, since saving has already closed the archive.
  EXPECT_FALSE(doc->ZipClose());
}

// A document saved to a path opens again with OpenDocument, and its text is intact.
TEST(Package, SaveToFile) {
  std::string path = testing::TempDir() + "docx_save_test.docx";
  auto doc = OpenDocumentFromMemory(MakeDocx(P({"x"}))).value();
  ASSERT_TRUE(doc->SaveToFile(path));
  auto reopened = OpenDocument(path);
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ(docx_test::Dump((*reopened)->package().readFile("word/document.xml").value()), "x");
  std::remove(path.c_str());
}

TEST(Package, UnreadableOrBrokenPartsFailTheReport) {
  // Deflated bytes corrupted in place: reading fails, the report is not produced.
  std::string docx = MakeZip({{"word/document.xml", docx_test::DocumentXml(P({std::string(2000, 'y')}))}});
  // 30 is the fixed size of a zip local file header. With no extra field, data_at is where the
  // first member's deflated bytes start. XOR with 0x5A then corrupts data bytes 10 to 39.
  const std::size_t data_at = 30 + std::string_view("word/document.xml").size();
  for (std::size_t i = data_at + 10; i < data_at + 40; ++i) docx[i] = static_cast<char>(docx[i] ^ 0x5A);
  auto doc = OpenDocumentFromMemory(docx).value();
  auto st = doc->ReplaceInMainDoc();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message.starts_with("get XML failed: error read file word/document.xml: ")) << st.error().message;

  // Unclosed XML fails during parsing, and the message gives the part name and an offset.
  auto broken = OpenDocumentFromMemory(MakeZip({{"word/document.xml", "<w:document><w:body>"}})).value();
  st = broken->ReplaceInMainDoc();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message.starts_with("error fileToXMLStruct: word/document.xml: offset ")) << st.error().message;

  // Reading a member the package does not have returns this exact message.
  auto pkg_missing = OpenDocumentFromMemory(MakeDocx(P({"x"}))).value();
  auto bytes = pkg_missing->package().readFile("word/none.xml");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, "file word/none.xml not found in document");
}

// max_member_bytes caps the size of a member that is read. The 200-character paragraph makes
// document.xml larger than 100 bytes, so reading it fails.
TEST(Package, MemberSizeLimit) {
  Limits limits;
  limits.max_member_bytes = 100;
  auto doc = OpenDocumentFromMemory(MakeDocx(P({std::string(200, 'z')})), limits).value();
  auto st = doc->ReplaceInMainDoc();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("more than the limit of 100"), std::string::npos) << st.error().message;
}

// Targets are stored by Id and prefixed with word/. A relationship without an Id is dropped, and
// ../ is kept as written rather than resolved.
TEST(Package, ReadRels) {
  std::string rels =
      "<Relationships xmlns=\"urn:r\"><Relationship Id=\"rId1\" Target=\"media/a.png\"/>"
      "<Relationship Target=\"orphan\"/><Relationship Id=\"rId2\" Type=\"t\" Target=\"../x.xml\"/></Relationships>";
  auto doc = OpenDocumentFromMemory(MakeDocx(P({"x"}), {{"word/_rels/document.xml.rels", rels}})).value();
  ASSERT_TRUE(doc->package().readRels());
  EXPECT_EQ(doc->package().rels,
            (std::map<std::string, std::string, std::less<>>{{"rId1", "word/media/a.png"}, {"rId2", "word/../x.xml"}}));
}

}  // namespace
}  // namespace docx
