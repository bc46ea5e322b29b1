/*
 * Implements the in-memory request and reply pair. Header lookups scan in order and compare names
 * with ASCII case folding. The reply's header_sent_ flag is set by the first WriteHeader or Write;
 * after that it freezes status and headers, while Write keeps appending to the body.
 */
#include "common/http.h"

#include "common/text.h"

namespace common {

std::string_view HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFoldAscii(k, name)) return v;
  return {};
}

void HttpReply::SetHeader(std::string_view name, std::string_view value) {
  if (header_sent_) return;
  // Every earlier case-insensitive match is removed first, so "content-type" and "Content-Type"
  // never both remain.
  std::erase_if(headers_, [&](const auto& h) { return EqualFoldAscii(h.first, name); });
  headers_.emplace_back(std::string(name), std::string(value));
}

void HttpReply::WriteHeader(int status) {
  if (header_sent_) return;
  status_ = status;
  header_sent_ = true;
}

void HttpReply::Write(std::string_view bytes) {
  // This gives an implicit 200 only if nothing was sent yet. An earlier WriteHeader(404) stays,
  // because WriteHeader returns early.
  WriteHeader(200);
  body_.append(bytes);
}

std::string_view HttpReply::HeaderValue(std::string_view name) const {
  for (const auto& [k, v] : headers_)
    if (EqualFoldAscii(k, name)) return v;
  return {};
}

}  // namespace common
