#pragma once
// Template pages: one page of an existing PDF as decoded content plus its resources,
// serialised as numbered raw objects in which references between them are written as
// placeholders "__<key>__ 0 R" for the writer to renumber.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "zoVOZ/pdf_parser/file.h"
#include "zoVOZ/pdf_parser/limits.h"
#include "zoVOZ/pdf_parser/object.h"

namespace zoVOZ::pdf_parser {

// One imported object.
struct PdfObject {
  int Id = 0;
  std::string Type;     // resource category, or the key under which it was referred to
  std::string Content;  // PDF syntax with placeholders for imported references
  bool IsResource = false;
};

// One entry of the page's resource dictionary.
struct ResourceRef {
  int Id = 0;
  std::string NameInDoc;
};

// "<fileID>_<object number>" -> key of the imported object. Kept by the writer's document
// across LoadPage calls so shared fonts and images are imported once.
using RefsMap = std::unordered_map<std::string, std::uint32_t>;

struct LoadedPage {
  std::map<int, PdfObject> objects;
  std::vector<ResourceRef> resources;
  std::string content;  // decoded content streams, joined by line feeds
  int next_key = 0;     // first key not handed out; keys are dense from first_key
};

class PdfReader {
 public:
  // REQUIRES: `pdf` outlives the reader. `file_id` names the file in RefsMap keys; an empty
  // one is replaced by an id unique within the process.
  static common::Result<PdfReader> New(std::string_view pdf, std::string file_id = {},
                                       const Limits& limits = {});
  static common::Result<PdfReader> Open(const std::string& path, const Limits& limits = {});

  int GetNumPages() const { return static_cast<int>(pages_.size()); }
  // `page_number` counts from 1; a number below 1 gives an empty page.
  common::Result<LoadedPage> LoadPage(int page_number, int first_key, RefsMap& refs) const;

  const File& file() const { return file_; }
  const Dictionary& catalog() const { return catalog_; }
  // Page dictionaries in document order, with Resources, MediaBox, CropBox and Rotate
  // inherited from the page tree filled in.
  const std::vector<IndirectObject>& pages() const { return pages_; }

 private:
  PdfReader(File f) : file_(std::move(f)) {}
  common::Status Init();

  File file_;
  Dictionary catalog_;
  std::vector<IndirectObject> pages_;
};

}  // namespace zoVOZ::pdf_parser
