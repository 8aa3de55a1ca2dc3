#include "platform/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include <wx/init.h>
#include <wx/log.h>

#include "tests/support/test_support.h"

namespace {

// Lines from the toolkit's own log carry our one stamp and the message, on one line.
TEST(Log, ToolkitMessagesGetOneStampAndStayOneLine) {
  wxInitializer init;
  ASSERT_TRUE(init.IsOk());
  dvrtest::TempDir dir;
  ASSERT_TRUE(dvr::LogOpen(dir / "vantor.log"));
  dvr::InstallToolkitLogTarget();
  wxLogWarning("Cannot set locale to language \"%s\".", "Finnish");
  wxLogError("first part\nsecond part");
  wxLogMessage("plain note");
  dvr::LogWrite("our own line\n");
  wxLog::FlushActive();
  dvr::LogClose();

  std::istringstream in(dvrtest::ReadFile(dir / "vantor.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$)");
  const std::string expected[] = {
      "Warning: Cannot set locale to language \"Finnish\".",
      "Error: first part\\x0Asecond part",
      "plain note",
      "our own line",
  };
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, stamp)) << lines[i];
    EXPECT_EQ(m[1].str(), expected[i]);
  }
}

}  // namespace
