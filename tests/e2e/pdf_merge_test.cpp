// "/pdf_merge_json" through the real server; outputs are checked with qpdf, pdfinfo and
// pdftotext.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "e2e/harness.h"

namespace e2e {
namespace {

// A one-page PDF showing `text`, with a correct cross-reference table.
std::string MakePdf(const std::string& text) {
  // Objects are numbered by position from 1, so the references 2 0 R, 4 0 R and 5 0 R must match
  // these indexes. objs[3] is filled in once the content length is known.
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  // text goes into a PDF literal string as it stands, so it must not contain parentheses or
  // backslashes.
  std::string content = "BT /F1 18 Tf 20 100 Td (" + text + ") Tj ET";
  objs[3] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); i++) {
    // Records each object's byte offset before appending it, for the cross-reference table.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  // The xref has objs.size()+1 entries: entry 0 is the free-list head, then one fixed-width line
  // per object. For example, offset 9, just after the 9-byte header, becomes "0000000009 00000 n
  // \n".
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  // startxref gives the byte offset of the xref keyword recorded above.
  pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return pdf;
}

std::string Descriptor(const std::string& id, const std::string& type, const std::string& content) {
  return nlohmann::json{{"id", id}, {"content-type", type}, {"content", content}}.dump();
}

// An empty id leaves out request-id entirely, which the "no id" case relies on. options is spliced
// in as raw JSON.
std::string MergeBody(const std::string& id, const std::vector<std::string>& descriptors, const std::string& options = "{}") {
  std::string list;
  for (const auto& d : descriptors) list += (list.empty() ? "" : ",") + d;
  std::string idpart = id.empty() ? "" : "\"request-id\":\"" + id + "\",";
  return "{" + idpart + "\"input-data\":{\"document-descriptors\":[" + list + "]},\"options\":" + options + "}";
}

TEST(PdfMerge, MergesInOrderIntoValidFile) {
  TempDir dir;
  Server server(dir);
  ASSERT_TRUE(server.running());
  std::string a = common::EncodeToBase64(MakePdf("First document"));
  std::string b = common::EncodeToBase64(MakePdf("Second document"));
  // The third descriptor repeats the first input, so three pages are expected, in the order first,
  // second, first.
  HttpResponse r = Request(server.port(), "POST", "/pdf_merge_json",
                           MergeBody("r1", {Descriptor("a", "base64", a), Descriptor("b", "base64", b), Descriptor("a2", "base64", a)},
                                     R"({"enable-binary-output":true})"));
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(r.body.starts_with("%PDF-1.7")) << r.body.substr(0, 200);
  dir.Write("merged.pdf", r.body);
  std::string path = dir.path() + "/merged.pdf";
  EXPECT_EQ(RunTool({"qpdf", "--check", path}).first, 0);
  std::string info = RunTool({"pdfinfo", path}).second;
  size_t pages = info.find("Pages:");
  ASSERT_NE(pages, std::string::npos) << info;
  // The offset 6 skips "Pages:", and stoi skips the spaces after it.
  EXPECT_EQ(std::stoi(info.substr(pages + 6)), 3) << info;
  std::string text = RunTool({"pdftotext", path, "-"}).second;
  // rfind takes the last occurrence, so p3 lies past p2 only if the first text appears again on
  // the third page.
  size_t p1 = text.find("First document"), p2 = text.find("Second document"), p3 = text.rfind("First document");
  ASSERT_NE(p1, std::string::npos) << text;
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, p3);

  // No documents: a valid file with an empty page tree, in the Base64 envelope.
  HttpResponse empty = Request(server.port(), "POST", "/pdf_merge_json", MergeBody("r2", {}));
  // Passing false makes a parse failure return a discarded value instead of throwing, which the
  // next assertion checks.
  auto j = nlohmann::json::parse(empty.body, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << empty.body;
  auto bytes = common::DecodeBase64(j["result"].get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_NE(bytes->find("/Count 0"), std::string::npos);
}

TEST(PdfMerge, FailuresCarryNestedMessages) {
  TempDir dir;
  Server server(dir);
  ASSERT_TRUE(server.running());
  std::string a = common::EncodeToBase64(MakePdf("A"));
  struct Case {
    std::string name, body;
    int status, code;
    std::string message;
  } cases[] = {
      {"no id", MergeBody("", {Descriptor("a", "base64", a)}), 200, 300, "Request Id is missing"},
      {"content type", MergeBody("r1", {Descriptor("a", "base64", a), Descriptor("d2", "BASE64", a)}), 200, 300,
       "Pdf merge failed, id: r1. Error: Failed to merge document(id: d2, index: 1). Error: Unsupported content type 'BASE64'"},
      {"empty content", MergeBody("r1", {Descriptor("a", "base64", a), Descriptor("d2", "base64", "")}), 200, 300,
       "Pdf merge failed, id: r1. Error: Failed to merge document(id: d2, index: 1). Error: Invalid content"},
      {"bad base64", MergeBody("r1", {Descriptor("a", "base64", "!!!")}), 200, 300,
       "Pdf merge failed, id: r1. Error: Failed to merge document(id: a, index: 0). Error: Base64 decoding failed. Error: "},
      {"not a pdf", MergeBody("r1", {Descriptor("a", "base64", common::EncodeToBase64("hello"))}), 200, 300,
       "Pdf merge failed, id: r1. Error: Merged document saving failed. Error: "},
      {"trailing", MergeBody("r1", {}) + " x", 400, 1, "unexpected data after JSON"},
      {"unknown key", R"({"request-id":"r","input-data":{"documents":[]}})", 400, 1, "Cannot decode request. "},
  };
  // Each case posts on a fresh connection. Messages are compared by prefix because some end with
  // varying library error text after "Error: ".
  for (const auto& c : cases) {
    HttpResponse r = Request(server.port(), "POST", "/pdf_merge_json", c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << c.name << ": " << r.body;
    EXPECT_EQ(j["error"]["code"], c.code) << c.name;
    EXPECT_TRUE(j["error"]["message"].get<std::string>().starts_with(c.message)) << c.name << ": " << r.body;
  }
}

TEST(PdfMerge, DebugCopiesOnlyForPlainIds) {
  TempDir dir;
  Server server(dir);
  ASSERT_TRUE(server.running());
  // List counts .keep, which sorts first, so a count of 1 after the "../x" request means that
  // request added no file. The "req" request then accounts for the three further files.
  dir.Write("reports_debug/.keep", "");
  std::string a = common::EncodeToBase64(MakePdf("A"));
  const std::string opts = R"({"enable-debug-pdf-log":true,"enable-debug-merged-doc-save":true})";
  EXPECT_EQ(Request(server.port(), "POST", "/pdf_merge_json", MergeBody("../x", {Descriptor("a", "base64", a)}, opts)).status, 200);
  EXPECT_EQ(dir.List("reports_debug").size(), 1u);
  EXPECT_EQ(Request(server.port(), "POST", "/pdf_merge_json", MergeBody("req", {Descriptor("a", "base64", a)}, opts)).status, 200);
  std::vector<std::string> files = dir.List("reports_debug");
  ASSERT_EQ(files.size(), 4u) << ::testing::PrintToString(files);
  EXPECT_TRUE(files[1].starts_with("req_") && files[1].ends_with(".debug"));
  EXPECT_TRUE(files[2].ends_with(".json") || files[2].ends_with(".pdf"));
  EXPECT_NE(server.Stdout().find("total mergeDocumentsInternal time: "), std::string::npos);
}

}  // namespace
}  // namespace e2e
