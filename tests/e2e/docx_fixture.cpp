/*
 * Builds small in-memory DOCX packages for tests and reads single members back out of one, using
 * libzip. MakeDocx wraps the caller's body XML in a fixed w:document with a closing sectPr. It
 * then writes that part and three fixed package parts into a zip held in a memory source, and
 * returns the archive bytes. Para makes one paragraph to pass as body XML. DocxPart opens any byte
 * string read-only and returns one named member, or an empty string when the archive or member
 * cannot be opened.
 */
#include "e2e/docx_fixture.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace e2e {
namespace {
// Maps the .rels and .xml extensions to default types and overrides only /word/document.xml as the
// main document, so any other xml part added falls under the generic type.
constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(</Types>)";
// Points the package's office document at word/document.xml through the single relationship rId1.
constexpr const char* kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";
// The document has no relationships, so body XML cannot reach images or other parts through r:id
// values.
constexpr const char* kDocRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"></Relationships>)";
}  // namespace

// Text is inserted as it stands, with no escaping, so it must already be valid XML character data;
// xml:space="preserve" keeps leading and trailing spaces.
std::string Para(const std::string& text) { return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>"; }

std::string MakeDocx(const std::string& body_xml) {
  std::string doc =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:body>)" +
      body_xml +
      R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1134" w:right="850" w:bottom="1134" w:left="1701" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr></w:body></w:document>)";
  zip_error_t err;
  zip_error_init(&err);
  // An empty growable buffer source receives the archive. zip_source_keep adds a reference so that
  // mem survives zip_close, and the written bytes can be read back afterwards.
  zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(mem);
  zip_t* z = zip_open_from_source(mem, ZIP_TRUNCATE, &err);
  auto add = [&](const char* name, const std::string& data) {
    // Each part gets its own malloc'd copy, and the final argument 1 tells libzip to free that
    // copy itself when it is done with it.
    void* copy = std::malloc(data.size());
    std::memcpy(copy, data.data(), data.size());
    zip_source_t* s = zip_source_buffer(z, copy, data.size(), 1);
    zip_file_add(z, name, s, ZIP_FL_OVERWRITE);
  };
  add("[Content_Types].xml", kContentTypes);
  add("_rels/.rels", kRootRels);
  add("word/_rels/document.xml.rels", kDocRels);
  add("word/document.xml", doc);
  // Closing writes all entries and the central directory into mem; only after this does mem hold a
  // complete archive.
  zip_close(z);
  std::string out;
  // Reopens the source for reading, seeks to the end to learn the archive size, rewinds, and reads
  // the whole archive into out.
  zip_source_open(mem);
  zip_source_seek(mem, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(mem);
  zip_source_seek(mem, 0, SEEK_SET);
  out.resize(static_cast<size_t>(size));
  zip_source_read(mem, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(mem);
  // Drops the extra reference taken by zip_source_keep.
  zip_source_free(mem);
  return out;
}

std::string DocxPart(const std::string& docx, const std::string& name) {
  zip_error_t err;
  zip_error_init(&err);
  // The buffer is borrowed (freep 0), so docx must stay alive until the archive is discarded
  // below.
  zip_source_t* src = zip_source_buffer_create(docx.data(), docx.size(), 0, &err);
  if (!src) return "";
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    zip_source_free(src);
    return "";
  }
  std::string out;
  zip_stat_t st;
  // zip_stat gives the uncompressed size, used to size out before the single read.
  if (zip_stat(z, name.c_str(), 0, &st) == 0) {
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    if (f) {
      out.resize(st.size);
      zip_fread(f, out.data(), st.size);
      zip_fclose(f);
    }
  }
  // zip_discard closes the read-only archive without writing anything back.
  zip_discard(z);
  return out;
}

}  // namespace e2e
