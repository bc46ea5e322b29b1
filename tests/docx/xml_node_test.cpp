/*
 * Tests the engine's XML tree: parsing with bytesToXMLStruct into a NodeArena, writing with
 * structToXMLBytes, escaping, the depth limit, how walk and walkTree behave when the tree changes
 * under them, node queries, copies, the setters for cell properties, and text helpers. RoundTrip,
 * Shape and Tree reduce trees and outputs to strings that the case tables compare.
 */
#include "docx/xml_node.h"

#include <gtest/gtest.h>

#include "docx/engine.h"

namespace docx {
namespace {

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// A parse error is returned as "error: " plus its message, so failures sit in the same case table
// as successes.
std::string RoundTrip(const std::string& xml) {
  NodeArena arena(1'000'000, 1ull << 30);
  auto root = bytesToXMLStruct(arena, xml);
  if (!root) return "error: " + root.error().message;
  std::string out = structToXMLBytes(*root);
  EXPECT_TRUE(out.starts_with(kDecl));
  // Equal capacity and size show that the writer reserved the exact length before writing; a wrong
  // estimate shows up as a difference here.
  EXPECT_EQ(out.capacity(), out.size()) << "size computed ahead of writing";
  return out.substr(std::string_view(kDecl).size());
}

TEST(XmlNode, SerialisationRoundTrips) {
  constexpr std::pair<const char*, const char*> kCases[] = {
      // Empty elements come back with start and end tags; names stay as written.
      {"<w:document xmlns:w=\"urn:w\"><w:body><w:p/></w:body></w:document>",
       "<w:document xmlns:w=\"urn:w\"><w:body><w:p></w:p></w:body></w:document>"},
      // Declarations, comments and processing instructions are dropped.
      {"<?xml version=\"1.0\"?><!-- c --><a><?pi x?><b>t</b></a>", "<a><b>t</b></a>"},
      // Attribute values keep line feeds and tabs, written as references.
      {"<a v=\"x&#10;y\tz\"></a>", "<a v=\"x&#xA;y&#x9;z\"></a>"},
      // The escaping of text and attributes.
      {"<a q='&quot;&apos;'>&lt;&amp;&gt;\"'</a>", "<a q=\"&#34;&#39;\">&lt;&amp;&gt;&#34;&#39;</a>"},
      // CDATA is character data; mixed content moves to the front.
      {"<a>x<b/>y<![CDATA[<z>]]></a>", "<a>xy&lt;z&gt;<b></b></a>"},
      // A lone white space text survives; indentation between elements does not.
      {"<w:t xml:space=\"preserve\"> </w:t>", "<w:t xml:space=\"preserve\"> </w:t>"},
      {"<a>\n  <b/>\n</a>", "<a><b></b></a>"},
      // Carriage returns are line ends in XML; a character reference keeps one.
      {"<a>1\r\n2&#13;</a>", "<a>1&#xA;2&#xD;</a>"},
      // Multi-byte UTF-8 passes through.
      {"<a>Привет €</a>", "<a>Привет €</a>"},
      // Errors.
      {"<a><b></a>", "error: offset 8: Start-end tags mismatch"},
      {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><a/>", "error: unsupported character encoding windows-1251"},
      {"", "error: offset 0: No document element found"},
  };
  // Each output is compared with the declaration already stripped by RoundTrip.
  for (auto [in, want] : kCases) EXPECT_EQ(RoundTrip(in), want) << in;
}

TEST(XmlNode, CharactersXmlForbidsBecomeReplacementCharacter) {
  constexpr std::pair<std::string_view, std::string_view> kCases[] = {
      {std::string_view("a\x01" "b", 3), "a\xEF\xBF\xBD" "b"},
      {std::string_view("\0", 1), "\xEF\xBF\xBD"},
      {"\xC3\x28", "\xEF\xBF\xBD("},              // broken sequence
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},            // U+FFFE
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: one per byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},    // emoji stays
  };
  for (auto [in, want] : kCases) {
    std::string out;
    AppendEscaped(in, out);
    EXPECT_EQ(out, want);
    // The serialised size must also account for replacements: one input byte such as \x01 becomes
    // three output bytes.
    NodeArena arena(10, 1000);
    xmlNode* n = arena.NewNode("a");
    n->Content = in;
    n->Attrs.push_back(Attr{"v", in});
    std::string xml = structToXMLBytes(n);
    EXPECT_EQ(xml.capacity(), xml.size());
  }
}

TEST(XmlNode, NestingLimit) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<a>";
  for (int i = 0; i < 300; ++i) deep += "</a>";
  NodeArena arena(1'000'000, 1ull << 30);
  // 300 nested elements exceed the limit of 256, so parsing stops with an error.
  auto root = bytesToXMLStruct(arena, deep, ParseLimits{256});
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message, "elements nested deeper than 256");
}

// Short form of a tree: name(children) with text in quotes, deleted slots as "-".
std::string Shape(const xmlNode* n) {
  // A null child slot prints as "-", which is how deleted children appear in these tests.
  std::string s(n->XMLName);
  if (!n->Content.empty()) s += "'" + std::string(n->Content) + "'";
  if (n->Nodes.empty()) return s;
  s += "(";
  for (std::size_t i = 0; i < n->Nodes.size(); ++i) {
    if (i) s += ",";
    s += n->Nodes[i] ? Shape(n->Nodes[i]) : "-";
  }
  return s + ")";
}

// arena is declared before root, so it is built first and root's initializer can parse into it.
struct Tree {
  NodeArena arena{1'000'000, 1ull << 30};
  xmlNode* root;
  explicit Tree(const std::string& xml) : root(bytesToXMLStruct(arena, xml).value()) {}
  xmlNode* At(std::initializer_list<int> path) {
    xmlNode* n = root;
    for (int i : path) n = n->Nodes[i];
    return n;
  }
};

TEST(XmlNode, WalkSkipsInsertedAndDeletedElements) {
  // After the clone the children are a, its copy, b and c, so c sits at index 3; the walk never
  // passes the root to the callback.
  Tree t("<r><a/><b/><c/></r>");
  std::string seen;
  walk(t.root, [&](xmlNode* n) {
    seen += n->XMLName;
    if (n->Is("a")) {
      n->cloneAndAppend(t.arena);    // inserted: not visited
      t.At({3})->deleteNode();       // c, not reached yet: skipped
    }
  });
  EXPECT_EQ(seen, "ab");
  EXPECT_EQ(Shape(t.root), "r(a,a,b,-)");
}

TEST(XmlNode, WalkTreeDescendsIntoReplacement) {
  Tree t("<r><a><x/></a><b/></r>");
  std::string seen;
  // The root is depth 0, so its children report 1; y itself is not reported, but its child z is,
  // at depth 2.
  walkTree(t.root, 0, [&](int depth, xmlNode* n) {
    seen += std::string(n->XMLName) + std::to_string(depth) + " ";
    if (n->Is("a")) {
      xmlNode* y = t.arena.NewNode("y");
      y->Append(t.arena.NewNode("z"));
      y->parent = t.root;
      t.root->Nodes[0] = y;  // the walk re-reads the slot and descends into y
    }
  });
  EXPECT_EQ(seen, "a1 z2 b1 ");
}

TEST(XmlNode, Queries) {
  Tree t("<w:p list-id=\"\"><w:pPr><w:numPr><w:numId w:val=\"3\"/></w:numPr></w:pPr>"
         "<w:r><w:t>[a</w:t><w:instrText>]</w:instrText></w:r><w:r><w:t>b]</w:t></w:r></w:p>");
  // Text from w:t and w:instrText is joined across runs: "[a", "]" and "b]" give "[ab]".
  EXPECT_EQ(t.root->allContents(), "[ab]");
  EXPECT_TRUE(t.root->haveParams());
  EXPECT_TRUE(t.root->anyChildContains("]"));
  EXPECT_TRUE(t.root->isListItem());
  EXPECT_EQ(t.root->nodeBySelector(" w:pPr >w:numPr> w:numId")->FindAttr("w:val")->value, "3");
  // A missing part is skipped and the search goes on at the same level.
  EXPECT_NE(t.root->nodeBySelector("w:x > w:pPr > w:numPr"), nullptr);
  // A step matches only children of the current node, so numPr, which sits under pPr, is not found
  // from the root.
  EXPECT_EQ(t.root->nodeBySelector("w:numPr"), nullptr);

  // A paragraph counts as a list item through pPr/numPr/numId or a non-empty list-id; the same
  // structure under w:tr does not count.
  constexpr std::pair<const char*, bool> kListItems[] = {
      {"<w:p><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:p>", true},
      {"<w:p list-id=\"7\"/>", true},
      {"<w:p list-id=\"\"/>", false},
      {"<w:p><w:pPr/></w:p>", false},
      {"<w:tr><w:pPr><w:numPr><w:numId/></w:numPr></w:pPr></w:tr>", false},
  };
  for (auto [xml, want] : kListItems) EXPECT_EQ(Tree(xml).root->isListItem(), want) << xml;

  t.root->deleteNode();  // root: not in any list, still flagged
  EXPECT_TRUE(t.root->isDeleted);
  EXPECT_EQ(t.root->allContents(), "");
}

TEST(XmlNode, CopiesAndParentLinks) {
  Tree t("<r><a k=\"v\">x<b/><c/></a></r>");
  xmlNode* a = t.At({0});
  a->Nodes[1]->deleteNode();
  // clone keeps the deleted slot and is marked new, while copy drops the slot; both re-parent the
  // children they hold.
  xmlNode* cl = a->clone(t.arena);
  xmlNode* cp = a->copy(t.arena);
  EXPECT_EQ(Shape(cl), "a'x'(b,-)");
  EXPECT_EQ(Shape(cp), "a'x'(b)");
  EXPECT_TRUE(cl->isNew);
  EXPECT_FALSE(cp->isNew);
  EXPECT_EQ(cp->Nodes[0]->parent, cp);
  EXPECT_EQ(cl->Nodes[0]->parent, cl);
  cp->SetAttr(t.arena, "k", "w");  // the copy's attributes are its own
  EXPECT_EQ(a->FindAttr("k")->value, "v");
  // copyWithout drops the children named b, together with the deleted slot.
  EXPECT_EQ(Shape(a->copyWithout(t.arena, "b")), "a'x'");
  xmlNode* inserted = a->copyAndAppend(t.arena);
  EXPECT_EQ(t.root->Nodes[0], inserted);
  EXPECT_EQ(inserted->parent, t.root);
  EXPECT_TRUE(inserted->isNew);
}

TEST(XmlNode, MergeAndSpanAttributes) {
  Tree t("<w:tr><w:tc><w:tcPr/></w:tc><w:tc><w:tcPr><w:vMerge/><w:gridSpan w:val=\"9\"/></w:tcPr></w:tc>"
         "<w:tc/></w:tr>");
  xmlNode* props = t.At({1, 0});
  // A span of 3 on the second of three cells shrinks to 2; the following cell is absorbed and
  // deleted.
  props->setSpanAttr(t.arena, 3);  // second-to-last cell: only one cell follows
  props->setMergeAttr(t.arena, "continue");
  // The old vMerge and gridSpan slots are emptied and new elements are appended, so gridSpan is
  // written before vMerge.
  EXPECT_EQ(Shape(t.root), "w:tr(w:tc(w:tcPr),w:tc(w:tcPr(-,-,w:gridSpan,w:vMerge)),-)");
  std::string xml = structToXMLBytes(t.root);
  EXPECT_NE(xml.find("<w:gridSpan w:val=\"2\"></w:gridSpan><w:vMerge w:val=\"continue\"></w:vMerge>"),
            std::string::npos);
}

TEST(XmlNode, TextHelpers) {
  struct Case {
    const char* text;
    std::vector<std::string_view> names;
  };
  const Case kCases[] = {
      {"[a][b]", {"a", "b"}}, {"[a[b]", {"a[b"}}, {"[]", {""}}, {"x]y[z", {}}, {"[a", {}}, {"p [a] q [b", {"a"}},
  };
  // A name runs from the first "[" to the next "]": "[a[b]" gives "a[b", "[]" gives an empty name,
  // and an unclosed "[" gives nothing.
  for (const auto& c : kCases) EXPECT_EQ(getTagInBetween(c.text), c.names) << c.text;
  EXPECT_EQ(getStringBetween("x[block-template:ab]c]", "[block-template:", "]"), "ab");
  EXPECT_EQ(getStringBetween("]x[block-template:ab", "[block-template:", "]"), "");
  // The range [2, 4) is removed, which drops "23".
  EXPECT_EQ(cutDataBetween("0123456", 2, 4), "01456");
  EXPECT_EQ(linearizeXML("  <a>\n  <b> x </b>\n</a>\n"), "<a><b> x </b></a>");
  Json row = {{"city", "Oslo"}, {"n", nullptr}};
  EXPECT_EQ(*getValueFromMapOfParams(row, "[city]"), "Oslo");
  // Brackets around the name are ignored, while a bare name, a null value or a non-object map each
  // give nullptr.
  EXPECT_EQ(*getValueFromMapOfParams(row, "[[city"), "Oslo");
  EXPECT_EQ(getValueFromMapOfParams(row, "city"), nullptr);
  EXPECT_EQ(getValueFromMapOfParams(row, "[n]"), nullptr);
  EXPECT_EQ(getValueFromMapOfParams(Json("x"), "[city]"), nullptr);
}

}  // namespace
}  // namespace docx
