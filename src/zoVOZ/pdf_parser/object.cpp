#include "zoVOZ/pdf_parser/object.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace zoVOZ::pdf_parser {

namespace {

bool KeyLess(const Dictionary::Entry& e, std::string_view key) { return e.first < key; }

// Bytes that may stand unescaped in a written name: regular characters other than '#'.
bool IsPlainNameByte(unsigned char c) {
  if (c <= 32 || c >= 127 || c == '#') return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}':
    case '/': case '%':
      return false;
    default:
      return true;
  }
}

void WriteDictEntries(const Dictionary& d, std::string& out, const std::int64_t* length) {
  out += "<<";
  bool length_written = length == nullptr;
  for (const auto& [key, value] : d.entries()) {
    if (!length_written && key >= "Length") {
      out += "/Length ";
      WriteInt(*length, out);
      length_written = true;
      if (key == "Length") continue;
    }
    WriteName(key, out);
    out += ' ';
    WriteTo(value, out);
  }
  if (!length_written) {
    out += "/Length ";
    WriteInt(*length, out);
  }
  out += ">>";
}

}  // namespace

const Object* Dictionary::Find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess);
  return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

Object* Dictionary::Find(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess);
  return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

void Dictionary::Set(std::string key, Object value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(key), KeyLess);
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    entries_.emplace(it, std::move(key), std::move(value));
  }
}

bool Dictionary::Erase(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess);
  if (it == entries_.end() || it->first != key) return false;
  entries_.erase(it);
  return true;
}

Dictionary Dictionary::FromUnsorted(std::vector<Entry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.first < b.first; });
  // Keep the last of each run of equal keys.
  std::size_t w = 0;
  for (std::size_t r = 0; r < entries.size(); ++r) {
    if (r + 1 < entries.size() && entries[r + 1].first == entries[r].first) continue;
    if (w != r) entries[w] = std::move(entries[r]);
    ++w;
  }
  entries.resize(w);
  Dictionary d;
  d.entries_ = std::move(entries);
  return d;
}

IndirectObject::IndirectObject(Ref r, Object o)
    : ref(r), object(std::make_unique<Object>(std::move(o))) {}
IndirectObject::IndirectObject(const IndirectObject& other)
    : ref(other.ref), object(other.object ? std::make_unique<Object>(*other.object) : nullptr) {}
IndirectObject& IndirectObject::operator=(const IndirectObject& other) {
  if (this != &other) {
    ref = other.ref;
    object = other.object ? std::make_unique<Object>(*other.object) : nullptr;
  }
  return *this;
}
IndirectObject::~IndirectObject() = default;

std::string_view Object::TypeName() const {
  static constexpr std::string_view kNames[] = {
      "Null", "Boolean", "Integer", "Real", "Name", "String", "Array", "Dictionary",
      "Stream", "ObjectReference", "IndirectObject"};
  return kNames[value_.index()];
}

const Dictionary* Object::DictOrStreamDict() const {
  if (const auto* d = AsDict()) return d;
  if (const auto* s = AsStream()) return &s->dict;
  return nullptr;
}

Dictionary* Object::DictOrStreamDict() {
  if (auto* d = AsDict()) return d;
  if (auto* s = AsStream()) return &s->dict;
  return nullptr;
}

std::string FormatRef(Ref r) { return fmt::format("{{{} {}}}", r.num, r.gen); }

void WriteInt(std::int64_t v, std::string& out) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void WriteReal(double v, std::string& out) {
  if (!std::isfinite(v)) {
    out += '0';
    return;
  }
  // Fixed notation with the shortest round-trip digits: PDF has no exponent form.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

void WriteName(std::string_view name, std::string& out) {
  out += '/';
  for (unsigned char c : name) {
    if (IsPlainNameByte(c)) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

void WriteString(const String& s, std::string& out) {
  if (s.hex) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '<';
    for (unsigned char c : s.bytes) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    out += '>';
    return;
  }
  out += '(';
  // A bare CR inside a literal string reads back as LF, so it is escaped like the
  // characters that carry syntax.
  for (char c : s.bytes) {
    switch (c) {
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += ')';
}

void WriteTo(const IndirectObject& o, std::string& out) {
  WriteInt(o.ref.num, out);
  out += ' ';
  WriteInt(o.ref.gen, out);
  out += " obj\n";
  if (o.object) {
    WriteTo(*o.object, out);
  } else {
    out += "null";
  }
  out += "\nendobj";
}

void WriteTo(const Object& o, std::string& out) {
  struct Visitor {
    std::string& out;
    void operator()(const Null&) { out += "null"; }
    void operator()(const Boolean& b) { out += b.value ? "true" : "false"; }
    void operator()(const Integer& i) { WriteInt(i.value, out); }
    void operator()(const Real& r) { WriteReal(r.value, out); }
    void operator()(const Name& n) { WriteName(n.value, out); }
    void operator()(const String& s) { WriteString(s, out); }
    void operator()(const Array& a) {
      out += '[';
      for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (i) out += ' ';
        WriteTo(a.items[i], out);
      }
      out += ']';
    }
    void operator()(const Dictionary& d) { WriteDictEntries(d, out, nullptr); }
    void operator()(const Stream& s) {
      const auto data = s.data.view();
      const auto length = static_cast<std::int64_t>(data.size());
      WriteDictEntries(s.dict, out, &length);
      out += "\nstream\n";
      out += data;
      out += "\nendstream";
    }
    void operator()(const ObjectReference& r) {
      WriteInt(r.num, out);
      out += ' ';
      WriteInt(r.gen, out);
      out += " R";
    }
    void operator()(const IndirectObject& o) { WriteTo(o, out); }
  };
  std::visit(Visitor{out}, o.value());
}

std::string ToPdf(const Object& o) {
  std::string out;
  WriteTo(o, out);
  return out;
}

}  // namespace zoVOZ::pdf_parser
