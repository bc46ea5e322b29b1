/*
 * Builds the JSON and XML response envelopes and the message escaping each needs. The base class's
 * send methods write header, status and body through the virtual hooks the two final subclasses
 * supply, and each subclass is handed out as a function-local static constructed on first use.
 */
#include "common/formatter.h"

#include <fmt/format.h>

#include "common/utf8.h"

namespace common {

std::string EscapeJsonMessage(std::string_view m) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(m.size() + 8);
  for (size_t i = 0; i < m.size();) {
    unsigned char c = static_cast<unsigned char>(m[i]);
    // Single bytes below 0x80 are handled inline; longer sequences are decoded below.
    if (c < 0x80) {
      i++;
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        default: break;
      }
      // Control characters, and the three HTML-significant ones so an envelope can be
      // embedded in a page without being read as markup.
      if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    size_t start = i;
    char32_t r = DecodeRune(m, i);
    if (r == kRuneError && i - start == 1) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(m.substr(start, i - start));
    }
  }
  return out;
}

std::string EscapeXmlMessage(std::string_view m) {
  std::string out;
  out.reserve(m.size() + 8);
  for (size_t i = 0; i < m.size();) {
    size_t start = i;
    char32_t r = DecodeRune(m, i);
    bool invalid_byte = r == kRuneError && i - start == 1;
    switch (r) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      // Tab, line feed and carriage return become character references so XML line-end
      // normalization cannot change them.
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default:
        // Invalid bytes and code points XML does not allow are replaced by the error rune.
        if (invalid_byte || !IsXmlChar(r))
          AppendRune(out, kRuneError);
        else
          out.append(m.substr(start, i - start));
    }
  }
  return out;
}

void ResponseFormatter::SetHttpContentType(HttpReply& reply) const {
  reply.SetHeader("Content-Type", GetHttpContentType());
}

void ResponseFormatter::SendBadRequestResponse(HttpReply& reply, std::string_view message) const {
  SendErrorResponse(reply, kCodeBadRequest, message, 400);
}

void ResponseFormatter::SendErrorResponse(HttpReply& reply, int code, std::string_view message,
                                          int status) const {
  SetHttpContentType(reply);
  reply.SetHeader("X-Content-Type-Options", "nosniff");
  reply.WriteHeader(status);
  reply.Write(ErrorEnvelope(code, message));
}

// Sets neither content type nor status, and the payload goes in unescaped: for JSON it sits inside
// a string literal, so it must already be string-safe.
void ResponseFormatter::SendSuccessfulResponse(HttpReply& reply, std::string_view payload) const {
  reply.Write(SuccessOpen());
  reply.Write(payload);
  reply.Write(SuccessClose());
}

namespace {

class JsonFormatter final : public ResponseFormatter {
 public:
  std::string_view GetHttpContentType() const override { return "application/json"; }
  std::string ErrorEnvelope(int code, std::string_view message) const override {
    // Doubled braces are literal in fmt: code 1 and message a"b give {"error": {"code": 1,
    // "message": "a\"b"}} and a line feed.
    return fmt::format("{{\"error\": {{\"code\": {}, \"message\": \"{}\"}}}}\n", code,
                       EscapeJsonMessage(message));
  }

 protected:
  std::string_view SuccessOpen() const override { return "{\"error\": null, \"result\":\""; }
  std::string_view SuccessClose() const override { return "\"}"; }
};

class XmlFormatter final : public ResponseFormatter {
 public:
  std::string_view GetHttpContentType() const override { return "application/xml"; }
  std::string ErrorEnvelope(int code, std::string_view message) const override {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error>\n  <code>{}</code>\n  "
        "<message>{}</message>\n</error>\n",
        code, EscapeXmlMessage(message));
  }

 protected:
  std::string_view SuccessOpen() const override {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response>\n<error/>\n<result>";
  }
  std::string_view SuccessClose() const override { return "</result>\n</response>"; }
};

}  // namespace

const ResponseFormatter& JsonResponseFormatter() {
  static const JsonFormatter f;
  return f;
}
const ResponseFormatter& XmlResponseFormatter() {
  static const XmlFormatter f;
  return f;
}

}  // namespace common
