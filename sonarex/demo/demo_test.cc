#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "demo/demo_file.h"
#include "interactive_scan/scan_command.h"
#include "interactive_scan/testing/scripted_user.h"
#include "testing/temp_dir.h"

namespace sonarex::demo {
namespace {

namespace fs = std::filesystem;

class DemoTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(DemoTest, TheScanFindsExactlyThePlacedModulesInFileOrder) {
  ASSERT_EQ(WriteDemoFolder(dir_.File("demo")), "");
  DemoFile demo = BuildDemoFile();
  EXPECT_GE(demo.bytes.size(), 3u << 20);
  testing::ScriptedUser user;  // cancels every prompt
  ASSERT_EQ(RunScanCommand(user, dir_.File("demo"), kDemoFileName), ScanEnd::kFinished);
  std::vector<std::string> expected, titles;
  for (const PlacedModule& m : demo.modules) expected.push_back("Extract " + m.type_code);
  for (const auto& p : user.prompts) titles.push_back(p.title);
  EXPECT_EQ(titles, expected);
  EXPECT_TRUE(user.boxes.empty()) << user.boxes.front().text;
  std::set<std::string> formats(expected.begin(), expected.end());
  EXPECT_GE(formats.size(), 5u) << "several formats";
}

TEST_F(DemoTest, WritingAgainKeepsTheFileAndRepairsADamagedOne) {
  std::string folder = dir_.File("demo");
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
