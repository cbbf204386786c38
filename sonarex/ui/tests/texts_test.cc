#include "ui/texts.h"

#include <gtest/gtest.h>

#include <vector>

namespace sonarex {
namespace {

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

TEST(AboutText, TenLinesJoinedByCrLfWithCreditRolesInOneColumn) {
  std::string text = texts::AboutText();
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "only CR LF pairs break lines";
  std::vector<std::string> lines = SplitCrLf(text);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Sonarex 2.15");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[8], "");
  for (int i : {1, 3, 9}) EXPECT_FALSE(lines[i].empty()) << "line " << i + 1;
  size_t role_column = lines[4].find('(');
  ASSERT_NE(role_column, std::string::npos);
  for (int i = 4; i < 8; ++i) {
    EXPECT_EQ(lines[i].find('('), role_column) << lines[i];
    EXPECT_EQ(lines[i].back(), ')') << lines[i];
  }
}

// Message boxes break lines longer than 74 cells: the help pages' lines fit,
// so that none leaves a word on a row of its own; only the first sentence of
// each page, a paragraph of its own, may wrap.
TEST(HelpText, LinesAfterTheFirstFitTheBoxWidth) {
  for (std::string_view text : {texts::kHelpText1, texts::kHelpText2}) {
    const std::vector<std::string> lines = SplitCrLf(std::string(text));
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[1], "");
    for (size_t i = 2; i < lines.size(); ++i) EXPECT_LE(lines[i].size(), 74u) << lines[i];
  }
}

}  // namespace
}  // namespace sonarex
