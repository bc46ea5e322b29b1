// Blocks: body-level content between [block-template:NAME] and [/block-template:NAME] is
// taken out of the document as a definition; each [block-instances:A,B] marker receives
// one filled copy per requested block, in front of the marker's paragraph.

#include <map>

#include "common/log.h"
#include "docx/engine.h"

namespace docx {

// Name and Data point into the "blocks" JSON and are valid only while it lives.
struct blockParam {
  std::string_view Name;
  const Json* Data;
};

namespace {

// An absent "blocks" gives an empty list. A non-array, a non-object item, a non-string
// block-template or non-object data fails the whole pass.
common::Result<std::vector<blockParam>> blockParams(const Pass& pass) {
  std::vector<blockParam> out;
  const Json* blocks = pass.Find("blocks");
  if (blocks == nullptr) return out;
  if (!blocks->is_array()) {
    return common::Failf("error format of \"blocks\": can't parse array from [{}]", PlainText(*blocks));
  }
  for (const Json& item : *blocks) {
    if (!item.is_object()) {
      return common::Failf("error format of \"block\": can't parse dictionary from [{}]", PlainText(item));
    }
    auto name = item.find("block-template");
    if (name == item.end() || !name->is_string()) {
      return common::Failf("error format of block data: can't parse \"block-template\" of {}",
                           name == item.end() ? std::string("<nil>") : PlainText(*name));
    }
    auto data = item.find("data");
    if (data == item.end() || !data->is_object()) {
      return common::Failf("error format of block data: can't parse \"data\" of {}", PlainText(*name));
    }
    out.push_back({name->get_ref<const std::string&>(), &*data});
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

common::Status replaceBlocks(Pass& pass, xmlNode* root) {
  auto blocks = blockParams(pass);
  if (!blocks) return std::unexpected(blocks.error());
  if (blocks->empty()) return {};
  xmlNode* body = nullptr;
  for (xmlNode* c : root->Nodes) {
    if (c != nullptr && c->Is("w:body")) {
      body = c;
      break;
    }
  }
  if (body == nullptr) return {};  // a block's own content or a multi-report copy

  // Definitions.
  std::map<std::string, xmlNode*, std::less<>> definitions;
  // The loop walks a copy of the child list, since nodes are deleted during it.
  std::vector<xmlNode*> children(body->Nodes.begin(), body->Nodes.end());
  bool inside = false;
  bool recording = false;
  xmlNode* current = nullptr;
  // A paragraph with [block-template:NAME] opens a definition, and everything up to the
  // [/block-template: paragraph is removed from the body. It is recorded only when NAME is
  // requested; both marker paragraphs are deleted too.
  for (xmlNode* child : children) {
    if (child == nullptr || child->isDeleted) continue;
    if (!inside && !child->Is("w:p")) continue;
    const std::string all = child->allContents();
    std::string_view name = getStringBetween(all, "[block-template:", "]");
    if (!name.empty()) {
      for (const blockParam& b : *blocks) {
        if (b.Name == name) {
          current = pass.arena.NewNode("w:body");
          definitions[std::string(name)] = current;
          recording = true;
          break;
        }
      }
      inside = true;
      child->deleteNode();
    }
    // Opening and closing markers in one paragraph give an empty definition.
    if (child->anyChildContains("[/block-template:")) {
      child->deleteNode();
      inside = false;
      recording = false;
    }
    if (!inside || child->isDeleted) continue;
    if (recording && current != nullptr) current->Append(child->copy(pass.arena));
    child->deleteNode();
  }

  // Instance markers, gathered before any block content is inserted.
  std::vector<xmlNode*> markers;
  // Markers are gathered before insertion, so inserted copies are not scanned here.
  walk(root, [&](xmlNode* n) {
    std::size_t at = n->Content.find("block-instances:");
    if (at != std::string_view::npos && n->Content.find(']', at) != std::string_view::npos) markers.push_back(n);
  });

  uint64_t instances = 0;
  for (xmlNode* marker : markers) {
    if (marker->isDeleted) continue;
    std::string_view list = getStringBetween(marker->Content, "block-instances:", "]");
    std::size_t pos = 0;
    for (;;) {
      std::size_t comma = list.find(',', pos);
      std::string_view listed = list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
      // Each requested block with the listed name gets its own copy filled from its own data, so
      // two entries naming one template give two copies.
      for (const blockParam& b : *blocks) {
        if (b.Name != listed) continue;
        auto def = definitions.find(Trim(listed));
        if (def == definitions.end()) return {};  // this and later markers stay as written
        // The counter spans all markers, so max_repetitions bounds the total number of copies.
        if (++instances > pass.limits.max_repetitions) {
          return common::Failf("more than {} block instances", pass.limits.max_repetitions);
        }
        xmlNode* copy = def->second->copy(pass.arena);
        Pass sub{b.Data, pass.enableCellsAutoMerge, pass.arena, pass.limits, nullptr, false};
        if (auto st = Process(sub, copy); !st) return st;
        // The marker is expected inside a run inside a paragraph. Copies go in front of that
        // paragraph, in order.
        xmlNode* paragraph = marker->parent != nullptr ? marker->parent->parent : nullptr;
        std::ptrdiff_t at = paragraph != nullptr ? paragraph->indexInParent() : -1;
        if (at < 0) {
          common::LogLine("error index of node == -1");
          continue;
        }
        auto where = static_cast<std::size_t>(at);
        for (xmlNode* c : copy->Nodes) {
          if (c != nullptr) paragraph->parent->InsertAt(where++, c);
        }
      }
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
    // The marker is deleted after all its blocks are inserted; its paragraph stays.
    marker->deleteNode();
  }
  return {};
}

}  // namespace docx
