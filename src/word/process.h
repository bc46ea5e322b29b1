#pragma once
#include <string>

#include "common/error.h"
#include "word/request.h"

namespace word {

// Finds the template, fills it once per data map, converts it when a report format is
// asked for, and returns the document bytes. The error text is what the client receives.
common::Result<std::string> processTemplate(const UniversalRequest& req);

}  // namespace word
