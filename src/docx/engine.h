#pragma once
// The replacement passes over a loaded tree and the helpers they share.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "docx/docx.h"
#include "docx/xml_node.h"

namespace docx {

class Package;
using Json = nlohmann::json;

// What one run of `Process` works with. Block documents have no package: they have no
// relationship map, so their pictures are not replaced.
struct Pass {
  const Json* params = nullptr;  // request data map; anything but an object means no data
  bool enableCellsAutoMerge = true;
  NodeArena& arena;
  const Limits& limits;
  Package* pkg = nullptr;
  // Multi-report copies: a replaced picture gets its own media member instead of
  // overwriting the template's shared one.
  bool own_media = false;

  // The value of a top-level key, or nullptr.
  const Json* Find(std::string_view key) const;
  // Top-level entries in ascending key order (empty without data).
  const Json::object_t* Entries() const;
};

common::Status Process(Pass& pass, xmlNode* root);

void fixBrokenPlaceholders(NodeArena& arena, xmlNode* root);
common::Result<bool> replaceParams(Pass& pass, xmlNode* root);
common::Status replaceListParams(Pass& pass, xmlNode* root);
void replaceBetweenConditionalParams(Pass& pass, xmlNode* root);
common::Status processFormattedTables(Pass& pass, xmlNode* root);
common::Status replaceImages(Pass& pass, xmlNode* root);
common::Status replaceBlocks(Pass& pass, xmlNode* root);

common::Result<xmlNode*> createTable(NodeArena& arena, const Json& header, const Json& rows);
void addPageBreak(NodeArena& arena, xmlNode* copy);

// ---- text helpers ----

// Names between "[" and the next "]", left to right; "[a[b]" gives "a[b".
std::vector<std::string_view> getTagInBetween(std::string_view text);
// Calls f(name) for each name getTagInBetween would return, without building the list.
template <class F>
void ForEachTag(std::string_view text, F&& f) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = text.find('[', pos);
    if (open == std::string_view::npos) return;
    std::size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) return;
    f(text.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
}
// Bytes between the first `open` and the first `close` after it; empty if either is missing.
std::string_view getStringBetween(std::string_view text, std::string_view open, std::string_view close);
// `text` without the bytes [start, end).
std::string cutDataBetween(std::string_view text, std::size_t start, std::size_t end);
// For a mapping and a text that begins or ends with a bracket: the entry under the text
// stripped of surrounding brackets; nullptr otherwise. JSON null counts as absent.
const Json* getValueFromMapOfParams(const Json& value, std::string_view text);
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// Replaces every `from` in the element's own text; returns whether it changed.
bool ReplaceInContent(NodeArena& arena, xmlNode* n, std::string_view from, std::string_view to);
// Replaces every "[name]" in the element's own text.
bool ReplaceTagInContent(NodeArena& arena, xmlNode* n, std::string_view name, std::string_view to);
// The type name of a request value as clients know it ("string", "float64", ...).
std::string_view TypeName(const Json& v);
// A request value in plain text form for messages.
std::string PlainText(const Json& v);

}  // namespace docx
