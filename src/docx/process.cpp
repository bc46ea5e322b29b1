/*
 * Holds the request-data lookups, the value names and texts used in messages, the bracket-tag text
 * helpers, the fixed order of replacement passes and the Document entry points that drive them.
 * Each entry point parses a part from the template, builds a Pass over the package arena and
 * limits, runs the passes on the tree and serializes the result into the package's `modified` map.
 * Process runs the passes in sequence on one tree, stops at the first failing pass and checks the
 * arena bounds after replaceParams and at the end. The main-document entry points then call
 * StorePendingParts so that picture copies added during the passes reach the saved package.
 */
#include <chrono>

#include "common/debug_flags.h"
#include "common/log.h"
#include "common/text.h"
#include "docx/engine.h"
#include "docx/package.h"

namespace docx {

// ---- request data ----

const Json::object_t* Pass::Entries() const {
  // Anything but a JSON object, including a missing map, counts as no data.
  if (params == nullptr || !params->is_object()) return nullptr;
  return params->get_ptr<const Json::object_t*>();
}

const Json* Pass::Find(std::string_view key) const {
  const Json::object_t* entries = Entries();
  if (entries == nullptr) return nullptr;
  auto it = entries->find(key);
  return it == entries->end() ? nullptr : &it->second;
}

// Every JSON number reports "float64" and any other kind, null included, reports "<nil>".
std::string_view TypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "float64";
    case Json::value_t::object: return "map[string]interface {}";
    case Json::value_t::array: return "[]interface {}";
    default: return "<nil>";
  }
}

std::string PlainText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  // Numbers of every kind are formatted from their double value.
  if (v.is_number()) return common::FormatFloatV(v.get<double>());
  if (v.is_null()) return "<nil>";
  // Replacement of invalid UTF-8 keeps dump from throwing on odd request strings.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- text helpers ----

std::vector<std::string_view> getTagInBetween(std::string_view text) {
  // An unclosed "[" ends the scan: "x[a]y[b" gives only "a".
  std::vector<std::string_view> names;
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = text.find('[', pos);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) break;
    names.push_back(text.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  return names;
}

std::string_view getStringBetween(std::string_view text, std::string_view open, std::string_view close) {
  // Only the first `open` counts: for "<a>x</a><a>y</a>" with "<a>" and "</a>" the result is "x".
  std::size_t a = text.find(open);
  if (a == std::string_view::npos) return {};
  a += open.size();
  std::size_t b = text.find(close, a);
  if (b == std::string_view::npos) return {};
  return text.substr(a, b - a);
}

// Start past the end keeps the whole text; an end at or past the size drops the tail: "abcdef"
// with 2 and 4 gives "abef".
std::string cutDataBetween(std::string_view text, std::size_t start, std::size_t end) {
  std::string out(text.substr(0, start));
  if (end < text.size()) out.append(text.substr(end));
  return out;
}

const Json* getValueFromMapOfParams(const Json& value, std::string_view text) {
  if (!value.is_object()) return nullptr;
  auto bracket = [](char c) { return c == '[' || c == ']'; };
  // At least one end must be a bracket, and then every leading and trailing bracket is stripped:
  // "[[name]" looks up "name", and "Total: [sum]" looks up "Total: [sum".
  if (text.empty() || !(bracket(text.front()) || bracket(text.back()))) return nullptr;
  while (!text.empty() && bracket(text.front())) text.remove_prefix(1);
  while (!text.empty() && bracket(text.back())) text.remove_suffix(1);
  auto it = value.find(text);
  if (it == value.end() || it->is_null()) return nullptr;
  return &*it;
}

// Matches do not overlap and are taken left to right: "a-b-c" with "-" to "+" gives "a+b+c".
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = text.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool ReplaceInContent(NodeArena& arena, xmlNode* n, std::string_view from, std::string_view to) {
  // An empty pattern or one not in the text leaves the element untouched and reports no change.
  if (from.empty() || n->Content.find(from) == std::string_view::npos) return false;
  // Built in a reused buffer, then stored once in the arena.
  thread_local std::string buf;
  buf.clear();
  std::string_view text = n->Content;
  std::size_t pos = 0;
  // The search resumes after each match in the original text, so inserted text is never rescanned:
  // "[x]" to "[x][x]" in "[x][x]" gives four tags and stops.
  for (std::size_t at; (at = text.find(from, pos)) != std::string_view::npos; pos = at + from.size()) {
    buf.append(text.substr(pos, at - pos));
    buf.append(to);
  }
  buf.append(text.substr(pos));
  n->SetContent(arena, buf);
  return true;
}

bool ReplaceTagInContent(NodeArena& arena, xmlNode* n, std::string_view name, std::string_view to) {
  // The tag has its own buffer, separate from the one ReplaceInContent builds into, so the pattern
  // is not overwritten while in use.
  thread_local std::string tag;
  tag.assign("[").append(name).append("]");
  return ReplaceInContent(arena, n, tag, to);
}

// ---- the pass sequence ----

namespace {

// Prints the time spent in one scope when the global debug flag is set; the label is a view, so it
// must outlive the timer.
class PassTimer {
 public:
  explicit PassTimer(std::string_view label) : label_(label), start_(std::chrono::steady_clock::now()) {}
  ~PassTimer() {
    if (!common::GlobalDebug()) return;
    common::Printf("{} {}\n", label_, common::FormatDuration(std::chrono::steady_clock::now() - start_));
  }

 private:
  std::string_view label_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

// Each pass works on the tree the previous one left; a failure stops the sequence, so later passes
// never see a partly failed tree.
common::Status Process(Pass& pass, xmlNode* root) {
  {
    PassTimer t("fixBrokenPlaceholders:");
    fixBrokenPlaceholders(pass.arena, root);
  }
  {
    PassTimer t("replaceBlocks:");
    if (auto st = replaceBlocks(pass, root); !st) return st;
  }
  {
    PassTimer t("replaceBetweenConditionalParams:");
    replaceBetweenConditionalParams(pass, root);
  }
  {
    PassTimer t("replaceParams:");
    // The changed flag of replaceParams is not needed here; only its error matters.
    if (auto st = replaceParams(pass, root); !st) return std::unexpected(st.error());
  }
  // Checking the arena here fails an over-large document before the list and table passes multiply
  // it.
  if (auto st = pass.arena.Check(); !st) return st;
  {
    PassTimer t("replaceListParams:");
    if (auto st = replaceListParams(pass, root); !st) return st;
  }
  {
    PassTimer t("processFormattedTables:");
    if (auto st = processFormattedTables(pass, root); !st) return st;
  }
  {
    PassTimer t("replaceImages:");
    if (auto st = replaceImages(pass, root); !st) return st;
  }
  return pass.arena.Check();
}

// ---- Document entry points ----

common::Status Document::ReplaceInMainDoc() {
  Package& pkg = *pkg_;
  auto root = pkg.fileToXMLStruct(kMainPart);
  if (!root) return std::unexpected(root.error());
  // own_media is left false, so replaced pictures overwrite the template's shared media members.
  Pass pass{Params, enableCellsAutoMerge, pkg.arena(), pkg.limits(), &pkg};
  if (auto st = Process(pass, *root); !st) return st;
  // The main part is parsed from the template on each call, so a second call starts from the
  // original text again and is charged to the read budget again.
  structToXMLBytes(*root, pkg.modified[std::string(kMainPart)]);
  pkg.StorePendingParts();
  return {};
}

common::Status Document::ReplaceInHeadersAndFooters() {
  Package& pkg = *pkg_;
  // Members are chosen by name: "word/header1.xml" is taken, while "word/_rels/header1.xml.rels"
  // is skipped because its extension is ".rels".
  for (const std::string& name : pkg.zipr().Names()) {
    if (name.find("header") == std::string::npos && name.find("footer") == std::string::npos) continue;
    std::size_t slash = name.rfind('/');
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) continue;
    if (std::string_view(name).substr(dot) != ".xml") continue;
    auto root = pkg.fileToXMLStruct(name);
    if (!root) return std::unexpected(root.error());
    fixBrokenPlaceholders(pkg.arena(), *root);
    Pass pass{Params, enableCellsAutoMerge, pkg.arena(), pkg.limits(), &pkg};
    // Headers and footers get only placeholder repair and plain parameters, and a part is
    // rewritten only when something changed.
    auto changed = replaceParams(pass, *root);
    if (!changed) return std::unexpected(common::Within(name, changed.error()));
    if (*changed) structToXMLBytes(*root, pkg.modified[name]);
  }
  return {};
}

common::Status Document::MultiReplace(const std::vector<Json>& maps, bool autoMerge) {
  Package& pkg = *pkg_;
  // The count is checked before parsing, so an oversized request costs no reads.
  if (maps.size() > pkg.limits().max_repetitions) {
    return common::Failf("{} data sets exceed the limit of {}", maps.size(), pkg.limits().max_repetitions);
  }
  auto root = pkg.fileToXMLStruct(kMainPart);
  if (!root) return std::unexpected(root.error());
  xmlNode* body = nullptr;
  // Only a direct child of the root is accepted as the body.
  for (xmlNode* c : (*root)->Nodes) {
    if (c != nullptr && c->Is("w:body")) {
      body = c;
      break;
    }
  }
  if (body == nullptr) return common::Fail("could not found body");
  xmlNode* final_section = nullptr;
  // The last sectPr among the body's children becomes the single final section.
  for (xmlNode* c : body->Nodes) {
    if (c != nullptr && c->Is("w:sectPr")) final_section = c;
  }

  // The new child list is allocated from the arena's memory, like the tree it joins.
  std::pmr::vector<xmlNode*> children(pkg.arena().resource());
  for (std::size_t i = 0; i < maps.size(); ++i) {
    // The document's Params and merge flag are left pointing at the last data map once the loop
    // ends.
    Params = &maps[i];
    enableCellsAutoMerge = autoMerge;
    // With more than one data set each copy gets its own picture members instead of sharing the
    // template's.
    Pass pass{Params, autoMerge, pkg.arena(), pkg.limits(), &pkg, maps.size() > 1};
    // Every copy is taken from the unchanged body, so each data set starts from the template text.
    xmlNode* copy = body->copyWithout(pkg.arena(), "w:sectPr");
    if (auto st = Process(pass, copy); !st) return st;
    // Breaks go between copies only; none follows the last one.
    if (i + 1 != maps.size()) addPageBreak(pkg.arena(), copy);
    for (xmlNode* c : copy->Nodes) {
      if (c != nullptr) children.push_back(c);
    }
  }
  if (final_section != nullptr) children.push_back(final_section);
  body->Nodes = std::move(children);
  // The moved children still point at their copies, so they are re-parented to the body.
  for (xmlNode* c : body->Nodes) c->parent = body;
  structToXMLBytes(*root, pkg.modified[std::string(kMainPart)]);
  pkg.StorePendingParts();
  return {};
}

// Appends a run holding a page break to the last paragraph in walk order, which may be inside a
// table; without any paragraph nothing is added.
void addPageBreak(NodeArena& arena, xmlNode* copy) {
  xmlNode* last = nullptr;
  walk(copy, [&](xmlNode* n) {
    if (n->Is("w:p")) last = n;
  });
  if (last == nullptr) return;
  xmlNode* run = arena.NewNode("w:r");
  run->Append(arena.NewNode("w:rPr"));
  xmlNode* br = arena.NewNode("w:br");
  br->Attrs.push_back(Attr{"w:type", "page"});
  run->Append(br);
  last->Append(run);
}

}  // namespace docx
