#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sonarex {

// One identification string that a module format carries in its header.
struct Signature {
  std::string_view id;         // bytes searched for, compared exactly
  std::string_view option;     // Scan Setup check box that enables it
  std::string_view type_code;  // format of a hit
  int id_offset;               // place of the ID inside its module
  std::string_view message;    // status text shown for a find, before the number
};

inline constexpr int kSignatureCount = 12;

// The signatures in the order in which they are searched and recorded.
inline constexpr std::array<Signature, kSignatureCount> kSignatures = {{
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
}};

// The nine check boxes of the Scan Setup dialog, in table order.
inline constexpr std::array<std::string_view, 9> kScanOptions = {
    "chkMOD4", "chkMOD6", "chkMOD8", "chkSTM", "chkS3M", "chk669T", "chk669UT", "chkMTM", "chkFAR"};

// Bit i set: signature i (0-based table index) is searched.
using SignatureMask = uint16_t;
inline constexpr SignatureMask kAllSignatures = (1u << kSignatureCount) - 1;

// The signatures enabled by the options whose bits are set in `options`
// (bit j for kScanOptions[j]).
SignatureMask SignaturesForOptions(unsigned options);

}  // namespace sonarex
