/*
 * Builds small DOCX packages in memory from XML strings for the tests, runs the engine over them
 * and turns its output into short strings to compare. MakeZip writes members into a libzip buffer.
 * MakeDocx wraps a body in document.xml and adds the content-types and root-relationship parts. P,
 * Run, Tr, NumberedP and Picture build WordprocessingML fragments for that body. Render opens a
 * package, replaces tags in headers and footers and then in the main document, saves it, reopens
 * it through ReadBack and flattens document.xml with Dump. Checks are non-fatal gtest
 * expectations, so a failure leaves an empty or partial result rather than ending the test.
 */
#include "docx/docx_fixture.h"

#include <zip.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "docx/docx.h"
#include "docx/package.h"

namespace docx_test {

std::string MakeZip(const std::vector<Member>& members) {
  zip_error_t err;
  zip_error_init(&err);
  // The buffer source starts empty, and zip_source_keep adds a reference so it survives zip_close,
  // which releases the archive's hold on it; the finished archive is then read back from this same
  // source.
  zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(sink);
  zip_t* za = zip_open_from_source(sink, ZIP_TRUNCATE, &err);
  for (const Member& m : members) {
    // Freeing is off, so libzip uses the member bytes in place; they must stay alive until
    // zip_close, which is when the data is actually read.
    zip_source_t* s = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
    zip_int64_t idx = zip_file_add(za, m.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    // The flag picks DEFLATE or STORE for each member, which lets tests build stored members, as
    // MakeDocx does for [Content_Types].xml.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), m.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  // zip_close writes the whole archive into sink; the source must then be opened again before it
  // can be read.
  zip_close(za);
  zip_source_open(sink);
  std::string out;
  char buf[65536];
  // Copies the archive in 64 KiB chunks and stops when a read returns zero or an error.
  for (zip_int64_t n; (n = zip_source_read(sink, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  zip_source_close(sink);
  // Drops the reference taken by zip_source_keep.
  zip_source_free(sink);
  return out;
}

std::string DocumentXml(const std::string& body) {
  // kNs declares the w, r, wp, a and pic prefixes on the root, so fragments from Picture parse
  // without declarations of their own.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document ") + kNs +
         "><w:body>" + body + "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
}

std::string MakeDocx(const std::string& body, std::vector<Member> extra) {
  // document.xml comes first, then the content types and the root relationships; extra members
  // follow in the order given.
  std::vector<Member> members = {
      {"word/document.xml", DocumentXml(body)},
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"png\" "
       "ContentType=\"image/png\"/><Override PartName=\"/word/document.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>",
       false},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"word/document.xml\"/></Relationships>"},
  };
  for (auto& m : extra) members.push_back(std::move(m));
  return MakeZip(members);
}

std::string Run(const std::string& text) {
  // Every run is bold and has xml:space="preserve", so leading and trailing spaces survive; text
  // is inserted unescaped, so callers write their own entities.
  return "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

// ppr goes before the runs; P({"[na", "me]"}) gives two runs, which splits one tag across them.
std::string P(const std::vector<std::string>& runs, const std::string& ppr) {
  std::string s = "<w:p>" + ppr;
  for (const auto& r : runs) s += Run(r);
  return s + "</w:p>";
}

std::string NumberedP(const std::string& text) {
  // numPr with level 0 and numId 1 makes this a list paragraph for the engine.
  return P({text}, "<w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>");
}

std::string Tr(const std::vector<std::string>& cells) {
  std::string s = "<w:tr>";
  // Each cell gets the same tcPr width and a single paragraph of one run.
  for (const auto& c : cells) s += "<w:tc><w:tcPr><w:tcW w:w=\"100\" w:type=\"dxa\"/></w:tcPr>" + P({c}) + "</w:tc>";
  return s + "</w:tr>";
}

std::string Picture(const std::string& descr, const std::string& rel) {
  // With an empty descr the attribute is left out entirely; rel becomes the r:embed of the blip.
  return "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"10\" cy=\"10\"/><wp:docPr id=\"1\" name=\"Picture\"" +
         (descr.empty() ? std::string() : " descr=\"" + descr + "\"") +
         "/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"" + rel +
         "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
}

// Keys are the member names the engine lists and values are their raw bytes; if the package fails
// to open the map is empty, and a member that cannot be read is left out after a recorded failure.
std::map<std::string, std::string> ReadBack(const std::string& docx) {
  std::map<std::string, std::string> out;
  auto doc = docx::OpenDocumentFromMemory(docx);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message);
  if (!doc) return out;
  auto& pkg = (*doc)->package();
  for (const auto& name : pkg.zipr().Names()) {
    auto bytes = pkg.readFile(name);
    EXPECT_TRUE(bytes.has_value()) << name;
    if (bytes) out[name] = *bytes;
  }
  return out;
}

// Reads the names with libzip directly, in index order, and returns an empty list if the archive
// does not open.
std::vector<std::string> MemberOrder(const std::string& zip) {
  std::vector<std::string> names;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) names.emplace_back(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
  zip_discard(za);
  return names;
}

namespace {

// Joins the w:t text of all descendants in document order and writes <pb> for each w:br of type
// page; a table nested in a cell flattens into that cell's text.
std::string Texts(const pugi::xml_node& n) {
  std::string s;
  for (auto x : n.select_nodes(".//*")) {
    pugi::xml_node e = x.node();
    if (std::string_view(e.name()) == "w:t") s += e.text().get();
    if (std::string_view(e.name()) == "w:br" && std::string_view(e.attribute("w:type").value()) == "page") s += "<pb>";
  }
  return s;
}

// An empty table gives "{}"; a table with one cell-less row gives "{}" as well.
std::string DumpTable(const pugi::xml_node& tbl) {
  std::string s = "{";
  bool first_row = true;
  for (pugi::xml_node tr : tbl.children("w:tr")) {
    if (!first_row) s += ";";
    first_row = false;
    bool first_cell = true;
    for (pugi::xml_node tc : tr.children("w:tc")) {
      if (!first_cell) s += ",";
      first_cell = false;
      s += Texts(tc);
    }
  }
  return s + "}";
}

}  // namespace

std::string Dump(const std::string& document_xml) {
  pugi::xml_document doc;
  // parse_ws_pcdata_single keeps a whitespace-only text such as " " as the sole child, so a w:t
  // holding a single space is not lost.
  auto res = doc.load_buffer(document_xml.data(), document_xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  EXPECT_TRUE(res) << res.description() << " at " << res.offset;
  pugi::xml_node body = doc.child("w:document").child("w:body");
  std::string out;
  // Only w:p and w:tbl are shown, so the closing w:sectPr is skipped; a paragraph, an empty one
  // and a third give "a||b".
  for (pugi::xml_node c : body.children()) {
    std::string_view name = c.name();
    std::string part;
    if (name == "w:p") part = Texts(c);
    else if (name == "w:tbl") part = DumpTable(c);
    else continue;
    if (!out.empty()) out += "|";
    out += part;
  }
  return out;
}

// Params holds a pointer to data, which outlives the local document.
Rendered Render(const std::string& docx, const nlohmann::json& data, bool auto_merge) {
  Rendered r;
  auto doc = docx::OpenDocumentFromMemory(docx);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message);
  if (!doc) return r;
  (*doc)->Params = &data;
  (*doc)->enableCellsAutoMerge = auto_merge;
  // Headers and footers are filled before the main document, and saving comes last.
  auto st = (*doc)->ReplaceInHeadersAndFooters();
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
  st = (*doc)->ReplaceInMainDoc();
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
  st = (*doc)->Save(r.docx);
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
  r.members = ReadBack(r.docx);
  // operator[] yields an empty string if document.xml is missing, and Dump then records a parse
  // failure.
  r.body = Dump(r.members["word/document.xml"]);
  return r;
}

// Like Render, but without setting auto merge and without saving; it returns the first error met,
// or an empty string.
std::string RenderError(const std::string& docx, const nlohmann::json& data) {
  auto doc = docx::OpenDocumentFromMemory(docx);
  if (!doc) return doc.error().message;
  (*doc)->Params = &data;
  if (auto st = (*doc)->ReplaceInHeadersAndFooters(); !st) return st.error().message;
  if (auto st = (*doc)->ReplaceInMainDoc(); !st) return st.error().message;
  return "";
}

}  // namespace docx_test
