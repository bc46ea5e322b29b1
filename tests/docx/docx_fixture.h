#pragma once
// Small DOCX packages built from XML strings, and the reading of produced packages back.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace docx_test {

struct Member {
  std::string name;
  std::string data;
  bool deflate = true;
};

// A ZIP archive holding the members in the given order.
std::string MakeZip(const std::vector<Member>& members);

inline constexpr const char* kNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";

// "word/document.xml" around the given body content (a final w:sectPr is added).
std::string DocumentXml(const std::string& body);
// A package with the usual parts around `body`, plus `extra` members.
std::string MakeDocx(const std::string& body, std::vector<Member> extra = {});

// Paragraph of runs: P({"[na", "me]"}) gives one run per piece.
std::string P(const std::vector<std::string>& runs, const std::string& ppr = "");
std::string Run(const std::string& text);
// A table row with one cell per text.
std::string Tr(const std::vector<std::string>& cells);
std::string NumberedP(const std::string& text);
// An inline picture with alternative text `descr` using relationship `rel`.
std::string Picture(const std::string& descr, const std::string& rel);

// Members of a produced package, reopened by the engine (which must accept it).
std::map<std::string, std::string> ReadBack(const std::string& docx);
// The member names in archive order.
std::vector<std::string> MemberOrder(const std::string& zip);

// Body of a document part in short form: paragraphs are their texts joined by "|"; a
// table is {row;row} with cells separated by ","; a page break shows as <pb>. The part
// must be well-formed (checked by pugixml).
std::string Dump(const std::string& document_xml);

struct Rendered {
  std::string docx;
  std::map<std::string, std::string> members;
  std::string body;  // Dump of word/document.xml
};
// Opens `docx`, fills headers, footers and the main document with `data`, saves, reads back.
Rendered Render(const std::string& docx, const nlohmann::json& data, bool auto_merge = true);
// The error message of a failing Render-like run (empty when it succeeds).
std::string RenderError(const std::string& docx, const nlohmann::json& data);

}  // namespace docx_test
