// Pictures replaced by alternative text: the "descr" of a drawing's docPr names an entry of
// the "images" data, whose Base64 "data" becomes the picture's media member.

#include <map>

#include "common/log.h"
#include "common/text.h"
#include "docx/engine.h"
#include "docx/package.h"

namespace docx {

namespace {

// Groups the pictures whose docPr carries one description.
struct Picture {
  std::string rel_id;                                     // of the last picture with this description
  std::vector<std::pair<xmlNode*, std::string>> blips;    // every blip with this description
};

// The description in effect is the one from the most recent docPr in walk order. Each blipFill
// contributes only its first blip that has an r:embed attribute, and blips seen while the
// description is empty are ignored. Because `rel_id` is overwritten, the last such blip decides
// which member is replaced.
void getImages(xmlNode* drawing, std::map<std::string, Picture, std::less<>>& found) {
  std::string description;
  walk(drawing, [&](xmlNode* n) {
    if (n->XMLName.find("docPr") != std::string_view::npos) {
      const Attr* d = n->FindAttr("descr");
      description.assign(d != nullptr ? d->value : std::string_view());
    }
    if (n->XMLName.find("blipFill") == std::string_view::npos) return;
    for (xmlNode* c : n->Nodes) {
      if (c == nullptr || c->XMLName.find("blip") == std::string_view::npos) continue;
      const Attr* embed = c->FindAttr("r:embed");
      if (embed == nullptr) continue;
      if (!description.empty()) {
        Picture& p = found[description];
        p.rel_id.assign(embed->value);
        p.blips.emplace_back(c, std::string(embed->value));
      }
      break;
    }
  });
}

}  // namespace

// Does nothing without "images" data or without a package, so block documents keep their pictures.
common::Status replaceImages(Pass& pass, xmlNode* root) {
  const Json* images = pass.Find("images");
  if (images == nullptr || pass.pkg == nullptr) return {};
  Package& pkg = *pass.pkg;
  // The relationship map is read once per package and reused by later passes.
  if (!pkg.relsRead()) {
    if (auto st = pkg.readRels(); !st) return st;
  }
  std::map<std::string, Picture, std::less<>> found;
  walk(root, [&](xmlNode* n) {
    if (n->XMLName.find("drawing") != std::string_view::npos) getImages(n, found);
  });
  // A non-object "images" value is ignored rather than reported.
  if (found.empty() || !images->is_object()) return {};

  for (const auto& [name, entry] : images->items()) {
    auto pic = found.find(name);
    if (pic == found.end()) continue;
    // Only the relationship of the last picture with this description is looked up; blips
    // embedding other ids are left as they are.
    auto member = pkg.rels.find(pic->second.rel_id);
    if (member == pkg.rels.end()) continue;
    if (!entry.is_object()) {
      return common::Failf("image {} is {}, expected a map[string]interface {{}}", name, TypeName(entry));
    }
    auto data = entry.find("data");
    // Without data there is nothing to show; an empty member would be a broken picture.
    if (data == entry.end() || data->is_null()) continue;
    if (!data->is_string()) {
      return common::Failf("image {}: \"data\" is {}, expected a string", name, TypeName(*data));
    }
    // Invalid Base64 is logged and that image skipped; the pass still succeeds.
    std::optional<std::string> bytes = common::DecodeBase64(data->get_ref<const std::string&>());
    if (!bytes) {
      common::Printf("base64 decode error for image {}: {}\n", name, "illegal base64 data");
      continue;
    }
    // Without own media the shared member itself is replaced, so every picture using it changes.
    if (!pass.own_media) {
      pkg.modified[member->second] = std::move(*bytes);
      continue;
    }
    // Multi-report copies get a new member and relationship; only blips that embed the recorded id
    // are pointed at it.
    auto new_id = pkg.AddPictureCopy(pic->second.rel_id, std::move(*bytes));
    if (!new_id) return std::unexpected(common::Within(fmt::format("image {}", name), new_id.error()));
    for (auto& [blip, id] : pic->second.blips) {
      if (id == pic->second.rel_id) blip->SetAttr(pass.arena, "r:embed", *new_id);
    }
  }
  return {};
}

}  // namespace docx
