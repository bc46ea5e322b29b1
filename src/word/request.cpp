/*
 * Decodes Word report requests from JSON or XML into a UniversalRequest. JSON fields are read
 * through JsonRecord with key checks, and options nest through formatting.tables. Each data map
 * must be an object or null. XML values come from elements and attributes, and booleans go through
 * XmlBool. XML input-data is converted into the JSON shape the engine reads: tags, tables with
 * header and rows, lists, images and blocks. Single mode always yields exactly one data map; multi
 * mode yields one map per array item and may yield none.
 */
#include "word/request.h"

#include <pugixml.hpp>

#include "common/json_record.h"

namespace word {
namespace {

using common::JsonRecord;
using common::Status;

// Evaluates the expression once and returns its failing Status from the enclosing function.
#define RETURN_IF_ERROR(expr)          \
  do {                                 \
    if (auto _s = (expr); !_s) return _s; \
  } while (0)

// Fields are set in order, so when "formatting" or "tables" is absent the earlier options stay
// decoded and the auto-merge flag keeps its default.
Status DecodeOptions(const JsonRecord& root, Options& o) {
  auto rec = root.Record("options");
  if (!rec) return std::unexpected(rec.error());
  if (!*rec) return {};
  const JsonRecord& r = **rec;
  RETURN_IF_ERROR(r.Check({"enable-debug-report-save", "enable-binary-output", "formatting", "report-format"}, true));
  RETURN_IF_ERROR(r.Bool("enable-debug-report-save", o.EnableDebugReportSave));
  RETURN_IF_ERROR(r.Bool("enable-binary-output", o.EnableBinaryOutput));
  RETURN_IF_ERROR(r.Text("report-format", o.ReportFormat));
  auto formatting = r.Record("formatting");
  if (!formatting) return std::unexpected(formatting.error());
  if (!*formatting) return {};
  RETURN_IF_ERROR((*formatting)->Check({"tables"}, true));
  auto tables = (*formatting)->Record("tables");
  if (!tables) return std::unexpected(tables.error());
  if (!*tables) return {};
  RETURN_IF_ERROR((*tables)->Check({"enable-cells-auto-merge"}, true));
  return (*tables)->Bool("enable-cells-auto-merge", o.EnableCellsAutoMerge);
}

// A missing or null value becomes a JSON null map, and an object is copied as is. Anything else
// fails, naming the field through root.FieldPath(key).
Status DataMap(const JsonRecord& root, const nlohmann::json* v, std::string_view key, nlohmann::json& out) {
  if (!v || v->is_null()) {
    out = nullptr;
    return {};
  }
  if (!v->is_object())
    return common::Failf("json: cannot unmarshal {} into field {} of type map[string]interface {{}}",
                         common::JsonKindName(*v), root.FieldPath(key));
  out = *v;
  return {};
}

// XML booleans: surrounding space ignored, empty means false.
Status XmlBool(const pugi::xml_node& n, std::string_view name, bool& out) {
  // An absent element leaves `out` at its default.
  if (!n) return {};
  std::string t = n.child_value();
  // Trims surrounding whitespace, so " true\n" becomes "true" and blank text becomes empty.
  size_t b = t.find_first_not_of(" \t\r\n"), e = t.find_last_not_of(" \t\r\n");
  t = b == std::string::npos ? "" : t.substr(b, e - b + 1);
  // Assigns `out`, then returns success.
  if (t.empty()) return out = false, Status{};
  for (auto s : {"1", "t", "T", "TRUE", "true", "True"})
    if (t == s) return out = true, Status{};
  for (auto s : {"0", "f", "F", "FALSE", "false", "False"})
    if (t == s) return out = false, Status{};
  // Any other text, for example "yes", fails and names the element.
  return common::Failf("strconv.ParseBool: parsing \"{}\" of element \"{}\": invalid syntax", t, name);
}

// Tags, tables, lists and images of one "input-data" or "block" element.
void ConvertData(const pugi::xml_node& in, nlohmann::json& map) {
  // A later tag with the same name overwrites the earlier value.
  for (auto tag : in.child("tags").children("tag")) map[tag.attribute("name").value()] = tag.child_value();
  for (auto table : in.child("tables").children("table")) {
    nlohmann::json t = nlohmann::json::object();
    auto header = table.child("header");
    nlohmann::json rows = nlohmann::json::array();
    // With header cells, rows are arrays of cell texts in column order; without them, each row is
    // an object keyed by each cell's "tag" attribute.
    if (header.child("cell")) {
      nlohmann::json h = nlohmann::json::array();
      for (auto c : header.children("cell")) h.push_back(c.child_value());
      t["header"] = std::move(h);
      for (auto row : table.child("rows").children("row")) {
        nlohmann::json r = nlohmann::json::array();
        for (auto c : row.children("cell")) r.push_back(c.child_value());
        rows.push_back(std::move(r));
      }
    } else {
      for (auto row : table.child("rows").children("row")) {
        nlohmann::json r = nlohmann::json::object();
        for (auto c : row.children("cell")) r[c.attribute("tag").value()] = c.child_value();
        rows.push_back(std::move(r));
      }
    }
    t["rows"] = std::move(rows);
    map[table.attribute("name").value()] = std::move(t);
  }
  for (auto list : in.child("lists").children("list")) {
    nlohmann::json items = nlohmann::json::array();
    for (auto item : list.child("items").children("item")) items.push_back(item.child_value());
    map[list.attribute("name").value()] = std::move(items);
  }
  // "images" is added only when at least one image exists, each as {"data": text}.
  nlohmann::json images = nlohmann::json::object();
  for (auto image : in.child("images").children("image"))
    images[image.attribute("name").value()] = {{"data", image.child_value()}};
  if (!images.empty()) map["images"] = std::move(images);
}

}  // namespace

// Top-level data is converted first, then each block. A block's contents go through ConvertData
// alone, so blocks nested inside a block are not converted.
nlohmann::json convertInputData(const pugi::xml_node& in) {
  nlohmann::json map = nlohmann::json::object();
  ConvertData(in, map);
  // Blocks travel in the form the engine reads from JSON requests, so block instances work
  // the same from XML.
  nlohmann::json blocks = nlohmann::json::array();
  for (auto block : in.child("blocks").children("block")) {
    nlohmann::json data = nlohmann::json::object();
    ConvertData(block, data);
    blocks.push_back({{"block-template", block.attribute("block-template").value()}, {"data", std::move(data)}});
  }
  if (!blocks.empty()) map["blocks"] = std::move(blocks);
  return map;
}

// The data key depends on the mode: "input-data" for single, "input-data-array" for multi.
Status DecodeJsonRequest(const nlohmann::json& body, bool multi, UniversalRequest& out) {
  JsonRecord root(body, "");
  const char* data_key = multi ? "input-data-array" : "input-data";
  RETURN_IF_ERROR(root.Check({"response-format", "template", "options", "timestamp", data_key}, true));
  RETURN_IF_ERROR(root.Text("response-format", out.ResponseFormat));
  auto tpl = root.Record("template");
  if (!tpl) return std::unexpected(tpl.error());
  if (*tpl) {
    RETURN_IF_ERROR((*tpl)->Check({"uri", "id"}, true));
    RETURN_IF_ERROR((*tpl)->Text("uri", out.Template.URI));
    RETURN_IF_ERROR((*tpl)->Text("id", out.Template.Id));
  }
  RETURN_IF_ERROR(DecodeOptions(root, out.Options));
  const nlohmann::json* data = root.Find(data_key);
  // Cleared so that the result holds only this request's maps.
  out.InputDataArray.clear();
  // Single mode always pushes exactly one map, null when the data is absent, so the later "Input
  // data is missing" check never fires for it.
  if (!multi) {
    nlohmann::json map;
    RETURN_IF_ERROR(DataMap(root, data, data_key, map));
    out.InputDataArray.push_back(std::move(map));
    return {};
  }
  // An absent or null array leaves zero maps, which processTemplateDocument rejects as missing
  // input data.
  if (!data || data->is_null()) return {};
  if (!data->is_array())
    return common::Failf("json: cannot unmarshal {} into field {} of type []map[string]interface {{}}",
                         common::JsonKindName(*data), data_key);
  for (const auto& item : *data) {
    nlohmann::json map;
    // Each item must be an object or null; a null item becomes a null map.
    RETURN_IF_ERROR(DataMap(root, &item, data_key, map));
    out.InputDataArray.push_back(std::move(map));
  }
  return {};
}

// Missing elements or attributes read as empty strings. ReportFormat is overwritten only when its
// element exists.
Status DecodeXmlRequest(const pugi::xml_node& root, bool multi, UniversalRequest& out) {
  out.ResponseFormat = root.child("response-format").attribute("value").value();
  out.Template.URI = root.child("template").attribute("uri").value();
  out.Template.Id = root.child("template").attribute("id").value();
  auto options = root.child("options");
  RETURN_IF_ERROR(XmlBool(options.child("enable-debug-report-save"), "enable-debug-report-save",
                          out.Options.EnableDebugReportSave));
  RETURN_IF_ERROR(XmlBool(options.child("enable-binary-output"), "enable-binary-output",
                          out.Options.EnableBinaryOutput));
  RETURN_IF_ERROR(XmlBool(options.child("formatting").child("tables").child("enable-cells-auto-merge"),
                          "enable-cells-auto-merge", out.Options.EnableCellsAutoMerge));
  if (auto rf = options.child("report-format")) out.Options.ReportFormat = rf.child_value();
  out.InputDataArray.clear();
  if (!multi) {
    // A missing input-data element still yields one empty object map.
    out.InputDataArray.push_back(convertInputData(root.child("input-data")));
    return {};
  }
  // One map per input-data child in document order; none gives an empty array.
  for (auto in : root.child("input-data-array").children("input-data"))
    out.InputDataArray.push_back(convertInputData(in));
  return {};
}

}  // namespace word
