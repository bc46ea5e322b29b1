#pragma once
// Word report endpoints: one report or a 1:N multi-report, JSON or XML requests, DOCX or
// PDF output.

#include "common/http.h"

namespace word {

void ReportGenerationJson(const common::HttpRequest& req, common::HttpReply& reply);
void ReportGenerationXml(const common::HttpRequest& req, common::HttpReply& reply);
void MultiReportGenerationJson(const common::HttpRequest& req, common::HttpReply& reply);
void MultiReportGenerationXml(const common::HttpRequest& req, common::HttpReply& reply);

}  // namespace word
