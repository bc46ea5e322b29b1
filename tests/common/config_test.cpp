/*
 * Checks that InitConf loads a JSON config file, fills keys the file omits with defaults and lets
 * command-line values override file values, and that ReadConf rejects a file it cannot parse.
 */
#include "config/conf.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/tempdir.h"

namespace config {
namespace {

// The file sets only some keys, so Port and ConversionTimeoutSeconds come out as defaults (8087
// and 120). The unknown key extra does not stop loading, and soffice-path is read into a field
// with a different name.
TEST(Config, FileAndCommandLineMerge) {
  std::string dir = *common::CreateTempDirThreadSafe("", "conf_test_");
  std::string path = dir + "/c.json";
  std::ofstream(path) << R"({"app":{"debug":true,"extra":1},
    "formatConversion":{"soffice-path":"/file/soffice","soffice-max-process-count":3,
                        "format-conversion-dir":"/file/dir"}})";
  CommandLine cl;
  cl.ConfigPath = path;
  ASSERT_TRUE(InitConf(cl));
  EXPECT_EQ(Get().App.Port, "8087");
  EXPECT_TRUE(Get().App.Debug);
  EXPECT_EQ(Get().FormatConversion.LibreOfficeConverterProgramPath, "/file/soffice");
  EXPECT_EQ(Get().FormatConversion.ConversionTimeoutSeconds, 120u);

  // The second InitConf uses the same file, so only values the command line actually sets can
  // change the result.
  cl.SofficePath = "/cli/soffice";
  cl.SofficeMaxProcessCount = 0;  // zero keeps the file's value
  cl.FormatConversionDir = "";    // empty keeps the file's value
  ASSERT_TRUE(InitConf(cl));
  EXPECT_EQ(Get().FormatConversion.LibreOfficeConverterProgramPath, "/cli/soffice");
  EXPECT_EQ(Get().FormatConversion.LibreOfficeMaxConcurrentProcessCount, 3u);
  EXPECT_EQ(Get().FormatConversion.ConverterWorkingDirectory, "/file/dir");

  // A negative count for a field compared as unsigned makes parsing fail, and the message starts
  // with the file's path.
  std::ofstream(path) << R"({"formatConversion":{"soffice-max-process-count":-1}})";
  auto bad = ReadConf(path);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("can't parse config file [" + path + "]. Error: "));
  (void)common::RemoveAll(dir);
}

}  // namespace
}  // namespace config
