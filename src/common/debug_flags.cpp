/*
 * Two process-wide flags held in relaxed atomics: each read and write is whole, but neither orders
 * any other memory, so a flag carries no data with it.
 */
#include "common/debug_flags.h"

namespace common {
namespace {
std::atomic<bool> g_debug{false};
std::atomic<bool> g_pdf_debug{false};
}  // namespace

bool GlobalDebug() { return g_debug.load(std::memory_order_relaxed); }
void SetGlobalDebug(bool on) { g_debug.store(on, std::memory_order_relaxed); }
void PdfDebugPrintStart() { g_pdf_debug.store(true, std::memory_order_relaxed); }
void PdfDebugPrintEnd() { g_pdf_debug.store(false, std::memory_order_relaxed); }
bool PdfDebugEnabled() { return g_pdf_debug.load(std::memory_order_relaxed); }

}  // namespace common
