#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "demo/demo_file.h"
#include "scan/scan_command.h"

namespace sonarex::demo {
namespace {

namespace fs = std::filesystem;

// Answers every prompt with Cancel and records the prompt titles.
class CancellingUser : public ScanUser {
 public:
  void SetProgress(std::string_view) override {}
  void SetStatus(std::string_view) override {}
  int OptionValue(std::string_view) override { return 1; }
  std::string InputBox(std::string_view, std::string_view title) override {
    titles.emplace_back(title);
    return "";
  }
  int MessageBox(std::string_view text, int, std::string_view) override {
    boxes.emplace_back(text);
    return kButtonIgnore;
  }
  std::vector<std::string> titles;
  std::vector<std::string> boxes;
};

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sonarex_demo_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(DemoTest, TheScanFindsExactlyThePlacedModulesInFileOrder) {
  ASSERT_EQ(WriteDemoFolder((dir_ / "demo").string()), "");
  DemoFile demo = BuildDemoFile();
  EXPECT_GE(demo.bytes.size(), 3u << 20);
  CancellingUser user;
  ASSERT_EQ(RunScanCommand(user, (dir_ / "demo").string(), kDemoFileName), ScanEnd::kFinished);
  std::vector<std::string> expected;
  for (const PlacedModule& m : demo.modules) expected.push_back("Extract " + m.type_code);
  EXPECT_EQ(user.titles, expected);
  EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();
  std::set<std::string> formats(expected.begin(), expected.end());
  EXPECT_GE(formats.size(), 5u) << "several formats";
}

TEST_F(DemoTest, WritingAgainKeepsTheFileAndRepairsADamagedOne) {
  std::string folder = (dir_ / "demo").string();
  ASSERT_EQ(WriteDemoFolder(folder), "");
  fs::path file = fs::path(folder) / kDemoFileName;
  auto written = fs::last_write_time(file);
  ASSERT_EQ(WriteDemoFolder(folder), "");
  EXPECT_EQ(fs::last_write_time(file), written) << "an identical file is left alone";
  fs::resize_file(file, 1000);
  ASSERT_EQ(WriteDemoFolder(folder), "");
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, BuildDemoFile().bytes);
  EXPECT_FALSE(fs::exists(fs::path(folder) / "GAME.DAT.part"));
}

}  // namespace
}  // namespace sonarex::demo
