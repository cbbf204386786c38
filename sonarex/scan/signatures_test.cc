// The interactive scan's signature table comes from the format registry; it
// must stay exactly the program's documented table.

#include "scan/signatures.h"

#include <gtest/gtest.h>

#include <string_view>

namespace sonarex {
namespace {

TEST(Signatures, TheRegistryGivesTheDocumentedTable) {
  struct Row {
    std::string_view id, option, type_code;
    int id_offset;
    std::string_view message;
  };
  constexpr Row kDocumented[kSignatureCount] = {
      {"M.K.", "chkMOD4", "MOD", 1080, "MOD ID \"M.K.\" found at"},
      {"FLT4", "chkMOD4", "MOD", 1080, "MOD ID \"FLT4\" found at"},
      {"M!K!", "chkMOD4", "MOD", 1080, "MOD ID \"M!K!\" found at"},
      {"6CHN", "chkMOD6", "MOD", 1080, "MOD ID \"6CHN\" found at"},
      {"8CHN", "chkMOD8", "MOD", 1080, "MOD ID \"8CHN\" found at"},
      {"FLT8", "chkMOD8", "MOD", 1080, "MOD ID \"FLT8\" found at"},
      {"BMOD2STM", "chkSTM", "STM", 20, "MOD ID \"BMOD2STM\" found at"},
      {"SCRM", "chkS3M", "S3M", 44, "MOD ID \"SCRM\" found at"},
      {"if", "chk669T", "669", 0, "669 ID \"if\" found at"},
      {"if  ", "chk669UT", "669", 0, "669 ID \"if  \" found at"},
      {"MTM", "chkMTM", "MTM", 0, "MTM ID \"MTM\" found at"},
      {"FAR\xFE", "chkFAR", "FAR", 0, "MTM ID \"FAR\xFE\" found at"},
  };
  for (int i = 0; i < kSignatureCount; ++i) {
    const Signature& s = kSignatures[static_cast<size_t>(i)];
    const Row& want = kDocumented[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(s.id, want.id);
    EXPECT_EQ(s.option, want.option);
    EXPECT_EQ(s.type_code, want.type_code);
    EXPECT_EQ(s.id_offset, want.id_offset);
    EXPECT_EQ(s.message, want.message);
  }
  EXPECT_EQ(SignaturesForOptions(1u << 0), 0b111);  // chkMOD4: three signatures
  EXPECT_EQ(SignaturesForOptions(1u << 2), 0b110000);
}

}  // namespace
}  // namespace sonarex
