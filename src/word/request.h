#pragma once
// Word report requests, JSON and XML, and their common "universal" form.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace pugi {
class xml_node;
}

namespace word {

struct TemplateDescriptor {
  std::string URI;
  std::string Id;
};

struct Options {
  bool EnableDebugReportSave = false;
  bool EnableBinaryOutput = false;
  bool EnableCellsAutoMerge = true;  // options.formatting.tables.enable-cells-auto-merge
  std::string ReportFormat;
};

// Every request kind ends up as this: one data map per report copy.
struct UniversalRequest {
  std::string ResponseFormat;
  TemplateDescriptor Template;
  std::vector<nlohmann::json> InputDataArray;  // a null entry means "no data"
  word::Options Options;
  std::string Timestamp;
};

// Strict decoding of a JSON request value; the error text names the offending key.
common::Status DecodeJsonRequest(const nlohmann::json& body, bool multi, UniversalRequest& out);

// Lenient decoding of an XML request's root element, converting its input data to maps.
common::Status DecodeXmlRequest(const pugi::xml_node& root, bool multi, UniversalRequest& out);

// One "input-data" element as a request data map.
nlohmann::json convertInputData(const pugi::xml_node& input_data);

}  // namespace word
