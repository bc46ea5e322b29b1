/*
 * Tests Parser, which reads one object, or with ParseIndirectObject one "N G obj" wrapper, from a
 * byte view starting at an offset, under a Limits value. Results are compared through ToPdf, so
 * each case also checks the normal form: hex strings uppercased and padded, names re-escaped,
 * dictionary keys sorted with later duplicates winning. Failures are matched by substring. One
 * test checks that nesting a million levels deep is rejected with the depth error.
 */
#include "zoVOZ/pdf_parser/parser.h"

#include <gtest/gtest.h>

namespace zoVOZ::pdf_parser {
namespace {

TEST(PdfParser, ParsesObjects) {
  // Backslash-newline is dropped, \101 is octal for 'A', and an unknown escape "\x" keeps just
  // 'x'. An odd hex digit is padded with 0, so <7> is byte 70. "12 0 obj" and "12 0" give 12
  // alone, because two numbers become one object only when followed by R.
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"(a(b)c)", "(a\\(b\\)c)"},
      {"(a\\)b)", "(a\\)b)"},
      {"(line\\\ncontinued)", "(linecontinued)"},
      {"(\\101\\x)", "(Ax)"},
      {"<48 65 6C 6c 6F>", "<48656C6C6F>"},
      {"<7>", "<70>"},
      {"/A#20B", "/A#20B"},
      {"12 0 R", "12 0 R"},
      {"12 0 obj", "12"},
      {"12 0", "12"},
      {"[1 2 R 3]", "[1 2 R 3]"},
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"+7", "7"},
      {"  true", "true"},
      {"null", "null"},
      {"[1 [2 [3]] <</K [/N]>>]", "[1 [2 [3]] <</K [/N]>>]"},
      {"<</B 1 /A 2 /B 3>>", "<</A 2/B 3>>"},
      {"<</A 1", "<</A 1>>"},  // a dictionary cut off by the end of data keeps what it read
      {"% comment\n42", "42"},
      {"<</Length 3>>\nstream\nabc\nendstream", "<</Length 3>>\nstream\nabc\nendstream"},
      {"<</Length 3>>stream\r\nabc endstream", "<</Length 3>>\nstream\nabc\nendstream"},
  };
  Limits limits;
  for (auto [in, want] : kCases) {
    auto obj = Parser(in, 0, limits).ParseObject();
    ASSERT_TRUE(obj) << in << ": " << obj.error().message;
    EXPECT_EQ(ToPdf(*obj), want) << in;
  }
}

TEST(PdfParser, StringBytes) {
  Limits limits;
  auto s = Parser("(a(b)c)", 0, limits).ParseObject();
  EXPECT_EQ(s->AsString()->bytes, "a(b)c");
  s = Parser("(a\\)b)", 0, limits).ParseObject();
  EXPECT_EQ(s->AsString()->bytes, "a)b");
  s = Parser("<48 65 6C 6C 6F>", 0, limits).ParseObject();
  EXPECT_EQ(s->AsString()->bytes, "Hello");
  s = Parser("/A#20B", 0, limits).ParseObject();
  EXPECT_EQ(*s->AsName(), "A B");
}

TEST(PdfParser, Failures) {
  // A 2 in key position is not a Name. Twenty digits overflow a 64-bit integer. "#4" has one hex
  // digit. A stream keyword must follow a dictionary. After "stream", a lone CR is refused. A
  // negative or too-large Length runs past the data. A dictionary without Length cannot delimit
  // its stream.
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"   ", "expected a non-whitespace char"},
      {"[1 2", "end of array not found"},
      {"(abc", "couldn't find end of string"},
      {"<</A 1 2>>", "unable to cast Name"},
      {"@", "unexpected case in object data"},
      {"]", "unexpected case in object data"},
      {"tru", "not a boolean"},
      {"nul", "not a Null"},
      {"1.2.3", "bad number"},
      {"99999999999999999999", "bad number"},
      {"/A#4", "invalid #xx escape in name"},
      {"[1] stream\n", "expected a Dictionary"},
      {"<</Length 3>>stream\rabc", "end of line marker cannot have only a carriage return"},
      {"<</Length 3>>stream abc", "expected end of line marker"},
      {"<</Length 3>>stream\nabcd endstream", "expected 'endstream'"},
      {"<</Length 30>>stream\nabc endstream", "runs past the end of the data"},
      {"<</Length -1>>stream\nabc endstream", "runs past the end of the data"},
      {"<<>>stream\nabc endstream", "stream has no usable Length"},
  };
  Limits limits;
  for (auto [in, want] : kCases) {
    auto obj = Parser(in, 0, limits).ParseObject();
    ASSERT_FALSE(obj) << in;
    EXPECT_NE(obj.error().message.find(want), std::string::npos) << in << ": " << obj.error().message;
  }
}

TEST(PdfParser, NestingIsBoundedWithoutRecursion) {
  Limits limits;
  limits.max_depth = 64;
  for (std::string_view open : {"[", "<</K "}) {
    std::string ok, deep;
    // The 64-level input is never closed, so it fails anyway. It must just not fail because of
    // depth, while the million-level one must.
    for (int i = 0; i < 64; ++i) ok += open;
    for (int i = 0; i < 1'000'000; ++i) deep += open;
    auto shallow = Parser(ok, 0, limits).ParseObject();
    EXPECT_TRUE(shallow || shallow.error().message.find("nested deeper") == std::string::npos) << open;
    auto r = Parser(deep, 0, limits).ParseObject();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("objects nested deeper than 64"), std::string::npos) << r.error().message;
  }
}

TEST(PdfParser, IndirectObjects) {
  Limits limits;
  auto ind = Parser("\n7 1 obj\n<</A [1 2]>>\nendobj", 0, limits).ParseIndirectObject();
  ASSERT_TRUE(ind) << ind.error().message;
  EXPECT_EQ(ind->ref, (Ref{7, 1}));
  EXPECT_EQ(ToPdf(*ind->object), "<</A [1 2]>>");

  // Length 9 0 R cannot be resolved by the parser alone. The data runs to the end of input and
  // stream_length_pending is set, so File can later cut it to the resolved length, as file_test
  // shows.
  auto pending = Parser("3 0 obj <</Length 9 0 R>> stream\nabcdef", 0, limits);
  auto s = pending.ParseIndirectObject();
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(pending.stream_length_pending());
  EXPECT_EQ(s->object->AsStream()->data.view(), "abcdef");

  const std::pair<std::string_view, std::string_view> kBad[] = {
      {"7 0 <<>> endobj", "could not find 'obj'"},
      {"7 0 obj <<>> end", "could not find 'endobj'"},
      {"x 0 obj", "expected an unsigned integer"},
  };
  // Each header must be two unsigned integers followed by obj, and the object must be followed by
  // endobj.
  for (auto [in, want] : kBad) {
    auto r = Parser(in, 0, limits).ParseIndirectObject();
    ASSERT_FALSE(r) << in;
    EXPECT_NE(r.error().message.find(want), std::string::npos) << in << ": " << r.error().message;
  }
}

}  // namespace
}  // namespace zoVOZ::pdf_parser
