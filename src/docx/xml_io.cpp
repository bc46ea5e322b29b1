// Parsing and writing of parts. Parsing is in place: pugixml decodes entities inside the
// adopted buffer, and the tree keeps views into it, so a part costs one copy of its bytes.

#include <pugixml.hpp>

#include <array>
#include <cctype>
#include <cstring>

#include "common/log.h"
#include "docx/xml_node.h"

namespace docx {

namespace {

// Keep every whitespace-only text that is the only child of its element (" " in a w:t),
// keep attribute values as written (no whitespace folding: a line feed in a value
// survives), normalise line ends as XML requires.
constexpr unsigned kParseFlags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                 pugi::parse_ws_pcdata_single;

// The parser reads UTF-8 only; a part that declares anything else is refused rather than
// misread.
common::Status CheckDeclaredEncoding(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (!bytes.starts_with("<?xml")) return {};
  std::size_t end = bytes.find("?>");
  std::string_view decl = bytes.substr(0, end);
  std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  std::size_t q = decl.find_first_of("\"'", at);
  if (q == std::string_view::npos) return {};
  std::size_t q2 = decl.find(decl[q], q + 1);
  if (q2 == std::string_view::npos) return {};
  std::string enc;
  for (char c : decl.substr(q + 1, q2 - q - 1)) enc += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (enc != "utf-8" && enc != "utf8") return common::Failf("unsupported character encoding {}", enc);
  return {};
}

}  // namespace

common::Result<xmlNode*> bytesToXMLStruct(NodeArena& arena, std::string bytes, const ParseLimits& limits) {
  if (auto st = CheckDeclaredEncoding(bytes); !st) return std::unexpected(st.error());
  std::string& buf = arena.Adopt(std::move(bytes));
  pugi::xml_document doc;
  pugi::xml_parse_result res = doc.load_buffer_inplace(buf.data(), buf.size(), kParseFlags, pugi::encoding_utf8);
  if (!res) return common::Failf("offset {}: {}", res.offset, res.description());
  pugi::xml_node top = doc.document_element();
  if (!top) return common::Fail("no root element");

  struct Frame {
    pugi::xml_node src;
    xmlNode* dst;
    uint64_t depth;
  };
  xmlNode* root = arena.NewNode(top.name());
  std::vector<Frame> stack{{top, root, 1}};
  std::string text;
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    if (f.depth > limits.max_depth) return common::Failf("elements nested deeper than {}", limits.max_depth);
    for (pugi::xml_attribute a = f.src.first_attribute(); a; a = a.next_attribute()) {
      f.dst->Attrs.push_back(Attr{a.name(), a.value()});
    }
    int pieces = 0;
    std::string_view first;
    std::size_t children = 0;
    for (pugi::xml_node c = f.src.first_child(); c; c = c.next_sibling()) {
      auto type = c.type();
      if (type == pugi::node_pcdata || type == pugi::node_cdata) {
        std::string_view v = c.value();
        if (pieces == 0) {
          first = v;
        } else {
          if (pieces == 1) text.assign(first);
          text.append(v);
        }
        ++pieces;
      } else if (type == pugi::node_element) {
        ++children;
      }
    }
    f.dst->Content = pieces <= 1 ? first : arena.Store(text);
    f.dst->Nodes.reserve(children);
    for (pugi::xml_node c = f.src.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      xmlNode* child = arena.NewNode(c.name());
      f.dst->Append(child);
      stack.push_back({c, child, f.depth + 1});
    }
  }
  return root;
}

// ---- writing ----

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the UTF-8 sequence at `s`: positive for an XML 1.0 character, negative for a
// well-formed sequence of a character XML forbids (U+FFFE, U+FFFF), 0 for broken bytes.
std::ptrdiff_t ValidXmlUtf8(const unsigned char* s, std::size_t n) {
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  std::size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
  if (len == 0 || len > n) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
  }
  uint32_t cp = 0;
  if (len == 2) cp = ((c & 0x1Fu) << 6) | (s[1] & 0x3Fu);
  if (len == 3) cp = ((c & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
  if (len == 4) cp = ((c & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;  // overlong
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;  // surrogate
  if (cp == 0xFFFE || cp == 0xFFFF) return -static_cast<std::ptrdiff_t>(len);
  return static_cast<std::ptrdiff_t>(len);
}

}  // namespace

namespace {

// Bytes written as they are: printable ASCII other than the five XML delimiters. Text in
// a filled part is almost all such bytes, so both scans below step over them one table
// lookup at a time.
constexpr auto kPlainTable = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (unsigned char c : {'&', '<', '>', '"', '\''}) plain[c] = false;
  return plain;
}();

inline bool IsPlain(unsigned char c) { return kPlainTable[c]; }

// Bytes WriteEscaped writes for `text`; must agree with it exactly, since the writer
// fills a buffer sized from it.
std::size_t EscapedSize(std::string_view text) {
  std::size_t size = text.size();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = s[i];
    if (IsPlain(c)) continue;
    switch (c) {
      case '&': size += 4; break;
      case '<': case '>': size += 3; break;
      case '"': case '\'': case '\t': case '\n': case '\r': size += 4; break;
      default:
        if (c < 0x20) {
          size += 2;
        } else {
          std::ptrdiff_t seq = ValidXmlUtf8(s + i, n - i);
          if (seq > 0) {
            i += static_cast<std::size_t>(seq) - 1;
          } else if (seq < 0) {
            i += static_cast<std::size_t>(-seq) - 1;
          } else {
            size += 2;
          }
        }
    }
  }
  return size;
}

inline char* Put(char* p, std::string_view bytes) {
  if (bytes.empty()) return p;  // an empty view may have no data pointer at all
  std::memcpy(p, bytes.data(), bytes.size());
  return p + bytes.size();
}

// Writes `text` escaped at `p` (EscapedSize(text) bytes); returns the end.
char* WriteEscaped(std::string_view text, char* p) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t plain = 0;  // start of the pending run copied as is
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (IsPlain(c)) {
      ++i;
      continue;
    }
    std::size_t len = 1;
    std::string_view rep;
    switch (c) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&#34;"; break;
      case '\'': rep = "&#39;"; break;
      case '\t': rep = "&#x9;"; break;
      case '\n': rep = "&#xA;"; break;
      case '\r': rep = "&#xD;"; break;
      default:
        if (c < 0x20) {
          rep = kReplacement;
        } else {
          std::ptrdiff_t seq = ValidXmlUtf8(s + i, n - i);
          if (seq > 0) {
            i += static_cast<std::size_t>(seq);
            continue;
          }
          len = seq < 0 ? static_cast<std::size_t>(-seq) : 1;  // broken bytes: one U+FFFD each
          rep = kReplacement;
        }
    }
    p = Put(p, text.substr(plain, i - plain));
    p = Put(p, rep);
    i += len;
    plain = i;
  }
  return Put(p, text.substr(plain));
}

std::size_t SerializedSize(const xmlNode* n) {
  std::size_t size = 2 * n->XMLName.size() + 5 + EscapedSize(n->Content);
  for (const Attr& a : n->Attrs) size += a.name.size() + 4 + EscapedSize(a.value);
  for (const xmlNode* c : n->Nodes) {
    if (c != nullptr) size += SerializedSize(c);
  }
  return size;
}

// Writes SerializedSize(n) bytes at `p`; returns the end.
char* WriteElement(const xmlNode* n, char* p) {
  *p++ = '<';
  p = Put(p, n->XMLName);
  for (const Attr& a : n->Attrs) {
    *p++ = ' ';
    p = Put(p, a.name);
    *p++ = '=';
    *p++ = '"';
    p = WriteEscaped(a.value, p);
    *p++ = '"';
  }
  *p++ = '>';
  p = WriteEscaped(n->Content, p);
  for (const xmlNode* c : n->Nodes) {
    if (c != nullptr) p = WriteElement(c, p);
  }
  *p++ = '<';
  *p++ = '/';
  p = Put(p, n->XMLName);
  *p++ = '>';
  return p;
}

}  // namespace

void AppendEscaped(std::string_view text, std::string& out) {
  const std::size_t old = out.size();
  const std::size_t add = EscapedSize(text);
  out.resize_and_overwrite(old + add, [&](char* buf, std::size_t) {
    return static_cast<std::size_t>(WriteEscaped(text, buf + old) - buf);
  });
}

void structToXMLBytes(const xmlNode* root, std::string& out) {
  constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  // Sized exactly first, then filled in place: a filled part can reach tens of megabytes,
  // and growing by doubling would copy it repeatedly and hold up to twice its size.
  const std::size_t old = out.size();
  const std::size_t add = kDeclaration.size() + SerializedSize(root);
  out.resize_and_overwrite(old + add, [&](char* buf, std::size_t) {
    char* p = Put(buf + old, kDeclaration);
    return static_cast<std::size_t>(WriteElement(root, p) - buf);
  });
}

std::string structToXMLBytes(const xmlNode* root) {
  std::string out;
  structToXMLBytes(root, out);
  return out;
}

std::string linearizeXML(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] != '>') continue;
    std::size_t j = i + 1;
    while (j < text.size() && is_space(text[j])) ++j;
    if (j > i + 1 && j < text.size() && text[j] == '<') i = j - 1;
  }
  return out;
}

}  // namespace docx
