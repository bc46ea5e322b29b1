#pragma once
// The Word report engine: opens a DOCX template, fills it with request data and writes a
// new package. One Document per request; it is not shared between threads.
//
//   auto doc = docx::OpenDocument(path);           // or OpenDocumentFromMemory
//   (*doc)->Params = &data;                         // a JSON object; null means no data
//   (*doc)->enableCellsAutoMerge = true;
//   (*doc)->ReplaceInHeadersAndFooters();  (*doc)->ReplaceInMainDoc();
//   (*doc)->Save(out);                              // closes the template archive

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/error.h"

namespace docx {

// Bounds on what one request may make the engine read and build. A request that would
// pass one fails with a message naming the bound.
struct Limits {
  uint64_t max_member_bytes = 256ull << 20;   // one archive member, inflated
  uint64_t max_read_bytes = 1ull << 30;       // all members read by one document
  uint64_t max_xml_depth = 256;               // element nesting in a part
  uint64_t max_nodes = 8'000'000;             // elements a document may hold (~150 bytes each)
  uint64_t max_text_bytes = 512ull << 20;     // text stored by the filling passes
  uint64_t max_repetitions = 1'000'000;       // list items, table rows, block instances, data sets
};

class Package;

class Document {
 public:
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The request data map of the current pass: a JSON object, or null for no data (every
  // tag then stays as written). Not owned; must outlive the replacement calls.
  const nlohmann::json* Params = nullptr;
  // Automatic vertical merging of equal cells in filled tables.
  bool enableCellsAutoMerge = true;

  // Plain tags in every header and footer part.
  common::Status ReplaceInHeadersAndFooters();
  // All passes over "word/document.xml".
  common::Status ReplaceInMainDoc();
  // The body repeated once per data map, page breaks between, one final section.
  common::Status MultiReplace(const std::vector<nlohmann::json>& maps, bool autoMerge);

  // Writes the package and closes the template archive; a document is saved once.
  common::Status Save(std::string& out);
  common::Status SaveToFile(const std::string& path);
  common::Status ZipClose();

  // Internal state, for the engine's own passes and tests.
  Package& package() { return *pkg_; }

 private:
  friend common::Result<std::unique_ptr<Document>> OpenDocument(const std::string&, const Limits&);
  friend common::Result<std::unique_ptr<Document>> OpenDocumentFromMemory(std::string, const Limits&);
  explicit Document(std::unique_ptr<Package> pkg);
  std::unique_ptr<Package> pkg_;
};

common::Result<std::unique_ptr<Document>> OpenDocument(const std::string& path, const Limits& limits = {});
common::Result<std::unique_ptr<Document>> OpenDocumentFromMemory(std::string bytes, const Limits& limits = {});

}  // namespace docx
