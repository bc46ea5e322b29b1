// Word report endpoints through the real server: request faults, JSON and XML reports, debug
// copies, and conversion to PDF with the real converter and with stand-ins.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "common/text.h"
#include "e2e/docx_fixture.h"
#include "e2e/harness.h"

namespace e2e {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The exact body returned when a request cannot be decoded because it is empty, in the JSON form;
// cases compare it byte for byte, so the spacing after colons and the final newline are part of
// the contract.
const std::string kEmptyJson =
    "{\"error\": {\"code\": 1, \"message\": \"Cannot decode request. Request is empty (request file not exist or corrupted)\"}}\n";
// The same error in the XML form, with a declaration line, two-space indentation and a final
// newline; it is chosen by the XML endpoints or by an Accept header asking for XML.
const std::string kEmptyXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error>\n  <code>1</code>\n  <message>Cannot decode request. Request is "
    "empty (request file not exist or corrupted)</message>\n</error>\n";

// Builds the shared template so that every kind of input lands somewhere: a plain tag, a repeated
// list paragraph, a two-row table whose cell tags fill one row per record, a paragraph where a
// whole table is generated, and a block template "b" with a separate place for its instances.
std::string Template() {
  return MakeDocx(Para("Hello [name]!") + Para("Item: [items]") +
                  "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>[people]</w:t></w:r></w:p></w:tc></w:tr>"
                  "<w:tr><w:tc><w:p><w:r><w:t>[first]</w:t></w:r></w:p></w:tc>"
                  "<w:tc><w:p><w:r><w:t>[last]</w:t></w:r></w:p></w:tc></w:tr></w:tbl>" +
                  Para("[gen]") + Para("[block-template:b]") + Para("Block says [what]") +
                  Para("[/block-template:b]") + Para("[block-instances:b]"));
}

// A working directory with templates/t.docx and an empty conversion directory.
struct WordServer {
  // The text in extra_conversion is spliced into the formatConversion object right after the
  // directory key, so it must begin with a comma, as in the PDF test; the JSON is built by plain
  // concatenation, so nothing in the paths is escaped.
  explicit WordServer(const std::string& extra_conversion = "") {
    // The template is stored as templates/t.docx so that the id "t" resolves; the empty conv
    // directory lets each test check afterwards that no conversion file was left behind.
    dir.Write("templates/t.docx", Template());
    ::mkdir((dir.path() + "/conv").c_str(), 0755);
    std::string conf = R"({"app":{"port":"PORT"},"formatConversion":{"format-conversion-dir":")" + dir.path() +
                       "/conv\"" + extra_conversion + "}}";
    server = std::make_unique<Server>(dir, ServerOptions{.config_json = conf});
  }
  // Sends a POST to this server with optional headers; tests that need another method call Request
  // directly.
  HttpResponse Post(const std::string& path, const std::string& body, const Headers& h = {}) {
    return Request(server->port(), "POST", path, body, h);
  }
  // dir is declared before server, so the server is constructed after the directory exists and
  // destroyed before the directory is removed.
  TempDir dir;
  std::unique_ptr<Server> server;
};

// Parses without exceptions, decodes the base64 "result" field and returns the package's
// word/document.xml. Returns an empty string on any failure (not JSON, no string result, bad
// base64), so callers' find checks fail and print the body instead of crashing.
std::string Document(const HttpResponse& r) {
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j["result"].is_string()) return "";
  auto bytes = common::DecodeBase64(j["result"].get<std::string>());
  return bytes ? DocxPart(*bytes, "word/document.xml") : "";
}

TEST(WordEndpoints, RequestFaults) {
  WordServer w;
  ASSERT_TRUE(w.server->running()) << w.server->Stderr();
  // A request fragment naming the existing template; cases that must fail for another reason add
  // to it, so the template itself is never the cause.
  const std::string ok_tpl = R"("template":{"uri":"local","id":"t"})";
  // Each case gives the expected status, Content-Type and either an exact body or a fragment.
  // Notable rules: GET on /report_json gets the same answer as an empty POST; only an Accept of
  // exactly application/xml switches to XML, not a list; a decoded response-format beats the
  // Accept header; a missing template or bad report format still answers 200 with an error object.
  struct Case {
    std::string name, method, path, body;
    Headers headers;
    int status;
    std::string content_type;
    std::string body_exact;     // when set, the whole body
    std::string body_contains;  // otherwise a fragment
  } cases[] = {
      {"empty json", "POST", "/word_report_json", "", {}, 400, "application/json", kEmptyJson, ""},
      {"GET is POST", "GET", "/report_json", "", {}, 400, "application/json", kEmptyJson, ""},
      {"accept xml", "POST", "/word_report_json", " \n", {{"Accept", "application/xml"}}, 400, "application/xml", kEmptyXml, ""},
      {"accept list", "POST", "/word_report_json", "", {{"Accept", "application/xml, text/html"}}, 400, "application/json", kEmptyJson, ""},
      {"empty xml", "POST", "/word_report_xml", "", {}, 400, "application/xml", kEmptyXml, ""},
      {"xml accept json", "POST", "/report_xml", "", {{"Accept", "application/json"}}, 400, "application/json", kEmptyJson, ""},
      {"trailing object", "POST", "/word_report_json", "{" + ok_tpl + "}{}", {}, 400, "application/json",
       "{\"error\": {\"code\": 1, \"message\": \"unexpected data after JSON\"}}\n", ""},
      {"trailing letter", "POST", "/word_report_json", "{" + ok_tpl + "} x", {}, 400, "application/json", "", "unexpected data after JSON"},
      {"unknown key", "POST", "/word_report_json", "{" + ok_tpl + R"(,"options":{"enable-binary-outptu":true}})", {}, 400,
       "application/json", "", "Cannot decode request. json: unknown field \\\"options.enable-binary-outptu\\\""},
      {"bad json", "POST", "/word_report_json", R"({"response-format":"xml", "template": )", {}, 400, "application/json", "",
       "Cannot decode request. "},
      {"override after decode", "POST", "/word_report_json", R"({"response-format":"xml","template":{"uri":"ftp","id":"t"}})",
       {{"Accept", "application/json"}}, 400, "application/xml", "", "<message>unsupported Template.URI value: &#39;ftp&#39;</message>"},
      {"empty id", "POST", "/word_multi_report_1_N_json", R"({"template":{"uri":"local","id":""}})", {}, 400, "application/json",
       "", "empty template Id"},
      {"missing template", "POST", "/word_report_json", R"({"template":{"uri":"local","id":"nope"}})", {}, 200,
       "application/json", "{\"error\": {\"code\": 2, \"message\": \"Template does not exist: nope\"}}\n", ""},
      {"path in id", "POST", "/word_report_json",
       R"({"template":{"uri":"local","id":"../templates/t"},"options":{"enable-debug-report-save":true}})", {}, 200,
       "application/json", "", "Template does not exist: ../templates/t"},
      {"format upper case", "POST", "/word_report_json", "{" + ok_tpl + R"(,"options":{"report-format":"PDF"}})", {}, 200,
       "application/json", "", "unsupported Options.ReportFormat value: PDF. Supported value is pdf"},
      {"empty data array", "POST", "/word_multi_report_1_N_json", "{" + ok_tpl + R"(,"input-data-array":[]})", {}, 200,
       "application/json", "", "Input data is missing"},
      {"xml bad bool", "POST", "/word_report_xml",
       R"(<r><template uri="local" id="t"/><options><enable-binary-output>yes</enable-binary-output></options></r>)", {}, 400,
       "application/xml", "", "Cannot decode request. "},
      {"xml bad encoding", "POST", "/word_report_xml", R"(<?xml version="1.0" encoding="KOI8-R"?><r/>)", {}, 400,
       "application/xml", "", "Cannot decode request. "},
  };
  // Every case runs against one server, so a case must not leave state that changes the next one.
  for (const auto& c : cases) {
    HttpResponse r = Request(w.server->port(), c.method, c.path, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(r.Header("Content-Type"), c.content_type) << c.name;
    // nosniff is expected on every non-200 reply and on every case with an exact body, which
    // includes the 200 "missing template" reply.
    if (c.status != 200 || !c.body_exact.empty()) EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << c.name;
    if (!c.body_exact.empty()) EXPECT_EQ(r.body, c.body_exact) << c.name;
    if (!c.body_contains.empty()) EXPECT_NE(r.body.find(c.body_contains), std::string::npos) << c.name << ": " << r.body;
  }
  // Nothing was written for the id with a path in it.
  EXPECT_FALSE(w.dir.Exists("reports_debug"));
  // None of the faulty requests, including the unsupported report format, leaves a file in the
  // conversion directory.
  EXPECT_TRUE(w.dir.List("conv").empty());
}

TEST(WordEndpoints, JsonAndXmlReports) {
  WordServer w;
  ASSERT_TRUE(w.server->running());
  // Each key matches a template tag: "people" rows fill the two-cell row by cell tag, "gen" has a
  // header and rows so a table is generated at its paragraph, and "blocks" adds one instance of
  // template "b" with its own data.
  const std::string data = R"("input-data":{"name":"World","items":["one","two"],
      "people":{"rows":[{"first":"Ada","last":"Lovelace"},{"first":"Alan","last":"Turing"}]},
      "gen":{"header":["H1","H2"],"rows":[["c1","c2"]]},
      "blocks":[{"block-template":"b","data":{"what":"hi"}}]})";
  // /report_json is served like /word_report_json; the reply carries the package as base64, which
  // Document unpacks.
  std::string doc = Document(w.Post("/report_json", R"({"template":{"uri":"local","id":"t"},)" + data + "}"));
  for (const char* want : {"Hello World!", "Item: one", "Item: two", "Ada", "Turing", "H2", "c1", "Block says hi"})
    EXPECT_NE(doc.find(want), std::string::npos) << want << "\n" << doc;
  // No tag text remains once data is given; [name] stands for all of them.
  EXPECT_EQ(doc.find("[name]"), std::string::npos);

  // Trailing "}" is accepted; binary output is the raw package with the formatter's type.
  HttpResponse bin = w.Post("/word_report_json",
                            R"({"template":{"uri":"local","id":"t"},"options":{"enable-binary-output":true}}})");
  // With binary output the body is the raw package, yet the Content-Type stays the one for the
  // JSON endpoint.
  EXPECT_EQ(bin.status, 200);
  EXPECT_EQ(bin.Header("Content-Type"), "application/json");
  // A zip package begins with the bytes "PK", so this shows the body is not wrapped in JSON.
  EXPECT_TRUE(bin.body.starts_with("PK")) << bin.body.substr(0, 200);
  // This request sends no input data, so the tag stays in the document unchanged.
  EXPECT_NE(DocxPart(bin.body, "word/document.xml").find("Hello [name]!"), std::string::npos);

  // XML: tags, a table with a header (generated), one without (filled by cell tags), a
  // block, and binary output switched on in the options element.
  const std::string xml_data = R"(<input-data>
      <tags><tag name="name">XML &amp; co</tag></tags>
      <lists><list name="items"><items><item>x1</item><item>x2</item></items></list></lists>
      <tables>
        <table name="gen"><header><cell>G1</cell></header><rows><row><cell>g1</cell></row></rows></table>
        <table name="people"><rows><row><cell tag="first">Grace</cell><cell tag="last">Hopper</cell></row></rows></table>
      </tables>
      <blocks><block block-template="b"><tags><tag name="what">from xml</tag></tags></block></blocks>
    </input-data>)";
  // The XML request names the template with attributes and turns on binary output with an element,
  // so the reply body is the package itself.
  HttpResponse xml = w.Post("/word_report_xml", R"(<req><template uri="local" id="t"/>
      <options><enable-binary-output>true</enable-binary-output></options>)" + xml_data + "</req>");
  ASSERT_EQ(xml.status, 200);
  EXPECT_EQ(xml.Header("Content-Type"), "application/xml");
  std::string xdoc = DocxPart(xml.body, "word/document.xml");
  // The tag value is "XML & co"; it appears escaped as &amp; because document.xml is itself XML.
  for (const char* want : {"Hello XML &amp; co!", "Item: x2", "G1", "g1", "Grace", "Hopper", "Block says from xml"})
    EXPECT_NE(xdoc.find(want), std::string::npos) << want << "\n" << xdoc;

  // Multi-reports: one copy per data set with page breaks between.
  std::string multi = Document(w.Post("/word_multi_report_1_N_json",
      R"({"template":{"uri":"local","id":"t"},"input-data-array":[{"name":"A"},{"name":"B"}]})"));
  EXPECT_NE(multi.find("Hello A!"), std::string::npos) << multi;
  EXPECT_NE(multi.find("Hello B!"), std::string::npos);
  // A w:type="page" break shows that the copies for the two data sets are separated by a page
  // break.
  EXPECT_NE(multi.find("w:type=\"page\""), std::string::npos);
  // The response-format element with value "json" makes this XML endpoint answer in JSON, which is
  // why Document can read the reply.
  HttpResponse xmulti = w.Post("/word_multi_report_1_N_xml", R"(<r><template uri="local" id="t"/>
      <response-format value="json"/><input-data-array>
      <input-data><tags><tag name="name">P</tag></tags></input-data>
      <input-data><tags><tag name="name">Q</tag></tags></input-data></input-data-array></r>)");
  EXPECT_EQ(xmulti.Header("Content-Type"), "application/json");
  std::string xm = Document(xmulti);
  EXPECT_NE(xm.find("Hello P!"), std::string::npos);
  EXPECT_NE(xm.find("Hello Q!"), std::string::npos);
}

TEST(WordEndpoints, DebugCopiesAreNamedByIdAndTimestamp) {
  WordServer w;
  ASSERT_TRUE(w.server->running());
  // Creating reports_debug up front makes the server store its copies there; .keep is expected at
  // index 0, ahead of the three copies.
  w.dir.Write("reports_debug/.keep", "");
  const std::string body = R"({"template":{"uri":"local","id":"t"},"options":{"enable-debug-report-save":true},"input-data":{"name":"D"}})";
  ASSERT_EQ(w.Post("/word_report_json", body).status, 200);
  std::vector<std::string> files = w.dir.List("reports_debug");
  ASSERT_EQ(files.size(), 4u) << ::testing::PrintToString(files);
  // The 19 characters after "t_" are the timestamp; all three copies must share it, so they come
  // from one request.
  std::string ts = files[1].substr(2, 19);
  EXPECT_EQ(files[1], "t_" + ts + ".debug");
  EXPECT_EQ(files[2], "t_" + ts + ".docx");
  EXPECT_EQ(files[3], "t_" + ts + ".json");
  // The .json copy holds the request body exactly as it was sent.
  EXPECT_EQ(w.dir.Read("reports_debug/t_" + ts + ".json"), body);
  // The multi request with bad trailing data has already written its copies.
  HttpResponse r = w.Post("/word_multi_report_1_N_json",
      R"({"template":{"uri":"local","id":"t"},"options":{"enable-debug-report-save":true},"input-data-array":[{}]} x)");
  // The trailing " x" makes the request fail, yet the count grows from 4 to 6, so two copies were
  // written before the trailing data was checked.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(w.dir.List("reports_debug").size(), 6u);
}

// Stand-in converters given through the configuration.
std::string StandIn(const TempDir& dir, const std::string& name, const std::string& body) {
  // Writes a /bin/sh script and marks it executable with mode 0755; the returned absolute path
  // goes into the server configuration.
  dir.Write(name, "#!/bin/sh\n" + body);
  ::chmod((dir.path() + "/" + name).c_str(), 0755);
  return dir.path() + "/" + name;
}

TEST(WordPdf, ConverterFailuresAndQueueing) {
  TempDir tools;
  // Each converter run appends "start" and then, only on success, "end" to this log, so the log
  // shows whether runs overlapped.
  std::string log = tools.path() + "/runs.log";
  // Mode chosen by the template id's data: the converter reads a file to decide.
  std::string conv = StandIn(tools, "conv",
      "mode=$(cat " + tools.path() + "/mode)\n"
      "echo start >> " + log + "\n"
      "case $mode in fail) echo broken >&2; exit 1;; nothing) exit 0;; hang) sleep 60;; esac\n"
      "sleep 1; base=$(basename \"$3\"); printf '%%PDF-1.4 fake' > \"$5/${base%.*}.pdf\"\n"
      "echo end >> " + log + "\n");
  // The script reads the mode file on every run. "fail" writes to stderr and exits 1; "nothing"
  // exits 0 with no output; "hang" sleeps 60 s, past the 2 s timeout; any other mode sleeps 1 s
  // and writes a PDF named after its third argument into the directory given as its fifth.
  WordServer w(R"(,"soffice-path":")" + conv + R"(","soffice-timeout-seconds":2)");
  ASSERT_TRUE(w.server->running());
  const std::string body = R"({"template":{"uri":"local","id":"t"},"options":{"report-format":"pdf","enable-debug-report-save":true}})";
  // The two "fail" cases check two fragments of the same failure message, the input path and the
  // exit status.
  struct Case {
    std::string mode, want;
  } cases[] = {
      {"fail", "Convertion to pdf failed. Input file " + w.dir.path() + "/conv/report_server_conv_"},
      {"fail", "error: Conversion failed with error 'exit status 1'"},
      {"nothing", "Conversion failed. Output file does not exist"},
      {"hang", "Conversion failed with error 'timed out after 2s, process killed'"},
  };
  for (const auto& c : cases) {
    tools.Write("mode", c.mode);
    HttpResponse r = w.Post("/word_report_json", body);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Template generation failed, template id: t. "), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(c.want), std::string::npos) << c.mode << ": " << r.body;
    // The conversion directory is emptied after a failure, an empty result and a killed process
    // alike.
    EXPECT_TRUE(w.dir.List("conv").empty()) << c.mode;
  }
  // Two PDF requests at once: the second conversion starts after the first ended, and the
  // status route answers at once meanwhile.
  tools.Write("mode", "ok");
  // The log is cleared so that only the two concurrent runs below are recorded.
  tools.Write("runs.log", "");
  std::vector<HttpResponse> replies(2);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of replies; the main thread reads them only after join.
  for (int i = 0; i < 2; i++) threads.emplace_back([&, i] { replies[i] = w.Post("/word_report_json", body); });
  // After 300 ms both requests are in flight and the first conversion, which lasts about 1 s, is
  // still running.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Request(w.server->port(), "GET", "/status").status, 200);
  // /status must answer within 500 ms while a conversion runs.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  for (auto& t : threads) t.join();
  for (const auto& r : replies) {
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.body;
    EXPECT_EQ(common::DecodeBase64(j["result"].get<std::string>()), "%PDF-1.4 fake");
  }
  // "start end start end" means the second conversion began only after the first ended;
  // overlapping runs would log two starts before an end.
  EXPECT_EQ(tools.Read("runs.log"), "start\nend\nstart\nend\n");
  EXPECT_TRUE(w.dir.List("conv").empty());
  bool pdf_copy = false;
  // With debug saving on, the PDF result is also copied into reports_debug.
  for (const auto& f : w.dir.List("reports_debug")) pdf_copy |= f.ends_with(".pdf");
  EXPECT_TRUE(pdf_copy);
}

// No converter path is configured here, so the server uses its default converter, and the test
// needs that converter and pdftotext to be installed.
TEST(WordPdf, RealConverterProducesReadablePdf) {
  WordServer w;
  ASSERT_TRUE(w.server->running());
  HttpResponse r = w.Post("/word_report_json",
      R"({"template":{"uri":"local","id":"t"},"options":{"report-format":"pdf","enable-binary-output":true},
          "input-data":{"name":"Converted World","items":["alpha"]}})");
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(r.body.starts_with("%PDF")) << r.body.substr(0, 300);
  w.dir.Write("out.pdf", r.body);
  // pdftotext writes the extracted text to standard output because of "-"; RunTool returns the
  // exit code and that text.
  auto [rc, text] = RunTool({"pdftotext", w.dir.path() + "/out.pdf", "-"});
  EXPECT_EQ(rc, 0);
  EXPECT_NE(text.find("Hello Converted World!"), std::string::npos) << text;
  EXPECT_NE(text.find("Item: alpha"), std::string::npos) << text;
  // Even a successful real conversion leaves no file in the conversion directory.
  EXPECT_TRUE(w.dir.List("conv").empty());
}

}  // namespace
}  // namespace e2e
