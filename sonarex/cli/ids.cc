#include "cli/ids.h"

#include <array>
#include <cctype>

namespace sonarex::cli {

namespace {

enum Option { kMod4, kMod6, kMod8, kStm, kS3m, k669T, k669UT, kMtm, kFar };

// MOD IDs by channel count: up to 4 channels is option mod4, 5 and 6 mod6,
// 7 and more mod8.
constexpr int ModOption(int channels) {
  return channels <= 4 ? kMod4 : channels <= 6 ? kMod6 : kMod8;
}

constexpr std::string_view kDigitChn[] = {"1CHN", "2CHN", "3CHN", "4CHN", "5CHN",
                                          "6CHN", "7CHN", "8CHN", "9CHN"};
constexpr std::string_view kDigitCh[] = {
    "10CH", "11CH", "12CH", "13CH", "14CH", "15CH", "16CH", "17CH", "18CH", "19CH", "20CH", "21CH",
    "22CH", "23CH", "24CH", "25CH", "26CH", "27CH", "28CH", "29CH", "30CH", "31CH", "32CH"};

constexpr size_t kIdCount = 6 + 9 + 23 + 3 + 3 + 3 + 4 + 1 + 3 + 1 + 1;

constexpr std::array<ModuleId, kIdCount> MakeIds() {
  std::array<ModuleId, kIdCount> ids{};
  size_t n = 0;
  auto mod = [&](std::string_view id, int channels) {
    ids[n++] = {id, Format::kMod, 1080, ModOption(channels), channels};
  };
  mod("M.K.", 4);
  mod("M!K!", 4);  // more than 64 patterns
  mod("M&K!", 4);
  mod("N.T.", 4);
  mod("FLT4", 4);
  mod("FLT8", 8);  // 8 channels stored as pairs of 4-channel patterns
  for (int c = 1; c <= 9; ++c) mod(kDigitChn[c - 1], c);
  for (int c = 10; c <= 32; ++c) mod(kDigitCh[c - 10], c);
  mod("CD81", 8);
  mod("OKTA", 8);
  mod("OCTA", 8);
  mod("TDZ1", 1);
  mod("TDZ2", 2);
  mod("TDZ3", 3);
  mod("EXO4", 4);
  mod("EXO8", 8);  // pairs of 4-channel patterns, like FLT8
  mod("CD61", 6);
  auto other = [&](std::string_view id, Format format, int offset, int option) {
    ids[n++] = {id, format, offset, option, 0};
  };
  other("!Scream!", Format::kStm, 20, kStm);  // written by the tracker itself
  other("!SCREAM!", Format::kStm, 20, kStm);
  other("BMOD2STM", Format::kStm, 20, kStm);  // converted from MOD
  other("WUZAMOD!", Format::kStm, 20, kStm);
  other("SCRM", Format::kS3m, 44, kS3m);
  other("if", Format::k669, 0, k669T);
  other(std::string_view("if  ", 4), Format::k669, 0, k669UT);
  other("JN", Format::k669, 0, k669T);  // the extended 669 variant
  other("MTM", Format::kMtm, 0, kMtm);
  other(std::string_view("FAR\xFE", 4), Format::kFar, 0, kFar);
  return ids;
}

constexpr auto kIds = MakeIds();
static_assert(kIds.size() <= 64);

}  // namespace

std::span<const ModuleId> ModuleIds() { return kIds; }

IdMask IdsForOptions(unsigned options) {
  IdMask mask = 0;
  for (size_t i = 0; i < kIds.size(); ++i) {
    if ((options >> kIds[i].option & 1u) != 0) mask |= IdMask{1} << i;
  }
  return mask;
}

bool ParseOptions(std::string_view text, unsigned* options, std::string* bad) {
  unsigned result = 0;
  size_t at = 0;
  while (true) {
    const size_t comma = text.find(',', at);
    const std::string_view name =
        text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool known = false;
    if (lower == "all") {
      result = kAllOptions;
      known = true;
    }
    for (size_t j = 0; j < std::size(kOptionNames) && !known; ++j) {
      if (lower == kOptionNames[j]) {
        result |= 1u << j;
        known = true;
      }
    }
    if (!known) {
      *bad = std::string(name);
      return false;
    }
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  *options = result;
  return true;
}

std::string_view TypeCode(Format format) {
  switch (format) {
    case Format::kMod:
      return "MOD";
    case Format::kStm:
      return "STM";
    case Format::kS3m:
      return "S3M";
    case Format::k669:
      return "669";
    case Format::kMtm:
      return "MTM";
    case Format::kFar:
      return "FAR";
  }
  return "";
}

std::string_view Extension(Format format) {
  switch (format) {
    case Format::kMod:
      return ".mod";
    case Format::kStm:
      return ".stm";
    case Format::kS3m:
      return ".s3m";
    case Format::k669:
      return ".669";
    case Format::kMtm:
      return ".mtm";
    case Format::kFar:
      return ".far";
  }
  return "";
}

}  // namespace sonarex::cli
