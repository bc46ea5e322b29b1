/*
 * Opens a DOCX template as a Package and keeps per-document state: a cumulative read budget, one
 * node arena for every parsed tree, cached relationship and content-type trees, and maps of
 * replaced (`modified`) and new (`added`) members. OpenDocument and OpenDocumentFromMemory open
 * the archive, wrap it and reject packages without the main part. Parts are read through readFile,
 * which charges the budget, and parsed by fileToXMLStruct into the arena. AddPictureCopy edits the
 * cached trees and marks them dirty; StorePendingParts must then serialize them into `modified`,
 * or Save writes the template's originals. Save writes once and closes the archive.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/log.h"
#include "docx/engine.h"
#include "docx/package.h"

namespace docx {

// The arena's byte bound adds the read budget to the text budget, because parsed member bytes are
// handed to bytesToXMLStruct together with the arena.
Package::Package(std::string path, std::unique_ptr<ooxml::Archive> zipr, const Limits& limits)
    : path_(std::move(path)),
      zipr_(std::move(zipr)),
      limits_(limits),
      arena_(limits.max_nodes, limits.max_text_bytes + limits.max_read_bytes) {}

common::Result<std::string> Package::readFile(std::string_view name) {
  if (!zipr_->Has(name)) return common::Failf("file {} not found in document", name);
  // The remaining share of the whole-document read budget, clamped to 0 once it is spent so the
  // unsigned subtraction cannot wrap; with 1 GiB allowed and 1 GiB minus 10 bytes already read, 10
  // remain.
  uint64_t budget = limits_.max_read_bytes > bytes_read_ ? limits_.max_read_bytes - bytes_read_ : 0;
  // Each read is capped by the smaller of the remaining budget and the per-member bound.
  auto bytes = zipr_->ZipFileReader(name, std::min(budget, limits_.max_member_bytes));
  if (!bytes) return common::Failf("error read file {}: {}", name, bytes.error().message);
  // Actual bytes are charged, so every later read gets a smaller budget.
  bytes_read_ += bytes->size();
  return bytes;
}

// A part that cannot be read or parsed fails the caller: carrying on with an empty or
// truncated tree would save a damaged document as a success.
common::Result<xmlNode*> Package::fileToXMLStruct(std::string_view name) {
  auto bytes = readFile(name);
  if (!bytes) return std::unexpected(common::Within("get XML failed", bytes.error()));
  auto root = bytesToXMLStruct(arena_, std::move(*bytes), ParseLimits{limits_.max_xml_depth});
  if (!root) return common::Failf("error fileToXMLStruct: {}: {}", name, root.error().message);
  return root;
}

// Marks the map as read before anything can fail, so replaceImages does not retry a missing or
// broken part; a package without the part yields an empty map and success.
common::Status Package::readRels() {
  rels_read_ = true;
  if (!zipr_->Has(kMainRels)) return {};
  // The tree is cached rather than discarded so AddPictureCopy appends to the same tree that
  // StorePendingParts later serializes.
  auto root = LoadKept(kMainRels, rels_tree_);
  if (!root) return std::unexpected(root.error());
  std::string current;
  bool have_id = false;
  // Each Target is paired with the most recent unpaired Id in walk order; a Target with no pending
  // Id is skipped.
  walk(*root, [&](xmlNode* n) {
    for (const Attr& a : n->Attrs) {
      if (a.name == "Id") {
        current.assign(a.value);
        have_id = true;
      } else if (a.name == "Target" && have_id) {
        // Targets are stored relative to the archive root, e.g. "media/image1.png" becomes
        // "word/media/image1.png".
        rels[current] = "word/" + std::string(a.value);
        have_id = false;
      }
    }
  });
  return {};
}

// The first successful call parses and fills the slot; later calls return the same tree so edits
// accumulate. A failure leaves the slot null, so the next call parses again.
common::Result<xmlNode*> Package::LoadKept(std::string_view name, xmlNode*& slot) {
  if (slot != nullptr) return slot;
  auto root = fileToXMLStruct(name);
  if (!root) return root;
  slot = *root;
  return slot;
}

// Only ids already in `rels` are accepted, so readRels must have run first.
common::Result<std::string> Package::AddPictureCopy(std::string_view rel_id, std::string bytes) {
  auto it = rels.find(rel_id);
  if (it == rels.end()) return common::Failf("relationship {} not found", rel_id);
  auto root = LoadKept(kMainRels, rels_tree_);
  if (!root) return std::unexpected(root.error());
  xmlNode* source = nullptr;
  // Only direct children of the relationships root are searched; the last element with a matching
  // Id wins.
  for (xmlNode* c : (*root)->Nodes) {
    const Attr* id = c != nullptr ? c->FindAttr("Id") : nullptr;
    if (id != nullptr && id->value == rel_id) source = c;
  }
  if (source == nullptr) return common::Failf("relationship {} not found", rel_id);
  const Attr* target_attr = source->FindAttr("Target");
  std::string target = target_attr != nullptr ? std::string(target_attr->value) : std::string();

  // "media/image1.png" -> "media/image1_copy3.png", skipping names already taken.
  std::size_t slash = target.rfind('/');
  std::size_t dot = target.rfind('.');
  // With no extension after the last slash the suffix goes at the end: "media/image" becomes
  // "media/image_copy1".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = target.size();
  std::string new_target;
  std::string new_id;
  // The counter is shared by all copies of the package, and it is advanced until the member name
  // is free in both the archive and `added` and the id is unused. For example, starting at 0 with
  // "media/image1.png", the first free try gives "media/image1_copy1.png" and "rIdCopy1".
  do {
    ++picture_copies_;
    new_target = target.substr(0, dot) + "_copy" + std::to_string(picture_copies_) + target.substr(dot);
    new_id = "rIdCopy" + std::to_string(picture_copies_);
  } while (zipr_->Has("word/" + new_target) || added.contains("word/" + new_target) || rels.contains(new_id));

  // Copying the source relationship keeps its other attributes; only Id and Target are rewritten.
  xmlNode* rel = source->copy(arena_);
  rel->isNew = true;
  rel->SetAttr(arena_, "Id", new_id);
  rel->SetAttr(arena_, "Target", new_target);
  (*root)->Append(rel);
  // The edit lives only in the cached tree until StorePendingParts writes it.
  rels_dirty_ = true;
  rels[new_id] = "word/" + new_target;
  std::string member = "word/" + new_target;

  // The copy shares the original's extension, so a Default content type covers it; a part
  // typed by an Override needs one of its own.
  if (zipr_->Has(kContentTypes)) {
    auto types = LoadKept(kContentTypes, types_tree_);
    if (!types) return std::unexpected(types.error());
    // The map value already starts with "word/", so this gives "/word/media/image1.png".
    std::string original_part = "/" + it->second;
    // Only the first Override naming the original part is duplicated.
    for (xmlNode* c : (*types)->Nodes) {
      if (c == nullptr || !c->Is("Override")) continue;
      const Attr* part = c->FindAttr("PartName");
      if (part == nullptr || part->value != original_part) continue;
      xmlNode* o = c->copy(arena_);
      o->SetAttr(arena_, "PartName", "/" + member);
      (*types)->Append(o);
      types_dirty_ = true;
      break;
    }
  }
  added[member] = std::move(bytes);
  return new_id;
}

// Called after each main-document write; the flags are cleared so unchanged parts are not
// re-serialized.
void Package::StorePendingParts() {
  if (rels_dirty_) modified[std::string(kMainRels)] = structToXMLBytes(rels_tree_);
  if (types_dirty_) modified[std::string(kContentTypes)] = structToXMLBytes(types_tree_);
  rels_dirty_ = types_dirty_ = false;
}

// The archive's open state guards against a second save, since Save closes it.
common::Status Package::Save(std::string& out) {
  if (!zipr_->IsOpen()) return common::Fail("the document is already saved");
  auto st = zipr_->WritePackage(modified, added, out);
  // Close is always attempted; its error is returned only when the write succeeded, so a write
  // error takes precedence.
  if (auto closed = ZipClose(); !closed && st) return closed;
  return st;
}

common::Status Package::ZipClose() { return zipr_->Close(); }

// ---- Document ----

Document::Document(std::unique_ptr<Package> pkg) : pkg_(std::move(pkg)) {}
Document::~Document() = default;

namespace {

// Rejects any archive without the main document part before a caller can use it.
common::Result<std::unique_ptr<Document>> Finish(std::unique_ptr<Document> doc) {
  if (!doc->package().zipr().Has(kMainPart)) {
    return common::Fail("mandatory item [ word/document.xml ] not found");
  }
  return doc;
}

}  // namespace

common::Result<std::unique_ptr<Document>> OpenDocument(const std::string& path, const Limits& limits) {
  auto zipr = ooxml::Archive::Open(path);
  if (!zipr) return std::unexpected(zipr.error());
  return Finish(std::unique_ptr<Document>(new Document(std::make_unique<Package>(path, std::move(*zipr), limits))));
}

common::Result<std::unique_ptr<Document>> OpenDocumentFromMemory(std::string bytes, const Limits& limits) {
  auto zipr = ooxml::Archive::OpenFromMemory(std::move(bytes));
  if (!zipr) return std::unexpected(zipr.error());
  // A document opened from memory has an empty path.
  return Finish(std::unique_ptr<Document>(new Document(std::make_unique<Package>("", std::move(*zipr), limits))));
}

common::Status Document::Save(std::string& out) { return pkg_->Save(out); }

common::Status Document::SaveToFile(const std::string& path) {
  // The package is built first so that a failed save leaves no half-written file behind.
  std::string bytes;
  if (auto st = Save(bytes); !st) return st;
  // O_TRUNC replaces any existing file; the 0666 mode is further reduced by the process umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return common::Failf("open {}: {}", path, std::strerror(errno));
  std::size_t done = 0;
  // write may store fewer bytes than asked, so the loop continues from where it stopped; calls
  // interrupted by a signal are retried.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int e = errno;
      ::close(fd);
      return common::Failf("write {}: {}", path, std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // A close failure is reported because buffered data can still fail to reach the file at that
  // point.
  if (::close(fd) != 0) return common::Failf("close {}: {}", path, std::strerror(errno));
  return {};
}

common::Status Document::ZipClose() { return pkg_->ZipClose(); }

}  // namespace docx
