#pragma once
// Minimal DOCX packages for end-to-end tests, and reading a part back out of a reply.

#include <string>

namespace e2e {

// A package whose body holds `body_xml` (paragraphs, tables) inside <w:body>.
std::string MakeDocx(const std::string& body_xml);
// A paragraph with one run of text.
std::string Para(const std::string& text);
// The bytes of member `name`, or empty when the archive or member cannot be read.
std::string DocxPart(const std::string& docx, const std::string& name);

}  // namespace e2e
