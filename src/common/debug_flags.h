#pragma once
// Process-wide switches. The global debug flag is written once at start-up; the PDF
// debug-log flag is raised by any request that asks for PDF diagnostics and shared by all
// requests in flight.

#include <atomic>
#include <string>

#include <fmt/format.h>

#include "common/log.h"

namespace common {

bool GlobalDebug();
void SetGlobalDebug(bool on);

void PdfDebugPrintStart();
void PdfDebugPrintEnd();
bool PdfDebugEnabled();

// Prints "[DEBUG] " and the values separated by single spaces when the PDF debug-log flag
// is set. Values are formatted with fmt's default form.
template <class... Args>
void PdfDebugPrint(const Args&... args) {
  if (!PdfDebugEnabled()) return;
  std::string line = "[DEBUG]";
  ((line += ' ', line += fmt::format("{}", args)), ...);
  line += '\n';
  PrintOut(line);
}

}  // namespace common
