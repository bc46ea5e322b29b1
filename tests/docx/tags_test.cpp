// Split-tag repair, plain tags, lists, conditions, headers and footers.

#include <gtest/gtest.h>

#include "docx/docx.h"
#include "docx/docx_fixture.h"
#include "docx/engine.h"

namespace docx {
namespace {

using docx_test::MakeDocx;
using docx_test::NumberedP;
using docx_test::P;
using docx_test::Render;
using docx_test::Tr;
using nlohmann::json;

TEST(Placeholders, SplitTagsAreJoinedIntoTheRunWhereTheyOpen) {
  NodeArena arena(1'000'000, 1ull << 30);
  auto shape = [&](const std::string& xml) {
    xmlNode* root = bytesToXMLStruct(arena, xml).value();
    fixBrokenPlaceholders(arena, root);
    std::string s;
    walk(root, [&](xmlNode* n) {
      if (n->Is("w:r")) s += "|";
      if (n->Is("w:t")) {
        s += std::string(n->Content);
        if (const Attr* a = n->FindAttr("xml:space")) s += "{" + std::string(a->value) + "}";
      }
    });
    return s;
  };
  auto run = [](const std::string& text, const std::string& fmt = "") {
    return "<w:r><w:rPr>" + fmt + "</w:rPr><w:t>" + text + "</w:t></w:r>";
  };
  auto para = [](const std::string& runs) { return "<w:body><w:p>" + runs + "</w:p></w:body>"; };
  constexpr std::pair<const char*, const char*> kUnused[] = {{"", ""}};
  (void)kUnused;
  const std::pair<std::string, std::string> kCases[] = {
      {para(run("[na") + run("me]")), "|[name]"},
      // Three runs: the middle run keeps its text around the second tag.
      {para(run("[na") + run("me] and [fo") + run("o]")), "|[name]| and [foo]{preserve}"},
      // Opening bracket, name and closing bracket in runs of their own.
      {para(run("[") + run("name") + run("]")), "|[name]"},
      // Text outside brackets keeps its run.
      {para(run("Dear [na") + run("me], hi")), "|Dear [name]|, hi{preserve}"},
      // Whole tags and plain text are left alone.
      {para(run("[a]") + run("b]")), "|[a]|b]"},
      {para(run("plain") + run("text")), "|plain|text"},
  };
  for (const auto& [xml, want] : kCases) EXPECT_EQ(shape(xml), want) << xml;
}

TEST(Tags, ValuesByType) {
  // Only texts replace; null removes; numbers, booleans, lists and unknown names stay.
  json data = {{"s", "x"}, {"n", 42}, {"f", 1.5}, {"b", true}, {"z", nullptr}, {"l", json::array()}};
  struct Case {
    const char* text;
    const char* want;
  };
  const Case kCases[] = {
      {"[s] and [q]", "x and [q]"}, {"[n][f][b]", "[n][f][b]"}, {"<[z]>", "<>"}, {"[s][s]", "xx"},
      {"[]", "[]"},                 {"[s", "[s"},               {"a]b[s]", "a]bx"},
  };
  for (const auto& c : kCases) {
    std::string escaped = c.text;
    // "<" and ">" in the template text are character data.
    std::string xml;
    for (char ch : escaped) xml += ch == '<' ? std::string("&lt;") : ch == '>' ? std::string("&gt;") : std::string(1, ch);
    EXPECT_EQ(Render(MakeDocx(P({xml})), data).body, c.want) << c.text;
  }
  // No data at all: every tag stays.
  EXPECT_EQ(Render(MakeDocx(P({"[s]"})), json()).body, "[s]");
}

TEST(Tags, ReplacementTextIsEscapedAndControlCharactersAreReplaced) {
  json data = {{"s", "a<b>&\"c'\x01\n"}};
  auto r = Render(MakeDocx(P({"[s]"})), data);
  EXPECT_NE(r.members["word/document.xml"].find("a&lt;b&gt;&amp;&#34;c&#39;\xEF\xBF\xBD&#xA;"), std::string::npos);
  EXPECT_EQ(r.body, "a<b>&\"c'\xEF\xBF\xBD\n");
}

TEST(Tags, NullEmptiesOrRemovesParagraphs) {
  json data = {{"z", nullptr}};
  // A bulleted paragraph left empty goes; a plain one stays empty; text around keeps it.
  EXPECT_EQ(Render(MakeDocx(P({"a"}) + NumberedP("[z]") + P({"b"})), data).body, "a|b");
  EXPECT_EQ(Render(MakeDocx(P({"a"}) + P({"[z]"}) + P({"b"})), data).body, "a||b");
  EXPECT_EQ(Render(MakeDocx(NumberedP("x [z]")), data).body, "x ");
}

TEST(Lists, RepeatParagraphsAndRows) {
  json data = {{"l", {"1", "2", "3"}}, {"m", {"x", "y"}}, {"e", json::array()}, {"s", "S"}};
  EXPECT_EQ(Render(MakeDocx(P({"a"}) + NumberedP("item [l]") + P({"b"})), data).body, "a|item 1|item 2|item 3|b");
  EXPECT_EQ(Render(MakeDocx(P({"a"}) + P({"[e]"}) + P({"b"})), data).body, "a|b");
  // One list per paragraph: the other list's tag stays (lists go in key order).
  EXPECT_EQ(Render(MakeDocx(P({"[m]/[l]"})), data).body, "[m]/1|[m]/2|[m]/3");
  // A list tag in a table repeats the whole row; plain tags are filled first.
  EXPECT_EQ(Render(MakeDocx("<w:tbl>" + Tr({"[l]", "[s]"}) + Tr({"end"}) + "</w:tbl>"), data).body,
            "{1,S;2,S;3,S;end}");
  // An item holding a tag is not filled again.
  json nested = {{"l", {"[s]"}}, {"s", "S"}};
  EXPECT_EQ(Render(MakeDocx(P({"[l]"})), nested).body, "[s]");
}

TEST(Lists, ItemThatIsNotTextFailsTheRequest) {
  json data = {{"l", {"1", 2}}};
  EXPECT_EQ(docx_test::RenderError(MakeDocx(P({"[l]"})), data), "list l: item 1 is float64, expected a string");
}

TEST(Lists, ExpansionIsBounded) {
  Limits limits;
  limits.max_nodes = 500;
  json items = json::array();
  for (int i = 0; i < 1000; ++i) items.push_back("x");
  json data = {{"l", items}};
  auto doc = OpenDocumentFromMemory(MakeDocx(P({"[l]"})), limits).value();
  doc->Params = &data;
  auto st = doc->ReplaceInMainDoc();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "list l: the report grows beyond 500 XML elements");
}

TEST(Conditions, TruthTable) {
  const std::string body = P({"a [#c]b[/c] d"});
  struct Case {
    json value;
    const char* want;
  };
  const Case kCases[] = {
      {"true", "a b d"},  {"TRUE", "a b d"},          {"false", "a  d"},         {"False", "a  d"},
      {nullptr, "a  d"},  {true, "a [#c]b[/c] d"},    {"yes", "a [#c]b[/c] d"},  {1, "a [#c]b[/c] d"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Render(MakeDocx(body), json{{"c", c.value}}).body, c.want) << c.value;
}

TEST(Conditions, FalseSectionsAcrossElements) {
  json f = {{"c", "false"}};
  struct Case {
    std::string body;
    const char* want;
  };
  const Case kCases[] = {
      // Markers at the start and end of paragraphs remove whole paragraphs.
      {P({"a"}) + P({"[#c]x"}) + P({"y"}) + P({"z[/c]"}) + P({"b"}), "a|b"},
      // Text before the open marker and after the close marker survives in its run.
      {P({"a [#c]x"}) + P({"y"}) + P({"z[/c] b"}), "a | b"},
      // Open and close in separate runs of one paragraph keep the text before the section.
      {P({"a [#c]x", "[/c]"}) + P({"b"}), "a |b"},
      // Two sections in one text.
      {P({"1[#c]x[/c]2[#c]y[/c]3"}), "123"},
      // A section never closed removes everything after it.
      {P({"a"}) + P({"[#c]x"}) + P({"y"}), "a"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Render(MakeDocx(c.body), f).body, c.want) << c.body;
  // The never-closed section takes the final section properties with it.
  auto r = Render(MakeDocx(P({"[#c]x"})), f);
  EXPECT_EQ(r.members["word/document.xml"].find("w:sectPr"), std::string::npos);
}

TEST(HeadersAndFooters, PlainTagsOnly) {
  auto part = [](const std::string& inner) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:hdr ") + docx_test::kNs + ">" + inner + "</w:hdr>";
  };
  json data = {{"t", "T"}, {"l", {"1", "2"}}, {"c", "false"}};
  std::string docx = MakeDocx(P({"[t]"}), {{"word/header1.xml", part(P({"h [t", "]"}) + P({"[l]"}) + P({"[#c]x[/c]"}))},
                                            {"word/footer1.xml", part(P({"no tags"}))},
                                            {"word/_rels/header1.xml.rels", "<x>[t]</x>"}});
  auto r = Render(docx, data);
  const std::string& header = r.members["word/header1.xml"];
  EXPECT_NE(header.find(">h T<"), std::string::npos) << header;
  EXPECT_NE(header.find("[l]"), std::string::npos);
  EXPECT_NE(header.find("[#c]x[/c]"), std::string::npos);
  // Parts without replacements (and non-XML parts) are copied as they were.
  EXPECT_EQ(r.members["word/footer1.xml"], part(P({"no tags"})));
  EXPECT_EQ(r.members["word/_rels/header1.xml.rels"], "<x>[t]</x>");
}

}  // namespace
}  // namespace docx
