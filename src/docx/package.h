#pragma once
// Internal state of an opened Document: the template archive, the arena holding every tree,
// new member contents, and the relationship map of the main document.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "docx/docx.h"
#include "docx/xml_node.h"
#include "ooxml/archive.h"

namespace docx {

inline constexpr std::string_view kMainPart = "word/document.xml";
inline constexpr std::string_view kMainRels = "word/_rels/document.xml.rels";
inline constexpr std::string_view kContentTypes = "[Content_Types].xml";

class Package {
 public:
  Package(std::string path, std::unique_ptr<ooxml::Archive> zipr, const Limits& limits);

  const std::string& path() const { return path_; }
  const Limits& limits() const { return limits_; }
  NodeArena& arena() { return arena_; }
  ooxml::Archive& zipr() { return *zipr_; }

  // New content by member name; only template members are replaced.
  std::map<std::string, std::string, std::less<>> modified;
  // Members new to the package (pictures of multi-report copies).
  std::map<std::string, std::string, std::less<>> added;
  // Relationship id to member path ("word/" + Target), filled by readRels.
  std::map<std::string, std::string, std::less<>> rels;

  common::Result<std::string> readFile(std::string_view name);
  common::Result<xmlNode*> fileToXMLStruct(std::string_view name);
  common::Status readRels();
  bool relsRead() const { return rels_read_; }

  // Gives a picture its own copy of the media member behind `rel_id`, holding `bytes`, and
  // a new relationship to it; returns the new relationship id.
  common::Result<std::string> AddPictureCopy(std::string_view rel_id, std::string bytes);
  // Stores the relationship and content-type parts changed by AddPictureCopy.
  void StorePendingParts();

  common::Status Save(std::string& out);
  common::Status ZipClose();

 private:
  common::Result<xmlNode*> LoadKept(std::string_view name, xmlNode*& slot);

  const std::string path_;
  std::unique_ptr<ooxml::Archive> zipr_;
  const Limits limits_;
  NodeArena arena_;
  uint64_t bytes_read_ = 0;
  bool rels_read_ = false;
  xmlNode* rels_tree_ = nullptr;
  xmlNode* types_tree_ = nullptr;
  bool rels_dirty_ = false;
  bool types_dirty_ = false;
  int picture_copies_ = 0;
};

}  // namespace docx
