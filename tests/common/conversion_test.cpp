// The converter runner, driven with small stand-in programs.

#include "common/conversion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/tempdir.h"

namespace common {
namespace {
namespace fs = std::filesystem;

class Conversion : public ::testing::Test {
 protected:
  // The limiter is initialised before every test, since OneAtATimeInArrivalOrder depends on it.
  // Each test works in its own temporary directory, which TearDown removes.
  void SetUp() override {
    InitConversionLimiter();
    dir_ = *CreateTempDirThreadSafe("", "conv_test_");
  }
  void TearDown() override { (void)RemoveAll(dir_); }

  // Writes an executable shell script that serves as the converter program. It gets the
  // converter's arguments in order: $2 is the format, $3 the input and $5 the output directory.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string Input(const std::string& name) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "doc";
    return path;
  }
  std::string dir_;
};

// Writes <outdir>/<input base>.<format> like the real converter; logs its arguments.
constexpr const char* kGoodConverter =
    "echo \"$@\" >> \"$(dirname \"$3\")/args.log\"\n"
    "base=$(basename \"$3\"); base=${base%.*}\n"
    "echo converted > \"$5/$base.$2\"\n";

// ${base%.*} strips only the last extension, so a.b.docx gives a.b.pdf and a name without a dot is
// kept whole. The output's grandparent is dir_, so each run writes into a subdirectory of the
// directory passed in.
TEST_F(Conversion, OutputNameArgumentsAndProfile) {
  ConversionSettings s{Script("conv", kGoodConverter), std::chrono::seconds(20)};
  struct Case {
    std::string input, want;
  } cases[] = {{"report.docx", "report.pdf"}, {"a.b.docx", "a.b.pdf"}, {"noext", "noext.pdf"}};
  for (const auto& c : cases) {
    auto out = ConvertDocumentWithParallelTaskCountLimit("pdf", Input(c.input), dir_, false, s);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(fs::path(*out).filename(), c.want);
    EXPECT_EQ(fs::path(*out).parent_path().parent_path(), fs::path(dir_));
  }
  // Only the first logged call is checked. Its arguments are --convert-to, the format, the input
  // and --outdir with a directory under dir_, then --quickstart and a user profile under
  // dir_/profile.
  std::ifstream log(dir_ + "/args.log");
  std::string first;
  std::getline(log, first);
  EXPECT_TRUE(first.starts_with("--convert-to pdf " + dir_ + "/report.docx --outdir " + dir_ + "/")) << first;
  EXPECT_NE(first.find(" --quickstart -env:UserInstallation=file://" + dir_ + "/profile"), std::string::npos) << first;
}

// Each failure has a fixed message: a nonzero exit, a successful exit with no output file, and a
// run past the one-second timeout. The timed-out run must be killed long before the script's
// 30-second sleep ends, which the ten-second bound checks.
TEST_F(Conversion, FailuresHaveTheirMessages) {
  struct Case {
    std::string script;
    std::string want;
  } cases[] = {
      {"echo oops >&2; exit 1\n", "Conversion failed with error 'exit status 1'"},
      {"exit 0\n", "Conversion failed. Output file does not exist"},
      {"sleep 30\n", "Conversion failed with error 'timed out after 1s, process killed'"},
  };
  int n = 0;
  for (const auto& c : cases) {
    ConversionSettings s{Script("c" + std::to_string(n++), c.script), std::chrono::seconds(1)};
    auto t0 = std::chrono::steady_clock::now();
    auto out = ConvertDocumentWithParallelTaskCountLimit("pdf", Input("r.docx"), dir_, false, s);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.want);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
  // With no program path set, the lookup searches PATH. Here PATH points at a directory holding
  // only the scripts, so soffice is not found.
  ConversionSettings missing{"", std::chrono::seconds(1)};
  setenv("PATH", dir_.c_str(), 1);
  EXPECT_EQ(getPathToLibreOfficeCommandlineUtility(missing).error().message,
            "Libre Office's soffice program not found in PATH");
}

// Three threads convert at the same time. The log can only alternate start and end strictly if a
// single converter runs at any moment.
TEST_F(Conversion, OneAtATimeInArrivalOrder) {
  // Each run records start and end; overlapping runs would interleave the marks.
  std::string log = dir_ + "/order.log";
  // The script also writes the expected output file; without it every run would fail with the
  // missing-output message.
  ConversionSettings s{Script("slow", "echo start >> " + log + "; sleep 0.3; echo end >> " + log +
                                          "\nbase=$(basename \"$3\"); echo x > \"$5/${base%.*}.pdf\"\n"),
                       std::chrono::seconds(20)};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; i++)
    threads.emplace_back([&, i] {
      auto out = ConvertDocumentWithParallelTaskCountLimit("pdf", Input("r" + std::to_string(i) + ".docx"), dir_, false, s);
      EXPECT_TRUE(out) << out.error().message;
    });
  for (auto& t : threads) t.join();
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "start\nend\nstart\nend\nstart\nend\n");
}

}  // namespace
}  // namespace common
