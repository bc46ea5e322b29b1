#pragma once
// The PDF object model: eleven kinds held in one value type. Objects are plain values
// (copying one copies its tree); stream data may be a view into the file it was read from,
// so a stream fetched from a File must not outlive that File's content.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zoVOZ::pdf_parser {

class Object;
struct DictEntry;

struct Null {};
struct Boolean {
  bool value = false;
};
struct Integer {
  std::int64_t value = 0;
};
// Kept as a double so that a number read from a file is written back with the same value.
struct Real {
  double value = 0;
};
// Without the leading slash, #xx escapes decoded.
struct Name {
  std::string value;
};
// Decoded bytes; `hex` only chooses the written form.
struct String {
  std::string bytes;
  bool hex = false;
};
struct ObjectReference {
  std::uint32_t num = 0;
  std::uint32_t gen = 0;
  friend bool operator==(ObjectReference, ObjectReference) = default;
};
using Ref = ObjectReference;

struct Array {
  std::vector<Object> items;
};

// Keys are unique and kept in ascending byte order, which is also the written order.
class Dictionary {
 public:
  using Entry = DictEntry;

  const Object* Find(std::string_view key) const;
  Object* Find(std::string_view key);
  // Replaces an existing entry.
  void Set(std::string key, Object value);
  bool Erase(std::string_view key);

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& mutable_entries() { return entries_; }
  std::size_t size() const;
  bool empty() const;

  // Builds from entries in file order; of duplicate keys the later one wins.
  static Dictionary FromUnsorted(std::vector<Entry> entries);

 private:
  std::vector<Entry> entries_;
};

// Stream data, either borrowed from a file's content or owned.
class Bytes {
 public:
  Bytes() = default;
  static Bytes View(std::string_view v) { return Bytes(v); }
  static Bytes Own(std::string s) { return Bytes(std::move(s)); }
  std::string_view view() const {
    return std::holds_alternative<std::string_view>(v_) ? std::get<std::string_view>(v_)
                                                          : std::string_view(std::get<std::string>(v_));
  }
  std::size_t size() const { return view().size(); }

 private:
  explicit Bytes(std::string_view v) : v_(v) {}
  explicit Bytes(std::string s) : v_(std::move(s)) {}
  std::variant<std::string_view, std::string> v_;
};

struct Stream {
  Dictionary dict;
  Bytes data;  // raw, still encoded
};

struct IndirectObject {
  IndirectObject() = default;
  IndirectObject(Ref r, Object o);
  IndirectObject(const IndirectObject& other);
  IndirectObject& operator=(const IndirectObject& other);
  IndirectObject(IndirectObject&&) noexcept = default;
  IndirectObject& operator=(IndirectObject&&) noexcept = default;
  ~IndirectObject();

  Ref ref;
  std::unique_ptr<Object> object;  // never null once constructed with an object
};

template <class T, class... Kinds>
inline constexpr bool kIsOneOf = (std::is_same_v<T, Kinds> || ...);

template <class T>
concept IsKind = kIsOneOf<T, Null, Boolean, Integer, Real, Name, String, Array, Dictionary,
                          Stream, ObjectReference, IndirectObject>;

class Object {
 public:
  // Order matches the variant alternatives.
  enum class Kind : std::uint8_t {
    kNull, kBoolean, kInteger, kReal, kName, kString, kArray, kDictionary, kStream,
    kReference, kIndirect
  };
  using Value = std::variant<Null, Boolean, Integer, Real, Name, String, Array, Dictionary,
                             Stream, ObjectReference, IndirectObject>;

  Object() = default;
  // Implicit from exactly one of the kinds, never from bool, int or char* by conversion.
  template <class T>
    requires IsKind<std::remove_cvref_t<T>>
  Object(T&& v) : value_(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // Type name as messages show it ("Dictionary", "Stream", ...).
  std::string_view TypeName() const;

  bool IsNull() const { return kind() == Kind::kNull; }
  const bool* AsBool() const { return ptr<Boolean, bool>(&Boolean::value); }
  const std::int64_t* AsInt() const { return ptr<Integer, std::int64_t>(&Integer::value); }
  const double* AsReal() const { return ptr<Real, double>(&Real::value); }
  const std::string* AsName() const { return ptr<Name, std::string>(&Name::value); }
  const String* AsString() const { return std::get_if<String>(&value_); }
  const Array* AsArray() const { return std::get_if<Array>(&value_); }
  Array* AsArray() { return std::get_if<Array>(&value_); }
  const Dictionary* AsDict() const { return std::get_if<Dictionary>(&value_); }
  Dictionary* AsDict() { return std::get_if<Dictionary>(&value_); }
  const Stream* AsStream() const { return std::get_if<Stream>(&value_); }
  Stream* AsStream() { return std::get_if<Stream>(&value_); }
  const Ref* AsRef() const { return std::get_if<ObjectReference>(&value_); }
  const IndirectObject* AsIndirect() const { return std::get_if<IndirectObject>(&value_); }
  // The dictionary of a dictionary or of a stream.
  const Dictionary* DictOrStreamDict() const;
  Dictionary* DictOrStreamDict();

  bool IsName(std::string_view n) const {
    const std::string* s = AsName();
    return s && *s == n;
  }

  const Value& value() const { return value_; }
  Value& value() { return value_; }

 private:
  template <class W, class T>
  const T* ptr(T W::*member) const {
    const W* w = std::get_if<W>(&value_);
    return w ? &(w->*member) : nullptr;
  }
  Value value_;
};

// A dictionary entry; a struct rather than std::pair so the model compiles while Object is
// still incomplete.
struct DictEntry {
  DictEntry() = default;
  DictEntry(std::string k, Object v) : first(std::move(k)), second(std::move(v)) {}
  std::string first;
  Object second;
};

inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }

// "{12 0}", the form references take in messages.
std::string FormatRef(Ref r);

// Appends the object's PDF text. Streams are written with Length set to the data length
// (the object itself is left unchanged).
void WriteTo(const Object& o, std::string& out);
void WriteTo(const IndirectObject& o, std::string& out);
std::string ToPdf(const Object& o);

// Writing helpers shared by the serialisers.
void WriteName(std::string_view name, std::string& out);
void WriteString(const String& s, std::string& out);
// Shortest text that reads back to `v`, always in plain decimal notation.
void WriteReal(double v, std::string& out);
void WriteInt(std::int64_t v, std::string& out);

}  // namespace zoVOZ::pdf_parser
