/*
 * Tests ToPdf on every object kind, checks that its output parses back through Parser::ParseObject
 * to the same value, and checks how Dictionary handles duplicate keys. The expected strings show
 * the written forms: dictionary keys in sorted order with no separator between entries, stream
 * Length taken from the data, and reals in plain decimal with no exponent.
 */
#include "zoVOZ/pdf_parser/object.h"

#include <gtest/gtest.h>

#include "zoVOZ/pdf_parser/limits.h"
#include "zoVOZ/pdf_parser/parser.h"

namespace zoVOZ::pdf_parser {
namespace {

TEST(PdfObjectWrite, Forms) {
  Dictionary font;
  font.Set("Type", Name{"Font"});
  font.Set("Length", Integer{5});
  Dictionary stream_dict;
  stream_dict.Set("Filter", Name{"FlateDecode"});
  stream_dict.Set("Length", Integer{99});  // replaced by the data length
  // Space, '#' and '/' in a name become #20, #23 and #2F. Literal strings escape parentheses,
  // backslash and carriage return. Hex strings use uppercase digits. Length sorts before Type. A
  // stream's Length is written as the data size, replacing 99 and being added when absent.
  const std::pair<Object, std::string_view> kCases[] = {
      {Boolean{true}, "true"},
      {Integer{-42}, "-42"},
      {Real{2.5}, "2.5"},
      {Real{0.1}, "0.1"},
      {Real{1e-7}, "0.0000001"},
      {Real{1e22}, "10000000000000000000000"},
      {Name{"A B#/"}, "/A#20B#23#2F"},
      {String{"a(b)c\\d\r", false}, "(a\\(b\\)c\\\\d\\r)"},
      {String{"Hi\xff", true}, "<4869FF>"},
      {Array{{Integer{1}, Integer{2}, Integer{3}}}, "[1 2 3]"},
      {Array{}, "[]"},
      {font, "<</Length 5/Type /Font>>"},
      {Stream{stream_dict, Bytes::Own("xyz")}, "<</Filter /FlateDecode/Length 3>>\nstream\nxyz\nendstream"},
      {Stream{Dictionary{}, Bytes::View("ab")}, "<</Length 2>>\nstream\nab\nendstream"},
      {Null{}, "null"},
      {ObjectReference{12, 3}, "12 3 R"},
      {IndirectObject(Ref{7, 0}, Integer{1}), "7 0 obj\n1\nendobj"},
  };
  for (const auto& [obj, want] : kCases) EXPECT_EQ(ToPdf(obj), want) << want;
}

TEST(PdfObjectWrite, StringsAndNamesSurviveARoundTrip) {
  Limits limits;
  const std::string kBytes[] = {"", "()", "a\\)b", std::string("\0\r\n\t\\(", 6), "\xe9t\xe9"};
  for (const std::string& bytes : kBytes) {
    for (bool hex : {false, true}) {
      // Each byte string, including the empty one, must survive both the literal and the hex form.
      const std::string text = ToPdf(String{bytes, hex});
      auto back = Parser(text, 0, limits).ParseObject();
      ASSERT_TRUE(back) << text << ": " << back.error().message;
      ASSERT_TRUE(back->AsString()) << text;
      EXPECT_EQ(back->AsString()->bytes, bytes) << text;
    }
    // Appending "x" keeps even the empty case a name with at least one character.
    const std::string name = ToPdf(Name{bytes + "x"});
    auto back = Parser(name, 0, limits).ParseObject();
    ASSERT_TRUE(back && back->AsName()) << name;
    EXPECT_EQ(*back->AsName(), bytes + "x");
  }
}

TEST(PdfObjectWrite, RealsReadBackExactly) {
  Limits limits;
  for (double v : {0.1, 595.2756, -0.000123456, 123456789.125, 3.0, 1e-20}) {
    const std::string text = ToPdf(Real{v});
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    auto back = Parser(text, 0, limits).ParseObject();
    // An integral value such as 3.0 may parse back as an Integer, which is accepted when it
    // converts to the same double.
    ASSERT_TRUE(back && (back->AsReal() || back->AsInt())) << text;
    EXPECT_EQ(back->AsReal() ? *back->AsReal() : static_cast<double>(*back->AsInt()), v) << text;
  }
}

TEST(PdfDictionary, DuplicateKeysKeepTheLaterValue) {
  std::vector<Dictionary::Entry> entries;
  entries.emplace_back("B", Integer{1});
  entries.emplace_back("A", Integer{2});
  entries.emplace_back("B", Integer{3});
  // FromUnsorted sorts the keys and keeps the last value given for a duplicate, so B ends up as 3.
  const Dictionary d = Dictionary::FromUnsorted(std::move(entries));
  EXPECT_EQ(ToPdf(d), "<</A 2/B 3>>");
}

}  // namespace
}  // namespace zoVOZ::pdf_parser
