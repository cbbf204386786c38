// The interactive scan's check boxes and status texts come from the format
// registry; the program's documented IDs keep their boxes and texts.

#include "interactive_scan/signatures.h"

#include <gtest/gtest.h>

#include <string_view>

#include "interactive_scan/testing/scripted_user.h"

namespace sonarex {
namespace {

const ModuleId* IdOf(std::string_view bytes) {
  for (const ModuleId& id : ModuleIds()) {
    if (id.bytes == bytes) return &id;
  }
  return nullptr;
}

TEST(Signatures, TheDocumentedIdsKeepTheirBoxesAndTexts) {
  struct Row {
    std::string_view id, box, type_code;
    int id_offset;
    std::string_view text;
  };
  const Row kDocumented[] = {
      {"M.K.", "chkMOD4", "MOD", 1080, "MOD ID \"M.K.\" found at"},
      {"FLT4", "chkMOD4", "MOD", 1080, "MOD ID \"FLT4\" found at"},
      {"M!K!", "chkMOD4", "MOD", 1080, "MOD ID \"M!K!\" found at"},
      {"6CHN", "chkMOD6", "MOD", 1080, "MOD ID \"6CHN\" found at"},
      {"8CHN", "chkMOD8", "MOD", 1080, "MOD ID \"8CHN\" found at"},
      {"FLT8", "chkMOD8", "MOD", 1080, "MOD ID \"FLT8\" found at"},
      {"BMOD2STM", "chkSTM", "STM", 20, "STM ID \"BMOD2STM\" found at"},
      {"SCRM", "chkS3M", "S3M", 44, "S3M ID \"SCRM\" found at"},
      {"if", "chk669T", "669", 0, "669 ID \"if\" found at"},
      {"if  ", "chk669UT", "669", 0, "669 ID \"if  \" found at"},
      {"MTM", "chkMTM", "MTM", 0, "MTM ID \"MTM\" found at"},
      {"FAR\xFE", "chkFAR", "FAR", 0, "FAR ID \"FAR\xFE\" found at"},
      // IDs of the other formats; one too long to quote on the status line.
      {"IMPM", "chkIT", "IT", 0, "IT ID \"IMPM\" found at"},
      {"Extended Module: ", "chkXM", "XM", 0, "XM ID found at"},
      {"", "chkSTK", "STK", 0, "STK module found at"},  // found by its fields
  };
  const auto boxes = ScanCheckBoxes();
  for (const Row& want : kDocumented) {
    SCOPED_TRACE(want.id);
    const ModuleId* id = IdOf(want.id);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(boxes[static_cast<size_t>(id->option)], want.box);
    EXPECT_EQ(id->format->type, want.type_code);
    EXPECT_EQ(id->offset, want.id_offset);
    EXPECT_EQ(FoundText(*id), want.text);
  }
  EXPECT_EQ(boxes.size(), OptionNames().size());
  EXPECT_EQ(boxes[23], "chkJ2B");
}

TEST(Signatures, TheCheckedBoxesEnableTheirOptionsIds) {
  testing::ScriptedUser user;
  for (const std::string& box : ScanCheckBoxes()) user.options[box] = 0;
  EXPECT_EQ(CheckedIds(user), IdMask{0});
  user.options["chkMOD4"] = 1;
  user.options["chkXM"] = 2;  // grayed counts as off
  EXPECT_EQ(CheckedIds(user), IdsForOptions(OptionSet{1} << 0));
  user.options.clear();  // every box reads as the dialog starts it
  EXPECT_EQ(CheckedIds(user), IdsForOptions(DefaultOptions()));
}

}  // namespace
}  // namespace sonarex
