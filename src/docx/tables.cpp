// Generated tables (a tag whose value holds "header" and "rows") and filled tables (a
// template row repeated for each mapping of "rows").

#include <cmath>
#include <limits>

#include "common/debug_flags.h"
#include "common/log.h"
#include "docx/engine.h"

namespace docx {

namespace {

// Builds a childless element carrying the given attributes.
xmlNode* Leaf(NodeArena& arena, std::string_view name, std::initializer_list<Attr> attrs) {
  xmlNode* n = arena.NewNode(name);
  n->Attrs.assign(attrs.begin(), attrs.end());
  return n;
}

// Every generated cell starts a vertical merge and is centred both vertically and horizontally.
xmlNode* Cell(NodeArena& arena, std::string_view text) {
  xmlNode* tc = arena.NewNode("w:tc");
  xmlNode* tcPr = arena.NewNode("w:tcPr");
  tcPr->Append(Leaf(arena, "w:vMerge", {{"w:val", "restart"}}));
  tcPr->Append(Leaf(arena, "w:vAlign", {{"w:val", "center"}}));
  tc->Append(tcPr);
  xmlNode* p = arena.NewNode("w:p");
  xmlNode* pPr = arena.NewNode("w:pPr");
  pPr->Append(Leaf(arena, "w:jc", {{"w:val", "center"}}));
  p->Append(pPr);
  xmlNode* r = arena.NewNode("w:r");
  xmlNode* t = arena.NewNode("w:t");
  t->Content = arena.Store(text);
  r->Append(t);
  p->Append(r);
  tc->Append(p);
  return tc;
}

// Each row gets an empty row-properties element.
xmlNode* Row(NodeArena& arena) {
  xmlNode* tr = arena.NewNode("w:tr");
  tr->Append(arena.NewNode("w:trPr"));
  return tr;
}

}  // namespace

// Validates as it builds and fails at the first bad item, naming its index. Row lengths are not
// compared with the header, so rows may hold different numbers of cells.
common::Result<xmlNode*> createTable(NodeArena& arena, const Json& header, const Json& rows) {
  if (!header.is_array()) return common::Failf("\"header\" is {}, expected a list of strings", TypeName(header));
  if (!rows.is_array()) return common::Failf("\"rows\" is {}, expected a list of lists", TypeName(rows));
  xmlNode* tbl = arena.NewNode("w:tbl");
  xmlNode* tblPr = arena.NewNode("w:tblPr");
  tblPr->Append(Leaf(arena, "w:tblW", {{"w:w", "5000"}, {"w:type", "pct"}}));
  tblPr->Append(Leaf(arena, "w:tblLook",
                     {{"w:val", "04A0"}, {"w:firstRow", "1"}, {"w:lastRow", "0"}, {"w:firstColumn", "1"},
                      {"w:lastColumn", "0"}, {"w:noHBand", "0"}, {"w:noVBand", "1"}}));
  xmlNode* borders = arena.NewNode("w:tblBorders");
  for (std::string_view side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"}) {
    borders->Append(Leaf(arena, side, {{"w:color", "auto"}, {"w:space", "0"}, {"w:sz", "4"}, {"w:val", "single"}}));
  }
  tblPr->Append(borders);
  tbl->Append(tblPr);
  // The grid element is left empty.
  tbl->Append(arena.NewNode("w:tblGrid"));

  xmlNode* head = Row(arena);
  std::size_t i = 0;
  for (const Json& h : header) {
    if (!h.is_string()) return common::Failf("\"header\" item {} is {}, expected a string", i, TypeName(h));
    head->Append(Cell(arena, h.get_ref<const std::string&>()));
    ++i;
  }
  tbl->Append(head);
  std::size_t r = 0;
  for (const Json& row : rows) {
    if (!row.is_array()) return common::Failf("\"rows\" item {} is {}, expected a list", r, TypeName(row));
    xmlNode* tr = Row(arena);
    std::size_t c = 0;
    for (const Json& v : row) {
      if (v.is_string()) {
        tr->Append(Cell(arena, v.get_ref<const std::string&>()));
      } else if (v.is_null()) {
        tr->Append(Cell(arena, ""));
      } else {
        return common::Failf("\"rows\" item {} cell {} is {}, expected a string or null", r, c, TypeName(v));
      }
      ++c;
    }
    tbl->Append(tr);
    // r is incremented first, so the arena is checked after rows 256, 512 and so on, bounding how
    // far a huge table grows past the limits.
    if ((++r & 255) == 0) {
      if (auto st = arena.Check(); !st) return std::unexpected(st.error());
    }
  }
  return tbl;
}

// ---- filled tables ----

namespace {

// Fills one table's template rows from the "rows" array of one data entry; rows_ and table_name_
// are borrowed, so the entry must outlive the filler.
class TableFiller {
 public:
  TableFiller(Pass& pass, std::string_view table_name, const Json& rows)
      : pass_(pass), table_name_(table_name), rows_(rows) {}

  // Repeats `tmpl` once per data row in front of it, then deletes it.
  common::Status Expand(xmlNode* tmpl) {
    if (common::GlobalDebug()) {
      common::Printf("content=  {} allContent=  {}\n", tmpl->Content, tmpl->allContents());
    }
    for (std::size_t j = 0; j < rows_.size(); ++j) {
      const Json& row = rows_[j];
      // Each data row must be a mapping; the first non-mapping stops the table with an error.
      if (!row.is_object()) {
        return common::Failf("table {}: row {} is {}, expected a map[string]interface {{}}", table_name_, j, TypeName(row));
      }
      const Json* formatting = nullptr;
      // A null "formatting" is treated as none.
      if (auto f = row.find("formatting"); f != row.end() && !f->is_null()) {
        if (!f->is_object()) {
          return common::Failf("table {}: row {}: \"formatting\" is {}, expected a map[string]interface {{}}",
                               table_name_, j, TypeName(*f));
        }
        formatting = &*f;
      }
      xmlNode* copy = tmpl->copyAndAppend(pass_.arena);
      if (auto st = Fill(copy, j, row, formatting); !st) return st;
      // Bounds are checked after rows 256, 512 and so on, as in createTable.
      if ((j & 255) == 255) {
        if (auto st = pass_.arena.Check(); !st) return st;
      }
    }
    // The template row is deleted only when every copy was filled; an error returns before that.
    tmpl->deleteNode();
    return {};
  }

 private:
  // The failure is sticky: once set, the walk skips the children of every later element.
  common::Status Fill(xmlNode* copy, std::size_t j, const Json& row, const Json* formatting) {
    std::string current;
    common::Status failure;
    walk(copy, [&](xmlNode* n) -> WalkControl {
      if (!failure) return WalkControl::kSkipChildren;
      if (!n->Content.empty()) {
        // Tags missing from the data row stay as written; string values replace them, and null
        // clears them.
        std::string_view text = n->Content;  // names stay valid: replacements store new text
        ForEachTag(text, [&](std::string_view name) {
          if (!failure) return;
          current.assign(name);
          auto it = row.find(name);
          if (it == row.end()) return;
          if (it->is_string()) {
            ReplaceTagInContent(pass_.arena, n, name, it->get_ref<const std::string&>());
          } else if (it->is_null()) {
            ReplaceTagInContent(pass_.arena, n, name, "");
          } else {
            failure = common::Failf("table {}: row {}: field {} is {}, expected a string or null", table_name_, j,
                                    current, TypeName(*it));
          }
        });
        if (!failure) return WalkControl::kSkipChildren;
      }
      // `current` is passed so that CellProperties can record the cell's last tag name for use by
      // later text elements.
      if (n->Is("w:tcPr")) failure = CellProperties(n, j, row, formatting, current);
      return WalkControl::kContinue;
    });
    return failure;
  }

  // Merge defaults to "restart". Auto-merge switches it to "continue" only from the second row on,
  // when the previous and current rows hold equal values of the same type name for the cell's
  // text. Because that text must begin or end with a bracket, a cell reading exactly "[city]" with
  // "Oslo" in both rows continues, while "Total: [sum]" looks up "Total: [sum" and always
  // restarts.
  common::Status CellProperties(xmlNode* tcPr, std::size_t j, const Json& row, const Json* formatting,
                                std::string& current) {
    thread_local std::string cell_text;
    cell_text.clear();
    if (tcPr->parent != nullptr) tcPr->parent->appendAllContents(cell_text);
    // The last tag in the cell names its entry in the row's formatting map.
    ForEachTag(cell_text, [&](std::string_view name) { current.assign(name); });
    std::string_view merge = "restart";
    if (pass_.enableCellsAutoMerge && j > 0) {
      // Cells still hold the template text here: tcPr comes before the cell's paragraphs.
      const Json* prev = getValueFromMapOfParams(rows_[j - 1], cell_text);
      const Json* cur = getValueFromMapOfParams(row, cell_text);
      if (prev != nullptr && cur != nullptr && TypeName(*prev) == TypeName(*cur) && *prev == *cur) merge = "continue";
    }
    if (formatting != nullptr) {
      auto f = formatting->find(current);
      if (f != formatting->end() && !f->is_null()) {
        if (!f->is_object()) {
          return common::Failf("table {}: row {}: formatting of {} is {}, expected a map[string]interface {{}}",
                               table_name_, j, current, TypeName(*f));
        }
        if (auto vm = f->find("vertical_merge"); vm != f->end() && vm->is_string()) {
          const std::string& v = vm->get_ref<const std::string&>();
          // Only "restart" or "continue" override the computed value; any other string is ignored.
          if (v == "restart" || v == "continue") merge = v;
        }
        if (auto cs = f->find("column_span"); cs != f->end() && !cs->is_null()) {
          if (!cs->is_number()) {
            return common::Failf("table {}: row {}: column_span of {} is {}, expected a float64", table_name_, j,
                                 current, TypeName(*cs));
          }
          // Fractions are truncated, so 2.7 spans two columns; values of 1 or less set no span.
          double whole = std::trunc(cs->get<double>());
          // A row never has more cells than this; the clamp keeps the cast defined.
          if (whole > 1) tcPr->setSpanAttr(pass_.arena, whole > 1e6 ? 1'000'000 : static_cast<int>(whole));
        }
      }
    }
    // Every filled cell's properties get a merge value, even when auto-merge is off.
    tcPr->setMergeAttr(pass_.arena, merge);
    return {};
  }

  Pass& pass_;
  std::string_view table_name_;
  const Json& rows_;
};

}  // namespace

// The repetition count covers all tables of the pass: three template rows over 400,000 data rows
// reach 1,200,000 and fail at the third with the default limit.
common::Status processFormattedTables(Pass& pass, xmlNode* root) {
  common::Status failure;
  uint64_t repeated = 0;
  std::vector<xmlNode*> rows_then;
  walk(root, [&](xmlNode* tbl) -> WalkControl {
    if (!failure) return WalkControl::kSkipChildren;
    if (!tbl->Is("w:tbl")) return WalkControl::kContinue;
    // The children are copied first because expanding rows inserts and deletes nodes in the list
    // being walked.
    rows_then.assign(tbl->Nodes.begin(), tbl->Nodes.end());
    const Json* rows = nullptr;
    std::string table_name;
    for (xmlNode* row : rows_then) {
      if (row == nullptr || row->isDeleted) continue;
      if (!(row->Is("w:tr") || row->Is("w:p")) || !row->haveParams()) continue;
      if (rows == nullptr) {
        const std::string all = row->allContents();
        std::vector<std::string_view> names = getTagInBetween(all);
        if (names.empty()) {
          row->deleteNode();  // a template row for zero data rows
          continue;
        }
        // The first tag of the first row with parameters must name a mapping with a "rows" array;
        // otherwise the table is left untouched. That row is then deleted, and each later row with
        // parameters is repeated once per data row.
        const Json* v = pass.Find(names[0]);
        if (v == nullptr || !v->is_object()) break;
        auto it = v->find("rows");
        if (it == v->end() || !it->is_array()) break;
        rows = &*it;
        table_name.assign(names[0]);
        row->deleteNode();
        continue;
      }
      repeated += rows->size();
      if (repeated > pass.limits.max_repetitions) {
        failure = common::Failf("table {}: more than {} rows", table_name, pass.limits.max_repetitions);
        return WalkControl::kSkipChildren;
      }
      TableFiller filler(pass, table_name, *rows);
      if (auto st = filler.Expand(row); !st) {
        failure = st;
        return WalkControl::kSkipChildren;
      }
    }
    return WalkControl::kContinue;
  });
  return failure;
}

}  // namespace docx
