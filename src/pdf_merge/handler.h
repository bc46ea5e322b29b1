#pragma once
// "/pdf_merge_json": several Base64 PDF documents in, one PDF out.

#include "common/http.h"

namespace pdf_merge {

void MergeJson(const common::HttpRequest& req, common::HttpReply& reply);

}  // namespace pdf_merge
